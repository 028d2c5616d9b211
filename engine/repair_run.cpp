#include "engine/repair_run.h"

#include <cstdint>
#include <optional>
#include <string>

#include "engine/exceptions.h"
#include "engine/markers.h"
#include "engine/page_cut.h"
#include "engine/page_search.h"
#include "platform/file_exists.h"

namespace kovrin {

namespace {

using platform::FileKind;

// The line for a page the infection search cannot read. The suffix names a plain
// substitute file name for one that cannot be opened under its listed name.
std::string UnreadableLine(const std::string& path, std::int32_t position) {
  return "error on read >> " + path + " >> abc" + std::to_string(position) + ".html";
}

// Opens the page for its searches: below start, when given, at relative; by its name
// otherwise. The window searches the page its name leads to now: where that is not the
// page below start (a link lies on the way below it, or the name now leads elsewhere,
// as far as the existence test told in leadsTo), it is searched by its name, and the
// cut, made only below start, then leaves it alone.
void OpenPage(std::optional<PageSearch>& page, const std::string& path, const HeldFolder* start,
              const std::string& relative, const platform::FileIdentity& leadsTo) {
  if (start == nullptr) {
    page.emplace(path);
    return;
  }
  try {
    page.emplace(start->folder, relative);
  } catch (const EInOutError& error) {
    if (error.ErrorCode() != platform::kStoppedOnSymlink && error.ErrorCode() != platform::kReparsePointEncountered) {
      throw;
    }
    page.emplace(path);
    return;
  }
  if (leadsTo.index != 0 && !page->Identity().SameFile(leadsTo)) page.emplace(path);
}

}  // namespace

void RepairFiles(FileList& files, ReportLog& log, ProgressDisplay& progress, UserMessage& message, MessagePump& pump,
                 const std::function<void()>& cleanSystem, const HeldFolder* start) {
  log.Clear();
  if (cleanSystem) cleanSystem();
  std::int32_t repaired = 0;
  // Taken once: a list replaced from inside the pump is read up to this count.
  const std::int32_t count = files.Count();
  if (count == 0) message.Show("Please push on Find Files button.");
  for (std::int32_t position = 0; position < count; ++position) {
    progress.SetPosition(static_cast<int>((std::int64_t{position} + 1) * 100 / count));
    progress.SetCounter(std::to_string(position + 1) + "/" + std::to_string(count));
    pump.Pump();

    const std::string path = files.Get(position);
    platform::FileIdentity leadsTo;  // where the system tells it with the existence test
    const FileKind kind = platform::ProbeFile(path, nullptr, &leadsTo);
    if (kind == FileKind::Missing || kind == FileKind::Directory) {
      log.Append("error on read (2) >> " + path);
      continue;
    }
    // Below the start folder the page is opened from it, in one open that follows no
    // link and never waits; the cut then finds it the same way.
    std::string relative;
    const bool below = start != nullptr && start->folder.IsOpen() && start->Below(path, relative);
    std::optional<PageSearch> page;
    std::int32_t infection = -1;
    try {
      // A device or pipe is refused as unreadable without being opened: opening some
      // devices has effects of their own.
      if (kind == FileKind::Special) throw EInOutError(platform::kAccessDenied);
      OpenPage(page, path, below ? start : nullptr, relative, leadsTo);
      infection = page->Find(kInfectionMarker);
      if (infection < 0) page->Close();
    } catch (const EInOutError&) {
      log.Append(UnreadableLine(path, position));
      continue;
    }
    if (infection < 0) continue;
    // These searches are not guarded: their errors end the run.
    const std::optional<CutPlan> plan = PlanCut(*page);
    page->Close();
    if (!plan) {
      log.Append(" new virus version >> " + path);
      continue;
    }
    // A page that cannot be opened for writing, that is reached through a link, or
    // that is no longer the file searched is left as it is, without a line. Below the
    // start folder, whatever its name leads to now, a link on the way to it (naming it
    // was the user's choice) does not count.
    const CutResult cut = below ? CutPage(start->folder, relative, page->Identity(), plan->cut)
                                : CutPage("", path, page->Identity(), plan->cut);
    if (cut.Done()) {
      files.Put(position, kRepairedMark);
      ++repaired;
    }
  }
  message.Show(std::to_string(repaired) + " Infected File Found and Repaired.");
}

}  // namespace kovrin
