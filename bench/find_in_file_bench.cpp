// FindInFile's throughput against the floor: reading the same file through the same
// chunks without searching. The file is mixed-case text with a sprinkling of NUL
// bytes and the 28-byte infection marker near its end.
//
//   find_in_file_bench [MiB] [folder]     (512 MiB in $TMPDIR or /tmp by default)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "engine/find_in_file.h"
#include "platform/file.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kMarker = "s.open (sys & \"\\Kernel.vbs\")";

std::int64_t WriteFile(const std::string& path, std::int64_t size, std::int64_t markerAt) {
  std::mt19937 rng(42);
  const std::string words[] = {"<p>Hello ", "World ", "<A HREF=\"index.html\">", "sys ", "Open ", "kernel ",
                               "</p>\r\n", "vbs ", "s.opEn ", "<html>", "</HEAD>", "(Sys & "};
  std::string block;
  while (block.size() < (1 << 20)) {
    block += words[rng() % std::size(words)];
    if (rng() % 64 == 0) block += '\0';
  }
  block.resize(1 << 20);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::int64_t written = 0;
  while (written < size) {
    const std::int64_t n = std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size()));
    out.write(block.data(), n);
    written += n;
  }
  out.seekp(markerAt);
  out.write(kMarker.data(), static_cast<std::streamsize>(kMarker.size()));
  return markerAt;
}

// The same reads FindInFile makes: chunks of kChunkSize bytes into one buffer, each
// after the first starting one pattern length back.
std::int64_t ReadOnly(const std::string& path, std::int32_t patternLength) {
  kovrin::platform::File file;
  if (file.OpenRead(path) != 0) std::abort();
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kovrin::kSearchBufferSize]);
  std::int64_t length = 0, total = 0, remaining = 0;
  file.Length(length);
  remaining = length;
  while (remaining > 0) {
    const auto wanted = static_cast<std::uint32_t>(std::min<std::int64_t>(remaining, kovrin::kChunkSize));
    std::uint32_t got = 0;
    file.Read(buffer.get(), wanted, got);
    buffer[got] = 0;
    total += buffer[got / 2];
    remaining -= got;
    if (remaining > 0) {
      std::int64_t at = 0;
      file.Position(at);
      file.Seek(at - patternLength);
      remaining += patternLength;
    }
  }
  return total;
}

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
  const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 512;
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path folder = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
  const std::string path = (folder / "kovrin-bench.htm").string();
  const std::int64_t size = mib << 20;
  const std::int64_t markerAt = WriteFile(path, size, size - 4096 - 3);

  ReadOnly(path, static_cast<std::int32_t>(kMarker.size()));  // into the page cache
  std::int32_t found = -1;
  const double floor = BestSeconds(5, [&] { ReadOnly(path, static_cast<std::int32_t>(kMarker.size())); });
  const double search = BestSeconds(5, [&] { found = kovrin::FindInFile(path, kMarker, false); });
  std::filesystem::remove(path);

  const double gb = static_cast<double>(size) / 1e9;
  std::printf("file: %lld MiB, marker at %lld, FindInFile found %d%s\n", static_cast<long long>(mib),
              static_cast<long long>(markerAt), found, found == markerAt ? "" : "  << WRONG");
  std::printf("read only (floor): %8.3f s  %6.2f GB/s\n", floor, gb / floor);
  std::printf("FindInFile:        %8.3f s  %6.2f GB/s\n", search, gb / search);
  std::printf("FindInFile / floor: %.0f%%\n", 100.0 * floor / search);
  return found == markerAt ? 0 : 1;
}
