#pragma once
// The backends' side of error_text.h. Only the platform layer includes this header.

#include <string>

#include "platform/error.h"

namespace kovrin::platform {

// The system's untrimmed text for code, or "" when the system has none (FormatMessageA
// on Windows; elsewhere the text Windows gives for the codes this layer returns).
std::string RawSystemMessage(ErrorCode code);

// Keeps, for the calling thread, the cause of a failure that the layer returns as code:
// the operating system's own error number (an errno; 0 where none stands behind it)
// and, where the system's text for that number would mislead, the layer's own words
// (a text that lives as long as the program). SystemErrorText(code) and
// OsErrorNumber(code) tell of it until the thread's next failure: every failure of a
// backend that keeps causes either keeps its own or forgets the last one, so that no
// earlier failure's words are ever shown with a later code.
void KeepOsError(ErrorCode code, int number, const char* words = nullptr) noexcept;
void ForgetOsError() noexcept;

// The system's own words for one of its error numbers: on POSIX the errno's name and
// text ("ENOENT: No such file or directory").
std::string OsErrorText(int number);

}  // namespace kovrin::platform
