#include "cli/journal/reader.h"

#include <algorithm>
#include <cstring>

#include "cli/journal/hash.h"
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
  // Feeds the next count bytes to hash.
  Step Hash(std::uint64_t count, Hash128& hash) {
    return Pass(count, [&](const char* data, std::size_t size) { hash.Update(data, size); });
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

bool Matches(const Digest& digest, const std::string& text, std::size_t at) {
  return std::memcmp(digest.data(), text.data() + at, digest.size()) == 0;
}

class Reader {
 public:
  explicit Reader(platform::File& file) : in_(file) {}

  JournalContents Read() {
    if (ReadHeader()) {
      while (ReadRecord()) {
      }
    }
    return std::move(contents_);
  }

 private:
  // Notes the damage at the place of the record being read; false, to stop there.
  bool Damage(std::int64_t offset, std::string what, ErrorCode code = kSuccess) {
    contents_.damage = JournalDamage{place_, offset, code, std::move(what)};
    return false;
  }
  bool Failed(std::int64_t offset) {
    return Damage(offset, "cannot be read: " + platform::SystemErrorText(in_.Code()), in_.Code());
  }

  bool ReadHeader() {
    std::string head;
    const Step step = in_.Take(kHeaderFixed, head);
    if (step == Step::Failed) return Failed(0);
    const std::size_t shown = std::min(head.size(), kMagic.size());
    if (head.empty() || head.compare(0, shown, kMagic, 0, shown) != 0) {
      return Damage(0, "not a KOVRIN journal (it does not begin with the journal's mark)");
    }
    if (step == Step::Short) return Damage(0, "incomplete: the journal ends inside its header");
    const std::uint32_t version = GetU32(Bytes(head, 8));
    if (version != kVersion) {
      return Damage(0, "written in format version " + std::to_string(version) + "; this program reads version " +
                           std::to_string(kVersion));
    }
    const std::uint32_t folder = GetU32(Bytes(head, 12));
    if (folder > kMaxName) return Damage(0, "damaged: it names a folder of " + std::to_string(folder) + " bytes");
    std::string rest;
    switch (in_.Take(std::uint64_t{folder} + kDigestSize, rest)) {
      case Step::Failed: return Failed(0);
      case Step::Short: return Damage(0, "incomplete: the journal ends inside its header");
      case Step::Whole: break;
    }
    Hash128 hash;
    hash.Update(head.data(), head.size());
    hash.Update(rest.data(), folder);
    const Digest digest = hash.Final();
    if (!Matches(digest, rest, folder)) return Damage(0, "damaged: its hash does not match");
    contents_.version = version;
    contents_.started = static_cast<std::int64_t>(GetU64(Bytes(head, 16)));
    contents_.folder = rest.substr(0, folder);
    seed_ = SeedOf(digest);
    return true;
  }

  bool ReadRecord() {
    place_ = contents_.records.size() + 1;
    const std::int64_t start = in_.Offset();
    std::string head;
    const Step step = in_.Take(kKindSize, head);
    if (step == Step::Failed) return Failed(start);
    if (head.empty()) {
      return Damage(start,
                    "missing: the journal ends without the run's closing record (the repair was stopped "
                    "before its end, or the journal was cut short)");
    }
    if (step == Step::Short) return Damage(start, "incomplete: the journal ends inside it");
    if (head == kCutKind) return ReadCut(start, head);
    if (head == kEndKind) return ReadEnd(start, head);
    return Damage(start, "damaged: not a record of a known kind");
  }

  // Reads the rest of a record's count bytes into head; false (with the damage noted)
  // when they are not all there.
  bool TakeRest(std::int64_t start, std::uint64_t count, std::string& head) {
    switch (in_.Take(count, head)) {
      case Step::Failed: return Failed(start);
      case Step::Short: return Damage(start, "incomplete: the journal ends inside it");
      case Step::Whole: return true;
    }
    return false;
  }

  bool ReadCut(std::int64_t start, std::string& head) {
    if (!TakeRest(start, kCutFixed - kKindSize, head)) return false;
    CutRecord record;
    record.offset = start;
    const std::uint32_t rootSize = GetU32(Bytes(head, 4)), pathSize = GetU32(Bytes(head, 8));
    record.number = GetU64(Bytes(head, 16));
    const std::uint64_t length = GetU64(Bytes(head, 24)), cut = GetU64(Bytes(head, 32));
    if (GetU32(Bytes(head, 12)) != 0 || rootSize > kMaxName || pathSize > kMaxName || length > kMaxLength ||
        cut > length) {
      return Damage(start, "damaged: its sizes cannot be");
    }
    if (record.number != place_) {
      return Damage(start,
                    "damaged: numbered " + std::to_string(record.number) + " in place " + std::to_string(place_));
    }
    record.length = static_cast<std::int64_t>(length);
    record.cut = static_cast<std::int64_t>(cut);
    if (!TakeRest(start, std::uint64_t{rootSize} + pathSize, head)) return false;
    record.root = head.substr(kCutFixed, rootSize);
    record.path = head.substr(kCutFixed + rootSize, pathSize);
    Hash128 check(seed_);
    check.Update(head.data(), head.size());
    record.removedAt = in_.Offset();
    switch (in_.Hash(length - cut, check)) {
      case Step::Failed: return Failed(start);
      case Step::Short: return Damage(start, "incomplete: the journal ends inside it");
      case Step::Whole: break;
    }
    std::string hashes;
    if (!TakeRest(start, 3 * kDigestSize, hashes)) return false;
    check.Update(hashes.data(), 2 * kDigestSize);
    if (!Matches(check.Final(), hashes, 2 * kDigestSize)) return Damage(start, "damaged: its checksum does not match");
    std::memcpy(record.before.data(), hashes.data(), kDigestSize);
    std::memcpy(record.kept.data(), hashes.data() + kDigestSize, kDigestSize);
    contents_.records.push_back(std::move(record));
    return true;
  }

  bool ReadEnd(std::int64_t start, std::string& head) {
    if (!TakeRest(start, kEndFixed - kKindSize + kDigestSize, head)) return false;
    Hash128 check(seed_);
    check.Update(head.data(), kEndFixed);
    if (!Matches(check.Final(), head, kEndFixed) || GetU32(Bytes(head, 4)) != 0) {
      return Damage(start, "damaged: the run's closing record does not check");
    }
    if (GetU64(Bytes(head, 8)) != contents_.records.size()) {
      return Damage(start,
                    "damaged: the run's closing record counts " + std::to_string(GetU64(Bytes(head, 8))) + " records");
    }
    place_ = contents_.records.size() + 2;
    const bool atEnd = in_.AtEnd();
    if (!atEnd && in_.Code() != kSuccess) return Failed(in_.Offset());
    if (!atEnd) return Damage(in_.Offset(), "damaged: bytes follow the run's closing record");
    return false;
  }

  Source in_;
  JournalContents contents_;
  std::uint64_t seed_ = 0;
  std::uint64_t place_ = 0;
};

}  // namespace

std::string JournalDamage::Describe() const {
  const std::string where = record == 0 ? "header" : "record " + std::to_string(record);
  return where + " (byte " + std::to_string(offset) + "): " + what;
}

JournalContents ReadJournal(platform::File& file) { return Reader(file).Read(); }

}  // namespace kovrin::cli
