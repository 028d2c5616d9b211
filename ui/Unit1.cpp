/*
 * Lays out the main window from a table of components and turns its clicks into calls of the file
 * search, the repair and the system clean-up. Each handler wraps the controls it needs in adapters
 * that last for that one call, so the engine works on shared types and not on controls. The search
 * and the repair are joined by two things that outlive a click: the entries in ListBox1 and the
 * folder held in startFolder_. The repair works on what the last search left there, so the search
 * comes first.
 */
#include "ui/Unit1.h"

#include <stdexcept>

#include "discovery/find_files.h"
#include "engine/repair_run.h"
#include "engine/system_cleanup.h"
#include "ui/Unit2.h"
#include "ui/control_bindings.h"

namespace kovrin {

// CreateForms hands this pointer to CreateForm, and the destructor below sets it back to null.
TKOVRIN* KOVRIN = nullptr;

namespace {

using wingui::Field;
using wingui::kBold;
using wingui::kDisabled;
using wingui::kHidden;
using wingui::Kind;
using wingui::kNoFlags;
using wingui::kNoTabOrder;
using wingui::kNoTabStop;
using wingui::kWindowText;
using wingui::OwnFont;
using wingui::SystemFont;
using wingui::WindowFont;

constexpr wingui::Color kRed = wingui::Color::Rgb(255, 0, 0);
constexpr wingui::Color kGreen = wingui::Color::Rgb(0, 128, 0);
constexpr wingui::Color kBlue = wingui::Color::Rgb(0, 0, 255);
constexpr wingui::Color kBlack = wingui::Color::Rgb(0, 0, 0);

// Twenty roots, c: to v:, offered by the EditStartDir row of the table.
constexpr const char* kDriveRoots[] = {"c:\\", "d:\\", "e:\\", "f:\\", "g:\\", "h:\\", "i:\\", "j:\\", "k:\\", "l:\\",
                                       "m:\\", "n:\\", "o:\\", "p:\\", "q:\\", "r:\\", "s:\\", "t:\\", "u:\\", "v:\\"};

// The size matches the status bar's row, which starts at 510 and is 19 high, ending at 529, and is
// 529 wide. Change them together.
const wingui::FormLayout kForm = {"KOVRIN", "KOVRIN - kernel.vbs Remover ", 529, 529,
                                  wingui::FormFont("MS Sans Serif", 11)};

// The fonts of the table below: the window font unless a row names another.
const wingui::FontChoice kWindow = WindowFont();
const wingui::FontChoice kSystem = SystemFont();                      // the control's own (the status bar's)
// Font sizes are pixel heights at 96 dpi, so points are pixels * 72 / 96: 13 gives 9.75, 16 gives
// 12 and 19 gives 14.25.
const wingui::FontChoice kRepairButton = OwnFont(13, kBold, kBlack);  // 10 point
const wingui::FontChoice kFindButton = OwnFont(13, kBold, kWindowText);
const wingui::FontChoice kHeading = OwnFont(16, kBold, kRed);  // 12 point
const wingui::FontChoice kStatus = OwnFont(13, kBold, kGreen);
const wingui::FontChoice kHelpButton = OwnFont(19, kBold, kBlue);  // 14 point

// Makes the first two values of a row, the member and its name as text, from one word, so they
// cannot disagree. A name that is not a member of the class fails to compile.
#define COMPONENT(name) Field<&TKOVRIN::name>, #name

// In creation order, which is also the order the labels are drawn in. Positions and
// sizes are pixels at 96 dpi; labels size themselves to their text.
// clang-format off
const wingui::ComponentRow kComponents[] = {
//  component                kind               left top  wide high   text                                              font           tab          flags
  {COMPONENT(LabelCount),   Kind::Label,       {  9,   8,   6,  13}, "0",                                              kWindow,       kNoTabOrder, kNoFlags},
  {COMPONENT(Label2),       Kind::Label,       {128, 232,  17,  13}, "0/0",                                            kWindow,       kNoTabOrder, kNoFlags},
  {COMPONENT(Label3),       Kind::Label,       {128, 344, 142,  20}, "Unsolvable Files !",                             kHeading,      kNoTabOrder, kNoFlags},
  {COMPONENT(Label1),       Kind::Label,       {128,   5,   5,  16}, " ",                                              kStatus,       kNoTabOrder, kNoFlags},
  {COMPONENT(Label5),       Kind::Label,       {400, 269,  40,  13}, "\xE4\xF6\xFC.html",                              kWindow,       kNoTabOrder, kNoFlags},
  {COMPONENT(Label6),       Kind::Label,       {448, 269,  61,  13}, ">> abc1.html",                                   kWindow,       kNoTabOrder, kNoFlags},
  {COMPONENT(Label7),       Kind::Label,       {312, 347, 197,  13}, "Please, don't open below files by explorer!",    kWindow,       kNoTabOrder, kNoFlags},
  {COMPONENT(SpeedButton1), Kind::SpeedButton, {  7, 472,  30,  30}, "?",                                              kHelpButton,   kNoTabOrder, kNoFlags},
  {COMPONENT(Label4),       Kind::Label,       {  8,  40,  28,  13}, "Drive:",                                         kWindow,       kNoTabOrder, kNoFlags},
  {COMPONENT(Button1),      Kind::Button,      {128, 296, 193,  41}, "Repare Infected Files",                          kRepairButton, 0,           kNoFlags},
  {COMPONENT(Button2),      Kind::Button,      {  8,  88, 113,  25}, "Find Files",                                     kFindButton,   1,           kNoFlags},
  {COMPONENT(EditFileMask), Kind::Edit,        { 72,  56,  49,  21}, "*.ht*",                                          kWindow,       2,           kHidden},
  {COMPONENT(ListBox1),     Kind::ListBox,     {128,  32, 385, 185}, "",                                               kWindow,       3,           kNoFlags},
  {COMPONENT(StatusBar1),   Kind::StatusBar,   {  0, 510, 529,  19}, "",                                               kSystem,       4,           kNoTabStop},
  {COMPONENT(ProgressBar1), Kind::ProgressBar, {128, 246, 385,  17}, "",                                               kSystem,       5,           kNoTabStop},
  {COMPONENT(Memo1),        Kind::Memo,        {128, 368, 385, 121}, "",                                               kWindow,       6,           kNoFlags},
  {COMPONENT(Button3),      Kind::Button,      {  8, 144,  41,  33}, "Kill infected Kernel File",                      kWindow,       7,           kHidden},
  {COMPONENT(EditStartDir), Kind::ComboBox,    {  8,  56,  49,  21}, "c:\\",                                           kWindow,       8,           kNoFlags, {kDriveRoots, 0}},
  {COMPONENT(CheckBox1),    Kind::CheckBox,    {128, 267, 249,  17}, "change the unicode files to standard file name", kWindow,       9,           kDisabled},
  {COMPONENT(XPManifest1),  Kind::NonVisual,   {  0,   0,   0,   0}, "",                                               kSystem,       kNoTabOrder, kNoFlags},
};
// clang-format on

#undef COMPONENT

}  // namespace

// The base class is constructed before the component members, so the handlers are set in the body,
// when the controls exist. They must be in place by the time Application::Adopt calls Build, since
// OnCreate belongs to the window's creation. The lambdas capture this, which ties them to the
// object at this address.
TKOVRIN::TKOVRIN(wingui::Application& application) : Form(application, kForm, kComponents) {
  OnCreate = [this] { FormCreate(); };
  Button1.OnClick = [this] { Button1Click(); };
  Button2.OnClick = [this] { Button2Click(); };
  Button3.OnClick = [this] { Button3Click(); };
  SpeedButton1.OnClick = [this] { SpeedButton1Click(); };
}

TKOVRIN::~TKOVRIN() {
  // The comparison keeps the destruction of another instance from clearing a pointer that is not
  // its own.
  if (KOVRIN == this) KOVRIN = nullptr;
}

// Runs while the window is being created. Application::Run shows the main form later, so a message
// from the check appears first, and its box holds up the start until the user answers it.
void TKOVRIN::FormCreate() {
  BoxUserMessage message(App());
  CheckSystemAtStart(message);
}

// The folder comes from the combo box and the mask from the hidden EditFileMask, which starts as
// *.ht*. The adapters hold references to the controls and end with this call, while startFolder_
// is a member because Button1Click needs it afterwards.
void TKOVRIN::Button2Click() {
  ControlText startDir(EditStartDir);
  ControlText mask(EditFileMask);
  LabelTextLine status(Label1);
  LabelTextLine foundCount(LabelCount);
  ListBoxFileList files(ListBox1);
  ApplicationPump pump(App());
  FindFiles(startDir, mask, status, foundCount, files, pump, &startFolder_);
}

// Works on the list and the held folder as Button2Click left them, and does not read EditStartDir
// again: choosing another drive after a search does not change what is repaired. The report goes
// to Memo1, and the progress to the bar and the counter in Label2.
void TKOVRIN::Button1Click() {
  ListBoxFileList files(ListBox1);
  MemoReportLog log(Memo1);
  BarProgress progress(ProgressBar1, Label2);
  BoxUserMessage message(App());
  ApplicationPump pump(App());
  // The clean-up runs as the click of the hidden Button3, as the run's first step.
  RepairFiles(
      files, log, progress, message, pump, [this] { Button3.Click(); }, &startFolder_);
}

// The repair run reaches CleanSystem through this handler, so a change here also changes the first
// step of Button1Click.
void TKOVRIN::Button3Click() { CleanSystem(); }

// Form2 is created after the main window and set back to null by its own destructor, so the
// pointer is tested at each click and not once at the start.
void TKOVRIN::SpeedButton1Click() {
  // The program start creates the About window; without it there is nothing to show.
  if (Form2 == nullptr) throw std::logic_error("The About window does not exist");
  Form2->ShowModal();  // whatever closed it, the main window goes on as before
}

}  // namespace kovrin
