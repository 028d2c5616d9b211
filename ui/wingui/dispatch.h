#pragma once
// The one place where exceptions from event handlers stop. Every window procedure of
// the form layer and every form event runs through Dispatch, so no exception ever
// crosses a Windows callback: it ends the handler that raised it, the error box
// shows it, and the program waits for the next input.

#include <windows.h>

#include <exception>
#include <type_traits>

namespace wingui {

// Shows the exception in the current application's error box.
void ReportException(std::exception_ptr error) noexcept;

template <class Fn>
auto Dispatch(Fn&& fn) noexcept {
  using Result = decltype(fn());
  try {
    return fn();
  } catch (...) {
    ReportException(std::current_exception());
    if constexpr (!std::is_void_v<Result>) return Result{};
  }
}

// The window procedure of a top-level window bound to an object, such as a form: from
// WM_NCCREATE, whose creation parameter is the object, to WM_NCDESTROY the object's
// handle member holds the window and every message goes to its message function.
template <class Owner, HWND Owner::*handle, LRESULT (Owner::*handler)(UINT, WPARAM, LPARAM)>
LRESULT CALLBACK BoundWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* created = static_cast<Owner*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    created->*handle = window;
  }
  auto* owner = reinterpret_cast<Owner*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  if (owner == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    owner->*handle = nullptr;
    return ::DefWindowProcA(window, message, wParam, lParam);
  }
  return Dispatch([&] { return (owner->*handler)(message, wParam, lParam); });
}

}  // namespace wingui
