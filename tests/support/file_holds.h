#pragma once
// Holding a file the way another program would, and telling whether this process
// still has a file open.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/fault.h"

namespace kovrin::test {

// ERROR_LOCK_VIOLATION: what a read meets in a part of a file that another program
// has locked. No call here makes one happen; the fault seam gives it.
inline constexpr platform::ErrorCode kLockViolation = 33;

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

// The call that a file held by another program makes fail, and how: the nth next call
// of op (1 = the very next) fails with code.
struct HeldFailure {
  platform::Op op;
  platform::ErrorCode code;
  int nth = 1;
};

// A file that another program holds, made one of two ways: through the fault seam,
// where the call fails as the system would make it fail, or for real by an
// ExclusiveHold, where the system enforces it.
class HeldFile {
 public:
  HeldFile(bool throughSeam, const HeldFailure& failure) : throughSeam_(throughSeam), failure_(failure) {}

  // Holds path until Release() or the end of the case. False, with a failure
  // recorded, when the real hold could not be taken.
  bool Hold(const std::string& path);
  void Release();

 private:
  bool throughSeam_;
  HeldFailure failure_;
  platform::fault::Scope faults_;
  std::optional<ExclusiveHold> hold_;
};

// Runs test twice, each time traced by its way of holding: first through the fault
// seam, then held for real, which is skipped with whyOnlyWindows where the system
// does not enforce holds. The skip comes last so that it ends nothing else.
void ForEachWayOfHolding(const HeldFailure& failure, const char* whyOnlyWindows,
                         const std::function<void(HeldFile&)>& test);

}  // namespace kovrin::test
