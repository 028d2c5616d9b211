// The program the process tests start under the worm's and other names. It reports
// in with one byte on its output, then runs until its input closes: when the test
// ends it, or when the test itself ends, however it ends, so none is ever left over.
#include <cstdio>

int main() {
  std::fputc('r', stdout);
  std::fflush(stdout);
  char buffer[64];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  return 3;  // an end of its own; a termination gives 0 or a signal
}
