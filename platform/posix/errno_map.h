#pragma once

#include "platform/error.h"

namespace kovrin::platform::posix {

// The Windows system error code that stands for an errno value. An errno without a
// code of its own becomes the general failure, and its number and text are kept for
// the thread's messages (SystemErrorText).
ErrorCode FromErrno(int error);

}  // namespace kovrin::platform::posix
