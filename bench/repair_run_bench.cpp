// The core's walk and repair run over a generated clean web tree, against the floor:
// a loop that only opens each collected page, reads it to its end in 128 KiB chunks
// and closes it. Warm cache, best of several rounds each; the ratio is what matters.
//
//   repair_run_bench [pages] [folders] [parent folder]   (60000 pages of about 17 KiB
//                                                        among as many other files, in
//                                                        4000 folders, in the system's
//                                                        folder for temporary files)
//
// On Windows (under Wine) the floor is CreateFile by name, ReadFile and CloseHandle.

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "discovery/collect_files.h"
#include "engine/repair_run.h"
#include "platform/path.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Page text with the words of the worm's markers in it, so that the search meets
// near misses as it would in real pages.
std::string TextBlock() {
  std::mt19937 rng(7);
  const char* words[] = {"<p>",  "</p>\r\n", "<a href=\"page.html\">", "news ",      "the ",     "open ", "Kernel ",
                         "sys ", "<script>", "</script>\r\n",          "var s = 1;", "(x & y) ", "file ", "vbs "};
  std::string block;
  while (block.size() < (256 << 10)) block += words[rng() % std::size(words)];
  return block;
}

long Generate(const fs::path& root, long pages, long folders) {
  std::mt19937 rng(42);
  const std::vector<fs::path> all = kovrin::bench::RandomFolders(root, folders, rng);
  const std::string text = TextBlock();
  long bytes = 0;
  for (long i = 0; i < 2 * pages; ++i) {
    const fs::path& folder = all[rng() % all.size()];
    if (i % 2 != 0) {  // a file the walk passes over: its content does not matter
      std::ofstream(folder / ("img" + std::to_string(i) + ".png"));
      continue;
    }
    const std::size_t size = 1024 + rng() % (32 << 10);
    const std::size_t from = rng() % (text.size() - size);
    std::ofstream out(folder / ("page" + std::to_string(i) + ".html"), std::ios::binary);
    out << "<html><body>\r\n";
    out.write(text.data() + from, static_cast<std::streamsize>(size));
    out << "</body></html>\r\n";
    bytes += static_cast<long>(size) + 30;
  }
  return bytes;
}

// The system's own calls, without the checks the program makes before it reads.
#ifdef _WIN32
long Floor(const std::vector<std::string>& pages) {
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[128 << 10]);
  long bytes = 0;
  for (const std::string& path : pages) {
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    DWORD got = 0;
    while (::ReadFile(file, buffer.get(), 128 << 10, &got, nullptr) && got > 0) bytes += static_cast<long>(got);
    ::CloseHandle(file);
  }
  return bytes;
}

unsigned long ProcessId() { return ::GetCurrentProcessId(); }
#else
long Floor(const std::vector<std::string>& pages) {
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[128 << 10]);
  long bytes = 0;
  for (const std::string& path : pages) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.get(), 128 << 10)) > 0) bytes += got;
    ::close(fd);
  }
  return bytes;
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }
#endif

template <typename F>
double BestSeconds(int rounds, F&& run) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const long pages = argc > 1 ? std::atol(argv[1]) : 60000;
  const long folders = argc > 2 ? std::atol(argv[2]) : 4000;
  const fs::path parent = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  const fs::path root = parent / ("kovrin-bench-site-" + std::to_string(ProcessId()));

  const auto generating = Clock::now();
  const long bytes = Generate(root, pages, folders);
  std::printf("site: %ld pages (%.0f MB) and as many other files in %ld folders (made in %.1f s)\n", pages, bytes / 1e6,
              folders, std::chrono::duration<double>(Clock::now() - generating).count());

  std::vector<std::string> listed;
  kovrin::CollectFiles(listed, root.string(), "*.ht*");
  Floor(listed);  // warm the cache
  const int rounds = 5;
  const double collect = BestSeconds(rounds, [&] {
    std::vector<std::string> again;
    kovrin::CollectFiles(again, root.string(), "*.ht*");
  });
  kovrin::bench::Quiet quiet;
  // The start folder held as Find Files holds it for the window.
  kovrin::HeldFolder start;
  start.named = root.string();
  start.prefix = start.named + kovrin::platform::PathSeparator();
  if (start.folder.Open(start.prefix) != 0) return 1;
  const double repair = BestSeconds(rounds, [&] {
    kovrin::bench::ListOf list(listed);
    kovrin::RepairFiles(list, quiet, quiet, quiet, quiet, nullptr, &start);
  });
  long read = 0;
  const double floor = BestSeconds(rounds, [&] { read = Floor(listed); });
  std::error_code ec;
  fs::remove_all(root, ec);

  std::printf("collect (CollectFiles):      %8.3f s  %zu pages\n", collect, listed.size());
  std::printf("repair run (RepairFiles):    %8.3f s  %ld log lines\n", repair, quiet.lines / rounds);
  std::printf("floor (open, read, close):   %8.3f s  %.0f MB\n", floor, read / 1e6);
  std::printf("repair run / floor:          %8.2f\n", repair / floor);
  return listed.size() == static_cast<std::size_t>(pages) ? 0 : 1;
}
