#pragma once
// The system's own words for an error code, for messages the user reads.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace kovrin::platform {

// The system's message for code, trimmed by TrimSystemMessage. A code the system has
// no text for reads "System error <code>", so that a message is never blank. Where
// the code stands for an operating-system error that has no Windows code of its own,
// and it is the last such failure on the calling thread, that error follows in
// brackets: "A device attached to the system is not functioning (errno 71: Protocol
// error)". Call it on the thread that got the code.
std::string SystemErrorText(ErrorCode code);

// Removes trailing blanks, control characters and full stops: system messages end in
// ".\r\n", which does not suit a message that is shown inside another one.
std::string TrimSystemMessage(std::string_view text);

}  // namespace kovrin::platform
