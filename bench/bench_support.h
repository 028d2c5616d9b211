#pragma once
// What the benchmarks of the walk and the repair run share: a random tree of folders
// to put a generated site in, and shared types that keep nothing but the file list,
// so that the time measured is the engine's own.

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/shared_types.h"

namespace kovrin::bench {

// root and folders - 1 folders below it, each made in one made before it, chosen by rng.
inline std::vector<std::filesystem::path> RandomFolders(const std::filesystem::path& root, long folders,
                                                        std::mt19937& rng) {
  std::vector<std::filesystem::path> all{root};
  std::filesystem::create_directories(root);
  for (long i = 1; i < folders; ++i) {
    all.push_back(all[rng() % all.size()] / ("dir" + std::to_string(i)));
    std::filesystem::create_directory(all.back());
  }
  return all;
}

// Every shared type but the file list, doing nothing; it counts the report's lines.
struct Quiet : ReportLog, ProgressDisplay, UserMessage, MessagePump, TextLine {
  void Set(const std::string&) override {}
  void Clear() override {}
  void Append(const std::string&) override { ++lines; }
  void SetPosition(int) override {}
  void SetCounter(const std::string&) override {}
  void Show(const std::string&) override {}
  void Pump() override {}
  long lines = 0;
};

struct ListOf : FileList {
  explicit ListOf(std::vector<std::string> all = {}) : entries(std::move(all)) {}
  std::int32_t Count() const override { return static_cast<std::int32_t>(entries.size()); }
  void Assign(const std::vector<std::string>& all) override { entries = all; }
  std::string Entry(std::int32_t i) const override { return entries[static_cast<std::size_t>(i)]; }
  void SetEntry(std::int32_t i, const std::string& text) override { entries[static_cast<std::size_t>(i)] = text; }
  std::vector<std::string> entries;
};

}  // namespace kovrin::bench
