#pragma once
// A form and its components described as data. The form layer creates the windows
// from these tables, so that a form class reads like its component table.

#include <span>

#include "ui/wingui/font.h"

namespace wingui {

class Control;
class Form;

enum class Kind {
  Label,        // a line of text that sizes itself to it
  Button,       // push button
  SpeedButton,  // raised button that never takes the keyboard focus
  Edit,         // single-line edit
  ComboBox,     // edit field with a drop-down list
  ListBox,
  Memo,         // multi-line edit, lines wrapped at its width, a vertical scroll bar
  ProgressBar,  // horizontal bar, range 0 to 100
  StatusBar,
  CheckBox,
  Picture,    // a bitmap from the resources, drawn unscaled from its top-left corner
  NonVisual,  // a component without a window
};

// Left, top, width, height in pixels on the screen the form was laid out on.
struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

enum Flag : unsigned {
  kNoFlags = 0,
  kHidden = 1u << 0,
  kDisabled = 1u << 1,
  kNoTabStop = 1u << 2,    // keeps its tab position but is never focused by Tab
  kTransparent = 1u << 3,  // a label that draws only its letters over what lies beneath
};

inline constexpr int kNoTabOrder = -1;

// The items of a list or combo box, and the one selected at start (-1: none).
struct Items {
  std::span<const char* const> texts;
  int selected = -1;
};

namespace detail {
template <class T>
struct MemberOf;
template <class F, class C>
struct MemberOf<C F::*> {
  using FormType = F;
};
}  // namespace detail

using FieldRef = Control& (*)(Form&);

// Field<&TMyForm::Button1> names the field of a form class that a table row creates.
template <auto member>
Control& Field(Form& form) {
  using F = typename detail::MemberOf<decltype(member)>::FormType;
  return static_cast<F&>(form).*member;
}

struct ComponentRow {
  FieldRef field;
  const char* name;
  Kind kind;
  Bounds bounds;
  const char* text;  // a picture's text is the name of its bitmap resource
  FontChoice font;
  int tabOrder;
  unsigned flags;
  Items items = {};
};

struct FormLayout {
  const char* name;
  const char* caption;
  int clientWidth;   // 0: the form sizes its client area to the bounding box of
  int clientHeight;  // its visible controls
  FontChoice font;   // the window font: face and character height
  int designDpi = 96;
  int designTextHeight = 13;  // the window font's text height on the design screen
};

}  // namespace wingui
