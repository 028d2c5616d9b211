#pragma once
// What the console says about one page (or one folder of the walk): the verdict of
// the core's rules, and what a repair did.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/page_cut.h"
#include "platform/error.h"

namespace kovrin::cli {

enum class PageStatus {
  Clean,          // no infection marker: not reported
  Infected,       // scan: the cut would remove the worm's script
  Repaired,       // repair: cut, and the kept part no longer holds the marker
  NewVariant,     // infected, but neither end tag nor payload marker places a cut
  MarkerRemains,  // the cut leaves the marker in the page, or would remove nothing
  Error,          // could not be read, or the cut was refused or failed
};

// Where the cut of an infected page goes, and by which rule.
struct PlannedCut {
  CutRule rule = CutRule::EndTag;
  std::int64_t offset = 0;   // the page keeps the bytes before it
  std::int64_t removed = 0;  // bytes after it (0 when it lies at or past the end)
};

// What could not be done, and why: for a page, a folder, an undo or a system step.
struct Failure {
  platform::ErrorCode code = 0;
  std::string message;
};

// What a report is about: a page, a folder the walk could not search, or a PATH the
// user named that the run could not take up at all.
enum class Subject { Page, Folder, Path };

struct PageReport {
  Subject subject = Subject::Page;
  std::string path;
  PageStatus status = PageStatus::Clean;
  std::int64_t markerOffset = -1;
  std::optional<PlannedCut> cut;
  std::optional<Failure> error;
  std::int64_t bytesRead = 0;
};

// The word scripts see for a status ("new_variant").
const char* StatusName(PageStatus status);
const char* RuleName(CutRule rule);

}  // namespace kovrin::cli
