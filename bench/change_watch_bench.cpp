// The change watch's figures, for inotify (a watch per folder) against fanotify (a mark
// on the whole file system, root only) on the same trees:
//
//   latency  from a page's close to its delivery, p50 and p99, over 2,000 pages written
//            at 200 a second into 1,000 folders
//   idle     CPU time the watching process uses while nothing is written in its tree;
//            fanotify still receives, and drops, what the rest of the machine writes on
//            the same file system
//   outside  CPU time the watching process uses while another process writes 10,000 small
//            files a second outside its tree, on the same file system (a server's
//            database and logs): what each backend costs for writes it must not report
//   memory   peak resident memory of a fresh process that watches 100,000 folders, and
//            the time its start takes; the kernel's own share (inotify's marks and the
//            folders they keep in memory) shows in the growth of Slab in /proc/meminfo,
//            which other work on the machine blurs
//
//   change_watch_bench [parent folder] [idle seconds] [memory folders]
//                                                     ($TMPDIR or /tmp, 60, 100000)

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/change_watch.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kovrin::platform::Change;
using kovrin::platform::ChangeKind;
using kovrin::platform::ChangeWatch;
using kovrin::platform::WatchBackend;
using kovrin::platform::WatchOptions;

constexpr int kPages = 2000;
constexpr int kPagesPerSecond = 200;
constexpr long kLatencyFolders = 1000;

const char* Name(bool wholeFileSystem) { return wholeFileSystem ? "fanotify" : "inotify "; }

// Starts a watch of root with the backend asked for; false when that one does not run here.
bool StartAs(ChangeWatch& watch, const fs::path& root, bool wholeFileSystem) {
  WatchOptions options;
  options.wholeFileSystem = wholeFileSystem;
  if (const auto code = watch.Start(root.string(), options)) {
    std::printf("%s  cannot start: error %u\n", Name(wholeFileSystem), code.Code());
    return false;
  }
  if ((watch.Backend() == WatchBackend::Fanotify) != wholeFileSystem) {
    std::printf("%s  not available here (fanotify needs root)\n", Name(wholeFileSystem));
    return false;
  }
  return true;
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Latency(const std::vector<fs::path>& folders, const fs::path& root, bool wholeFileSystem) {
  ChangeWatch watch;
  if (!StartAs(watch, root, wholeFileSystem)) return;
  const std::string prefix = wholeFileSystem ? "fan" : "ino";
  std::vector<std::atomic<std::int64_t>> closed(kPages);
  std::thread writer([&] {
    const auto start = Clock::now();
    for (int i = 0; i < kPages; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 / kPagesPerSecond) * i);
      const fs::path page =
          folders[static_cast<std::size_t>(i) % folders.size()] / (prefix + std::to_string(i) + ".htm");
      FILE* out = std::fopen(page.c_str(), "wb");
      if (out == nullptr) continue;
      std::fputs("<html><body>a page of the benchmark</body></html>\n", out);
      std::fflush(out);
      closed[static_cast<std::size_t>(i)].store(Clock::now().time_since_epoch().count(), std::memory_order_release);
      std::fclose(out);
    }
  });
  std::vector<double> latencies;
  std::vector<bool> seen(kPages);
  int overflows = 0;
  const auto limit = Clock::now() + std::chrono::seconds(kPages / kPagesPerSecond + 30);
  while (static_cast<int>(latencies.size()) < kPages && Clock::now() < limit) {
    std::vector<Change> changes;
    if (watch.Wait(changes, 1000)) break;
    const auto now = Clock::now().time_since_epoch().count();
    for (const Change& change : changes) {
      if (change.kind == ChangeKind::Overflow) ++overflows;
      if (change.kind != ChangeKind::FileWritten || change.path.empty()) continue;
      const std::string& name = change.path.back();
      if (!name.starts_with(prefix)) continue;
      const int i = std::atoi(name.c_str() + prefix.size());
      if (i < 0 || i >= kPages || seen[static_cast<std::size_t>(i)]) continue;
      seen[static_cast<std::size_t>(i)] = true;
      const auto at = closed[static_cast<std::size_t>(i)].load(std::memory_order_acquire);
      latencies.push_back(Milliseconds(Clock::duration(now - at)));
    }
  }
  writer.join();
  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double p) {
    return latencies.empty()
               ? 0.0
               : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))];
  };
  std::printf(
      "%s  latency close to delivery: p50 %.2f ms, p99 %.2f ms, max %.2f ms; %zu of %d pages told, %d overflows\n",
      Name(wholeFileSystem), percentile(0.50), percentile(0.99), latencies.empty() ? 0.0 : latencies.back(),
      latencies.size(), kPages, overflows);
}

double ProcessCpuMilliseconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

void Idle(const fs::path& root, bool wholeFileSystem, int seconds) {
  ChangeWatch watch;
  if (!StartAs(watch, root, wholeFileSystem)) return;
  const double before = ProcessCpuMilliseconds();
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  std::size_t told = 0;
  for (auto left = until - Clock::now(); left.count() > 0; left = until - Clock::now()) {
    std::vector<Change> changes;
    if (watch.Wait(changes, static_cast<std::int32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count())))
      break;
    told += changes.size();
  }
  const double used = ProcessCpuMilliseconds() - before;
  std::printf("%s  idle for %d s: %.2f ms CPU (%.2f ms a minute), %zu changes told\n", Name(wholeFileSystem), seconds,
              used, used * 60.0 / seconds, told);
}

// A process that writes, closes and rewrites small files in folder at rate a second
// until it is ended. Forked while this process has no other thread.
pid_t OutsideWriter(const fs::path& folder, int rate) {
  fs::create_directories(folder);
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back((folder / ("log" + std::to_string(i) + ".txt")).string());
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  timespec next{};
  ::clock_gettime(CLOCK_MONOTONIC, &next);
  const long step = 1000000000L / rate;
  for (std::size_t i = 0;; ++i) {
    const int fd = ::open(names[i % names.size()].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (::write(fd, "a line of a log\n", 16) < 0) ::_exit(1);
      ::close(fd);
    }
    next.tv_nsec += step;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}

void Outside(const fs::path& root, const fs::path& elsewhere, bool wholeFileSystem, int seconds) {
  constexpr int kRate = 10000;
  ChangeWatch watch;
  if (!StartAs(watch, root, wholeFileSystem)) return;
  const pid_t writer = OutsideWriter(elsewhere, kRate);
  const double before = ProcessCpuMilliseconds();
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  std::size_t told = 0;
  for (auto left = until - Clock::now(); left.count() > 0; left = until - Clock::now()) {
    std::vector<Change> changes;
    if (watch.Wait(changes, static_cast<std::int32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count())))
      break;
    told += changes.size();
  }
  const double used = ProcessCpuMilliseconds() - before;
  ::kill(writer, SIGKILL);
  int status = 0;
  ::waitpid(writer, &status, 0);
  std::printf("%s  %d writes a second outside the tree for %d s: %.1f ms CPU, %.2f %% of one core, %zu changes told\n",
              Name(wholeFileSystem), kRate, seconds, used, used / (10.0 * seconds), told);
}

long StatusKilobytes(const char* file, const char* field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

// The memory part, in a process of its own so that nothing else it did counts.
int WatchForMemory(const char* root, bool wholeFileSystem) {
  const long baseline = StatusKilobytes("/proc/self/status", "VmHWM:");
  const long slab = StatusKilobytes("/proc/meminfo", "Slab:");
  const auto start = Clock::now();
  ChangeWatch watch;
  WatchOptions options;
  options.wholeFileSystem = wholeFileSystem;
  if (const auto code = watch.Start(root, options)) {
    std::printf("%s  cannot watch the tree: error %u\n", Name(wholeFileSystem), code.Code());
    return 1;
  }
  const double took = Milliseconds(Clock::now() - start);
  if ((watch.Backend() == WatchBackend::Fanotify) != wholeFileSystem) {
    std::printf("%s  not available here (fanotify needs root)\n", Name(wholeFileSystem));
    return 0;
  }
  std::vector<Change> changes;
  watch.Wait(changes, 100);
  const long peak = StatusKilobytes("/proc/self/status", "VmHWM:");
  std::printf(
      "%s  %zu watches: peak resident %.1f MB (%.1f MB above the bare process), start %.0f ms, "
      "Slab %+.1f MB\n",
      Name(wholeFileSystem), watch.Watches(), peak / 1024.0, (peak - baseline) / 1024.0, took,
      (StatusKilobytes("/proc/meminfo", "Slab:") - slab) / 1024.0);
  return 0;
}

void Memory(const fs::path& root, bool wholeFileSystem) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/proc/self/exe", "change_watch_bench", "--memory", root.c_str(), wholeFileSystem ? "1" : "0", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes
  if (argc == 4 && std::string(argv[1]) == "--memory") return WatchForMemory(argv[2], argv[3][0] == '1');
  const char* tmp = std::getenv("TMPDIR");
  const fs::path parent = argc > 1 ? fs::path(argv[1]) : fs::path(tmp != nullptr ? tmp : "/tmp");
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const long memoryFolders = argc > 3 ? std::atol(argv[3]) : 100000;
  const fs::path work = parent / ("kovrin-watch-bench-" + std::to_string(::getpid()));
  std::mt19937 rng(42);

  std::printf("latency: %d pages at %d a second into %ld folders\n", kPages, kPagesPerSecond, kLatencyFolders);
  const auto folders = kovrin::bench::RandomFolders(work / "latency", kLatencyFolders, rng);
  for (const bool whole : {false, true}) Latency(folders, work / "latency", whole);

  std::printf("idle: %d s, %ld folders watched\n", idleSeconds, kLatencyFolders);
  for (const bool whole : {false, true}) Idle(work / "latency", whole, idleSeconds);

  std::printf("outside: %d s, %ld folders watched, a writer beside them\n", idleSeconds, kLatencyFolders);
  for (const bool whole : {false, true}) Outside(work / "latency", work / "outside", whole, idleSeconds);

  std::printf("memory: %ld folders\n", memoryFolders);
  kovrin::bench::RandomFolders(work / "memory", memoryFolders, rng);
  for (const bool whole : {false, true}) Memory(work / "memory", whole);

  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
