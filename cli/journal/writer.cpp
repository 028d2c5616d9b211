#include "cli/journal/writer.h"

#include <array>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli/journal/file_range.h"
#include "cli/journal/hash.h"
#include "cli/journal/key.h"
#include "platform/current_folder.h"
#include "platform/error_text.h"
#include "platform/path.h"
#include "platform/private_files.h"

namespace kovrin::cli {

namespace {

using platform::ErrorCode;
using platform::kSuccess;

// Written out in pieces of this size; flushed to storage only when a record is whole.
constexpr std::size_t kWriteBuffer = 64 * 1024;

// The undo record's seal, and the seal of any record, comes last.
template <typename Head>
std::string Sealed(const Head& head, const journal::Sealer& sealer) {
  const journal::HeadBytes<Head> bytes = journal::Encode(head);
  journal::RecordSeal seal = sealer.Begin();
  seal.Update(bytes.data(), bytes.size());
  const journal::Seal done = seal.Final();
  std::string record(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  record.append(done.Data(), done.size);
  return record;
}

}  // namespace

std::string DefaultJournalName(std::int64_t started, int attempt) {
  using namespace std::chrono;
  const sys_seconds at{seconds{started}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  // From the second attempt on, a number before the extension.
  char number[16] = "";
  if (attempt > 1) std::snprintf(number, sizeof number, "-%d", attempt);
  char name[80];
  std::snprintf(name, sizeof name, "kovrin-%04d%02u%02u-%02d%02d%02d%s.journal", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), number);
  return name;
}

ErrorCode JournalWriter::Create(const std::string& path, const std::string& folder, std::int64_t started,
                                const journal::Key& key) {
  if (folder.size() > journal::kMaxName) return platform::kFilenameTooLong;
  try {
    sealer_.emplace(journal::kVersion, &key);
  } catch (const journal::MacError&) {
    return platform::kGenFailure;
  }
  if (const ErrorCode code = file_.CreateNew(path); code != kSuccess) return code;
  path_ = path;
  kept_ = true;
  // Asked once: a page is told from the journal by what writing never changes.
  identified_ = file_.Identity(identity_);
  const ErrorCode code = Begin(folder, started);
  // A journal that could not be begun is no journal: nothing of it stays.
  if (code != kSuccess) (void)Discard();
  return code;
}

ErrorCode JournalWriter::Begin(const std::string& folder, std::int64_t started) {
  using namespace journal;
  // Another kovrin-cli (an undo) must not take it while the run writes it.
  if (const ErrorCode code = file_.LockExclusive(); code != kSuccess) return code;
  HeaderHead head;
  head.folderSize = static_cast<std::uint32_t>(folder.size());
  head.started = started;
  const HeadBytes<HeaderHead> bytes = Encode(head);
  std::string header(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::array<char, kNonceSize> nonce{};
  if (!RandomBytes(nonce.data(), nonce.size())) return platform::kGenFailure;
  header.append(nonce.data(), nonce.size());
  header += folder;
  try {
    const Seal seal = sealer_->SealHeader(header.data(), header.size());
    header.append(seal.Data(), seal.size);
  } catch (const MacError&) {
    return platform::kGenFailure;
  }
  if (const ErrorCode code = Append(header.data(), header.size()); code != kSuccess) return code;
  if (const ErrorCode code = WriteOut(); code != kSuccess) return code;
  end_ = static_cast<std::int64_t>(header.size());
  pending_ = 0;
  // The name too must survive a power loss, or the records would be lost with it.
  return platform::FlushFolder(platform::FolderOf(path_));
}

ErrorCode JournalWriter::Start(const std::string& chosen, const std::string& journalFolder, const journal::Key& key) {
  const std::int64_t started =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string folder;
  if (const ErrorCode code = platform::CurrentFolder(folder); code != kSuccess) return code;
  if (!chosen.empty()) {
    path_ = chosen;
    return Create(chosen, folder, started, key);
  }
  // Two runs in the same second get names of their own.
  ErrorCode code = kSuccess;
  for (int attempt = 1; attempt < 100; ++attempt) {
    path_ = InFolder(journalFolder, DefaultJournalName(started, attempt));
    code = Create(path_, folder, started, key);
    if (code != platform::kFileExists) break;
  }
  return code;
}

ErrorCode JournalWriter::Append(const void* data, std::size_t size) {
  buffer_.append(static_cast<const char*>(data), size);
  pending_ += size;
  if (buffer_.size() < kWriteBuffer) return kSuccess;
  const ErrorCode code = file_.Write(buffer_.data(), static_cast<std::uint32_t>(buffer_.size()));
  buffer_.clear();
  return code;
}

ErrorCode JournalWriter::WriteOut(bool flush) {
  if (!buffer_.empty()) {
    const ErrorCode code = file_.Write(buffer_.data(), static_cast<std::uint32_t>(buffer_.size()));
    buffer_.clear();
    if (code != kSuccess) return code;
  }
  return flush ? file_.Flush() : kSuccess;
}

void JournalWriter::WaitDurable(std::int64_t end) {
  std::unique_lock lock(flushMutex_);
  while (durable_ < end) {
    if (flushFailed_ != kSuccess) {
      throw JournalError(
          flushFailed_, "not cut, its record cannot be flushed to storage: " + platform::SystemErrorText(flushFailed_));
    }
    if (flushing_) {
      flushed_.wait(lock);
      continue;
    }
    // This thread flushes for every record written by now.
    flushing_ = true;
    lock.unlock();
    std::int64_t target = 0;
    {
      const std::lock_guard journal(mutex_);
      target = end_;
    }
    const ErrorCode code = file_.Flush();
    lock.lock();
    flushing_ = false;
    if (code != kSuccess) {
      flushFailed_ = code;
      const std::lock_guard journal(mutex_);
      broken_ = code;
    } else {
      durable_ = std::max(durable_, target);
    }
    flushed_.notify_all();
  }
}

bool JournalWriter::Rollback() {
  buffer_.clear();
  pending_ = 0;
  ErrorCode code = file_.Seek(end_);
  if (code == kSuccess) code = file_.SetEnd();
  if (code != kSuccess) broken_ = code;
  return code == kSuccess;
}

void JournalWriter::Refuse(ErrorCode code, const std::string& what) { throw JournalError(code, "not cut, " + what); }

void JournalWriter::Record(platform::File& page, const std::string& root, const std::string& rootIdentity,
                           const std::string& path, std::int64_t length, std::int64_t cut) {
  using namespace journal;
  if (broken_ != kSuccess) {
    Refuse(broken_, "the journal failed earlier: " + platform::SystemErrorText(broken_));
  }
  if (root.size() > kMaxName || path.size() > kMaxName) {
    Refuse(platform::kFilenameTooLong, "its name is too long for the journal");
  }
  if (rootIdentity.size() > kMaxIdentity) Refuse(kSuccess, "its folder's identity is too long for the journal");
  // A journal kept among the pages, matched by the mask, and holding a marker in what
  // it keeps: cutting it would cut the records.
  platform::FileIdentity pageIdentity;
  ErrorCode identified = page.Identity(pageIdentity);
  if (identified == kSuccess) identified = identified_;
  if (identified != kSuccess) {
    Refuse(identified, "it cannot be told from the journal: " + platform::SystemErrorText(identified));
  }
  if (pageIdentity.SameFile(identity_)) Refuse(kSuccess, "it is this run's journal");
  const auto pageFailed = [&](ErrorCode code) {
    Rollback();
    Refuse(code, "it cannot be read for the journal: " + platform::SystemErrorText(code));
  };
  const auto journalFailed = [&](ErrorCode code) {
    Rollback();
    Refuse(code, "its record cannot be written to the journal: " + platform::SystemErrorText(code));
  };

  try {
    // The kept part first: nothing goes to the journal until it has been read.
    Hash128 whole, kept;
    if (const ErrorCode code = page.Seek(0); code != kSuccess) pageFailed(code);
    if (const ErrorCode code = ReadRange(page, cut,
                                         [&](const char* data, std::size_t size) {
                                           whole.Update(data, size);
                                           kept.Update(data, size);
                                           return kSuccess;
                                         });
        code != kSuccess) {
      pageFailed(code);
    }

    RecordSeal seal = sealer_->Begin();
    const auto add = [&](const void* data, std::size_t size) {
      seal.Update(data, size);
      return Append(data, size);
    };
    CutHead head;
    head.rootSize = static_cast<std::uint32_t>(root.size());
    head.pathSize = static_cast<std::uint32_t>(path.size());
    head.identitySize = static_cast<std::uint32_t>(rootIdentity.size());
    head.number = records_ + 1;
    head.length = static_cast<std::uint64_t>(length);
    head.cut = static_cast<std::uint64_t>(cut);
    const HeadBytes<CutHead> bytes = Encode(head);
    std::string names(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    names += root;
    names += rootIdentity;
    names += path;
    if (const ErrorCode code = add(names.data(), names.size()); code != kSuccess) journalFailed(code);

    ErrorCode journalCode = kSuccess;
    const ErrorCode pageCode = ReadRange(page, length - cut, [&](const char* data, std::size_t size) {
      whole.Update(data, size);
      journalCode = add(data, size);
      return journalCode;
    });
    if (journalCode != kSuccess) journalFailed(journalCode);
    if (pageCode != kSuccess) pageFailed(pageCode);
    // Grown or shrunk while it was read (a system without sharing locks): the record
    // would not hold what the cut removes.
    std::int64_t now = -1;
    if (const ErrorCode code = page.Length(now); code != kSuccess) pageFailed(code);
    if (now != length) {
      Rollback();
      Refuse(kSuccess, "it changed while its record was written");
    }

    const Digest before = whole.Final(), keptHash = kept.Final();
    if (const ErrorCode code = add(before.data(), before.size()); code != kSuccess) journalFailed(code);
    if (const ErrorCode code = add(keptHash.data(), keptHash.size()); code != kSuccess) journalFailed(code);
    const Seal done = seal.Final();
    if (const ErrorCode code = Append(done.Data(), done.size); code != kSuccess) journalFailed(code);
    // Written, not yet flushed: WaitDurable flushes it with the records beside it.
    if (const ErrorCode code = WriteOut(false); code != kSuccess) journalFailed(code);
  } catch (const MacError& error) {
    Rollback();
    Refuse(platform::kGenFailure, std::string("its record cannot be sealed: ") + error.what());
  }
  ++records_;
  end_ += static_cast<std::int64_t>(pending_);
  pending_ = 0;
}

bool JournalWriter::RecordMove(std::uint64_t cut, const std::string& path, const platform::FileIdentity& identity) {
  using namespace journal;
  const std::lock_guard lock(mutex_);
  if (broken_ != kSuccess || !file_.IsOpen() || path.size() > kMaxName || cut == 0 || cut > records_) return false;
  std::string bytes(16, '\0');
  for (int i = 0; i < 8; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(identity.volume >> (8 * i));
    bytes[static_cast<std::size_t>(8 + i)] = static_cast<char>(identity.index >> (8 * i));
  }
  MoveHead head;
  head.pathSize = static_cast<std::uint32_t>(path.size());
  head.identitySize = static_cast<std::uint32_t>(bytes.size());
  head.place = records_ + moves_ + 1;
  head.cut = cut;
  std::string record;
  try {
    const HeadBytes<MoveHead> encoded = Encode(head);
    record.assign(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    record += path;
    record += bytes;
    RecordSeal seal = sealer_->Begin();
    seal.Update(record.data(), record.size());
    const Seal done = seal.Final();
    record.append(done.Data(), done.size);
  } catch (const MacError&) {
    return false;
  }
  ErrorCode code = Append(record.data(), record.size());
  if (code == kSuccess) code = WriteOut(false);
  if (code != kSuccess) {
    Rollback();
    return false;
  }
  ++moves_;
  end_ += static_cast<std::int64_t>(pending_);
  pending_ = 0;
  return true;
}

ErrorCode JournalWriter::Discard() {
  const ErrorCode closed = file_.Close();
  const ErrorCode removed = platform::RemoveSameFile(path_, identity_);
  if (removed == kSuccess) kept_ = false;
  return removed != kSuccess ? removed : closed;
}

ErrorCode JournalWriter::Finish() {
  using namespace journal;
  if (!file_.IsOpen()) return kSuccess;
  if (broken_ != kSuccess) {
    file_.Close();
    return broken_;
  }
  // Nothing to undo: a daily run that finds nothing leaves nothing behind.
  if (records_ == 0 && identified_ == kSuccess) return Discard();
  EndHead head;
  head.records = records_;
  std::string end;
  try {
    end = Sealed(head, *sealer_);
  } catch (const MacError&) {
    file_.Close();
    return platform::kGenFailure;
  }
  ErrorCode code = Append(end.data(), end.size());
  if (code == kSuccess) code = WriteOut();
  const ErrorCode closed = file_.Close();
  return code != kSuccess ? code : closed;
}

ErrorCode JournalWitness::AroundCut(platform::File& page, std::int64_t length, std::int64_t cut,
                                    const MakeCut& makeCut) {
  std::int64_t end = 0;
  {
    const std::lock_guard lock(journal_.mutex_);
    try {
      journal_.Record(page, root_, rootIdentity_, path_, length, cut);
    } catch (...) {
      // Record rolls back what it refuses; memory that ran out while it built the
      // record leaves a part of it, which must not stand before the next record or the
      // closing one.
      if (journal_.pending_ != 0) journal_.Rollback();
      throw;
    }
    end = journal_.Written();
    number_ = journal_.Records();
  }
  journal_.WaitDurable(end);
  return makeCut();
}

ErrorCode AppendUndoRecord(platform::File& journal, std::int64_t end, const journal::Sealer& sealer,
                           const journal::UndoHead& undo) {
  std::string record;
  try {
    record = Sealed(undo, sealer);
  } catch (const journal::MacError&) {
    return platform::kGenFailure;
  }
  ErrorCode code = journal.Seek(end);
  if (code == kSuccess) code = journal.Write(record.data(), static_cast<std::uint32_t>(record.size()));
  if (code == kSuccess) code = journal.Flush();
  // Half a record would read as damage: the journal goes back to where it ended.
  if (code != kSuccess && journal.Seek(end) == kSuccess) (void)journal.SetEnd();
  return code;
}

}  // namespace kovrin::cli
