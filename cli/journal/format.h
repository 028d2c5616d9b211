#pragma once
// The repair journal's layout (docs/journal.md): a header, then one record per cut in
// the order the cuts were made, a closing record, and after it one record per undo.
// Integers are little-endian; content hashes are XXH3-128 in xxHash's canonical form
// (16 bytes, big-endian). Version 2 seals the header and every record with
// HMAC-SHA-256 under the user's journal key; version 1, still read on request, with
// checksums anyone can compute.
//
// Each fixed part ("head") is a struct whose Fields lists its fields in the order they
// are written; Encode and Decode are the only code that turns heads into bytes and
// back, and the heads' sizes follow from the field types at compile time.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace kovrin::cli::journal {

// A first byte outside ASCII and a CR LF pair, as in PNG: a journal passed through a
// text-mode copy or a 7-bit channel is seen for what it is.
inline constexpr std::string_view kMagic{"\x89KVJ\r\n\x1A\n", 8};
inline constexpr std::uint32_t kVersion = 3;     // written
inline constexpr std::uint32_t kOldVersion = 1;  // read only when undo is told to
inline constexpr std::size_t kKindSize = 4;
// Random bytes of each journal's own, in the header from version 3 on: two journals
// begun in the same second in the same folder still have different headers, so the
// seals of one's records never check in the other.
inline constexpr std::size_t kNonceSize = 16;

// The nonce's size in a header of version.
constexpr std::size_t NonceSize(std::uint32_t version) { return version >= 3 ? kNonceSize : 0; }

// Header: the mark, then version, W (the working folder's length), the start of the
// run in seconds since 1970 UTC; from version 3 the nonce; the working folder's W
// bytes; the header's seal.
struct HeaderHead {
  static constexpr std::string_view kLead = kMagic;
  std::uint32_t version = kVersion;
  std::uint32_t folderSize = 0;
  std::int64_t started = 0;
  template <typename Self, typename Field>
  static constexpr void Fields(Self& self, Field&& field) {
    field(self.version);
    field(self.folderSize);
    field(self.started);
  }
};

// A cut: root length R, path length P, root identity length I, number (from 1),
// length before the cut L, cut offset C (C <= L); then the root's R bytes, the root
// identity's I bytes, the path's P bytes, the L - C removed bytes; the hash of the
// page before the cut, the hash of the kept part, the record's seal. The identity is
// the root folder's (RootIdentityBytes), which undo compares with the folder it opens;
// I is 0 in version 1 (a reserved 0) and in the version 2 journals written before it.
struct CutHead {
  static constexpr std::string_view kLead{"CUT ", kKindSize};
  std::uint32_t rootSize = 0;
  std::uint32_t pathSize = 0;
  std::uint32_t identitySize = 0;
  std::uint64_t number = 0;
  std::uint64_t length = 0;
  std::uint64_t cut = 0;
  template <typename Self, typename Field>
  static constexpr void Fields(Self& self, Field&& field) {
    field(self.rootSize);
    field(self.pathSize);
    field(self.identitySize);
    field(self.number);
    field(self.length);
    field(self.cut);
  }
};

// A rename: the page of cut record C, renamed after its cut by the run that cut it
// (a watch that saw the same file, unchanged since the cut, under a new name). Path
// length P, the page's identity length I, the record's place among all records of
// the run (from 1), C; then the new path's P bytes (as the cut's path: the root's
// name, then the names below it), the identity's I bytes (volume and index, each 8
// bytes little-endian); the record's seal. Undo puts the page back under its last name.
struct MoveHead {
  static constexpr std::string_view kLead{"MOVE", kKindSize};
  std::uint32_t pathSize = 0;
  std::uint32_t identitySize = 0;
  std::uint64_t place = 0;
  std::uint64_t cut = 0;
  template <typename Self, typename Field>
  static constexpr void Fields(Self& self, Field&& field) {
    field(self.pathSize);
    field(self.identitySize);
    field(self.place);
    field(self.cut);
  }
};

// The closing record: a reserved 0, the number of cut records; the record's seal.
struct EndHead {
  static constexpr std::string_view kLead{"END ", kKindSize};
  std::uint32_t reserved = 0;
  std::uint64_t records = 0;
  template <typename Self, typename Field>
  static constexpr void Fields(Self& self, Field&& field) {
    field(self.reserved);
    field(self.records);
  }
};

// An undo, appended after the closing record (version 2 on): a reserved 0, when it
// ran (seconds since 1970 UTC), what it found of the pages; the record's seal.
struct UndoHead {
  static constexpr std::string_view kLead{"UNDO", kKindSize};
  std::uint32_t reserved = 0;
  std::int64_t at = 0;
  std::uint64_t restored = 0;
  std::uint64_t intact = 0;
  std::uint64_t changedSince = 0;
  std::uint64_t errors = 0;
  template <typename Self, typename Field>
  static constexpr void Fields(Self& self, Field&& field) {
    field(self.reserved);
    field(self.at);
    field(self.restored);
    field(self.intact);
    field(self.changedSince);
    field(self.errors);
  }
};

// A head's size: its lead (mark or kind) and its fields.
template <typename Head>
constexpr std::size_t HeadSize() {
  std::size_t size = Head::kLead.size();
  Head head{};
  Head::Fields(head, [&size](const auto& field) { size += sizeof field; });
  return size;
}
template <typename Head>
inline constexpr std::size_t kHeadSize = HeadSize<Head>();

// The sizes docs/journal.md gives.
static_assert(kHeadSize<HeaderHead> == 24);
static_assert(kHeadSize<CutHead> == 40);
static_assert(kHeadSize<EndHead> == 16);
static_assert(kHeadSize<MoveHead> == 28);
static_assert(kHeadSize<UndoHead> == 48);

template <typename Head>
using HeadBytes = std::array<unsigned char, kHeadSize<Head>>;

// The head's bytes: its lead, then each field little-endian.
template <typename Head>
HeadBytes<Head> Encode(const Head& head) {
  HeadBytes<Head> bytes{};
  std::memcpy(bytes.data(), Head::kLead.data(), Head::kLead.size());
  std::size_t at = Head::kLead.size();
  Head::Fields(head, [&](const auto& field) {
    using Unsigned = std::make_unsigned_t<std::remove_cvref_t<decltype(field)>>;
    const auto value = static_cast<Unsigned>(field);
    for (std::size_t i = 0; i < sizeof field; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
    at += sizeof field;
  });
  return bytes;
}

// True when bytes (kHeadSize<Head> of them) begin with Head's lead.
template <typename Head>
bool Leads(const unsigned char* bytes) {
  return std::memcmp(bytes, Head::kLead.data(), Head::kLead.size()) == 0;
}

// The fields back from a head's bytes (its lead is not checked here: see Leads).
template <typename Head>
Head Decode(const unsigned char* bytes) {
  Head head{};
  std::size_t at = Head::kLead.size();
  Head::Fields(head, [&](auto& field) {
    using Unsigned = std::make_unsigned_t<std::remove_cvref_t<decltype(field)>>;
    Unsigned value = 0;
    for (std::size_t i = sizeof field; i-- > 0;) value = static_cast<Unsigned>((value << 8) | bytes[at + i]);
    field = static_cast<std::remove_cvref_t<decltype(field)>>(value);
    at += sizeof field;
  });
  return head;
}

inline constexpr std::size_t kDigestSize = 16;
using Digest = std::array<unsigned char, kDigestSize>;

// Names longer than any system takes are damage, not a reason to allocate.
inline constexpr std::uint32_t kMaxName = 1 << 20;
// A folder's identity is a few numbers; more is damage.
inline constexpr std::uint32_t kMaxIdentity = 4096;
// Lengths past what a file can have are damage too.
inline constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 62;

}  // namespace kovrin::cli::journal
