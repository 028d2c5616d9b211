#pragma once
// The repair journal's layout, version 1 (docs/journal.md): a header, then one record
// per cut in the order the cuts were made, then a closing record. Integers are
// little-endian; hashes are XXH3-128 in xxHash's canonical form (16 bytes, big-endian).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovrin::cli::journal {

// A first byte outside ASCII and a CR LF pair, as in PNG: a journal passed through a
// text-mode copy or a 7-bit channel is seen for what it is.
inline constexpr std::string_view kMagic{"\x89KVJ\r\n\x1A\n", 8};
inline constexpr std::uint32_t kVersion = 1;

// Header: magic, version (u32), length of the working folder W (u32), start of the run
// in seconds since 1970 UTC (i64), the working folder's W bytes, the header's hash.
inline constexpr std::size_t kHeaderFixed = 24;

// Record kinds: four ASCII bytes at the start of every record.
inline constexpr std::string_view kCutKind{"CUT ", 4};
inline constexpr std::string_view kEndKind{"END ", 4};
inline constexpr std::size_t kKindSize = 4;

// A cut record: kind, root length R (u32), path length P (u32), 0 (u32), number (u64,
// from 1), length before the cut L (u64), cut offset C (u64, C <= L); the root's R
// bytes, the path's P bytes, the L - C removed bytes; the hash of the page before the
// cut, the hash of the kept part, and the record's checksum.
inline constexpr std::size_t kCutFixed = 40;
// The closing record: kind, 0 (u32), the number of cut records (u64), checksum.
inline constexpr std::size_t kEndFixed = 16;

inline constexpr std::size_t kDigestSize = 16;
using Digest = std::array<unsigned char, kDigestSize>;

// Names longer than any system takes are damage, not a reason to allocate.
inline constexpr std::uint32_t kMaxName = 1 << 20;
// Lengths past what a file can have are damage too.
inline constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 62;

void PutU32(std::string& out, std::uint32_t value);
void PutU64(std::string& out, std::uint64_t value);
std::uint32_t GetU32(const unsigned char* in);
std::uint64_t GetU64(const unsigned char* in);

}  // namespace kovrin::cli::journal
