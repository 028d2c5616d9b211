#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <string>
#include <string_view>

namespace kovrin::test {

class TempDir {
 public:
  TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
  // A folder in parent rather than in the system's temporary folder.
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The path of name inside the folder, as the engine takes paths.
  std::string File(std::string_view name) const;
  // Writes bytes to name (creating folders on the way) and returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// Where tests that flush thousands of records put their folders: a RAM file system
// where the system has one (/dev/shm), so that they end in a bounded time; else the
// system's temporary folder.
std::filesystem::path Scratch();

std::string ReadAll(const std::string& path);

// Takes every write permission away: the read-only attribute on Windows.
void MakeReadOnly(const std::string& path);

}  // namespace kovrin::test
