#pragma once
// The windows of the program, created in the order the program starts them.

#include "ui/wingui/application.h"

namespace kovrin {

// The main window first, whose creation event runs the start-up check before it is
// shown, which makes it the application's main window; then the About window, hidden.
void CreateForms(wingui::Application& application);

}  // namespace kovrin
