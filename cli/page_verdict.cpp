#include "cli/page_verdict.h"

#include <new>
#include <optional>

#include "engine/exceptions.h"
#include "engine/find_in_file.h"
#include "engine/markers.h"
#include "platform/error_text.h"
#include "platform/file.h"

namespace kovrin::cli {

namespace {

void Check(platform::ErrorCode code) {
  if (code != platform::kSuccess) throw EInOutError(code);
}

std::int64_t LengthOf(const std::string& path) {
  platform::File file;
  Check(file.OpenRead(path));
  std::int64_t length = 0;
  Check(file.Length(length));
  return length;
}

// The cut the repair run makes: after the end tag, else before the payload marker.
std::optional<PlannedCut> PlanCut(const std::string& path) {
  if (const std::int32_t tag = FindInFile(path, kDocumentEndTag, false); tag >= 0) {
    return PlannedCut{CutRuleKind::EndTag, CutAfterEndTag(tag), 0};
  }
  if (const std::int32_t payload = FindInFile(path, kPayloadMarker, false); payload >= 0) {
    return PlannedCut{CutRuleKind::Payload, CutBeforePayload(payload), 0};
  }
  return std::nullopt;
}

void Fail(PageReport& report, platform::ErrorCode code) {
  report.status = PageStatus::Error;
  report.error = PageError{code, platform::SystemErrorText(code)};
}

}  // namespace

PageReport JudgePage(const std::string& path) {
  PageReport report;
  report.path = path;
  try {
    report.markerOffset = FindInFile(path, kInfectionMarker, false);
    if (report.markerOffset < 0) return report;
    report.cut = PlanCut(path);
    if (!report.cut) {
      report.status = PageStatus::NewVariant;
      return report;
    }
    const std::int64_t length = LengthOf(path);
    report.cut->removed = report.cut->offset < length ? length - report.cut->offset : 0;
    // The cut must take the marker with it and remove something.
    const std::int64_t markerEnd = report.markerOffset + static_cast<std::int64_t>(sizeof kInfectionMarker - 1);
    report.status = report.cut->removed == 0 || markerEnd <= report.cut->offset ? PageStatus::MarkerRemains
                                                                                 : PageStatus::Infected;
  } catch (const EInOutError& error) {
    Fail(report, error.ErrorCode());
  } catch (const EOutOfMemory&) {
    Fail(report, platform::kNotEnoughMemory);
  } catch (const std::bad_alloc&) {
    Fail(report, platform::kNotEnoughMemory);
  }
  return report;
}

}  // namespace kovrin::cli
