#pragma once
// One open file. Every call returns a Windows system error code (0 on success)
// and never throws; the handle closes itself when the object goes.

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace kovrin::platform {

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading while others may go on reading and writing it.
  // A directory is refused with access denied, as Windows does.
  ErrorCode OpenRead(const std::string& path);

  // Opens an existing file for reading and writing with no sharing: while it is open,
  // nobody else can open it (where the system enforces sharing, Windows). Refuses a
  // directory and a read-only file with access denied; the read-only check is made
  // here because root, and Wine running as root, would otherwise be let through.
  ErrorCode OpenReadWrite(const std::string& path);

  bool IsOpen() const { return handle_ != kInvalid; }

  ErrorCode Length(std::int64_t& length) const;
  // Reads up to count bytes at the current position; fewer only at the end of the file.
  ErrorCode Read(void* buffer, std::uint32_t count, std::uint32_t& done);
  ErrorCode Position(std::int64_t& position) const;
  // Sets the position, counted from the start of the file. A negative offset fails
  // and leaves the position where it was.
  ErrorCode Seek(std::int64_t offset);
  // Makes the file end at the current position (shortens it, or lengthens it when the
  // position lies past the end).
  ErrorCode SetEnd();
  ErrorCode Close();

 private:
  static constexpr std::intptr_t kInvalid = -1;
  std::intptr_t handle_ = kInvalid;  // a HANDLE on Windows, a descriptor elsewhere
};

}  // namespace kovrin::platform
