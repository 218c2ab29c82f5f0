// mkupdate check and the updater read install.env alike: for each small settings file, the keys
// and values, the section items and the section left open that check's scan finds are what the
// updater's two readers build from the same file opened as the updater opens it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folder_check.h"
#include "settings/settings_reader.h"

namespace {

struct Reading {
  std::vector<std::string> entries;  // "KEY=VALUE" in file order
  std::vector<std::string> items;    // "SECTION:TEXT" by section, in file order
  int open = kNoSection;
  bool operator==(const Reading& o) const { return entries == o.entries && items == o.items && open == o.open; }
};

void PrintTo(const Reading& r, std::ostream* os) {
  *os << "entries {";
  for (const std::string& e : r.entries) *os << testing::PrintToString(e) << " ";
  *os << "} items {";
  for (const std::string& i : r.items) *os << testing::PrintToString(i) << " ";
  *os << "} open " << r.open;
}

// What the updater reads: the file written to disk and opened in text mode, as start-up does.
Reading ReadAsTheUpdater(const std::string& bytes) {
  Reading reading;
  std::string path = (std::filesystem::temp_directory_path() / "mkupdate_agreement.env").string();
  FILE* file = fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr);
  if (!file) return reading;
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  FILE* stream = fopen(path.c_str(), "rt");
  EXPECT_NE(stream, nullptr);
  if (stream) {
    SettingsTable table = {};
    ReadSettingLines(stream, &table, malloc);
    for (const SettingEntry* e = table.first; e; e = e->next) {
      reading.entries.push_back(std::string(e->key) + "=" + e->value);
    }
    FreeSettingsTable(&table);
    rewind(stream);
    DirectiveLists lists = {};
    reading.open = ReadDirectiveLines(stream, &lists, malloc);
    for (int s = 0; s < kDirectiveSectionCount; ++s) {
      for (const DirectiveNode* n = lists.first[s]; n; n = n->next) {
        reading.items.push_back(std::to_string(s) + ":" + n->text);
      }
    }
    FreeDirectiveLists(&lists);
    fclose(stream);
  }
  std::filesystem::remove(path);
  return reading;
}

// What check reads. Values of the rows hold no "|", which only the updater turns into a space.
Reading ReadAsCheck(const std::string& bytes) {
  Reading reading;
  SettingsScan scan = ScanSettings(bytes);
  for (const KeyLine& k : scan.keys) reading.entries.push_back(k.key + "=" + k.value);
  for (int s = 0; s < kDirectiveSectionCount; ++s) {
    for (const DirectiveItem& item : scan.items[s]) reading.items.push_back(std::to_string(s) + ":" + item.text);
  }
  reading.open = scan.open_section;
  return reading;
}

struct AgreementCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }

const AgreementCase kAgreementCases[] = {
    {"Plain", "TITLEBAR\tGame\r\nINSTTO Folder\r\nCHKREGVER 3\r\n"},
    {"LfOnly", "TITLEBAR\tGame\nINSTTO Folder\n"},
    {"LoneCarriageReturns", "TITLEBAR Game\rINSTTO Folder\r\nKEYFILE k\r"},
    {"FirstEntryAndLaterOnesKept", "TITLEBAR One\r\nTITLEBAR Two\r\n"},
    {"CommentsAndBlankFirst", "//TITLEBAR No\r\n TITLEBAR No\r\n;note x\r\nINSTTO Yes\r\n"},
    {"SettingsEndStopsKeysOnly", "INSTTO a\r\n[EOF]\r\nKEYFILE b\r\n[ini]\r\nk=v\r\n-\r\n"},
    {"SectionEndStopsSectionsOnly", "[reg]\r\nr\r\n-\r\nEOF\r\n[ini]\r\nINSTTO late\r\n"},
    {"SectionsReopenedAndEmptied", "[ini]\r\na\r\n-\r\n[ini]\r\nb\r\n-\r\n[delfiles_afterinst]\r\nold.dat  \r\n-\r\n"},
    {"SectionLeftOpen", "TITLEBAR T\r\n[delfiles]\r\nx.dat\r\n"},
    {"StrayItemsOutsideSections", "stray line\r\n[reg]\r\n-\r\nanother\r\n"},
    {"LongLineReadOnAsAnotherLine", "TITLEBAR " + std::string(520, 'a') + " KEYFILE k\r\nINSTTO t\r\n"},
    {"LongSectionLine", "[ini]\r\n" + std::string(515, 'i') + "\r\n-\r\n"},
    {"ValueFarFromItsKey", "TITLEBAR" + std::string(98, ' ') + "near\r\nINSTTO" + std::string(99, ' ') + "far\r\n"},
    {"ControlZEndsTheFile", "TITLEBAR T\r\n\x1AINSTTO hidden\r\n"},
    {"FourHundredPieces", [] {
       std::string many;
       for (int i = 0; i < 405; ++i) many += "K" + std::to_string(i) + " v\r\n";
       return many;
     }()},
};

class CheckAndUpdater : public testing::TestWithParam<AgreementCase> {};

TEST_P(CheckAndUpdater, ReadTheSameSettings) {
  const AgreementCase& c = GetParam();
  Reading updater = ReadAsTheUpdater(c.bytes);
  EXPECT_EQ(ReadAsCheck(c.bytes), updater);
}

INSTANTIATE_TEST_SUITE_P(Settings, CheckAndUpdater, testing::ValuesIn(kAgreementCases),
                         [](const testing::TestParamInfo<AgreementCase>& info) { return info.param.name; });

}  // namespace
