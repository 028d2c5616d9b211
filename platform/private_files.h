#pragma once
// Files and folders that belong to the running user alone: the repair journals, the
// key that seals them and the folder that holds both. A run as root or administrator
// must not act on a file that someone else could have written or put in its place.
// Opening such a file is File::OpenPrivate (platform/file.h).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/folder.h"

namespace kovrin::platform {

// Who besides the running user can change an open file, or the folder that holds it.
struct Privacy {
  std::string user;             // the running user, for a message
  bool owned = false;           // the running user owns the file
  std::string owner;            // who does, for a message
  bool othersCanWrite = false;  // another user (a group, everyone) may write it
  bool othersCanRead = false;   // ... or read it
  // The folder belongs to the user or to the system (root; SYSTEM, Administrators).
  bool folderTrusted = false;
  std::string folderOwner;
  // Another user may remove or replace names in the folder: it can be written by
  // others (on POSIX without the sticky bit, which keeps each name to its owner).
  bool folderOpen = false;

  bool Private() const { return owned && !othersCanWrite && folderTrusted && !folderOpen; }
};

// Where the journal folder goes when nobody chose one: below base, which exists (the
// system's state folder, the user's home or state folder), the parts in below (one
// or more names joined by the separator). root on POSIX: /var/lib and kovrin/journals;
// another user: $XDG_STATE_HOME and kovrin, or else the home and .local/state/kovrin;
// Windows: %LOCALAPPDATA% and KOVRIN\journals.
ErrorCode DefaultJournalFolder(std::string& base, std::string& below);

// Makes each missing folder of below inside base for the running user alone (0700; on
// Windows a protected DACL for the user alone), never through a link, and checks each
// one found to belong to the user or the system and to be open to nobody else; the
// last one must be the user's own and private. Only a folder made here is given its
// mode (0700); one found open to others is refused, its mode left as its owner set it.
// folder is the path made (base, the separator, below); on failure it names the folder
// at fault and why says what is wrong with it, for a message. base itself may be
// reached through links, as the system is laid out, but is checked like the others.
ErrorCode MakePrivateFolder(const std::string& base, const std::string& below, std::string& folder, std::string& why);

// Gives the file at from the name to, in the same folder, unless to exists
// (kFileExists, from is left as it is); on success the name from is gone.
ErrorCode RenameNoReplace(const std::string& from, const std::string& to);

// Deletes path if it is still the file identity names (same volume and index); a link
// there is never followed. kFileNotFound when the name is gone, kSuccess when done.
ErrorCode RemoveSameFile(const std::string& path, const FileIdentity& identity);

// The process that holds the file at path locked (OpenPrivate for writing,
// LockExclusive): its id and its command line, words as it was started with. 0 when
// it cannot be told: nobody holds it, the holder ended meanwhile, or the system does
// not name lock holders (Windows).
std::int64_t LockHolder(const std::string& path, std::vector<std::string>& arguments);

// Whether the running user owns the folder at path (links followed), and that folder's
// identity, so that the caller can tell it is the folder it holds.
ErrorCode FolderOwnedByUser(const std::string& path, FolderIdentity& identity, bool& owned);

// Whether folder is root or lies below it, as the system resolves both (links and
// other names followed: two names of one folder are one folder). Both must exist.
ErrorCode FolderWithin(const std::string& folder, const std::string& root, bool& within);

}  // namespace kovrin::platform
