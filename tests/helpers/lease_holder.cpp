// A site owner's hold on a page: a write lease, which a file's owner may take without
// any privilege. Every open of the page by another process must first break the lease,
// and an open that waits for that waits the system's lease break time (45 s by
// default). Takes the lease on FILE, reports in with one byte, then holds it until its
// input closes.
//   lease_holder FILE
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // A break of the lease is told by SIGIO, which would end the holder.
  ::signal(SIGIO, SIG_IGN);
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    std::perror("lease_holder");
    return 1;
  }
  std::fputc('r', stdout);
  std::fflush(stdout);
  char byte = 0;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
