#include "../under_wine.h"

namespace kovrin::test {

bool UnderWine() { return false; }

}  // namespace kovrin::test
