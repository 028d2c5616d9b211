/*
 * Builds two test forms from constant row tables, where each row ties a control member to its
 * name, kind, bounds, text, font, tab order and flags. The constructors hand a layout and a row
 * table to the Form base, then install the handlers that the tests observe. Tests rely on the
 * exact bounds, texts and tab numbers here, so a changed row can change what they expect.
 */
#include "probe_form.h"

namespace kovrin::test {

namespace {

using wingui::Field;
using wingui::kDisabled;
using wingui::kHidden;
using wingui::Kind;
using wingui::kNoFlags;
using wingui::kNoTabOrder;
using wingui::kNoTabStop;
using wingui::kTransparent;
using wingui::WindowFont;

// Each entry starts with a different letter, so one typed letter is enough to single out an item.
constexpr const char* kChoices[] = {"alpha", "beta", "c:\\", "d:\\"};

// clang-format off
const wingui::ComponentRow kProbeComponents[] = {
  {Field<&ProbeForm::Heading>,  "Heading",  Kind::Label,       { 10,  10,  20, 13}, "probe", WindowFont(), kNoTabOrder, kNoFlags},
  {Field<&ProbeForm::Log>,      "Log",      Kind::Memo,        {140,  40, 150, 80}, "",      WindowFont(), 4,           kNoFlags},
  {Field<&ProbeForm::First>,    "First",    Kind::Button,      { 10, 130,  80, 25}, "First", WindowFont(), 0,           kNoFlags},
  {Field<&ProbeForm::Second>,   "Second",   Kind::Button,      {100, 130,  80, 25}, "Second",WindowFont(), 2,           kNoFlags},
  {Field<&ProbeForm::Hidden>,   "Hidden",   Kind::Button,      {190, 130,  80, 25}, "Hidden",WindowFont(), 1,           kHidden},
  {Field<&ProbeForm::Disabled>, "Disabled", Kind::Button,      { 10, 160,  80, 25}, "Off",   WindowFont(), 3,           kDisabled},
  {Field<&ProbeForm::Line>,     "Line",     Kind::Edit,        {100, 160,  80, 21}, "text",  WindowFont(), 6,           kNoFlags},
  {Field<&ProbeForm::List>,     "List",     Kind::ListBox,     {kListBounds},       "",      WindowFont(), 5,           kNoFlags},
  {Field<&ProbeForm::Choice>,   "Choice",   Kind::ComboBox,    {190, 160,  80, 21}, "alpha", WindowFont(), 7,           kNoFlags, {kChoices, 0}},
  {Field<&ProbeForm::Bar>,      "Bar",      Kind::ProgressBar, { 10, 200, 200, 17}, "",      wingui::SystemFont(), 8, kNoTabStop},
  {Field<&ProbeForm::Speed>,    "Speed",    Kind::SpeedButton, { 10, 225,  30, 30}, "?",     WindowFont(), kNoTabOrder, kNoFlags},
};

// The label's row lies wholly inside the picture's 160 by 48, so the bounding box of both is the
// picture alone.
const wingui::ComponentRow kPictureComponents[] = {
  {Field<&PictureForm::Image>,  "Image",    Kind::Picture,     {  0,   0, 160, 48}, "PROBE", WindowFont(), kNoTabOrder, kNoFlags},
  {Field<&PictureForm::Over>,   "Over",     Kind::Label,       {  2,   2,  10, 13}, "i",     WindowFont(), kNoTabOrder, kTransparent},
};
// clang-format on

wingui::FormLayout ProbeLayout(int designTextHeight) {
  // Lengths here are unscaled design pixels.
  wingui::FormLayout layout{"Probe", "Probe", kProbeClientWidth, kProbeClientHeight,
                            wingui::FormFont("MS Sans Serif", 11)};
  // Zero, the constructor's default, or a negative value keeps the height FormLayout starts with.
  if (designTextHeight > 0) layout.designTextHeight = designTextHeight;
  return layout;
}

// Sized to its controls: the picture, with the label inside it.
const wingui::FormLayout kPictureLayout = {"Pictured", "Pictured", 0, 0, wingui::FormFont("MS Sans Serif", 11)};

}  // namespace

ProbeForm::ProbeForm(wingui::Application& application, int designTextHeight)
    : Form(application, ProbeLayout(designTextHeight), kProbeComponents) {
  // The hook is looked up when the event fires, not when the handler is installed. It is static,
  // so it applies to every probe form created until it is reset; an empty hook is skipped.
  OnCreate = [this] {
    if (createHook) createHook(*this);
  };
}

PictureForm::PictureForm(wingui::Application& application) : Form(application, kPictureLayout, kPictureComponents) {
  // Assigning another OnShow replaces this handler, and the count with it.
  OnShow = [this] { ++shows; };
  // The event is ignored, so whichever button was pressed closes the form.
  Image.OnMouseDown = [this](const wingui::MouseEvent&) { Close(); };
}

}  // namespace kovrin::test
