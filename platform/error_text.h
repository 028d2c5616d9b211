#pragma once
// The system's own words for an error code, for messages the user reads.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace kovrin::platform {

// The system's message for code, trimmed by TrimSystemMessage. A code the system has
// no text for reads "System error <code>", so that a message is never blank.
std::string SystemErrorText(ErrorCode code);

// Removes trailing blanks, control characters and full stops: system messages end in
// ".\r\n", which does not suit a message that is shown inside another one.
std::string TrimSystemMessage(std::string_view text);

// For the backends: the untrimmed text, or "" when the system has none (FormatMessageA
// on Windows; elsewhere the text Windows gives for the codes this layer returns).
std::string RawSystemMessage(ErrorCode code);

}  // namespace kovrin::platform
