#pragma once

#include <string>

#include "platform/error.h"

namespace kovrin::platform {

// Deletes one file (DeleteFileA). A directory is refused with access denied, as
// Windows does.
ErrorCode RemoveFile(const std::string& path);

}  // namespace kovrin::platform
