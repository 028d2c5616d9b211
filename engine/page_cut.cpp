#include "engine/page_cut.h"

#include <new>

#include "engine/markers.h"
#include "platform/error_text.h"
#include "platform/pause.h"

namespace kovrin {

using platform::kSuccess;

namespace {

// Holds the page against every other cutter from its check to its close, so that of two
// runs that searched it (two watches of nested folders, a repair beside a watch) one
// cuts it and the other, let in after the close, finds it changed. The first holds it
// for the flush of one record; whoever holds it longer (anyone who can open it) only
// keeps it from being cut, after a bounded wait. A file system without locks cuts
// as before, the check alone standing guard.
platform::ErrorCode LockForCut(platform::File& file) {
  constexpr std::uint32_t kWaitMs = 3000;
  std::uint32_t waited = 0, pause = 1;
  for (;;) {
    const platform::ErrorCode code = file.LockExclusive();
    if (code != platform::kSharingViolation) return kSuccess;
    if (waited >= kWaitMs) return code;
    platform::Pause(pause);
    waited += pause;
    pause = pause < 64 ? pause * 2 : pause;
  }
}

}  // namespace

std::optional<CutPlan> PlanCut(const MarkerOffsets& found) {
  if (found.endTag >= 0) return CutPlan{CutRule::EndTag, found.endTag, CutAfterEndTag(found.endTag)};
  if (found.payload >= 0) return CutPlan{CutRule::Payload, found.payload, CutBeforePayload(found.payload)};
  return std::nullopt;
}

platform::ErrorCode HeldFolder::Hold(const std::string& path, bool pin) {
  const platform::ErrorCode code = folder.Open(path, pin);
  identified = code == kSuccess ? folder.Identity(identity) : code;
  return code;
}

bool HeldFolder::Below(const std::string& path, std::string& relative) const {
  if (!path.starts_with(prefix) || path.size() == prefix.size()) return false;
  relative = path.substr(prefix.size());
  return true;
}

std::optional<CutPlan> PlanCut(PageSearch& page) {
  if (const std::int32_t tag = page.Find(kDocumentEndTag); tag >= 0) {
    return CutPlan{CutRule::EndTag, tag, CutAfterEndTag(tag)};
  }
  if (const std::int32_t payload = page.Find(kPayloadMarker); payload >= 0) {
    return CutPlan{CutRule::Payload, payload, CutBeforePayload(payload)};
  }
  return std::nullopt;
}

bool TruncateFile(platform::File& file, platform::ErrorCode* code) {
  const platform::ErrorCode result = file.SetEnd();
  if (code != nullptr) *code = result;
  return result == kSuccess;
}

std::string CutResult::Reason() const {
  switch (outcome) {
    case CutOutcome::Cut: return "cut";
    case CutOutcome::NotOpened: return "cannot be opened for writing: " + platform::SystemErrorText(code);
    case CutOutcome::Linked:
    case CutOutcome::NotSameFile:
      if (const char* refusal = OpenRefusal(code)) return std::string(refusal) + "; not cut";
      return "changed since it was searched; not cut";
    case CutOutcome::HardLinks: return "has other names (hard links); not cut";
    case CutOutcome::Failed: return "cannot be cut: " + platform::SystemErrorText(code);
  }
  return {};
}

namespace {

// The one open of a page for its cut: below the held folder, never through a link,
// only a regular file that may be written. False, with why in result, when refused.
bool OpenForCut(const platform::Folder& folder, const std::string& relative, platform::File& file, CutResult& result) {
  const platform::ErrorCode code = folder.OpenReadWrite(relative, file);
  if (code == kSuccess) return true;
  switch (code) {
    case platform::kStoppedOnSymlink:
    case platform::kReparsePointEncountered: result.outcome = CutOutcome::Linked; break;
    // What was searched was a page: something else has taken its name since.
    case platform::kDirectoryNotSupported:
    case platform::kCantAccessFile: result.outcome = CutOutcome::NotSameFile; break;
    default: result.outcome = CutOutcome::NotOpened; break;
  }
  result.code = code;
  return false;
}

}  // namespace

CutResult CutPage(const platform::Folder& folder, const std::string& relative, const platform::FileIdentity& searched,
                  std::int64_t cut, CutWitness* witness) {
  CutResult result;
  platform::File file;
  if (!OpenForCut(folder, relative, file, result)) return result;
  if (const platform::ErrorCode code = LockForCut(file); code != kSuccess) {
    result.outcome = CutOutcome::NotOpened;
    result.code = code;
    return result;
  }
  platform::FileIdentity now;
  if (const platform::ErrorCode code = file.Identity(now); code != kSuccess) {
    result.outcome = CutOutcome::NotOpened;
    result.code = code;
    return result;
  }
  if (!now.Unchanged(searched)) {
    result.outcome = CutOutcome::NotSameFile;
    return result;
  }
  if (now.links > 1) {
    result.outcome = CutOutcome::HardLinks;
    return result;
  }
  auto fail = [&](platform::ErrorCode code) {
    result.outcome = CutOutcome::Failed;
    result.code = code;
    return result;
  };
  std::int64_t length = 0;
  if (const platform::ErrorCode code = file.Length(length); code != kSuccess) return fail(code);
  result.length = length;
  if (cut > length) cut = length;
  bool made = false;
  const CutWitness::MakeCut makeCut = [&]() -> platform::ErrorCode {
    made = true;
    // Setting the end wherever the position happens to be would throw the page away.
    if (const platform::ErrorCode code = file.Seek(cut); code != kSuccess) return code;
    platform::ErrorCode code = kSuccess;
    TruncateFile(file, &code);
    return code;
  };
  const platform::ErrorCode code = witness ? witness->AroundCut(file, length, cut, makeCut) : makeCut();
  if (code != kSuccess || !made) return fail(code);
  result.outcome = CutOutcome::Cut;
  result.kept = cut;
  if (witness) witness->AfterCut(file, cut);
  result.closed = file.Close();
  return result;
}

CutResult CutPage(const std::string& root, const std::string& path, const platform::FileIdentity& searched,
                  std::int64_t cut, CutWitness* witness) {
  std::string start, relative;
  CutResult result;
  result.outcome = CutOutcome::NotOpened;
  try {
    if (!platform::SplitBelow(root, path, start, relative)) {
      result.code = platform::kBadPathname;
      return result;
    }
  } catch (const std::bad_alloc&) {
    result.code = platform::kNotEnoughMemory;
    return result;
  }
  platform::Folder folder;
  if (const platform::ErrorCode code = folder.Open(start.empty() ? "." : start); code != kSuccess) {
    result.code = code;
    return result;
  }
  return CutPage(folder, relative, searched, cut, witness);
}

}  // namespace kovrin
