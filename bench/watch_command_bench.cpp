// kovrin-cli watch as a service runs it, measured from outside: the latency from a
// page's close to its repair report (p50, p99) over infected pages written at a steady
// rate into many folders; the CPU time the watch uses while nothing happens; its peak
// memory with very many folders watched. As root it runs once as root (fanotify) and
// once as nobody (inotify, a watch per folder). Prints figures; never fails on them.
//
// The journaled run goes once more with another process writing to the same disk: it
// writes 1 MB and flushes it to storage, over and over, and its own rate is printed.
//
//   watch_command_bench KOVRIN_CLI [IDLE_SECONDS=60] [PAGES=2000] [FOLDERS=1000]
//                       [RATE=200] [MANY_FOLDERS=100000]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The shape of an infected page: a page, its end tag, the worm's script after it.
std::string InfectedPage() {
  return "<html><body><p>" + std::string(2000, 'x') +
         "</p></body></html>\r\n<script language=vbscript>\r\ns.open (sys & \"\\Kernel.vbs\")\r\n"
         "filevbs1=\"...\"\r\n</script>\r\n";
}

class Watch {
 public:
  Watch(const std::string& cli, const std::vector<std::string>& args, bool asNobody) {
    std::vector<std::string> words;
    if (asNobody) words = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    words.push_back(cli);
    words.push_back("watch");
    words.insert(words.end(), args.begin(), args.end());
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    reader_ = std::thread([this, fd = pipeFds[0]] { Read(fd); });
  }

  ~Watch() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  // Waits (up to limit) for the watching event; its backend, "" when none came.
  std::string Watching(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return !backend_.empty() || ended_; });
    return backend_;
  }

  // Waits (up to limit) until count pages were reported repaired.
  void WaitRepaired(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return repaired_.size() >= count || ended_; });
  }

  std::map<std::string, Clock::time_point> Repaired() {
    std::lock_guard lock(mutex_);
    return repaired_;
  }

  // User and system CPU time so far, in ms.
  double CpuMs() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // Peak resident memory, in MB.
  double PeakMb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
  }

 private:
  void Read(int fd) {
    std::string pending;
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
      const auto now = Clock::now();
      pending.append(buffer, static_cast<std::size_t>(got));
      std::lock_guard lock(mutex_);
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const auto object = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
        if (object.is_discarded()) continue;
        if (object.value("event", "") == "watching") backend_ = object.value("backend", "?");
        if (object.value("status", "") == "repaired") repaired_.emplace(object["path"].value("text", ""), now);
      }
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string backend_;
  std::map<std::string, Clock::time_point> repaired_;
  bool ended_ = false;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void MakeFolders(const fs::path& root, long count, std::vector<fs::path>& folders) {
  // Two levels, as a site's folders are spread: count folders in all.
  fs::create_directories(root);
  const long perTop = 100;
  for (long i = 0; i < count; ++i) {
    const fs::path top = root / ("d" + std::to_string(i / perTop));
    if (i % perTop == 0) fs::create_directory(top);
    folders.push_back(top / ("s" + std::to_string(i % perTop)));
    fs::create_directory(folders.back());
  }
}

void OpenToEveryone(const fs::path& root) {
  fs::permissions(root, fs::perms::all);
  for (const auto& entry : fs::recursive_directory_iterator(root)) fs::permissions(entry.path(), fs::perms::all);
}

// Another process writing to the same disk while the watch runs: 1 MB written and
// flushed, again and again, until it is ended.
class BusyDisk {
 public:
  explicit BusyDisk(const fs::path& file) {
    // Made before the fork: the child of a process with threads calls no allocator.
    const std::string block(1 << 20, 'b');
    const std::string name = file.string();
    pid_ = ::fork();
    if (pid_ != 0) return;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (long i = 0;; ++i) {
      if (i % 64 == 0 && ::lseek(fd, 0, SEEK_SET) < 0) ::_exit(1);
      if (::write(fd, block.data(), block.size()) < 0 || ::fdatasync(fd) != 0) ::_exit(1);
    }
  }
  ~BusyDisk() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Its rate so far, from its own counts of bytes written.
  std::string Load(double seconds) const {
    std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
    double written = 0, syscalls = 0;
    for (std::string line; std::getline(io, line);) {
      if (line.rfind("wchar:", 0) == 0) written = std::stod(line.substr(6));
      if (line.rfind("syscw:", 0) == 0) syscalls = std::stod(line.substr(6));
    }
    char text[96];
    std::snprintf(text, sizeof text, "%.0f MB/s written and flushed, %.0f flushes/s", written / 1e6 / seconds,
                  syscalls / seconds);
    return text;
  }

 private:
  pid_t pid_ = -1;
};

void Latency(const std::string& cli, const fs::path& scratch, bool asNobody, bool journaled, long pages,
             long folderCount, long rate, int idleSeconds, bool busyDisk = false) {
  const fs::path site = scratch / (std::string(asNobody ? "site-nobody" : "site-root") + (journaled ? "-j" : "") +
                                   (busyDisk ? "-busy" : ""));
  std::vector<fs::path> folders;
  MakeFolders(site, folderCount, folders);
  if (asNobody) OpenToEveryone(site);
  std::vector<std::string> args{"--repair", "--json", "--no-initial", site.string()};
  if (!journaled) args.insert(args.begin(), "--no-journal");
  Watch watch(cli, args, asNobody);
  const std::string backend = watch.Watching(std::chrono::seconds(600));
  if (backend.empty()) {
    std::printf("%-8s watch did not start\n", asNobody ? "nobody" : "root");
    return;
  }
  const std::string page = InfectedPage();
  std::map<std::string, Clock::time_point> closed;
  std::optional<BusyDisk> busy;
  if (busyDisk) busy.emplace(scratch / "busy-disk");
  const auto start = Clock::now();
  for (long i = 0; i < pages; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 * i / rate));
    const fs::path path = folders[static_cast<std::size_t>(i) % folders.size()] / ("p" + std::to_string(i) + ".html");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (::write(fd, page.data(), page.size()) < 0) std::perror("write");
    if (asNobody) ::fchmod(fd, 0666);
    ::close(fd);
    closed[path.string()] = Clock::now();
  }
  watch.WaitRepaired(closed.size(), std::chrono::seconds(300));
  std::string load;
  if (busy) {
    load = "; beside it " + busy->Load(std::chrono::duration<double>(Clock::now() - start).count());
    busy.reset();
  }
  std::vector<double> latencies;
  for (const auto& [path, when] : watch.Repaired()) {
    if (const auto found = closed.find(path); found != closed.end()) {
      latencies.push_back(std::chrono::duration<double, std::milli>(when - found->second).count());
    }
  }
  std::printf(
      "%-8s %-9s %s latency close->repaired over %zu of %ld pages at %ld/s into %ld folders: p50 %.1f ms, p99 %.1f "
      "ms, max %.1f ms%s\n",
      asNobody ? "nobody" : "root", backend.c_str(), journaled ? "journaled " : "no journal", latencies.size(), pages,
      rate, folderCount, Percentile(latencies, 0.50), Percentile(latencies, 0.99), Percentile(latencies, 1.0),
      load.c_str());
  if (busyDisk) return;  // the idle figure is the run's without it
  const double before = watch.CpuMs();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double idle = watch.CpuMs() - before;
  std::printf("%-8s %-9s %s CPU while idle %d s: %.1f ms (%.1f ms per minute)\n", asNobody ? "nobody" : "root",
              backend.c_str(), journaled ? "journaled " : "no journal", idleSeconds, idle,
              idleSeconds > 0 ? idle * 60.0 / idleSeconds : 0.0);
}

void Memory(const std::string& cli, const fs::path& scratch, bool asNobody, long folderCount) {
  const fs::path site = scratch / (asNobody ? "many-nobody" : "many-root");
  std::vector<fs::path> folders;
  MakeFolders(site, folderCount, folders);
  if (asNobody) OpenToEveryone(site);
  Watch watch(cli, {"--json", "--no-initial", site.string()}, asNobody);
  const std::string backend = watch.Watching(std::chrono::seconds(900));
  std::printf("%-8s %-9s peak memory (VmHWM) with %ld folders watched: %.1f MB\n", asNobody ? "nobody" : "root",
              backend.empty() ? "(failed)" : backend.c_str(), folderCount, watch.PeakMb());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s KOVRIN_CLI [IDLE_SECONDS] [PAGES] [FOLDERS] [RATE] [MANY_FOLDERS]\n", argv[0]);
    return 2;
  }
  const std::string cli = fs::absolute(argv[1]).string();
  const auto number = [&](int i, long fallback) { return argc > i ? std::atol(argv[i]) : fallback; };
  const int idle = static_cast<int>(number(2, 60));
  const long pages = number(3, 2000), folders = number(4, 1000), rate = number(5, 200), many = number(6, 100000);
  char pattern[] = "/tmp/kovrin-watch-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  const fs::path scratch = pattern;
  // nobody passes through it to its sites; the journals below it stay private.
  fs::permissions(scratch, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // The journals of the run as root go to a folder of the bench's own.
  const fs::path journals = scratch / "journals";
  ::setenv("KOVRIN_JOURNAL_DIR", journals.c_str(), 1);
  std::vector<bool> users{false};
  if (::geteuid() == 0 && fs::exists("/usr/bin/setpriv")) users.push_back(true);
  // Each cut's journal record is made durable before the cut: the latency with and without.
  for (const bool asNobody : users) {
    for (const bool journaled : {false, true}) {
      // nobody has no journal folder of its own here.
      if (!asNobody || !journaled) Latency(cli, scratch, asNobody, journaled, pages, folders, rate, idle);
    }
  }
  // Records wait for storage; another writer on the disk makes them wait longer.
  Latency(cli, scratch, false, true, pages, folders, rate, idle, true);
  for (const bool asNobody : users) Memory(cli, scratch, asNobody, many);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
