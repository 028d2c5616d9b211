#pragma once
// What proves a journal's header and records whole and, from version 2 on, written
// with this user's journal key:
//   version 2 on: the header's seal is HMAC-SHA-256 under the key of the header's bytes;
//     a record's is HMAC-SHA-256 under the key of the header's seal followed by the
//     record's bytes, so that a record copied from another journal does not check;
//   version 1: XXH3-128 of the header's bytes; a record's is XXH3-128 seeded with the
//     header hash's first 8 bytes read little-endian. Anyone can compute these.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "cli/journal/hash.h"
#include "cli/journal/mac.h"

namespace kovrin::cli::journal {

struct Seal {
  std::array<unsigned char, kMacSize> bytes{};
  std::size_t size = 0;

  // True when the size bytes at other are this seal (compared in constant time).
  bool Matches(const unsigned char* other) const { return SameBytes(bytes.data(), other, size); }
  const char* Data() const { return reinterpret_cast<const char*>(bytes.data()); }
};

// The seal of one record, fed piece by piece.
class RecordSeal {
 public:
  void Update(const void* data, std::size_t size);
  Seal Final();

 private:
  friend class Sealer;
  std::optional<Hash128> checksum_;
  std::unique_ptr<Mac> mac_;
};

class Sealer {
 public:
  // For a journal of version 1 (no key needed) or later (key required). Raises MacError
  // when the library refuses.
  Sealer(std::uint32_t version, const Key* key);

  // Seals the header's bytes and keeps the seal for the records.
  Seal SealHeader(const void* header, std::size_t size);
  // Starts a record's seal; SealHeader first.
  RecordSeal Begin() const;
  // The seal's size in the journal: 16 bytes in version 1, 32 from version 2 on.
  std::size_t Size() const { return version_ == 1 ? kDigestSize : kMacSize; }

 private:
  std::uint32_t version_;
  Key key_{};
  Seal header_;
};

}  // namespace kovrin::cli::journal
