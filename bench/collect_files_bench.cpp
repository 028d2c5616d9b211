// CollectFiles against find(1) on the same generated tree, both with a warm cache:
//
//   find DIR -name '.*' -prune -o -type f -iname '*.ht*' -print
//
// The tree holds about half pages that match "*.ht*", the rest other files, and some
// folders whose names begin with a period, which both walks pass over. Names that
// begin with a period are given to non-matching files only, since find's prune also
// drops such files and the two counts would differ by design.
//
//   collect_files_bench [files] [folders] [parent folder]   (120000 files, 4000 folders,
//                                                           in $TMPDIR or /tmp)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "discovery/collect_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Tree {
  long matching = 0;  // outside period folders, what both walks must find
  long files = 0;
  long folders = 0;
};

Tree Generate(const fs::path& root, long files, long folders) {
  std::mt19937 rng(42);
  Tree tree;
  // Folders hang below a random earlier one, which gives a bushy tree some ten deep;
  // one in forty is a period folder (".git", ".cache") with files but no subfolders.
  std::vector<fs::path> all{root};
  std::vector<bool> skipped{false};
  std::vector<std::size_t> parents{0};  // the folders that may get subfolders
  fs::create_directories(root);
  for (long i = 1; i < folders; ++i) {
    const std::size_t parent = parents[rng() % parents.size()];
    const bool period = rng() % 40 == 0;
    const std::string name = period ? (rng() % 2 ? ".git" : ".cache") + std::to_string(i) : "dir" + std::to_string(i);
    all.push_back(all[parent] / name);
    skipped.push_back(period);
    if (!period) parents.push_back(all.size() - 1);
    fs::create_directory(all.back());
  }
  tree.folders = static_cast<long>(all.size());
  const char* matching[] = {"page%ld.htm", "INDEX%ld.HTML", "Doc%ld.Htm", "app%ld.hta", "a.b%ld.html"};
  const char* other[] = {"img%ld.png", "script%ld.js", "style%ld.css", "x%ld.shtml", "notes%ld.txt", ".keep%ld"};
  char name[64];
  for (long i = 0; i < files; ++i) {
    const std::size_t folder = rng() % all.size();
    const bool match = rng() % 2 == 0;
    std::snprintf(name, sizeof name, match ? matching[rng() % std::size(matching)] : other[rng() % std::size(other)],
                  i);
    std::ofstream(all[folder] / name);
    if (match && !skipped[folder]) ++tree.matching;
  }
  tree.files = files;
  return tree;
}

long RunFind(const std::string& root) {
  const std::string command = "find '" + root + "' -name '.*' -prune -o -type f -iname '*.ht*' -print";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return -1;
  long lines = 0;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) lines += std::count(buffer, buffer + n, '\n');
  return ::pclose(out) == 0 ? lines : -1;
}

long RunCollect(const std::string& root) {
  std::vector<std::string> found;
  kovrin::CollectFiles(found, root, "*.ht*");
  return static_cast<long>(found.size());
}

template <typename F>
double BestSeconds(int rounds, long& count, F&& run) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    count = run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const long files = argc > 1 ? std::atol(argv[1]) : 120000;
  const long folders = argc > 2 ? std::atol(argv[2]) : 4000;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path parent = argc > 3 ? argv[3] : (tmp && *tmp ? tmp : "/tmp");
  const fs::path root = parent / ("kovrin-bench-tree-" + std::to_string(::getpid()));

  const auto generating = Clock::now();
  const Tree tree = Generate(root, files, folders);
  std::printf("tree: %ld files in %ld folders, %ld matching outside period folders (made in %.1f s)\n", tree.files,
              tree.folders, tree.matching, std::chrono::duration<double>(Clock::now() - generating).count());

  long collected = 0, found = 0;
  RunCollect(root.string());  // warm the cache for both
  RunFind(root.string());
  const double collect = BestSeconds(5, collected, [&] { return RunCollect(root.string()); });
  const double find = BestSeconds(5, found, [&] { return RunFind(root.string()); });
  std::error_code ec;
  fs::remove_all(root, ec);

  const bool same = collected == found && found == tree.matching;
  std::printf("CollectFiles: %8.3f s  %ld files\n", collect, collected);
  std::printf("find:         %8.3f s  %ld files%s\n", find, found, same ? "" : "  << COUNTS DIFFER");
  std::printf("CollectFiles / find time: %.2f\n", collect / find);
  return same ? 0 : 1;
}
