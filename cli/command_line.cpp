#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <thread>

#include "cli/summary.h"
#include "kovrin_version.h"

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
    "     a journal that cannot be written, is damaged or is refused (not your own)";

// The options every command over pages takes.
void AddPageOptions(CLI::App& command, Options& options) {
  command
      .add_option("PATH", options.paths, "Folders to walk as Find Files does, or pages (searched whatever the mask)")
      ->required()
      ->type_name("");
  command.add_option("--mask", options.mask, "Names of the pages to search in each folder, Windows wildcard rules")
      ->type_name("GLOB")
      ->capture_default_str();
  command.add_option("-j,--jobs", options.jobs, "Pages searched at a time, 1 to 1024 (default: processors)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u).description(""));
  command.add_flag("--json", options.json, "JSON Lines on standard output: one object per page, then a summary");
  command.add_flag("--no-progress", options.noProgress, "No progress line on standard error");
  command.add_flag("-q,--quiet", options.quiet, "The summary only");
}

// The options of the system clean-up.
void AddWindowsDirOption(CLI::App& command, Options& options) {
  command
      .add_option("--windows-dir", options.windowsDir,
                  "The Windows folder to clean (default: the system's; on Linux the Wine prefix's)")
      ->type_name("DIR");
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
  AddPageOptions(*scan, options);
  scan->callback([&] { options.command = Command::Scan; });
  return scan;
}

CLI::App* AddRepair(CLI::App& app, Options& options) {
  CLI::App* repair = app.add_subcommand(
      "repair",
      "Cut the worm's script off every infected page below each PATH, by the window's rules; report what "
      "remains infected");
  AddPageOptions(*repair, options);
  CLI::Option* journal =
      repair
          ->add_option("--journal", options.journal,
                       "Write the journal of the cuts, which undo reads, to FILE (never over an existing file, "
                       "never inside a PATH; default: kovrin-YYYYMMDD-HHMMSS.journal, UTC, in the journal folder "
                       "that the journals command lists)")
          ->type_name("FILE");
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
      "Put back what a repair cut off, from its journal (one of your own), newest cut first: only onto a page "
      "that is exactly what the cut left; a page changed since is left alone");
  CLI::Option* journal = undo->add_option("JOURNAL", options.journal, "The journal a repair wrote")->type_name("");
  undo->add_flag("--last", options.last, "The newest journal of the journal folder (see the journals command)")
      ->excludes(journal);
  undo->add_flag("--allow-unsealed", options.allowOldVersion,
                 "Also undo a journal of format version 1 (kovrin-cli 1.0), which carries no seal to show who "
                 "wrote it: only one you know you wrote, and only when it is your own and private");
  undo->add_flag("--dry-run", options.dryRun, "Report what would be put back; write nothing");
  undo->add_flag("--json", options.json, "JSON Lines on standard output: one object per page, then a summary");
  undo->add_flag("-q,--quiet", options.quiet, "The summary only");
  undo->callback([&] { options.command = Command::Undo; });
  return undo;
}

CLI::App* AddJournals(CLI::App& app, Options& options) {
  CLI::App* journals = app.add_subcommand(
      "journals",
      "List the journal folder: for each journal when its repair ran, below which folders it cut, how many "
      "cuts it holds and whether it was undone");
  journals->add_flag("--json", options.json, "JSON Lines on standard output: one object per journal, then a summary");
  journals->add_flag("-q,--quiet", options.quiet, "The summary only");
  journals->callback([&] { options.command = Command::Journals; });
  return journals;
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
    case Command::Journals: return "journals";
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
                            AddUndo(app, options), AddJournals(app, options), AddSelftest(app, options)}) {
    command->footer(kExitCodes);
  }

  // CLI11 would only say that a command is required.
  const auto named = [&](const CLI::App* command) { return command->check_name(argv[1]); };
  if (argc > 1 && argv[1][0] != '-' && app.get_subcommands(named).empty()) {
    err << kProgram << ": unknown command: " << argv[1] << "\n" << Usage(app);
    return {std::nullopt, kExitTrouble};
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {  // --help, --version
    return {std::nullopt, app.exit(done, out, err)};
  } catch (const CLI::ParseError& error) {
    err << kProgram << ": " << error.what() << "\n" << Usage(app);
    return {std::nullopt, kExitTrouble};
  }
  if (options.command == Command::Undo && options.journal.empty() && !options.last) {
    err << kProgram << ": undo needs a JOURNAL, or --last for the newest in the journal folder\n" << Usage(app);
    return {std::nullopt, kExitTrouble};
  }
  return {options, kExitClean};
}

}  // namespace kovrin::cli
