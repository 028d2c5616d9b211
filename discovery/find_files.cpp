#include "discovery/find_files.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "discovery/collect_files.h"
#include "platform/path.h"
#include "platform/pause.h"

namespace kovrin {

namespace {

const char kRunning[] = "Please Wait, Program is Running.";
const char kDone[] = "Push on >> repair infected files << Button.";
const char kFoundPrefix[] = "Files found: ";

// Gives the status text time to be painted before the pump and the long walk.
constexpr std::uint32_t kPauseMilliseconds = 100;

}  // namespace

void FindFiles(const TextSource& startDir, const TextSource& mask, TextLine& status, TextLine& foundCount,
               FileList& files, MessagePump& pump, HeldFolder* start) {
  std::vector<std::string> found;
  status.Set(kRunning);
  platform::Pause(kPauseMilliseconds);
  pump.Pump();
  try {
    // Read only now: an action run inside the pump may have changed them.
    const std::string maskText = mask.Text();
    const std::string directory = startDir.Text();
    // Held before the walk starts: the pages listed are the ones below it.
    HeldFolder held;
    if (start != nullptr && !directory.empty()) {
      held.named = directory;
      const char separator = platform::PathSeparator();
      held.prefix = directory.back() == separator ? directory : directory + separator;
      (void)held.folder.Open(held.prefix);  // a folder that cannot be held lists nothing either
    }
    CollectFiles(found, directory, maskText);
    files.Assign(found);
    if (start != nullptr) *start = std::move(held);
    foundCount.Set(kFoundPrefix + std::to_string(found.size()));
  } catch (...) {
    std::vector<std::string>().swap(found);
    status.Set(kDone);
    throw;
  }
  std::vector<std::string>().swap(found);
  status.Set(kDone);
}

}  // namespace kovrin
