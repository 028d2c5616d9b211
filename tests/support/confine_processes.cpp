// Linked into every test program: whatever a test terminates, by name or otherwise,
// it can only reach the processes that test program started itself, never another
// program running on the developer's machine.
#include "platform/fault.h"

namespace {

const bool confined = [] {
  kovrin::platform::fault::ConfineSnapshotsToOwnProcesses(true);
  return true;
}();

}  // namespace
