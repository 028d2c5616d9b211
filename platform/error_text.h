#pragma once
// The system's own words for an error code, for messages the user reads.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace kovrin::platform {

// The system's words for a failure. Where the operating system's own error stands
// behind the code (on POSIX every errno: the Windows code stands in for it), they are
// that error's: "ENOENT: No such file or directory", "EROFS: Read-only file system",
// or the layer's own words where it refused by a rule of its own ("read-only: nobody
// may write it"). Otherwise the system's message for code (FormatMessage on Windows),
// trimmed by TrimSystemMessage; a code the system has no text for reads "System error
// <code>", so that a message is never blank.
std::string SystemErrorText(ErrorCode code);

// The operating system's own number behind a failure: on POSIX its errno, 0 where none
// stands behind it; always 0 on Windows, whose codes are the system's own
// (ErrorCodesAreNative).
int OsErrorNumber(ErrorCode code);

// True where ErrorCode is the system's own error number (Windows), so that a report
// may show it; elsewhere it stands in for the system's errors, which the text names.
bool ErrorCodesAreNative();

// Removes trailing blanks, control characters and full stops: system messages end in
// ".\r\n", which does not suit a message that is shown inside another one.
std::string TrimSystemMessage(std::string_view text);

}  // namespace kovrin::platform
