#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "cli/help_format.h"
#include "cli/page_run.h"
#include "cli/report/path_encoding.h"
#include "cli/summary.h"
#include "cli/terminal.h"
#include "kovrin_version.h"
#include "platform/file_exists.h"
#include "platform/path.h"

namespace kovrin::cli {

namespace {

constexpr char kProgram[] = "kovrin-cli";

// The footers, laid out by hand within 80 columns.
constexpr char kExitCodes[] =
    "Exit codes:\n"
    "  0  nothing found, everything done\n"
    "  1  infected pages found (scan) or left infected (repair: new variants,\n"
    "     marker remains); worm traces found (system); undo: a page changed since\n"
    "     the repair, left alone\n"
    "  2  something could not be done: bad arguments, a page or folder that could\n"
    "     not be read, a cut that was refused or failed, a file not deleted, a\n"
    "     process not ended, no Windows folder to look in, a journal that cannot\n"
    "     be written, is damaged or is refused (not your own), a run interrupted\n"
    "     (a signal, Ctrl+C, a closed standard output)\n"
    "  2 wins over 1: a page or folder that could not be read may hold the worm\n"
    "  too, so a run with errors never passes for a complete \"found\".";

constexpr char kCutRules[] =
    "Cut rules (the window's): a page is infected when it holds the marker\n"
    "  s.open (sys & \"\\Kernel.vbs\")\n"
    "in any letter case. With </html> in the page, the page keeps everything up to\n"
    "its first </html>, the tag, and the one byte after it. Without </html>, the\n"
    "first filevbs1=\" places the cut: the payload marker and the 50 bytes before\n"
    "it go, and those bytes can be page text (a marker within the first 50 bytes\n"
    "leaves nothing). 'kovrin-cli scan --show-cut' shows what each cut would take.";

constexpr char kSelftestExitCodes[] =
    "Exit codes:\n"
    "  0  every check passed\n"
    "  2  a check failed (its line begins with FAIL), or the temporary site could\n"
    "     not be made";

std::string Footer(const char* first, const char* second = nullptr) {
  return second == nullptr ? std::string(first) : std::string(first) + "\n\n" + second;
}

constexpr unsigned kMaxJobs = 1024;

// Values that would run something other than what was meant are refused before
// anything runs: an empty name would fall back to a default (the system's Windows
// folder, a journal's default name) or match nothing.
CLI::Validator NotEmpty() {
  return CLI::Validator([](const std::string& text) { return text.empty() ? "must not be empty" : ""; }, "");
}

// A mask is matched against the names within each folder; a separator in it would
// match nothing, or read as a path.
CLI::Validator PageMask() {
  return CLI::Validator(
      [](const std::string& mask) -> std::string {
        if (mask.empty()) return "must not be empty (the default is *.ht*)";
        if (std::any_of(mask.begin(), mask.end(), platform::IsSeparator)) {
          return "'" + mask + "' holds a path separator; a mask matches the names within each folder";
        }
        return "";
      },
      "");
}

// The number of jobs in plain decimal digits: the library's own conversion would also
// take blanks, "0x10" and an octal "010".
CLI::Validator JobCount() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        unsigned value = 0;
        const char* end = text.data() + text.size();
        const bool digits =
            !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        const auto parsed = std::from_chars(text.data(), end, value);
        if (!digits || parsed.ec != std::errc() || parsed.ptr != end || value < 1 || value > kMaxJobs) {
          return "'" + text + "' is not a number from 1 to " + std::to_string(kMaxJobs) + " in decimal digits";
        }
        text = std::to_string(value);  // without leading zeros, which the conversion reads as octal
        return "";
      },
      "");
}

// A list option given once per item ("--mask '*.htm' --mask '*.php'"), so that the
// value after it is never taken for a PATH.
CLI::Option* AddRepeatable(CLI::App& command, const std::string& name, std::vector<std::string>& values,
                           const std::string& description) {
  return command.add_option(name, values, description)
      ->type_name("GLOB")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(PageMask());
}

// The admin's programs told of every finding and error.
void AddHookOptions(CLI::App& command, Options& options) {
  command
      .add_option(
          "--on-finding", options.onFinding,
          "Run PROGRAM (never through a shell) for each page found infected and each error, the facts in "
          "its environment (KOVRIN_EVENT, KOVRIN_PATH, KOVRIN_STATUS, ...); once per program; 4 runs of each at "
          "once; one that fails is reported and counted as an error")
      ->type_name("PROGRAM")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(NotEmpty());
  command
      .add_option("--on-finding-timeout", options.onFindingTimeout,
                  "Seconds a program of --on-finding may run before it is ended, 1 to 3600 (default: 30)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1u, 3600u));
}

constexpr char kFollowLinksHelp[] =
    "Follow the folder links below each PATH, after the rest of it, each folder searched once; repair and watch "
    "follow only a link that nobody but root or you could have placed, through folders only root or you can "
    "change, and name the others";

// The options every command over pages takes; scan also takes no PATH at all.
void AddPageOptions(CLI::App& command, Options& options, bool pathRequired) {
  CLI::Option* path =
      command
          .add_option("PATH", options.paths,
                      pathRequired ? "Folders to walk as Find Files does, or pages (searched whatever the mask)"
                                   : "Folders to walk as Find Files does, or pages (searched whatever the mask); "
                                     "default: the current folder")
          ->type_name("");
  if (pathRequired) path->required();
  AddRepeatable(command, "--mask", options.selection.masks,
                "Names of the pages to search in each folder, Windows wildcard rules; once per mask "
                "(default: *.ht*)");
  AddRepeatable(command, "--exclude", options.selection.excludes,
                "Pass over folders and pages whose names match, Windows wildcard rules; once per pattern");
  command.add_flag("--hidden", options.selection.hidden, "Walk folders whose names begin with a period too");
  command.add_flag("--one-file-system", options.selection.oneFileSystem,
                   "Stay on the file system of each PATH: pass over folders mounted below it");
  command.add_flag("--follow-links", options.selection.followLinks, kFollowLinksHelp);
  command
      .add_option("-j,--jobs", options.jobs,
                  "Pages searched at a time, 1 to 1024 (default: 16, or the processors if more)")
      ->type_name("N")
      ->check(JobCount());
  command.add_flag("--json", options.json, "JSON Lines on standard output: one object per page, then a summary");
  command.add_flag("--no-progress", options.noProgress, "No progress line on standard error");
  command.add_flag("-q,--quiet", options.quiet, "The summary only: no page lines, no progress line");
  AddHookOptions(command, options);
}

// The options of the system clean-up.
CLI::Option* AddWindowsDirOption(CLI::App& command, Options& options, const char* help) {
  return command.add_option("--windows-dir", options.windowsDir, help)->type_name("DIR")->check(NotEmpty());
}

constexpr char kWindowsDirHelp[] = "The Windows folder to clean (default: the system's; on Linux the Wine prefix's)";

// The usage line of the command the arguments reached, for an error message.
std::string Usage(const CLI::App& app) {
  const CLI::App* command = &app;
  std::string name = kProgram;
  // Down to the deepest command chosen: "service install".
  for (auto chosen = app.get_subcommands(); !chosen.empty(); chosen = command->get_subcommands()) {
    command = chosen.front();
    name += " " + command->get_name();
  }
  return HelpFormatter().make_usage(command, name) + "Run '" + name + " --help' for more.\n";
}

// A repair never only looks: the error says where looking is done rather than that
// --dry-run was not expected.
constexpr char kRepairOnlyLooks[] =
    "repair has no --dry-run: 'kovrin-cli scan' reports what a repair would cut and changes nothing "
    "(--show-cut shows the bytes)";

bool AskedRepairToOnlyLook(const CLI::App& app, const std::vector<const char*>& arguments) {
  const auto chosen = app.get_subcommands();
  if (chosen.empty() || chosen.front()->get_name() != "repair") return false;
  for (const char* argument : arguments) {
    if (std::strcmp(argument, "--") == 0) break;
    if (std::strcmp(argument, "--dry-run") == 0) return true;
  }
  return false;
}

// grep's switches, typed from habit: what scan and repair do without them.
std::string GrepHabit(const CLI::App& app, const std::vector<const char*>& arguments) {
  const auto chosen = app.get_subcommands();
  if (chosen.empty() || (chosen.front()->get_name() != "scan" && chosen.front()->get_name() != "repair")) return "";
  const std::string command = chosen.front()->get_name();
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    const std::string word = arguments[i];
    if (word == "--") break;
    if (word == "-r" || word == "-R" || word == "--recursive") {
      return word + " is not needed: " + command + " always walks the folders below each PATH";
    }
    if (word == "-l" || word == "--files-with-matches") {
      return word + " is not needed: " + command + " names each infected page, one a line (-q for the summary only)";
    }
    if (word == "-i" || word == "--ignore-case") {
      return word + " is not needed: " + command + " finds the marker in any letter case";
    }
  }
  return "";
}

// A watch's options from a file, as a service reads them (one file per instance):
// "NAME = VALUE" a line for an option that takes a value, "NAME" (or "NAME = yes") for a
// switch, "path = FOLDER" for each folder to watch; blanks around them and lines
// beginning with # are passed over. The words come before the command line's, the
// folders after them all: a folder is never taken for an option, whatever its name.
bool ConfigWords(const CLI::App& watch, const std::string& file, std::vector<std::string>& options,
                 std::vector<std::string>& paths, std::string& problem) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    problem = "--config " + file + " cannot be read: " + std::strerror(errno);
    return false;
  }
  const auto trimmed = [](std::string text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
  };
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    line = trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    const std::string name = trimmed(line.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : trimmed(line.substr(equals + 1));
    const std::string where = file + " line " + std::to_string(number) + ": ";
    if (name == "path") {
      if (value.empty()) {
        problem = where + "path needs a folder (path = /srv/www/site)";
        return false;
      }
      paths.push_back(value);
      continue;
    }
    const CLI::Option* option = name == "config" ? nullptr : watch.get_option_no_throw("--" + name);
    if (option == nullptr || name.empty()) {
      problem = where + "'" + name + "' is not an option of kovrin-cli watch";
      return false;
    }
    if (option->get_expected_max() == 0) {
      if (value.empty() || value == "yes" || value == "true") {
        options.push_back("--" + name);
      } else if (value != "no" && value != "false") {
        problem = where + name + " is a switch: write it alone, or = yes or = no";
        return false;
      }
      continue;
    }
    if (equals == std::string::npos) {
      problem = where + name + " needs a value (" + name + " = ...)";
      return false;
    }
    options.push_back("--" + name);
    options.push_back(value);
  }
  return true;
}

// Where the watch service keeps each instance's options.
constexpr char kInstanceFolder[] = "/etc/kovrin/watch/";

// A folder as systemd-escape --path escapes it (kovrin-cli 1.1's instances): "-" for
// each "/", "\xNN" for a byte that is not plain; "-" alone for "/".
std::string UnescapedFolder(const std::string& name) {
  std::string folder = "/";
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '-') {
      folder += '/';
    } else if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size() &&
               std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
               std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
      folder += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      folder += name[i];
    }
  }
  return name == "-" ? "/" : folder;
}

// Each command's options, and what it sets when it is the one chosen.
void AddScan(CLI::App& app, Options& options) {
  CLI::App* scan = app.add_subcommand("scan", "Report every infected page below each PATH; change nothing");
  AddPageOptions(*scan, options, false);
  scan->add_flag("--show-cut", options.showCut,
                 "Show the first and last bytes of what each cut would take, to look before a repair");
  scan->footer(Footer(kCutRules, kExitCodes));
  scan->callback([&] {
    options.command = Command::Scan;
    if (options.paths.empty()) options.paths.push_back(".");
  });
}

void AddRepair(CLI::App& app, Options& options) {
  CLI::App* repair = app.add_subcommand(
      "repair",
      "Cut the worm's script off every infected page below each PATH, by the window's rules; report what "
      "remains infected");
  AddPageOptions(*repair, options, true);
  repair->footer(Footer(kCutRules, kExitCodes));
  CLI::Option* journal =
      repair
          ->add_option("--journal", options.journal,
                       "Write the journal of the cuts, which undo reads, to FILE (never over an existing file, "
                       "never inside a PATH; default: kovrin-YYYYMMDD-HHMMSS.journal, UTC, in the journal folder "
                       "that the journals command lists)")
          ->type_name("FILE")
          ->check(NotEmpty());
  repair->add_flag("--no-journal", options.noJournal, "Cut without a journal: the cuts cannot be undone")
      ->excludes(journal);
  repair->add_flag("--system", options.system,
                   "First the system clean-up, as the window's repair button does (see the system command)");
  CLI::Option* windowsDir = AddWindowsDirOption(*repair, options, "With --system: the Windows folder it cleans");
  repair->callback([&options, windowsDir] {
    options.command = Command::Repair;
    options.selection.linkTrust = platform::LinkTrust::Placed;
    if (windowsDir->count() > 0 && !options.system) {
      throw CLI::ValidationError(
          "--windows-dir names the folder that --system cleans: add --system, or leave --windows-dir out");
    }
  });
}

void AddSystem(CLI::App& app, Options& options) {
  CLI::App* system = app.add_subcommand(
      "system",
      "Delete the worm's dropped files (system32 and the Windows folder) and end its processes, in the "
      "window's order, and report each");
  system->add_flag("--dry-run", options.dryRun, "Only list what is there; delete and end nothing");
  AddWindowsDirOption(*system, options, kWindowsDirHelp);
  system->add_flag("--json", options.json, "JSON Lines on standard output: one object per file and process");
  system->add_flag("-q,--quiet", options.quiet, "The summary only");
  system->footer(kExitCodes);
  system->callback([&] { options.command = Command::System; });
}

void AddUndo(CLI::App& app, Options& options) {
  CLI::App* undo = app.add_subcommand(
      "undo",
      "Put back what a repair cut off, from its journal (one of your own), newest cut first: only onto a page "
      "that is exactly what the cut left; a page changed since is left alone");
  CLI::Option* journal =
      undo->add_option("JOURNAL", options.journal, "The journal a repair wrote")->type_name("")->check(NotEmpty());
  undo->add_flag("--last", options.last, "The newest journal of the journal folder (see the journals command)")
      ->excludes(journal);
  CLI::Option* unsealed =
      undo->add_flag("--allow-unsealed", options.allowOldVersion,
                     "Also undo a journal of format version 1 (kovrin-cli 1.0), which carries no seal to show who "
                     "wrote it: only one you know you wrote, and only when it is your own and private; only its "
                     "records below a folder you own or one named with --root");
  undo->add_option("--root", options.undoRoots,
                   "A folder, not your own, below which an unsealed journal's records may put pages back "
                   "(repeatable)")
      ->type_name("DIR")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(NotEmpty())
      ->needs(unsealed);
  undo->add_flag("--dry-run", options.dryRun, "Report what would be put back; write nothing");
  undo->add_flag("--json", options.json, "JSON Lines on standard output: one object per page, then a summary");
  undo->add_flag("-q,--quiet", options.quiet, "The summary only");
  undo->footer(kExitCodes);
  undo->callback([&] { options.command = Command::Undo; });
}

void AddJournals(CLI::App& app, Options& options) {
  CLI::App* journals = app.add_subcommand(
      "journals",
      "List the journal folder: for each journal when its repair ran, below which folders it cut, how many "
      "cuts it holds and whether it was undone");
  journals->add_flag("--json", options.json, "JSON Lines on standard output: one object per journal, then a summary");
  journals->add_flag("-q,--quiet", options.quiet, "The summary only");
  journals->callback([&] { options.command = Command::Journals; });
  journals->footer(kExitCodes);

  // What a journal holds, checked as undo checks it: one of your own, its seals intact.
  CLI::App* show = journals->add_subcommand(
      "show", "What each record of JOURNAL cut: the page, the offsets, the rule and the ends of the removed bytes");
  show->add_option("JOURNAL", options.journal, "The journal a repair wrote")
      ->required()
      ->type_name("")
      ->check(NotEmpty());
  show->add_option("--record", options.record, "Only record N (from 1)")->type_name("N")->check(CLI::PositiveNumber);
  CLI::Option* raw = show->add_flag("--raw", options.raw,
                                    "With --record: all of its removed bytes as they are on standard output, "
                                    "nothing else");
  show->add_flag("--json", options.json, "JSON Lines on standard output: one object per record, then a summary");
  show->add_flag("--allow-unsealed", options.allowOldVersion,
                 "Also read a journal of format version 1 (kovrin-cli 1.0), which carries no seal");
  show->callback([&options, raw] {
    options.journalAction = "show";
    if (raw->count() > 0 && options.record == 0) {
      throw CLI::ValidationError("--raw writes the removed bytes of one record: name it with --record N");
    }
  });
  CLI::App* exported = journals->add_subcommand(
      "export",
      "Write each part a repair removed, as recorded in JOURNAL, to a file of its own (0600) in DIR, made for "
      "you alone, with manifest.json naming each part's page, offsets and rule");
  exported->add_option("JOURNAL", options.journal, "The journal a repair wrote")
      ->required()
      ->type_name("")
      ->check(NotEmpty());
  exported->add_option("DIR", options.exportFolder, "The folder for the parts")
      ->required()
      ->type_name("")
      ->check(NotEmpty());
  exported->add_flag("--json", options.json, "JSON Lines on standard output: one object per part, then a summary");
  exported->add_flag("--allow-unsealed", options.allowOldVersion,
                     "Also read a journal of format version 1 (kovrin-cli 1.0), which carries no seal");
  exported->callback([&options] { options.journalAction = "export"; });
}

// The options of a watch, which service install takes as well; what checks them once
// the command is chosen.
std::function<void()> AddWatchOptions(CLI::App& watch, Options& options) {
  watch.add_option("PATH", options.paths, "Folders to watch; the walk's rules hold for what is below them")
      ->type_name("");
  watch.add_flag("--repair", options.repair, "Cut each infected page as repair does, journaled");
  AddRepeatable(watch, "--mask", options.selection.masks,
                "Names of the pages to search in each folder, Windows wildcard rules; once per mask "
                "(default: *.ht*)");
  AddRepeatable(watch, "--exclude", options.selection.excludes,
                "Pass over folders and pages whose names match, Windows wildcard rules; once per pattern");
  watch.add_flag("--hidden", options.selection.hidden, "Watch folders whose names begin with a period too");
  watch.add_flag("--follow-links", options.selection.followLinks, kFollowLinksHelp);
  watch.add_flag("--json", options.json,
                 "JSON Lines on standard output: one object per page and per event, each with its time, then a "
                 "summary");
  watch.add_flag("-q,--quiet", options.quiet, "The summary only, when the watch ends");
  CLI::Option* journal =
      watch
          .add_option("--journal", options.journal,
                      "With --repair: the journal of the session's cuts, as repair's --journal (default: in the "
                      "journal folder)")
          ->type_name("FILE")
          ->check(NotEmpty());
  watch.add_flag("--no-journal", options.noJournal, "With --repair: cut without a journal")->excludes(journal);
  watch
      .add_option("--config", options.config,
                  "Read options and folders from FILE first: a line NAME = VALUE per option (NAME alone for a "
                  "switch), path = FOLDER per folder, # for a comment; the command line's come after")
      ->type_name("FILE")
      ->check(NotEmpty());
  watch
      .add_option("--instance", options.config,
                  "For the systemd unit: --config /etc/kovrin/watch/NAME.conf; where that file does not exist, "
                  "NAME is the folder, escaped as systemd-escape --path escapes it")
      ->type_name("NAME")
      ->check(NotEmpty());
  watch.add_flag("--no-initial", options.noInitial,
                 "Do not scan or repair the whole of each PATH first: only what changes from now on");
  AddHookOptions(watch, options);
  return [&options, journal] {
    // A watch writes, or is left running where it may be told to.
    options.selection.linkTrust = platform::LinkTrust::Placed;
    if (options.paths.empty()) {
      throw CLI::ValidationError("watch needs a PATH: name one, or give its folders with path = in --config");
    }
    if (!options.repair && (journal->count() > 0 || options.noJournal)) {
      throw CLI::ValidationError("--journal and --no-journal go with --repair: a watch without it cuts nothing");
    }
  };
}

void AddWatch(CLI::App& app, Options& options) {
  CLI::App* watch = app.add_subcommand(
      "watch",
      "Scan (with --repair: repair) every page below each PATH, then watch the folders and look at each page "
      "the moment it is written or moved in, until stopped (Ctrl+C, SIGTERM, SIGHUP, SIGQUIT)");
  const std::function<void()> check = AddWatchOptions(*watch, options);
  // How the Windows service manager starts the watch (service install writes it): not
  // for a person, so not in the help.
  watch->add_flag("--service", options.asService, "Run as the Windows service kovrin-watch")->group("");
  watch->footer(Footer(kCutRules, kExitCodes));
  watch->callback([&options, check] {
    options.command = Command::Watch;
    check();
  });
}

constexpr char kServiceExitCodes[] =
    "Exit codes:\n"
    "  0  done; status: the service runs\n"
    "  1  status: the service is installed and does not run\n"
    "  2  the service could not be installed or removed (installed already, not\n"
    "     there, no administrator's rights), or is not installed (status)";

void AddService(CLI::App& app, Options& options) {
  CLI::App* service = app.add_subcommand(
      "service",
      "Windows: install, remove or show the service \"KOVRIN Watch\" (kovrin-watch), which runs the watch from "
      "the machine's start, its events in the Event Log (source KOVRIN)");
  service->require_subcommand(0, 1);
  service->footer(kServiceExitCodes);
  // CLI11 would only say that a subcommand is required.
  service->callback([service] {
    if (service->get_subcommands().empty()) throw CLI::ValidationError("service needs install, remove or status");
  });
  CLI::App* install = service->add_subcommand(
      "install",
      "Install the service: it runs 'kovrin-cli watch' with these options over each PATH, started with Windows "
      "(automatic, delayed), restarted when it fails; as LocalSystem unless --account names another account");
  const std::function<void()> check = AddWatchOptions(*install, options);
  install
      ->add_option("--account", options.account,
                   "The account the service runs as: one that needs no password given here (NT AUTHORITY\\"
                   "LocalService, NT SERVICE\\kovrin-watch, a managed account DOMAIN\\NAME$); give a user "
                   "account's password in Services, never on a command line (default: LocalSystem)")
      ->type_name("NAME")
      ->check(NotEmpty());
  install->footer(Footer(kCutRules, kServiceExitCodes));
  install->callback([&options, check] {
    options.command = Command::Service;
    options.serviceAction = ServiceAction::Install;
    check();
  });
  CLI::App* remove = service->add_subcommand(
      "remove", "Stop the service if it runs, and remove it and its event source; its journals stay");
  remove->footer(kServiceExitCodes);
  remove->callback([&options] {
    options.command = Command::Service;
    options.serviceAction = ServiceAction::Remove;
  });
  CLI::App* status = service->add_subcommand(
      "status", "Show whether the service is installed and runs, how it starts, as whom, and its command line");
  status->footer(kServiceExitCodes);
  status->callback([&options] {
    options.command = Command::Service;
    options.serviceAction = ServiceAction::Status;
  });
}

void AddSelftest(CLI::App& app, Options& options) {
  CLI::App* selftest = app.add_subcommand(
      "selftest", "Build a small infected site in a temporary folder, scan, repair and undo it, and check every byte");
  selftest->footer(kSelftestExitCodes);
  selftest->callback([&] { options.command = Command::Selftest; });
}

}  // namespace

const char* CommandName(Command command) {
  switch (command) {
    case Command::Scan: return "scan";
    case Command::Repair: return "repair";
    case Command::System: return "system";
    case Command::Undo: return "undo";
    case Command::Journals: return "journals";
    case Command::Selftest: return "selftest";
    case Command::Watch: return "watch";
    case Command::Service: return "service";
  }
  return "";
}

std::vector<std::string> WatchArguments(const Options& options) {
  std::vector<std::string> words;
  const auto flag = [&words](bool set, const char* name) {
    if (set) words.emplace_back(name);
  };
  const auto each = [&words](const std::vector<std::string>& values, const char* name) {
    for (const std::string& value : values) words.insert(words.end(), {name, value});
  };
  flag(options.repair, "--repair");
  each(options.selection.masks, "--mask");
  each(options.selection.excludes, "--exclude");
  flag(options.selection.hidden, "--hidden");
  flag(options.selection.followLinks, "--follow-links");
  flag(options.json, "--json");
  flag(options.quiet, "--quiet");
  if (!options.journal.empty()) words.insert(words.end(), {"--journal", options.journal});
  flag(options.noJournal, "--no-journal");
  flag(options.noInitial, "--no-initial");
  each(options.onFinding, "--on-finding");
  words.insert(words.end(), {"--on-finding-timeout", std::to_string(options.onFindingTimeout)});
  // Whatever a folder's name, it is never read as an option.
  words.emplace_back("--");
  words.insert(words.end(), options.paths.begin(), options.paths.end());
  return words;
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* given, std::ostream& out, std::ostream& err) {
  // The system's own help switch, where it has one, asks for the help too.
  std::vector<const char*> arguments(given, given + argc);
  if (const char* help = SystemHelpSwitch()) {
    for (const char*& argument : arguments) {
      if (std::strcmp(argument, help) == 0) argument = "--help";
    }
  }
  const char* const* argv = arguments.data();
  Options options;
  options.jobs = DefaultJobs();

  CLI::App app(
      "Finds and repairs web pages infected by the kernel.vbs worm, by the same rules as the "
      "KOVRIN window.",
      kProgram);
  app.set_version_flag("-V,--version", std::string(kProgram) + " " + KOVRIN_VERSION);
  app.require_subcommand(1);
  app.footer(Footer(kCutRules, kExitCodes));
  app.formatter(std::make_shared<HelpFormatter>());
  AddScan(app, options);
  AddRepair(app, options);
  AddSystem(app, options);
  AddUndo(app, options);
  AddJournals(app, options);
  AddSelftest(app, options);
  AddWatch(app, options);
  AddService(app, options);

  // CLI11 would only say that a command is required.
  // A watch's --config FILE: its words go before the command line's, its folders last.
  std::vector<std::string> expanded;
  int first = 0;  // where a watch's own words begin: after "watch", or "service install"
  if (argc > 2 && std::strcmp(argv[1], "watch") == 0) first = 2;
  if (argc > 3 && std::strcmp(argv[1], "service") == 0 && std::strcmp(argv[2], "install") == 0) first = 3;
  if (first > 0) {
    for (int i = first; i < argc; ++i) {
      std::string file, instance;
      if (std::strcmp(argv[i], "--") == 0) break;
      if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) file = argv[i + 1];
      if (std::strncmp(argv[i], "--config=", 9) == 0) file = argv[i] + 9;
      if (std::strcmp(argv[i], "--instance") == 0 && i + 1 < argc) instance = argv[i + 1];
      if (std::strncmp(argv[i], "--instance=", 11) == 0) instance = argv[i] + 11;
      if (!instance.empty()) file = kInstanceFolder + instance + ".conf";
      if (file.empty()) continue;
      std::vector<std::string> words, paths;
      std::string problem;
      if (!instance.empty() && platform::ProbeFile(file) == platform::FileKind::Missing) {
        paths.push_back(UnescapedFolder(instance));
      } else if (!ConfigWords(*app.get_subcommand("watch"), file, words, paths, problem)) {
        err << kProgram << ": " << DisplayPath(problem) << "\n" << Usage(app);
        return {std::nullopt, kExitTrouble};
      }
      expanded.assign(argv, argv + first);
      expanded.insert(expanded.end(), words.begin(), words.end());
      bool ended = false;
      for (int j = first; j < argc; ++j) {
        ended = ended || std::strcmp(argv[j], "--") == 0;
        expanded.emplace_back(argv[j]);
      }
      if (!paths.empty() && !ended) expanded.emplace_back("--");
      expanded.insert(expanded.end(), paths.begin(), paths.end());
      break;
    }
  }
  std::vector<const char*> expandedArguments;
  if (!expanded.empty()) {
    for (const std::string& word : expanded) expandedArguments.push_back(word.c_str());
    argv = expandedArguments.data();
    argc = static_cast<int>(expandedArguments.size());
  }
  const auto named = [&](const CLI::App* command) { return command->check_name(argv[1]); };
  if (argc > 1 && argv[1][0] != '-' && app.get_subcommands(named).empty()) {
    err << kProgram << ": unknown command: " << DisplayPath(argv[1]) << "\n" << Usage(app);
    return {std::nullopt, kExitTrouble};
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {  // --help, --version
    return {std::nullopt, app.exit(done, out, err)};
  } catch (const CLI::ParseError& error) {
    // The message may quote what was typed: shown as report lines show names.
    const std::string habit = GrepHabit(app, arguments);
    err << kProgram << ": "
        << (AskedRepairToOnlyLook(app, arguments) ? kRepairOnlyLooks
            : !habit.empty()                      ? habit
                                                  : DisplayPath(error.what()))
        << "\n"
        << Usage(app);
    return {std::nullopt, kExitTrouble};
  }
  if (options.command == Command::Undo && options.journal.empty() && !options.last) {
    err << kProgram << ": undo needs a JOURNAL, or --last for the newest in the journal folder\n" << Usage(app);
    return {std::nullopt, kExitTrouble};
  }
  return {options, kExitClean};
}

}  // namespace kovrin::cli
