/*
 * Turns a failing platform error code into a thrown EInOutError that keeps the number beside its
 * text.
 */
#include "engine/exceptions.h"

namespace kovrin {

// The base is built before code_, so MessageFor must be static and work from the parameter.
EInOutError::EInOutError(platform::ErrorCode code) : Exception(MessageFor(code)), code_(code) {}

std::string EInOutError::MessageFor(platform::ErrorCode code) {
  switch (code) {
    case platform::kFileNotFound: return "File not found";
    case platform::kPathNotFound: return "Invalid filename";
    case platform::kTooManyOpenFiles: return "Too many open files";
    case platform::kAccessDenied: return "File access denied";
    // Shares the switch with the system's codes, so two equal values would not compile.
    case kReadBeyondEnd: return "Read beyond end of file";
    case kDiskFullOnWrite: return "Disk full";
    case kInvalidNumericInput: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code);
  }
}

void RaiseIfFailed(platform::ErrorCode code) {
  if (code != platform::kSuccess) throw EInOutError(code);
}

}  // namespace kovrin
