#include "cli/service_command.h"
#include "cli/summary.h"

namespace kovrin::cli {

int RunServiceCommand(const Options&, std::FILE*, std::FILE* err) {
  std::fprintf(err,
               "kovrin-cli: service: Windows only; on Linux the watch runs as the systemd unit "
               "kovrin-watch@.service (systemctl enable --now kovrin-watch@NAME)\n");
  return kExitTrouble;
}

int RunWatchService(const Options&, std::FILE* err) {
  std::fprintf(err, "kovrin-cli: watch --service: only the Windows service manager starts the watch so\n");
  return kExitTrouble;
}

}  // namespace kovrin::cli
