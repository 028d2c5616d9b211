// FindInFile against a plain search over the whole file held in memory, comparing
// every byte folded at every offset. The input chooses the pattern, the case
// flag, a filler byte and the file's length, which may reach past up to three chunk
// ends; the input's content stands at the end of the file, after the filler, so
// that it straddles the last chunk boundaries and its matches lie in later chunks.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/find_in_file.h"
#include "platform/upper_case.h"
#include "support/reference_search.h"

namespace {

std::int32_t Reference(const std::string& data, const std::string& pattern, bool exactCase) {
  const std::size_t length = std::strlen(pattern.c_str());  // searched up to its first NUL
  if (length == 0) return -1;
  static const kovrin::platform::ByteTable identity = [] {
    kovrin::platform::ByteTable table{};
    for (int b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b);
    return table;
  }();
  const auto& upper = kovrin::platform::UpperCaseTable();
  std::string folded = pattern.substr(0, length);
  if (!exactCase) {
    for (char& c : folded) c = static_cast<char>(upper[static_cast<unsigned char>(c)]);
  }
  return static_cast<std::int32_t>(kovrin::test::ReferenceFind(
      reinterpret_cast<const unsigned char*>(data.data()), data.size(),
      reinterpret_cast<const unsigned char*>(folded.data()), length, (exactCase ? identity : upper).data()));
}

// One file per fuzzing process, rewritten in place for every input (its pages stay
// in the cache) and removed when the process exits.
class ScratchFile {
 public:
  ScratchFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/kovrin-fuzz-" + std::to_string(getpid()) + ".htm";
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd_ < 0) std::abort();
  }
  ~ScratchFile() {
    ::close(fd_);
    std::remove(path_.c_str());
  }
  const std::string& Write(const std::string& content) const {
    for (std::size_t done = 0; done < content.size();) {
      const ssize_t n = ::pwrite(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd_, static_cast<off_t>(content.size())) != 0) std::abort();
    return path_;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const bool exactCase = data[0] & 1;
  const int reach = (data[0] >> 1) & 3;  // 0: the content alone; 1 to 3: past that many chunk ends
  const std::size_t patternLength = 1 + data[1] % 40;
  const std::size_t slack = data[2];
  const char filler = static_cast<char>(data[3]);
  data += 4;
  size -= 4;
  if (size < patternLength) return 0;
  const std::string pattern(reinterpret_cast<const char*>(data), patternLength);
  const char* content = reinterpret_cast<const char*>(data) + patternLength;
  const std::size_t contentSize = size - patternLength;

  static std::string file;  // reused, as above
  const std::size_t length =
      reach > 0 ? static_cast<std::size_t>(reach) * kovrin::kChunkSize - 128 + slack : contentSize;
  file.assign(length > contentSize ? length - contentSize : 0, filler);
  file.append(content, contentSize);

  static const ScratchFile scratch;
  const std::string& path = scratch.Write(file);

  const std::int32_t expected = Reference(file, pattern, exactCase);
  const std::int32_t got = kovrin::FindInFile(path, pattern, exactCase);
  if (got != expected) {
    std::fprintf(stderr, "FindInFile gave %d, the plain search %d (file of %zu bytes)\n", got, expected, file.size());
    std::abort();
  }
  return 0;
}
