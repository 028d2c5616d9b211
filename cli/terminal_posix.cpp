#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>

#include "cli/terminal.h"

namespace kovrin::cli {

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool IsJournalStream(std::FILE* stream) {
  // "device:inode" of the stream systemd connected to journald; a stream redirected
  // since is another file.
  const char* named = std::getenv("JOURNAL_STREAM");
  std::uintmax_t device = 0, inode = 0;
  struct stat st {};
  if (named == nullptr || std::sscanf(named, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) != 2 ||
      ::fstat(::fileno(stream), &st) != 0) {
    return false;
  }
  return static_cast<std::uintmax_t>(st.st_dev) == device && static_cast<std::uintmax_t>(st.st_ino) == inode;
}

bool ReaderClosed(int error) { return error == EPIPE; }

// "/?" could be a path here.
void BinaryOutput(std::FILE* /*stream*/) {}

const char* SystemHelpSwitch() { return nullptr; }

ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

}  // namespace kovrin::cli
