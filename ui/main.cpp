// The program start: the application object, the main window (whose creation runs
// the start-up check before it is shown), then the message loop until the main
// window is closed.

#include <windows.h>

#include <exception>

#include "ui/Unit1.h"
#include "ui/wingui/application.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  try {
    wingui::Application application;
    application.CreateForm(kovrin::KOVRIN);
    application.Run();
    return 0;
  } catch (const std::exception& error) {
    // Only a window that cannot be created at all ends up here.
    ::MessageBoxA(nullptr, error.what(), "KOVRIN", MB_OK | MB_ICONERROR);
    return 1;
  }
}
