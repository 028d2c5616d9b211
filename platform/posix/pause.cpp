#include "platform/pause.h"

#include <cerrno>
#include <ctime>

namespace kovrin::platform {

void Pause(std::uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal cuts nanosleep short; sleep what remains.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace kovrin::platform
