#include "platform/system_message.h"

#include <cstring>

#include "platform/error_text.h"

namespace kovrin::platform {

// The codes stand in for errno values, whose own words the reports give.
bool ErrorCodesAreNative() { return false; }

std::string OsErrorText(int number) {
  // glibc's name and text, both constant strings: no buffer, safe on every thread.
  const char* name = ::strerrorname_np(number);
  const char* text = ::strerrordesc_np(number);
  std::string words = name != nullptr ? name : "errno " + std::to_string(number);
  if (text != nullptr) words.append(": ").append(text);
  return words;
}

// Windows' own English texts for the codes this layer returns, so that a message
// reads the same on every system.
std::string RawSystemMessage(ErrorCode code) {
  switch (code) {
    case kSuccess: return "The operation completed successfully.\r\n";
    case kFileNotFound: return "The system cannot find the file specified.\r\n";
    case kPathNotFound: return "The system cannot find the path specified.\r\n";
    case kTooManyOpenFiles: return "The system cannot open the file.\r\n";
    case kAccessDenied: return "Access is denied.\r\n";
    case kNotEnoughMemory: return "Not enough memory resources are available to process this command.\r\n";
    case kWriteProtect: return "The media is write protected.\r\n";
    case kGenFailure: return "A device attached to the system is not functioning.\r\n";
    case kSharingViolation:
      return "The process cannot access the file because it is being used by another process.\r\n";
    case kHandleEof: return "Reached the end of the file.\r\n";
    case kFileExists: return "The file exists.\r\n";
    case kInvalidParameter: return "The parameter is incorrect.\r\n";
    case kDiskFull: return "There is not enough space on the disk.\r\n";
    case kInsufficientBuffer: return "The data area passed to a system call is too small.\r\n";
    case kBadPathname: return "The specified path is invalid.\r\n";
    case kNegativeSeek: return "An attempt was made to move the file pointer before the beginning of the file.\r\n";
    case kEnvVarNotFound: return "The system could not find the environment option that was entered.\r\n";
    case kFilenameTooLong: return "The filename or extension is too long.\r\n";
    case kFileTooLarge: return "The file size exceeds the limit allowed and cannot be saved.\r\n";
    case kDirectoryInvalid: return "The directory name is invalid.\r\n";
    case kStoppedOnSymlink: return "The create operation stopped after reaching a symbolic link.\r\n";
    case kOperationAborted:
      return "The I/O operation has been aborted because of either a thread exit or an application request.\r\n";
    case kFileInvalid:
      return "The volume for a file has been externally altered so that the opened file is no longer valid.\r\n";
    case kIoDevice: return "The request could not be performed because of an I/O device error.\r\n";
    case kUntrustedMountPoint: return "The path cannot be traversed because it contains an untrusted mount point.\r\n";
    case kDirectoryNotSupported: return "An operation is not supported on a directory.\r\n";
    case kCantAccessFile: return "The file cannot be accessed by the system.\r\n";
    case kNotEnoughQuota: return "Not enough quota is available to process this command.\r\n";
    case kReparsePointEncountered:
      return "The object manager encountered a reparse point while retrieving an object.\r\n";
    default: return {};
  }
}

}  // namespace kovrin::platform
