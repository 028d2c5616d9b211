#pragma once
// Which journals undo and the listing act on: the running user's own, that nobody
// else could have written or put in place. Their seals (the journal key) then show
// that this user wrote them on this machine.

#include <string>

#include "platform/file.h"

namespace kovrin::cli {

struct JournalOpening {
  bool opened = false;    // file holds the journal, and it is private
  bool refused = false;   // it is not private: nothing may be done with it
  bool writable = false;  // opened for writing too
  bool inUse = false;     // a running kovrin-cli still writes it (message says which)
  platform::ErrorCode code = platform::kSuccess;
  std::string message;  // why not, and what to do
};

// Opens the journal at path for reading, and for writing too when write is set and the
// file lets it (a journal that cannot be written is still read), never through a link
// at its last name; refuses one that is not a regular file, that belongs to another
// user, that others can write, or that lies in a folder someone else could put it in.
JournalOpening OpenOwnJournal(const std::string& path, bool write, platform::File& file);

// Who holds the journal at path while writing it: "a running watch (process 4242)",
// "a running repair (process 4242)", or "another kovrin-cli" where the system does
// not tell.
std::string JournalHolder(const std::string& path);

}  // namespace kovrin::cli
