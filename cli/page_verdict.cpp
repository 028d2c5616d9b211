#include "cli/page_verdict.h"

#include <new>
#include <optional>

#include "cli/cut_bytes.h"
#include "cli/journal/root_identity.h"
#include "engine/exceptions.h"
#include "engine/marker_search.h"
#include "engine/markers.h"
#include "engine/page_cut.h"
#include "engine/page_search.h"
#include "platform/error_text.h"

namespace kovrin::cli {

namespace {

constexpr std::int64_t kMarkerLength = sizeof kInfectionMarker - 1;

// Prepared once: every page is searched for the same three markers.
const MarkerSearch& Markers() {
  static const MarkerSearch markers;
  return markers;
}

void Fail(PageReport& report, Failure failure) {
  report.status = PageStatus::Error;
  report.error = std::move(failure);
}

void Fail(PageReport& report, platform::ErrorCode code) { Fail(report, SystemFailure(code)); }

// What the search's open or read refused: in the program's own words where the
// refusal is its own (a link, a folder or a device where a page was), the system's
// otherwise.
void FailSearch(PageReport& report, platform::ErrorCode code) {
  const char* refusal = OpenRefusal(code);
  if (refusal == nullptr) {
    Fail(report, code);
    return;
  }
  Fail(report, Failure{code, std::string(refusal) + "; not searched"});
}

// The first infection marker lies whole in what a cut keeps, or it does not. The cut
// is made only on the file searched, unchanged since (same size and last write), so
// what it keeps is what was searched: the answer needs no second reading.
bool MarkerKept(std::int64_t marker, std::int64_t kept) { return marker >= 0 && marker + kMarkerLength <= kept; }

void Cut(const HeldFolder& root, const std::string& relative, const platform::FileIdentity& searched,
         PageReport& report, JournalWriter* journal) {
  std::optional<JournalWitness> record;
  std::string identity;
  if (journal) {
    // Undo puts the page back only below this very folder, as it was when held.
    if (root.identified != platform::kSuccess) {
      Fail(report,
           SystemFailure(root.identified, "not cut: the folder it lies below cannot be identified for the journal: "));
      return;
    }
    identity = journal::RootIdentityBytes(root.identity);
    record.emplace(*journal, root.named, std::move(identity), report.path);
  }
  CutResult result;
  try {
    result = CutPage(root.folder, relative, searched, report.cut->offset, record ? &*record : nullptr);
  } catch (const JournalError& error) {
    Fail(report, Failure{error.Code(), error.what()});
    return;
  }
  if (!result.Done()) {
    Fail(report, Failure{result.code, result.Reason(), platform::OsErrorNumber(result.code)});
    return;
  }
  report.cut->removed = result.length - result.kept;
  if (record) report.cut->record = record->Number();
  if (result.closed != platform::kSuccess) {
    Fail(report, SystemFailure(result.closed, "cut, but closing it failed (the cut may not have reached storage): "));
    return;
  }
  report.status = MarkerKept(report.markerOffset, result.kept) ? PageStatus::MarkerRemains : PageStatus::Repaired;
}

}  // namespace

PageReport JudgePage(const HeldFolder& root, const std::string& path, bool repair, JournalWriter* journal,
                     bool showCut) {
  PageReport report;
  report.path = path;
  std::string relative;
  if (!root.Below(path, relative)) {
    FailSearch(report, platform::kBadPathname);
    return report;
  }
  platform::FileIdentity searched;
  try {
    // The open tells the kind before anything can be read: a name that leads to a
    // folder, a device, a pipe or a socket, or through a link, is never read (some
    // devices act on an open).
    PageSearch page(root.folder, relative);
    // A scan of a whole site must not push out of memory what the server keeps there.
    page.LeaveCacheAsFound();
    const MarkerOffsets found = page.FindMarkers(Markers());
    report.markerOffset = found.infection;
    std::optional<CutPlan> plan;
    std::optional<CutBytes> shown;
    // The identity only of an infected page: asking costs more than a small page's read.
    if (report.markerOffset >= 0) {
      plan = PlanCut(found);
      searched = page.Identity();
      if (plan && showCut && !repair) shown = ReadCutBytes(page, plan->cut, searched.size);
    }
    report.bytesRead = page.BytesRead();
    page.Close();
    if (report.markerOffset < 0) return report;
    if (!plan) {
      report.status = PageStatus::NewVariant;
      return report;
    }
    report.cut = PlannedCut{plan->rule, plan->found, plan->cut, 0, std::move(shown)};
  } catch (const EInOutError& error) {
    FailSearch(report, error.ErrorCode());
    return report;
  } catch (const EOutOfMemory&) {
    Fail(report, platform::kNotEnoughMemory);
    return report;
  } catch (const std::bad_alloc&) {
    Fail(report, platform::kNotEnoughMemory);
    return report;
  }

  const std::int64_t length = searched.size;
  report.cut->removed = report.cut->offset < length ? length - report.cut->offset : 0;
  // A cut that removes nothing is not made; one that keeps the marker's whole text is
  // made (the window makes it) but leaves the page infected.
  if (report.cut->removed == 0) {
    report.status = PageStatus::MarkerRemains;
  } else if (!repair) {
    report.status =
        MarkerKept(report.markerOffset, report.cut->offset) ? PageStatus::MarkerRemains : PageStatus::Infected;
  } else {
    Cut(root, relative, searched, report, journal);
  }
  return report;
}

}  // namespace kovrin::cli
