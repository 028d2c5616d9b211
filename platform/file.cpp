#include "platform/file.h"

#include <utility>

#include "platform/fault.h"

// Ownership of the open handle, and the length the open was told, are the same on
// every system; each backend opens, uses and releases the handle its own way.
namespace kovrin::platform {

File::~File() {
  if (IsOpen()) Release(handle_, letGoOfCache_);
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)),
      identity_(other.identity_),
      knownIdentity_(other.knownIdentity_),
      knownLength_(std::exchange(other.knownLength_, -1)),
      mayHaveHoles_(other.mayHaveHoles_),
      heldByAnother_(std::exchange(other.heldByAnother_, false)),
      letGoOfCache_(std::exchange(other.letGoOfCache_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) Release(handle_, letGoOfCache_);
    handle_ = std::exchange(other.handle_, kInvalid);
    identity_ = other.identity_;
    knownIdentity_ = other.knownIdentity_;
    knownLength_ = std::exchange(other.knownLength_, -1);
    mayHaveHoles_ = other.mayHaveHoles_;
    heldByAnother_ = std::exchange(other.heldByAnother_, false);
    letGoOfCache_ = std::exchange(other.letGoOfCache_, false);
  }
  return *this;
}

void File::Adopt(std::intptr_t handle, const FileIdentity* identity, bool mayHaveHoles) {
  handle_ = handle;
  knownIdentity_ = identity != nullptr;
  identity_ = identity != nullptr ? *identity : FileIdentity{};
  knownLength_ = identity != nullptr ? identity->size : -1;
  mayHaveHoles_ = mayHaveHoles;
  heldByAnother_ = false;
  letGoOfCache_ = false;
}

ErrorCode File::Length(std::int64_t& length) {
  if (ErrorCode code = fault::Injected(Op::Length)) return code;
  if (knownLength_ >= 0) {
    length = std::exchange(knownLength_, -1);
    return kSuccess;
  }
  return SystemLength(length);
}

// Any other use of the handle may change the file, or come after another's change: the
// length is asked of the system again.
ErrorCode File::Read(void* buffer, std::uint32_t count, std::uint32_t& done) {
  knownLength_ = -1;
  return SystemRead(buffer, count, done);
}

ErrorCode File::Write(const void* data, std::uint32_t count) {
  knownLength_ = -1;
  return SystemWrite(data, count);
}

ErrorCode File::Seek(std::int64_t offset) {
  knownLength_ = -1;
  return SystemSeek(offset);
}

ErrorCode File::SetEnd() {
  knownLength_ = -1;
  return SystemSetEnd();
}

ErrorCode File::NextDataRange(std::int64_t from, std::int64_t& data, std::int64_t& end) {
  knownLength_ = -1;
  return SystemNextDataRange(from, data, end);
}

ErrorCode File::Close() {
  knownLength_ = -1;
  return SystemClose();
}

}  // namespace kovrin::platform
