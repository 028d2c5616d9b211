// What kovrin-cli says, as a person reads it: counts with their nouns' number, sizes in
// units, help within 80 columns.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "engine/markers.h"
#include "kovrin_version.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

namespace kovrin::test {
namespace {

const std::vector<std::string> kCommands = {"scan", "repair", "system", "undo", "selftest"};

TEST(CliWording, SummariesCountInWordsAndSizesInUnits) {
  TempDir dir;
  // One new variant (no rule can cut it) and one PATH that is not there, which is no
  // page but an error.
  dir.Write("variant.html", Filler(2300) + kInfectionMarker);
  const std::vector<std::string> paths = {dir.Path().string(), dir.File("missing.html")};
  struct Case {
    std::string command;
    std::string counts;  // the summary up to the size
  };
  const Case cases[] = {
      // A scan repairs nothing: no "0 repaired".
      {"scan", "scan: 1 page, 1 infected, 1 new variant, 0 marker remains, 1 error, "},
      {"repair", "repair: 1 page, 1 infected, 0 repaired, 1 new variant, 0 marker remains, 1 error, "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{c.command, "--no-progress"};
    if (c.command == "repair") args.push_back("--no-journal");
    args.insert(args.end(), paths.begin(), paths.end());
    const ProgramRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    const std::string& summary = lines.back();
    EXPECT_EQ(summary.rfind(c.counts, 0), 0u) << summary;
    EXPECT_TRUE(std::regex_search(summary, std::regex(", [0-9]+(\\.[0-9])? kB read in [0-9.]+ s"))) << summary;
  }
}

TEST(CliWording, HelpFitsIn80Columns) {
  std::vector<std::vector<std::string>> helps = {{"--help"}};
  for (const std::string& command : kCommands) helps.push_back({command, "--help"});
  for (const auto& args : helps) {
    const ProgramRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 0) << args[0];
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_GT(lines.size(), 3u) << args[0];
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << args[0] << ": " << line;
    // CLI11's "Excludes:" is folded into the description.
    EXPECT_EQ(run.out.find("Excludes:"), std::string::npos) << args[0];
  }
}

TEST(CliWording, HelpSaysTheCutRulesAndThatErrorsWin) {
  for (const char* command : {"scan", "repair"}) {
    const ProgramRun run = RunCli({command, "--help"});
    for (const char* words :
         {"Cut rules", "the tag, and the one byte after it", "the payload marker and the 50 bytes before",
          "can be page text", "--show-cut", "2 wins over 1"}) {
      EXPECT_NE(run.out.find(words), std::string::npos) << command << ": " << words;
    }
  }
}

TEST(CliWording, SelftestHasItsOwnExitCodes) {
  const ProgramRun run = RunCli({"selftest", "--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("0  every check passed"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("2  a check failed"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("infected pages found"), std::string::npos) << run.out;
}

TEST(CliWording, VersionAndHelpSwitches) {
  for (const char* version : {"-V", "--version"}) {
    const ProgramRun run = RunCli({version});
    EXPECT_EQ(run.exitCode, 0) << version;
    EXPECT_EQ(Lines(run.out), std::vector<std::string>{std::string("kovrin-cli ") + KOVRIN_VERSION}) << version;
  }
#ifdef _WIN32
  // The switch every Windows program answers.
  const ProgramRun help = RunCli({"/?"});
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.out, RunCli({"--help"}).out);
  const ProgramRun scanHelp = RunCli({"scan", "/?"});
  EXPECT_EQ(scanHelp.exitCode, 0) << scanHelp.err;
  EXPECT_EQ(scanHelp.out, RunCli({"scan", "--help"}).out);
#else
  // Here "/?" is a name like any other (a mask in the root folder), not a switch.
  const ProgramRun run = RunCli({"scan", "--json", "/?"});
  EXPECT_EQ(run.out.find("Usage"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"type\":\"summary\""), std::string::npos) << run.out;
#endif
}

}  // namespace
}  // namespace kovrin::test
