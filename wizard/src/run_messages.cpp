// Message boxes of a run written into the program: the check chain's version
// and catalog boxes, and the run monitor's success and aborted boxes.
#include "builtin_messages.h"

namespace wizard {

namespace {

using platform::ui::MessageBoxSpec;
using platform::ui::MessageButtons;
using platform::ui::MessageIcon;

// Shared by the version box and the aborted box.
constexpr LocalizedText kAbortedTitle = {
    "Firmware upgrade aborted",
    "Abbruch der Installation",
    "Interruption de l'installation"};

// Only one language's text breaks off mid-sentence; VersionMessageBox completes it for German with
// the service contact, or with kNeutralSource when none is configured.
constexpr LocalizedText kVersionText = {
    "Your device's current version cannot be upgraded with this PPU package.\n\nIf you are trying to upgrade a 520M "
    "device, please remember that you must first upgrade by using FW3.02_VOXA_520_M_plus.ppu and then upgrade by "
    "using FW3.19_VOXA_520_M_plus.ppu",
    "Das Terminal kann mit der gewählten Firmware-Upgrade-Datei nicht aktualisiert werden.\n\nBitte prüfen Sie die "
    "Firmware-Version des Terminals. Ein VOXA 530 M mit einer Firmware-Version älter als 3.20 muss zuerst mit einem "
    "eigenen Firmware-Update-Programm aktualisiert werden. Dieses Programm erhalten Sie ",
    "La version actuelle de votre terminal ne peut pas être mise à jour avec ce paquet PPU.\n\nSi vous essayez de "
    "mettre à jour un terminal 520M, n'oubliez pas de le mettre d'abord à jour avec FW3.02_VOXA_520_M_plus.ppu, "
    "puis avec FW3.19_VOXA_520_M_plus.ppu"};

// Only the German text is non-empty, and it is used only when no service contact is set.
constexpr LocalizedText kNeutralSource = {
    "", "bei Ihrem Terminal-Lieferanten.", ""};

constexpr LocalizedText kCatalogVersion = {
    "Bad catalog version",
    "Nicht unterstützte Katalog-Version",
    "La version du catalogue est incorrecte"};

constexpr LocalizedText kFirmwareFormat = {
    "Unexpected firmware format",
    "Unerwartetes Firmware-Format",
    "Format de firmware inattendu"};

constexpr LocalizedText kSuccessTitle = {
    "Firmware upgrade successful",
    "Das Firmware-Upgrade war erfolgreich!",
    "Le firmware a été mis à jour avec succès !"};

constexpr LocalizedText kSuccessText = {
    "Congratulations!\n\nThe new firmware is successfully installed to your device.",
    "Herzlichen Glückwunsch!\n\nDas VOXA 530 M wurde mit der neuesten Firmware aktualisiert.\n\nBitte lesen Sie vor "
    "der weiteren Verwendung des Terminals das neue Bedienhandbuch im Installationsverzeichnis.",
    "Félicitations !\n\nLe nouveau firmware a été installé avec succès sur votre terminal."};

// The German text lists the possible causes, and the other two ask for leftover patient data to be
// deleted.
constexpr LocalizedText kAbortedText = {
    "Some patient data could remain in the terminal, please make sure it is deleted",
    "Die Installation des Firmware-Upgrades konnte nicht gestartet werden.\n\nMögliche Ursachen:\n\n•  Die "
    "Administrator-PIN wurde nicht innerhalb von 30 Sekunden oder falsch am Terminal eingegeben.\n\n•  Im Terminal "
    "sind noch Patientendaten gespeichert. Bitte löschen Sie diese vor dem Upgrade.",
    "Des données patient peuvent être restées dans le terminal, veuillez vous assurer qu'elles sont supprimées"};

// Builds a system-modal information box with an OK button. The version, success and aborted boxes
// use it.
MessageBoxSpec InformationBox(std::string title, std::string text) {
  MessageBoxSpec params;
  params.title = std::move(title);
  params.text = std::move(text);
  params.icon = MessageIcon::Information;
  params.buttons = MessageButtons::Ok;
  params.systemModal = true;
  return params;
}

// The title is the program's name, and the box is not system modal, unlike InformationBox.
MessageBoxSpec WarningBox(const std::string& programName, const char* text) {
  MessageBoxSpec params;
  params.title = programName;
  params.text = text;
  params.icon = MessageIcon::Warning;
  params.buttons = MessageButtons::Ok;
  return params;
}

}  // namespace

MessageBoxSpec VersionMessageBox(Language language, const std::string& serviceContact) {
  std::string text = kVersionText.In(language);
  // Only German gets the suffix. An empty serviceContact falls back to the neutral source, so the
  // sentence always ends.
  if (language == Language::German) text += serviceContact.empty() ? kNeutralSource.In(language) : serviceContact;
  return InformationBox(kAbortedTitle.In(language), text);
}

MessageBoxSpec CatalogVersionBox(Language language, const std::string& programName) {
  return WarningBox(programName, kCatalogVersion.In(language));
}

MessageBoxSpec FirmwareFormatBox(Language language, const std::string& programName) {
  return WarningBox(programName, kFirmwareFormat.In(language));
}

MessageBoxSpec RunSuccessBox(Language language) {
  // Gets title and text from the same language.
  return InformationBox(kSuccessTitle.In(language), kSuccessText.In(language));
}

MessageBoxSpec RunAbortedBox(Language language) {
  return InformationBox(kAbortedTitle.In(language), kAbortedText.In(language));
}

}  // namespace wizard
