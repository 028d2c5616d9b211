#include "support/file_holds.h"

#include <gtest/gtest.h>

namespace kovrin::test {

bool HeldFile::Hold(const std::string& path) {
  if (throughSeam_) {
    platform::fault::FailNth(failure_.op, failure_.code, failure_.nth);
    return true;
  }
  hold_.emplace(path);
  EXPECT_TRUE(hold_->Held()) << "could not hold " << path;
  return hold_->Held();
}

void HeldFile::Release() {
  platform::fault::Clear();
  hold_.reset();
}

void ForEachWayOfHolding(const HeldFailure& failure, const char* whyOnlyWindows,
                         const std::function<void(HeldFile&)>& test) {
  const struct {
    const char* how;
    bool throughSeam;
  } ways[] = {
      {"through the fault seam", true}, {"held by another program", false},  // last: it may skip
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    if (!way.throughSeam && !ExclusiveHold::Supported()) {
      GTEST_SKIP() << whyOnlyWindows;
    }
    HeldFile held(way.throughSeam, failure);
    test(held);
  }
}

}  // namespace kovrin::test
