#pragma once
// Small forms for exercising the form layer: a main form with one control of most
// kinds, and a second form with a picture under transparent labels.

#include <functional>
#include <span>

#include "ui/wingui/application.h"
#include "ui/wingui/controls.h"
#include "ui/wingui/form.h"

namespace kovrin::test {

class ProbeForm : public wingui::Form {
 public:
  // designTextHeight other than the window font's real text height makes the form
  // scale its layout by the ratio of the two.
  explicit ProbeForm(wingui::Application& application, int designTextHeight = 0);

  wingui::Label Heading;
  wingui::Button First;
  wingui::Button Second;
  wingui::Button Hidden;
  wingui::Button Disabled;
  wingui::Edit Line;
  wingui::ListBox List;
  wingui::Memo Log;
  wingui::ComboBox Choice;
  wingui::ProgressBar Bar;
  wingui::SpeedButton Speed;

  // What the next probe form's creation event does.
  static inline std::function<void(ProbeForm&)> createHook;
};

class PictureForm : public wingui::Form {
 public:
  explicit PictureForm(wingui::Application& application);

  wingui::Picture Image;
  wingui::Label Over;
  int shows = 0;
};

// The probe form's layout at 96 dpi.
inline constexpr int kProbeClientWidth = 300;
inline constexpr int kProbeClientHeight = 260;
inline constexpr wingui::Bounds kListBounds{10, 40, 120, 80};

}  // namespace kovrin::test
