// The listing of the journal folder, in the shape of the other reports:
//
//   whole           /var/lib/kovrin/journals/kovrin-20261216-045422.journal  2026-12-16 04:54:22 UTC,
//                   3 cuts below /srv/www/site; undone 2026-12-16 05:02:10 UTC: 3 restored
//   {"type":"journal","path":{"text":"..."},"status":"whole","version":2,"started":"2026-12-16T04:54:22Z",
//    "folder":{"text":"/root"},"roots":[{"text":"/srv/www/site"}],"cuts":3,"undone":{...}}
//   journals: 1 in /var/lib/kovrin/journals, 1 undone, 0 incomplete, 0 damaged, 0 refused, 0 errors

#include <cinttypes>

#include "cli/journal/journal_list.h"
#include "cli/report/human_line.h"
#include "cli/report/json_line.h"
#include "cli/report/path_encoding.h"
#include "cli/summary.h"
#include "platform/path.h"

namespace kovrin::cli {

namespace {

// A root as the run reached it: relative ones start in the run's folder.
std::string Reached(const ListedJournal& listed, const std::string& root) {
  if (root.empty() || platform::IsAbsolute(root) || listed.folder.empty()) return root;
  const bool joined = platform::IsSeparator(listed.folder.back());
  return listed.folder + (joined ? "" : std::string(1, platform::PathSeparator())) + root;
}

std::string UndoneText(const UndoNote& note) {
  std::string text = "undone " + UtcText(note.at) + ": " + std::to_string(note.restored) + " restored";
  if (note.intact > 0) text += ", " + std::to_string(note.intact) + " intact";
  if (note.changedSince > 0) text += ", " + std::to_string(note.changedSince) + " changed since";
  if (note.errors > 0) text += ", " + std::to_string(note.errors) + " errors";
  return text;
}

std::string Details(const ListedJournal& listed) {
  std::string text;
  if (listed.started >= 0) {
    text = UtcText(listed.started) + ", " + std::to_string(listed.cuts) + (listed.cuts == 1 ? " cut" : " cuts");
    for (std::size_t i = 0; i < listed.roots.size(); ++i) {
      text += (i == 0 ? " below " : ", ") + DisplayPath(Reached(listed, listed.roots[i]));
    }
    if (listed.version == journal::kOldVersion) text += "; format version 1 (undo needs --allow-unsealed)";
    text += listed.undone ? "; " + UndoneText(*listed.undone) : "; not undone";
  }
  if (!listed.message.empty()) {
    if (!text.empty()) text += "; ";
    text += FailureText(Failure{listed.code, listed.message});
  }
  return text;
}

Json Object(const ListedJournal& listed) {
  Json object{{"type", "journal"}, {"path", PathObject(listed.path)}, {"status", JournalStateName(listed.state)}};
  if (listed.started >= 0) {
    object["version"] = listed.version;
    object["started"] = UtcIso(listed.started);
    object["folder"] = PathObject(listed.folder);
    Json roots = Json::array();
    for (const std::string& root : listed.roots) roots.push_back(PathObject(root));
    object["roots"] = roots;
    object["cuts"] = listed.cuts;
    object["undone"] = nullptr;
    if (const auto& note = listed.undone) {
      object["undone"] = Json{{"at", UtcIso(note->at)}, {"restored", note->restored},
                              {"intact", note->intact}, {"changed_since", note->changedSince},
                              {"errors", note->errors}, {"complete", note->Complete()}};
    }
  }
  if (!listed.message.empty()) object["message"] = listed.message;
  if (listed.code != 0) object["error"] = FailureObject(Failure{listed.code, listed.message});
  return object;
}

}  // namespace

int WriteJournalListing(std::FILE* out, const JournalListing& listing, bool json, bool quiet) {
  std::int64_t counts[6] = {};
  std::int64_t undone = 0;
  for (const ListedJournal& listed : listing.journals) {
    ++counts[static_cast<int>(listed.state)];
    undone += listed.undone && listed.undone->Complete();
    if (quiet) continue;
    if (json) {
      WriteJsonLine(out, Object(listed));
    } else {
      WriteHumanLine(out, JournalStateName(listed.state), listed.path, Details(listed));
    }
  }
  const std::int64_t errors = counts[static_cast<int>(JournalState::Unreadable)] + (listing.code != 0 ? 1 : 0);
  const auto count = [&](JournalState state) { return counts[static_cast<int>(state)]; };
  if (json) {
    Json summary{{"type", "summary"},
                 {"command", "journals"},
                 {"folder", PathObject(listing.folder)},
                 {"journals", listing.journals.size()},
                 {"undone", undone},
                 {"incomplete", count(JournalState::Incomplete)},
                 {"damaged", count(JournalState::Damaged)},
                 {"refused", count(JournalState::Refused)},
                 {"in_use", count(JournalState::InUse)},
                 {"errors", errors}};
    if (listing.code != 0) summary["error"] = FailureObject(Failure{listing.code, listing.problem});
    WriteJsonLine(out, summary);
  } else {
    if (listing.code != 0)
      WriteHumanLine(out, "error", listing.folder, FailureText(Failure{listing.code, listing.problem}));
    std::fprintf(out,
                 "journals: %zu in %s%s, %" PRId64 " undone, %" PRId64 " incomplete, %" PRId64 " damaged, %" PRId64
                 " refused, %" PRId64 " in use, %" PRId64 " errors\n",
                 listing.journals.size(), DisplayPath(listing.folder).c_str(),
                 listing.missing ? " (not made yet: the first repair that cuts a page makes it)" : "", undone,
                 count(JournalState::Incomplete), count(JournalState::Damaged), count(JournalState::Refused),
                 count(JournalState::InUse), errors);
  }
  return errors > 0 ? kExitTrouble : kExitClean;
}

}  // namespace kovrin::cli
