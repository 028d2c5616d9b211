#include "cli/journal/root_identity.h"

#include <cstdint>
#include <cstdio>

namespace kovrin::cli::journal {

namespace {

constexpr std::size_t kSize = 16;

void Put(std::string& bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint64_t Get(const std::string& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

std::string RootIdentityBytes(const platform::FolderIdentity& identity) {
  std::string bytes;
  bytes.reserve(kSize);
  Put(bytes, identity.volume);
  Put(bytes, identity.index);
  return bytes;
}

std::string DescribeRootIdentity(const std::string& bytes) {
  if (bytes.size() != kSize)
    return "an identity of " + std::to_string(bytes.size()) + " bytes this program never writes";
  char text[80];
  std::snprintf(text, sizeof text, "volume 0x%llx, folder %llu", static_cast<unsigned long long>(Get(bytes, 0)),
                static_cast<unsigned long long>(Get(bytes, 8)));
  return text;
}

}  // namespace kovrin::cli::journal
