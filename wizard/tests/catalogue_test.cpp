// The string table: numbering, the three language blocks and the rows whose
// wording is fixed.
#include <gtest/gtest.h>

#include <algorithm>

#include "language.h"
#include "resources.h"

namespace wizard {
namespace {

// Offsets of the German and French blocks, added to an English id.
constexpr int kGerman = 98;
constexpr int kFrench = 196;

TEST(Catalogue, EveryBlockParsesAndHoldsTheSameIds) {
  // Each embedded block must parse and hold exactly 90 entries.
  for (int block = 0; block < embedded::kStringBlocks; ++block) {
    auto table = ParseStringTable(embedded::kStrings[block]);
    ASSERT_TRUE(table) << "block " << block;
    EXPECT_EQ(table->size(), 90u) << "block " << block;
  }
  // Ids 96 to 193 span the English block; an id has English text exactly when it also has text at
  // +98 and +196.
  for (int id = 96; id <= 193; ++id) {
    const bool english = !LoadResourceString(id).empty();
    EXPECT_EQ(!LoadResourceString(id + kGerman).empty(), english) << id;
    EXPECT_EQ(!LoadResourceString(id + kFrench).empty(), english) << id;
  }
  // Gaps inside the range stay empty. 95 lies just before the English block, and 390 (194 + 196)
  // lies just past the French one.
  for (int unused : {131, 136, 190, 191}) EXPECT_EQ(LoadResourceString(unused), "");
  EXPECT_EQ(LoadResourceString(95), "");
  EXPECT_EQ(LoadResourceString(390), "");
}

TEST(Catalogue, TellingRowsAreExact) {
  struct Row {
    int id;
    const char* english;
    const char* german;
    const char* french;
  };
  // These rows pin the wording exactly, trailing spaces and punctuation included.
  const Row rows[] = {
      {96, "Device", "Gerät", "Appareil"},
      {99, "Click \"Finish\" to close the wizard.", "Klicken Sie \"Beenden\" um den Assistenten zu schließen.",
       "Cliquez \"Terminer\" pour fermer le wizard."},
      {101, "Inf&o about Firmware Upgrade Tool...", "Inf&o über Firmware Upgrade Tool...",
       "Inf&ormation sur Firmware Upgrade Tool..."},
      {108, "Program memory function failed.", nullptr, "Program memory function failed."},
      {118, "Dummy", "Dummy", "Fonction d'hôte échouée."},
      {137, "For the selected upgrade-file, make sure that the device is in \"Stationär\" mode!",
       "Für die ausgewählte Upgrade-Datei ist die Kartenleser-Betriebsart \"Stationär\" zwingend erforderlich!",
       "En cas de lecteur mobil, vérifier que l'appareil est dans le mode \"stationnaire\"!"},
      {154, "No device available!", "Das Gerät ist nicht erreichbar!", "Pas d'appareil VOXAxxx disponible!"},
      {160, "Please choose a download file!", nullptr, "Choisissez un fichier à télécharger!"},
      {168, "Upgrade failed! ", "Die Erneuerung der Geräte-Firmware ist fehlgeschlagen!", "Upgrade échoué!"},
      {174, "Device firmware upgrade is running:",
       "Die Aktualisierung der Geräte-Firmware hat begonnen - Beachten Sie die Hinweise auf dem Gerätedisplay!",
       "Upgrade du logiciel en cours:"},
      {183, "Click \"Next\" to continue.",
       "Klicken Sie auf WEITER um fortzufahren oder ABBRECHEN, um das Upgrade zu beenden.",
       "Cliquez sur \"Suivant\" pour continuer le Wizard ."},
      {187, "Part", "Teil", " La partie"},
      {188, "Please check the PXTUpgrade.ini file! ", "Bitte überprüfen Sie die PXTUpgrade.ini Datei!  ",
       "Vérifiez le fichier PXTUpgrade.ini s.v.p. "},
      {192, "Click \"Cancel\" to exit the asistant.",
       "Klicken Sie auf ABBRECHEN, um den Installationsassistenten zu beenden.",
       "Cliquez sur \"Annuler\" pour quitter le Wizard ."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(LoadResourceString(row.id), row.english) << row.id;
    // A null German text skips only that check; English and French are still compared.
    if (row.german) {
      EXPECT_EQ(LoadResourceString(row.id + kGerman), row.german) << row.id;
    }
    EXPECT_EQ(LoadResourceString(row.id + kFrench), row.french) << row.id;
  }
  // French 109 repeats 107; German 174 repeats 172.
  EXPECT_EQ(LoadResourceString(109 + kFrench), LoadResourceString(107 + kFrench));
  EXPECT_EQ(LoadResourceString(174 + kGerman), LoadResourceString(172 + kGerman));
  // A French system shows 356 for message 160.
  EXPECT_EQ(LoadResourceString(160 + LanguageOffsetOf(0x040C)), "Choisissez un fichier à télécharger!");
}

TEST(Catalogue, InformationLabelsHaveSixLinesInEveryLanguage) {
  for (int offset : {0, kGerman, kFrench}) {
    const std::string labels = LoadResourceString(177 + offset);
    // Six row labels need five separators, and no trailing newline, so no empty seventh row
    // appears.
    EXPECT_EQ(std::count(labels.begin(), labels.end(), '\n'), 5) << offset;
    EXPECT_NE(labels.back(), '\n');
  }
}

TEST(Catalogue, TextsEndAsTheRunMonitorJoinsThem) {
  auto endsWith = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  for (int offset : {0, kGerman, kFrench}) {
    // The run monitor appends text after these: 165 must end in exactly one newline, 185 in
    // exactly two, and 186 in at least two.
    const std::string t165 = LoadResourceString(165 + offset);
    EXPECT_TRUE(endsWith(t165, "\n") && !endsWith(t165, "\n\n")) << offset;
    EXPECT_TRUE(endsWith(LoadResourceString(185 + offset), "\n\n")) << offset;
    EXPECT_TRUE(endsWith(LoadResourceString(186 + offset), "\n\n")) << offset;
    EXPECT_FALSE(endsWith(LoadResourceString(185 + offset), "\n\n\n")) << offset;
  }
  // The leading space of the French "Part" and the two trailing spaces of German 188 are kept as
  // they stand.
  EXPECT_EQ(LoadResourceString(187 + kFrench).front(), ' ');
  EXPECT_TRUE(endsWith(LoadResourceString(188 + kGerman), "!  "));
}

TEST(Catalogue, StringTableTextRejectsMalformedLines) {
  // Comment lines, escaped newlines inside quotes, CRLF endings and blank lines are accepted.
  EXPECT_TRUE(ParseStringTable("# c\n96 \"a\\n\"\r\n\n97 \"b\"\n"));
  // Rejected: unquoted text, a non-numeric id, text after the closing quote, a repeated id, and
  // two spaces before the quote.
  for (const char* bad : {"96 a\n", "x \"a\"\n", "96 \"a\" tail\n", "96 \"a\"\n96 \"b\"\n", "96  \"a\"\n"}) {
    EXPECT_FALSE(ParseStringTable(bad)) << bad;
  }
}

}  // namespace
}  // namespace wizard
