#include "ui/Unit1.h"

#include "discovery/find_files.h"
#include "engine/repair_run.h"
#include "engine/system_cleanup.h"
#include "ui/control_bindings.h"

namespace kovrin {

TKOVRIN* KOVRIN = nullptr;

namespace {

using wingui::Field;
using wingui::Kind;
using wingui::OwnFont;
using wingui::SystemFont;
using wingui::WindowFont;
using wingui::kBold;
using wingui::kDisabled;
using wingui::kHidden;
using wingui::kNoFlags;
using wingui::kNoTabOrder;
using wingui::kNoTabStop;
using wingui::kWindowText;

constexpr wingui::Color kRed = wingui::Color::Rgb(255, 0, 0);
constexpr wingui::Color kGreen = wingui::Color::Rgb(0, 128, 0);
constexpr wingui::Color kBlue = wingui::Color::Rgb(0, 0, 255);
constexpr wingui::Color kBlack = wingui::Color::Rgb(0, 0, 0);

constexpr const char* kDriveRoots[] = {"c:\\", "d:\\", "e:\\", "f:\\", "g:\\", "h:\\", "i:\\",
                                       "j:\\", "k:\\", "l:\\", "m:\\", "n:\\", "o:\\", "p:\\",
                                       "q:\\", "r:\\", "s:\\", "t:\\", "u:\\", "v:\\"};

const wingui::FormSpec kForm = {"KOVRIN", "KOVRIN - kernel.vbs Remover ", 529, 529,
                                wingui::FormFont("MS Sans Serif", 11)};

// In creation order, which is also the order the labels are drawn in. Positions and
// sizes are pixels at 96 dpi; labels size themselves to their text.
// clang-format off
const wingui::ControlSpec kComponents[] = {
//  field                            name            kind              left top  width height  text                                              font                      tab          flags
  {Field<&TKOVRIN::LabelCount>,   "LabelCount",   Kind::Label,       {  9,   8,   6,  13}, "0",                                              WindowFont(),             kNoTabOrder, kNoFlags},
  {Field<&TKOVRIN::Label2>,       "Label2",       Kind::Label,       {128, 232,  17,  13}, "0/0",                                            WindowFont(),             kNoTabOrder, kNoFlags},
  {Field<&TKOVRIN::Label3>,       "Label3",       Kind::Label,       {128, 344, 142,  20}, "Unsolvable Files !",                             OwnFont(16, kBold, kRed), kNoTabOrder, kNoFlags},
  {Field<&TKOVRIN::Label1>,       "Label1",       Kind::Label,       {128,   5,   5,  16}, " ",                                              OwnFont(13, kBold, kGreen), kNoTabOrder, kNoFlags},
  {Field<&TKOVRIN::Label5>,       "Label5",       Kind::Label,       {400, 269,  40,  13}, "\xE4\xF6\xFC.html",                              WindowFont(),             kNoTabOrder, kNoFlags},
  {Field<&TKOVRIN::Label6>,       "Label6",       Kind::Label,       {448, 269,  61,  13}, ">> abc1.html",                                   WindowFont(),             kNoTabOrder, kNoFlags},
  {Field<&TKOVRIN::Label7>,       "Label7",       Kind::Label,       {312, 347, 197,  13}, "Please, don't open below files by explorer!",    WindowFont(),             kNoTabOrder, kNoFlags},
  {Field<&TKOVRIN::SpeedButton1>, "SpeedButton1", Kind::SpeedButton, {  7, 472,  30,  30}, "?",                                              OwnFont(19, kBold, kBlue), kNoTabOrder, kNoFlags},
  {Field<&TKOVRIN::Label4>,       "Label4",       Kind::Label,       {  8,  40,  28,  13}, "Drive:",                                         WindowFont(),             kNoTabOrder, kNoFlags},
  {Field<&TKOVRIN::Button1>,      "Button1",      Kind::Button,      {128, 296, 193,  41}, "Repare Infected Files",                          OwnFont(13, kBold, kBlack), 0,         kNoFlags},
  {Field<&TKOVRIN::Button2>,      "Button2",      Kind::Button,      {  8,  88, 113,  25}, "Find Files",                                     OwnFont(13, kBold, kWindowText), 1,    kNoFlags},
  {Field<&TKOVRIN::EditFileMask>, "EditFileMask", Kind::Edit,        { 72,  56,  49,  21}, "*.ht*",                                          WindowFont(),             2,           kHidden},
  {Field<&TKOVRIN::ListBox1>,     "ListBox1",     Kind::ListBox,     {128,  32, 385, 185}, "",                                               WindowFont(),             3,           kNoFlags},
  {Field<&TKOVRIN::StatusBar1>,   "StatusBar1",   Kind::StatusBar,   {  0, 510, 529,  19}, "",                                               SystemFont(),             4,           kNoTabStop},
  {Field<&TKOVRIN::ProgressBar1>, "ProgressBar1", Kind::ProgressBar, {128, 246, 385,  17}, "",                                               SystemFont(),             5,           kNoTabStop},
  {Field<&TKOVRIN::Memo1>,        "Memo1",        Kind::Memo,        {128, 368, 385, 121}, "",                                               WindowFont(),             6,           kNoFlags},
  {Field<&TKOVRIN::Button3>,      "Button3",      Kind::Button,      {  8, 144,  41,  33}, "Kill infected Kernel File",                      WindowFont(),             7,           kHidden},
  {Field<&TKOVRIN::EditStartDir>, "EditStartDir", Kind::ComboBox,    {  8,  56,  49,  21}, "c:\\",                                           WindowFont(),             8,           kNoFlags, {kDriveRoots, 0}},
  {Field<&TKOVRIN::CheckBox1>,    "CheckBox1",    Kind::CheckBox,    {128, 267, 249,  17}, "change the unicode files to standard file name", WindowFont(),             9,           kDisabled},
  {Field<&TKOVRIN::XPManifest1>,  "XPManifest1",  Kind::NonVisual,   {  0,   0,   0,   0}, "",                                               SystemFont(),             kNoTabOrder, kNoFlags},
};
// clang-format on

}  // namespace

TKOVRIN::TKOVRIN(wingui::Application& application) : Form(application, kForm, kComponents) {
  OnCreate = [this] { FormCreate(); };
  Button1.OnClick = [this] { Button1Click(); };
  Button2.OnClick = [this] { Button2Click(); };
  Button3.OnClick = [this] { Button3Click(); };
  SpeedButton1.OnClick = [this] { SpeedButton1Click(); };
}

void TKOVRIN::FormCreate() {
  BoxUserMessage message(App());
  CheckSystemAtStart(message);
}

void TKOVRIN::Button2Click() {
  ControlText startDir(EditStartDir);
  ControlText mask(EditFileMask);
  LabelTextLine status(Label1);
  LabelTextLine foundCount(LabelCount);
  ListBoxFileList files(ListBox1);
  ApplicationPump pump(App());
  FindFiles(startDir, mask, status, foundCount, files, pump);
}

void TKOVRIN::Button1Click() {
  ListBoxFileList files(ListBox1);
  MemoReportLog log(Memo1);
  BarProgress progress(ProgressBar1, Label2);
  BoxUserMessage message(App());
  ApplicationPump pump(App());
  // The clean-up runs as the click of the hidden Button3, as the run's first step.
  RepairFiles(files, log, progress, message, pump, [this] { Button3.Click(); });
}

void TKOVRIN::Button3Click() { CleanSystem(); }

void TKOVRIN::SpeedButton1Click() {
  // Shows the About window modally, once it is part of the program.
}

}  // namespace kovrin
