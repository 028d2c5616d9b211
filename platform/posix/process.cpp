#include "platform/process.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>

#include "platform/fault.h"
#include "platform/posix/errno_map.h"

namespace kovrin::platform {

namespace {

bool confined = false;

// The kernel keeps a process's own name (comm) to 15 characters.
constexpr std::size_t kCommLimit = 15;

bool ReadSmallFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string LinkTarget(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// The last component of a path. A Wine process's command line holds a Windows path,
// so backslashes and colons end a component as well as slashes.
std::string_view LastComponent(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string LastPathComponent(std::string_view path) {
  const std::size_t cut = path.rfind('/');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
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

bool ReadEntry(const std::string& folder, ProcessEntry& entry) {
  std::string comm;
  if (!ReadSmallFile(folder + "/comm", comm)) return false;  // gone meanwhile
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  const std::string image = LastPathComponent(LinkTarget(folder + "/exe"));

  if (comm.size() < kCommLimit) {
    entry.exeFile = comm;
  } else {
    // Perhaps cut: the whole name is the program's first argument or its executable
    // when one of them begins with the cut name. Otherwise the name cannot be told,
    // and a guess could end a process that was not asked for.
    std::string cmdline;
    ReadSmallFile(folder + "/cmdline", cmdline);
    const std::string_view argument = LastComponent(std::string_view(cmdline.c_str()));
    if (argument.starts_with(comm)) {
      entry.exeFile = argument;
    } else if (std::string_view(image).starts_with(comm)) {
      entry.exeFile = image;
    }
  }
  if (image != entry.exeFile) entry.imageName = image;
  return true;
}

}  // namespace

ErrorCode ListProcesses(std::vector<ProcessEntry>& processes) {
  processes.clear();
  if (ErrorCode code = fault::Injected(Op::ProcessSnapshot)) return code;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return posix::FromErrno(errno);

  const long self = ::getpid();
  try {
    while (const dirent* item = ::readdir(proc.get())) {
      const std::string_view name = item->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
      const long id = std::strtol(item->d_name, nullptr, 10);
      if (id <= 0 || id > INT_MAX) continue;
      const std::string folder = "/proc/" + std::string(name);
      if (confined && id != self && ParentId(folder) != self) continue;
      ProcessEntry entry;
      entry.id = static_cast<std::uint32_t>(id);
      if (ReadEntry(folder, entry)) processes.push_back(std::move(entry));
    }
  } catch (const std::bad_alloc&) {
    processes.clear();
    return kNotEnoughMemory;
  }
  return kSuccess;
}

ErrorCode EndProcess(std::uint32_t id) {
  if (ErrorCode code = fault::Injected(Op::EndProcess)) return code;
  // kill() reads 0 and negative ids as whole process groups: only a single process
  // may be meant here.
  if (id == 0 || id > static_cast<std::uint32_t>(INT_MAX)) return kInvalidParameter;
  // Termination is immediate and cannot be caught, as on Windows.
  if (::kill(static_cast<pid_t>(id), SIGKILL) == 0) return kSuccess;
  return errno == ESRCH ? kInvalidParameter : posix::FromErrno(errno);
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

void ConfineSnapshotsToOwnProcesses(bool on) { confined = on; }

}  // namespace kovrin::platform
