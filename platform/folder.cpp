#include "platform/folder.h"

#include <string_view>
#include <utility>

#include "platform/path.h"

// What every backend shares: ownership of the handle and the path syntax of SplitBelow.
namespace kovrin::platform {

Folder::~Folder() { Close(); }

Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)), systemName_(std::move(other.systemName_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalid);
    systemName_ = std::move(other.systemName_);
  }
  return *this;
}

void Folder::Give(File& file, std::intptr_t handle, const FileIdentity& identity, bool mayHaveHoles) {
  file.Adopt(handle, &identity, mayHaveHoles);
}

FolderListing::~FolderListing() { Close(); }

namespace {

bool Windows() { return PathSeparator() == '\\'; }

bool Slash(char c) { return c == '/' || (Windows() && c == '\\'); }

// The length of the part of a path that does not depend on the current folder, or on
// Windows on the current folder of a drive: "/", "C:\", "C:", "\", "\\server\share\".
std::size_t AnchorLength(std::string_view path) {
  if (!Windows()) return !path.empty() && path.front() == '/' ? 1 : 0;
  if (path.size() >= 2 && Slash(path[0]) && Slash(path[1])) {
    // \\server\share\: the server and the share name belong to the anchor.
    std::size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !Slash(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && Slash(path[2]) ? 3 : 2;
  return !path.empty() && Slash(path.front()) ? 1 : 0;
}

}  // namespace

bool SplitBelow(const std::string& root, const std::string& path, std::string& start, std::string& relative) {
  std::string_view rest(path);
  if (root.empty()) {
    const std::size_t anchor = AnchorLength(rest);
    start.assign(rest.substr(0, anchor));
    rest.remove_prefix(anchor);
  } else {
    std::string_view base(root);
    const std::size_t anchor = AnchorLength(base);
    while (base.size() > anchor && Slash(base.back())) base.remove_suffix(1);
    if (!rest.starts_with(base)) return false;
    rest.remove_prefix(base.size());
    // "site" is no root of "site2/page.htm".
    if (!rest.empty() && !Slash(rest.front()) && !(base.size() == anchor && anchor > 0)) return false;
    start = root;
  }
  relative.clear();
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !Slash(rest[end])) ++end;
    const std::string_view part = rest.substr(0, end);
    if (part == "..") return false;  // could climb out of the folder held
    if (!part.empty() && part != ".") {
      if (!relative.empty()) relative += PathSeparator();
      relative += part;
    }
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  return !relative.empty();
}

}  // namespace kovrin::platform
