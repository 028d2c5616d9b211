#pragma once

#include "platform/error.h"

namespace kovrin::platform::posix {

// Every failure this backend returns goes through one of these, so that it carries
// its cause, for the messages (SystemErrorText, OsErrorNumber).

// The Windows system error code that stands for an errno value (an errno without a
// code of its own becomes the general failure), the errno as its cause.
ErrorCode FromErrno(int error);

// A code the layer chooses itself for a failure that error explains (a folder that
// is not there is a path not found, 3, where the errno says ENOENT); error is kept
// as its cause.
ErrorCode Because(ErrorCode code, int error);

// A refusal by a rule of the layer's own, with no errno behind it; words (a text
// that lives as long as the program) say why, or without them the code's usual text.
ErrorCode Refusal(ErrorCode code, const char* words = nullptr);

}  // namespace kovrin::platform::posix
