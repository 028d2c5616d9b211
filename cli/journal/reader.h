#pragma once
// Reading a repair journal back: every record checked before anything is done with
// it. Reading stops at the first record that is not whole and intact; the ones
// before it are good.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/journal/format.h"
#include "platform/file.h"

namespace kovrin::cli {

// What a record holds of one cut, except the removed bytes, which stay in the journal
// at removedAt until they are put back.
struct CutRecord {
  std::uint64_t number = 0;  // from 1, in the order of the cuts
  std::int64_t offset = 0;   // where the record starts in the journal
  std::string root;          // the page was opened below it
  std::string path;          // the page's name, its bytes as the run had them
  std::int64_t length = 0;   // before the cut
  std::int64_t cut = 0;      // the length it was cut to
  std::int64_t removedAt = 0;
  journal::Digest before{};  // the page before the cut
  journal::Digest kept{};    // its first cut bytes

  std::int64_t Removed() const { return length - cut; }
};

// The first place where the journal is not what a complete run writes.
struct JournalDamage {
  std::uint64_t record = 0;                       // 0: the header; else the place of the record, from 1
  std::int64_t offset = 0;                        // its first byte in the journal
  platform::ErrorCode code = platform::kSuccess;  // a read that failed, 0 for damage
  std::string what;

  // "record 4 (byte 1187): ..." for a message.
  std::string Describe() const;
};

struct JournalContents {
  std::uint32_t version = 0;
  std::int64_t started = 0;        // seconds since 1970, UTC
  std::string folder;              // where the run's relative paths start
  std::vector<CutRecord> records;  // the intact ones, in the order written
  std::optional<JournalDamage> damage;
};

// Reads the journal through file, open for reading at its start, checking every
// record's checksum (the removed bytes are read and hashed, not kept).
JournalContents ReadJournal(platform::File& file);

}  // namespace kovrin::cli
