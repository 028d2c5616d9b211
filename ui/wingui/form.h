#pragma once
// A form: a top-level window with a fixed dialog frame and the controls of its
// component table, laid out for the screen it runs on.

#include <windows.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ui/wingui/component.h"
#include "ui/wingui/font.h"

namespace wingui {

class Application;
class Control;

class Form {
 public:
  static constexpr int kModalNone = 0;
  static constexpr int kModalCancel = IDCANCEL;

  Form(Application& application, const FormLayout& layout, std::span<const ComponentRow> components);
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;
  virtual ~Form();

  // Raised once, after every control exists and before the form is first shown.
  std::function<void()> OnCreate;
  // Raised each time the form is about to be shown.
  std::function<void()> OnShow;

  HWND Handle() const { return handle_; }
  Application& App() const { return application_; }
  const Scaling& Scale() const { return scaling_; }
  std::string Caption() const;

  bool Visible() const;
  // The first showing centres the form on the desktop; later ones keep its place.
  void Show();
  void Hide();
  // As the close button: ends a modal showing, ends the application for the main
  // form, hides any other form.
  void Close();
  // Shows the form and returns its modal result once it is closed; meanwhile the
  // application's other windows take no input.
  int ShowModal();

  // The control that has the keyboard focus, if it is one of this form's.
  Control* ActiveControl() const;
  // The control whose window is, or contains, window.
  Control* FindControl(HWND window) const;
  // Moves the focus to the next (or previous) control in tab order that can take it.
  void SelectNext(bool forward);

 private:
  friend class Application;

  static void RegisterWindowClass(HINSTANCE module);
  void Build(HWND owner);
  void PlaceOnDesktop();
  void FitToControls();
  void DestroyHandle();
  LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam);
  HFONT FontFor(const FontChoice& font);
  void PaintBeneath(const Control& above, HDC dc) const;
  void FocusFirst();
  friend class Label;

  Application& application_;
  const FormLayout layout_;
  std::span<const ComponentRow> components_;
  HWND handle_ = nullptr;
  Scaling scaling_;
  HFONT windowFont_ = nullptr;
  std::vector<HFONT> ownFonts_;
  std::vector<Control*> controls_;  // in creation order
  std::vector<Control*> tabOrder_;  // controls with a tab position, in that order
  HWND lastFocus_ = nullptr;
  bool placed_ = false;
  bool modal_ = false;
  int modalResult_ = kModalNone;
};

}  // namespace wingui
