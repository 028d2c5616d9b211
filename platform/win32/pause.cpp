#include "platform/pause.h"

#include <windows.h>

namespace kovrin::platform {

void Pause(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace kovrin::platform
