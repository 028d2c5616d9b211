#pragma once
// The command line: the commands, their options and what each does.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/page_walk.h"

namespace kovrin::cli {

struct Options {
  Command command = Command::Scan;
  std::vector<std::string> paths;
  Selection selection;  // scan, repair: which pages and folders the walk takes
  unsigned jobs = 1;
  bool json = false;
  bool noProgress = false;
  bool quiet = false;
  bool showCut = false;    // scan: the ends of what each cut would take
  bool system = false;     // repair: the system clean-up first
  bool dryRun = false;     // system: only look; undo: report, write nothing
  std::string windowsDir;  // system: the Windows folder to clean instead of the system's
  // repair: the journal to write ("" for the default name); undo: the one to read.
  std::string journal;
  bool noJournal = false;        // repair without a journal
  bool last = false;             // undo: the newest journal of the journal folder
  bool allowOldVersion = false;  // undo: a version 1 journal too, which nothing shows who wrote
  // undo --allow-unsealed: folders besides the user's own that its records may name.
  std::vector<std::string> undoRoots;
  bool repair = false;     // watch: cut what it finds, as repair does
  bool noInitial = false;  // watch: no whole scan or repair before watching
  // scan, repair, watch: programs run for each finding and each error (--on-finding),
  // and the seconds each may take.
  std::vector<std::string> onFinding;
  unsigned onFindingTimeout = 30;
  std::string config;  // watch: the file its options were read from, "" for none
  // journals: "show" or "export" a journal (in journal), "" to list the folder.
  std::string journalAction;
  std::uint64_t record = 0;  // journals show: only this record; 0 for every one
  bool raw = false;          // journals show --record N: the removed bytes as they are
  std::string exportFolder;  // journals export: where the parts go
  bool asService = false;    // watch: started by the Windows service manager (--service)
  ServiceAction serviceAction = ServiceAction::Status;
  std::string account;  // service install: the account it runs as, "" for LocalSystem
};

// The words after "watch" that run the watch options describe, folders made absolute
// by the caller: what the service keeps on its command line.
std::vector<std::string> WatchArguments(const Options& options);

struct ParsedCommandLine {
  // Absent when there is nothing to run: help or the version was printed (exit 0), or
  // the arguments were wrong (a message and the usage on err, exit 2).
  std::optional<Options> options;
  int exitCode = 0;
};

// Help and the version go to out, argument errors to err.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace kovrin::cli
