#include "platform/sized_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kovrin::platform {
namespace {

// Behaves as GetWindowsDirectoryA does for a directory of the given text; a growth
// makes the text longer by that much on every call, as a path changed meanwhile.
struct FakeDirectoryCall {
  std::string text;
  std::size_t growth = 0;
  ErrorCode failure = kSuccess;
  int calls = 0;

  ErrorCode operator()(char* buffer, std::uint32_t size, std::uint32_t& result) {
    ++calls;
    if (failure != kSuccess) return failure;
    text.append(growth, 'x');
    if (text.size() + 1 > size) {
      std::memset(buffer, '?', size);  // what a careless reader would take for the path
      result = static_cast<std::uint32_t>(text.size() + 1);
      return kSuccess;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    result = static_cast<std::uint32_t>(text.size());
    return kSuccess;
  }
};

TEST(ReadSizedText, AsksAgainWithTheSizeNamedAndNeverKeepsACutText) {
  const std::string fits = "C:\\WINDOWS";
  const std::string exactly = "C:\\" + std::string(256, 'w');  // 259 + NUL: the whole buffer
  const std::string oneOver = "C:\\" + std::string(257, 'w');  // needs 261
  const std::string long_ = "\\\\?\\C:\\" + std::string(900, 'w');
  const struct {
    std::string text;
    int calls;
  } cases[] = {{fits, 1}, {exactly, 1}, {oneOver, 2}, {long_, 2}};
  for (const auto& c : cases) {
    FakeDirectoryCall call{c.text};
    std::string text;
    EXPECT_EQ(ReadSizedText(std::ref(call), kMaxPath, text), kSuccess);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(call.calls, c.calls) << c.text.size();
  }
}

TEST(ReadSizedText, FailuresLeaveTheTextAlone) {
  FakeDirectoryCall failing{"C:\\WINDOWS", 0, kAccessDenied};
  std::string text = "before";
  EXPECT_EQ(ReadSizedText(std::ref(failing), kMaxPath, text), kAccessDenied);
  EXPECT_EQ(text, "before");

  FakeDirectoryCall growing{std::string(300, 'w'), 500};
  EXPECT_EQ(ReadSizedText(std::ref(growing), kMaxPath, text), kInsufficientBuffer);
  EXPECT_EQ(text, "before");
}

}  // namespace
}  // namespace kovrin::platform
