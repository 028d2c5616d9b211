// One reading for the three markers (MarkerSearch) against the window's three
// FindInFile searches on the same file. The input chooses the three texts (any bytes,
// NUL included, each up to 40 long), a filler byte and the file's length, which may
// reach past up to three chunk ends; the rest of the input stands at the end of the
// file, after the filler, so that it straddles the last chunk boundaries.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/find_in_file.h"
#include "engine/marker_search.h"

namespace {

// One file per fuzzing process, rewritten in place for every input and removed when
// the process exits.
class ScratchFile {
 public:
  ScratchFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/kovrin-markers-" + std::to_string(getpid()) + ".htm";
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
  if (size < 6) return 0;
  const int reach = data[0] & 3;  // 0: the content alone; 1 to 3: past that many chunk ends
  const std::size_t lengths[3] = {std::size_t{1} + data[1] % 40, std::size_t{1} + data[2] % 40,
                                  std::size_t{1} + data[3] % 40};
  const std::size_t slack = data[4];
  const char filler = static_cast<char>(data[5]);
  data += 6;
  size -= 6;
  std::string texts[3];
  for (int i = 0; i < 3; ++i) {
    if (size < lengths[i]) return 0;
    texts[i].assign(reinterpret_cast<const char*>(data), lengths[i]);
    data += lengths[i];
    size -= lengths[i];
  }
  static std::string file;  // reused: its memory stays
  const std::size_t length = reach > 0 ? static_cast<std::size_t>(reach) * kovrin::kChunkSize - 128 + slack : size;
  file.assign(length > size ? length - size : 0, filler);
  file.append(reinterpret_cast<const char*>(data), size);

  static const ScratchFile scratch;
  const std::string& path = scratch.Write(file);

  kovrin::MarkerOffsets expected;
  expected.infection = kovrin::FindInFile(path, texts[0], false);
  if (expected.infection >= 0) {
    expected.endTag = kovrin::FindInFile(path, texts[1], false);
    if (expected.endTag < 0) expected.payload = kovrin::FindInFile(path, texts[2], false);
  }
  const kovrin::MarkerSearch search(kovrin::MarkerTexts{texts[0], texts[1], texts[2]});
  kovrin::platform::File page;
  if (page.OpenRead(path) != 0) std::abort();
  const kovrin::MarkerOffsets got = search.Find(page);
  if (got.infection != expected.infection || got.endTag != expected.endTag || got.payload != expected.payload) {
    std::fprintf(stderr, "one reading gave %d %d %d, the three searches %d %d %d (file of %zu bytes)\n", got.infection,
                 got.endTag, got.payload, expected.infection, expected.endTag, expected.payload, file.size());
    std::abort();
  }
  return 0;
}
