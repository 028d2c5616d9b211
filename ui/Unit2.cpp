#include "ui/Unit2.h"

namespace kovrin {

TForm2* Form2 = nullptr;

const char* const TForm2::kContactLine = "Email: quellmark@example.com";

namespace {

using wingui::Field;
using wingui::Kind;
using wingui::kNoTabOrder;
using wingui::kTransparent;
using wingui::WindowFont;

// No client size: the form takes the bounding box of its controls, which is the
// picture, since every label lies inside it.
const wingui::FormLayout kForm = {"Form2", "About", 0, 0, wingui::FormFont("MS Sans Serif", 11)};

const wingui::FontChoice kWindow = WindowFont();

#define COMPONENT(name) Field<&TForm2::name>, #name

// In creation order: the picture first, beneath the labels. A picture's text names
// its bitmap resource. Positions and sizes are pixels at 96 dpi; labels size
// themselves to their text.
// clang-format off
const wingui::ComponentRow kComponents[] = {
//  component          kind           left top  wide high   text                          font     tab          flags
  {COMPONENT(Image1), Kind::Picture, {  0,   0, 500, 150}, "ABOUT",                      kWindow, kNoTabOrder, wingui::kNoFlags},
  {COMPONENT(Label1), Kind::Label,   {  8, 128,  47,  13}, "Quellmark",                  kWindow, kNoTabOrder, kTransparent},
  {COMPONENT(Label2), Kind::Label,   {  8,   8, 149,  13}, TForm2::kContactLine,         kWindow, kNoTabOrder, kTransparent},
  {COMPONENT(Label3), Kind::Label,   {352,  96, 119,  13}, "1- Close all open program",  kWindow, kNoTabOrder, kTransparent},
  {COMPONENT(Label4), Kind::Label,   {352, 112,  74,  13}, "2- Scan a Drive",            kWindow, kNoTabOrder, kTransparent},
  {COMPONENT(Label5), Kind::Label,   {352, 128, 118,  13}, "3- Remove Infected Files",   kWindow, kNoTabOrder, kTransparent},
  {COMPONENT(Label6), Kind::Label,   {  8,  24, 117,  13}, "Quellmark KOVRIN team",      kWindow, kNoTabOrder, kTransparent},
};
// clang-format on

#undef COMPONENT

}  // namespace

TForm2::TForm2(wingui::Application& application) : Form(application, kForm, kComponents) {
  OnShow = [this] { FormShow(); };
  Image1.OnMouseDown = [this](const wingui::MouseEvent& event) { Image1MouseDown(event); };
}

TForm2::~TForm2() {
  if (Form2 == this) Form2 = nullptr;
}

void TForm2::Image1MouseDown(const wingui::MouseEvent&) {
  // Any button, any modifier keys, on the press itself.
  Close();
}

void TForm2::FormShow() {
  // The contact line is the one text of the window that must reach the user as built.
  if (Label2.Text() != kContactLine) Label2.SetText(kContactLine);
}

}  // namespace kovrin
