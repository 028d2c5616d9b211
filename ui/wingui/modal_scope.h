#pragma once
// What makes a box or a form modal: while the scope lasts, every other enabled,
// visible top-level window of this thread takes no input. At its end they are enabled
// again, and the window that was active and the control that had the keyboard focus
// get them back.

#include <windows.h>

#include <vector>

namespace wingui {

class ModalScope {
 public:
  ModalScope();
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;
  ~ModalScope();

  // The window that was active when the scope began: the owner of the modal window.
  HWND Owner() const { return active_; }
  // Enables the windows again now, before the modal window goes away, so that the
  // system hands the activation back to them rather than to another program.
  void Release();

 private:
  std::vector<HWND> disabled_;
  HWND active_;
  HWND focus_;
  bool released_ = false;
};

}  // namespace wingui
