#include "platform/sized_text.h"

#include <vector>

namespace kovrin::platform {

ErrorCode ReadSizedText(const SizedTextCall& call, std::uint32_t firstSize, std::string& text) {
  std::uint32_t size = firstSize < 1 ? 1 : firstSize;
  // A path may change between two calls; a few rounds are plenty for that.
  for (int round = 0; round < 4; ++round) {
    std::vector<char> buffer(size, '\0');
    std::uint32_t result = 0;
    if (ErrorCode code = call(buffer.data(), size, result)) return code;
    if (result < size) {
      text.assign(buffer.data(), result);
      return kSuccess;
    }
    size = result;
  }
  return kInsufficientBuffer;
}

}  // namespace kovrin::platform
