/*
 * Disables the thread's usable windows on construction and enables those same windows once in
 * Release, before the destructor restores activation and focus.
 */
#include "ui/wingui/modal_scope.h"

namespace wingui {

namespace {

BOOL CALLBACK CollectEnabled(HWND window, LPARAM list) {
  // Windows already disabled are left out, so a nested scope does not enable what an outer one
  // disabled.
  if (::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  }
  return TRUE;
}

}  // namespace

// Both are read first, since disabling windows can disturb them.
ModalScope::ModalScope() : active_(::GetActiveWindow()), focus_(::GetFocus()) {
  ::EnumThreadWindows(::GetCurrentThreadId(), CollectEnabled, reinterpret_cast<LPARAM>(&disabled_));
  for (HWND window : disabled_) ::EnableWindow(window, FALSE);
}

void ModalScope::Release() {
  if (released_) return;
  released_ = true;
  for (HWND window : disabled_) {
    if (::IsWindow(window)) ::EnableWindow(window, TRUE);
  }
}

ModalScope::~ModalScope() {
  Release();
  if (active_ && ::IsWindow(active_) && ::IsWindowVisible(active_)) ::SetActiveWindow(active_);
  if (focus_ && ::IsWindow(focus_) && ::IsWindowVisible(focus_) && ::IsWindowEnabled(focus_)) {
    ::SetFocus(focus_);
  }
}

}  // namespace wingui
