/*
 * Builds the message boxes whose texts are held here as three-language tables. Each public
 * function picks its strings for a Language through LocalizedText::In. Box puts the title in the
 * window title and also at the head of the text, followed by a blank line, and makes every box
 * system-modal. AbortBox completes its body with the service contact or, when that is empty, with
 * a phrase naming the supplier. ProductMessageBox fills its spec directly, so its text carries no
 * title.
 */
#include "builtin_messages.h"

namespace wizard {

namespace {

using Texts = LocalizedText;
using platform::ui::MessageBoxSpec;
using platform::ui::MessageButtons;
using platform::ui::MessageIcon;

MessageBoxSpec Box(std::string title, std::string body, MessageIcon icon, MessageButtons buttons) {
  MessageBoxSpec params;
  // The title is copied into the text before the next line moves it away; in the reverse order the
  // text would be built from a moved-from string.
  params.text = title + "\n\n" + body;
  params.title = std::move(title);
  params.icon = icon;
  params.buttons = buttons;
  params.systemModal = true;
  return params;
}

// Each table holds English, German and French, in the field order of LocalizedText.
constexpr Texts kIntroTitle = {
    "VOXA smartcard terminal firmware upgrade tool",
    "VOXA 530 M Firmware-Upgrade Installationsassistent",
    "Outil de mise à jour de lecteurs de cartes VOXA"};

// The bodies are written separately, not line for line: the German one lists three preparations,
// one of them transferring patient data first, while the English and French list two.
constexpr Texts kIntroBody = {
    "This is the Keldor firmware upgrade-tool that allows you to upgrade the firmware of an mobile e-Health "
    "terminal of the VOXA 500 series.\nPlease check the following preparations before continuing the firmware "
    "upgrade process:"
    "\n\n•  Activate the desktop-mode in the terminal"
    "\n\n•  Ensure that the drivers for the  VOXA 500 series are properly installed"
    "\n\nIf all conditions are  fulfilled, please click [OK] to start the firmware-upgrade process.\n\nIf you are "
    "not sure, please abort the firmware upgrade process by clicking [CANCEL].",

    "Dieser Assistent aktualisiert die Firmware mobiler Kartenterminals VOXA 530 M auf die Firmware-Version 3.20 "
    "für den Online-Produktivbetrieb.\nBitte treffen Sie vor dem Fortfahren die folgenden Vorbereitungen:"
    "\n\n•  Übertragen Sie alle noch nicht übertragenen Patientendaten in Ihr Primärsystem. Die im Terminal "
    "gespeicherten Daten gehen beim Upgrade verloren."
    "\n\n•  Aktivieren Sie am Terminal die Betriebsart \"Stationär\" (Einzelheiten finden Sie im Handbuch des "
    "Terminals)."
    "\n\n•  Installieren Sie die Treiber des Terminals auf diesem Computer."
    "\n\nWenn alle Vorbereitungen getroffen sind, klicken Sie auf [OK], um das Firmware-Upgrade zu starten."
    "\n\nWenn noch Vorbereitungen nötig sind, klicken Sie auf [ABBRECHEN].",

    "Cet outil Keldor permet de mettre à jour le firmware d'un terminal e-Health mobile de la série VOXA 500."
    "\nVeuillez vérifier les préparatifs suivants avant de poursuivre la mise à jour du firmware:"
    "\n\n•  Activez le mode bureau du terminal"
    "\n\n•  Assurez-vous que les pilotes de la série VOXA 500 sont correctement installés"
    "\n\nSi toutes les conditions sont remplies, cliquez sur [OK] pour lancer la mise à jour du firmware."
    "\n\nEn cas de doute, interrompez la mise à jour du firmware en cliquant sur [ANNULER]."};

constexpr Texts kWelcomeTitle = {
    "Welcome to the firmware upgrade wizard",
    "Willkommen zum Firmware-Upgrade Installationsassistent",
    "Bienvenue dans l'assistant de mise à jour firmware"};

constexpr Texts kWelcomeBody = {
    "This assistant will guide you through the firmware-upgrade process.\n\nPlease read all notes and "
    "instructions carefully to avoid a failed installation.",
    "Dieser Assistent führt Sie Schritt für Schritt durch das Firmware-Upgrade.\n\nBitte lesen Sie alle Hinweise "
    "und Anweisungen sorgfältig, damit die Installation nicht fehlschlägt.",
    "Cet assistant vous guide pas à pas tout au long de la mise à jour du firmware.\n\nVeuillez lire "
    "attentivement toutes les remarques et instructions afin d'éviter un échec de l'installation."};

constexpr Texts kPreparationTitle = {
    "Please prepare the terminal for the upgrade procedure",
    "Vorbereitung des VOXA Kartenterminals für den Upgrade-Prozess.",
    "Merci de preparer le terminal pour la procédure de mise à jour"};

// Here too the German text has three steps where the others have two.
constexpr Texts kPreparationBody = {
    "Step 1:\nPlease make sure that the VOXA terminal is in the desktop mode and connect it with the USB-cable to "
    "this computer.\n\nStep 2:\nPlease select the detected device in the next step.",
    "Schritt 1:\nAktivieren Sie am Terminal die Betriebsart \"Stationär\" (Einzelheiten finden Sie im Handbuch des "
    "Terminals).\n\nSchritt 2:\nVerbinden Sie das Terminal mit dem USB-Kabel mit diesem Computer.\n\nSchritt 3:\n"
    "Klicken Sie auf OK und wählen Sie im folgenden Fenster das angeschlossene Terminal aus.",
    "Étape 1:\nVérifiez que le terminal VOXA est en mode bureau et reliez-le à cet ordinateur avec le câble "
    "USB.\n\nÉtape 2:\nSélectionnez l'appareil détecté à l'étape suivante."};

constexpr Texts kAbortTitle = {
    "Firmware upgrade aborted",
    "Abbruch der Installation",
    "Mise à jour du firmware annulée"};

// Each body ends in a space, so the appended contact continues the sentence.
constexpr Texts kAbortBody = {
    "Please contact the service hotline ",
    "Die Installation wurde abgebrochen.\n\nBitte wenden Sie sich an die Service-Hotline ",
    "L'installation a été annulée.\n\nVeuillez contacter la hotline de service "};

// Used only when serviceContact is empty; it starts in lower case because it finishes the
// sentence.
constexpr Texts kNeutralContact = {
    "of your terminal supplier.",
    "Ihres Terminal-Lieferanten.",
    "de votre fournisseur de terminaux."};

}  // namespace

MessageBoxSpec IntroBox(Language language) {
  // The intro is the only box here that asks: OK or Cancel under a question icon.
  return Box(kIntroTitle.In(language), kIntroBody.In(language), MessageIcon::Question, MessageButtons::OkCancel);
}

MessageBoxSpec WelcomeBox(Language language) {
  return Box(kWelcomeTitle.In(language), kWelcomeBody.In(language), MessageIcon::Information, MessageButtons::Ok);
}

MessageBoxSpec PreparationBox(Language language) {
  return Box(kPreparationTitle.In(language), kPreparationBody.In(language), MessageIcon::Information,
             MessageButtons::Ok);
}

// For German with no contact, the body ends "Bitte wenden Sie sich an die Service-Hotline Ihres
// Terminal-Lieferanten."
MessageBoxSpec AbortBox(Language language, const std::string& serviceContact) {
  std::string body = kAbortBody.In(language);
  // A non-empty serviceContact is appended unchanged, whatever the language.
  body += serviceContact.empty() ? std::string(kNeutralContact.In(language)) : serviceContact;
  return Box(kAbortTitle.In(language), body, MessageIcon::Information, MessageButtons::Ok);
}

}  // namespace wizard

namespace wizard {

namespace {
using Texts = LocalizedText;
// This title is separate from kAbortTitle; only the French wording differs.
constexpr Texts kCheckAbortTitle = {
    "Firmware upgrade aborted",
    "Abbruch der Installation",
    "Interruption de l'installation"};

// The German text says the chosen file does not fit and asks for a restart with the right one; the
// English and French texts only report the mismatch.
constexpr Texts kProductText = {
    "Product ID does not match!",
    "Die gewählte Firmware-Upgrade-Datei passt nicht zum angeschlossenen Gerät.\n\nBitte starten Sie das Upgrade "
    "erneut mit der passenden Datei.",
    "ID du produit incorrect!"};
}  // namespace

// Unlike Box, this spec leaves the title out of the text, so only the window title carries it.
MessageBoxSpec ProductMessageBox(Language language) {
  MessageBoxSpec params;
  params.title = kCheckAbortTitle.In(language);
  params.text = kProductText.In(language);
  params.icon = MessageIcon::Information;
  params.buttons = MessageButtons::Ok;
  params.systemModal = true;
  return params;
}

}  // namespace wizard
