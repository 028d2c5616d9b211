#pragma once

namespace kovrin::test {

// True when this Windows program runs under Wine, whose file change notifications fall
// short of Windows' in places the tests name.
bool UnderWine();

}  // namespace kovrin::test
