#pragma once
// Paths are built by plain concatenation of a folder and a name; only the separator
// differs between systems.

namespace kovrin::platform {

// '\\' on Windows, '/' elsewhere.
char PathSeparator();

}  // namespace kovrin::platform
