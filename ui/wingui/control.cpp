/*
 * Turns a row of a form's component table into a child window and routes messages to the control
 * object. Create asks Describe for the window class, builds the window from the row, then calls
 * Created, where a derived class may call Subclass. Messages of a subclassed window then go
 * through ControlSubclassProc to the virtual Message, which by default passes them on to Default.
 * Until a window exists, the text is empty and the state queries answer false.
 */
#include "ui/wingui/control.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>

#include "ui/wingui/dispatch.h"
#include "ui/wingui/form.h"

namespace wingui {

namespace {
// One id serves every window, since a subclass is identified by window, procedure and id together.
constexpr UINT_PTR kSubclassId = 1;
}  // namespace

LRESULT CALLBACK ControlSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR data) {
  auto* control = reinterpret_cast<Control*>(data);
  // The last message a window gets: its handle leaves the list here, so the destructor never uses
  // a dead one.
  if (message == WM_NCDESTROY) {
    ::RemoveWindowSubclass(window, ControlSubclassProc, id);
    std::erase(control->subclassed_, window);
    return ::DefSubclassProc(window, message, wParam, lParam);
  }
  return Dispatch([&] { return control->Message(window, message, wParam, lParam); });
}

Control::~Control() {
  // A window may outlive its control, and its procedure would then follow a dangling pointer.
  for (HWND window : subclassed_) ::RemoveWindowSubclass(window, ControlSubclassProc, kSubclassId);
}

void Control::Create(Form& form, const ComponentRow& row, HFONT font, int id) {
  if (row.kind != ComponentKind()) {
    throw std::logic_error(std::string("component ") + row.name + " is declared with another kind");
  }
  form_ = &form;
  // Only the address is kept, so the row must outlive the control.
  row_ = &row;
  font_ = font;
  const WindowKind kind = Describe();
  // A component without a window stops here, and Created is not called.
  if (kind.className == nullptr) return;

  DWORD style = WS_CHILD | WS_CLIPSIBLINGS | kind.style;
  if (!(row.flags & kHidden)) style |= WS_VISIBLE;
  if (row.flags & kDisabled) style |= WS_DISABLED;
  if (row.tabOrder != kNoTabOrder && !(row.flags & kNoTabStop)) style |= WS_TABSTOP;
  const Scaling& scale = form.Scale();
  handle_ = ::CreateWindowExA(kind.exStyle, kind.className, row.text ? row.text : "", style,
                              scale.Length(row.bounds.left), scale.Length(row.bounds.top),
                              scale.Length(row.bounds.width), scale.Length(row.bounds.height), form.Handle(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleA(nullptr), nullptr);
  if (handle_ == nullptr) {
    throw std::runtime_error(std::string("cannot create the control ") + row.name + " (error " +
                             std::to_string(::GetLastError()) + ")");
  }
  if (font_) ::SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  Created();
}

const char* Control::Name() const { return row_ ? row_->name : ""; }

std::string Control::Text() const {
  if (!handle_) return {};
  const int length = ::GetWindowTextLengthA(handle_);
  // One extra byte for the terminating null: a text of 5 needs 6, and is then cut back to the 5
  // copied.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int copied = ::GetWindowTextA(handle_, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return text;
}

void Control::SetText(const std::string& text) {
  if (handle_) ::SetWindowTextA(handle_, text.c_str());
}

// Reads the control's own style bit, so a control on a form not yet shown still counts as visible.
bool Control::Visible() const { return handle_ && (::GetWindowLongA(handle_, GWL_STYLE) & WS_VISIBLE) != 0; }

bool Control::Enabled() const { return handle_ && ::IsWindowEnabled(handle_); }

int Control::TabOrder() const { return row_ ? row_->tabOrder : kNoTabOrder; }

bool Control::CanFocus() const {
  // Without a row TabOrder gives kNoTabOrder, which ends the test before row_ is dereferenced.
  return TabOrder() != kNoTabOrder && !(row_->flags & kNoTabStop) && Visible() && Enabled();
}

void Control::SetFocus() {
  if (handle_) ::SetFocus(handle_);
}

// Maps both corners from the screen: left 300 becomes 50 when the client area starts at 250.
RECT Control::BoundsInForm() const {
  RECT bounds{};
  if (!handle_) return bounds;
  ::GetWindowRect(handle_, &bounds);
  ::MapWindowPoints(nullptr, form_->Handle(), reinterpret_cast<POINT*>(&bounds), 2);
  return bounds;
}

void Control::Subclass(HWND window) {
  if (::SetWindowSubclass(window, ControlSubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
    subclassed_.push_back(window);
  }
}

LRESULT Control::Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Default(window, message, wParam, lParam);
}

LRESULT Control::Default(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace wingui
