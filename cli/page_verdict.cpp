#include "cli/page_verdict.h"

#include <new>
#include <optional>

#include "engine/exceptions.h"
#include "engine/find_in_file.h"
#include "engine/markers.h"
#include "engine/page_cut.h"
#include "engine/page_search.h"
#include "platform/error_text.h"
#include "platform/file_exists.h"

namespace kovrin::cli {

namespace {

constexpr std::int64_t kMarkerLength = sizeof kInfectionMarker - 1;

void Fail(PageReport& report, platform::ErrorCode code, std::string message) {
  report.status = PageStatus::Error;
  report.error = Failure{code, std::move(message)};
}

void Fail(PageReport& report, platform::ErrorCode code) { Fail(report, code, platform::SystemErrorText(code)); }

// After the cut, the kept part is searched again through the handle that cut it: the
// rules place the cut by the first end tag, which may come after the marker.
// The journal's record, when there is one, comes before the cut.
class KeptPartCheck : public CutWitness {
 public:
  explicit KeptPartCheck(CutWitness* journal) : journal_(journal) {}
  platform::ErrorCode AroundCut(platform::File& page, std::int64_t length, std::int64_t cut,
                                const MakeCut& makeCut) override {
    return journal_ ? journal_->AroundCut(page, length, cut, makeCut) : makeCut();
  }
  void AfterCut(platform::File& page, std::int64_t kept) override {
    if (journal_) journal_->AfterCut(page, kept);
    try {
      if (const platform::ErrorCode code = page.Seek(0); code != platform::kSuccess) throw EInOutError(code);
      markerFound = FindInOpenFile(page, kInfectionMarker, false, &bytesRead) >= 0;
    } catch (const EInOutError& error) {
      failure = error.ErrorCode();
    }
  }
  bool markerFound = false;
  std::optional<platform::ErrorCode> failure;
  std::int64_t bytesRead = 0;

 private:
  CutWitness* journal_;
};

void Cut(const std::string& root, const platform::FileIdentity& searched, PageReport& report, JournalWriter* journal) {
  std::optional<JournalWitness> record;
  if (journal) record.emplace(*journal, root, report.path);
  KeptPartCheck check(record ? &*record : nullptr);
  CutResult result;
  try {
    result = CutPage(root, report.path, searched, report.cut->offset, &check);
  } catch (const JournalError& error) {
    Fail(report, error.Code(), error.what());
    return;
  }
  report.bytesRead += check.bytesRead;
  if (!result.Done()) {
    Fail(report, result.code, result.Reason());
    return;
  }
  report.cut->removed = result.length - result.kept;
  if (result.closed != platform::kSuccess) {
    Fail(report, result.closed,
         "cut, but closing it failed (the cut may not have reached storage): " +
             platform::SystemErrorText(result.closed));
    return;
  }
  if (check.failure) {
    Fail(report, *check.failure,
         "cut, but the kept part cannot be read again: " + platform::SystemErrorText(*check.failure));
    return;
  }
  report.status = check.markerFound ? PageStatus::MarkerRemains : PageStatus::Repaired;
}

}  // namespace

PageReport JudgePage(const std::string& root, const std::string& path, bool repair, JournalWriter* journal) {
  PageReport report;
  report.path = path;
  platform::FileIdentity searched;
  // The existence test first, as the window makes it: a name that now leads to a
  // device, pipe or socket is not opened at all (some devices act on an open).
  switch (platform::ProbeFile(path)) {
    case platform::FileKind::Missing:
    case platform::FileKind::Directory: Fail(report, platform::kFileNotFound); return report;
    case platform::FileKind::Special:
      Fail(report, platform::kAccessDenied, "not a regular file (a device, pipe or socket); not opened");
      return report;
    case platform::FileKind::Regular: break;
  }
  try {
    PageSearch page(path);
    report.markerOffset = page.Find(kInfectionMarker);
    std::optional<CutPlan> plan;
    // The identity only of an infected page: asking costs more than a small page's read.
    if (report.markerOffset >= 0) {
      plan = PlanCut(page);
      searched = page.Identity();
    }
    report.bytesRead = page.BytesRead();
    page.Close();
    if (report.markerOffset < 0) return report;
    if (!plan) {
      report.status = PageStatus::NewVariant;
      return report;
    }
    report.cut = PlannedCut{plan->rule, plan->cut, 0};
  } catch (const EInOutError& error) {
    Fail(report, error.ErrorCode());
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
        report.markerOffset + kMarkerLength <= report.cut->offset ? PageStatus::MarkerRemains : PageStatus::Infected;
  } else {
    Cut(root, searched, report, journal);
  }
  return report;
}

}  // namespace kovrin::cli
