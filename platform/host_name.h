#pragma once
// The name of the machine, as a report names where it ran.

#include <string>

namespace kovrin::platform {

// The host's name (gethostname; on Windows the computer's DNS host name), "" when the
// system does not tell it.
std::string HostName();

}  // namespace kovrin::platform
