#pragma once
// The base of the thin control classes: one child window of a form, created from a
// row of the form's component table.

#include <windows.h>

#include <string>
#include <vector>

#include "ui/wingui/component.h"

namespace wingui {

class Control {
 public:
  Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control();

  HWND Handle() const { return handle_; }
  const char* Name() const;
  Form& Owner() const { return *form_; }

  std::string Text() const;
  virtual void SetText(const std::string& text);

  bool Visible() const;
  bool Enabled() const;
  int TabOrder() const;
  // Reachable by Tab: a tab position, a tab stop, visible and enabled.
  bool CanFocus() const;
  void SetFocus();
  // Where the control stands in its form's client area, in screen pixels.
  RECT BoundsInForm() const;

 protected:
  struct WindowKind {
    const char* className;  // null: the component has no window
    DWORD style;
    DWORD exStyle;
  };
  virtual Kind ComponentKind() const = 0;
  virtual WindowKind Describe() const = 0;
  // After the window exists, with its font and text.
  virtual void Created() {}
  // A WM_COMMAND notification from the control.
  virtual void Notified(int /*code*/) {}
  // WM_CTLCOLOR*: true when the control chose its colours and brush.
  virtual bool Colors(HDC /*dc*/, HBRUSH& /*brush*/) { return false; }
  virtual void DrawItem(const DRAWITEMSTRUCT& /*item*/) {}
  // Draws what lies beneath area (form client coordinates) into dc, whose origin is
  // the area's top-left corner; for transparent labels above the control.
  virtual bool PaintUnder(HDC /*dc*/, const RECT& /*area*/) { return false; }
  // Called when Tab brings the focus here.
  virtual void FocusedByTab() {}
  // Lies beneath every other control of its form, whatever the creation order.
  virtual bool Background() const { return false; }

  // Routes a window's messages (the control's own or one inside it) to Message.
  void Subclass(HWND window);
  virtual LRESULT Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT Default(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  const ComponentRow& Row() const { return *row_; }
  HFONT Font() const { return font_; }

 private:
  friend class Form;
  friend LRESULT CALLBACK ControlSubclassProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  void Create(Form& form, const ComponentRow& row, HFONT font, int id);

  Form* form_ = nullptr;
  const ComponentRow* row_ = nullptr;
  HWND handle_ = nullptr;
  HFONT font_ = nullptr;
  std::vector<HWND> subclassed_;
};

}  // namespace wingui
