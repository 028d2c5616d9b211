/*
 * Creates both windows in turn; the first becomes the second's owner.
 */
#include "ui/program_start.h"

#include "ui/Unit1.h"
#include "ui/Unit2.h"

namespace kovrin {

void CreateForms(wingui::Application& application) {
  application.CreateForm(KOVRIN);
  application.CreateForm(Form2);
}

}  // namespace kovrin
