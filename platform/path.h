#pragma once
// Paths are built by plain concatenation of a folder and a name; only the separator
// differs between systems. The rest is path syntax alone: nothing here asks the file
// system.

#include <string>

namespace kovrin::platform {

// '\\' on Windows, '/' elsewhere.
char PathSeparator();

// A character that ends a folder's part of a path: the separator, and on Windows also
// '/' and the ':' of a drive.
bool IsSeparator(char c);

// The folder part of a file's path as typed, with its separator; "" for a bare name.
std::string FolderOf(const std::string& path);

// The last name of a path as typed: what follows its folder part (FolderOf).
std::string NameOf(const std::string& path);

// A path that does not depend on the current folder: "/..." on POSIX; "C:\...", "C:/..."
// or "\\server\share" on Windows.
bool IsAbsolute(const std::string& path);

}  // namespace kovrin::platform
