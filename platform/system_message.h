#pragma once
// The backends' side of error_text.h. Only the platform layer includes this header.

#include <string>

#include "platform/error.h"

namespace kovrin::platform {

// The system's untrimmed text for code, or "" when the system has none (FormatMessageA
// on Windows; elsewhere the text Windows gives for the codes this layer returns).
std::string RawSystemMessage(ErrorCode code);

// Words made at run time for a failure's cause (ErrorCode::Words), kept for the rest of
// the program: the same text is kept once, so repeated failures cost no memory.
const char* KeptWords(const std::string& words);

// The system's own words for one of its error numbers: on POSIX the errno's name and
// text ("ENOENT: No such file or directory").
std::string OsErrorText(int number);

}  // namespace kovrin::platform
