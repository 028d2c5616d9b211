#include "cli/journal/reader.h"

#include <algorithm>
#include <cstring>

#include "platform/error_text.h"

namespace kovrin::cli {

namespace {

using namespace journal;
using platform::ErrorCode;
using platform::kSuccess;

enum class Step { Whole, Short, Failed };

// The journal read front to back through one buffer, its offset counted.
class Source {
 public:
  explicit Source(platform::File& file) : file_(file), buffer_(64 * 1024, '\0') {}

  // Appends the next count bytes to out; Short when the journal ends first.
  Step Take(std::uint64_t count, std::string& out) {
    return Pass(count, [&](const char* data, std::size_t size) { out.append(data, size); });
  }
  // Feeds the next count bytes to seal.
  Step Feed(std::uint64_t count, RecordSeal& seal) {
    return Pass(count, [&](const char* data, std::size_t size) { seal.Update(data, size); });
  }
  bool AtEnd() { return Fill() && available_ == 0; }

  std::int64_t Offset() const { return offset_; }
  ErrorCode Code() const { return code_; }

 private:
  template <typename Sink>
  Step Pass(std::uint64_t count, Sink sink) {
    while (count > 0) {
      if (!Fill()) return Step::Failed;
      if (available_ == 0) return Step::Short;
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(count, available_));
      sink(buffer_.data() + at_, size);
      at_ += size;
      available_ -= size;
      offset_ += static_cast<std::int64_t>(size);
      count -= size;
    }
    return Step::Whole;
  }

  // False when a read failed; available_ stays 0 at the end of the journal.
  bool Fill() {
    if (available_ > 0) return true;
    std::uint32_t got = 0;
    code_ = file_.Read(buffer_.data(), static_cast<std::uint32_t>(buffer_.size()), got);
    at_ = 0;
    available_ = got;
    return code_ == kSuccess;
  }

  platform::File& file_;
  std::string buffer_;
  std::size_t at_ = 0, available_ = 0;
  std::int64_t offset_ = 0;
  ErrorCode code_ = kSuccess;
};

const unsigned char* Bytes(const std::string& text, std::size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(text.data()) + at;
}

class Reader {
 public:
  Reader(platform::File& file, const ReadRules& rules) : in_(file), rules_(rules) {}

  JournalContents Read() {
    try {
      if (ReadHeader()) {
        while (ReadRecord()) {
        }
      }
    } catch (const MacError& error) {
      Fail(DamageKind::Failed, in_.Offset(), error.what(), platform::kGenFailure);
    }
    return std::move(contents_);
  }

 private:
  // Notes what stopped the reading at the place of the record being read; false, to
  // stop there.
  bool Fail(DamageKind kind, std::int64_t offset, std::string what, ErrorCode code = kSuccess) {
    contents_.damage = JournalDamage{kind, place_, offset, code, std::move(what)};
    return false;
  }
  bool Damage(std::int64_t offset, std::string what) { return Fail(DamageKind::Damaged, offset, std::move(what)); }
  bool Failed(std::int64_t offset) {
    return Fail(DamageKind::Failed, offset, "cannot be read: " + platform::SystemErrorText(in_.Code()), in_.Code());
  }
  // A record (or its part) of count more bytes into out; false (with the reason
  // noted) when they are not all there.
  bool TakeAll(std::int64_t start, std::uint64_t count, std::string& out, const char* inside = "it") {
    switch (in_.Take(count, out)) {
      case Step::Failed: return Failed(start);
      case Step::Short: return Damage(start, std::string("incomplete: the journal ends inside ") + inside);
      case Step::Whole: return true;
    }
    return false;
  }

  bool ReadHeader() {
    std::string head;
    const Step step = in_.Take(kHeadSize<HeaderHead>, head);
    if (step == Step::Failed) return Failed(0);
    const std::size_t shown = std::min(head.size(), kMagic.size());
    if (head.empty() || head.compare(0, shown, kMagic, 0, shown) != 0) {
      return Damage(0, "not a KOVRIN journal (it does not begin with the journal's mark)");
    }
    if (step == Step::Short) return Damage(0, "incomplete: the journal ends inside its header");
    const HeaderHead fields = Decode<HeaderHead>(Bytes(head));
    if (fields.version < kOldVersion || fields.version > kVersion) {
      return Damage(0, "written in format version " + std::to_string(fields.version) +
                           "; this program reads versions " + std::to_string(kOldVersion) + " to " +
                           std::to_string(kVersion));
    }
    // Known from here on, for the words of a refusal.
    contents_.version = fields.version;
    if (fields.version == kOldVersion && !rules_.acceptOldVersion) {
      return Fail(DamageKind::Refused, 0,
                  "written in format version 1, whose checksums anyone can compute: nothing shows who wrote it");
    }
    if (fields.version != kOldVersion && rules_.key == nullptr) {
      return Fail(DamageKind::Refused, 0, "sealed with a journal key, and there is none to check it with");
    }
    if (fields.folderSize > kMaxName) {
      return Damage(0, "damaged: it names a folder of " + std::to_string(fields.folderSize) + " bytes");
    }
    contents_.sealer.emplace(fields.version, rules_.key);
    const std::size_t sealSize = contents_.sealer->Size();
    const std::size_t nonceSize = NonceSize(fields.version);
    if (!TakeAll(0, nonceSize + std::uint64_t{fields.folderSize} + sealSize, head, "its header")) return false;
    const std::size_t sealed = head.size() - sealSize;
    if (!contents_.sealer->SealHeader(head.data(), sealed).Matches(Bytes(head, sealed))) {
      contents_.sealer.reset();
      if (fields.version == kOldVersion) return Damage(0, "damaged: its hash does not match");
      return Fail(DamageKind::Foreign, 0,
                  "not sealed with your journal key: another user or another machine wrote it, or it was altered");
    }
    contents_.version = fields.version;
    contents_.started = fields.started;
    contents_.folder = head.substr(kHeadSize<HeaderHead> + nonceSize, fields.folderSize);
    contents_.end = in_.Offset();
    return true;
  }

  bool ReadRecord() {
    place_ = contents_.records.size() + moves_ + contents_.undos.size() + (contents_.closed ? 2 : 1);
    const std::int64_t start = in_.Offset();
    std::string head;
    const Step step = in_.Take(kKindSize, head);
    if (step == Step::Failed) return Failed(start);
    if (head.empty()) {
      if (contents_.closed) return false;  // the end of a whole journal
      return Fail(DamageKind::Unfinished, start,
                  "missing: the journal ends without the run's closing record (the repair was stopped "
                  "before its end, or the journal was cut short)");
    }
    if (step == Step::Short) return Damage(start, "incomplete: the journal ends inside it");
    const bool ok = [&] {
      if (!contents_.closed && head == CutHead::kLead) return ReadCut(start, head);
      if (!contents_.closed && head == EndHead::kLead) return ReadEnd(start, head);
      const bool sealed = contents_.version != kOldVersion;
      if (!contents_.closed && sealed && head == MoveHead::kLead) return ReadMove(start, head);
      if (contents_.closed && sealed && head == UndoHead::kLead) return ReadUndo(start, head);
      if (contents_.closed) return Damage(start, "damaged: bytes follow the run's closing record");
      return Damage(start, "damaged: not a record of a known kind");
    }();
    if (ok) contents_.end = in_.Offset();
    return ok;
  }

  // The rest of a record's head after its kind, into head.
  template <typename Head>
  bool TakeHead(std::int64_t start, std::string& head) {
    return TakeAll(start, kHeadSize<Head> - kKindSize, head);
  }
  // The seal that ends a record, compared with seal.
  bool CheckSeal(std::int64_t start, RecordSeal& seal, const char* what) {
    std::string stored;
    if (!TakeAll(start, contents_.sealer->Size(), stored)) return false;
    if (!seal.Final().Matches(Bytes(stored))) return Damage(start, what);
    return true;
  }

  bool ReadCut(std::int64_t start, std::string& head) {
    if (!TakeHead<CutHead>(start, head)) return false;
    const CutHead fields = Decode<CutHead>(Bytes(head));
    const std::uint32_t maxIdentity = contents_.version == kOldVersion ? 0 : kMaxIdentity;
    if (fields.identitySize > maxIdentity || fields.rootSize > kMaxName || fields.pathSize > kMaxName ||
        fields.length > kMaxLength || fields.cut > fields.length) {
      return Damage(start, "damaged: its sizes cannot be");
    }
    // Cuts are numbered among themselves; renames between them have places of their own.
    if (fields.number != contents_.records.size() + 1) {
      return Damage(start, "damaged: numbered " + std::to_string(fields.number) + " in place " +
                               std::to_string(contents_.records.size() + 1));
    }
    CutRecord record;
    record.offset = start;
    record.number = fields.number;
    record.length = static_cast<std::int64_t>(fields.length);
    record.cut = static_cast<std::int64_t>(fields.cut);
    if (!TakeAll(start, std::uint64_t{fields.rootSize} + fields.identitySize + fields.pathSize, head)) return false;
    std::size_t at = kHeadSize<CutHead>;
    record.root = head.substr(at, fields.rootSize);
    record.rootIdentity = head.substr(at += fields.rootSize, fields.identitySize);
    record.path = head.substr(at += fields.identitySize, fields.pathSize);
    record.cutPath = record.path;
    RecordSeal seal = contents_.sealer->Begin();
    seal.Update(head.data(), head.size());
    record.removedAt = in_.Offset();
    switch (in_.Feed(fields.length - fields.cut, seal)) {
      case Step::Failed: return Failed(start);
      case Step::Short: return Damage(start, "incomplete: the journal ends inside it");
      case Step::Whole: break;
    }
    std::string hashes;
    if (!TakeAll(start, 2 * kDigestSize, hashes)) return false;
    seal.Update(hashes.data(), hashes.size());
    if (!CheckSeal(start, seal, "damaged: its seal does not match")) return false;
    std::memcpy(record.before.data(), hashes.data(), kDigestSize);
    std::memcpy(record.kept.data(), hashes.data() + kDigestSize, kDigestSize);
    contents_.records.push_back(std::move(record));
    return true;
  }

  bool ReadMove(std::int64_t start, std::string& head) {
    if (!TakeHead<MoveHead>(start, head)) return false;
    const MoveHead fields = Decode<MoveHead>(Bytes(head));
    if (fields.pathSize > kMaxName || fields.identitySize > kMaxIdentity) {
      return Damage(start, "damaged: its sizes cannot be");
    }
    if (fields.place != place_ || fields.cut == 0 || fields.cut > contents_.records.size()) {
      return Damage(start, "damaged: a rename out of its place");
    }
    if (!TakeAll(start, std::uint64_t{fields.pathSize} + fields.identitySize, head)) return false;
    RecordSeal seal = contents_.sealer->Begin();
    seal.Update(head.data(), head.size());
    if (!CheckSeal(start, seal, "damaged: its seal does not match")) return false;
    contents_.records[fields.cut - 1].path = head.substr(kHeadSize<MoveHead>, fields.pathSize);
    ++moves_;
    return true;
  }

  bool ReadEnd(std::int64_t start, std::string& head) {
    if (!TakeHead<EndHead>(start, head)) return false;
    RecordSeal seal = contents_.sealer->Begin();
    seal.Update(head.data(), head.size());
    if (!CheckSeal(start, seal, "damaged: the run's closing record does not check")) return false;
    const EndHead fields = Decode<EndHead>(Bytes(head));
    if (fields.reserved != 0) return Damage(start, "damaged: the run's closing record does not check");
    if (fields.records != contents_.records.size()) {
      return Damage(start, "damaged: the run's closing record counts " + std::to_string(fields.records) + " records");
    }
    contents_.closed = true;
    return true;
  }

  bool ReadUndo(std::int64_t start, std::string& head) {
    if (!TakeHead<UndoHead>(start, head)) return false;
    RecordSeal seal = contents_.sealer->Begin();
    seal.Update(head.data(), head.size());
    if (!CheckSeal(start, seal, "damaged: the record of an undo does not check")) return false;
    const UndoHead fields = Decode<UndoHead>(Bytes(head));
    if (fields.reserved != 0) return Damage(start, "damaged: the record of an undo does not check");
    contents_.undos.push_back(UndoNote{fields.at, fields.restored, fields.intact, fields.changedSince, fields.errors});
    return true;
  }

  Source in_;
  ReadRules rules_;
  JournalContents contents_;
  std::uint64_t place_ = 0;
  std::uint64_t moves_ = 0;
};

}  // namespace

std::string JournalDamage::Describe() const {
  const std::string where = record == 0 ? "header" : "record " + std::to_string(record);
  return where + " (byte " + std::to_string(offset) + "): " + what;
}

JournalContents ReadJournal(platform::File& file, const ReadRules& rules) { return Reader(file, rules).Read(); }

}  // namespace kovrin::cli
