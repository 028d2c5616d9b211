#pragma once
// The repair journal as a run writes it: the header when it starts, a record of each
// cut flushed to storage before the cut is made, a closing record at the end; every
// one sealed with the user's journal key. Killed at any instant, the run leaves a
// journal whose complete records cover every page it cut.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "cli/journal/format.h"
#include "cli/journal/seal.h"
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

class JournalWriter {
 public:
  JournalWriter() = default;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Creates the journal at path, never over an existing name (kFileExists), for its
  // owner alone, sealed with key, and makes its header and its name durable. folder is
  // where the run's relative paths start.
  platform::ErrorCode Create(const std::string& path, const std::string& folder, std::int64_t started,
                             const journal::Key& key);

  // Creates the journal of a run starting now: at chosen, or when chosen is "" at the
  // first free default name in journalFolder (up to 99 tries). Path() then names the
  // file created, or the last name tried.
  platform::ErrorCode Start(const std::string& chosen, const std::string& journalFolder, const journal::Key& key);

  // Writes and flushes the record of the cut of page (open, not yet changed) from
  // length to cut bytes, reached as path below root, whose identity (RootIdentityBytes)
  // undo compares with the folder it opens. Raises JournalError when the record cannot
  // be made durable; the journal then ends at the record before. Not thread-safe: see
  // JournalWitness.
  void Record(platform::File& page, const std::string& root, const std::string& rootIdentity, const std::string& path,
              std::int64_t length, std::int64_t cut);

  // Writes the record of a rename: the page of cut record cut is now at path (as the
  // cut's path was given), the same file (identity: its volume and index). Written
  // out, flushed with the next record or at the end. False when it could not be; the
  // journal then ends at the record before.
  bool RecordMove(std::uint64_t cut, const std::string& path, const platform::FileIdentity& identity);

  // Returns once the journal is on storage up to end (a record's end, as Written()
  // told it after Record). Threads that wait at the same time share one flush: the
  // first to come makes it for every record written by then, the others wait for it.
  // Raises JournalError when the flush failed; no later record is taken then.
  void WaitDurable(std::int64_t end);

  // Where the last whole record ends. Under the journal's lock (JournalWitness).
  std::int64_t Written() const { return end_; }

  // Writes the closing record, flushes and closes. A journal that holds no cut has
  // nothing to undo and is removed instead: Kept() tells which.
  platform::ErrorCode Finish();

  const std::string& Path() const { return path_; }
  std::uint64_t Records() const { return records_; }
  bool Kept() const { return kept_; }

 private:
  friend class JournalWitness;

  // Locks the journal just created and writes its header.
  platform::ErrorCode Begin(const std::string& folder, std::int64_t started);
  platform::ErrorCode Append(const void* data, std::size_t size);
  // Writes what is buffered; with flush, to storage too.
  platform::ErrorCode WriteOut(bool flush = true);
  // Cuts the journal back to its last complete record; false when even that failed.
  bool Rollback();
  [[noreturn]] void Refuse(platform::ErrorCode code, const std::string& what);
  platform::ErrorCode Discard();

  std::mutex mutex_;
  platform::File file_;
  std::string path_;
  platform::FileIdentity identity_;  // the journal's own, asked when it is created
  platform::ErrorCode identified_ = platform::kSuccess;
  std::optional<journal::Sealer> sealer_;
  std::uint64_t records_ = 0;
  std::uint64_t moves_ = 0;
  std::int64_t end_ = 0;     // where the last complete record ends
  std::size_t pending_ = 0;  // bytes of the record being written
  std::string buffer_;
  bool kept_ = false;
  // The first failure that left the journal in a state no later record can follow.
  platform::ErrorCode broken_ = platform::kSuccess;
  // Group commit: what is known to be on storage, and whether a flush is under way.
  std::mutex flushMutex_;
  std::condition_variable flushed_;
  std::int64_t durable_ = 0;
  bool flushing_ = false;
  platform::ErrorCode flushFailed_ = platform::kSuccess;
};

// The journal's part in the cut of one page: its record written under the journal's
// lock, then, once the record is on storage (a flush shared with the records written
// meanwhile), the cut. A page is cut only after its record is durable; records of
// different pages may be cut in another order than they were written, which undo,
// page by page, does not mind.
class JournalWitness : public CutWitness {
 public:
  JournalWitness(JournalWriter& journal, std::string root, std::string rootIdentity, std::string path)
      : journal_(journal), root_(std::move(root)), rootIdentity_(std::move(rootIdentity)), path_(std::move(path)) {}
  platform::ErrorCode AroundCut(platform::File& page, std::int64_t length, std::int64_t cut,
                                const MakeCut& makeCut) override;
  // The number of the cut's record, once it was written.
  std::uint64_t Number() const { return number_; }

 private:
  std::uint64_t number_ = 0;
  JournalWriter& journal_;
  // Copies: the witness may outlive the caller's strings.
  std::string root_;
  std::string rootIdentity_;
  std::string path_;
};

// Appends the record of an undo to a whole sealed journal (open for writing,
// end its length as read), sealed by sealer, and flushes it.
platform::ErrorCode AppendUndoRecord(platform::File& journal, std::int64_t end, const journal::Sealer& sealer,
                                     const journal::UndoHead& undo);

}  // namespace kovrin::cli
