#pragma once
// The thin control classes, one per component kind. Each wraps a standard Windows
// control and offers what forms and their handlers use of it.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/wingui/control.h"

namespace wingui {

class Label : public Control {
 public:
  // Sets the text and sizes the label to it.
  void SetText(const std::string& text) override;

 protected:
  Kind ComponentKind() const override { return Kind::Label; }
  WindowKind Describe() const override;
  void Created() override;
  bool Colors(HDC dc, HBRUSH& brush) override;

 private:
  void AutoSize();
};

class Button : public Control {
 public:
  std::function<void()> OnClick;
  // Runs the click handler directly, as a program raises a click.
  void Click();

 protected:
  Kind ComponentKind() const override { return Kind::Button; }
  WindowKind Describe() const override;
  void Notified(int code) override;
};

// A raised button that reacts to the mouse only: it never takes the keyboard focus.
class SpeedButton : public Control {
 public:
  std::function<void()> OnClick;
  void Click();
  bool Down() const { return pressed_; }

 protected:
  Kind ComponentKind() const override { return Kind::SpeedButton; }
  WindowKind Describe() const override;
  void Created() override;
  void Notified(int code) override;
  void DrawItem(const DRAWITEMSTRUCT& item) override;
  LRESULT Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void SetPressed(bool pressed);
  bool tracking_ = false;
  bool pressed_ = false;
};

class CheckBox : public Control {
 public:
  bool Checked() const;

 protected:
  Kind ComponentKind() const override { return Kind::CheckBox; }
  WindowKind Describe() const override;
};

class Edit : public Control {
 protected:
  Kind ComponentKind() const override { return Kind::Edit; }
  WindowKind Describe() const override;
  void FocusedByTab() override;
};

// An edit field with a drop-down list; typing completes from the items.
class ComboBox : public Control {
 public:
  int Count() const;
  std::string Item(int index) const;
  int ItemIndex() const;
  // The edit field's window, where the keyboard focus goes.
  HWND EditHandle() const { return edit_; }

 protected:
  Kind ComponentKind() const override { return Kind::ComboBox; }
  WindowKind Describe() const override;
  void Created() override;
  void FocusedByTab() override;
  LRESULT Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void CompleteTyping();
  HWND edit_ = nullptr;
};

class ListBox : public Control {
 public:
  int Count() const;
  std::string Item(int index) const;
  void SetItem(int index, const std::string& text);
  void Add(const std::string& text);
  // Replaces every item, keeping the given order.
  void Assign(const std::vector<std::string>& items);
  std::vector<std::string> Items() const;

 protected:
  Kind ComponentKind() const override { return Kind::ListBox; }
  WindowKind Describe() const override;
};

class Memo : public Control {
 public:
  void Clear();
  // Adds a line after the last one, whatever the user typed before it.
  void Append(const std::string& line);
  // The lines as separated by line breaks (not by wrapping).
  std::vector<std::string> Lines() const;

 protected:
  Kind ComponentKind() const override { return Kind::Memo; }
  WindowKind Describe() const override;
  void Created() override;
};

class ProgressBar : public Control {
 public:
  void SetPosition(int position);
  int Position() const;

 protected:
  Kind ComponentKind() const override { return Kind::ProgressBar; }
  WindowKind Describe() const override;
  void Created() override;
};

class StatusBar : public Control {
 protected:
  Kind ComponentKind() const override { return Kind::StatusBar; }
  WindowKind Describe() const override;
};

enum class MouseButton { Left, Right, Middle };
enum ShiftState : unsigned { kShift = 1, kAlt = 2, kCtrl = 4, kLeftDown = 8, kRightDown = 16, kMiddleDown = 32 };

struct MouseEvent {
  MouseButton button;
  unsigned shift;  // ShiftState bits
  int x;
  int y;
};

// A bitmap from the resources, drawn unscaled from its top-left corner, beneath the
// other controls of its form.
class Picture : public Control {
 public:
  ~Picture() override;
  std::function<void(const MouseEvent&)> OnMouseDown;
  SIZE BitmapSize() const;

 protected:
  Kind ComponentKind() const override { return Kind::Picture; }
  WindowKind Describe() const override;
  bool Background() const override { return true; }
  void Created() override;
  bool PaintUnder(HDC dc, const RECT& area) override;
  LRESULT Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Paint(HDC dc) const;
  HBITMAP bitmap_ = nullptr;
};

// A component with no window and no behaviour at run time, such as the one that
// stands for the themed look the application manifest asks for.
class NonVisualComponent : public Control {
 protected:
  Kind ComponentKind() const override { return Kind::NonVisual; }
  WindowKind Describe() const override { return {nullptr, 0, 0}; }
};

}  // namespace wingui
