#pragma once
// Folder shapes the file discovery must survive: links between folders, chains deeper
// than the system's path limit, and a thread with a small stack to run a walk on.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace kovrin::test {

// A link at link to the folder target: a symbolic link, made natively on POSIX and by
// /bin/ln under Wine, which lists it as a reparse point (Wine 8 makes no junctions:
// FSCTL_SET_REPARSE_POINT fails with error 50). Removing it leaves what it leads to
// alone; the temporary folder's own clean-up could walk into it instead.
class FolderLink {
 public:
  FolderLink(std::filesystem::path link, const std::filesystem::path& target);
  ~FolderLink();
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;

  // False, with the reason in Why(), when the system could not make the link.
  bool Made() const { return made_; }
  const std::string& Why() const { return why_; }

 private:
  std::filesystem::path link_;
  bool made_ = false;
  std::string why_;
};

// root/name/name/... levels deep, each folder holding an empty file called fileName;
// built and removed step by step so that it may reach past the system's path limit.
class DeepChain {
 public:
  DeepChain(std::filesystem::path root, std::string name, int levels, std::string fileName);
  ~DeepChain();
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;

  int Levels() const { return levels_; }

 private:
  std::filesystem::path root_;
  std::string name_;
  int levels_;
  std::string fileName_;
};

// Gives path the hidden and system attributes. False where the system has no such
// attributes (POSIX).
bool MakeHiddenAndSystem(const std::filesystem::path& path);

// Runs work to its end on a new thread whose stack holds stackBytes, and rethrows
// what escaped it. A stack overflow there ends the test process.
void RunOnSmallStack(std::size_t stackBytes, const std::function<void()>& work);

}  // namespace kovrin::test
