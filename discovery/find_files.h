#pragma once

#include "engine/shared_types.h"

namespace kovrin {

// The Find Files action: tells the user a search runs, lets the window catch up once,
// then collects the files below startDir matching mask (both read only after that)
// and replaces files with them, setting foundCount to "Files found: N". When the
// collection raises, files and foundCount keep what they held; the status text is
// set back either way, then the error goes on to the caller.
void FindFiles(const TextSource& startDir, const TextSource& mask, TextLine& status, TextLine& foundCount,
               FileList& files, MessagePump& pump);

}  // namespace kovrin
