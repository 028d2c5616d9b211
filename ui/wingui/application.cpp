#include "ui/wingui/application.h"

#include <commctrl.h>

#include <new>
#include <stdexcept>

#include "ui/wingui/controls.h"
#include "ui/wingui/dispatch.h"
#include "ui/wingui/modal_scope.h"
#include "ui/wingui/text_rules.h"

namespace wingui {

namespace {

Application* current = nullptr;

std::string ModulePath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

void ReportException(std::exception_ptr error) noexcept {
  if (current) current->ShowException(error);
}

Application::Application() : module_(::GetModuleHandleA(nullptr)) {
  if (current) throw std::logic_error("there is an application object already");
  INITCOMMONCONTROLSEX classes{};
  classes.dwSize = sizeof classes;
  classes.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES;
  ::InitCommonControlsEx(&classes);
  icon_ = ::LoadIconA(module_, "MAINICON");
  if (icon_ == nullptr) icon_ = ::LoadIcon(nullptr, IDI_APPLICATION);
  title_ = TitleFromModulePath(ModulePath());
  Form::RegisterWindowClass(module_);
  current = this;
}

Application::~Application() {
  while (!forms_.empty()) {
    forms_.back()->DestroyHandle();
    forms_.pop_back();
  }
  // A close request that no loop has seen must not end the next loop of this thread.
  MSG message;
  while (::PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  current = nullptr;
}

Application* Application::Current() { return current; }

void Application::Adopt(std::unique_ptr<Form> form) {
  // The first form is the main form: it has the task-bar entry and owns the others.
  const bool main = forms_.empty();
  const HWND owner = main ? nullptr : MainForm()->Handle();
  forms_.push_back(std::move(form));
  try {
    forms_.back()->Build(owner, main);
  } catch (...) {
    forms_.back()->DestroyHandle();
    forms_.pop_back();
    throw;
  }
}

void Application::Run() {
  Form* main = MainForm();
  if (main == nullptr) return;
  Dispatch([main] { main->Show(); });
  while (!terminated_) HandleMessage();
}

void Application::HandleMessage() {
  MSG message;
  const BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
  if (got == 0 || got == -1) {
    terminated_ = true;
    return;
  }
  Handle(message);
}

void Application::ProcessMessages() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      terminated_ = true;
      continue;
    }
    Handle(message);
  }
}

void Application::Handle(MSG& message) {
  if (HandleKey(message)) return;
  ::TranslateMessage(&message);
  ::DispatchMessageA(&message);
}

bool Application::HandleKey(const MSG& message) {
  if (message.message != WM_KEYDOWN || (message.wParam != VK_TAB && message.wParam != VK_RETURN))
    return false;
  const HWND root = ::GetAncestor(message.hwnd, GA_ROOT);
  Form* form = nullptr;
  for (const auto& candidate : forms_) {
    if (candidate->Handle() == root) form = candidate.get();
  }
  if (form == nullptr || !::IsWindowEnabled(root)) return false;

  if (message.wParam == VK_TAB) {
    if (::GetKeyState(VK_CONTROL) < 0 || ::GetKeyState(VK_MENU) < 0) return false;
    form->SelectNext(::GetKeyState(VK_SHIFT) >= 0);
    return true;
  }
  // Enter presses the focused push button, as a click does.
  auto* button = dynamic_cast<Button*>(form->FindControl(message.hwnd));
  if (button == nullptr || button->Handle() != message.hwnd || !button->Enabled()) return false;
  ::SendMessageA(form->Handle(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button->Handle()), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button->Handle()));
  return true;
}

void Application::Terminate() {
  if (terminated_) return;
  terminated_ = true;
  ::PostQuitMessage(0);
}

int Application::Box(const std::string& text, UINT style) {
  // Once the application is closing no box waits for the user.
  if (terminated_) return IDOK;
  ModalScope scope;
  const int result = ::MessageBoxA(scope.Owner(), text.c_str(), title_.c_str(), style | MB_OK);
  scope.Release();
  return result;
}

void Application::ShowMessage(const std::string& text) { Box(text, 0); }

void Application::ShowError(const std::string& message) { Box(WithClosingFullStop(message), MB_ICONERROR); }

void Application::ShowException(std::exception_ptr error) noexcept {
  try {
    std::string message;
    try {
      std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
      message = "Out of memory";
    } catch (const std::exception& exception) {
      message = exception.what();
    } catch (...) {
      message = "Unknown exception";
    }
    ShowError(message);
  } catch (...) {
    // Not even the box could be shown; the program goes on regardless.
  }
}

}  // namespace wingui
