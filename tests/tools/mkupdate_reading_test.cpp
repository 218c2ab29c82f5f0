// check reads install.env as the updater will: one small folder per way a maker's file is read
// otherwise than written (encodings, line ends, values, repeated keys, sections, pictures, sizes),
// with the exit code, each finding's file, line and level, and for a file that is converted the
// install.env bytes the packed payload carries. diff adds its deletion lines after the same
// conversion.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "image/rct_encode.h"
#include "settings_text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Drives the mkupdate binary over a table of folders, each one the clean folder from MakeClean
// with one change applied. For each folder it compares check's exit code and parsed findings,
// makes pack refuse every failing folder, and, where a payload is given, packs, extracts and
// compares install.env byte for byte. Findings are recovered from the merged output by a regular
// expression, so wording is matched by fragment while file, line and level must match exactly.
// Further tests apply the same reading to diff's output folder and init's starter, and the last
// one calls ConvertSettingsText directly. Every file written gets one fixed time stamp.
constexpr int64_t kStampSeconds = 1600000000;
// The settings every case starts from: two known keys with CR LF line ends, which check passes
// without a finding.
constexpr char kCleanSettings[] = "TITLEBAR\tTest|Game\r\nREG_GLOBAL\tMaker\r\n";
// ゾル in code page 932, as the payload must carry it.
constexpr char kZoruCp932[] = "\x83\x5D\x83\x8B";

// Encodes a width-by-height picture of one repeated byte value, three bytes per pixel, with
// EncodeRctTC00; the size is computed in size_t so the product of the dimensions is not taken in
// 32 bits.
std::string Picture(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3, 0x40);
  std::vector<uint8_t> rct = EncodeRctTC00(bgr.data(), width, height);
  return std::string(rct.begin(), rct.end());
}

// `text` as a file saved as UTF-16 with its byte order mark.
std::string Utf16(const std::u16string& text, bool big_endian) {
  // The byte order mark comes first and matches the chosen order; each code unit is then split
  // into its high and low byte, so u"A" gives FF FE 41 00 little-endian or FE FF 00 41 big-endian.
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

struct Finding {
  std::string file;
  int line;  // 0: about the whole file
  std::string level;
  std::string fragment;  // a part of its text
};

// One table row: how the clean folder is altered, and what check, then pack, must do with it.
struct ReadingCase {
  const char* label;
  std::function<void(const std::string& root)> change;  // applied to the clean folder
  // Exit code expected from check; when it is not 0, pack must also exit 1 and leave no output.
  int status;
  std::vector<Finding> findings;      // every finding, in the order printed
  std::vector<std::string> notes = {};     // conversion notes, each "install.env: ..."
  std::optional<std::string> payload = {};  // the install.env bytes the packed update carries
};

// Creates any missing folders and writes the bytes, then sets both access and modification times
// to kStampSeconds so every file carries the same time whatever the clock says.
void Write(const std::string& root, const std::string& name, const std::string& bytes) {
  fs::path path = fs::path(root) / name;
  fs::create_directories(path.parent_path());
  fixture::WriteFile(path.string(), bytes);
  struct timespec times[2] = {{kStampSeconds, 0}, {kStampSeconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The bytes are captured by value because the returned function lives in the static table long
// after this call.
std::function<void(const std::string&)> Env(const std::string& bytes) {
  return [bytes](const std::string& root) { Write(root, "install.env", bytes); };
}

std::function<void(const std::string&)> Rct(const std::string& bytes) {
  return [bytes](const std::string& root) { Write(root, "insttscr.rct", bytes); };
}

// The file is written empty and then grown by truncate, which extends it to `size` without writing
// its bytes, so the 2 GiB case needs no 2 GiB write.
std::function<void(const std::string&)> SparseFile(uint64_t size) {
  return [size](const std::string& root) {
    Write(root, "data/big.dat", "");
    // ASSERT here returns only from the lambda, not from the test.
    ASSERT_EQ(truncate((root + "/data/big.dat").c_str(), static_cast<off_t>(size)), 0);
  };
}

// Overload for the table's findings, told apart from the change builder by its arguments; every
// finding it makes is about install.env.
Finding Env(int line, const char* level, const char* fragment) { return {"install.env", line, level, fragment}; }

const std::vector<ReadingCase>& Cases() {
  const std::string unset_ini = "the [ini] lines are written into INI_FILE, which is not set";
  static const std::vector<ReadingCase> cases = {
      // ---- encodings and line ends ----
      {"UTF-16 LE with its byte order mark",
       Env(Utf16(u"TITLEBAR\tゾル\r\nREG_GLOBAL\tMaker\r\n", false)), 0, {},
       {"install.env: converted from UTF-16 LE to code page 932 in the payload"},
       std::string("TITLEBAR\t") + kZoruCp932 + "\r\nREG_GLOBAL\tMaker\r\n"},
      {"UTF-16 BE with its byte order mark",
       Env(Utf16(u"TITLEBAR\tゾル\r\nREG_GLOBAL\tMaker\r\n", true)), 0, {},
       {"install.env: converted from UTF-16 BE to code page 932 in the payload"},
       std::string("TITLEBAR\t") + kZoruCp932 + "\r\nREG_GLOBAL\tMaker\r\n"},
      {"CR line ends and misspelled keys",
       Env("TITLEBAR\tT\rREG_GROBAL\tMaker\rCHKREGVERHI\t3\r"), 0,
       {Env(2, "warning", "no setting is named REG_GROBAL; did you mean REG_GLOBAL?"),
        Env(3, "warning", "no setting is named CHKREGVERHI; did you mean CHKREGVERHIGH?")},
       {"install.env: line ends of a CR alone carried as CR LF in the payload (the updater takes a CR alone for no "
        "line end)"},
       std::string("TITLEBAR\tT\r\nREG_GROBAL\tMaker\r\nCHKREGVERHI\t3\r\n")},
      {"misspelled key between two keys equally near", Env("TITLEBAR\tT\r\nREG_LOBAL\tGame\r\n"), 0,
       {Env(2, "warning", "no setting is named REG_LOBAL; did you mean REG_LOCAL?")}},
      {"UTF-16 with CR line ends keeps the maker's line numbers",
       Env(Utf16(u"TITLEBAR\tゾル\r\rINSTREADMEF\treadme.txt\r", false)), 0,
       {Env(3, "warning", "no setting is named INSTREADMEF; did you mean INSTREADMEFL?")},
       {"install.env: converted from UTF-16 LE to code page 932 in the payload",
        "install.env: line ends of a CR alone carried as CR LF in the payload"},
       std::string("TITLEBAR\t") + kZoruCp932 + "\r\n\r\nINSTREADMEF\treadme.txt\r\n"},
      {"NUL byte",
       Env("TITLEBAR\tT\r\nREG_GLOBAL\tMa\0ker\r\n"s), 1,
       {Env(2, "error", "holds a NUL byte; the updater reads the line only up to it")}},
      {"UTF-16 without a byte order mark",
       Env(Utf16(u"TITLEBAR\tT\r\n", false).substr(2)), 1,
       {Env(1, "error", "saved as UTF-16 without a byte order mark?")}},
      {"byte of no encoding",
       Env("TITLEBAR\tT\r\nREG_GLOBAL\tMaker\r\nINSTTO\tGame\xFF\r\n"), 1,
       {Env(3, "error", "the byte 0xFF (byte 42 of the file) is a character of no encoding the updater reads")}},
      {"lead byte without its trail byte",
       Env("TITLEBAR\tT\r\nINSTTO\t\x83\r\n"), 1, {Env(2, "error", "the byte 0x83")}},
      {"UTF-8 byte order mark before bytes that are not UTF-8",
       Env("\xEF\xBB\xBFTITLEBAR\tT\r\nINSTTO\t\xE3\x82\r\n"), 1,
       {Env(2, "error", "begins with the UTF-8 byte order mark, but the byte 0xE3 here is not UTF-8")}},
      {"UTF-16 with a lone surrogate",
       Env(Utf16(u"TITLEBAR\tT\r\nINSTTO\t\xD800x\r\n", false)), 1,
       {Env(2, "error", "a lone surrogate 0xD800")}},
      {"no setting at all",
       Env("// nothing yet\r\n[delfiles_afterinst]\r\nold.dat\r\n-\r\n"), 0,
       {Env(0, "warning", "sets none of the updater's settings: the update runs on every default")}},
      {"empty file", Env(""), 0, {Env(0, "warning", "sets none of the updater's settings")}},

      // ---- values the updater reads otherwise than written ----
      {"version with a decimal point",
       Env("CHKREG\tVersion\r\nCHKREGVER\t1.04\r\nCHKREGVERHIGH\t2\r\n"), 1,
       {Env(2, "error", "the updater reads CHKREGVER 1.04 as 1 (an optional - and the ASCII digits")}},
      {"version with a letter first",
       Env("CHKREG\tVersion\r\nCHKREGVER\tv1.00\r\nCHKREGVERHIGH\t2\r\n"), 1,
       {Env(2, "error", "the updater reads CHKREGVER v1.00 as 0")}},
      {"version in full-width digits",
       Env("CHKREG\tVersion\r\nCHKREGVER\t0\r\nCHKREGVERHIGH\t\x82\x50\x82\x4F\x82\x4F\r\n"), 1,
       {Env(3, "error", "the updater reads CHKREGVERHIGH \xEF\xBC\x91\xEF\xBC\x90\xEF\xBC\x90 as 0")}},
      {"version with a letter after",
       Env("CHKREG\tVersion\r\nCHKREGVER\t1\r\nCHKREGVERHIGH\t100a\r\n"), 1,
       {Env(3, "error", "the updater reads CHKREGVERHIGH 100a as 100")}},
      {"number with a plus sign", Env("TITLEBAR\tT\r\nINSTMAKEFOL\t+1\r\n"), 1,
       {Env(2, "error", "the updater reads INSTMAKEFOL +1 as 1")}},
      {"number beyond an int",
       Env("CHKREG\tVersion\r\nCHKREGVER\t1\r\nCHKREGVERHIGH\t99999999999\r\n"), 1,
       {Env(3, "error", "as 2147483647 (beyond the range of a 32-bit integer, -2147483648 to 2147483647)")}},
      {"numbers as the updater reads them",
       Env("CHKREG\tVersion\r\nCHKREGVER\t-5\r\nCHKREGVERHIGH\t0012\r\nINSTMAKEFOL\t-2147483648\r\n"), 0, {}},
      {"key given twice",
       Env("TITLEBAR\tFirst\r\nREG_GLOBAL\tMaker\r\nTITLEBAR\tSecond\r\n"), 0,
       {Env(3, "warning", "TITLEBAR is set twice, on lines 1 and 3; the updater takes line 1 (First) and never "
                          "reads this one")}},
      {"[ini] lines without INI_FILE",
       Env("TITLEBAR\tT\r\n[ini]\r\nPath=REP_INSTALL\r\n-\r\n"), 1,
       {Env(2, "error", "the [ini] lines are written into INI_FILE, which is not set (its default is \"-\"): the "
                        "updater writes them into an INI file named - in the Windows folder (set INI_FILE)")}},
      {"[ini] lines with INI_FILE -",
       Env("TITLEBAR\tT\r\nINI_FILE\t-\r\n[ini]\r\nPath=REP_INSTALL\r\n-\r\n"), 1,
       {Env(3, "error", "which is \"-\": the updater writes them into an INI file named - in the Windows folder")}},
      {"[ini] lines with INI_FILE",
       Env("TITLEBAR\tT\r\nINI_FILE\tgame.ini\r\n[ini]\r\nPath=REP_INSTALL\r\n-\r\n"), 0, {}},
      {"deletion of every file of the top folder",
       Env("TITLEBAR\tT\r\n[delfiles_afterinst]\r\n*\r\nsave\\*.tmp\r\n*.*\r\n-\r\n"), 0,
       {Env(3, "warning", "the [delfiles_afterinst] line \"*\" deletes every file of the game's top folder"),
        Env(5, "warning", "the [delfiles_afterinst] line \"*.*\" deletes every file of the game's top folder")}},
      {"version gate without its bounds", Env("CHKREG\tVersion\r\n"), 0,
       {Env(1, "warning", "CHKREGVERHIGH is not: the highest version taken is then 0, so only an installed version "
                          "of 0 (or none recorded) passes; every version of 1 or more is refused")}},
      {"version gate from a version below 0", Env("CHKREG\tVersion\r\nCHKREGVER\t-3\r\n"), 0,
       {Env(1, "warning", "so only installed versions -3 to 0 pass; every version of 1 or more is refused")}},
      {"version gate from version 2 without its upper bound", Env("CHKREG\tVersion\r\nCHKREGVER\t2\r\n"), 0,
       {Env(1, "warning", "the highest version taken is then 0, below CHKREGVER 2, so no installed version passes")}},
      {"space in TITLEBAR", Env("TITLEBAR\tMy Game Deluxe\t// the name\r\n"), 0,
       {Env(1, "warning", "the updater reads TITLEBAR as My: a value ends at the first blank; write | for each "
                          "space (TITLEBAR My|Game|Deluxe)")}},
      {"space in INSTREADMEFL",
       [](const std::string& root) {
         Write(root, "install.env", "TITLEBAR\tT\r\nINSTREADME\tRead\r\nINSTREADMEFL\tread me.txt\r\n");
         // The file with the space does exist, so the only missing file is the cut-short name
         // read.
         Write(root, "read me.txt", "r");
       },
       1,
       {Env(3, "warning", "write | for each space (INSTREADMEFL read|me.txt)"),
        Env(3, "error", "INSTREADMEFL names read, which is not in the folder")}},
      {"comment after a value", Env("TITLEBAR\tMy|Game\t// the name\r\nREG_GLOBAL\tMaker // who\r\n"), 0, {}},

      // ---- pictures and sizes ----
      {"PNG saved as the picture", Rct("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s), 1,
       {{"insttscr.rct", 0, "error", "a PNG picture, which the updater cannot decode; mkupdate picture "}}},
      {"BMP saved as the picture", Rct("BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s), 1,
       {{"insttscr.rct", 0, "error", "a BMP picture, which the updater cannot decode; mkupdate picture "}}},
      {"JPEG saved as the picture", Rct("\xFF\xD8\xFF\xE0\0\x10JFIF"s), 1,
       {{"insttscr.rct", 0, "error", "a JPEG picture, which the updater cannot decode; mkupdate picture "}}},
      {"file of 2 GiB", SparseFile(2147483648ull), 1,
       {{"data\\big.dat", 0, "error",
         "the file is 2147483648 bytes; the archive holds a file of at most 2147483647 bytes (2 GiB less one)"}}},
      {"file of 2 GiB less one byte", SparseFile(2147483647ull), 0, {}},
  };
  return cases;
}

// Both streams land here because Execute sends standard error into the same capture file.
struct ToolOutput {
  int status;
  std::string out;  // standard output and standard error together
};

// Each test gets a fresh scratch folder; SetUp writes the bare stub before every test, and out is
// the path every pack writes to.
struct Reading : testing::Test {
  fixture::Target scratch;
  std::string stub = scratch.Path("Updata.exe");
  std::string out = scratch.Path("Game_Update.exe");
  void SetUp() override { fixture::WriteFile(stub, fixture::StubImage()); }

  // Runs the tool through the shell with the arguments pasted in unquoted; a run ended by a signal
  // yields -1 instead of an exit code.
  ToolOutput Execute(const std::string& arguments) {
    std::string capture = scratch.Path("output.txt");
    int status = system((std::string(MKUPDATE_EXE) + " " + arguments + " >" + capture + " 2>&1").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, fixture::ReadFile(capture)};
  }
};

// The baseline folder holds settings, a 200 by 150 picture, a readme and one file in a subfolder;
// each case changes its own copy.
void MakeClean(const std::string& root) {
  Write(root, "install.env", kCleanSettings);
  Write(root, "insttscr.rct", Picture(200, 150));
  Write(root, "readme.txt", "readme\r\n");
  Write(root, "data/script.txt", "script\r\n");
}

// The findings among the lines of a run, in order.
std::vector<Finding> FindingsOf(const std::string& out) {
  static const std::regex finding("^(.+?)(?::([0-9]+))?: (error|warning): (.*)$");
  std::vector<Finding> found;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) {
    std::smatch m;
    if (std::regex_match(line, m, finding)) {
      found.push_back({m[1], m[2].matched ? std::stoi(m[2]) : 0, m[3], m[4]});
    }
  }
  return found;
}

TEST_F(Reading, CheckAndPackReadEachFileAsTheUpdaterDoes) {
  // Each case gets its own scratch folder, so changes never carry from one row into the next.
  for (const ReadingCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    fixture::Target folder;
    std::string root = folder.Path("in");
    MakeClean(root);
    c.change(root);
    ToolOutput run = Execute("check " + root);
    EXPECT_EQ(run.status, c.status) << run.out;
    std::vector<Finding> found = FindingsOf(run.out);
    // ASSERT ends the whole test at the first case whose count differs, so later rows do not run.
    ASSERT_EQ(found.size(), c.findings.size()) << run.out;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].file, c.findings[i].file) << run.out;
      EXPECT_EQ(found[i].line, c.findings[i].line) << run.out;
      EXPECT_EQ(found[i].level, c.findings[i].level) << run.out;
      EXPECT_NE(found[i].fragment.find(c.findings[i].fragment), std::string::npos) << run.out;
    }
    for (const std::string& note : c.notes) EXPECT_NE(run.out.find(note), std::string::npos) << run.out;
    // Every conversion note ends "in the payload", so its absence shows nothing was converted in
    // cases that list no note.
    if (c.notes.empty()) {
      EXPECT_EQ(run.out.find("in the payload"), std::string::npos) << run.out;
    }

    if (c.status != 0) {
      // The previous output is removed first, so the Exists check sees only this run's result.
      remove(out.c_str());
      EXPECT_EQ(Execute("pack --stub " + stub + " --out " + out + " " + root).status, 1);
      EXPECT_FALSE(fixture::Exists(out));
    }
    if (c.payload) {
      // Packing, extracting and reading back install.env checks the bytes actually carried, not
      // only the note.
      ASSERT_EQ(Execute("pack --stub " + stub + " --out " + out + " --level 6 " + root).status, 0);
      std::string back = folder.Path("back");
      ASSERT_EQ(Execute("extract " + out + " " + back).status, 0);
      EXPECT_EQ(fixture::ReadFile(back + "/install.env"), *c.payload);
    }
  }
}

// A maker's UTF-16 file with lone CR line ends: diff writes it converted, its deletion line added
// as a line of its own, and says so.
TEST_F(Reading, DiffAddsItsDeletionLinesAfterTheConversion) {
  // old holds data/gone.dat and new does not, so diff must list it for deletion; new's install.env
  // is UTF-16 LE with lone CR line ends and no final line end.
  std::string old_root = scratch.Path("old"), new_root = scratch.Path("new"), update = scratch.Path("update");
  MakeClean(old_root);
  Write(old_root, "data/gone.dat", "old");
  MakeClean(new_root);
  Write(new_root, "install.env", Utf16(u"TITLEBAR\tゾル\rREG_GLOBAL\tMaker", false));
  ToolOutput run = Execute("diff " + old_root + " " + new_root + " " + update);
  ASSERT_EQ(run.status, 0) << run.out;
  // Every converted line, the last included, ends in CR LF, and the deletion section follows as
  // lines of its own: the header, the path with a backslash, and the closing "-".
  EXPECT_EQ(fixture::ReadFile(update + "/install.env"),
            std::string("TITLEBAR\t") + kZoruCp932 + "\r\nREG_GLOBAL\tMaker\r\n[delfiles_afterinst]\r\n"
                                                     "data\\gone.dat\r\n-\r\n");
  // For diff, the notes name the output folder where pack's say "the payload".
  EXPECT_NE(run.out.find("install.env: converted from UTF-16 LE to code page 932 in " + update), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("install.env: line ends of a CR alone carried as CR LF in " + update), std::string::npos)
      << run.out;

  Write(new_root, "install.env", "TITLEBAR\tT\r\nREG_GLOBAL\t\0\r\n"s);
  // The first run's output folder is cleared before the second diff.
  fs::remove_all(update);
  run = Execute("diff " + old_root + " " + new_root + " " + update);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find(new_root + "/install.env:2: holds a NUL byte"), std::string::npos) << run.out;
}

// The starter names the hive of each registry value, as the reference does.
TEST_F(Reading, InitStarterSaysWhichHiveHoldsWhichValue) {
  std::string folder = scratch.Path("started");
  ASSERT_EQ(Execute("init " + folder).status, 0);
  // The starter must carry these lines word for word, so init's template text cannot be reworded
  // without changing them here.
  std::string starter = fixture::ReadFile(folder + "/install.env");
  for (const char* said : {"HKEY_LOCAL_MACHINE: the installation, IsInst (not 0: installed) and InstTo (its folder)",
                           "HKEY_CURRENT_USER:  the installed version (the value CHKREG names) and the [reg] values",
                           "the value under HKEY_CURRENT_USER that holds the installed version",
                           "a bare file name is a file in the Windows folder"}) {
    EXPECT_NE(starter.find(said), std::string::npos) << said;
  }
}

// The conversion itself: what each saved form becomes, or the line named; diff's reading keeps
// UTF-8 as UTF-8 and still mends the line ends.
TEST(SettingsText, ConvertsOrNamesTheLine) {
  // Each row gives raw bytes and keep_utf8, then either the exact converted bytes or the error
  // line. Code page 932 passes unchanged, LF alone included. UTF-8, with or without its mark,
  // becomes code page 932 unless keep_utf8 keeps it and its mark. UTF-16 becomes code page 932
  // either way. Lone CRs become CR LF in every form and count as line ends when an error's line is
  // given. Bytes after 0x1A pass unjudged.
  const struct {
    const char* label;
    std::string raw;
    bool keep_utf8;
    std::string bytes;  // when `line` is 0
    int line;           // the line of the error, or 0
  } cases[] = {
      {"code page 932 as it is", "A\t\x83\x5D\r\nB\tx\n", false, "A\t\x83\x5D\r\nB\tx\n", 0},
      {"UTF-8 without its mark", "A\t\xE3\x82\xBE\r\n", false, "A\t\x83\x5D\r\n", 0},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" "A\t\xE3\x82\xBE\r\n", false, "A\t\x83\x5D\r\n", 0},
      {"UTF-8 kept", "\xEF\xBB\xBF" "A\t\xE3\x82\xBE\rB\r", true, "\xEF\xBB\xBF" "A\t\xE3\x82\xBE\r\nB\r\n", 0},
      {"UTF-16 LE", Utf16(u"A\tゾ\r\n", false), false, "A\t\x83\x5D\r\n", 0},
      {"UTF-16 BE kept as code page 932", Utf16(u"A\tゾ\n", true), true, "A\t\x83\x5D\n", 0},
      {"UTF-16 cut short", Utf16(u"A\r\nB", false) + "x", false, "", 2},
      {"UTF-16 with U+0000", Utf16(u"A\r\nB\r\nC\0"s, false), false, "", 3},
      {"CR alone and CR LF mixed", "A\rB\r\nC\r", false, "A\r\nB\r\nC\r\n", 0},
      {"NUL on the line after a CR alone", "A\rB\0"s, false, "", 2},
      {"bytes after 0x1A are not judged", "A\tB\r\n\x1A\xFF\0"s, false, "A\tB\r\n\x1A\xFF\0"s, 0},
      {"0x80 alone", "A\r\nB\r\nC\x80\r\n", false, "", 3},
      {"lead byte at the end", "A\r\n\x83", false, "", 2},
      {"emoji", "A\r\n\xF0\x9F\x98\x80\r\n", false, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SettingsText text = ConvertSettingsText(c.raw, c.keep_utf8);
    EXPECT_EQ(text.error_line, c.line) << text.error;
    // Error text is present exactly when error_line is not 0.
    EXPECT_EQ(text.error.empty(), c.line == 0) << text.error;
    if (c.line == 0) {
      EXPECT_TRUE(text.bytes == c.bytes);
    }
  }
}

}  // namespace
