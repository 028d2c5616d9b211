#pragma once
// The identity of the folder a page was cut below, as a journal keeps it, so that an
// undo puts pages back only below that same folder.

#include <string>

#include "platform/folder.h"

namespace kovrin::cli::journal {

// Sixteen bytes: the volume, then the index within it, each little-endian.
std::string RootIdentityBytes(const platform::FolderIdentity& identity);

// The identity bytes of a journal as a person reads them ("volume 0x803, folder
// 1234567"), or a description of bytes that are no identity this program writes.
std::string DescribeRootIdentity(const std::string& bytes);

}  // namespace kovrin::cli::journal
