#include "cli/journal/journal_show.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "cli/journal/file_range.h"
#include "cli/journal/journal_list.h"
#include "cli/journal/key.h"
#include "cli/journal/trust.h"
#include "cli/journal/undo.h"
#include "cli/report/human_line.h"
#include "cli/report/json_line.h"
#include "cli/report/path_encoding.h"
#include "cli/report/wording.h"
#include "cli/summary.h"
#include "cli/terminal.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/private_files.h"

namespace kovrin::cli {

namespace {

using platform::ErrorCode;
using platform::kSuccess;

// Bytes shown at each end of a removed part; a part of up to twice as many is shown
// whole (as scan --show-cut shows a cut).
constexpr std::size_t kShownBytes = 48;
// The payload rule cuts this many bytes before the payload marker, or from the start.
constexpr std::int64_t kBeforePayload = 50;
constexpr char kPayloadMarker[] = "filevbs1=\"";

// Reads a record's removed bytes from the journal.
ErrorCode RemovedBytes(platform::File& journal, const CutRecord& record, std::string& bytes) {
  bytes.clear();
  if (const ErrorCode code = journal.Seek(record.removedAt); code != kSuccess) return code;
  return ReadRange(journal, record.Removed(), [&](const char* data, std::size_t size) {
    bytes.append(data, size);
    return kSuccess;
  });
}

bool FoldedEquals(std::string_view bytes, std::size_t at, std::string_view lower) {
  if (at + lower.size() > bytes.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const char c = bytes[at + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}

// Which rule placed the cut, as the removed bytes show it: the payload rule's cut lies
// 50 bytes before the payload marker (at the start of a page whose marker is nearer),
// the end tag rule's right after the page's first </html> and the byte after it, which
// the journal does not keep.
const char* RuleOf(const CutRecord& record, std::string_view removed) {
  if (record.cut == 0) return "payload";
  return FoldedEquals(removed, kBeforePayload, kPayloadMarker) ? "payload" : "end_tag";
}

// The ends of a removed part as scan --show-cut shows them: head, and tail when the
// part is longer than twice kShownBytes.
void Ends(std::string_view removed, std::string& head, std::string& tail) {
  if (removed.size() <= 2 * kShownBytes) {
    head.assign(removed);
    tail.clear();
    return;
  }
  head.assign(removed.substr(0, kShownBytes));
  tail.assign(removed.substr(removed.size() - kShownBytes));
}

std::string PageName(const CutRecord& record) { return record.path; }

std::string CutDetails(const CutRecord& record, std::string_view removed) {
  std::string text = "below " + DisplayPath(record.root.empty() ? "." : record.root) + ", " +
                     std::string(std::strcmp(RuleOf(record, removed), "payload") == 0 ? "payload" : "end tag") +
                     " rule cut at " + std::to_string(record.cut) + " of " + Count(record.length, "byte", "bytes") +
                     ", removed " + Count(record.Removed(), "byte", "bytes");
  if (record.cutPath != record.path && !record.cutPath.empty()) text += ", cut as " + DisplayPath(record.cutPath);
  std::string head, tail;
  Ends(removed, head, tail);
  if (removed.empty()) return text;
  text += "; took " + QuotedBytes(head);
  if (!tail.empty()) {
    text += " ..." + Count(static_cast<std::int64_t>(removed.size() - head.size() - tail.size()), "byte", "bytes") +
            "... " + QuotedBytes(tail);
  }
  return text;
}

Json CutObject(const CutRecord& record, std::string_view removed) {
  Json object{{"type", "cut"},
              {"record", record.number},
              {"path", PathObject(record.path)},
              {"root", PathObject(record.root)},
              {"length", record.length},
              {"cut_offset", record.cut},
              {"removed_bytes", record.Removed()},
              {"rule", RuleOf(record, removed)}};
  if (!record.cutPath.empty() && record.cutPath != record.path) object["cut_path"] = PathObject(record.cutPath);
  std::string head, tail;
  Ends(removed, head, tail);
  object["removed_head"] = PathObject(head);
  if (!tail.empty()) object["removed_tail"] = PathObject(tail);
  return object;
}

// The journal opened as undo opens it (the user's own, private) and read with the
// user's key; false, with the reason on err, when it is refused or cannot be read.
bool ReadOwn(const JournalShowRequest& request, const char* command, platform::File& file, JournalContents& contents,
             std::FILE* err) {
  const JournalOpening opening = OpenOwnJournal(request.journal, false, file);
  if (!opening.opened) {
    std::fprintf(err, "kovrin-cli: journals %s: %s: %s\n", command, DisplayPath(request.journal).c_str(),
                 FailureText(Failure{opening.code, opening.message}).c_str());
    return false;
  }
  journal::Key key{};
  std::string keyProblem;
  const bool haveKey = LoadJournalKey(request.keyFolder, false, key, keyProblem) == kSuccess;
  contents = ReadJournal(file, ReadRules{haveKey ? &key : nullptr, request.acceptOldVersion});
  if (contents.damage &&
      (contents.damage->kind == DamageKind::Foreign || contents.damage->kind == DamageKind::Refused)) {
    std::fprintf(err, "kovrin-cli: journals %s: %s: %s\n", command, DisplayPath(request.journal).c_str(),
                 JournalRefusalText(*contents.damage, contents.version, request.keyFolder, keyProblem).c_str());
    return false;
  }
  return true;
}

// The damage that ended the reading, as a report line; true when there was some.
bool ReportDamage(const JournalShowRequest& request, const JournalContents& contents, std::FILE* out) {
  if (!contents.damage) return false;
  const JournalDamage& damage = *contents.damage;
  const char* status = damage.kind == DamageKind::Failed ? "error" : "damaged";
  if (request.json) {
    Json object{{"type", "journal"},       {"path", PathObject(request.journal)},
                {"status", status},        {"record", damage.record},
                {"offset", damage.offset}, {"message", damage.Describe()}};
    WriteJsonLine(out, object);
  } else {
    WriteHumanLine(out, status, request.journal, damage.Describe() + "; nothing after it is read");
  }
  return true;
}

void WriteSummary(const JournalShowRequest& request, const char* command, const JournalContents& contents,
                  std::int64_t shown, bool damaged, std::int64_t errors, std::FILE* out) {
  if (request.json) {
    Json object{{"type", "summary"},
                {"command", std::string("journals ") + command},
                {"journal", PathObject(request.journal)},
                {"version", contents.version},
                {"started", UtcIso(contents.started)},
                {"folder", PathObject(contents.folder)},
                {"records", contents.records.size()},
                {command[0] == 's' ? "shown" : "exported", shown},
                {"closed", contents.closed},
                {"damaged", damaged},
                {"errors", errors}};
    if (!request.folder.empty()) object["to"] = PathObject(request.folder);
    WriteJsonLine(out, object);
    return;
  }
  std::fprintf(out, "journals %s: %s, of the repair started %s in %s, %s, %s %" PRId64 "%s%s%s\n", command,
               DisplayPath(request.journal).c_str(), UtcText(contents.started).c_str(),
               DisplayPath(contents.folder).c_str(),
               Count(static_cast<std::int64_t>(contents.records.size()), "record", "records").c_str(),
               command[0] == 's' ? "shown" : "exported", shown,
               request.folder.empty() ? "" : (" to " + DisplayPath(request.folder)).c_str(),
               damaged ? "; damaged" : (contents.closed ? "" : "; the run did not finish"),
               errors > 0 ? ("; " + Count(errors, "error", "errors")).c_str() : "");
}

// The part of a record as a file of its own in folder, for the user alone; its name.
ErrorCode WritePart(const std::string& folder, const CutRecord& record, std::string_view removed, std::string& name) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "cut-%04" PRIu64 ".bin", record.number);
  name = buffer;
  const std::string path = folder + std::string(1, platform::PathSeparator()) + name;
  platform::File part;
  ErrorCode code = part.CreateNew(path);
  for (std::size_t at = 0; code == kSuccess && at < removed.size();) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(removed.size() - at, 1u << 20));
    code = part.Write(removed.data() + at, chunk);
    at += chunk;
  }
  if (code == kSuccess) code = part.Flush();
  if (code == kSuccess) code = part.Close();
  return code;
}

}  // namespace

int ShowJournal(const JournalShowRequest& request, std::FILE* out, std::FILE* err) {
  platform::File file;
  JournalContents contents;
  if (!ReadOwn(request, "show", file, contents, err)) return kExitTrouble;
  if (request.record > contents.records.size()) {
    std::fprintf(err, "kovrin-cli: journals show: %s holds no record %" PRIu64 ": it holds %s%s\n",
                 DisplayPath(request.journal).c_str(), request.record,
                 Count(static_cast<std::int64_t>(contents.records.size()), "intact record", "intact records").c_str(),
                 contents.damage ? ", then damage" : "");
    return kExitTrouble;
  }
  std::int64_t shown = 0, errors = 0;
  std::string removed;
  for (const CutRecord& record : contents.records) {
    if (request.record != 0 && record.number != request.record) continue;
    if (const ErrorCode code = RemovedBytes(file, record, removed); code != kSuccess) {
      std::fprintf(err, "kovrin-cli: journals show: record %" PRIu64 " cannot be read: %s\n", record.number,
                   platform::SystemErrorText(code).c_str());
      ++errors;
      continue;
    }
    if (request.raw) {
      BinaryOutput(out);
      if (!removed.empty() && std::fwrite(removed.data(), 1, removed.size(), out) != removed.size()) ++errors;
      ++shown;
      continue;
    }
    if (request.json) {
      WriteJsonLine(out, CutObject(record, removed));
    } else {
      WriteHumanLine(out, ("cut " + std::to_string(record.number)).c_str(), PageName(record),
                     CutDetails(record, removed));
    }
    ++shown;
  }
  // Raw bytes are all that goes to standard output: what is wrong goes to err.
  const bool damaged = contents.damage.has_value();
  if (request.raw) {
    if (damaged) std::fprintf(err, "kovrin-cli: journals show: %s\n", contents.damage->Describe().c_str());
  } else {
    ReportDamage(request, contents, out);
    WriteSummary(request, "show", contents, shown, damaged, errors, out);
  }
  std::fflush(out);
  return damaged || errors > 0 ? kExitTrouble : kExitClean;
}

int ExportJournal(const JournalShowRequest& request, std::FILE* out, std::FILE* err) {
  platform::File file;
  JournalContents contents;
  if (!ReadOwn(request, "export", file, contents, err)) return kExitTrouble;
  // The parts hold the worm's script and the server's paths: a folder of the user's
  // own, which nobody else can write into or swap.
  std::string named = request.folder;
  while (named.size() > 1 && platform::IsSeparator(named.back())) named.pop_back();
  const std::string above = platform::FolderOf(named);
  std::string made, why;
  if (const ErrorCode code =
          platform::MakePrivateFolder(above.empty() ? "." : above, platform::NameOf(named), made, why);
      code != kSuccess) {
    std::fprintf(err, "kovrin-cli: journals export: %s: %s\n",
                 DisplayPath(made.empty() ? request.folder : made).c_str(), FailureText(Failure{code, why}).c_str());
    return kExitTrouble;
  }
  Json manifest{
      {"journal", PathObject(request.journal)}, {"version", contents.version}, {"started", UtcIso(contents.started)},
      {"folder", PathObject(contents.folder)},  {"closed", contents.closed},   {"parts", Json::array()}};
  std::int64_t exported = 0, errors = 0;
  std::string removed;
  for (const CutRecord& record : contents.records) {
    std::string name;
    ErrorCode code = RemovedBytes(file, record, removed);
    if (code == kSuccess) code = WritePart(made, record, removed, name);
    if (code != kSuccess) {
      ++errors;
      const Failure failure{
          code, "record " + std::to_string(record.number) + " cannot be exported: " + platform::SystemErrorText(code)};
      if (request.json) {
        WriteJsonLine(out, Json{{"type", "part"},
                                {"record", record.number},
                                {"path", PathObject(record.path)},
                                {"status", "error"},
                                {"error", FailureObject(failure)}});
      } else {
        WriteHumanLine(out, "error", record.path, FailureText(failure));
      }
      continue;
    }
    Json part = CutObject(record, removed);
    part.erase("type");
    part.erase("removed_head");
    part.erase("removed_tail");
    part["file"] = name;
    manifest["parts"].push_back(part);
    if (request.json) {
      Json line{{"type", "part"},
                {"record", record.number},
                {"path", PathObject(record.path)},
                {"status", "exported"},
                {"file", PathObject(made + std::string(1, platform::PathSeparator()) + name)},
                {"removed_bytes", record.Removed()}};
      WriteJsonLine(out, line);
    } else {
      WriteHumanLine(out, "exported", record.path,
                     Count(record.Removed(), "byte", "bytes") + " to " +
                         DisplayPath(made + std::string(1, platform::PathSeparator()) + name));
    }
    ++exported;
  }
  // The manifest last: a folder with one names every part that is there.
  const std::string text = manifest.dump(1) + "\n";
  platform::File written;
  ErrorCode code = written.CreateNew(made + std::string(1, platform::PathSeparator()) + "manifest.json");
  if (code == kSuccess) code = written.Write(text.data(), static_cast<std::uint32_t>(text.size()));
  if (code == kSuccess) code = written.Close();
  if (code != kSuccess) {
    ++errors;
    std::fprintf(err, "kovrin-cli: journals export: the manifest cannot be written in %s: %s\n",
                 DisplayPath(made).c_str(), platform::SystemErrorText(code).c_str());
  }
  const bool damaged = ReportDamage(request, contents, out);
  JournalShowRequest shown = request;
  shown.folder = made;
  WriteSummary(shown, "export", contents, exported, damaged, errors, out);
  std::fflush(out);
  return damaged || errors > 0 ? kExitTrouble : kExitClean;
}

}  // namespace kovrin::cli
