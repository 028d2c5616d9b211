// The form layer on its own: text rules, layout, keyboard, the dispatch point that
// turns escaping exceptions into the error box, modal display and the message pump.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gui_driver.h"
#include "probe_form.h"
#include "support/message_boxes.h"
#include "ui/wingui/application.h"
#include "ui/wingui/font.h"
#include "ui/wingui/text_rules.h"

namespace kovrin::test {
namespace {

// The first character keeps its case and only the rest is lowered, so KOVRIN gives "Kovrin" but
// kovrin stays "kovrin". Cutting at the first full stop turns my.app.exe into "my" and leaves
// nothing of .hidden.exe. Full stops in folder names do not count, and a drive colon ends the
// folder part just as a backslash does.
TEST(TitleRule, NameWithoutFolderAndFromTheFirstFullStopOnWithTheRestInLowerCase) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"C:\\Tools\\KOVRIN.EXE", "Kovrin"},
      {"C:\\Tools\\kovrin.exe", "kovrin"},
      {"C:\\dir.with.dots\\Project1.exe", "Project1"},
      {"C:\\x\\my.app.exe", "my"},
      {"\\\\server\\share\\TOOL", "Tool"},
      {"D:relative.exe", "relative"},
      {"C:\\x\\.hidden.exe", ""},
      {"C:\\x\\X\xD6\xC4.EXE", "X\xF6\xE4"},  // letters beyond ASCII follow the code page
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wingui::TitleFromModulePath(c.path), c.title) << c.path;
}

// The rule compares character codes, not punctuation. The full stop is 0x2E, so "/" (0x2F) and "?"
// (0x3F) get one added, while "-" (0x2D), ")" (0x29), "!" (0x21) and a blank (0x20) do not. The
// 0xE9 case needs an unsigned comparison: as a negative char it would fall below the full stop.
TEST(FullStopRule, AddedWhenTheLastCharacterIsAboveTheFullStop) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Disk full", "Disk full."},
      {"I/O error 32", "I/O error 32."},
      {"Why?", "Why?."},
      {"a/", "a/."},
      {"caf\xE9", "caf\xE9."},
      {"Done.", "Done."},
      {"Your System is Infected !", "Your System is Infected !"},
      {"List index out of bounds (1)", "List index out of bounds (1)"},
      {"ends in a blank ", "ends in a blank "},
      {"dash-", "dash-"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wingui::WithClosingFullStop(c.message), c.shown) << c.message;
}

// Fonts scale by dpi over 96, lengths by text height over 13, both rounded to the nearest pixel.
// At 120 dpi with text height 16, 11 * 120 / 96 = 13.75 gives 14, and 529 * 16 / 13 = 651.08 gives
// 651. The last case keeps the two ratios apart: the font grows while the length stays 529.
TEST(ScalingRule, FontsFollowTheDpiAndTheLayoutFollowsTheTextHeight) {
  const struct {
    int dpi;
    int textHeight;
    int fontHeight;  // of an 11-pixel font
    int length;      // of 529 pixels
  } cases[] = {
      {96, 13, 11, 529},  {96, 14, 11, 570},  // another font face at the same density still rescales
      {120, 16, 14, 651}, {144, 20, 17, 814}, {120, 13, 14, 529},  // denser screen, same text height: the layout stays
  };
  for (const auto& c : cases) {
    const wingui::Scaling scaling(c.dpi, 96, c.textHeight, 13);
    EXPECT_EQ(scaling.FontHeight(11), c.fontHeight) << c.dpi << " dpi";
    EXPECT_EQ(scaling.Length(529), c.length) << c.dpi << " dpi, text " << c.textHeight;
  }
}

// Gives each test a probe form that is already shown, with its pending messages handled, so focus
// and activation have settled before the test body starts.
class FormLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    app.CreateForm(form);
    form->Show();
    app.ProcessMessages();
  }

  MessageBoxCloser boxes;  // first made, last gone: it sees every box of the test
  wingui::Application app;
  // Filled in by CreateForm during SetUp; the fixture itself never deletes it.
  ProbeForm* form = nullptr;
};

TEST_F(FormLayer, ShowsCentredWithAFixedFrameAndTheFocusOnTheFirstTabStop) {
  EXPECT_EQ(app.Title(), "ui_tests");
  EXPECT_EQ(form->Caption(), "Probe");
  const SIZE client = ClientSize(form->Handle());
  // Compared through the form's own scale, because the window font's text height on the test
  // machine may differ from the design height.
  EXPECT_EQ(client.cx, form->Scale().Length(kProbeClientWidth));
  EXPECT_EQ(client.cy, form->Scale().Length(kProbeClientHeight));

  RECT frame;
  ::GetWindowRect(form->Handle(), &frame);
  EXPECT_TRUE(CentredOnDesktop(frame));

  const LONG style = ::GetWindowLongA(form->Handle(), GWL_STYLE);
  const LONG exStyle = ::GetWindowLongA(form->Handle(), GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  // The mask is tested as a whole, so a single one of the three bits is enough to fail.
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
  EXPECT_TRUE(exStyle & WS_EX_DLGMODALFRAME) << "no icon in the caption";
  EXPECT_FALSE(exStyle & WS_EX_CONTEXTHELP);

  EXPECT_EQ(FocusedName(*form), "First");
}

TEST_F(FormLayer, TheApplicationWindowStandsForTheProgramOnTheTaskBarAndOwnsTheMainForm) {
  const HWND entry = app.Handle();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(::GetWindow(form->Handle(), GW_OWNER), entry);
  EXPECT_EQ(::GetWindow(entry, GW_OWNER), nullptr);
  // What gives a window a task-bar entry: shown, unowned, not a tool window.
  EXPECT_TRUE(::IsWindowVisible(entry));
  EXPECT_FALSE(::GetWindowLongA(entry, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  RECT bounds;
  ::GetWindowRect(entry, &bounds);
  EXPECT_TRUE(::IsRectEmpty(&bounds)) << "never seen itself";
  EXPECT_FALSE(::GetWindowLongA(form->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW) << "no entry of its own";

  // The program is in front, with the main form active, as before.
  EXPECT_EQ(::GetActiveWindow(), form->Handle());
  EXPECT_EQ(::GetForegroundWindow(), form->Handle());
}

TEST_F(FormLayer, TheTaskBarEntryMinimisesRestoresActivatesAndClosesTheMainForm) {
  const HWND entry = app.Handle();
  // Focus moves off the default control first. Otherwise a restore that merely focused the first
  // tab stop would look the same as one that remembered the focus.
  form->Second.SetFocus();
  // The entry's window menu, as the task bar offers it.
  ::SendMessageA(entry, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  app.ProcessMessages();
  EXPECT_TRUE(::IsIconic(entry));
  // Windows hides owned windows when their owner is minimised, so the form is checked for being
  // invisible, not for being iconic.
  EXPECT_FALSE(form->Visible()) << "minimised with its owner";
  ::SendMessageA(entry, WM_SYSCOMMAND, SC_RESTORE, 0);
  app.ProcessMessages();
  EXPECT_FALSE(::IsIconic(entry));
  EXPECT_TRUE(form->Visible());
  EXPECT_EQ(::GetActiveWindow(), form->Handle());
  EXPECT_EQ(FocusedName(*form), "Second");

  // A click on the entry activates it; the main form takes the activation over.
  ::SetActiveWindow(entry);
  app.ProcessMessages();
  EXPECT_EQ(::GetActiveWindow(), form->Handle());
  EXPECT_EQ(FocusedName(*form), "Second");

  // "Close window" on the entry closes the main form, which ends the program.
  ::PostMessageA(entry, WM_CLOSE, 0, 0);
  // The close was posted, not sent, so it waits in the queue until this loop takes it. If it did
  // not end the loop, Run would not return and the test would hang.
  app.Run();
  EXPECT_TRUE(app.Terminated());
}

TEST_F(FormLayer, TabVisitsTheTabStopsInOrderPassingOverHiddenDisabledAndNoTabStop) {
  std::vector<std::string> visited{FocusedName(*form)};
  for (int press = 0; press < 6; ++press) {
    PressKey(app, VK_TAB);
    visited.push_back(FocusedName(*form));
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"First", "Second", "Log", "List", "Line", "Choice", "First"}));
  EXPECT_EQ(form->Log.Text(), "") << "Tab moves on; it types nothing into the memo";

  // With Shift held, backwards.
  BYTE keys[256];
  ::GetKeyboardState(keys);
  const BYTE shift = keys[VK_SHIFT];
  // The high bit marks a key as held down. Focus is on First here, so stepping back wraps to
  // Choice, the last stop.
  keys[VK_SHIFT] = 0x80;
  ::SetKeyboardState(keys);
  PressKey(app, VK_TAB);
  const std::string back = FocusedName(*form);
  // The keyboard state belongs to the thread, not to this test. Left set, the simulated Shift
  // would reverse Tab in later tests.
  keys[VK_SHIFT] = shift;
  ::SetKeyboardState(keys);
  EXPECT_EQ(back, "Choice");
}

TEST_F(FormLayer, EnterOrSpaceOnTheFocusedButtonClicksIt) {
  int first = 0;
  int second = 0;
  form->First.OnClick = [&] { ++first; };
  form->Second.OnClick = [&] { ++second; };

  PressKey(app, VK_RETURN);
  PressKey(app, VK_SPACE);
  // Either key counts as one full click, so a key that fired on both press and release would show
  // up as a higher count.
  EXPECT_EQ(first, 2);
  PressKey(app, VK_TAB);
  PressKey(app, VK_SPACE);
  PressKey(app, VK_RETURN);
  EXPECT_EQ(second, 2);

  form->Line.SetFocus();
  PressKey(app, VK_RETURN);
  // The sum is still the two clicks on each button from above, so an Enter that reached either of
  // them would break it.
  EXPECT_EQ(first + second, 4) << "Enter in an edit presses no button";
}

TEST_F(FormLayer, SpeedButtonClicksWithoutTakingTheFocus) {
  int clicks = 0;
  form->Speed.OnClick = [&] { ++clicks; };
  form->Second.SetFocus();
  Click(form->Speed);
  app.ProcessMessages();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(FocusedName(*form), "Second");
  // The button must have come back up after the click, not stayed pressed.
  EXPECT_FALSE(form->Speed.Down());
}

// Each case throws from a real click handler, so the exception has to be stopped at the point
// where the form layer dispatches the click. Messages taken from an exception also go through the
// full stop rule: "Disk full" gains one, "Done." does not.
TEST_F(FormLayer, AnExceptionFromAClickHandlerEndsItAndIsShownInTheErrorBox) {
  const struct {
    const char* what;
    void (*raise)();
    const char* shown;
  } cases[] = {
      {"runtime error", [] { throw std::runtime_error("Disk full"); }, "Disk full."},
      {"message with a full stop", [] { throw std::runtime_error("Done."); }, "Done."},
      {"allocation failure", [] { throw std::bad_alloc(); }, "Out of memory."},
      {"not an exception class", [] { throw 42; }, "Unknown exception."},
  };
  for (const auto& c : cases) {
    // Boxes of earlier cases are dropped, so the size check below counts this case alone.
    boxes.boxes.clear();
    int reached = 0;
    int after = 0;
    bool unwound = false;
    // The handler refers to locals of this pass of the loop. Once the pass is over, First must not
    // be clicked again without a new handler.
    form->First.OnClick = [&] {
      ++reached;
      // The destructor sets the flag while the exception leaves the handler, which shows that the
      // stack was unwound and not just abandoned.
      struct Finally {
        bool& done;
        ~Finally() { done = true; }
      } finally{unwound};
      c.raise();
      ++after;
    };
    Click(form->First);
    app.ProcessMessages();
    EXPECT_EQ(reached, 1) << c.what;
    EXPECT_EQ(after, 0) << c.what;
    EXPECT_TRUE(unwound) << c.what << ": the handler's clean-up still runs";
    ASSERT_EQ(boxes.boxes.size(), 1u) << c.what;
    EXPECT_EQ(boxes.boxes[0].text, c.shown);
    EXPECT_EQ(boxes.boxes[0].caption, app.Title());
    EXPECT_TRUE(boxes.boxes[0].errorIcon) << c.what;
    EXPECT_EQ(boxes.boxes[0].buttons, 1) << c.what;
  }
  // The program goes on and takes the next input.
  int clicks = 0;
  form->Second.OnClick = [&] { ++clicks; };
  Click(form->Second);
  EXPECT_EQ(clicks, 1);
}

TEST_F(FormLayer, UserMessageIsCentredWithoutIconAndTheFormTakesNoInputMeanwhile) {
  form->Second.SetFocus();
  // Starts as true, so the check below also fails if the hook never ran while the box was open.
  bool formEnabled = true;
  boxes.whileOpen = [&](const SeenBox&) { formEnabled = ::IsWindowEnabled(form->Handle()) != FALSE; };
  app.ShowMessage("Please push on Find Files button.");

  ASSERT_EQ(boxes.boxes.size(), 1u);
  const SeenBox& box = boxes.boxes[0];
  EXPECT_EQ(box.text, "Please push on Find Files button.");
  EXPECT_EQ(box.caption, app.Title());
  EXPECT_FALSE(box.anyIcon);
  EXPECT_EQ(box.buttons, 1);
  // The two-pixel tolerance leaves room for rounding when odd sizes are halved.
  const POINT boxCentre = Centre(box.bounds);
  const POINT screenCentre = Centre(WorkArea());
  EXPECT_NEAR(boxCentre.x, screenCentre.x, 2);
  EXPECT_NEAR(boxCentre.y, screenCentre.y, 2);

  EXPECT_EQ(box.owner, form->Handle()) << "owned by the active form";
  EXPECT_FALSE(formEnabled);
  EXPECT_TRUE(::IsWindowEnabled(form->Handle()));
  EXPECT_EQ(FocusedName(*form), "Second") << "the focus comes back where it was";
}

// The inner pump dispatches Second's click while First's handler is still on the stack. The
// exception is caught at that inner dispatch, so it does not pass through First's handler, which
// goes on to record "first ends".
TEST_F(FormLayer, APressDuringThePumpRunsItsHandlerToItsEndInsideThePump) {
  std::vector<std::string> order;
  form->First.OnClick = [&] {
    order.push_back("first starts");
    // Posted, so nothing happens until the pump on the next line picks it up.
    PostClick(form->Second);
    app.ProcessMessages();
    order.push_back("first ends");
  };
  form->Second.OnClick = [&] {
    order.push_back("second");
    throw std::runtime_error("nested failure");
  };
  Click(form->First);
  EXPECT_EQ(order, (std::vector<std::string>{"first starts", "second", "first ends"}));
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"nested failure."})
      << "the nested handler's exception ends only that handler";
}

TEST_F(FormLayer, ControlsKeepTheirTextsAndItems) {
  // Labels size themselves to their text, and keep a line's height when empty.
  const RECT before = form->Heading.BoundsInForm();
  form->Heading.SetText("a much longer caption than before");
  const RECT longer = form->Heading.BoundsInForm();
  EXPECT_GT(longer.right - longer.left, before.right - before.left);
  form->Heading.SetText("");
  const RECT empty = form->Heading.BoundsInForm();
  EXPECT_EQ(empty.bottom - empty.top, before.bottom - before.top);

  // A list box keeps the order given and replaces single entries in place.
  form->List.Assign({"c:\\b.htm", "c:\\a.htm", "c:\\c.htm"});
  // Indexes count from zero, so this replaces a.htm. The names are assigned out of alphabetical
  // order, which would expose a list that sorts itself.
  form->List.SetItem(1, ">>> repaired <<<");
  EXPECT_EQ(form->List.Items(), (std::vector<std::string>{"c:\\b.htm", ">>> repaired <<<", "c:\\c.htm"}));
  // With three items, 3 is the first index past the end; both reading and writing there must
  // throw.
  EXPECT_THROW(form->List.Item(3), std::out_of_range);
  EXPECT_THROW(form->List.SetItem(3, "x"), std::out_of_range);
  form->List.Assign({"only"});
  EXPECT_EQ(form->List.Items(), std::vector<std::string>{"only"});

  // A memo adds lines after whatever the user typed, and is not cut at 30,000 characters.
  form->Log.SetText("typed by the user");
  form->Log.Append("first line");
  form->Log.Append("second line");
  EXPECT_EQ(form->Log.Lines(), (std::vector<std::string>{"typed by the user", "first line", "second line"}));
  form->Log.Clear();
  const std::string line(999, 'x');
  // Each line is 999 characters plus one digit, so 31 of them make 31,000 characters, past the
  // limit in question. The last pass has i = 30, and 30 % 10 is the "0" expected at the end.
  for (int i = 0; i < 31; ++i) form->Log.Append(line + std::to_string(i % 10));
  const std::vector<std::string> lines = form->Log.Lines();
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines.back(), line + "0");

  form->Bar.SetPosition(66);
  EXPECT_EQ(form->Bar.Position(), 66);
}

// The completed tail is left selected, so the next key typed replaces it. Typing "b" gives "beta"
// with 1 to 4 selected. For "c:\s" the earlier keys match an item, but the final s matches none,
// so the text stays as typed with the caret at 4. "D" matches regardless of case and takes on the
// item's spelling.
TEST_F(FormLayer, TypingIntoTheComboBoxCompletesFromItsItems) {
  EXPECT_EQ(form->Choice.Text(), "alpha");
  EXPECT_EQ(form->Choice.ItemIndex(), 0);
  const struct {
    const char* typed;
    const char* text;
    DWORD selectionStart;
    DWORD selectionEnd;
  } cases[] = {
      {"b", "beta", 1, 4}, {"c", "c:\\", 1, 3}, {"c:\\s", "c:\\s", 4, 4}, {"z", "z", 1, 1}, {"D", "d:\\", 1, 3},
  };
  for (const auto& c : cases) {
    form->Choice.SetFocus();
    form->Choice.SetText("");
    // Keys go to the edit window inside the combo box, since that is where typing lands. The cast
    // keeps a character above 127 from being sign-extended into a wrong code.
    for (const char* key = c.typed; *key; ++key) {
      ::PostMessageA(form->Choice.EditHandle(), WM_CHAR, static_cast<unsigned char>(*key), 1);
      app.ProcessMessages();
    }
    EXPECT_EQ(form->Choice.Text(), c.text) << "typed " << c.typed;
    DWORD start = 0;
    DWORD end = 0;
    ::SendMessageA(form->Choice.EditHandle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, c.selectionStart) << "typed " << c.typed;
    EXPECT_EQ(end, c.selectionEnd) << "typed " << c.typed;
  }
}

TEST(FormLayerStart, AnExceptionFromTheCreationEventIsShownAndStartUpGoesOn) {
  MessageBoxCloser boxes;
  wingui::Application app;
  bool visibleDuringBox = true;
  boxes.whileOpen = [&](const SeenBox&) {
    // The creation event fires inside CreateForm, when the application may not have a main form
    // yet; a null one counts as not visible.
    visibleDuringBox = app.MainForm() && ::IsWindowVisible(app.MainForm()->Handle());
  };
  ProbeForm::createHook = [](ProbeForm& created) {
    created.Heading.SetText("set before the failure");
    throw std::runtime_error("The system cannot find the file specified");
  };
  ProbeForm* form = nullptr;
  app.CreateForm(form);
  // The hook is static and outlives the test, so leaving it set would make every later probe form
  // throw on creation.
  ProbeForm::createHook = nullptr;

  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "The system cannot find the file specified.");
  EXPECT_TRUE(boxes.boxes[0].errorIcon);
  EXPECT_FALSE(visibleDuringBox) << "the creation event runs before the form is shown";
  // Work done before the throw is kept, and the form pointer is usable although its creation event
  // failed.
  EXPECT_EQ(form->Heading.Text(), "set before the failure");
  form->Show();
  app.ProcessMessages();
  EXPECT_TRUE(form->Visible());
  EXPECT_EQ(FocusedName(*form), "First");
}

TEST(FormLayerStart, AFailureBeforeAnyFormIsShownHasTheApplicationTitleAsCaption) {
  MessageBoxCloser boxes;
  // No application object: the one that failed to start is gone.
  wingui::ShowStartFailure("cannot create the form KOVRIN (error 1400)");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "ui_tests");
  EXPECT_EQ(boxes.boxes[0].caption, wingui::ApplicationTitle());
  // The message ends in a bracket, which sorts below the full stop, so the text is the same with
  // or without the full stop rule.
  EXPECT_EQ(boxes.boxes[0].text, "cannot create the form KOVRIN (error 1400)");
  EXPECT_TRUE(boxes.boxes[0].errorIcon);
  EXPECT_EQ(boxes.boxes[0].buttons, 1);
}

// The close request is handled by a pump nested inside the click handler. Termination is therefore
// only noted at that moment, and the outer loop acts on it after the handler has returned.
TEST(FormLayerStart, ClosingTheMainFormDuringAnActionEndsTheLoopOnceTheActionReturns) {
  MessageBoxCloser boxes;
  wingui::Application app;
  ProbeForm* form = nullptr;
  app.CreateForm(form);
  bool finished = false;
  form->First.OnClick = [&] {
    ::PostMessageA(form->Handle(), WM_CLOSE, 0, 0);
    // Takes the close request just posted. From here on the two box calls below must return
    // without opening anything.
    app.ProcessMessages();
    app.ShowMessage("3 Infected File Found and Repaired.");
    app.ShowError("after the close request");
    finished = true;
  };
  PostClick(form->First);
  app.Run();  // returns: the close request ended the loop
  EXPECT_TRUE(finished) << "the action is not cut short";
  EXPECT_TRUE(app.Terminated());
  EXPECT_TRUE(boxes.boxes.empty()) << "boxes after the close request do not wait for the user";
}

TEST(FormLayerScaling, PositionsAndSizesFollowTheRatioOfTheTextHeights) {
  MessageBoxCloser boxes;
  wingui::Application app;
  ProbeForm* plain = nullptr;
  app.CreateForm(plain);
  // Measured, not assumed, so the halving below holds at whatever density the screen has.
  const int textHeight = plain->Scale().TextHeight();
  if (wingui::ScreenDpi() == 96) {
    EXPECT_EQ(textHeight, 13) << "MS Sans Serif at 8 points is 13 pixels high on a 96 dpi screen";
  }

  // A form laid out where the window font was twice as high comes out at half size.
  ProbeForm* halved = nullptr;
  // The extra argument goes on to the form's constructor as its design text height. A ratio of one
  // half turns the 300 by 260 client area into 150 by 130, and the list at 10, 40 sized 120 by 80
  // into one at 5, 20 sized 60 by 40.
  app.CreateForm(halved, 2 * textHeight);
  const SIZE client = ClientSize(halved->Handle());
  EXPECT_EQ(client.cx, ::MulDiv(kProbeClientWidth, 1, 2));
  EXPECT_EQ(client.cy, ::MulDiv(kProbeClientHeight, 1, 2));
  const RECT list = halved->List.BoundsInForm();
  EXPECT_EQ(list.left, ::MulDiv(kListBounds.left, 1, 2));
  EXPECT_EQ(list.top, ::MulDiv(kListBounds.top, 1, 2));
  EXPECT_EQ(list.right - list.left, ::MulDiv(kListBounds.width, 1, 2));
  EXPECT_EQ(list.bottom - list.top, ::MulDiv(kListBounds.height, 1, 2));
}

// Sets up two forms, where a click on the main form's First button opens the picture form modally
// and stores what ShowModal returns. Tests go through ShowAndThen, which runs their step while the
// modal loop is active.
class ModalForm : public ::testing::Test {
 protected:
  void SetUp() override {
    app.CreateForm(main);
    app.CreateForm(picture);
    main->Show();
    app.ProcessMessages();
    main->First.OnClick = [this] { result = picture->ShowModal(); };
  }

  // Shows the picture form from the main form's button; `whileShown` runs inside the
  // modal loop, once the form is up.
  void ShowAndThen(std::function<void()> whileShown) {
    // Replaces the handler from the PictureForm constructor, so the count is repeated here. The
    // main form's state is sampled at this point because it is enabled again once the modal form
    // closes.
    picture->OnShow = [this] {
      ++picture->shows;
      mainEnabled = ::IsWindowEnabled(main->Handle()) != FALSE;
    };
    // Must exist before the click, because the click does not return until the modal form is
    // closed. The second function closes a form that the step left open, so a failed step is
    // reported and does not block the run.
    TimedSteps steps({std::move(whileShown)}, [this] {
      ADD_FAILURE() << "the picture form was still open after the step";
      picture->Close();
    });
    Click(main->First);
    EXPECT_TRUE(steps.Done()) << "the picture form never came up";
  }

  MessageBoxCloser boxes;
  wingui::Application app;
  ProbeForm* main = nullptr;
  PictureForm* picture = nullptr;
  // A value that stands for no modal result yet, so a ShowModal that never returned is noticed.
  int result = -1;
  bool mainEnabled = true;
};

TEST_F(ModalForm, TheOtherFormTakesNoInputUntilTheModalFormIsClosed) {
  bool visibleInside = false;
  ShowAndThen([&] {
    visibleInside = picture->Visible();
    ::PostMessageA(picture->Handle(), WM_CLOSE, 0, 0);
  });
  EXPECT_TRUE(visibleInside);
  EXPECT_FALSE(mainEnabled);
  const SIZE client = ClientSize(picture->Handle());
  // The picture layout gives its client size as 0 by 0, so the size can only come from the
  // controls.
  EXPECT_EQ(client.cx, 160) << "sized to the bounding box of its controls: the picture";
  EXPECT_EQ(client.cy, 48);
  EXPECT_EQ(result, wingui::Form::kModalCancel);
  EXPECT_FALSE(picture->Visible()) << "closed means hidden, not destroyed";
  EXPECT_TRUE(::IsWindow(picture->Handle()));
  // The main form has to be enabled again and get its focus back, or the program would be stuck
  // after the first modal form.
  EXPECT_TRUE(::IsWindowEnabled(main->Handle()));
  EXPECT_EQ(FocusedName(*main), "First");
}

TEST_F(ModalForm, FirstShownCentredThenWhereTheUserLeftIt) {
  RECT first{};
  ShowAndThen([&] {
    ::GetWindowRect(picture->Handle(), &first);
    ::SetWindowPos(picture->Handle(), nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);  // dragged away
    picture->Close();
  });
  // Checked before the second showing, which must not centre the form again but keep the position
  // 10, 20 it was moved to.
  EXPECT_TRUE(CentredOnDesktop(first));

  RECT second{};
  ShowAndThen([&] {
    ::GetWindowRect(picture->Handle(), &second);
    picture->Close();
  });
  EXPECT_EQ(second.left, 10);
  EXPECT_EQ(second.top, 20);
  EXPECT_EQ(picture->shows, 2) << "the show event comes with every showing";
}

TEST_F(ModalForm, AMousePressOfAnyButtonOnThePictureClosesIt) {
  for (const UINT press : {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN}) {
    // Reset on each pass, because the cancel result of the previous button would otherwise satisfy
    // the check.
    result = -1;
    // The point 20, 8 lies to the right of the label, and the message is posted straight to the
    // picture's window, so the label plays no part here.
    ShowAndThen([&] { ::PostMessageA(picture->Image.Handle(), press, 0, MAKELPARAM(20, 8)); });
    EXPECT_EQ(result, wingui::Form::kModalCancel) << "message " << press;
  }
}

TEST_F(ModalForm, ATransparentLabelShowsThePictureAroundItsTextAndTakesThePressOverIt) {
  COLORREF besideText = 0;
  HWND underLabel = nullptr;
  ShowAndThen([&] {
    ::UpdateWindow(picture->Handle());
    ::RedrawWindow(picture->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // Pixels and hit testing need the label on screen, so both are read inside the modal loop,
    // before the form is closed, and compared afterwards.
    HDC dc = ::GetDC(picture->Over.Handle());
    besideText = ::GetPixel(dc, 0, 0);
    ::ReleaseDC(picture->Over.Handle(), dc);
    RECT label;
    ::GetWindowRect(picture->Over.Handle(), &label);
    // WindowFromPoint passes over a window that reports itself transparent to the mouse, so a
    // label that only let the picture show through by giving up its hits would yield the window
    // beneath.
    underLabel = ::WindowFromPoint(Centre(label));
    picture->Close();
  });
  EXPECT_EQ(besideText, RGB(0, 128, 128)) << "the picture's colour, not the form's";
  // Fetched only to name the window found in the failure message.
  char kind[64] = "";
  ::GetClassNameA(underLabel, kind, sizeof kind);
  EXPECT_EQ(underLabel, picture->Over.Handle())
      << "a press over the label reaches the label, not the " << kind << " beneath";
}

}  // namespace
}  // namespace kovrin::test
