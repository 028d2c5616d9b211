#include "ui/wingui/application.h"

#include <commctrl.h>

#include <new>
#include <stdexcept>
#include <utility>

#include "ui/wingui/controls.h"
#include "ui/wingui/dispatch.h"
#include "ui/wingui/modal_scope.h"
#include "ui/wingui/text_rules.h"

namespace wingui {

namespace {

Application* current = nullptr;

constexpr char kApplicationClass[] = "WinGuiApplication";
// Posted to the application window when it is activated, to hand the activation on.
constexpr UINT kActivateInputWindow = WM_APP + 1;

BOOL CALLBACK FindInputWindow(HWND window, LPARAM found) {
  auto& result = *reinterpret_cast<std::pair<HWND, HWND>*>(found);  // the one to skip, the one found
  if (window == result.first || !::IsWindowVisible(window) || !::IsWindowEnabled(window)) return TRUE;
  result.second = window;
  return FALSE;
}

// The top-level window of this thread, other than skip, that takes input now: the modal
// box or form while one is shown (all others are disabled meanwhile), else the main form.
HWND InputWindow(HWND skip) {
  std::pair<HWND, HWND> search{skip, nullptr};
  ::EnumThreadWindows(::GetCurrentThreadId(), FindInputWindow, reinterpret_cast<LPARAM>(&search));
  return search.second;
}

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

std::string ApplicationTitle() { return TitleFromModulePath(ModulePath()); }

void ShowStartFailure(const std::string& message) noexcept {
  try {
    ::MessageBoxA(nullptr, message.c_str(), ApplicationTitle().c_str(), MB_OK | MB_ICONERROR);
  } catch (...) {
    // Not even the title could be made; the program ends regardless.
  }
}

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
  title_ = ApplicationTitle();
  Form::RegisterWindowClass(module_);
  CreateWindowHandle();
  current = this;
}

Application::~Application() {
  while (!forms_.empty()) {
    forms_.back()->DestroyHandle();
    forms_.pop_back();
  }
  if (window_) ::DestroyWindow(window_);
  if (smallIcon_) ::DestroyIcon(smallIcon_);
  // A close request that no loop has seen must not end the next loop of this thread.
  MSG message;
  while (::PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  current = nullptr;
}

void Application::CreateWindowHandle() {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  if (!::GetClassInfoExA(module_, kApplicationClass, &windowClass)) {
    windowClass.lpfnWndProc = BoundWindowProc<Application, &Application::window_, &Application::WindowMessage>;
    windowClass.hInstance = module_;
    windowClass.lpszClassName = kApplicationClass;
    if (!::RegisterClassExA(&windowClass)) {
      throw std::runtime_error("cannot register the application window class (error " +
                               std::to_string(::GetLastError()) + ")");
    }
  }
  // No size, in the middle of the screen: where a minimised entry would restore from.
  // A caption, a window menu and a minimise box give the entry its usual menu.
  ::CreateWindowExA(
      0, kApplicationClass, title_.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
      ::GetSystemMetrics(SM_CXSCREEN) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr, nullptr, module_, this);
  if (window_ == nullptr) {
    throw std::runtime_error("cannot create the application window (error " + std::to_string(::GetLastError()) + ")");
  }
  // The task bar draws the small size, made by the system from the one picture.
  smallIcon_ = static_cast<HICON>(::LoadImageA(module_, "MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), 0));
  ::SendMessageA(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  ::SendMessageA(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_ ? smallIcon_ : icon_));
}

void Application::ShowEntry() {
  if (window_ && !::IsWindowVisible(window_)) ::ShowWindow(window_, SW_SHOWNOACTIVATE);
}

LRESULT Application::WindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:  // "Close window" on the task-bar entry: as the main form's close button
      if (Form* main = MainForm()) {
        main->Close();
      } else {
        Terminate();
      }
      return 0;
    case WM_ACTIVATE:
      // Activated by the task bar, or by the system when it restores the entry or a
      // form goes: the window that takes input gets the activation.
      if (LOWORD(wParam) != WA_INACTIVE) ::PostMessageA(window_, kActivateInputWindow, 0, 0);
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_RESTORE) {
        const LRESULT result = ::DefWindowProcA(window_, message, wParam, lParam);
        ::PostMessageA(window_, kActivateInputWindow, 0, 0);
        return result;
      }
      break;
    case kActivateInputWindow:
      if (::GetActiveWindow() == window_ && !::IsIconic(window_)) {
        if (const HWND target = InputWindow(window_)) ::SetActiveWindow(target);
      }
      return 0;
  }
  return ::DefWindowProcA(window_, message, wParam, lParam);
}

void Application::Adopt(std::unique_ptr<Form> form) {
  // The application window owns the main form; the main form owns the others.
  const bool main = forms_.empty();
  const HWND owner = main ? window_ : MainForm()->Handle();
  forms_.push_back(std::move(form));
  try {
    forms_.back()->Build(owner);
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
  Deliver(message);
}

void Application::ProcessMessages() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      terminated_ = true;
      continue;
    }
    Deliver(message);
  }
}

void Application::Deliver(MSG& message) {
  if (HandleKey(message)) return;
  ::TranslateMessage(&message);
  ::DispatchMessageA(&message);
}

// Tab and Enter are handled here rather than by IsDialogMessage, which does not fit
// these forms (the GUI tests fail with it): it moves the focus in the z-order, that is
// the creation order, which the component tables keep as the drawing order, not in
// their tab order; the memo then keeps the focus, since a multi-line edit asks its
// parent to move on (WM_NEXTDLGCTL) and only a dialog's window procedure answers; and
// Enter goes to the dialog's default button (DM_GETDEFID, again the dialog procedure's),
// not to the push button that has the focus.
bool Application::HandleKey(const MSG& message) {
  if (message.message != WM_KEYDOWN || (message.wParam != VK_TAB && message.wParam != VK_RETURN)) return false;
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
