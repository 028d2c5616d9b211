#pragma once
// Names as the file system gives them are bytes: shown and written without mangling.

#include <string>
#include <string_view>

namespace kovrin::cli {

// True for well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Standard base64 with padding.
std::string Base64(std::string_view bytes);

// The name for a human reader on a terminal: control characters (C0, DEL, C1), the
// bidirectional controls (U+202A-U+202E, U+2066-U+2069), the line and paragraph
// separators (U+2028, U+2029) and bytes that are not UTF-8 become \xNN, byte by byte,
// so that no name can move the cursor, clear the screen, read as another name or forge
// a report line. A backslash that is not the system's separator is doubled, so that a
// literal "\x1B" in a name cannot read like an escaped byte.
std::string DisplayPath(std::string_view bytes);

}  // namespace kovrin::cli
