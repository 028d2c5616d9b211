#pragma once
// A colour as a form description gives it: a fixed RGB value, or one of the
// system's colours, looked up when it is drawn so that a change of scheme shows.

#include <windows.h>

namespace wingui {

class Color {
 public:
  static constexpr Color Rgb(int red, int green, int blue) {
    return Color(false, static_cast<unsigned long>(red) | (static_cast<unsigned long>(green) << 8) |
                            (static_cast<unsigned long>(blue) << 16));
  }
  static constexpr Color System(int index) { return Color(true, static_cast<unsigned long>(index)); }

  COLORREF Resolve() const { return system_ ? ::GetSysColor(static_cast<int>(value_)) : value_; }
  constexpr bool operator==(const Color&) const = default;

 private:
  constexpr Color(bool system, unsigned long value) : system_(system), value_(value) {}
  bool system_;
  unsigned long value_;
};

inline constexpr Color kWindowText = Color::System(COLOR_WINDOWTEXT);

}  // namespace wingui
