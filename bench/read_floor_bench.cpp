// The floor for a scan: the same walk's list of pages, each opened, read to its end in
// 128 KiB chunks and closed, with nothing searched. Prints the walk's time and the
// best of several read passes (warm cache), in seconds, and what was read.
//
//   read_floor_bench ROOT [runs]     (5 runs by default)

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "discovery/collect_files.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kChunk = 128 * 1024;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The system's own calls: the floor is what reading costs, without the checks the
// program makes before it reads (the kind of a page, the folder it lies below).
std::int64_t ReadAllPages(const std::vector<std::string>& pages, unsigned char* buffer) {
  std::int64_t total = 0;
  for (const std::string& path : pages) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, kChunk)) > 0) total += got;
    ::close(fd);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: read_floor_bench ROOT [runs]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const auto walkStart = Clock::now();
  std::vector<std::string> pages;
  kovrin::CollectFiles(pages, argv[1], "*.ht*");
  const double walk = Seconds(walkStart);

  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
  double best = 0;
  std::int64_t bytes = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    bytes = ReadAllPages(pages, buffer.get());
    const double seconds = Seconds(start);
    if (run == 0 || seconds < best) best = seconds;
  }
  std::printf("pages %zu bytes %lld walk %.3f read %.3f\n", pages.size(), static_cast<long long>(bytes), walk, best);
  return 0;
}
