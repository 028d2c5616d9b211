/*
 * Turns a layout and a component table into a live window, then runs its showing, modal loop,
 * keyboard focus and message routing. Build comes before any showing: it makes the fonts, the
 * window and the controls, and fills controls_ and tabOrder_, which the later lookups walk. Window
 * messages reach Message through BoundWindowProc, and it passes notifications, colour requests and
 * drawing to the control that FindControl returns. Close ends a modal showing only by setting
 * modalResult_, which the loop in ShowModal watches.
 */
#include "ui/wingui/form.h"

#include <algorithm>
#include <stdexcept>

#include "ui/wingui/application.h"
#include "ui/wingui/control.h"
#include "ui/wingui/dispatch.h"
#include "ui/wingui/modal_scope.h"

namespace wingui {

namespace {

constexpr char kFormClass[] = "WinGuiForm";
constexpr int kFirstControlId = 100;

// A fixed dialog frame: a caption and a close button, no icon, no resizing.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_DLGMODALFRAME;

}  // namespace

void Form::RegisterWindowClass(HINSTANCE module) {
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof existing;
  // A class already registered for this module is kept, so repeated calls do no harm.
  if (::GetClassInfoExA(module, kFormClass, &existing)) return;
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = BoundWindowProc<Form, &Form::handle_, &Form::Message>;
  windowClass.hInstance = module;
  windowClass.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kFormClass;
  if (!::RegisterClassExA(&windowClass)) {
    throw std::runtime_error("cannot register the form window class (error " + std::to_string(::GetLastError()) + ")");
  }
}

// The layout is copied, but the component table is only viewed, so it must outlive Build.
Form::Form(Application& application, const FormLayout& layout, std::span<const ComponentRow> components)
    : application_(application), layout_(layout), components_(components) {}

Form::~Form() {
  // The controls are fields of the derived class and are gone by now: forget them
  // before the window's destruction sends its last messages.
  controls_.clear();
  tabOrder_.clear();
  DestroyHandle();
  // Fonts go after the window, which uses them until it is destroyed.
  for (HFONT font : ownFonts_) ::DeleteObject(font);
  if (windowFont_) ::DeleteObject(windowFont_);
}

void Form::Build(HWND owner) {
  const int dpi = ScreenDpi();
  // Equal text heights make Length return its argument, so this scaling converts font heights
  // only. The true ratio is known once the window font exists and has been measured.
  const Scaling fontsOnly(dpi, layout_.designDpi, layout_.designTextHeight, layout_.designTextHeight);
  windowFont_ = CreateChosenFont(layout_.font.face, layout_.font.height, layout_.font.bold, fontsOnly);
  // With text 16 pixels high against a design height of 13, a length of 100 becomes MulDiv(100,
  // 16, 13) = 123.
  scaling_ = Scaling(dpi, layout_.designDpi, TextHeightOf(windowFont_), layout_.designTextHeight);

  RECT frame{0, 0, scaling_.Length(layout_.clientWidth), scaling_.Length(layout_.clientHeight)};
  ::AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
  // Owned, and without an icon of its own (none in the class either): the task-bar
  // entry is the owner's, and the dialog frame's caption shows no icon.
  ::CreateWindowExA(kFormExStyle, kFormClass, layout_.caption, kFormStyle, 0, 0, frame.right - frame.left,
                    frame.bottom - frame.top, owner, nullptr, application_.Module(), this);
  // BoundWindowProc sets handle_ at WM_NCCREATE and clears it at WM_NCDESTROY, so null here means
  // that no window survived creation.
  if (handle_ == nullptr) {
    throw std::runtime_error(std::string("cannot create the form ") + layout_.name + " (error " +
                             std::to_string(::GetLastError()) + ")");
  }
  ::SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_), FALSE);

  int id = kFirstControlId;
  for (const ComponentRow& component : components_) {
    Control& control = component.field(*this);
    control.Create(*this, component, FontFor(component.font), id++);
    // A control is listed only after Create returns, so a notification sent during its creation
    // finds no control and gets default handling. The pointer does not own the control.
    controls_.push_back(&control);
  }
  // A zero width or height in the layout asks for a fit, which needs the controls to exist
  // already.
  if (layout_.clientWidth == 0 || layout_.clientHeight == 0) FitToControls();
  for (Control* control : controls_) {
    if (control->Background()) {
      ::SetWindowPos(control->Handle(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
  for (Control* control : controls_) {
    if (control->TabOrder() != kNoTabOrder) tabOrder_.push_back(control);
  }
  // A stable sort keeps controls with equal tab positions in creation order.
  std::stable_sort(tabOrder_.begin(), tabOrder_.end(),
                   [](const Control* a, const Control* b) { return a->TabOrder() < b->TabOrder(); });

  if (OnCreate) Dispatch([this] { OnCreate(); });
}

void Form::FitToControls() {
  RECT client{0, 0, 0, 0};
  for (Control* control : controls_) {
    if (!control->Visible()) continue;
    const RECT bounds = control->BoundsInForm();
    client.right = std::max(client.right, bounds.right);
    client.bottom = std::max(client.bottom, bounds.bottom);
  }
  // A size given in the layout overrides the fitted one. With both zero, controls ending at (200,
  // 90) and (240, 60) give a client area of 240 by 90.
  if (layout_.clientWidth != 0) client.right = scaling_.Length(layout_.clientWidth);
  if (layout_.clientHeight != 0) client.bottom = scaling_.Length(layout_.clientHeight);
  ::AdjustWindowRectEx(&client, kFormStyle, FALSE, kFormExStyle);
  ::SetWindowPos(handle_, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HFONT Form::FontFor(const FontChoice& font) {
  switch (font.source) {
    case FontChoice::Source::Window: return windowFont_;
    case FontChoice::Source::System: return nullptr;
    case FontChoice::Source::Own: break;
  }
  HFONT own = CreateChosenFont(font.face ? font.face : layout_.font.face, font.height, font.bold, scaling_);
  // Recorded for the destructor to delete. Fonts are not shared: two components with the same
  // choice get one each.
  ownFonts_.push_back(own);
  return own;
}

void Form::DestroyHandle() {
  if (handle_) ::DestroyWindow(handle_);
}

std::string Form::Caption() const {
  // Starts empty, so a failed read gives an empty string; a caption over 511 characters is cut.
  char text[512] = "";
  ::GetWindowTextA(handle_, text, sizeof text);
  return text;
}

bool Form::Visible() const { return handle_ && ::IsWindowVisible(handle_); }

void Form::PlaceOnDesktop() {
  RECT frame;
  ::GetWindowRect(handle_, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int deskLeft = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int deskTop = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
  // The virtual desktop can begin at a negative coordinate: from -1920 with a width of 3840, a
  // form 400 wide is placed at -1920 + 1720 = -200.
  const int left = deskLeft + (::GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2;
  const int top = deskTop + (::GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2;
  // A form larger than the desktop keeps its caption bar reachable.
  ::SetWindowPos(handle_, nullptr, std::max(left, deskLeft), std::max(top, deskTop), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::Show() {
  if (!placed_) {
    PlaceOnDesktop();
    placed_ = true;
  }
  if (OnShow) OnShow();
  if (application_.MainForm() == this) application_.ShowEntry();
  ::ShowWindow(handle_, SW_SHOW);
  ::SetActiveWindow(handle_);
  ::UpdateWindow(handle_);
}

void Form::Hide() {
  if (handle_) ::ShowWindow(handle_, SW_HIDE);
}

void Form::Close() {
  // The modal case comes first, so even the main form, when shown modally, only ends its loop;
  // ShowModal then does the hiding.
  if (modal_) {
    modalResult_ = kModalCancel;
  } else if (application_.MainForm() == this) {
    application_.Terminate();
  } else {
    Hide();
  }
}

int Form::ShowModal() {
  if (Visible() || modal_) throw std::logic_error("Cannot make a visible window modal");
  if (application_.Terminated()) return kModalCancel;
  // Must precede Show: the scope disables the windows visible now, and this form escapes because
  // it is still hidden.
  ModalScope scope;
  modal_ = true;
  modalResult_ = kModalNone;
  // Clears modal_ on every way out, including an exception from OnShow, so the form can be shown
  // modally again.
  struct EndModal {
    Form& form;
    ~EndModal() { form.modal_ = false; }
  } endModal{*this};

  Show();
  while (modalResult_ == kModalNone) {
    if (application_.Terminated()) {
      modalResult_ = kModalCancel;
      break;
    }
    application_.HandleMessage();
  }
  scope.Release();
  Hide();
  return modalResult_;
}

Control* Form::FindControl(HWND window) const {
  if (window == nullptr) return nullptr;
  for (Control* control : controls_) {
    const HWND handle = control->Handle();
    // IsChild covers controls made of several windows, such as a combo box whose inner edit field
    // has the focus.
    if (handle && (handle == window || ::IsChild(handle, window))) return control;
  }
  return nullptr;
}

Control* Form::ActiveControl() const { return FindControl(::GetFocus()); }

void Form::SelectNext(bool forward) {
  const int count = static_cast<int>(tabOrder_.size());
  if (count == 0) return;
  const auto current = std::find(tabOrder_.begin(), tabOrder_.end(), ActiveControl());
  // With no current control, starting at -1 or count makes the first step land on the first or
  // last entry.
  const int start = current != tabOrder_.end() ? static_cast<int>(current - tabOrder_.begin()) : forward ? -1 : count;
  for (int step = 1; step <= count; ++step) {
    // The remainder can be negative, hence the added count: going back from 0 among 4 gives -1,
    // then 3. The final step returns to the starting control.
    const int index = ((start + (forward ? step : -step)) % count + count) % count;
    Control* candidate = tabOrder_[static_cast<std::size_t>(index)];
    if (candidate->CanFocus()) {
      candidate->SetFocus();
      candidate->FocusedByTab();
      return;
    }
  }
}

void Form::FocusFirst() {
  // The remembered window may have been destroyed, hidden or disabled since, so it is checked
  // before use.
  if (lastFocus_ && ::IsWindow(lastFocus_) && ::IsChild(handle_, lastFocus_) && ::IsWindowVisible(lastFocus_) &&
      ::IsWindowEnabled(lastFocus_)) {
    ::SetFocus(lastFocus_);
    return;
  }
  for (Control* control : tabOrder_) {
    if (control->CanFocus()) {
      control->SetFocus();
      return;
    }
  }
  // Focusing the form sends WM_SETFOCUS, which leads back here; the test ends that round.
  if (::GetFocus() != handle_) ::SetFocus(handle_);
}

void Form::PaintBeneath(const Control& above, HDC dc) const {
  const RECT area = above.BoundsInForm();
  for (Control* control : controls_) {
    if (control == &above) break;  // only what was created before lies beneath
    // Going in creation order lets later controls paint over earlier ones.
    if (control->Visible()) control->PaintUnder(dc, area);
  }
}

LRESULT Form::Message(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // Zero means a menu or accelerator command, which has no control window to look up.
      if (lParam != 0) {
        if (Control* control = FindControl(reinterpret_cast<HWND>(lParam))) {
          control->Notified(HIWORD(wParam));
          return 0;
        }
      }
      break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
      if (Control* control = FindControl(reinterpret_cast<HWND>(lParam))) {
        HBRUSH brush = nullptr;
        // The returned brush fills the control's background; when Colors declines, the default
        // colours apply.
        if (control->Colors(reinterpret_cast<HDC>(wParam), brush)) return reinterpret_cast<LRESULT>(brush);
      }
      break;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (Control* control = FindControl(item->hwndItem)) {
        control->DrawItem(*item);
        return TRUE;
      }
      break;
    }
    case WM_CLOSE: Close(); return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        // Kept for FocusFirst, so that reactivation returns to the same field.
        if (focus && ::IsChild(handle_, focus)) lastFocus_ = focus;
      } else {
        FocusFirst();
      }
      // Default handling would put the focus on the form itself, undoing the choice made above.
      return 0;
    case WM_SETFOCUS: FocusFirst(); return 0;
  }
  return ::DefWindowProcA(handle_, message, wParam, lParam);
}

}  // namespace wingui
