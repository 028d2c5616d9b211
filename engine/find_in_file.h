#pragma once
// The search of a text in a file: the one question the repair run asks of a page.

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace kovrin {

// Size of the one search buffer a call allocates; a chunk fills all of it but the
// last byte, which holds the NUL after the chunk.
inline constexpr std::int32_t kSearchBufferSize = 0x1FFFF;
inline constexpr std::int32_t kChunkSize = kSearchBufferSize - 1;

// Offset of the first occurrence of pattern in the file at path, or -1 when it does
// not occur, the file is empty, or path or pattern is empty (those two without
// touching the file system). An occurrence never spans a NUL byte of the file. With
// exactCase clear, both sides are compared after the system's 8-bit upper-casing.
//
// Raises EInOutError for every failing file operation (the file is closed first),
// EOutOfMemory when the buffers cannot be had, and Exception for a pattern of
// kChunkSize bytes or more, which the chunked reading cannot carry; such a pattern
// is refused before the file is opened.
//
// Files are searched up to a length of 2 GiB - 1 bytes, since offsets are signed
// 32-bit: a longer file raises EInOutError with code 223 (file too large) rather
// than give an offset that cannot be told. A file that shrinks while it is searched
// ends the search at its new end.
std::int32_t FindInFile(const std::string& path, const std::string& pattern, bool exactCase);

// FindInFile's search in a file that is open already, from its first byte: the
// file must be positioned at its start (as right after the open). Same results and
// errors, but the file stays open. bytesRead, when given, grows by the bytes read.
// A sparse file's holes are not read: they hold nothing but NUL bytes.
std::int32_t FindInOpenFile(platform::File& file, const std::string& pattern, bool exactCase,
                            std::int64_t* bytesRead = nullptr);

}  // namespace kovrin
