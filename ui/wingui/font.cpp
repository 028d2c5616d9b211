/*
 * Makes GDI fonts scaled to the screen and measures their text lines, the height that a Scaling
 * compares with the design's.
 */
#include "ui/wingui/font.h"

namespace wingui {

HFONT CreateChosenFont(const char* face, int height, bool bold, const Scaling& scaling) {
  // A height of 11 designed at 96 dpi becomes MulDiv(11, 120, 96) = 14 at 120 dpi, passed as -14.
  return ::CreateFontA(-scaling.FontHeight(height), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, face);
}

int TextHeightOf(HFONT font) {
  HDC dc = ::GetDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, font);
  TEXTMETRICA metrics{};
  ::GetTextMetricsA(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  return metrics.tmHeight;
}

int ScreenDpi() {
  HDC dc = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
  ::ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

}  // namespace wingui
