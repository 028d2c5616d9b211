#pragma once
// The application object: owns the forms (the first created is the main form), runs
// the message loop and the message pump, names the application, stands for it on the
// task bar, and shows the user message and the error box.

#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/wingui/form.h"

namespace wingui {

class Application {
 public:
  Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  // Destroys the forms, the last created first.
  ~Application();

  // Creates a form of class F; reference points to it before its creation event runs.
  template <class F, class... Args>
  F& CreateForm(F*& reference, Args&&... args) {
    auto form = std::make_unique<F>(*this, std::forward<Args>(args)...);
    F& created = *form;
    reference = &created;
    Adopt(std::move(form));
    return created;
  }
  Form* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }

  // Shows the main form and handles messages until the application is terminated.
  void Run();
  // Handles every pending message, user input included; returns when none is left.
  void ProcessMessages();
  // Waits for one message and handles it.
  void HandleMessage();
  // Ends the message loop once the running handler has returned.
  void Terminate();
  bool Terminated() const { return terminated_; }

  const std::string& Title() const { return title_; }
  // A modal box with the text, no icon and one OK button, centred on the screen.
  // After the close request it returns at once without waiting for the user.
  void ShowMessage(const std::string& text);
  // The error box: error icon, the message ended by the full-stop rule, one OK button.
  void ShowError(const std::string& message);
  void ShowException(std::exception_ptr error) noexcept;

  HINSTANCE Module() const { return module_; }
  // The application window: never seen itself (it has no size), it is the task-bar
  // entry, titled with the application title and holding the icon, and it owns the
  // main form, which therefore has no entry of its own and no icon in its caption.
  HWND Handle() const { return window_; }

 private:
  friend class Form;
  void CreateWindowHandle();
  LRESULT WindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // The task-bar entry appears with the main form.
  void ShowEntry();
  void Adopt(std::unique_ptr<Form> form);
  void Deliver(MSG& message);
  bool HandleKey(const MSG& message);
  int Box(const std::string& text, UINT style);

  HINSTANCE module_;
  HICON icon_;  // "MAINICON" of the executable's resources, or the system's default
  HICON smallIcon_ = nullptr;
  HWND window_ = nullptr;
  std::string title_;
  std::vector<std::unique_ptr<Form>> forms_;
  bool terminated_ = false;
};

// The title the application object takes: from the executable's file name.
std::string ApplicationTitle();

// The error box for a failure before the application could show a form (the
// application object or a form could not be created at all): like every other box,
// it has the application title as its caption.
void ShowStartFailure(const std::string& message) noexcept;

}  // namespace wingui
