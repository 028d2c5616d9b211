#pragma once
// Who a process is, by its id: its command name and user, read from /proc the moment
// a change names it. Only the POSIX backend includes this header.

#include <sys/types.h>

#include <chrono>
#include <cstdint>

#include "platform/change_watch.h"

namespace kovrin::platform::posix {

class ProcessNames {
 public:
  // pid's command name and user, or gone when it has ended already. An upload writes
  // page after page from one process: its answer is kept for a moment.
  ChangeWriter Of(std::int64_t pid);

 private:
  ChangeWriter last_;
  std::chrono::steady_clock::time_point asked_{};
};

}  // namespace kovrin::platform::posix
