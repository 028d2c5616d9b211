// The termination on a system without process handles (Linux before 5.3, or a
// container whose filter refuses them): a seccomp filter answers the two calls with
// ENOSYS, as such a kernel does, in a child process of the test.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "platform/process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kovrin::platform {
namespace {

bool RefuseProcessHandles() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_send_signal, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Exits 0 when all went as it should, with a different code for each step that did not.
[[noreturn]] void EndWithoutHandles() {
  if (!RefuseProcessHandles()) std::_Exit(10);
  if (::syscall(SYS_pidfd_open, ::getpid(), 0) != -1 || errno != ENOSYS) std::_Exit(11);
  test::TempDir dir;
  test::ChildProcess child(test::CopySleeper(dir.Path(), "kernel.exe"));
  if (!child.Started()) std::_Exit(12);
  std::vector<ProcessEntry> listed;
  if (ListProcesses(listed) != kSuccess) std::_Exit(13);
  ProcessEntry entry;
  for (const ProcessEntry& process : listed) {
    if (process.id == child.Id()) entry = process;
  }
  ProcessEntry other = entry;
  other.exeFile = "other.exe";  // as if another program had taken its id since
  if (EndProcess(other) != kInvalidParameter) std::_Exit(14);
  if (!child.Running()) std::_Exit(15);
  if (EndProcess(entry) != kSuccess) std::_Exit(16);
  if (!child.WaitEnded(std::chrono::seconds(10)) || !child.Terminated()) std::_Exit(17);
  std::_Exit(0);
}

TEST(EndProcessWithoutPidfd, ChecksTheNameAndEndsByIdInstead) {
  EXPECT_EXIT(EndWithoutHandles(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kovrin::platform
