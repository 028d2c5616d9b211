#include "ui/wingui/controls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "ui/wingui/form.h"

namespace wingui {

namespace {

// Restores a window's drawing at the end of a bulk change, however it ends.
class RedrawOff {
 public:
  explicit RedrawOff(HWND window) : window_(window) { ::SendMessageA(window_, WM_SETREDRAW, FALSE, 0); }
  ~RedrawOff() {
    ::SendMessageA(window_, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(window_, nullptr, TRUE);
  }
  RedrawOff(const RedrawOff&) = delete;
  RedrawOff& operator=(const RedrawOff&) = delete;

 private:
  HWND window_;
};

// List and combo boxes report a full store as LB_ERRSPACE / CB_ERRSPACE (-2).
void CheckAdded(LRESULT result, const char* name) {
  if (result == LB_ERRSPACE) throw std::bad_alloc();
  if (result == LB_ERR) throw std::runtime_error(std::string("cannot add an item to ") + name);
}

// The text of item index of a list or combo box, asked with its pair of messages.
std::string ItemText(HWND box, UINT lengthMessage, UINT textMessage, int index, const char* name) {
  const auto length = ::SendMessageA(box, lengthMessage, static_cast<WPARAM>(index), 0);
  if (length == LB_ERR)  // CB_ERR alike
    throw std::out_of_range(std::string("no item ") + std::to_string(index) + " in " + name);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const auto copied =
      ::SendMessageA(box, textMessage, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
  return text;
}

}  // namespace

// ---- Label

Control::WindowKind Label::Describe() const {
  // SS_NOTIFY: the label takes the mouse press over its text rather than letting it
  // fall through to what lies beneath.
  return {"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY, 0};
}

void Label::Created() { AutoSize(); }

void Label::SetText(const std::string& text) {
  Control::SetText(text);
  AutoSize();
}

void Label::AutoSize() {
  std::string text = Text();
  if (text.empty()) text.push_back(' ');  // an empty label keeps the height of a line
  HDC dc = ::GetDC(Handle());
  HGDIOBJ old = ::SelectObject(dc, Font() ? static_cast<HGDIOBJ>(Font()) : ::GetStockObject(DEFAULT_GUI_FONT));
  RECT extent{0, 0, 0, 0};
  ::DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &extent, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
  ::SelectObject(dc, old);
  ::ReleaseDC(Handle(), dc);
  // Most new texts (a counter's next number) take the room of the old one.
  RECT now{};
  ::GetClientRect(Handle(), &now);
  if (now.right == extent.right && now.bottom == extent.bottom) return;
  ::SetWindowPos(Handle(), nullptr, 0, 0, extent.right, extent.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool Label::Colors(HDC dc, HBRUSH& brush) {
  ::SetTextColor(dc, Row().font.color.Resolve());
  if (Row().flags & kTransparent) {
    Owner().PaintBeneath(*this, dc);
    ::SetBkMode(dc, TRANSPARENT);
    brush = static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
  } else {
    ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
    brush = ::GetSysColorBrush(COLOR_BTNFACE);
  }
  return true;
}

// ---- Button

Control::WindowKind Button::Describe() const { return {"BUTTON", BS_PUSHBUTTON | BS_NOTIFY, 0}; }

void Button::Click() {
  if (OnClick) OnClick();
}

void Button::Notified(int code) {
  switch (code) {
    case BN_CLICKED: Click(); break;
    case BN_SETFOCUS:  // the focused push button is the one Enter presses: show it so
      ::SendMessageA(Handle(), BM_SETSTYLE, BS_DEFPUSHBUTTON | BS_NOTIFY, TRUE);
      break;
    case BN_KILLFOCUS: ::SendMessageA(Handle(), BM_SETSTYLE, BS_PUSHBUTTON | BS_NOTIFY, TRUE); break;
  }
}

// ---- SpeedButton

Control::WindowKind SpeedButton::Describe() const { return {"BUTTON", BS_OWNERDRAW, 0}; }

void SpeedButton::Created() { Subclass(Handle()); }

void SpeedButton::Click() {
  if (OnClick) OnClick();
}

void SpeedButton::Notified(int code) {
  if (code == BN_CLICKED) Click();
}

void SpeedButton::SetPressed(bool pressed) {
  if (pressed == pressed_) return;
  pressed_ = pressed;
  ::InvalidateRect(Handle(), nullptr, FALSE);
}

LRESULT SpeedButton::Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The mouse is handled here rather than by the button class, which would move the
  // keyboard focus to the button on every press.
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      ::SetCapture(window);
      tracking_ = true;
      SetPressed(true);
      return 0;
    case WM_MOUSEMOVE:
      if (tracking_) {
        RECT client;
        ::GetClientRect(window, &client);
        SetPressed(::PtInRect(&client, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != FALSE);
      }
      return 0;
    case WM_LBUTTONUP:
      if (tracking_) {
        const bool click = pressed_;
        tracking_ = false;
        SetPressed(false);
        ::ReleaseCapture();
        if (click) {
          ::SendMessageA(::GetParent(window), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(window), BN_CLICKED),
                         reinterpret_cast<LPARAM>(window));
        }
      }
      return 0;
    case WM_CAPTURECHANGED:
      if (tracking_) {
        tracking_ = false;
        SetPressed(false);
      }
      return 0;
    case WM_SETFOCUS:
      // Never keep the focus: hand it back to the window that had it.
      if (wParam) ::SetFocus(reinterpret_cast<HWND>(wParam));
      return 0;
  }
  return Default(window, message, wParam, lParam);
}

void SpeedButton::DrawItem(const DRAWITEMSTRUCT& item) {
  RECT area = item.rcItem;
  HDC dc = item.hDC;
  ::FillRect(dc, &area, ::GetSysColorBrush(COLOR_BTNFACE));
  ::DrawEdge(dc, &area, pressed_ ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  if (pressed_) ::OffsetRect(&area, 1, 1);
  const std::string text = Text();
  HGDIOBJ old = Font() ? ::SelectObject(dc, Font()) : nullptr;
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, Enabled() ? Row().font.color.Resolve() : ::GetSysColor(COLOR_GRAYTEXT));
  ::DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &area,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (old) ::SelectObject(dc, old);
}

// ---- CheckBox

Control::WindowKind CheckBox::Describe() const { return {"BUTTON", BS_AUTOCHECKBOX | BS_NOTIFY, 0}; }

bool CheckBox::Checked() const { return ::SendMessageA(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// ---- Edit

Control::WindowKind Edit::Describe() const { return {"EDIT", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE}; }

void Edit::FocusedByTab() { ::SendMessageA(Handle(), EM_SETSEL, 0, -1); }

// ---- ComboBox

Control::WindowKind ComboBox::Describe() const { return {"COMBOBOX", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL, 0}; }

void ComboBox::Created() {
  constexpr int kVisibleItems = 8;
  const Items& items = Row().items;
  for (const char* item : items.texts) {
    CheckAdded(::SendMessageA(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item)), Name());
  }
  if (items.selected >= 0) ::SendMessageA(Handle(), CB_SETCURSEL, static_cast<WPARAM>(items.selected), 0);
  if (Row().text && Text() != Row().text) Control::SetText(Row().text);

  // The list shows eight items at a time: controls version 6 takes the count, older
  // versions the height of the dropped-down window.
  ::SendMessageA(Handle(), CB_SETMINVISIBLE, kVisibleItems, 0);
  RECT field;
  ::GetWindowRect(Handle(), &field);
  const auto itemHeight = static_cast<int>(::SendMessageA(Handle(), CB_GETITEMHEIGHT, 0, 0));
  ::SetWindowPos(Handle(), nullptr, 0, 0, field.right - field.left,
                 field.bottom - field.top + kVisibleItems * itemHeight + 2, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (::GetComboBoxInfo(Handle(), &info) && info.hwndItem) {
    edit_ = info.hwndItem;
    Subclass(edit_);
  }
}

int ComboBox::Count() const { return static_cast<int>(::SendMessageA(Handle(), CB_GETCOUNT, 0, 0)); }

std::string ComboBox::Item(int index) const { return ItemText(Handle(), CB_GETLBTEXTLEN, CB_GETLBTEXT, index, Name()); }

int ComboBox::ItemIndex() const { return static_cast<int>(::SendMessageA(Handle(), CB_GETCURSEL, 0, 0)); }

void ComboBox::FocusedByTab() { ::SendMessageA(Handle(), CB_SETEDITSEL, 0, MAKELPARAM(0, -1)); }

LRESULT ComboBox::Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == edit_ && message == WM_CHAR) {
    const LRESULT result = Default(window, message, wParam, lParam);
    if (wParam >= 0x20 && wParam != 0x7F) CompleteTyping();
    return result;
  }
  return Default(window, message, wParam, lParam);
}

void ComboBox::CompleteTyping() {
  // Only when a character was just typed at the end of the text, so that deleting
  // or editing in the middle is never undone by a completion.
  const std::string typed = Text();
  DWORD start = 0;
  DWORD end = 0;
  ::SendMessageA(edit_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  if (typed.empty() || start != end || end != typed.size()) return;
  const auto found =
      ::SendMessageA(Handle(), CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(typed.c_str()));
  if (found == CB_ERR) return;
  const std::string item = Item(static_cast<int>(found));
  ::SendMessageA(Handle(), CB_SETCURSEL, static_cast<WPARAM>(found), 0);
  ::SendMessageA(edit_, EM_SETSEL, typed.size(), static_cast<LPARAM>(item.size()));
}

// ---- ListBox

Control::WindowKind ListBox::Describe() const {
  return {"LISTBOX", LBS_NOINTEGRALHEIGHT | LBS_NOTIFY | WS_VSCROLL, WS_EX_CLIENTEDGE};
}

int ListBox::Count() const { return static_cast<int>(::SendMessageA(Handle(), LB_GETCOUNT, 0, 0)); }

std::string ListBox::Item(int index) const { return ItemText(Handle(), LB_GETTEXTLEN, LB_GETTEXT, index, Name()); }

void ListBox::SetItem(int index, const std::string& text) {
  if (index < 0 || index >= Count()) {
    throw std::out_of_range(std::string("no item ") + std::to_string(index) + " in " + Name());
  }
  const bool selected = ::SendMessageA(Handle(), LB_GETCURSEL, 0, 0) == index;
  // Insert before deleting, so that a failed insert leaves the old entry in place.
  CheckAdded(
      ::SendMessageA(Handle(), LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.c_str())),
      Name());
  ::SendMessageA(Handle(), LB_DELETESTRING, static_cast<WPARAM>(index + 1), 0);
  if (selected) ::SendMessageA(Handle(), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void ListBox::Add(const std::string& text) {
  CheckAdded(::SendMessageA(Handle(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())), Name());
}

void ListBox::Assign(const std::vector<std::string>& items) {
  RedrawOff quiet(Handle());
  ::SendMessageA(Handle(), LB_RESETCONTENT, 0, 0);
  std::size_t bytes = 0;
  for (const std::string& item : items) bytes += item.size() + 1;
  ::SendMessageA(Handle(), LB_INITSTORAGE, items.size(), static_cast<LPARAM>(bytes));
  for (const std::string& item : items) Add(item);
}

std::vector<std::string> ListBox::Items() const {
  std::vector<std::string> items;
  const int count = Count();
  items.reserve(static_cast<std::size_t>(count));
  for (int index = 0; index < count; ++index) items.push_back(Item(index));
  return items;
}

// ---- Memo

Control::WindowKind Memo::Describe() const {
  // Lines wrap at the edit's width, so that a long path is read whole. No horizontal
  // bar: a multi-line edit created with one scrolls sideways instead of wrapping (the
  // bar implies ES_AUTOHSCROLL), and one added afterwards would have nothing to scroll.
  return {"EDIT", ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL, WS_EX_CLIENTEDGE};
}

void Memo::Created() {
  // The default limit of 30,000 characters would cut a long log short without a word.
  ::SendMessageA(Handle(), EM_SETLIMITTEXT, 0, 0);
}

void Memo::Clear() { Control::SetText(""); }

void Memo::Append(const std::string& line) {
  const int length = ::GetWindowTextLengthA(Handle());
  bool endsInBreak = length == 0;
  if (!endsInBreak) {
    const auto lastLine = ::SendMessageA(Handle(), EM_GETLINECOUNT, 0, 0) - 1;
    const auto lastStart = ::SendMessageA(Handle(), EM_LINEINDEX, static_cast<WPARAM>(lastLine), 0);
    endsInBreak = ::SendMessageA(Handle(), EM_LINELENGTH, static_cast<WPARAM>(lastStart), 0) == 0;
  }
  std::string text = endsInBreak ? "" : "\r\n";
  text += line;
  ::SendMessageA(Handle(), EM_SETSEL, static_cast<WPARAM>(length), length);
  ::SendMessageA(Handle(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

std::vector<std::string> Memo::Lines() const {
  std::vector<std::string> lines;
  const std::string text = Text();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// ---- ProgressBar

Control::WindowKind ProgressBar::Describe() const { return {PROGRESS_CLASSA, 0, 0}; }

void ProgressBar::Created() {
  ::SendMessageA(Handle(), PBM_SETRANGE32, 0, 100);
  ::SendMessageA(Handle(), PBM_SETPOS, 0, 0);
}

void ProgressBar::SetPosition(int position) {
  // The bar repaints itself even when set to where it stands, at a cost a long run
  // over thousands of files would feel; it moves a hundred times at most.
  if (position == Position()) return;
  ::SendMessageA(Handle(), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

int ProgressBar::Position() const { return static_cast<int>(::SendMessageA(Handle(), PBM_GETPOS, 0, 0)); }

// ---- StatusBar

Control::WindowKind StatusBar::Describe() const {
  // Placed by its table row; the form never changes size, so it stays docked.
  return {STATUSCLASSNAMEA, CCS_NORESIZE | CCS_NOPARENTALIGN, 0};
}

// ---- Picture

Picture::~Picture() {
  if (bitmap_) ::DeleteObject(bitmap_);
}

Control::WindowKind Picture::Describe() const { return {"STATIC", SS_NOTIFY, 0}; }

void Picture::Created() {
  bitmap_ = static_cast<HBITMAP>(
      ::LoadImageA(::GetModuleHandleA(nullptr), Row().text, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (bitmap_ == nullptr) {
    throw std::runtime_error(std::string("the picture ") + Name() + " has no bitmap resource " + Row().text);
  }
  Control::SetText("");  // the text named the resource; it is no caption
  Subclass(Handle());
}

SIZE Picture::BitmapSize() const {
  BITMAP info{};
  if (bitmap_) ::GetObjectA(bitmap_, sizeof info, &info);
  return {info.bmWidth, info.bmHeight};
}

void Picture::Paint(HDC dc) const {
  RECT client;
  ::GetClientRect(Handle(), &client);
  ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
  const SIZE size = BitmapSize();
  HDC memory = ::CreateCompatibleDC(dc);
  HGDIOBJ old = ::SelectObject(memory, bitmap_);
  ::BitBlt(dc, 0, 0, size.cx, size.cy, memory, 0, 0, SRCCOPY);
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
}

bool Picture::PaintUnder(HDC dc, const RECT& area) {
  const RECT mine = BoundsInForm();
  RECT overlap;
  if (!::IntersectRect(&overlap, &mine, &area)) return false;
  // Only the overlap, so that what lies outside the picture keeps the form's colour.
  const int saved = ::SaveDC(dc);
  ::IntersectClipRect(dc, overlap.left - area.left, overlap.top - area.top, overlap.right - area.left,
                      overlap.bottom - area.top);
  ::SetViewportOrgEx(dc, mine.left - area.left, mine.top - area.top, nullptr);
  Paint(dc);
  ::RestoreDC(dc, saved);
  return true;
}

LRESULT Picture::Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      Paint(dc);
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT: Paint(reinterpret_cast<HDC>(wParam)); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: {
      if (!OnMouseDown) return 0;
      MouseEvent event{};
      event.button = (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK)   ? MouseButton::Left
                     : (message == WM_RBUTTONDOWN || message == WM_RBUTTONDBLCLK) ? MouseButton::Right
                                                                                  : MouseButton::Middle;
      if (wParam & MK_SHIFT) event.shift |= kShift;
      if (wParam & MK_CONTROL) event.shift |= kCtrl;
      if (::GetKeyState(VK_MENU) < 0) event.shift |= kAlt;
      if (wParam & MK_LBUTTON) event.shift |= kLeftDown;
      if (wParam & MK_RBUTTON) event.shift |= kRightDown;
      if (wParam & MK_MBUTTON) event.shift |= kMiddleDown;
      event.x = GET_X_LPARAM(lParam);
      event.y = GET_Y_LPARAM(lParam);
      OnMouseDown(event);
      return 0;
    }
  }
  return Default(window, message, wParam, lParam);
}

}  // namespace wingui
