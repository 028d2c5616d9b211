#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <thread>

#include "cli/report/path_encoding.h"
#include "cli/summary.h"
#include "kovrin_version.h"
#include "platform/path.h"

namespace kovrin::cli {

namespace {

constexpr char kProgram[] = "kovrin-cli";

constexpr char kExitCodes[] =
    "Exit codes:\n"
    "  0  nothing found, everything done\n"
    "  1  infected pages found (scan) or left infected (repair: new variants, marker remains),\n"
    "     worm traces found (system); undo: a page changed since the repair, left alone\n"
    "  2  something could not be done: bad arguments, a page or folder that could not be\n"
    "     read, a cut that was refused or failed, a file not deleted, a process not ended,\n"
    "     a journal that cannot be written or is damaged, a run interrupted (a signal,\n"
    "     Ctrl+C, a closed standard output)";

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
  command.add_option("-j,--jobs", options.jobs, "Pages searched at a time, 1 to 1024 (default: processors)")
      ->type_name("N")
      ->check(JobCount());
  command.add_flag("--json", options.json, "JSON Lines on standard output: one object per page, then a summary");
  command.add_flag("--no-progress", options.noProgress, "No progress line on standard error");
  command.add_flag("-q,--quiet", options.quiet, "The summary only");
}

// The options of the system clean-up.
void AddWindowsDirOption(CLI::App& command, Options& options) {
  command
      .add_option("--windows-dir", options.windowsDir,
                  "The Windows folder to clean (default: the system's; on Linux the Wine prefix's)")
      ->type_name("DIR")
      ->check(NotEmpty());
}

// The usage line of the command the arguments reached, for an error message.
std::string Usage(const CLI::App& app) {
  const CLI::App* command = &app;
  std::string name = kProgram;
  if (const auto chosen = app.get_subcommands(); !chosen.empty()) {
    command = chosen.front();
    name += " " + command->get_name();
  }
  return CLI::Formatter().make_usage(command, name) + "Run '" + name + " --help' for more.\n";
}

// Each command's options, and what it sets when it is the one chosen.
CLI::App* AddScan(CLI::App& app, Options& options) {
  CLI::App* scan = app.add_subcommand("scan", "Report every infected page below each PATH; change nothing");
  AddPageOptions(*scan, options, false);
  scan->callback([&] {
    options.command = Command::Scan;
    if (options.paths.empty()) options.paths.push_back(".");
  });
  return scan;
}

CLI::App* AddRepair(CLI::App& app, Options& options) {
  CLI::App* repair = app.add_subcommand(
      "repair",
      "Cut the worm's script off every infected page below each PATH, by the window's rules; report what "
      "remains infected");
  AddPageOptions(*repair, options, true);
  CLI::Option* journal =
      repair
          ->add_option("--journal", options.journal,
                       "Write the journal of the cuts, which undo reads, to FILE (never over an existing file; "
                       "default: kovrin-YYYYMMDD-HHMMSS.journal, UTC, in the current folder)")
          ->type_name("FILE")
          ->check(NotEmpty());
  repair->add_flag("--no-journal", options.noJournal, "Cut without a journal: the cuts cannot be undone")
      ->excludes(journal);
  repair->add_flag("--system", options.system,
                   "First the system clean-up, as the window's repair button does (see the system command)");
  AddWindowsDirOption(*repair, options);
  repair->callback([&] { options.command = Command::Repair; });
  return repair;
}

CLI::App* AddSystem(CLI::App& app, Options& options) {
  CLI::App* system = app.add_subcommand(
      "system",
      "Delete the worm's dropped files (system32 and the Windows folder) and end its processes, in the "
      "window's order, and report each");
  system->add_flag("--dry-run", options.dryRun, "Only list what is there; delete and end nothing");
  AddWindowsDirOption(*system, options);
  system->add_flag("--json", options.json, "JSON Lines on standard output: one object per file and process");
  system->add_flag("-q,--quiet", options.quiet, "The summary only");
  system->callback([&] { options.command = Command::System; });
  return system;
}

CLI::App* AddUndo(CLI::App& app, Options& options) {
  CLI::App* undo = app.add_subcommand(
      "undo",
      "Put back what a repair cut off, from its journal, newest cut first: only onto a page that is exactly "
      "what the cut left; a page changed since is left alone");
  undo->add_option("JOURNAL", options.journal, "The journal a repair wrote")
      ->required()
      ->type_name("")
      ->check(NotEmpty());
  undo->add_flag("--dry-run", options.dryRun, "Report what would be put back; write nothing");
  undo->add_flag("--json", options.json, "JSON Lines on standard output: one object per page, then a summary");
  undo->add_flag("-q,--quiet", options.quiet, "The summary only");
  undo->callback([&] { options.command = Command::Undo; });
  return undo;
}

CLI::App* AddSelftest(CLI::App& app, Options& options) {
  CLI::App* selftest = app.add_subcommand(
      "selftest", "Build a small infected site in a temporary folder, scan and repair it, check every byte");
  selftest->callback([&] { options.command = Command::Selftest; });
  return selftest;
}

}  // namespace

const char* CommandName(Command command) {
  switch (command) {
    case Command::Scan: return "scan";
    case Command::Repair: return "repair";
    case Command::System: return "system";
    case Command::Undo: return "undo";
    case Command::Selftest: return "selftest";
  }
  return "";
}

unsigned DefaultJobs() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : processors;
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Options options;
  options.jobs = DefaultJobs();

  CLI::App app(
      "Finds and repairs web pages infected by the kernel.vbs worm, by the same rules as the "
      "KOVRIN window.",
      kProgram);
  app.set_version_flag("--version", std::string(kProgram) + " " + KOVRIN_VERSION);
  app.require_subcommand(1);
  app.footer(kExitCodes);
  app.get_formatter()->column_width(24);

  for (CLI::App* command : {AddScan(app, options), AddRepair(app, options), AddSystem(app, options),
                            AddUndo(app, options), AddSelftest(app, options)}) {
    command->footer(kExitCodes);
  }

  // CLI11 would only say that a command is required.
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
    err << kProgram << ": " << DisplayPath(error.what()) << "\n" << Usage(app);
    return {std::nullopt, kExitTrouble};
  }
  return {options, kExitClean};
}

}  // namespace kovrin::cli
