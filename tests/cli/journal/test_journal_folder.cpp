#include "cli/journal/test_journal_folder.h"

#include <gtest/gtest.h>

#include <memory>

#include "cli/journal/journal_folder.h"
#include "cli/journal/key.h"

namespace kovrin::test {

namespace {

class JournalFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    folder_ = (dir_->Path() / "journals").string();
    env_ = std::make_unique<ScopedEnv>(cli::kJournalFolderVariable, folder_);
  }
  void TearDown() override {
    env_.reset();
    dir_.reset();
  }
  const std::string& Folder() const { return folder_; }

 private:
  std::unique_ptr<TempDir> dir_;
  std::string folder_;
  std::unique_ptr<ScopedEnv> env_;
};

JournalFolderEnvironment* const theEnvironment = [] {
  auto* environment = new JournalFolderEnvironment;
  ::testing::AddGlobalTestEnvironment(environment);  // which owns it
  return environment;
}();

}  // namespace

std::string TestJournalFolder() { return theEnvironment->Folder(); }

OwnJournalFolder::OwnJournalFolder()
    : folder_((dir_.Path() / "journals").string()), env_(cli::kJournalFolderVariable, folder_) {}

cli::journal::Key OwnJournalFolder::Key() const {
  std::string folder, problem;
  cli::journal::Key key{};
  EXPECT_EQ(cli::MakeJournalFolder(folder, problem), 0u) << problem;
  EXPECT_EQ(cli::LoadJournalKey(folder, true, key, problem), 0u) << problem;
  return key;
}

}  // namespace kovrin::test
