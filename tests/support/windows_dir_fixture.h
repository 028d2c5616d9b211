#pragma once
// A Windows directory that the clean-up tests may put the worm's files into.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kovrin::test {

// Sets an environment variable while the object lives (unsets it for nullopt), then
// puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// On POSIX a fresh Wine prefix in a temporary folder, with WINEPREFIX pointing at it
// while the object lives. On Windows (a throwaway Wine prefix in the tests) the
// system's own directory: the object refuses it when a worm file is there already,
// and removes what the test put there when it goes.
class TestWindowsDir {
 public:
  TestWindowsDir();
  ~TestWindowsDir();
  TestWindowsDir(const TestWindowsDir&) = delete;
  TestWindowsDir& operator=(const TestWindowsDir&) = delete;

  // Non-empty when the directory must not be used; the test skips with it.
  const std::string& SkipReason() const { return skipReason_; }
  // As GetWindowsDir reports it.
  const std::string& Windows() const { return windows_; }
  std::string InWindows(const std::string& name) const;
  std::string InSystem(const std::string& name) const;
  // The worm's dropped files, in the order the clean-up deletes them.
  std::vector<std::string> WormFiles() const;

  // Creates a small file, or a directory, at path; removed again at the end.
  void PutFile(const std::string& path);
  void PutDirectory(const std::string& path);

 private:
  std::unique_ptr<TempDir> prefix_;
  std::unique_ptr<ScopedEnv> env_;
  std::string windows_;
  std::string skipReason_;
  std::vector<std::string> created_;
};

}  // namespace kovrin::test
