#pragma once

#include "platform/error.h"

namespace kovrin::platform::posix {

// The Windows system error code that stands for an errno value.
ErrorCode FromErrno(int error);

}  // namespace kovrin::platform::posix
