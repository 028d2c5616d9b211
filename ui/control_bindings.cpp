/*
 * Passes each call of the shared types straight on to the control or application object bound in
 * the constructor. No text or position is kept here, so a read gives what the control holds at
 * that moment.
 */
#include "ui/control_bindings.h"

namespace kovrin {

std::int32_t ListBoxFileList::Count() const { return box_.Count(); }

void ListBoxFileList::Assign(const std::vector<std::string>& entries) { box_.Assign(entries); }

std::string ListBoxFileList::Entry(std::int32_t index) const { return box_.Item(index); }

void ListBoxFileList::SetEntry(std::int32_t index, const std::string& text) { box_.SetItem(index, text); }

void MemoReportLog::Clear() { memo_.Clear(); }

void MemoReportLog::Append(const std::string& line) { memo_.Append(line); }

void BarProgress::SetPosition(int position) { bar_.SetPosition(position); }

void BarProgress::SetCounter(const std::string& text) { counter_.SetText(text); }

void LabelTextLine::Set(const std::string& text) { label_.SetText(text); }

std::string ControlText::Text() const { return control_.Text(); }

// Returns when the user closes the box, or at once if the application is already terminating.
void BoxUserMessage::Show(const std::string& text) { application_.ShowMessage(text); }

void ApplicationPump::Pump() { application_.ProcessMessages(); }

}  // namespace kovrin
