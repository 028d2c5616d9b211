#pragma once
// Reading a repair journal back: every record checked against its seal before
// anything is done with it. Reading stops at the first record that is not whole and
// intact; the ones before it are good.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/journal/format.h"
#include "cli/journal/seal.h"
#include "platform/file.h"

namespace kovrin::cli {

// What a record holds of one cut, except the removed bytes, which stay in the journal
// at removedAt until they are put back.
struct CutRecord {
  std::uint64_t number = 0;  // from 1, in the order of the cuts
  std::int64_t offset = 0;   // where the record starts in the journal
  std::string root;          // the page was opened below it
  std::string rootIdentity;  // that folder's identity (RootIdentityBytes); empty in older journals
  std::string path;          // the page's name, its bytes as the run had them; after a rename its last
  std::string cutPath;       // the name it was cut under
  std::int64_t length = 0;   // before the cut
  std::int64_t cut = 0;      // the length it was cut to
  std::int64_t removedAt = 0;
  journal::Digest before{};  // the page before the cut
  journal::Digest kept{};    // its first cut bytes

  std::int64_t Removed() const { return length - cut; }
};

// What an undo found, as recorded after the closing record.
struct UndoNote {
  std::int64_t at = 0;  // seconds since 1970, UTC
  std::uint64_t restored = 0;
  std::uint64_t intact = 0;
  std::uint64_t changedSince = 0;
  std::uint64_t errors = 0;

  // Every page is as it was before its cut.
  bool Complete() const { return changedSince == 0 && errors == 0; }
};

enum class DamageKind {
  Damaged,     // the bytes are not what a run writes: cut short, changed, not a journal
  Unfinished,  // whole records, then the end, without the closing record: the run stopped
  Failed,      // a read failed (code says why)
  Foreign,     // the header is not sealed with this key: another user's or machine's, or forged
  Refused,     // a version this reading does not accept (version 1 without being asked)
};

// The first place where the journal is not what a complete run writes.
struct JournalDamage {
  DamageKind kind = DamageKind::Damaged;
  std::uint64_t record = 0;                       // 0: the header; else the place of the record, from 1
  std::int64_t offset = 0;                        // its first byte in the journal
  platform::ErrorCode code = platform::kSuccess;  // a read that failed, 0 otherwise
  std::string what;

  // "record 4 (byte 1187): ..." for a message.
  std::string Describe() const;
};

struct JournalContents {
  std::uint32_t version = 0;
  std::int64_t started = 0;               // seconds since 1970, UTC
  std::string folder;                     // where the run's relative paths start
  std::vector<CutRecord> records;         // the intact ones, in the order written
  bool closed = false;                    // the run's closing record was read
  std::vector<UndoNote> undos;            // in the order they ran
  std::int64_t end = 0;                   // where the last intact record ends
  std::optional<journal::Sealer> sealer;  // the journal's, once its header checked
  std::optional<JournalDamage> damage;
};

struct ReadRules {
  const journal::Key* key = nullptr;  // the user's key, which journals from version 2 on are sealed with
  bool acceptOldVersion = false;      // version 1, whose checksums anyone can compute
};

// Reads the journal through file, open for reading at its start, checking every
// record's seal (the removed bytes are read and checked, not kept).
JournalContents ReadJournal(platform::File& file, const ReadRules& rules);

}  // namespace kovrin::cli
