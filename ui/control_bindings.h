/*
 * Lets the search and the repair read and write the window through abstract types. The adapters
 * own nothing: each holds references given to its constructor, so the control or application must
 * outlive it. The main window's handlers create them as locals for a single action.
 */
#pragma once
// The shared types of the cleaning engine and the file discovery, each provided by
// one control of the main window (or by the application object).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/shared_types.h"
#include "ui/wingui/application.h"
#include "ui/wingui/control.h"
#include "ui/wingui/controls.h"

namespace kovrin {

class ListBoxFileList : public FileList {
 public:
  explicit ListBoxFileList(wingui::ListBox& box) : box_(box) {}
  std::int32_t Count() const override;
  void Assign(const std::vector<std::string>& entries) override;

 protected:
  // Protected, so code that holds a FileList reaches single entries only through the base class.
  // The index goes to the list box as it is, with no range check at this level.
  std::string Entry(std::int32_t index) const override;
  void SetEntry(std::int32_t index, const std::string& text) override;

 private:
  wingui::ListBox& box_;
};

class MemoReportLog : public ReportLog {
 public:
  explicit MemoReportLog(wingui::Memo& memo) : memo_(memo) {}
  void Clear() override;
  void Append(const std::string& line) override;

 private:
  wingui::Memo& memo_;
};

// The bar and the counter text are set separately; moving one does not update the other.
class BarProgress : public ProgressDisplay {
 public:
  BarProgress(wingui::ProgressBar& bar, wingui::Label& counter) : bar_(bar), counter_(counter) {}
  void SetPosition(int position) override;
  void SetCounter(const std::string& text) override;

 private:
  wingui::ProgressBar& bar_;
  wingui::Label& counter_;
};

class LabelTextLine : public TextLine {
 public:
  explicit LabelTextLine(wingui::Label& label) : label_(label) {}
  void Set(const std::string& text) override;

 private:
  wingui::Label& label_;
};

// Whatever text the control holds when the action reads it.
class ControlText : public TextSource {
 public:
  // Takes the Control base class, so the same adapter serves the combo box and the edit field.
  explicit ControlText(const wingui::Control& control) : control_(control) {}
  std::string Text() const override;

 private:
  const wingui::Control& control_;
};

class BoxUserMessage : public UserMessage {
 public:
  explicit BoxUserMessage(wingui::Application& application) : application_(application) {}
  void Show(const std::string& text) override;

 private:
  wingui::Application& application_;
};

// Pump handles all waiting messages before it returns, so event handlers can run in the middle of
// the action that calls it.
class ApplicationPump : public MessagePump {
 public:
  explicit ApplicationPump(wingui::Application& application) : application_(application) {}
  void Pump() override;

 private:
  wingui::Application& application_;
};

}  // namespace kovrin
