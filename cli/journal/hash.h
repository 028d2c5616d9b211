#pragma once
// XXH3-128 fed piece by piece: the journal hashes pages and records of any size
// without holding them.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cli/journal/format.h"

namespace kovrin::cli::journal {

class Hash128 {
 public:
  explicit Hash128(std::uint64_t seed = 0);
  ~Hash128();
  // A copy goes on from where the original stands.
  Hash128(const Hash128& other);
  Hash128& operator=(const Hash128&) = delete;
  Hash128(Hash128&& other) noexcept;

  void Update(const void* data, std::size_t size);
  // The hash of everything fed so far; feeding may go on.
  Digest Final() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kovrin::cli::journal
