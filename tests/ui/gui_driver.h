#pragma once
// Working a form the way a user does, by the messages that a click or a key press
// puts into the queue, and reading back what it shows.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ui/wingui/application.h"
#include "ui/wingui/control.h"
#include "ui/wingui/controls.h"
#include "ui/wingui/form.h"

namespace kovrin::test {

// A click of the mouse on a button, handled at once.
inline void Click(const wingui::Control& button) { ::SendMessageA(button.Handle(), BM_CLICK, 0, 0); }

// A click that waits in the queue until the next message pump or loop runs.
inline void PostClick(const wingui::Control& button) { ::PostMessageA(button.Handle(), BM_CLICK, 0, 0); }

// A key pressed and released on the window that has the keyboard focus; the
// application handles it when it next processes messages.
inline void PostKey(WPARAM key) {
  const HWND target = ::GetFocus();
  const LPARAM scan = static_cast<LPARAM>(::MapVirtualKeyA(static_cast<UINT>(key), MAPVK_VK_TO_VSC)) << 16;
  ::PostMessageA(target, WM_KEYDOWN, key, scan | 1);
  ::PostMessageA(target, WM_KEYUP, key, scan | 1 | (1L << 30) | (1L << 31));
}

inline void PressKey(wingui::Application& application, WPARAM key) {
  PostKey(key);
  application.ProcessMessages();
}

// The name of the form's control that has the keyboard focus, or "" for none.
inline std::string FocusedName(const wingui::Form& form) {
  const wingui::Control* control = form.ActiveControl();
  return control ? control->Name() : "";
}

// The client area's size in screen pixels.
inline SIZE ClientSize(HWND window) {
  RECT client;
  ::GetClientRect(window, &client);
  return {client.right, client.bottom};
}

inline POINT Centre(const RECT& rect) { return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}; }

// A point of a window's client area on the screen.
inline POINT OnScreen(HWND window, POINT client) {
  ::ClientToScreen(window, &client);
  return client;
}

// The middle of a control on the screen.
inline POINT CentreOnScreen(const wingui::Control& control) {
  RECT bounds;
  ::GetWindowRect(control.Handle(), &bounds);
  return Centre(bounds);
}

// Why the layout's label sizes cannot hold on this system, or "" when they can: they
// are measured in MS Sans Serif at 96 dpi.
inline std::string WhyLabelSizesDiffer(const wingui::Control& label, const wingui::Scaling& scale) {
  char face[LF_FACESIZE] = "";
  HDC dc = ::GetDC(label.Handle());
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(label.Handle(), WM_GETFONT, 0, 0)));
  ::GetTextFaceA(dc, sizeof face, face);
  ::SelectObject(dc, old);
  ::ReleaseDC(label.Handle(), dc);
  if (std::string(face) == "MS Sans Serif" && scale.Dpi() == 96) return {};
  return "the layout's label sizes hold for MS Sans Serif at 96 dpi; this system draws " + std::string(face) + " at " +
         std::to_string(scale.Dpi()) + " dpi (Wine needs its own fonts in the prefix's windows\\Fonts)";
}

// Whether a window's frame stands in the middle of the desktop, give or take the
// pixel that an odd size leaves over.
inline ::testing::AssertionResult CentredOnDesktop(const RECT& frame) {
  const POINT centre = Centre(frame);
  const int x = ::GetSystemMetrics(SM_XVIRTUALSCREEN) + ::GetSystemMetrics(SM_CXVIRTUALSCREEN) / 2;
  const int y = ::GetSystemMetrics(SM_YVIRTUALSCREEN) + ::GetSystemMetrics(SM_CYVIRTUALSCREEN) / 2;
  if (std::abs(centre.x - x) <= 1 && std::abs(centre.y - y) <= 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the frame's centre " << centre.x << "," << centre.y
                                       << " is not the desktop's " << x << "," << y;
}

// A point of a picture, given at 96 dpi, on the screen.
inline POINT OnPicture(const wingui::Picture& picture, POINT at96) {
  const wingui::Scaling& scale = picture.Owner().Scale();
  return OnScreen(picture.Handle(), {scale.Length(at96.x), scale.Length(at96.y)});
}

// The middle of the cross painted on the About picture (ui/res/draw_about.sh), at
// 96 dpi: where a user clicks to close the About window.
inline constexpr POINT kAboutCross{70, 81};

// Input as the mouse and the keyboard give it: through the system's input queue, to
// whatever window the hit test finds under the pointer (none if it is disabled) or
// the window that has the keyboard focus. It is handled when messages next are.
inline void SendMouse(DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  ::SendInput(1, &input, sizeof input);
}

inline void MoveMouse(POINT screen) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
  // Absolute coordinates run from 0 to 65535 across the virtual desktop.
  const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
  input.mi.dx = ::MulDiv(screen.x - left, 65535, width - 1);
  input.mi.dy = ::MulDiv(screen.y - top, 65535, height - 1);
  ::SendInput(1, &input, sizeof input);
}

inline void PressMouse(wingui::MouseButton button) {
  SendMouse(button == wingui::MouseButton::Left    ? MOUSEEVENTF_LEFTDOWN
            : button == wingui::MouseButton::Right ? MOUSEEVENTF_RIGHTDOWN
                                                   : MOUSEEVENTF_MIDDLEDOWN);
}

inline void ReleaseMouse(wingui::MouseButton button) {
  SendMouse(button == wingui::MouseButton::Left    ? MOUSEEVENTF_LEFTUP
            : button == wingui::MouseButton::Right ? MOUSEEVENTF_RIGHTUP
                                                   : MOUSEEVENTF_MIDDLEUP);
}

inline void ClickMouse(POINT screen, wingui::MouseButton button = wingui::MouseButton::Left) {
  MoveMouse(screen);
  PressMouse(button);
  ReleaseMouse(button);
}

inline void SendKey(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.wScan = static_cast<WORD>(::MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  ::SendInput(1, &input, sizeof input);
}

// A key, or a combination such as {VK_MENU, VK_F4}: pressed in order, released in
// the reverse order.
inline void TypeKeys(std::initializer_list<WORD> keys) {
  for (WORD key : keys) SendKey(key, false);
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) SendKey(*key, true);
}

// Runs a script of steps from a thread timer while the test waits in a modal loop
// or a message pump. A timer message comes only when nothing else is queued, so each
// step begins once whatever the steps before it posted, sent or typed has been
// handled. When the steps are done and the loop still runs a while later, rescue
// runs once, so that a failing test ends instead of hanging.
class TimedSteps {
 public:
  using Step = std::function<void()>;
  TimedSteps(std::vector<Step> steps, Step rescue) : steps_(std::move(steps)), rescue_(std::move(rescue)) {
    current_ = this;
    timer_ = ::SetTimer(nullptr, 0, kIntervalMs, Tick);
  }
  ~TimedSteps() {
    ::KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  TimedSteps(const TimedSteps&) = delete;
  TimedSteps& operator=(const TimedSteps&) = delete;

  bool Done() const { return next_ == steps_.size(); }
  bool Rescued() const { return rescued_; }

 private:
  static constexpr UINT kIntervalMs = 20;
  static constexpr int kPatienceTicks = 150;

  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    TimedSteps* self = current_;
    if (self == nullptr) return;
    if (self->next_ < self->steps_.size()) {
      // Counted first: a step may run a loop of its own that ticks on.
      self->steps_[self->next_++]();
    } else if (!self->rescued_ && ++self->idleTicks_ > kPatienceTicks) {
      self->rescued_ = true;
      if (self->rescue_) self->rescue_();
    }
  }

  static inline TimedSteps* current_ = nullptr;
  std::vector<Step> steps_;
  Step rescue_;
  UINT_PTR timer_ = 0;
  std::size_t next_ = 0;
  int idleTicks_ = 0;
  bool rescued_ = false;
};

}  // namespace kovrin::test
