#include "platform/path.h"

namespace kovrin::platform {

char PathSeparator() { return '\\'; }

}  // namespace kovrin::platform
