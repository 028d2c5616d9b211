// The service keeps the watch's options on its command line: the words it writes
// there give back, parsed, the watch that service install was asked for.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace kovrin::test {
namespace {

std::optional<cli::Options> Parse(const std::vector<std::string>& words) {
  std::vector<const char*> argv{"kovrin-cli"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  std::ostringstream out, err;
  return cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err).options;
}

TEST(ServiceArguments, GiveBackTheWatchThatWasInstalled) {
  const std::vector<std::vector<std::string>> cases{
      {"site"},
      {"--repair", "--journal", "j.journal", "-q", "a", "b c"},
      {"--repair", "--no-journal", "--mask", "*.php", "--mask", "*.htm", "--exclude", "cache", "--hidden", "--json",
       "--no-initial", "--on-finding", "notify.exe", "--on-finding-timeout", "9", "--", "--odd", "-q"},
  };
  for (const std::vector<std::string>& given : cases) {
    std::vector<std::string> install{"service", "install"};
    install.insert(install.end(), given.begin(), given.end());
    const auto installed = Parse(install);
    ASSERT_TRUE(installed) << given.back();
    EXPECT_EQ(installed->command, cli::Command::Service);
    EXPECT_EQ(installed->serviceAction, cli::ServiceAction::Install);
    std::vector<std::string> watch{"watch", "--service"};
    const std::vector<std::string> kept = cli::WatchArguments(*installed);
    watch.insert(watch.end(), kept.begin(), kept.end());
    const auto run = Parse(watch);
    ASSERT_TRUE(run) << given.back();
    EXPECT_EQ(run->command, cli::Command::Watch);
    EXPECT_TRUE(run->asService);
    EXPECT_EQ(run->paths, installed->paths);
    EXPECT_EQ(run->selection.masks, installed->selection.masks);
    EXPECT_EQ(run->selection.excludes, installed->selection.excludes);
    EXPECT_EQ(run->selection.hidden, installed->selection.hidden);
    EXPECT_EQ(run->repair, installed->repair);
    EXPECT_EQ(run->json, installed->json);
    EXPECT_EQ(run->quiet, installed->quiet);
    EXPECT_EQ(run->journal, installed->journal);
    EXPECT_EQ(run->noJournal, installed->noJournal);
    EXPECT_EQ(run->noInitial, installed->noInitial);
    EXPECT_EQ(run->onFinding, installed->onFinding);
    EXPECT_EQ(run->onFindingTimeout, installed->onFindingTimeout);
  }
}

TEST(ServiceArguments, InstallChecksAsWatchDoes) {
  EXPECT_FALSE(Parse({"service", "install"}));
  EXPECT_FALSE(Parse({"service", "install", "--journal", "j", "site"}));  // without --repair
  EXPECT_FALSE(Parse({"service"}));
  EXPECT_FALSE(Parse({"service", "status", "extra"}));
  const auto account = Parse({"service", "install", "--account", "NT AUTHORITY\\LocalService", "site"});
  ASSERT_TRUE(account);
  EXPECT_EQ(account->account, "NT AUTHORITY\\LocalService");
  const auto remove = Parse({"service", "remove"});
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->serviceAction, cli::ServiceAction::Remove);
}

}  // namespace
}  // namespace kovrin::test
