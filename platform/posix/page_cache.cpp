#include "platform/posix/page_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace kovrin::platform::posix {

namespace {

// The system's headers may be older than the kernel: cachestat's number is the same
// on every architecture.
#ifdef SYS_cachestat
constexpr long kCachestat = SYS_cachestat;
#else
constexpr long kCachestat = 451;
#endif

struct CachestatRange {
  std::uint64_t offset;
  std::uint64_t length;  // 0: to the end of the file
};

struct Cachestat {
  std::uint64_t cached;
  std::uint64_t dirty;
  std::uint64_t writeback;
  std::uint64_t evicted;
  std::uint64_t recentlyEvicted;
};

// Cleared for good when the kernel (or a filter in front of it) has no cachestat.
std::atomic<bool> haveCachestat{true};

// Older kernels: the file mapped (nothing is read by mapping it), and asked page by
// page whether each is in memory.
bool AnyMapped(int fd, std::int64_t size) {
  if (size <= 0) return false;
  const auto length = static_cast<std::size_t>(size);
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return true;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t kPagesAtOnce = 4096;
  unsigned char resident[kPagesAtOnce];
  bool any = false;
  for (std::size_t at = 0; at < length && !any; at += kPagesAtOnce * page) {
    const std::size_t span = length - at < kPagesAtOnce * page ? length - at : kPagesAtOnce * page;
    if (::mincore(static_cast<char*>(map) + at, span, resident) != 0) {
      any = true;  // cannot tell: keep
      break;
    }
    for (std::size_t i = 0; i < (span + page - 1) / page; ++i) {
      if ((resident[i] & 1) != 0) {
        any = true;
        break;
      }
    }
  }
  ::munmap(map, length);
  return any;
}

}  // namespace

bool AnyCached(int fd, std::int64_t size) {
  if (haveCachestat.load(std::memory_order_relaxed)) {
    CachestatRange range{0, 0};
    Cachestat stat{};
    if (::syscall(kCachestat, fd, &range, &stat, 0) == 0) return stat.cached > 0;
    if (errno != ENOSYS && errno != EPERM) return true;
    haveCachestat.store(false, std::memory_order_relaxed);
  }
  return AnyMapped(fd, size);
}

void LetGoOfCache(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

}  // namespace kovrin::platform::posix
