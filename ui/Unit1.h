#pragma once
// The main window: its twenty components and the routing of its events to the
// start-up check, the Find Files action, the repair run and the About window.

#include "engine/page_cut.h"
#include "ui/wingui/application.h"
#include "ui/wingui/controls.h"
#include "ui/wingui/form.h"

namespace kovrin {

class TKOVRIN : public wingui::Form {
 public:
  explicit TKOVRIN(wingui::Application& application);
  ~TKOVRIN() override;

  wingui::Button Button1;
  wingui::Button Button2;
  wingui::Edit EditFileMask;
  wingui::ListBox ListBox1;
  wingui::Label LabelCount;
  wingui::StatusBar StatusBar1;
  wingui::ProgressBar ProgressBar1;
  wingui::Label Label2;
  wingui::Memo Memo1;
  wingui::Label Label3;
  wingui::Button Button3;
  wingui::Label Label1;
  wingui::ComboBox EditStartDir;
  wingui::CheckBox CheckBox1;
  wingui::Label Label5;
  wingui::Label Label6;
  wingui::NonVisualComponent XPManifest1;
  wingui::Label Label7;
  wingui::SpeedButton SpeedButton1;
  wingui::Label Label4;

  void Button1Click();
  void Button2Click();
  void Button3Click();
  void SpeedButton1Click();
  void FormCreate();

 private:
  // The folder the last Find Files collected from, held so that the repair cuts below
  // that folder and no other, whatever its name leads to by then.
  HeldFolder startFolder_;
};

// Created at program start, before the About window; null before and after.
extern TKOVRIN* KOVRIN;

}  // namespace kovrin
