#pragma once
// Holding a file the way another program would, and telling whether this process
// still has a file open.

#include <cstdint>
#include <memory>
#include <string>

namespace kovrin::test {

// Opens path for reading and writing with no sharing, as an editor locking the file
// would. Only Windows enforces this on other openers; elsewhere Supported() is false.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(const std::string& path);
  ~ExclusiveHold();
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

  static bool Supported();
  bool Held() const;

 private:
  std::intptr_t handle_;
};

// True while this process has path open.
bool IsOpenHere(const std::string& path);

}  // namespace kovrin::test
