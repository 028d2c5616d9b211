#include "cli/journal/journal_list.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli/journal/key.h"
#include "cli/journal/trust.h"
#include "platform/directory_search.h"
#include "platform/error_text.h"
#include "platform/file_exists.h"

namespace kovrin::cli {

namespace {

using platform::ErrorCode;
using platform::kSuccess;

// What the journal at path says of its run.
ListedJournal Examine(const std::string& path, const journal::Key* key, const std::string& keyProblem) {
  ListedJournal listed;
  listed.path = path;
  platform::File file;
  const JournalOpening opening = OpenOwnJournal(path, false, file);
  if (!opening.opened) {
    listed.state = opening.refused ? JournalState::Refused : JournalState::Unreadable;
    listed.code = opening.code;
    listed.message = opening.message;
    if (opening.inUse) {
      // Its run goes on: it is not incomplete, and nothing of it is read until it ends.
      listed.state = JournalState::InUse;
      listed.code = platform::kSuccess;
      listed.message = "in use by " + JournalHolder(path);
    }
    return listed;
  }
  // Version 1 is listed for what it is; only undo needs to be told to trust it.
  const JournalContents contents = ReadJournal(file, ReadRules{key, true});
  listed.state = JournalState::Whole;
  if (const auto& damage = contents.damage) {
    listed.code = damage->code;
    listed.message = damage->Describe();
    switch (damage->kind) {
      case DamageKind::Damaged: listed.state = JournalState::Damaged; break;
      case DamageKind::Unfinished: listed.state = JournalState::Incomplete; break;
      case DamageKind::Failed: listed.state = JournalState::Unreadable; break;
      case DamageKind::Foreign:
      case DamageKind::Refused:
        listed.state = JournalState::Refused;
        if (key == nullptr) listed.message = "sealed with a journal key, and yours cannot be read: " + keyProblem;
        break;
    }
  }
  if (!contents.sealer) return listed;  // the header did not check: nothing in it is known
  listed.version = contents.version;
  listed.started = contents.started;
  listed.folder = contents.folder;
  listed.cuts = static_cast<std::int64_t>(contents.records.size());
  for (const CutRecord& record : contents.records) {
    if (std::find(listed.roots.begin(), listed.roots.end(), record.root) == listed.roots.end()) {
      listed.roots.push_back(record.root);
    }
  }
  if (!contents.undos.empty()) listed.undone = contents.undos.back();
  return listed;
}

std::string Formatted(std::int64_t seconds, const char* format) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  char text[48];
  std::snprintf(text, sizeof text, format, static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

// The number of a run's name among those of one second: kovrin-...-2.journal is 2,
// the first has none and is 1.
int Attempt(const std::string& path) {
  const std::size_t dash = path.rfind('-'), dot = path.rfind('.');
  if (dash == std::string::npos || dot == std::string::npos || dot < dash + 2 || dot - dash > 3) return 1;
  int number = 0;
  for (std::size_t i = dash + 1; i < dot; ++i) {
    if (path[i] < '0' || path[i] > '9') return 1;
    number = number * 10 + (path[i] - '0');
  }
  return number;
}

// When the run began, as its default name (kovrin-YYYYMMDD-HHMMSS.journal, UTC) says;
// -1 for another name.
std::int64_t NamedStart(const std::string& path) {
  const std::size_t at = path.rfind("kovrin-");
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (at == std::string::npos ||
      std::sscanf(path.c_str() + at, "kovrin-%4u%2u%2u-%2u%2u%2u", &year, &month, &day, &hour, &minute, &second) != 6) {
    return -1;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(static_cast<int>(year)), std::chrono::month(month),
                            std::chrono::day(day)};
  if (!date.ok()) return -1;
  return sys_days(date).time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second;
}

// By when the run started; in one second, by the number its name took.
bool Earlier(const ListedJournal& a, const ListedJournal& b) {
  if (a.started != b.started) return a.started < b.started;
  if (const int x = Attempt(a.path), y = Attempt(b.path); x != y) return x < y;
  return a.path < b.path;
}

}  // namespace

std::string UtcText(std::int64_t seconds) { return Formatted(seconds, "%04d-%02u-%02u %02d:%02d:%02d UTC"); }
std::string UtcIso(std::int64_t seconds) { return Formatted(seconds, "%04d-%02u-%02uT%02d:%02d:%02dZ"); }

const char* JournalStateName(JournalState state) {
  switch (state) {
    case JournalState::Whole: return "whole";
    case JournalState::Incomplete: return "incomplete";
    case JournalState::Damaged: return "damaged";
    case JournalState::Refused: return "refused";
    case JournalState::Unreadable: return "error";
    case JournalState::InUse: return "in_use";
  }
  return "error";
}

JournalListing ListJournals(const std::string& folder) {
  JournalListing listing;
  listing.folder = folder;
  journal::Key key{};
  std::string keyProblem;
  const bool haveKey = LoadJournalKey(folder, false, key, keyProblem) == kSuccess;

  if (platform::ProbeFile(folder) == platform::FileKind::Missing) {
    listing.missing = true;
    return listing;
  }
  platform::DirectorySearch search;
  platform::FoundEntry entry;
  // Every file, hidden ones too; folders are passed over.
  ErrorCode code = search.First(InFolder(folder, "*.journal"), platform::kAttrHidden | platform::kAttrSystem, entry);
  if (code == platform::kFileNotFound || code == platform::kNoMoreFiles) return listing;
  while (code == kSuccess) {
    listing.journals.push_back(Examine(InFolder(folder, entry.name), haveKey ? &key : nullptr, keyProblem));
    code = search.Next(entry);
  }
  if (code != platform::kNoMoreFiles) {
    listing.code = code;
    listing.problem = "cannot be listed to its end: " + platform::SystemErrorText(code);
  }
  std::sort(listing.journals.begin(), listing.journals.end(), Earlier);
  return listing;
}

const ListedJournal* NewestJournal(const JournalListing& listing, std::vector<const ListedJournal*>* passedOver) {
  const ListedJournal* newest = nullptr;
  // Oldest first: a journal in use after the newest one taken so far is passed over.
  for (const ListedJournal& listed : listing.journals) {
    if (listed.state == JournalState::InUse) {
      if (passedOver != nullptr) passedOver->push_back(&listed);
      continue;
    }
    if (listed.started < 0 || listed.state == JournalState::Refused || listed.state == JournalState::Unreadable) {
      continue;
    }
    if (newest == nullptr || Earlier(*newest, listed)) newest = &listed;
  }
  if (passedOver != nullptr && newest != nullptr) {
    // A journal in use is not read; its default name tells when its run began. One
    // that began before the one taken was not newer: it was not passed over.
    std::erase_if(*passedOver, [&](const ListedJournal* each) {
      const std::int64_t began = NamedStart(each->path);
      return began >= 0 && began < newest->started;
    });
  }
  return newest;
}

}  // namespace kovrin::cli
