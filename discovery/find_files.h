#pragma once

#include "engine/page_cut.h"
#include "engine/shared_types.h"

namespace kovrin {

// The Find Files action: tells the user a search runs, lets the window catch up once,
// then collects the files below startDir matching mask (both read only after that)
// and replaces files with them, setting foundCount to "Files found: N". When the
// collection raises, files and foundCount keep what they held; the status text is
// set back either way, then the error goes on to the caller.
//
// start, when given, holds the start folder from then on, as the walk began with it,
// with the text the listed paths begin with: the repair run cuts below that folder
// even when its name leads elsewhere later, or led through a link (the user's choice).
// It is replaced together with the list, and kept with it when the collection raises.
void FindFiles(const TextSource& startDir, const TextSource& mask, TextLine& status, TextLine& foundCount,
               FileList& files, MessagePump& pump, HeldFolder* start = nullptr);

}  // namespace kovrin
