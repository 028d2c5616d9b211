#pragma once
// The one place where exceptions from event handlers stop. Every window procedure of
// the form layer and every form event runs through Dispatch, so no exception ever
// crosses a Windows callback: it ends the handler that raised it, the error box
// shows it, and the program waits for the next input.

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

}  // namespace wingui
