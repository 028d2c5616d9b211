#pragma once
// Reading a text from a call that writes into the caller's buffer and, when the
// buffer is too small, answers with the size it needs instead (GetWindowsDirectoryA
// and its kin).

#include <cstdint>
#include <functional>
#include <string>

#include "platform/error.h"

namespace kovrin::platform {

// Windows' path limit, the first buffer size worth trying for a path.
inline constexpr std::uint32_t kMaxPath = 260;

// Given a buffer and its size in characters, writes the text and sets result to its
// length, or sets result to the size needed (its NUL included) when the text does not
// fit; returns 0, or the error code when it failed.
using SizedTextCall = std::function<ErrorCode(char* buffer, std::uint32_t size, std::uint32_t& result)>;

// Calls with firstSize, and again with the size asked for until the text fits. text
// is set only on success: never to a cut or unwritten text. A text that keeps
// growing between calls gives up with kInsufficientBuffer.
ErrorCode ReadSizedText(const SizedTextCall& call, std::uint32_t firstSize, std::string& text);

}  // namespace kovrin::platform
