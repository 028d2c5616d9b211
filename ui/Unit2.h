#pragma once
// The About window: the banner picture with the maker's name, a contact line and
// three usage hints over it. Shown modally by the main window's "?" button; a mouse
// press on the picture closes it.

#include "ui/wingui/application.h"
#include "ui/wingui/controls.h"
#include "ui/wingui/form.h"

namespace kovrin {

class TForm2 : public wingui::Form {
 public:
  explicit TForm2(wingui::Application& application);
  ~TForm2() override;

  wingui::Picture Image1;
  wingui::Label Label1;
  wingui::Label Label2;
  wingui::Label Label3;
  wingui::Label Label4;
  wingui::Label Label5;
  wingui::Label Label6;

  void Image1MouseDown(const wingui::MouseEvent& event);
  void FormShow();

  // The contact line as built; FormShow puts it back if anything changed it.
  static const char* const kContactLine;
};

// Created hidden at program start, after the main window; null before and after.
extern TForm2* Form2;

}  // namespace kovrin
