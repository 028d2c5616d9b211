#pragma once
// Working a form the way a user does, by the messages that a click or a key press
// puts into the queue, and reading back what it shows.

#include <windows.h>

#include <string>

#include "ui/wingui/application.h"
#include "ui/wingui/control.h"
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

}  // namespace kovrin::test
