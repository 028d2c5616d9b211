#include "support/file_tree.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kovrin::test {

namespace fs = std::filesystem;

FolderLink::FolderLink(fs::path link, const fs::path& target) : link_(std::move(link)) {
  std::error_code ec;
  fs::create_directory_symlink(target, link_, ec);
  made_ = !ec;
  if (ec) why_ = "cannot make a symbolic link: " + ec.message();
}

FolderLink::~FolderLink() {
  if (made_) ::unlink(link_.c_str());
}

DeepChain::DeepChain(fs::path root, std::string name, int levels, std::string fileName)
    : root_(std::move(root)), name_(std::move(name)), levels_(levels), fileName_(std::move(fileName)) {
  // Relative steps from an open folder: full paths would stop at PATH_MAX.
  int folder = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; folder >= 0; ++level) {
    const int file = ::openat(folder, fileName_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) break;
    ::close(file);
    if (level == levels_) {
      ::close(folder);
      return;
    }
    if (::mkdirat(folder, name_.c_str(), 0755) != 0) break;
    const int below = ::openat(folder, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = below;
  }
  const int error = errno;
  if (folder >= 0) ::close(folder);
  throw std::system_error(error, std::generic_category(), "cannot build a deep chain");
}

DeepChain::~DeepChain() {
  std::error_code ec;
  fs::remove_all(root_ / name_, ec);  // works below PATH_MAX by relative steps too
  fs::remove(root_ / fileName_, ec);
}

bool MakeHiddenAndSystem(const fs::path&) { return false; }

namespace {

struct Job {
  const std::function<void()>* work;
  std::exception_ptr error;
};

void* RunJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->work)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void RunOnSmallStack(std::size_t stackBytes, const std::function<void()>& work) {
  Job job{&work, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, RunJob, &job);
  pthread_attr_destroy(&attr);
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start a thread");
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace kovrin::test
