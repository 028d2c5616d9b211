#include "platform/directory_search.h"

#include <utility>

// Ownership of the open search is the same on every system; each backend opens,
// advances and closes it its own way.
namespace kovrin::platform {

DirectorySearch::~DirectorySearch() { Close(); }

DirectorySearch::DirectorySearch(DirectorySearch&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), attributeSet_(other.attributeSet_) {}

DirectorySearch& DirectorySearch::operator=(DirectorySearch&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    attributeSet_ = other.attributeSet_;
  }
  return *this;
}

}  // namespace kovrin::platform
