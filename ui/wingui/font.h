#pragma once
// Fonts as a form description gives them, and the rule that adapts a form made for
// a 96 dpi screen to the screen it runs on.

#include <windows.h>

#include "ui/wingui/color.h"

namespace wingui {

struct FontChoice {
  enum class Source : unsigned char {
    Window,  // the form's window font
    Own,     // the height, weight and colour given here, in the window font's face
    System,  // the control's own default (a status bar uses the system's status font)
  };
  Source source = Source::Window;
  int height = 0;  // character height in pixels at 96 dpi (Own only)
  bool bold = false;
  Color color = kWindowText;
  const char* face = nullptr;  // the face of a form's window font
};

inline constexpr bool kBold = true;

inline constexpr FontChoice WindowFont() { return {}; }
inline constexpr FontChoice OwnFont(int height, bool bold, Color color) {
  return {FontChoice::Source::Own, height, bold, color, nullptr};
}
inline constexpr FontChoice SystemFont() { return {FontChoice::Source::System}; }
inline constexpr FontChoice FormFont(const char* face, int height) {
  return {FontChoice::Source::Own, height, false, kWindowText, face};
}

// Font heights follow the screen's pixels per inch; when the window font's text
// then is not as high as on the screen the form was laid out on, every position and
// size follows the ratio of the two text heights.
class Scaling {
 public:
  Scaling() = default;
  Scaling(int dpi, int designDpi, int textHeight, int designTextHeight)
      : dpi_(dpi), designDpi_(designDpi), textHeight_(textHeight), designTextHeight_(designTextHeight) {}

  int FontHeight(int designHeight) const { return ::MulDiv(designHeight, dpi_, designDpi_); }
  int Length(int designLength) const {
    return textHeight_ == designTextHeight_ ? designLength : ::MulDiv(designLength, textHeight_, designTextHeight_);
  }
  int Dpi() const { return dpi_; }
  int TextHeight() const { return textHeight_; }

 private:
  int dpi_ = 96;
  int designDpi_ = 96;
  int textHeight_ = 13;
  int designTextHeight_ = 13;
};

// The character height (negative lfHeight) in pixels for this screen.
HFONT CreateChosenFont(const char* face, int height, bool bold, const Scaling& scaling);

// The height of a text line in the font: what the layout rule compares.
int TextHeightOf(HFONT font);

// The screen's pixels per inch.
int ScreenDpi();

}  // namespace wingui
