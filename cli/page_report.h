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

// The ends of what a cut takes, for a person to look at before a repair.
struct CutBytes {
  std::string head;  // its first bytes (all of them when they are few)
  std::string tail;  // its last bytes; empty when head holds them all
};

// Where the cut of an infected page goes, and by which rule.
struct PlannedCut {
  CutRule rule = CutRule::EndTag;
  std::int64_t found = -1;        // where the end tag or the payload marker starts
  std::int64_t offset = 0;        // the page keeps the bytes before it
  std::int64_t removed = 0;       // bytes after it (0 when it lies at or past the end)
  std::optional<CutBytes> shown;  // scan --show-cut
  std::uint64_t record = 0;       // repair: the number of the cut's journal record, 0 without one

  // The payload rule also takes these bytes before the payload marker, which may be
  // the page's own text (the window's rule).
  std::int64_t BeforePayload() const { return rule == CutRule::Payload ? found - offset : 0; }
};

// What could not be done, and why: for a page, a folder, an undo or a system step.
struct Failure {
  platform::ErrorCode code = 0;  // the Windows code; 0 for a refusal of the console's that no code names
  std::string message;
  int osError = 0;  // the system's own number behind code (an errno on POSIX), or 0
};

// The failure the calling thread just got as code, in the system's words, after
// context ("cannot be opened for writing: ").
Failure SystemFailure(platform::ErrorCode code, const std::string& context = {});

// Who wrote a page, as far as the system tells: the process that closed it after
// writing (a root watch, fanotify), or else the page's owner.
struct PageWriter {
  bool process = false;   // pid names the process that wrote it; otherwise uid owns the page
  std::int64_t pid = 0;   // process only
  bool gone = false;      // process only: it had ended before it could be named
  std::string name;       // process only: its command name
  std::int64_t uid = -1;  // the writer's user, or the owner's
  std::string user;       // the name of uid, "" when it has none
};

// "rsync (process 4242) as www-data (uid 33)", "the owner www-data (uid 33)".
std::string WriterText(const PageWriter& writer);

// What a report is about: a page, a folder the walk could not search, a PATH the user
// named that the run could not take up at all, or a folder the walk passed over by
// its rules (status Clean: nothing is wrong with it, but nothing below it was searched).
enum class Subject { Page, Folder, Path, Skipped };

// Why the walk passed over a folder.
enum class SkipReason {
  Period,
  Link,             // not followed
  UntrustedLink,    // not followed by a run that writes: another user could have placed it
  SearchedAlready,  // reached again through a link (linkTarget: where it was searched)
  Excluded,
  OtherFileSystem,
};
const char* SkipReasonName(SkipReason reason);  // "other_file_system"

struct PageReport {
  Subject subject = Subject::Page;
  std::string path;
  PageStatus status = PageStatus::Clean;
  std::int64_t markerOffset = -1;
  std::optional<PlannedCut> cut;
  std::optional<Failure> error;
  std::int64_t bytesRead = 0;
  std::optional<PageWriter> writer;  // a watch's page, where the system tells
  // Subject::Skipped: why, and for a link where it leads as it reads ("" when unread);
  // for a folder searched already, the path it was searched under.
  SkipReason skipReason = SkipReason::Link;
  std::string linkTarget;
};

// The word scripts see for a status ("new_variant").
const char* StatusName(PageStatus status);
const char* RuleName(CutRule rule);

}  // namespace kovrin::cli
