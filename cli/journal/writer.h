#pragma once
// The repair journal as a run writes it: the header when it starts, a record of each
// cut flushed to storage before the cut is made, a closing record at the end. Killed
// at any instant, the run leaves a journal whose complete records cover every page
// it cut.

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

#include "cli/journal/format.h"
#include "engine/page_cut.h"
#include "platform/file.h"

namespace kovrin::cli {

// A cut that must not be made: its record could not be written. The page is left as
// it is.
class JournalError : public std::runtime_error {
 public:
  JournalError(platform::ErrorCode code, const std::string& what) : std::runtime_error(what), code_(code) {}
  platform::ErrorCode Code() const { return code_; }

 private:
  platform::ErrorCode code_;
};

// kovrin-YYYYMMDD-HHMMSS.journal for a run started at `started` (seconds since 1970,
// UTC); from the second attempt on, "-2", "-3"... before the extension.
std::string DefaultJournalName(std::int64_t started, int attempt);

// What to tell the user when Start failed with code for path.
std::string JournalStartFailure(const std::string& path, platform::ErrorCode code);

class JournalWriter {
 public:
  JournalWriter() = default;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Creates the journal at path, never over an existing name (kFileExists), and makes
  // its header and its name durable. folder is where the run's relative paths start.
  platform::ErrorCode Create(const std::string& path, const std::string& folder, std::int64_t started);

  // Creates the journal of a run starting now: at chosen, or when chosen is "" at
  // the first free default name in the current folder (up to 99 tries). Path() then
  // names the file created, or the last name tried.
  platform::ErrorCode Start(const std::string& chosen);

  // Writes and flushes the record of the cut of page (open, not yet changed) from
  // length to cut bytes, reached as path below root. Raises JournalError when the
  // record cannot be made durable; the journal then ends at the record before. Not
  // thread-safe: see JournalWitness.
  void Record(platform::File& page, const std::string& root, const std::string& path, std::int64_t length,
              std::int64_t cut);

  // Writes the closing record, flushes and closes.
  platform::ErrorCode Finish();

  const std::string& Path() const { return path_; }
  std::uint64_t Records() const { return records_; }

 private:
  friend class JournalWitness;

  platform::ErrorCode Append(const void* data, std::size_t size);
  platform::ErrorCode WriteOut();
  // Cuts the journal back to its last complete record; false when even that failed.
  bool Rollback();
  [[noreturn]] void Refuse(platform::ErrorCode code, const std::string& what);

  std::mutex mutex_;
  platform::File file_;
  std::string path_;
  platform::FileIdentity identity_;  // the journal's own, asked when it is created
  platform::ErrorCode identified_ = platform::kSuccess;
  std::uint64_t seed_ = 0;
  std::uint64_t records_ = 0;
  std::int64_t end_ = 0;     // where the last complete record ends
  std::size_t pending_ = 0;  // bytes of the record being written
  std::string buffer_;
  // The first failure that left the journal in a state no later record can follow.
  platform::ErrorCode broken_ = platform::kSuccess;
};

// The journal's part in the cut of one page: the record before it, made under the
// journal's lock, held until the cut is made, so that the records of several threads
// follow the order of their cuts.
class JournalWitness : public CutWitness {
 public:
  JournalWitness(JournalWriter& journal, const std::string& root, const std::string& path)
      : journal_(journal), root_(root), path_(path) {}
  void BeforeCut(platform::File& page, std::int64_t length, std::int64_t cut) override;
  void AfterCut(platform::File& page, std::int64_t kept) override;

 private:
  JournalWriter& journal_;
  const std::string& root_;
  const std::string& path_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace kovrin::cli
