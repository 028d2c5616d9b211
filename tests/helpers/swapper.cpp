// An attacker for the race tests: swaps every entry NAME of a folder with NAME.swap
// beside it, over and over, each swap one atomic exchange, so that whoever opens NAME
// gets one or the other. Reports in with one byte, then swaps until its input closes,
// or for two minutes at most, whatever happens to the test.
//   environment: KOVRIN_SWAP_DIR, the folder
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

int main() {
  const char* folder = std::getenv("KOVRIN_SWAP_DIR");
  if (folder == nullptr) return 2;
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* list = ::opendir(folder);
  if (dir < 0 || list == nullptr) return 2;
  std::vector<std::string> names;
  const std::string suffix = ".swap";
  while (const dirent* entry = ::readdir(list)) {
    const std::string name = entry->d_name;
    if (name.size() > suffix.size() && name.ends_with(suffix))
      names.push_back(name.substr(0, name.size() - suffix.size()));
  }
  ::closedir(list);
  ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  std::fputc('r', stdout);
  std::fflush(stdout);
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    for (const std::string& name : names) {
      ::renameat2(dir, name.c_str(), dir, (name + suffix).c_str(), RENAME_EXCHANGE);
    }
    char byte = 0;
    if (::read(0, &byte, 1) == 0) return 0;  // the test closed our input
  }
  return 0;
}
