#pragma once
// How the marker searches read a file: in chunks through one buffer, as FindInFile
// reads it, so that every search of a page gives FindInFile's answers.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/file.h"

namespace kovrin {

// What a search does with one chunk: chunk[0, size) holds the file's bytes from
// position on, followed by a NUL; last says that no chunk follows. True when the
// search wants no more.
using ChunkLook = std::function<bool(const unsigned char* chunk, std::size_t size, std::int64_t position, bool last)>;

// Reads the open file, positioned at its start, chunk by chunk into buffer (of
// kSearchBufferSize bytes), each chunk after the first starting overlap bytes before
// the end of the one before, so that a text of up to overlap bytes lies whole in the
// first chunk that holds its first byte. The holes of a sparse file are not read: they
// hold nothing but NUL bytes. A read that comes back short (the file shrank) ends the
// reading. Returns the bytes read; raises EInOutError when an operation fails or the
// file is 2 GiB or longer (file too large).
std::int64_t ReadInChunks(platform::File& file, std::int32_t overlap, unsigned char* buffer, const ChunkLook& look);

}  // namespace kovrin
