// What code the elevated updater runs: the DLLs its import table names, and planted DLLs beside
// it and in its start folder, which it must never load while the update completes as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"

using namespace e2e;

namespace {

// DLLs that Windows always takes from the system folder: the known DLLs that an updater may
// import. comctl32 is not a known DLL, but the manifest binds it to the Common-Controls 6
// assembly, which only the system's side-by-side store holds.
const char* const kSystemOnlyDlls[] = {"advapi32.dll", "comctl32.dll", "gdi32.dll", "kernel32.dll",
                                       "msvcrt.dll",   "ole32.dll",    "shell32.dll", "user32.dll"};

// The planted stand-ins and the overrides that make Wine prefer a DLL from the application
// folder, as Windows' search order does for DLLs that are not known DLLs. A program started
// from another Wine program does not take WINEDLLOVERRIDES from its parent's environment, so
// the same order is also given to the two programs by name in Wine's registry.
const char* const kPlanted[] = {"winmm.dll", "version.dll", "comctl32.dll"};
const char* const kOverridden[] = {"winmm", "version", "comctl32"};
// Beside the updater version.dll is left out: Wine's own user32 imports it, so under the
// override Wine takes it from the application folder before the program's first instruction.
// On Windows user32 is a known DLL, loaded with its dependencies from the system folder.
const char* const kPlantedBeside[] = {"winmm.dll", "comctl32.dll"};
constexpr char kPreferPlanted[] = "mscoree,mshtml=;winmm,version,comctl32=n,b";
const char* const kProgramsPreferringPlanted[] = {"control.exe", "Updata.exe"};
constexpr char kAppDefaults[] = "Software\\Wine\\AppDefaults\\";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return text;
}

// The PE image's imported DLL names and its count of delay-loaded ones; false when the headers
// do not hold together.
class ImportReader {
 public:
  explicit ImportReader(const std::string& image) : image_(image) {}

  bool Read(std::vector<std::string>* names, uint32_t* delay_size) {
    uint32_t pe = 0;
    if (!U32(0x3C, &pe) || image_.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return false;
    uint16_t sections = 0, optional_size = 0, magic = 0;
    if (!U16(pe + 6, &sections) || !U16(pe + 20, &optional_size)) return false;
    const uint32_t optional = pe + 24;
    if (!U16(optional, &magic) || (magic != 0x10B && magic != 0x20B)) return false;
    const uint32_t directories = optional + (magic == 0x10B ? 96 : 112);
    section_table_ = optional + optional_size;
    sections_ = sections;
    uint32_t import_rva = 0, delay_rva = 0;
    if (!U32(directories + 8, &import_rva) || !U32(directories + 13 * 8, &delay_rva) ||
        !U32(directories + 13 * 8 + 4, delay_size)) {
      return false;
    }
    uint32_t at = 0;
    if (!Offset(import_rva, &at)) return false;
    for (;; at += 20) {
      uint32_t name_rva = 0, lookup = 0;
      if (!U32(at + 12, &name_rva) || !U32(at, &lookup)) return false;
      if (name_rva == 0 && lookup == 0) return true;
      uint32_t name = 0;
      if (!Offset(name_rva, &name)) return false;
      size_t end = image_.find('\0', name);
      if (end == std::string::npos) return false;
      names->push_back(image_.substr(name, end - name));
    }
  }

 private:
  bool U16(uint32_t at, uint16_t* value) const {
    if (at > image_.size() || image_.size() - at < 2) return false;
    std::memcpy(value, image_.data() + at, 2);
    return true;
  }
  bool U32(uint32_t at, uint32_t* value) const {
    if (at > image_.size() || image_.size() - at < 4) return false;
    std::memcpy(value, image_.data() + at, 4);
    return true;
  }
  // The file offset of an address inside a section.
  bool Offset(uint32_t rva, uint32_t* offset) const {
    for (uint16_t i = 0; i < sections_; ++i) {
      uint32_t entry = section_table_ + i * 40u, virtual_size = 0, address = 0, raw_size = 0, raw = 0;
      if (!U32(entry + 8, &virtual_size) || !U32(entry + 12, &address) || !U32(entry + 16, &raw_size) ||
          !U32(entry + 20, &raw)) {
        return false;
      }
      uint32_t span = std::max(virtual_size, raw_size);
      if (rva >= address && rva - address < span) {
        *offset = raw + (rva - address);
        return *offset < image_.size();
      }
    }
    return false;
  }

  const std::string& image_;
  uint32_t section_table_ = 0;
  uint16_t sections_ = 0;
};

TEST(ImportTable, NamesOnlyDllsThatWindowsTakesFromTheSystemFolder) {
  std::string image = FixtureBytes(BareUpdaterPath());
  ASSERT_FALSE(image.empty());
  std::vector<std::string> names;
  uint32_t delay_size = 0;
  ASSERT_TRUE(ImportReader(image).Read(&names, &delay_size));
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(delay_size, 0u) << "delay-loaded DLLs are searched like any other";
  std::string listed;
  for (const std::string& name : names) listed += name + " ";
  for (const std::string& name : names) {
    EXPECT_NE(std::find(std::begin(kSystemOnlyDlls), std::end(kSystemOnlyDlls), Lower(name)), std::end(kSystemOnlyDlls))
        << name << " may be taken from the application folder; imports: " << listed;
  }
  // The exception above holds only while the manifest asks for Common-Controls 6.
  EXPECT_NE(image.find("Microsoft.Windows.Common-Controls"), std::string::npos);
}

// Copies the marker DLL under each planted name into `folder`, removing old markers.
template <size_t N>
void Plant(const std::string& folder, const char* const (&names)[N]) {
  std::string marker = FixtureBytes(ZOLMIR_MARKER_DLL);
  ASSERT_FALSE(marker.empty());
  for (const char* name : names) {
    ASSERT_TRUE(WriteFileBytes(JoinPath(folder, name), marker)) << folder;
    DeleteFileA(JoinPath(folder, std::string(name) + ".loaded").c_str());
  }
}

std::vector<std::string> Markers(const std::string& folder) {
  std::vector<std::string> found;
  for (const char* name : kPlanted) {
    if (FileExists(JoinPath(folder, std::string(name) + ".loaded"))) found.push_back(name);
  }
  return found;
}

// Sets the DLL overrides that programs started from here inherit, for the test's span.
class PreferPlantedDlls {
 public:
  PreferPlantedDlls() {
    char buffer[512];
    DWORD n = GetEnvironmentVariableA("WINEDLLOVERRIDES", buffer, sizeof buffer);
    had_ = n > 0 && n < sizeof buffer;
    if (had_) saved_.assign(buffer, n);
    SetEnvironmentVariableA("WINEDLLOVERRIDES", kPreferPlanted);
    for (const char* program : kProgramsPreferringPlanted) {
      for (const char* dll : kOverridden) {
        EXPECT_TRUE(SetRegString(HKEY_CURRENT_USER, Key(program), dll, "native,builtin"));
      }
    }
  }
  ~PreferPlantedDlls() {
    SetEnvironmentVariableA("WINEDLLOVERRIDES", had_ ? saved_.c_str() : nullptr);
    for (const char* program : kProgramsPreferringPlanted) {
      DeleteRegTree(HKEY_CURRENT_USER, std::string(kAppDefaults) + program);
    }
  }

 private:
  static std::string Key(const char* program) { return std::string(kAppDefaults) + program + "\\DllOverrides"; }
  bool had_ = false;
  std::string saved_;
};

std::string KeyPath(const std::string& local) { return "Software\\ZolmirLoader\\" + local; }

TEST(PlantedDlls, AreLoadedByAPlainImporterButNeverByTheUpdaterWhichStillUpdates) {
  PreferPlantedDlls overrides;

  // The scenario can fail: a program that imports these DLLs the ordinary way loads them.
  std::string control = BuildExecutable(ZOLMIR_MARKER_CONTROL, Payload(), "control", "control.exe");
  ASSERT_FALSE(control.empty());
  std::string control_folder = control.substr(0, control.find_last_of('\\'));
  Plant(control_folder, kPlanted);
  Process importer = StartProgram(control, "");
  ASSERT_TRUE(WaitForExit(importer).has_value());
  EXPECT_EQ(Markers(control_folder), std::vector<std::string>(std::begin(kPlanted), std::end(kPlanted)));

  // A registered game and an update for it, planted around: beside the updater and in the
  // folder it is started from.
  const std::string local = "Planted";
  DeleteRegTree(HKEY_LOCAL_MACHINE, KeyPath(local));
  DeleteRegTree(HKEY_CURRENT_USER, KeyPath(local));
  std::string game = MakeTempFolder("game");
  ASSERT_TRUE(WriteFileBytes(JoinPath(game, "game.exe"), "MZ game"));
  ASSERT_TRUE(WriteFileBytes(JoinPath(game, "stage.dat"), "old stage"));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath(local), "IsInst", "1"));
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, KeyPath(local), "InstTo", game));
  std::string settings = "TITLEBAR\tPlanted\r\nREG_GLOBAL\tZolmirLoader\r\nREG_LOCAL\t" + local +
                         "\r\n[reg]\r\n\"Stage\"=\"REP_INSTALL\"\r\n-\r\n";
  Payload payload = MenuPayload(settings);
  payload.AddFile("stage.dat", "new stage");
  std::string exe = BuildUpdater(payload, "updater");
  ASSERT_FALSE(exe.empty());
  std::string exe_folder = exe.substr(0, exe.find_last_of('\\'));
  std::string start_folder = MakeTempFolder("start");
  Plant(exe_folder, kPlantedBeside);
  Plant(start_folder, kPlanted);

  ASSERT_TRUE(UpdateThroughTheMenu(exe, "Planted アップデータ", game, start_folder));

  EXPECT_EQ(Markers(exe_folder), std::vector<std::string>());
  EXPECT_EQ(Markers(start_folder), std::vector<std::string>());
  EXPECT_EQ(ListFolder(game), (std::vector<std::string>{"game.exe", "install.env", "insttscr.rct", "stage.dat"}));
  EXPECT_EQ(ReadFileBytes(JoinPath(game, "stage.dat")).value_or(""), "new stage");
  EXPECT_EQ(ReadFileBytes(JoinPath(game, "game.exe")).value_or(""), "MZ game");
  EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, KeyPath(local), "Stage").value_or(""), game);
  DeleteRegTree(HKEY_LOCAL_MACHINE, "Software\\ZolmirLoader");
  DeleteRegTree(HKEY_CURRENT_USER, "Software\\ZolmirLoader");
}

}  // namespace
