#pragma once
// The journal folder of the tests: one of this test program's own, so that no test
// writes into the machine's (root's /var/lib/kovrin/journals). Every kovrin-cli the
// tests start inherits it through KOVRIN_JOURNAL_DIR.

#include <string>

#include "cli/journal/mac.h"
#include "support/temp_dir.h"
#include "support/windows_dir_fixture.h"

namespace kovrin::test {

// The folder every test shares (made by the first repair that keeps a journal).
std::string TestJournalFolder();

// A journal folder of one test's own while the object lives, for the tests that list
// the folder or take its newest journal.
class OwnJournalFolder {
 public:
  OwnJournalFolder();
  std::string Path() const { return folder_; }
  // The key kept there, made when there is none yet.
  cli::journal::Key Key() const;

 private:
  TempDir dir_;
  std::string folder_;
  ScopedEnv env_;
};

}  // namespace kovrin::test
