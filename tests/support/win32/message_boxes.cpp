#include "support/message_boxes.h"

#include <algorithm>

namespace kovrin::test {

namespace {

MessageBoxCloser* active = nullptr;

std::string ClassOf(HWND window) {
  char name[64] = "";
  ::GetClassNameA(window, name, sizeof name);
  return name;
}

std::string TextOf(HWND window) {
  const int length = ::GetWindowTextLengthA(window);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextA(window, text.data(), length + 1)));
  return text;
}

struct Children {
  std::vector<HWND> all;
  static BOOL CALLBACK Add(HWND child, LPARAM self) {
    reinterpret_cast<Children*>(self)->all.push_back(child);
    return TRUE;
  }
};

}  // namespace

MessageBoxCloser::MessageBoxCloser() : hook_(::SetWindowsHookExA(WH_CBT, Hook, nullptr, ::GetCurrentThreadId())) {
  active = this;
}

MessageBoxCloser::~MessageBoxCloser() {
  ::UnhookWindowsHookEx(hook_);
  active = nullptr;
}

std::vector<std::string> MessageBoxCloser::Texts() const {
  std::vector<std::string> texts;
  for (const SeenBox& box : boxes) texts.push_back(box.text);
  return texts;
}

LRESULT CALLBACK MessageBoxCloser::Hook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && active) {
    const HWND window = reinterpret_cast<HWND>(wParam);
    if (ClassOf(window) == "#32770") active->Seen(window);
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

void MessageBoxCloser::Seen(HWND box) {
  if (std::find(handled_.begin(), handled_.end(), box) != handled_.end()) return;
  handled_.push_back(box);

  SeenBox seen;
  seen.caption = TextOf(box);
  ::GetWindowRect(box, &seen.bounds);
  seen.owner = ::GetWindow(box, GW_OWNER);
  Children children;
  ::EnumChildWindows(box, Children::Add, reinterpret_cast<LPARAM>(&children));
  const HICON errorIcon = ::LoadIcon(nullptr, IDI_ERROR);
  for (HWND child : children.all) {
    const std::string kind = ClassOf(child);
    const LONG style = ::GetWindowLongA(child, GWL_STYLE);
    if (kind == "Button" && (style & WS_VISIBLE)) {
      ++seen.buttons;
    } else if (kind == "Static" && (style & SS_TYPEMASK) == SS_ICON) {
      const auto icon = reinterpret_cast<HICON>(::SendMessageA(child, STM_GETICON, 0, 0));
      if ((style & WS_VISIBLE) && icon) {
        seen.anyIcon = true;
        seen.errorIcon = seen.errorIcon || icon == errorIcon;
      }
    } else if (kind == "Static" && seen.text.empty()) {
      seen.text = TextOf(child);
    }
  }
  if (whileOpen) whileOpen(seen);
  boxes.push_back(seen);
  ::PostMessageA(box, WM_COMMAND, IDOK, 0);
}

RECT WorkArea() {
  RECT area{};
  ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

}  // namespace kovrin::test
