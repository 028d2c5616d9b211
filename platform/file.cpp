#include "platform/file.h"

#include <utility>

// Ownership of the open handle is the same on every system; each backend opens,
// uses and releases it its own way.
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

}  // namespace kovrin::platform
