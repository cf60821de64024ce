// The message boxes whose texts are written into the program rather than the
// string table: the three start boxes and the abort box, each in English,
// German and French.
#pragma once

#include <string>

#include "language.h"
#include "platform/ui/window.h"

namespace wizard {

platform::ui::MessageBoxSpec IntroBox(Language language);
platform::ui::MessageBoxSpec WelcomeBox(Language language);
platform::ui::MessageBoxSpec PreparationBox(Language language);
// serviceContact: where users get help (the VOXA_SERVICE_CONTACT setting);
// empty gives a neutral pointer to the terminal's supplier.
platform::ui::MessageBoxSpec AbortBox(Language language, const std::string& serviceContact);

}  // namespace wizard

namespace wizard {
// The package names another product than the selected terminal.
platform::ui::MessageBoxSpec ProductMessageBox(Language language);
}  // namespace wizard
