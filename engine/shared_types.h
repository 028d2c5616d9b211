#pragma once
// What the cleaning engine and the file discovery know of their caller: the window
// implements these on its controls, tests in memory, a console front end on a
// terminal. Texts are 8-bit ANSI, as the file system's 8-bit calls deliver them.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/exceptions.h"

namespace kovrin {

// The ordered list of paths to repair. Reading or replacing a position at or beyond
// its end raises EListError.
class FileList {
 public:
  virtual ~FileList() = default;
  virtual std::int32_t Count() const = 0;
  std::string Get(std::int32_t index) const {
    CheckIndex(index);
    return Entry(index);
  }
  void Put(std::int32_t index, const std::string& text) {
    CheckIndex(index);
    SetEntry(index, text);
  }
  // Replaces the whole contents, keeping the given order.
  virtual void Assign(const std::vector<std::string>& entries) = 0;

 protected:
  virtual std::string Entry(std::int32_t index) const = 0;
  virtual void SetEntry(std::int32_t index, const std::string& text) = 0;

 private:
  void CheckIndex(std::int32_t index) const {
    if (index < 0 || index >= Count()) throw EListError(index);
  }
};

// Lines about the files a repair run could not handle.
class ReportLog {
 public:
  virtual ~ReportLog() = default;
  virtual void Clear() = 0;
  virtual void Append(const std::string& line) = 0;
};

// The repair run's bar (0 to 100) and its counter text ("2/7").
class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  virtual void SetPosition(int position) = 0;
  virtual void SetCounter(const std::string& text) = 0;
};

// A one-line text the user reads: the status text, the found-count text.
class TextLine {
 public:
  virtual ~TextLine() = default;
  virtual void Set(const std::string& text) = 0;
};

// A one-line text the user types, read when an action needs it (the start folder).
class TextSource {
 public:
  virtual ~TextSource() = default;
  virtual std::string Text() const = 0;
};

// A modal message with one OK button; returns when the user has closed it.
class UserMessage {
 public:
  virtual ~UserMessage() = default;
  virtual void Show(const std::string& text) = 0;
};

// Lets the window handle everything pending, user input included, in the middle of
// a long action; returns when nothing is left.
class MessagePump {
 public:
  virtual ~MessagePump() = default;
  virtual void Pump() = 0;
};

}  // namespace kovrin
