#pragma once
// In-memory stand-ins for the window's shared types, recording what the engine and
// the discovery do to them.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/shared_types.h"

namespace kovrin::test {

class MemoryFileList : public FileList {
 public:
  MemoryFileList() = default;
  explicit MemoryFileList(std::vector<std::string> entries) : entries(std::move(entries)) {}
  std::int32_t Count() const override { return static_cast<std::int32_t>(entries.size()); }
  void Assign(const std::vector<std::string>& all) override { entries = all; }
  std::vector<std::string> entries;

 protected:
  std::string Entry(std::int32_t index) const override { return entries[static_cast<std::size_t>(index)]; }
  void SetEntry(std::int32_t index, const std::string& text) override {
    entries[static_cast<std::size_t>(index)] = text;
  }
};

class MemoryReportLog : public ReportLog {
 public:
  void Clear() override {
    lines.clear();
    ++clears;
  }
  void Append(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
  int clears = 0;
};

class MemoryProgress : public ProgressDisplay {
 public:
  void SetPosition(int value) override {
    position = value;
    positions.push_back(value);
  }
  void SetCounter(const std::string& text) override {
    counter = text;
    counters.push_back(text);
  }
  int position = 0;
  std::string counter = "0/0";
  std::vector<int> positions;
  std::vector<std::string> counters;
};

class MemoryTextLine : public TextLine {
 public:
  explicit MemoryTextLine(std::string initial = "") : text(std::move(initial)) {}
  void Set(const std::string& value) override {
    text = value;
    history.push_back(value);
  }
  std::string text;
  std::vector<std::string> history;
};

class FixedText : public TextSource {
 public:
  explicit FixedText(std::string value) : value(std::move(value)) {}
  std::string Text() const override { return value; }
  std::string value;
};

// Records every message; an optional action runs while a message is "open".
class RecordingUserMessage : public UserMessage {
 public:
  void Show(const std::string& text) override {
    shown.push_back(text);
    if (onShow) onShow(text);
  }
  std::vector<std::string> shown;
  std::function<void(const std::string&)> onShow;
};

// Counts pumps; an optional action stands for what the user does meanwhile.
class ScriptedPump : public MessagePump {
 public:
  void Pump() override {
    ++pumps;
    if (onPump) onPump(pumps);
  }
  int pumps = 0;
  std::function<void(int pump)> onPump;
};

}  // namespace kovrin::test
