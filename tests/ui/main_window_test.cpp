// The main window as a user works it: start, the start-up check, Find Files and the
// repair run through the buttons, the messages, the keyboard, and nested presses.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gui_driver.h"
#include "platform/fault.h"
#include "support/file_holds.h"
#include "support/file_tree.h"
#include "support/infected_pages.h"
#include "support/message_boxes.h"
#include "support/temp_dir.h"
#include "support/windows_dir_fixture.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/control_bindings.h"
#include "ui/program_start.h"
#include "ui/wingui/application.h"

namespace kovrin::test {
namespace {

// The text a list entry takes in place of its path once its page has been repaired. The tests
// build their expected lists from it.
const std::string kRepaired = ">>> repaired <<<";

// True for a folder as well as a file. Any failure to read the attributes, not only a missing
// path, counts as absent.
bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// SetUp only decides whether the test can run. Start is a separate call, so that a test can first
// place files, arm a fault or hook the message boxes that start-up will meet.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!windows.SkipReason().empty()) GTEST_SKIP() << windows.SkipReason();
  }

  // The program start, up to the running message loop.
  void Start() {
    // CreateForms sets the global KOVRIN, so form can be taken from it only afterwards. The
    // closing ProcessMessages works off what showing the window queued, so the tests look at a
    // settled window.
    CreateForms(app);
    form = KOVRIN;
    form->Show();
    app.ProcessMessages();
  }

  // Types the start folder and presses Find Files.
  void FindFilesIn(const std::string& folder) {
    // Click sends its message instead of posting it, so the search has run by the time Click
    // returns. ProcessMessages then handles whatever the search left in the queue.
    form->EditStartDir.SetText(folder);
    Click(form->Button2);
    app.ProcessMessages();
  }

  TestWindowsDir windows;  // the prefix's own, free of the worm's files
  MessageBoxCloser boxes;
  // Declared after windows and boxes, and so destroyed before them: the forms go while the Windows
  // directory and the box closer still stand.
  wingui::Application app;
  // Null until Start has run, so a test calls Start before it touches the form. The window goes
  // with app; this pointer does not own it.
  TKOVRIN* form = nullptr;
};

// Does without the fixture, because the application has to end inside the test: the inner block
// bounds its life, and the two globals are read before, during and after it.
TEST(ProgramStart, TheWindowsExistForTheApplicationsLifeAndTheirGlobalsNoLonger) {
  TestWindowsDir windows;
  if (!windows.SkipReason().empty()) GTEST_SKIP() << windows.SkipReason();
  MessageBoxCloser boxes;
  // The globals outlive each test, so a form pointer left behind by an earlier test in the same
  // process would show here.
  ASSERT_EQ(KOVRIN, nullptr);
  ASSERT_EQ(Form2, nullptr);
  {
    wingui::Application app;
    CreateForms(app);
    EXPECT_EQ(app.MainForm(), KOVRIN) << "the main window is created first";
    EXPECT_NE(Form2, nullptr);
  }
  EXPECT_EQ(KOVRIN, nullptr) << "no pointer to a destroyed window";
  EXPECT_EQ(Form2, nullptr);
}

TEST_F(MainWindow, RightAfterStart) {
  Start();
  EXPECT_TRUE(boxes.boxes.empty()) << "no kernel.vbs in system32: the start-up check says nothing";
  EXPECT_EQ(form->Caption(), "KOVRIN - kernel.vbs Remover ");
  const SIZE client = ClientSize(form->Handle());
  // The layout gives 529 at 96 dpi; Length turns that into pixels of the system the test runs on,
  // so the check holds at other resolutions too.
  EXPECT_EQ(client.cx, form->Scale().Length(529));
  EXPECT_EQ(client.cy, form->Scale().Length(529));

  EXPECT_EQ(form->ListBox1.Count(), 0);
  EXPECT_TRUE(form->Memo1.Lines().empty());
  EXPECT_EQ(form->Label2.Text(), "0/0");
  EXPECT_EQ(form->ProgressBar1.Position(), 0);
  EXPECT_EQ(form->LabelCount.Text(), "0");
  EXPECT_EQ(form->Label1.Text(), " ");
  EXPECT_EQ(form->StatusBar1.Text(), "");

  EXPECT_EQ(form->EditStartDir.Text(), "c:\\");
  EXPECT_EQ(form->EditStartDir.ItemIndex(), 0);
  std::vector<std::string> roots;
  for (int i = 0; i < form->EditStartDir.Count(); ++i) roots.push_back(form->EditStartDir.Item(i));
  std::vector<std::string> expected;
  // From c to v makes 20 roots. The first, c:\, is also the text shown, which is why the item
  // index above is 0.
  for (char drive = 'c'; drive <= 'v'; ++drive) expected.push_back(std::string(1, drive) + ":\\");
  EXPECT_EQ(roots, expected);

  // What the user can neither see nor change.
  EXPECT_FALSE(form->EditFileMask.Visible());
  EXPECT_EQ(form->EditFileMask.Text(), "*.ht*");
  EXPECT_FALSE(form->Button3.Visible());
  EXPECT_FALSE(form->CheckBox1.Enabled());
  EXPECT_FALSE(form->CheckBox1.Checked());
  RECT box = form->CheckBox1.BoundsInForm();
  // BoundsInForm counts from the form's client area while WindowFromPoint wants screen
  // coordinates, hence the conversion. WindowFromPoint passes over disabled windows, so it finds
  // something other than the check box even at the middle of the box.
  POINT onBox = Centre(box);
  ::ClientToScreen(form->Handle(), &onBox);
  EXPECT_NE(::WindowFromPoint(onBox), form->CheckBox1.Handle()) << "a click on the check box reaches nothing";

  EXPECT_EQ(FocusedName(*form), "Button1");
}

TEST_F(MainWindow, TheTaskBarEntryIsTheApplicationTitleWithTheIconAndTheCaptionHasNoIcon) {
  Start();
  // The entry is the application window's, which owns the main window.
  const HWND entry = ::GetWindow(form->Handle(), GW_OWNER);
  ASSERT_EQ(entry, app.Handle());
  char title[256] = "";
  ::GetWindowTextA(entry, title, sizeof title);
  EXPECT_EQ(title, app.Title());
  EXPECT_EQ(title, std::string("ui_tests")) << "named by the executable, as the program names itself";
  const HICON icon = reinterpret_cast<HICON>(::SendMessageA(entry, WM_GETICON, ICON_BIG, 0));
  EXPECT_NE(icon, nullptr);
  // LoadIconA hands out a shared icon, the same handle for the same resource each time, so
  // comparing handles is enough to tell whose icon it is.
  EXPECT_EQ(icon, ::LoadIconA(::GetModuleHandleA(nullptr), "MAINICON")) << "the program's own icon";
  EXPECT_NE(::SendMessageA(entry, WM_GETICON, ICON_SMALL, 0), 0);
  EXPECT_TRUE(::IsWindowVisible(entry));

  // The main window has neither an entry nor an icon of its own.
  const LONG exStyle = ::GetWindowLongA(form->Handle(), GWL_EXSTYLE);
  EXPECT_FALSE(exStyle & WS_EX_APPWINDOW);
  EXPECT_TRUE(exStyle & WS_EX_DLGMODALFRAME);
  // An icon can come from the window or from its class, so both sources have to be empty: first
  // the three sizes the window answers for, then the two class entries.
  for (const WPARAM size : {ICON_SMALL, ICON_BIG, ICON_SMALL2}) {
    EXPECT_EQ(::SendMessageA(form->Handle(), WM_GETICON, size, 0), 0) << "icon size " << size;
  }
  EXPECT_EQ(::GetClassLongPtrA(form->Handle(), GCLP_HICON), 0);
  EXPECT_EQ(::GetClassLongPtrA(form->Handle(), GCLP_HICONSM), 0);
  // Where a caption icon would stand, the caption bar begins: no window menu button.
  RECT frame;
  ::GetWindowRect(form->Handle(), &frame);
  POINT client{0, 0};
  ::ClientToScreen(form->Handle(), &client);
  // Two pixels in from the client area's left edge, halfway between the frame's top and the client
  // area's. With the frame at 100 and the client area at 130, that is y = 115. A window menu
  // button there would answer HTSYSMENU instead of HTCAPTION.
  const POINT captionStart{client.x + 2, (frame.top + client.y) / 2};
  EXPECT_EQ(::SendMessageA(form->Handle(), WM_NCHITTEST, 0, MAKELPARAM(captionStart.x, captionStart.y)), HTCAPTION);

  EXPECT_EQ(::GetActiveWindow(), form->Handle());
  EXPECT_EQ(::GetForegroundWindow(), form->Handle());
}

TEST_F(MainWindow, TheReportLogWrapsALongPathAtItsWidth) {
  Start();
  // The path runs to 129 characters without a blank, so a wrap at blanks alone could leave its end
  // beyond the edge.
  const std::string path =
      "C:\\Inetpub\\wwwroot\\" + std::string(40, 'a') + "\\" + std::string(40, 'b') + "\\a-page-with-a-long-name.html";
  MemoReportLog log(form->Memo1);
  log.Append("error on read >> " + path + " >> abc0.html");

  const HWND memo = form->Memo1.Handle();
  // Lines counts what was appended, while EM_GETLINECOUNT counts the rows after wrapping. The
  // first has to stay 1 however many rows the second reports.
  EXPECT_EQ(form->Memo1.Lines().size(), 1u) << "one line of the log";
  EXPECT_GT(::SendMessageA(memo, EM_GETLINECOUNT, 0, 0), 1) << "shown on more than one";
  // Nothing is cut off at the edge: the line's first and last characters both lie
  // inside the edit.
  RECT client;
  ::GetClientRect(memo, &client);
  const int length = ::GetWindowTextLengthA(memo);
  // The last character is at length - 1; an index past it has no position, and the edit would
  // answer -1.
  for (const int at : {0, length - 1}) {
    const auto where = static_cast<DWORD>(::SendMessageA(memo, EM_POSFROMCHAR, static_cast<WPARAM>(at), 0));
    // The low word is a signed 16-bit x. Without the cast to short, a character 3 pixels left of
    // the edge would read as 65533 and pass the check against 0.
    const int x = static_cast<short>(LOWORD(where));
    EXPECT_GE(x, 0) << "character " << at;
    EXPECT_LT(x, client.right) << "character " << at;
  }
}

TEST_F(MainWindow, AnEmptyWindowsDirectoryAtStartIsShownInTheErrorBoxAndStartUpGoesOn) {
  platform::fault::Scope faults;
  // Armed before Start, because start-up is when the program asks for the directory.
  platform::fault::FailNth(platform::Op::WindowsDirectory, platform::fault::kEmptySuccess);
  Start();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "The system reports no Windows directory.");
  EXPECT_TRUE(boxes.boxes[0].errorIcon);
  EXPECT_EQ(boxes.boxes[0].caption, app.Title());
  EXPECT_TRUE(form->Visible());
  EXPECT_EQ(FocusedName(*form), "Button1");
}

TEST_F(MainWindow, LabelsTakeTheSizesOfTheLayoutInItsFont) {
  Start();
  // Needs the label's window and font, so it comes after Start. Past the skip the system draws at
  // 96 dpi, so the table's numbers are compared with screen pixels directly, without Length.
  const std::string why = WhyLabelSizesDiffer(form->Label4, form->Scale());
  if (!why.empty()) GTEST_SKIP() << why;
  const struct {
    const wingui::Label& label;
    int left, top, width, height;
  } labels[] = {
      {form->LabelCount, 9, 8, 6, 13}, {form->Label2, 128, 232, 17, 13}, {form->Label3, 128, 344, 142, 20},
      {form->Label1, 128, 5, 5, 16},   {form->Label6, 448, 269, 61, 13}, {form->Label7, 312, 347, 197, 13},
      {form->Label4, 8, 40, 28, 13},
  };
  for (const auto& l : labels) {
    const RECT bounds = l.label.BoundsInForm();
    EXPECT_EQ(bounds.left, l.left) << l.label.Name();
    EXPECT_EQ(bounds.top, l.top) << l.label.Name();
    // Wine leaves out the pixel that Windows adds to a line drawn in a bold made from
    // a bitmap font, so bold labels may come out one pixel narrower.
    EXPECT_NEAR(bounds.right - bounds.left, l.width, 1) << l.label.Name();
    EXPECT_EQ(bounds.bottom - bounds.top, l.height) << l.label.Name();
  }
}

TEST_F(MainWindow, TheStartUpCheckReportsKernelVbsInSystem32BeforeTheWindowShows) {
  const std::string script = windows.InSystem("kernel.vbs");
  windows.PutFile(script);
  // Starts as true, so the test also fails if no box ever opens and the callback never sets it.
  bool visibleDuringMessage = true;
  boxes.whileOpen = [&](const SeenBox&) {
    // A message can come before there is a main form, and that counts as not visible.
    visibleDuringMessage = app.MainForm() && ::IsWindowVisible(app.MainForm()->Handle());
  };
  Start();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Your System is Infected !");
  EXPECT_EQ(boxes.boxes[0].caption, app.Title());
  EXPECT_FALSE(boxes.boxes[0].anyIcon);
  EXPECT_FALSE(visibleDuringMessage);
  // The fixture removes its files only when the test ends, so a file gone by now was deleted
  // during start-up: the check removes the script as well as reporting it.
  EXPECT_FALSE(Exists(script));
  EXPECT_TRUE(form->Visible());
  EXPECT_EQ(FocusedName(*form), "Button1");
}

TEST_F(MainWindow, TabMovesThroughTheFiveControlsThatTakeTheFocus) {
  Start();
  std::vector<std::string> visited{FocusedName(*form)};
  // Five presses give six names. Ending on Button1 again shows that the round is closed and has no
  // further stop.
  for (int press = 0; press < 5; ++press) {
    PressKey(app, VK_TAB);
    visited.push_back(FocusedName(*form));
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"Button1", "Button2", "ListBox1", "Memo1", "EditStartDir", "Button1"}));
}

TEST_F(MainWindow, RepairOnAnEmptyListAsksForFindFilesFirstHoweverItIsPressed) {
  Start();
  const struct {
    const char* how;
    std::function<void()> press;
  } presses[] = {
      {"click", [this] { Click(form->Button1); }},
      {"Enter", [this] { PressKey(app, VK_RETURN); }},
      {"space", [this] { PressKey(app, VK_SPACE); }},
  };
  for (const auto& p : presses) {
    boxes.boxes.clear();
    // PostKey aims at whichever window has the focus, so each round puts it back on the repair
    // button before the key is sent.
    form->Button1.SetFocus();
    p.press();
    app.ProcessMessages();
    // The hint does not stop the run: it goes on over zero entries and still gives its closing
    // message.
    EXPECT_EQ(boxes.Texts(),
              (std::vector<std::string>{"Please push on Find Files button.", "0 Infected File Found and Repaired."}))
        << p.how;
    for (const SeenBox& box : boxes.boxes) EXPECT_EQ(box.caption, app.Title()) << p.how;
  }
  EXPECT_EQ(form->Label2.Text(), "0/0") << "an empty run leaves the progress display as it was";
  EXPECT_EQ(form->ProgressBar1.Position(), 0);
}

TEST_F(MainWindow, AWholeCleaning) {
  TempDir site;
  const std::string index = site.Write("index.htm", InfectedPage());
  const std::string clean = site.Write("about.html", CleanPage());
  site.Write("notes.txt", InfectedPage());  // not a web page: never listed
  const std::string script = WormScript();
  // Only the later part of the script, from its marker on, behind 500 of filler. The repaired page
  // is expected to be Filler(450), so the cut starts 50 before the marker.
  const std::string payloadOnly = site.Write("news\\today.htm", Filler(500) + script.substr(script.find("filevbs1=")));
  const std::string unknown = site.Write("news\\odd.HTML", Filler(100) + "s.open (sys & \"\\Kernel.vbs\")");
  const std::string locked = site.Write("news\\locked.htm", InfectedPage());

  Start();
  form->Memo1.SetText("typed by the user");
  FindFilesIn(site.Path().string());
  // index.htm, about.html, today.htm, odd.HTML and locked.htm. The mask *.ht* leaves out notes.txt
  // and takes odd.HTML whatever its case.
  EXPECT_EQ(form->LabelCount.Text(), "Files found: 5");
  EXPECT_EQ(form->Label1.Text(), "Push on >> repair infected files << Button.");
  EXPECT_EQ(form->Memo1.Text(), "typed by the user") << "only a repair run clears the log";
  std::vector<std::string> listed = form->ListBox1.Items();
  ASSERT_EQ(listed.size(), 5u);
  // The start folder's own files come before those of its subfolder.
  std::vector<std::string> top(listed.begin(), listed.begin() + 2);
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{clean, index}));
  std::vector<std::string> below(listed.begin() + 2, listed.end());
  std::sort(below.begin(), below.end());
  EXPECT_EQ(below, (std::vector<std::string>{locked, unknown, payloadOnly}));

  // The log names a locked page by its position in the list, counted from 0: third in the list
  // gives abc2.html. As that position varies, it is looked up here.
  const int lockedAt = static_cast<int>(std::find(listed.begin(), listed.end(), locked) - listed.begin());
  {
    // The hold covers the whole run and ends with this block; the page is read again further down,
    // which needs it released.
    ExclusiveHold hold(locked);
    ASSERT_TRUE(hold.Held());
    Click(form->Button1);
    app.ProcessMessages();
  }

  // Five files are gone through but only two repaired, index.htm and today.htm. The clean page
  // passes without a word, and the other two end up in the log.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"2 Infected File Found and Repaired."});
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, app.Title());
  std::vector<std::string> marked = listed;
  for (std::string& entry : marked) {
    if (entry == index || entry == payloadOnly) entry = kRepaired;
  }
  EXPECT_EQ(form->ListBox1.Items(), marked);
  std::vector<std::string> log = form->Memo1.Lines();
  // Log lines follow the order of the list, which is not fixed. After sorting, the line that
  // begins with a blank comes first.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log,
            (std::vector<std::string>{" new virus version >> " + unknown,
                                      "error on read >> " + locked + " >> abc" + std::to_string(lockedAt) + ".html"}));
  EXPECT_EQ(form->Label2.Text(), "5/5");
  EXPECT_EQ(form->ProgressBar1.Position(), 100);
  EXPECT_EQ(form->StatusBar1.Text(), "");

  EXPECT_EQ(ReadAll(index), RepairedPage());
  EXPECT_EQ(ReadAll(payloadOnly), Filler(450));
  EXPECT_EQ(ReadAll(clean), CleanPage());
  EXPECT_EQ(ReadAll(locked), InfectedPage());
}

TEST_F(MainWindow, AnExceptionThatEndsTheRunIsShownInTheErrorBox) {
  TempDir site;
  site.Write("a.htm", InfectedPage());
  site.Write("b.htm", InfectedPage());
  Start();
  FindFilesIn(site.Path().string());
  ASSERT_EQ(form->ListBox1.Count(), 2);

  // The second read of the run is the search for the end tag in the first file;
  // another program locking that part of the file at that moment makes it fail.
  platform::fault::Scope faults;
  platform::fault::FailNth(platform::Op::Read, kLockViolation, 2);
  Click(form->Button1);
  app.ProcessMessages();

  // Unlike the page in AWholeCleaning that is held from the outset, which is logged and passed
  // over, a read that fails partway through a file ends the whole run. 33 is the system's code for
  // a lock violation.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"I/O error 33."}) << "no closing message after the error";
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].errorIcon);
  EXPECT_EQ(boxes.boxes[0].caption, app.Title());
  // The counter moves when a file is begun, not when it is finished, so the file that failed is
  // already counted.
  EXPECT_EQ(form->Label2.Text(), "1/2") << "the run ended at its first file";

  // The window goes on: the next run works.
  boxes.boxes.clear();
  Click(form->Button1);
  app.ProcessMessages();
  // Both pages are counted, so the broken run left the first one still infected and its list entry
  // still a path.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"2 Infected File Found and Repaired."});
}

TEST_F(MainWindow, FindFilesPressedDuringARepairRunReplacesTheListAndTheIndexErrorEndsTheRun) {
  TempDir first;
  const std::string a = first.Write("a.htm", InfectedPage());
  const std::string b = first.Write("b.htm", InfectedPage());
  const std::string c = first.Write("c.htm", InfectedPage());
  TempDir second;
  const std::string only = second.Write("only.htm", InfectedPage());
  Start();
  FindFilesIn(first.Path().string());
  ASSERT_EQ(form->ListBox1.Count(), 3);

  // The user types the other folder and presses Find Files while the run pumps.
  form->EditStartDir.SetText(second.Path().string());
  // Posted before the repair starts, because Click returns only when the run is over. The run's
  // first pump then handles it.
  PostClick(form->Button2);
  Click(form->Button1);
  app.ProcessMessages();

  // The run keeps the count of 3 it began with. Its first pump swaps the list for one entry, which
  // it repairs at index 0; index 1 no longer exists, and the error ends the run.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"List index out of bounds (1)"});
  EXPECT_TRUE(boxes.boxes.at(0).errorIcon);
  EXPECT_EQ(form->ListBox1.Items(), std::vector<std::string>{kRepaired});
  EXPECT_EQ(form->LabelCount.Text(), "Files found: 1");
  EXPECT_EQ(form->Label2.Text(), "2/3");
  // Two of three files begun, in whole percent: 2 * 100 / 3 = 66.
  EXPECT_EQ(form->ProgressBar1.Position(), 66);
  EXPECT_EQ(ReadAll(only), RepairedPage());
  for (const std::string& untouched : {a, b, c}) EXPECT_EQ(ReadAll(untouched), InfectedPage()) << untouched;
}

TEST_F(MainWindow, QuestionMarkDuringARepairRunOpensTheAboutWindowAndTheRunGoesOnOnceItIsClosed) {
  TempDir site;
  const std::vector<std::string> pages = {site.Write("a.htm", InfectedPage()), site.Write("b.htm", InfectedPage()),
                                          site.Write("c.htm", InfectedPage())};
  Start();
  FindFilesIn(site.Path().string());
  const std::vector<std::string> listed = form->ListBox1.Items();
  ASSERT_EQ(listed.size(), 3u);

  // What the About window sees while it stands over the interrupted run.
  bool aboutShown = false;
  std::string counter;
  std::vector<std::string> listWhileShown;
  std::vector<std::string> pagesWhileShown;
  // True until a box says otherwise, so a run that ends without its message fails the test as
  // well.
  bool aboutOpenDuringMessage = true;
  boxes.whileOpen = [&](const SeenBox&) { aboutOpenDuringMessage = Form2->Visible(); };
  // Created before the clicks but idle until messages are pumped. The posted "?" is handled ahead
  // of timer messages, so the step runs inside the About window's own modal loop.
  TimedSteps steps(
      {
          [&] {
            aboutShown = Form2->Visible();
            counter = form->Label2.Text();
            listWhileShown = form->ListBox1.Items();
            for (const std::string& page : pages) pagesWhileShown.push_back(ReadAll(page));
            ClickMouse(OnPicture(Form2->Image1, kAboutCross));
          },
      },
      [] {
        ADD_FAILURE() << "the About window did not close";
        Form2->Close();
      });
  PostClick(form->SpeedButton1);  // "?" waits in the queue until the run's first pump
  // Everything nests in this one call: the run pumps, the pump opens the About window, its loop
  // runs the step, and the step's click closes it. Only then does the run continue and Click
  // return.
  Click(form->Button1);
  app.ProcessMessages();

  EXPECT_TRUE(steps.Done()) << "the About window never came up";
  EXPECT_TRUE(aboutShown);
  EXPECT_EQ(counter, "1/3") << "the run stopped in its first file's pump";
  EXPECT_EQ(listWhileShown, listed);
  EXPECT_EQ(pagesWhileShown, std::vector<std::string>(3, InfectedPage())) << "nothing repaired yet";
  // Then it went on from there, to its end.
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"3 Infected File Found and Repaired."});
  EXPECT_FALSE(aboutOpenDuringMessage);
  EXPECT_EQ(form->ListBox1.Items(), std::vector<std::string>(3, kRepaired));
  EXPECT_EQ(form->Label2.Text(), "3/3");
  EXPECT_EQ(form->ProgressBar1.Position(), 100);
  for (const std::string& page : pages) EXPECT_EQ(ReadAll(page), RepairedPage()) << page;
  EXPECT_FALSE(Form2->Visible());
}

TEST_F(MainWindow, ClosingTheWindowDuringARunEndsTheProgramOnceTheRunHasFinished) {
  TempDir site;
  const std::string a = site.Write("a.htm", InfectedPage());
  const std::string b = site.Write("b.htm", InfectedPage());
  Start();
  FindFilesIn(site.Path().string());

  // Both messages are posted, and their order matters: the press starts the run, and the close
  // request is still queued behind it when the run first pumps.
  PostClick(form->Button1);
  ::PostMessageA(form->Handle(), WM_CLOSE, 0, 0);  // arrives in the run's first pump
  // Returns only once the program is ending, so a close request lost during the run would leave
  // the test waiting here.
  app.Run();

  EXPECT_TRUE(app.Terminated());
  EXPECT_EQ(form->ListBox1.Items(), (std::vector<std::string>{kRepaired, kRepaired})) << "the run went to its end";
  EXPECT_EQ(ReadAll(a), RepairedPage());
  EXPECT_EQ(ReadAll(b), RepairedPage());
  EXPECT_TRUE(boxes.boxes.empty()) << "the closing message did not wait for the user";
}

// A start folder typed as a link to the site (a junction on Windows; under Wine a link
// made by the host, which Wine lists as one): the repair cuts the pages listed, below the
// folder Find Files held, and the window shows it as it shows any repair.
TEST_F(MainWindow, TheRepairCutsBelowAStartFolderReachedThroughALink) {
  TempDir dir;
  const std::string index = dir.Write("real\\site\\index.htm", InfectedPage());
  const std::string page = dir.Write("real\\site\\news\\today.htm", InfectedPage());
  // Declared after dir, so the link object is destroyed before the folder that contains it.
  FolderLink www(dir.Path() / "www", dir.Path() / "real" / "site");
  if (!www.Made()) GTEST_SKIP() << www.Why();
  Start();
  FindFilesIn(dir.File("www"));
  EXPECT_EQ(form->LabelCount.Text(), "Files found: 2");
  Click(form->Button1);
  app.ProcessMessages();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"2 Infected File Found and Repaired."});
  EXPECT_EQ(form->ListBox1.Items(), std::vector<std::string>(2, kRepaired));
  // The window worked with paths through www, while these two lead through the real folder, so
  // they show that the cut reached the files themselves.
  EXPECT_EQ(ReadAll(index), RepairedPage());
  EXPECT_EQ(ReadAll(page), RepairedPage());
}

}  // namespace
}  // namespace kovrin::test
