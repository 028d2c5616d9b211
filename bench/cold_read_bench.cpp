// Reading a site's pages from storage, by the two ways a scan could read them: threads
// that each open, read and close a page (buffered), and one thread that keeps many
// pages in flight through io_uring, each opened as the scan opens it (below the folder,
// no link, kind checked before it is reopened for reading). Nothing is searched. Drop
// the page cache before each call for a cold figure (root: echo 3 >/proc/sys/vm/drop_caches).
//
//   cold_read_bench ROOT threads N      N threads, open-read-close by the page's name
//   cold_read_bench ROOT uring DEPTH    DEPTH pages in flight, the scan's checked open
//   cold_read_bench ROOT uring-plain DEPTH   the same without the checks (the floor of io_uring)
//   threads-direct, uring-direct, uring-plain-direct: the same with direct I/O (O_DIRECT),
//   past the page cache
//
// Prints the walk's time, the read's time, the pages and bytes read.

#include <fcntl.h>
#include <liburing.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery/collect_files.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kChunk = 128 * 1024;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Storage's own block: O_DIRECT wants buffers, offsets and lengths aligned to it.
constexpr std::size_t kAlign = 4096;

char* AlignedBuffer() {
  void* buffer = nullptr;
  if (::posix_memalign(&buffer, kAlign, kChunk) != 0) std::abort();
  return static_cast<char*>(buffer);
}

int directFlag = 0;  // O_DIRECT in the -direct modes

std::int64_t ReadThreaded(const std::vector<std::string>& pages, unsigned threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::int64_t> total{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      std::unique_ptr<char, decltype(&std::free)> buffer(AlignedBuffer(), &std::free);
      std::int64_t mine = 0;
      for (std::size_t i = next++; i < pages.size(); i = next++) {
        const int fd = ::open(pages[i].c_str(), O_RDONLY | O_CLOEXEC | directFlag);
        if (fd < 0) continue;
        ssize_t got = 0;
        while ((got = ::read(fd, buffer.get(), kChunk)) > 0) mine += got;
        ::close(fd);
      }
      total += mine;
    });
  }
  for (auto& w : workers) w.join();
  return total;
}

// One page in flight: where its chain of steps stands.
struct Slot {
  enum Step { Free, OpenPath, Statx, Reopen, ClosePath, Read, Close } step = Free;
  std::size_t page = 0;
  int pathFd = -1;
  int fd = -1;
  std::int64_t offset = 0;
  struct statx stx {};
  open_how how{};
  char procName[40]{};
  std::unique_ptr<char, decltype(&std::free)> buffer{AlignedBuffer(), &std::free};
};

class UringReader {
 public:
  UringReader(int root, const std::vector<std::string>& relative, unsigned depth, bool checked)
      : root_(root), pages_(relative), slots_(depth), checked_(checked) {
    if (io_uring_queue_init(depth * 2, &ring_, 0) != 0) {
      std::perror("io_uring_queue_init");
      std::exit(1);
    }
  }
  ~UringReader() { io_uring_queue_exit(&ring_); }

  std::int64_t Run() {
    for (std::size_t s = 0; s < slots_.size(); ++s) Start(s);
    while (busy_ > 0) {
      io_uring_submit_and_wait(&ring_, 1);
      io_uring_cqe* cqe = nullptr;
      unsigned head = 0;
      unsigned seen = 0;
      io_uring_for_each_cqe(&ring_, head, cqe) {
        Advance(static_cast<std::size_t>(cqe->user_data), cqe->res);
        ++seen;
      }
      io_uring_cq_advance(&ring_, seen);
    }
    return total_;
  }

 private:
  io_uring_sqe* Sqe(std::size_t s) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) {
      io_uring_submit(&ring_);
      sqe = io_uring_get_sqe(&ring_);
    }
    io_uring_sqe_set_data64(sqe, s);
    return sqe;
  }

  void Start(std::size_t s) {
    Slot& slot = slots_[s];
    if (next_ >= pages_.size()) {
      slot.step = Slot::Free;
      return;
    }
    ++busy_;
    slot.page = next_++;
    slot.offset = 0;
    slot.how = open_how{};
    if (checked_) {
      slot.how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
      slot.how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      slot.step = Slot::OpenPath;
    } else {
      slot.how.flags = static_cast<__u64>(O_RDONLY | O_CLOEXEC | directFlag);
      slot.step = Slot::Reopen;
    }
    io_uring_prep_openat2(Sqe(s), root_, pages_[slot.page].c_str(), &slot.how);
  }

  void Finish(std::size_t s) {
    --busy_;
    Start(s);
  }

  void Advance(std::size_t s, int res) {
    Slot& slot = slots_[s];
    switch (slot.step) {
      case Slot::OpenPath:
        if (res < 0) return Finish(s);
        slot.pathFd = res;
        slot.step = Slot::Statx;
        io_uring_prep_statx(Sqe(s), slot.pathFd, "", AT_EMPTY_PATH, STATX_TYPE, &slot.stx);
        return;
      case Slot::Statx:
        if (res < 0 || !S_ISREG(slot.stx.stx_mode)) {
          slot.step = Slot::Close;
          slot.fd = -1;
          io_uring_prep_close(Sqe(s), slot.pathFd);
          return;
        }
        std::snprintf(slot.procName, sizeof slot.procName, "/proc/self/fd/%d", slot.pathFd);
        slot.step = Slot::Reopen;
        io_uring_prep_openat(Sqe(s), AT_FDCWD, slot.procName, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | directFlag,
                             0);
        return;
      case Slot::Reopen:
        if (checked_) {
          ::close(slot.pathFd);  // a close of an O_PATH descriptor does not wait
          slot.pathFd = -1;
        }
        if (res < 0) return Finish(s);
        slot.fd = res;
        slot.step = Slot::Read;
        io_uring_prep_read(Sqe(s), slot.fd, slot.buffer.get(), kChunk, 0);
        return;
      case Slot::Read:
        if (res > 0) {
          total_ += res;
          slot.offset += res;
          if (res == static_cast<int>(kChunk)) {
            io_uring_prep_read(Sqe(s), slot.fd, slot.buffer.get(), kChunk, static_cast<__u64>(slot.offset));
            return;
          }
        }
        slot.step = Slot::Close;
        io_uring_prep_close(Sqe(s), slot.fd);
        return;
      case Slot::Close: return Finish(s);
      default: return;
    }
  }

  int root_;
  const std::vector<std::string>& pages_;
  std::vector<Slot> slots_;
  bool checked_;
  io_uring ring_{};
  std::size_t next_ = 0;
  unsigned busy_ = 0;
  std::int64_t total_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: cold_read_bench ROOT threads|uring|uring-plain N\n");
    return 2;
  }
  const std::string root = argv[1];
  std::string mode = argv[2];
  if (mode.size() > 7 && mode.ends_with("-direct")) {
    directFlag = O_DIRECT;
    mode.resize(mode.size() - 7);
  }
  const unsigned n = static_cast<unsigned>(std::atoi(argv[3]));
  const auto walkStart = Clock::now();
  std::vector<std::string> pages;
  kovrin::CollectFiles(pages, root, "*.ht*");
  const double walk = Seconds(walkStart);
  std::vector<std::string> relative;
  relative.reserve(pages.size());
  for (const std::string& page : pages) relative.push_back(page.substr(root.size() + 1));

  const auto start = Clock::now();
  std::int64_t bytes = 0;
  if (mode == "threads") {
    bytes = ReadThreaded(pages, n);
  } else {
    const int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    UringReader reader(folder, relative, n, mode == "uring");
    bytes = reader.Run();
    ::close(folder);
  }
  std::printf("%s%s %u: pages %zu bytes %lld walk %.3f read %.3f\n", mode.c_str(), directFlag ? "-direct" : "", n,
              pages.size(), static_cast<long long>(bytes), walk, Seconds(start));
  return 0;
}
