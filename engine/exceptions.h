#pragma once
// The error types of the cleaning engine and the file discovery.

#include <exception>
#include <string>

#include "platform/error.h"

namespace kovrin {

// Base of every error the program reports; what() is the text the user sees.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// A failing file operation, carrying the system's error code.
class EInOutError : public Exception {
 public:
  // The runtime library's own I/O error numbers, which share the range of the system's
  // codes: a read past the end of a file, a write that found the disk full, a number
  // that did not parse. They have texts of their own.
  static constexpr platform::ErrorCode kReadBeyondEnd = 100;
  static constexpr platform::ErrorCode kDiskFullOnWrite = 101;
  static constexpr platform::ErrorCode kInvalidNumericInput = 106;

  explicit EInOutError(platform::ErrorCode code);
  platform::ErrorCode ErrorCode() const noexcept { return code_; }

  // "File not found" for 2, ..., "I/O error 32" for a code without its own text.
  static std::string MessageFor(platform::ErrorCode code);

 private:
  platform::ErrorCode code_;
};

// Raises EInOutError for the code of a platform call that failed; success passes.
void RaiseIfFailed(platform::ErrorCode code);

// A position at or beyond the end of a list.
class EListError : public Exception {
 public:
  explicit EListError(long index) : Exception("List index out of bounds (" + std::to_string(index) + ")") {}
};

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
};

}  // namespace kovrin
