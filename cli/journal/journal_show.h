#pragma once
// kovrin-cli journals show and journals export: what each record of a repair journal
// cut, and each removed part kept as a file of its own, for an admin who wants the
// worm's script for the record. Both act only on a journal of the running user's own
// whose seals check, as undo does.

#include <cstdint>
#include <cstdio>
#include <string>

namespace kovrin::cli {

struct JournalShowRequest {
  std::string journal;
  std::string keyFolder;          // where the journal key is kept (the journal folder)
  bool acceptOldVersion = false;  // a version 1 journal, which nothing shows who wrote
  std::uint64_t record = 0;       // show: only this record (from 1); 0: every record
  bool raw = false;               // show --record N: its removed bytes as they are, nothing else
  bool json = false;
  std::string folder;  // export: the folder the parts go to (made for the user alone)
};

// The records, one line (or JSON object) each with the ends of their removed bytes,
// then a summary; with raw, the removed bytes of the one record. Exit code 2 when the
// journal is refused, damaged or unreadable, or has no such record; otherwise 0.
int ShowJournal(const JournalShowRequest& request, std::FILE* out, std::FILE* err);

// Writes each record's removed bytes into folder as cut-NNNN.bin (0600, never over a
// file that is there) and manifest.json, which names each part's page, offsets and
// rule; then one line per part and a summary. Exit code as ShowJournal's.
int ExportJournal(const JournalShowRequest& request, std::FILE* out, std::FILE* err);

}  // namespace kovrin::cli
