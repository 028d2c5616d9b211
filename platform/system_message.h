#pragma once
// The backends' side of error_text.h. Only the platform layer includes this header.

#include <string>

#include "platform/error.h"

namespace kovrin::platform {

// The system's untrimmed text for code, or "" when the system has none (FormatMessageA
// on Windows; elsewhere the text Windows gives for the codes this layer returns).
std::string RawSystemMessage(ErrorCode code);

// Keeps, for the calling thread, the operating system's own words for a failure whose
// code alone loses them (on POSIX an errno without a Windows code of its own, which
// becomes a general failure): SystemErrorText(code) shows them in brackets after its
// text. They stay until this thread's next failure that has its own code (a mapped
// errno, or one the test seam injects) forgets them.
void KeepOsError(ErrorCode code, std::string osText) noexcept;
void ForgetOsError() noexcept;

}  // namespace kovrin::platform
