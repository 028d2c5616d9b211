#include "platform/posix/process_names.h"

#include "platform/process.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kovrin::platform {

std::string UserName(std::int64_t uid) {
  if (uid < 0) return "";
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  return "";
}

namespace posix {

namespace {

// Long enough to take a burst of one process's writes, too short for its id to be
// given to another process in between.
constexpr auto kKept = std::chrono::milliseconds(100);

}  // namespace

ChangeWriter ProcessNames::Of(std::int64_t pid) {
  const auto now = std::chrono::steady_clock::now();
  if (pid == last_.pid && now - asked_ < kKept) return last_;
  ChangeWriter writer;
  writer.pid = pid;
  if (pid <= 0) return writer;
  const std::string folder = "/proc/" + std::to_string(pid);
  std::ifstream comm(folder + "/comm");
  std::ifstream status(folder + "/status");
  std::getline(comm, writer.name);
  // "Uid:\treal\teffective\tsaved\tfilesystem": the effective one acts.
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    long long real = -1, effective = -1;
    if (fields >> real >> effective) writer.uid = effective;
    break;
  }
  writer.gone = writer.name.empty() || writer.uid < 0;
  if (writer.gone) {
    writer.name.clear();
    writer.uid = -1;
  } else {
    writer.user = platform::UserName(writer.uid);
  }
  last_ = writer;
  asked_ = now;
  return writer;
}

}  // namespace posix
}  // namespace kovrin::platform
