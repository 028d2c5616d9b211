#pragma once
// Reads and closes the message boxes this thread shows, as a user would, recording
// what each one showed. Windows only.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace kovrin::test {

struct SeenBox {
  std::string caption;
  std::string text;
  bool errorIcon = false;  // the system's error (stop) icon
  bool anyIcon = false;
  int buttons = 0;
  RECT bounds{};  // on the screen
  HWND owner = nullptr;
};

// While it exists, every message box of this thread is recorded and then closed
// with its OK button as soon as it is shown.
class MessageBoxCloser {
 public:
  MessageBoxCloser();
  ~MessageBoxCloser();
  MessageBoxCloser(const MessageBoxCloser&) = delete;
  MessageBoxCloser& operator=(const MessageBoxCloser&) = delete;

  std::vector<SeenBox> boxes;
  // Runs while the box is on the screen, before it is closed.
  std::function<void(const SeenBox&)> whileOpen;

  std::vector<std::string> Texts() const;

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
  void Seen(HWND box);
  HHOOK hook_;
  std::vector<HWND> handled_;
};

// The rectangle of the screen's work area, where boxes are centred.
RECT WorkArea();

}  // namespace kovrin::test
