#pragma once
// Failures of the platform layer are Windows system error codes on every platform,
// so the engine has one vocabulary for its messages. 0 means success.

#include <cstdint>

namespace kovrin::platform {

// A Windows system error code, and what stands behind it where the system's own error
// is not a Windows code (an errno on POSIX): its number, and the layer's own words
// where the system's text for that number would mislead. The cause travels with the
// code, so a message made later, on any thread, still tells this failure's cause.
// Compares and converts as the plain code.
class ErrorCode {
 public:
  constexpr ErrorCode(std::uint32_t code = 0) noexcept : code_(code) {}  // NOLINT: a code is a failure
  // words must live as long as the program.
  constexpr ErrorCode(std::uint32_t code, int osNumber, const char* words = nullptr) noexcept
      : code_(code), osNumber_(osNumber), words_(words) {}

  constexpr operator std::uint32_t() const noexcept { return code_; }  // NOLINT: compares as the code
  constexpr std::uint32_t Code() const noexcept { return code_; }
  // The system's own number behind the code (an errno), 0 where none stands behind it.
  constexpr int OsNumber() const noexcept { return osNumber_; }
  // The layer's own words for a refusal by a rule of its own, or null.
  constexpr const char* Words() const noexcept { return words_; }

 private:
  std::uint32_t code_;
  int osNumber_ = 0;
  const char* words_ = nullptr;
};

inline constexpr ErrorCode kSuccess = 0;
inline constexpr ErrorCode kFileNotFound = 2;                // ERROR_FILE_NOT_FOUND
inline constexpr ErrorCode kPathNotFound = 3;                // ERROR_PATH_NOT_FOUND
inline constexpr ErrorCode kTooManyOpenFiles = 4;            // ERROR_TOO_MANY_OPEN_FILES
inline constexpr ErrorCode kAccessDenied = 5;                // ERROR_ACCESS_DENIED
inline constexpr ErrorCode kNotEnoughMemory = 8;             // ERROR_NOT_ENOUGH_MEMORY
inline constexpr ErrorCode kNoMoreFiles = 18;                // ERROR_NO_MORE_FILES
inline constexpr ErrorCode kWriteProtect = 19;               // ERROR_WRITE_PROTECT
inline constexpr ErrorCode kGenFailure = 31;                 // ERROR_GEN_FAILURE
inline constexpr ErrorCode kSharingViolation = 32;           // ERROR_SHARING_VIOLATION
inline constexpr ErrorCode kHandleEof = 38;                  // ERROR_HANDLE_EOF
inline constexpr ErrorCode kFileExists = 80;                 // ERROR_FILE_EXISTS
inline constexpr ErrorCode kInvalidParameter = 87;           // ERROR_INVALID_PARAMETER
inline constexpr ErrorCode kDiskFull = 112;                  // ERROR_DISK_FULL
inline constexpr ErrorCode kInsufficientBuffer = 122;        // ERROR_INSUFFICIENT_BUFFER
inline constexpr ErrorCode kNegativeSeek = 131;              // ERROR_NEGATIVE_SEEK
inline constexpr ErrorCode kBadPathname = 161;               // ERROR_BAD_PATHNAME
inline constexpr ErrorCode kEnvVarNotFound = 203;            // ERROR_ENVVAR_NOT_FOUND
inline constexpr ErrorCode kFilenameTooLong = 206;           // ERROR_FILENAME_EXCED_RANGE
inline constexpr ErrorCode kFileTooLarge = 223;              // ERROR_FILE_TOO_LARGE
inline constexpr ErrorCode kDirectoryInvalid = 267;          // ERROR_DIRECTORY
inline constexpr ErrorCode kDirectoryNotSupported = 336;     // ERROR_DIRECTORY_NOT_SUPPORTED
inline constexpr ErrorCode kUntrustedMountPoint = 448;       // ERROR_UNTRUSTED_MOUNT_POINT
inline constexpr ErrorCode kStoppedOnSymlink = 681;          // ERROR_STOPPED_ON_SYMLINK
inline constexpr ErrorCode kOperationAborted = 995;          // ERROR_OPERATION_ABORTED
inline constexpr ErrorCode kFileInvalid = 1006;              // ERROR_FILE_INVALID
inline constexpr ErrorCode kIoDevice = 1117;                 // ERROR_IO_DEVICE
inline constexpr ErrorCode kNotEnoughQuota = 1816;           // ERROR_NOT_ENOUGH_QUOTA
inline constexpr ErrorCode kCantAccessFile = 1920;           // ERROR_CANT_ACCESS_FILE
inline constexpr ErrorCode kReparsePointEncountered = 4395;  // ERROR_REPARSE_POINT_ENCOUNTERED

}  // namespace kovrin::platform
