// The program start: the application object, the main window (whose creation runs
// the start-up check before it is shown) and the hidden About window, then the
// message loop until the main window is closed.

#include <windows.h>

#include <exception>

#include "ui/program_start.h"
#include "ui/wingui/application.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  try {
    wingui::Application application;
    kovrin::CreateForms(application);
    application.Run();
    return 0;
  } catch (const std::exception& error) {
    // Only a window that cannot be created at all ends up here.
    wingui::ShowStartFailure(error.what());
    return 1;
  }
}
