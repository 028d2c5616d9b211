#pragma once
// Where an infected page is cut, and the cut itself. The cut reaches only the file
// that was searched, unchanged since, and never through a link: the program runs
// with rights over folders that others can write.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/marker_search.h"
#include "engine/page_search.h"
#include "platform/file.h"
#include "platform/folder.h"

namespace kovrin {

enum class CutRule {
  EndTag,   // the page ends at its end tag, plus one byte
  Payload,  // no end tag: the page ends before the worm's payload
};

struct CutPlan {
  CutRule rule = CutRule::EndTag;
  std::int32_t found = -1;  // where the end tag or the payload marker starts
  std::int64_t cut = 0;     // the length the page is cut to; may lie past its end
};

// The end tag first, then the payload marker; nothing when neither occurs (a variant
// of the worm the rules do not know). Search errors are raised, not caught.
std::optional<CutPlan> PlanCut(PageSearch& page);
// The same from the answers of one reading of an infected page.
std::optional<CutPlan> PlanCut(const MarkerOffsets& found);

// A folder held for the length of a run (the folder the user named, or a named page's
// folder), with the text the paths of the pages below it begin with.
struct HeldFolder {
  std::string named;   // as the user named it
  std::string prefix;  // what the paths below it begin with: named and its separator
  platform::Folder folder;
  // Its identity, taken once when it was held by Hold (for the journal's records and
  // the walk's file-system bound); identified is why it could not be, if not.
  platform::FolderIdentity identity;
  platform::ErrorCode identified = platform::kInvalidParameter;

  // Holds the folder at path as Folder::Open does, and takes its identity.
  platform::ErrorCode Hold(const std::string& path, bool pin = false);

  // The part of path below the folder, when path begins with prefix.
  bool Below(const std::string& path, std::string& relative) const;
};

// What a caller does around a cut (the console's journal); the window has none.
class CutWitness {
 public:
  virtual ~CutWitness() = default;
  // Makes the cut (the page's end set where the cut goes); the system's code when
  // that failed, the page then as it was.
  using MakeCut = std::function<platform::ErrorCode()>;
  // The page is open for writing, is the file that was searched and has not changed
  // since; nothing is written yet, and the position is unspecified. The witness makes
  // the cut by calling makeCut once and returns what it returned: whatever it must
  // hold from before the cut until after it (the console's journal lock), it holds in
  // this one scope. An exception goes on to CutPage's caller, the page as it is when
  // raised before makeCut.
  virtual platform::ErrorCode AroundCut(platform::File& page, std::int64_t length, std::int64_t cut,
                                        const MakeCut& makeCut) = 0;
  // The page now ends at kept and is still open; the position is unspecified. An
  // exception goes on to CutPage's caller, with the page cut.
  virtual void AfterCut(platform::File& page, std::int64_t kept) {
    (void)page;
    (void)kept;
  }
};

enum class CutOutcome {
  Cut,
  NotOpened,    // the system refused the open for writing (read-only, locked, gone...)
  Linked,       // a link or junction on the way, or the file itself a link
  NotSameFile,  // another file (or a folder, device...) now has the name, or the file changed
  HardLinks,    // the file has other names, perhaps outside the folder: cutting it cuts them
  Failed,       // positioning or setting the end failed; the page is as it was
};

struct CutResult {
  CutOutcome outcome = CutOutcome::Failed;
  platform::ErrorCode code = platform::kSuccess;  // the system's code, where it refused
  std::int64_t length = 0;                        // before the cut
  std::int64_t kept = 0;                          // after it
  // The close after a cut: a failure may mean that the cut did not reach storage.
  platform::ErrorCode closed = platform::kSuccess;

  bool Done() const { return outcome == CutOutcome::Cut; }
  // Why the cut did not happen, in a few words for a report line.
  std::string Reason() const;
};

// Makes the open file end at its current position; true when that worked. code,
// when given, receives the system's answer.
bool TruncateFile(platform::File& file, platform::ErrorCode* code = nullptr);

// Cuts the page at relative below folder to cut bytes, or leaves it as long as it is
// when cut lies past its end (an end tag that ends the page would otherwise add a
// byte). The page is opened below the held folder as Folder::OpenReadWrite opens it
// (never through a link, only a regular file), and cut only when it is the file
// searched and unchanged since: same volume, index, size and last write as `searched`.
// From before that check until it is closed it is locked against every other cutter,
// which waits (a bounded time) and then finds it changed; a page locked for longer is
// NotOpened with kSharingViolation.
CutResult CutPage(const platform::Folder& folder, const std::string& relative, const platform::FileIdentity& searched,
                  std::int64_t cut, CutWitness* witness = nullptr);

// The same for the page at path below root, held for this one cut; with an empty root
// every folder of the path is checked from where the path starts.
CutResult CutPage(const std::string& root, const std::string& path, const platform::FileIdentity& searched,
                  std::int64_t cut, CutWitness* witness = nullptr);

}  // namespace kovrin
