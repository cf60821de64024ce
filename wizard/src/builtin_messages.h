// The message boxes whose texts are written into the program rather than the
// string table: the three start boxes and the abort box, each in English,
// German and French.
#pragma once

#include <string>

#include "language.h"
#include "platform/ui/window.h"

namespace wizard {

// One text in the three languages of the wizard.
struct LocalizedText {
  const char* english;
  const char* german;
  const char* french;
  const char* In(Language language) const {
    switch (language) {
      case Language::German: return german;
      case Language::French: return french;
      case Language::English: break;
    }
    return english;
  }
};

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
// The terminal's firmware version is not one the package upgrades.
// serviceContact as for AbortBox.
platform::ui::MessageBoxSpec VersionMessageBox(Language language, const std::string& serviceContact);
// Warning boxes of the catalog version check (title: the program's name).
platform::ui::MessageBoxSpec CatalogVersionBox(Language language, const std::string& programName);
platform::ui::MessageBoxSpec FirmwareFormatBox(Language language, const std::string& programName);
// The run monitor's closing boxes.
platform::ui::MessageBoxSpec RunSuccessBox(Language language);
platform::ui::MessageBoxSpec RunAbortedBox(Language language);
}  // namespace wizard
