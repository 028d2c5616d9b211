// FindInFile's throughput against the floor: reading the same file through the same
// chunks without searching; then the marker search alone, in memory, at each level
// this processor runs (the byte loop, SSE2, AVX2), which shows what the vector
// scanners gain. Two texts, each with a sprinkling of NUL bytes and the 28-byte
// infection marker near its end:
//   plain       mixed-case HTML-like words, a few of them the marker's own;
//   near miss   HTML-like words of which most share letters and punctuation with the
//               marker ("kernel", "open", "sys", "Vbs", "html" in every case, and pieces
//               of the marker itself such as `s.open (`, `(sys &`, `\Kernel`, `.vbs")`),
//               so that a search's cheap first test passes often and its full compare runs.
//
//   find_in_file_bench [MiB] [folder]     (512 MiB in $TMPDIR or /tmp by default)

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/find_in_file.h"
#include "engine/folded_search.h"
#include "engine/markers.h"
#include "platform/file.h"
#include "platform/upper_case.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kMarker = kovrin::kInfectionMarker;
constexpr int kRounds = 7;

// 1 MiB of text from words: a NUL after one word in 64, and with mixedCase each
// letter's case chosen at random.
std::string Block(const std::vector<std::string>& words, bool mixedCase) {
  std::mt19937 rng(42);
  std::string block;
  while (block.size() < (1 << 20)) {
    std::string word = words[rng() % words.size()];
    if (mixedCase) {
      for (char& c : word) {
        if (std::isalpha(static_cast<unsigned char>(c)) && rng() % 2) c = static_cast<char>(c ^ 0x20);
      }
    }
    block += word;
    if (rng() % 64 == 0) block += '\0';
  }
  block.resize(1 << 20);
  // Words may join into the marker, which must occur only where it is put. The block
  // repeats, so an occurrence across its end counts too.
  std::string folded = block + block.substr(0, kMarker.size());
  std::string marker = kMarker;
  for (std::string* text : {&folded, &marker}) {
    for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (std::size_t at = folded.find(marker); at != std::string::npos; at = folded.find(marker, at + 1)) {
    block[at % block.size()] = 'x';
  }
  return block;
}

std::string PlainBlock() {
  return Block({"<p>Hello ", "World ", "<A HREF=\"index.html\">", "sys ", "Open ", "kernel ", "</p>\r\n", "vbs ",
                "s.opEn ", "<html>", "</HEAD>", "(Sys & "},
               false);
}

std::string NearMissBlock() {
  return Block({"<p>",
                "</p>\r\n",
                "<a href=\"",
                "kernel.html\">",
                "kernel ",
                "open ",
                "sys ",
                "vbs ",
                "html ",
                "s.open (",
                "(sys & ",
                "\\kernel",
                ".vbs\")",
                "sys.open ",
                "s.open (sys ",
                "(sys & \"",
                "\"\\kernel.vbs",
                "open (sys & \"\\Kernel.vb\")",
                "<script src=\"kernel.vbs\">",
                "& ",
                "\" ",
                "(",
                ")",
                "\\",
                ". ",
                "the ",
                "system ",
                "window.open(\"",
                "\");\r\n",
                "<html>",
                "</html ",
                "</htm>",
                "filevbs ",
                "file=\"",
                "vbs1="},
               true);
}

void WriteFile(const std::string& path, const std::string& block, std::int64_t size, std::int64_t markerAt) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::int64_t written = 0;
  while (written < size) {
    const std::int64_t n = std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size()));
    out.write(block.data(), n);
    written += n;
  }
  out.seekp(markerAt);
  out.write(kMarker.data(), static_cast<std::streamsize>(kMarker.size()));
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

// Wall time, and the processor time of this (single-threaded) process, which a busy
// machine's other work lengthens less.
struct Timing {
  double wall = 1e9;
  double cpu = 1e9;
};

void Time(Timing& best, const std::function<void()>& run) {
  const auto start = Clock::now();
  const std::clock_t cpuStart = std::clock();
  run();
  const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - start).count());
  best.cpu = std::min(best.cpu, cpu);
}

// Writes the text, measures both readings warm, prints one block of figures; false
// when FindInFile gave a wrong offset.
bool Measure(const char* name, const std::string& block, const std::string& path, std::int64_t size) {
  const std::int64_t markerAt = size - 4096 - 3;
  WriteFile(path, block, size, markerAt);
  const auto patternLength = static_cast<std::int32_t>(kMarker.size());
  ReadOnly(path, patternLength);  // into the page cache
  std::int32_t found = -1;
  // The two alternate, so that a change in the machine's load meets both alike.
  Timing floor, search;
  for (int round = 0; round < kRounds; ++round) {
    Time(floor, [&] { ReadOnly(path, patternLength); });
    Time(search, [&] { found = kovrin::FindInFile(path, kMarker, false); });
  }
  std::filesystem::remove(path);

  const double gb = static_cast<double>(size) / 1e9;
  std::printf("%s text, marker at %lld, FindInFile found %d%s\n", name, static_cast<long long>(markerAt), found,
              found == markerAt ? "" : "  << WRONG");
  std::printf("  read only (floor): %8.3f s  %6.2f GB/s   processor %8.3f s\n", floor.wall, gb / floor.wall, floor.cpu);
  std::printf("  FindInFile:        %8.3f s  %6.2f GB/s   processor %8.3f s\n", search.wall, gb / search.wall,
              search.cpu);
  std::printf("  floor / FindInFile: %.2f   by processor time: %.2f\n", floor.wall / search.wall,
              floor.cpu / search.cpu);
  return found == markerAt;
}

const char* LevelName(kovrin::SimdLevel level) {
  switch (level) {
    case kovrin::SimdLevel::Scalar: return "byte loop";
    case kovrin::SimdLevel::Sse2: return "SSE2";
    case kovrin::SimdLevel::Avx2: return "AVX2";
  }
  return "?";
}

// The search alone over the text in memory, case folded as FindInFile's, at each
// level; false when a level gave a wrong offset.
bool MeasureLevels(const char* name, const std::string& block, std::size_t size) {
  std::string text;
  while (text.size() < size) text += block;
  text.resize(size);
  const std::size_t markerAt = size - 4096 - 3;
  text.replace(markerAt, kMarker.size(), kMarker);
  std::string pattern = kMarker;
  kovrin::platform::UpperCase(pattern.data(), pattern.size());
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const auto* patternBytes = reinterpret_cast<const unsigned char*>(pattern.data());

  std::printf("%s text in memory (%zu MiB), the search alone:\n", name, size >> 20);
  bool right = true;
  double scalarWall = 0;
  for (const kovrin::SimdLevel level : {kovrin::SimdLevel::Scalar, kovrin::SimdLevel::Sse2, kovrin::SimdLevel::Avx2}) {
    if (level > kovrin::BestSimdLevel()) break;
    const kovrin::FoldedSearch search(patternBytes, pattern.size(), kovrin::platform::UpperCaseTable(), level);
    std::ptrdiff_t found = -1;
    Timing best;
    for (int round = 0; round < kRounds; ++round) Time(best, [&] { found = search.Find(data, text.size()); });
    if (level == kovrin::SimdLevel::Scalar) scalarWall = best.wall;
    std::printf("  %-10s %8.3f s  %6.2f GB/s   %5.1f x the byte loop%s\n", LevelName(level), best.wall,
                static_cast<double>(size) / 1e9 / best.wall, scalarWall / best.wall,
                found == static_cast<std::ptrdiff_t>(markerAt) ? "" : "  << WRONG");
    right = right && found == static_cast<std::ptrdiff_t>(markerAt);
  }
  return right;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 512;
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path folder = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
  const std::string path = (folder / "kovrin-bench.htm").string();
  const std::int64_t size = mib << 20;

  std::printf("file: %lld MiB, best of %d warm runs each\n", static_cast<long long>(mib), kRounds);
  const bool plain = Measure("plain", PlainBlock(), path, size);
  const bool nearMiss = Measure("near-miss", NearMissBlock(), path, size);
  // Long enough for the byte loop to take a measurable time.
  const std::size_t inMemory = std::size_t{64} << 20;
  const bool plainLevels = MeasureLevels("plain", PlainBlock(), inMemory);
  const bool nearMissLevels = MeasureLevels("near-miss", NearMissBlock(), inMemory);
  return plain && nearMiss && plainLevels && nearMissLevels ? 0 : 1;
}
