#include "platform/change_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/fault.h"
#include "platform/posix/change_source.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/errno_map.h"

namespace kovrin::platform {

class ChangeWatch::Impl {
 public:
  // Made with the watch, so that Stop never meets a descriptor being set up.
  posix::Descriptor stop{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::unique_ptr<posix::ChangeSource> source;
  std::vector<Change> early;  // what the start found to tell: folders it could not watch
  ErrorCode failed = kSuccess;
  bool ended = false;
  bool drainedAtStop = false;
  FolderIdentity identity;
};

namespace {

bool Stopped(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

bool HasRootGone(const std::vector<Change>& changes, std::size_t from) {
  for (std::size_t i = from; i < changes.size(); ++i) {
    if (changes[i].kind == ChangeKind::RootGone) return true;
  }
  return false;
}

}  // namespace

ChangeWatch::ChangeWatch() : impl_(new (std::nothrow) Impl) {}

ChangeWatch::~ChangeWatch() = default;

ErrorCode ChangeWatch::Start(const std::string& root, const WatchOptions& options) {
  if (!impl_) return posix::Because(kNotEnoughMemory, ENOMEM);
  if (!impl_->stop.Valid()) return posix::FromErrno(EMFILE);
  if (impl_->source) return posix::Refusal(kInvalidParameter);  // one root per watch
  if (ErrorCode code = fault::Injected(Op::WatchStart)) return code;
  try {
    // The root itself as the user named it, a link included; nothing below it is
    // reached through one.
    posix::Descriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!folder.Valid()) return errno == ENOENT ? posix::Because(kPathNotFound, ENOENT) : posix::FromErrno(errno);
    struct stat st {};
    if (::fstat(folder.Get(), &st) != 0) return posix::FromErrno(errno);
    impl_->identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (options.wholeFileSystem) {
      if (ErrorCode code = posix::StartFanotify(folder, options.enter, impl_->source, impl_->early)) return code;
      if (impl_->source) return kSuccess;
    }
    return posix::StartInotify(folder, options.enter, impl_->source, impl_->early);
  } catch (const std::bad_alloc&) {
    impl_->source.reset();
    return posix::Because(kNotEnoughMemory, ENOMEM);
  }
}

ErrorCode ChangeWatch::Wait(std::vector<Change>& changes, std::int32_t timeoutMs) {
  if (!impl_ || !impl_->source) return posix::Refusal(kInvalidParameter);
  Impl& watch = *impl_;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  // Stopped: what the system had queued before the stop is still handed over, once,
  // so that a page written just before it is not lost; then the watch has ended.
  const auto stopped = [&]() -> ErrorCode {
    if (!watch.drainedAtStop && !watch.failed && !watch.ended) {
      watch.drainedAtStop = true;
      const std::size_t before = changes.size();
      const ErrorCode code = watch.source->Drain(changes);
      if (code == kSuccess && changes.size() > before) return kSuccess;
    }
    return posix::Refusal(kOperationAborted, "the watch was stopped");
  };
  try {
    for (;;) {
      if (Stopped(watch.stop.Get())) return stopped();
      if (watch.failed) return watch.failed;
      if (watch.ended) return posix::Refusal(kPathNotFound, "the folder watched is gone");
      if (!watch.early.empty()) {
        for (Change& change : watch.early) changes.push_back(std::move(change));
        watch.early.clear();
        return kSuccess;
      }
      int wait = -1;
      if (timeoutMs >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        wait = left > 0 ? static_cast<int>(left) : 0;
      }
      pollfd fds[2] = {{watch.source->Fd(), POLLIN, 0}, {watch.stop.Get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, wait);
      if (ready < 0) {
        if (errno == EINTR) continue;  // a handler that meant to stop us said so on the eventfd
        return posix::FromErrno(errno);
      }
      if (fds[1].revents != 0) return stopped();
      if (ready == 0) return kSuccess;
      const std::size_t before = changes.size();
      const ErrorCode code = watch.source->Drain(changes);
      if (HasRootGone(changes, before)) watch.ended = true;
      if (code) {
        watch.failed = code;
        return code;
      }
      // Events that were all outside what the caller watches wake nobody.
      if (changes.size() > before) return kSuccess;
    }
  } catch (const std::bad_alloc&) {
    return posix::Because(kNotEnoughMemory, ENOMEM);
  }
}

void ChangeWatch::Stop() noexcept {
  if (!impl_ || !impl_->stop.Valid()) return;
  const std::uint64_t one = 1;
  // Only write(), which a signal handler may call; errno is the handler's to keep.
  const int saved = errno;
  [[maybe_unused]] const ssize_t written = ::write(impl_->stop.Get(), &one, sizeof one);
  errno = saved;
}

ErrorCode ChangeWatch::Identity(FolderIdentity& identity) const {
  if (!impl_ || !impl_->source) return posix::Refusal(kInvalidParameter);
  identity = impl_->identity;
  return kSuccess;
}

WatchBackend ChangeWatch::Backend() const {
  return impl_ && impl_->source ? impl_->source->Backend() : WatchBackend::None;
}

std::size_t ChangeWatch::Watches() const { return impl_ && impl_->source ? impl_->source->Watches() : 0; }

}  // namespace kovrin::platform
