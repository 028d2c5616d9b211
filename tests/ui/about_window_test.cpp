// The About window as a user meets it: there, hidden, from the start on; shown modally
// by "?"; closed by a press on its picture or by the system's close command; and the
// same, where it was left, each time it comes back. The mouse and the keyboard act
// through the system's input queue, so the hit test and the modal state decide where
// a press goes, as they do for a user.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "gui_driver.h"
#include "support/message_boxes.h"
#include "support/windows_dir_fixture.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/program_start.h"
#include "ui/wingui/application.h"

namespace kovrin::test {
namespace {

using wingui::MouseButton;

// A client-area copy of a window as the screen shows it, one COLORREF-like value per pixel.
struct Snapshot {
  int width = 0;
  int height = 0;
  std::vector<DWORD> pixels;  // 0x00RRGGBB, rows from the top

  COLORREF At(int x, int y) const {
    const DWORD p = pixels[static_cast<std::size_t>(y * width + x)];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
};

Snapshot Capture(HWND window) {
  ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Snapshot shot;
  const SIZE size = ClientSize(window);
  shot.width = size.cx;
  shot.height = size.cy;
  shot.pixels.resize(static_cast<std::size_t>(shot.width * shot.height));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = shot.width;
  info.bmiHeader.biHeight = -shot.height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = ::GetDC(window);
  HDC memory = ::CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, shot.width, shot.height, screen, 0, 0, SRCCOPY);
  ::GdiFlush();
  const auto* source = static_cast<const DWORD*>(bits);
  for (std::size_t i = 0; i < shot.pixels.size(); ++i) shot.pixels[i] = source[i] & 0xFFFFFF;
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(window, screen);
  return shot;
}

// The first point along the caption bar, from its right end, that the frame reports
// as the given part (HTCLOSE, HTCAPTION).
POINT CaptionPart(HWND window, LRESULT part) {
  RECT frame;
  ::GetWindowRect(window, &frame);
  POINT client{0, 0};
  ::ClientToScreen(window, &client);
  const int y = (frame.top + client.y) / 2;  // the middle of the caption bar
  for (int x = frame.right - 1; x > frame.left; --x) {
    if (::SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == part) return {x, y};
  }
  return {-1, -1};
}

class AboutWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!windows.SkipReason().empty()) GTEST_SKIP() << windows.SkipReason();
    CreateForms(app);
    main = KOVRIN;
    about = Form2;
    main->Show();
    app.ProcessMessages();
  }

  // A point of the picture, given at 96 dpi, on the screen.
  POINT OnPicture(POINT at96) const { return test::OnPicture(about->Image1, at96); }

  // Presses "?" as `press` does, then runs the steps, each once the one before has
  // been handled; returns when the steps are done and the About window is closed.
  void ShowAndThen(std::vector<TimedSteps::Step> steps, void (*press)(AboutWindow&) = PressByMessage) {
    TimedSteps script(std::move(steps), [this] {
      ADD_FAILURE() << "the About window was still open after the last step";
      about->Close();
    });
    press(*this);
    while (!(script.Done() && !about->Visible()) && !script.Rescued()) app.HandleMessage();
    ++showings;
  }

  static void PressByMessage(AboutWindow& self) { Click(self.main->SpeedButton1); }
  static void PressByMouse(AboutWindow& self) { ClickMouse(CentreOnScreen(self.main->SpeedButton1)); }

  // A step that closes the About window as a user would: a left click on the cross.
  TimedSteps::Step ClickOnPicture() {
    return [this] { ClickMouse(OnPicture(kAboutCross)); };
  }

  std::vector<std::string> Texts() const {
    return {about->Label1.Text(), about->Label2.Text(), about->Label3.Text(),
            about->Label4.Text(), about->Label5.Text(), about->Label6.Text()};
  }

  TestWindowsDir windows;  // the prefix's own, free of the worm's files: no start-up message
  MessageBoxCloser boxes;
  wingui::Application app;
  TKOVRIN* main = nullptr;
  TForm2* about = nullptr;
  int showings = 0;
};

const std::vector<std::string> kTexts = {
    "Quellmark",       "Email: quellmark@example.com", "1- Close all open program",
    "2- Scan a Drive", "3- Remove Infected Files",     "Quellmark KOVRIN team",
};

TEST_F(AboutWindow, IsThereHiddenFromTheStartOwnedByTheMainWindow) {
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(app.MainForm(), main) << "the main window is created first";
  EXPECT_FALSE(about->Visible());
  EXPECT_EQ(::GetWindow(about->Handle(), GW_OWNER), main->Handle());
  EXPECT_EQ(about->Caption(), "About");
  EXPECT_EQ(Texts(), kTexts);

  const LONG style = ::GetWindowLongA(about->Handle(), GWL_STYLE);
  const LONG exStyle = ::GetWindowLongA(about->Handle(), GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_SYSMENU) << "a close button";
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) << "no resizing, no other buttons";
  EXPECT_TRUE(exStyle & WS_EX_DLGMODALFRAME) << "no icon in the caption";
  EXPECT_FALSE(exStyle & WS_EX_CONTEXTHELP);

  // The picture fills the client area, which is as large as the picture.
  const SIZE client = ClientSize(about->Handle());
  EXPECT_EQ(client.cx, about->Scale().Length(500));
  EXPECT_EQ(client.cy, about->Scale().Length(150));
  const RECT picture = about->Image1.BoundsInForm();
  EXPECT_EQ(picture.left, 0);
  EXPECT_EQ(picture.top, 0);
  EXPECT_EQ(picture.right, client.cx);
  EXPECT_EQ(picture.bottom, client.cy);
  const SIZE bitmap = about->Image1.BitmapSize();
  EXPECT_EQ(bitmap.cx, 500);
  EXPECT_EQ(bitmap.cy, 150);
  HBITMAP loaded =
      static_cast<HBITMAP>(::LoadImageA(::GetModuleHandleA(nullptr), "ABOUT", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  ASSERT_NE(loaded, nullptr);
  BITMAP info{};
  ::GetObjectA(loaded, sizeof info, &info);
  ::DeleteObject(loaded);
  EXPECT_EQ(info.bmBitsPixel, 24);

  // Every label lies inside the picture, above it.
  for (const wingui::Label* label :
       {&about->Label1, &about->Label2, &about->Label3, &about->Label4, &about->Label5, &about->Label6}) {
    const RECT bounds = label->BoundsInForm();
    EXPECT_TRUE(bounds.left >= 0 && bounds.top >= 0 && bounds.right <= client.cx && bounds.bottom <= client.cy)
        << label->Name();
    EXPECT_FALSE(::IsWindowVisible(label->Handle())) << label->Name();
  }
}

TEST_F(AboutWindow, LabelsStandWhereTheLayoutPutsThem) {
  const std::string why = WhyLabelSizesDiffer(about->Label3, about->Scale());
  if (!why.empty()) GTEST_SKIP() << why;
  const struct {
    const wingui::Label& label;
    int left, top, width;  // width 0: whatever its text takes
  } labels[] = {
      {about->Label1, 8, 128, 0},    {about->Label2, 8, 8, 0},       {about->Label3, 352, 96, 119},
      {about->Label4, 352, 112, 74}, {about->Label5, 352, 128, 118}, {about->Label6, 8, 24, 0},
  };
  for (const auto& l : labels) {
    const RECT bounds = l.label.BoundsInForm();
    EXPECT_EQ(bounds.left, l.left) << l.label.Name();
    EXPECT_EQ(bounds.top, l.top) << l.label.Name();
    if (l.width) {
      EXPECT_EQ(bounds.right - bounds.left, l.width) << l.label.Name();
    }
    EXPECT_EQ(bounds.bottom - bounds.top, 13) << l.label.Name();
  }
}

TEST_F(AboutWindow, QuestionMarkShowsItModallyAndAPressOnThePictureClosesItOnThePress) {
  main->Button2.SetFocus();
  RECT frame{};
  bool mainEnabled = true;
  bool active = false;
  bool stillOpen = false;
  bool closedOnPress = false;
  ShowAndThen({
                  [&] {
                    ::GetWindowRect(about->Handle(), &frame);
                    mainEnabled = ::IsWindowEnabled(main->Handle()) != FALSE;
                    active = ::GetActiveWindow() == about->Handle();
                    // The user tries the main window meanwhile: a click on Find Files (beside
                    // the About window), Enter and space.
                    const POINT findFiles = CentreOnScreen(main->Button2);
                    ASSERT_FALSE(::PtInRect(&frame, findFiles)) << "Find Files lies under the About window";
                    ClickMouse(findFiles);
                    TypeKeys({VK_RETURN});
                    TypeKeys({VK_SPACE});
                  },
                  [&] {
                    stillOpen = about->Visible();
                    MoveMouse(OnPicture(kAboutCross));
                    PressMouse(MouseButton::Left);
                  },
                  [&] {
                    closedOnPress = !about->Visible();
                    ReleaseMouse(MouseButton::Left);
                  },
              },
              PressByMouse);

  EXPECT_TRUE(CentredOnDesktop(frame));
  EXPECT_FALSE(mainEnabled);
  EXPECT_TRUE(active);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(main->Label1.Text(), " ") << "Find Files did not run";
  EXPECT_EQ(main->LabelCount.Text(), "0");
  EXPECT_TRUE(boxes.boxes.empty()) << "neither key pressed a button of the main window";
  EXPECT_TRUE(closedOnPress) << "closed on the press, before the release";

  // Closed means hidden, and the main window is as it was.
  EXPECT_TRUE(::IsWindow(about->Handle()));
  EXPECT_FALSE(about->Visible());
  EXPECT_TRUE(::IsWindowEnabled(main->Handle()));
  EXPECT_EQ(::GetActiveWindow(), main->Handle());
  EXPECT_EQ(FocusedName(*main), "Button2");
  EXPECT_FALSE(app.Terminated());
}

TEST_F(AboutWindow, ActivatingTheTaskBarEntryMeanwhileLeavesTheAboutWindowInFront) {
  HWND active = nullptr;
  ShowAndThen({
      [this] { ::SetActiveWindow(app.Handle()); },  // a click on the task-bar entry
      [&] {
        active = ::GetActiveWindow();
        ClickMouse(OnPicture(kAboutCross));
      },
  });
  EXPECT_EQ(active, about->Handle());
  EXPECT_EQ(::GetActiveWindow(), main->Handle());
}

TEST_F(AboutWindow, APressOfAnyButtonWithAnyModifierKeysAnywhereOnThePictureClosesIt) {
  const struct {
    MouseButton button;
    WORD modifier;  // held during the press; 0 for none
    int x, y;       // on the picture, at 96 dpi
  } presses[] = {
      {MouseButton::Left, 0, 70, 81},
      {MouseButton::Right, 0, 1, 1},
      {MouseButton::Middle, 0, 498, 148},
      {MouseButton::Left, VK_SHIFT, 250, 20},
      {MouseButton::Right, VK_CONTROL, 200, 60},
      {MouseButton::Middle, VK_SHIFT, 480, 90},
  };
  for (const auto& p : presses) {
    bool closedOnPress = false;
    ShowAndThen({
        [&] {
          if (p.modifier) SendKey(p.modifier, false);
          MoveMouse(OnPicture({p.x, p.y}));
          PressMouse(p.button);
        },
        [&] {
          closedOnPress = !about->Visible();
          ReleaseMouse(p.button);
          if (p.modifier) SendKey(p.modifier, true);
        },
    });
    EXPECT_TRUE(closedOnPress) << "button " << static_cast<int>(p.button) << " at " << p.x << "," << p.y;
    EXPECT_FALSE(about->Visible());
  }
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(AboutWindow, APressOnALabelDoesNothing) {
  std::vector<std::string> closedBy;
  std::vector<TimedSteps::Step> steps;
  for (const wingui::Label* label :
       {&about->Label1, &about->Label2, &about->Label3, &about->Label4, &about->Label5, &about->Label6}) {
    for (const MouseButton button : {MouseButton::Left, MouseButton::Right}) {
      steps.push_back([label, button] {
        MoveMouse(CentreOnScreen(*label));
        PressMouse(button);
        ReleaseMouse(button);
      });
      steps.push_back([&, label] {
        if (!about->Visible()) closedBy.push_back(label->Name());
      });
    }
  }
  steps.push_back(ClickOnPicture());
  ShowAndThen(std::move(steps));
  EXPECT_TRUE(closedBy.empty()) << "closed by a press on " << closedBy.front();
  EXPECT_EQ(Texts(), kTexts);
}

TEST_F(AboutWindow, EscapeAndEnterDoNothingTheCloseKeysAndTheCloseButtonCloseIt) {
  bool openAfterKeys = false;
  bool closedByKeys = false;
  ShowAndThen({
      [] {
        TypeKeys({VK_ESCAPE});
        TypeKeys({VK_RETURN});
        TypeKeys({VK_SPACE});
        TypeKeys({VK_TAB});
      },
      [&] {
        openAfterKeys = about->Visible();
        TypeKeys({VK_MENU, VK_F4});
      },
      [&] { closedByKeys = !about->Visible(); },
  });
  EXPECT_TRUE(openAfterKeys);
  EXPECT_TRUE(closedByKeys);
  EXPECT_TRUE(main->Visible()) << "Alt+F4 closed the About window, not the main window";
  EXPECT_FALSE(app.Terminated());

  POINT closeButton{-1, -1};
  bool closedByButton = false;
  ShowAndThen({
      [&] {
        closeButton = CaptionPart(about->Handle(), HTCLOSE);
        if (closeButton.x >= 0) ClickMouse(closeButton);
      },
      [&] { closedByButton = !about->Visible(); },
  });
  ASSERT_GE(closeButton.x, 0) << "no close button in the caption bar";
  EXPECT_TRUE(closedByButton);
  EXPECT_TRUE(main->Visible());
  EXPECT_FALSE(app.Terminated());
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(AboutWindow, DrawsThePictureUnscaledWithOnlyTheLettersOfTheLabelsOverIt) {
  Snapshot shot;
  ShowAndThen({
      [&] { shot = Capture(about->Handle()); },
      ClickOnPicture(),
  });
  ASSERT_GT(shot.width, 0);
  const auto is = [](COLORREF c, int r, int g, int b) {
    return std::abs(GetRValue(c) - r) < 8 && std::abs(GetGValue(c) - g) < 8 && std::abs(GetBValue(c) - b) < 8;
  };
  const auto navy = [](COLORREF c) { return GetBValue(c) > 80 && GetRValue(c) < 80 && GetGValue(c) < 80; };
  const auto red = [](COLORREF c) { return GetRValue(c) > 150 && GetGValue(c) < 60 && GetBValue(c) < 60; };
  const int s1 = about->Scale().Length(1);  // 1 at 96 dpi
  EXPECT_TRUE(is(shot.At(2 * s1, 2 * s1), 255, 255, 255)) << "the white ground in the top-left corner";
  EXPECT_TRUE(navy(shot.At(kAboutCross.x * s1, kAboutCross.y * s1))) << "the cross at its centre";
  EXPECT_TRUE(is(shot.At(shot.width - 1, shot.height - 1), 255, 255, 255)) << "the bottom-right corner";

  // The lettering: dark blue and red pixels in the banner's text area.
  int navyText = 0;
  int redText = 0;
  for (int y = 30; y < 105; ++y) {
    for (int x = 140; x < 340; ++x) {
      navyText += navy(shot.At(x, y));
      redText += red(shot.At(x, y));
    }
  }
  EXPECT_GT(navyText, 100);
  EXPECT_GT(redText, 100);

  // Each label: letters in the window-text colour, the white picture around them.
  const COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
  for (const wingui::Label* label :
       {&about->Label1, &about->Label2, &about->Label3, &about->Label4, &about->Label5, &about->Label6}) {
    const RECT bounds = label->BoundsInForm();
    int letters = 0;
    int ground = 0;
    int other = 0;
    for (int y = bounds.top; y < bounds.bottom; ++y) {
      for (int x = bounds.left; x < bounds.right; ++x) {
        const COLORREF c = shot.At(x, y);
        if (c == text) {
          ++letters;
        } else if (is(c, 255, 255, 255)) {
          ++ground;
        } else {
          ++other;
        }
      }
    }
    EXPECT_GT(letters, 20) << label->Name();
    EXPECT_GT(ground, letters) << label->Name() << ": the picture shows around the letters";
    EXPECT_EQ(other, 0) << label->Name() << ": nothing but letters and the white ground (no button face)";
  }
}

TEST_F(AboutWindow, ComesBackWhereItWasLeftWithTheSamePictureAndTexts) {
  RECT first{};
  RECT dragged{};
  Snapshot firstShot;
  POINT caption{-1, -1};
  ShowAndThen({
      [&] {
        ::GetWindowRect(about->Handle(), &first);
        firstShot = Capture(about->Handle());
        // Dragged by its caption bar, 150 pixels left and 100 up.
        caption = CaptionPart(about->Handle(), HTCAPTION);
        if (caption.x < 0) return;
        MoveMouse(caption);
        PressMouse(MouseButton::Left);
        for (int step = 1; step <= 5; ++step) MoveMouse({caption.x - 30 * step, caption.y - 20 * step});
        ReleaseMouse(MouseButton::Left);
      },
      [&] {
        ::GetWindowRect(about->Handle(), &dragged);
        ClickMouse(OnPicture(kAboutCross));
      },
  });
  ASSERT_GE(caption.x, 0) << "no caption bar to drag by";
  EXPECT_EQ(dragged.left, first.left - 150);
  EXPECT_EQ(dragged.top, first.top - 100);

  // Someone changed the contact line meanwhile; the show event puts it back.
  about->Label2.SetText("Email: someone@example.net");
  for (int again = 0; again < 3; ++again) {
    RECT shown{};
    Snapshot shot;
    std::vector<std::string> texts;
    ShowAndThen({
        [&] {
          ::GetWindowRect(about->Handle(), &shown);
          shot = Capture(about->Handle());
          texts = Texts();
        },
        ClickOnPicture(),
    });
    EXPECT_EQ(shown.left, dragged.left) << "showing " << showings;
    EXPECT_EQ(shown.top, dragged.top) << "showing " << showings;
    EXPECT_EQ(texts, kTexts) << "showing " << showings;
    EXPECT_TRUE(shot.pixels == firstShot.pixels) << "showing " << showings << " looks different";
  }
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
}  // namespace kovrin::test
