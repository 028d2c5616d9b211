#include "platform/process.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>

#include "platform/fault.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/errno_map.h"

namespace kovrin::platform {

namespace {

// The kernel keeps a process's own name (comm) to 15 characters.
constexpr std::size_t kCommLimit = 15;

std::string ProcFolder(long id) { return "/proc/" + std::to_string(id); }

bool ReadSmallFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// "" when the link cannot be read: a kernel thread has no executable, and another
// user's process keeps it from a caller without the right to look.
std::string LinkTarget(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

std::string_view AfterLast(std::string_view text, const char* separators) {
  const std::size_t cut = text.find_last_of(separators);
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

// Wine's loader, under the names distributions install it as.
bool IsWineLoader(std::string_view fileName) {
  return fileName == "wine" || fileName == "wine64" || fileName == "wine-preloader" || fileName == "wine64-preloader";
}

// Wine shows a program's Windows command line, which begins with its Windows path
// when the program was started by one ("C:\...", "\\server\...").
bool IsWindowsPath(std::string_view text) {
  const bool drive =
      text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' && text[2] == '\\';
  return drive || text.starts_with("\\\\");
}

// The parent's id from /proc/<pid>/stat, whose second field (the name in brackets)
// may itself hold blanks and brackets.
long ParentId(const std::string& folder) {
  std::string stat;
  if (!ReadSmallFile(folder + "/stat", stat)) return -1;
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // ") S 1234 ...": state, then the parent's id.
  const std::size_t state = stat.find_first_not_of(' ', close + 1);
  if (state == std::string::npos) return -1;
  return std::strtol(stat.c_str() + state + 1, nullptr, 10);
}

// Names the program a process runs (see ProcessEntry). False when it is gone.
bool ReadEntry(const std::string& folder, ProcessEntry& entry) {
  std::string comm;
  if (!ReadSmallFile(folder + "/comm", comm)) return false;
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  std::string cmdline;
  ReadSmallFile(folder + "/cmdline", cmdline);
  const std::string_view argument(cmdline.c_str());  // the first, up to its NUL
  const std::string executable = LinkTarget(folder + "/exe");
  const std::string_view image = AfterLast(executable, "/");

  // Wine runs every Windows program in its loader and names the process after the
  // program of its Windows command line, where slashes separate folders as well.
  const bool wine = executable.empty() ? IsWindowsPath(argument) : IsWineLoader(image);
  entry.windowsText = wine;
  entry.exeFile.clear();
  if (!wine && !executable.empty()) {
    entry.exeFile = image;
    return true;
  }
  const std::string_view named = AfterLast(argument, wine ? "/\\:" : "/");
  if (wine && !named.empty()) {
    entry.exeFile = named;
  } else if (comm.size() < kCommLimit) {
    entry.exeFile = comm;
  } else if (named.starts_with(comm)) {
    // comm is perhaps cut: the first argument gives the whole name when it begins with
    // it. Otherwise the name cannot be told, and a guess could end a process that was
    // not asked for.
    entry.exeFile = named;
  }
  return true;
}

// A process gone meanwhile is what Windows calls an invalid parameter (87).
ErrorCode SignalFailure(int error) {
  return error == ESRCH ? posix::Because(kInvalidParameter, ESRCH) : posix::FromErrno(error);
}

}  // namespace

ErrorCode ListProcesses(std::vector<ProcessEntry>& processes) {
  processes.clear();
  if (ErrorCode code = fault::Injected(Op::ProcessSnapshot)) return code;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return posix::FromErrno(errno);

  const long self = ::getpid();
  const bool confined = fault::SnapshotsConfined();
  try {
    while (const dirent* item = ::readdir(proc.get())) {
      const std::string_view name = item->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
      const long id = std::strtol(item->d_name, nullptr, 10);
      if (id <= 0 || id > INT_MAX) continue;
      const std::string folder = ProcFolder(id);
      if (confined && id != self && ParentId(folder) != self) continue;
      ProcessEntry entry;
      entry.id = static_cast<std::uint32_t>(id);
      if (ReadEntry(folder, entry)) processes.push_back(std::move(entry));
    }
  } catch (const std::bad_alloc&) {
    processes.clear();
    return posix::Because(kNotEnoughMemory, ENOMEM);
  }
  return kSuccess;
}

ErrorCode EndProcess(const ProcessEntry& process) {
  if (ErrorCode code = fault::Injected(Op::EndProcess)) return code;
  // A signal to 0 or a negative id reaches whole process groups: only a single
  // process may be meant here.
  if (process.id == 0 || process.id > static_cast<std::uint32_t>(INT_MAX)) return posix::Refusal(kInvalidParameter);
  const auto id = static_cast<pid_t>(process.id);
  // First a handle on the process that has the id now (pidfd, Linux 5.3): whatever
  // the id names later, the signal through it reaches that process or none.
  const posix::Descriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, id, 0)));
  const int openError = errno;
  if (handle.Get() < 0 && openError != ENOSYS) return SignalFailure(openError);
  try {
    // Then the check that it still runs the program listed: the listed process may
    // have ended since the snapshot and its id passed to another. While the handle's
    // process lives, /proc/<id> is its own; once it has ended, the signal finds none.
    ProcessEntry now;
    if (!ReadEntry(ProcFolder(id), now) || now.exeFile != process.exeFile || now.windowsText != process.windowsText) {
      return posix::Refusal(kInvalidParameter, "the process has ended, or its id now runs another program");
    }
  } catch (const std::bad_alloc&) {
    return posix::Because(kNotEnoughMemory, ENOMEM);
  }
  // Termination is immediate and cannot be caught, as on Windows.
  if (handle.Get() >= 0) {
    if (::syscall(SYS_pidfd_send_signal, handle.Get(), SIGKILL, nullptr, 0) == 0) return kSuccess;
    if (errno != ENOSYS) return SignalFailure(errno);
  }
  // No process handles on this system (before Linux 5.3, or a filter forbids them):
  // by id, right after the check, which leaves only that short gap open.
  return ::kill(id, SIGKILL) == 0 ? kSuccess : SignalFailure(errno);
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace kovrin::platform
