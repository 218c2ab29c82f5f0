// mkupdate run as a maker runs it: check's findings for one small folder per mistake, pack
// refusing each of them without leaving a file, the clean folder packed exactly as the writer
// packs it, and init giving a folder that packs as it stands.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "image/rct_encode.h"
#include "payload/archive.h"
#include "payload/archive_writer.h"
#include "zolmir_version.h"

namespace {

// Runs the built mkupdate binary the way a maker would and checks its exit codes, standard output
// and written files. Folder builds a game folder under the scratch area and MakeClean fills it
// with the baseline. Each table row or test then changes that folder before calling Execute, Pack
// or CopiedTool::Run through the shell. Check output is compared line for line with standard error
// discarded, and pack output is compared byte for byte with the stub image plus what
// fixture::BuildArchive makes. Signing uses openssl and osslsigncode, and CopiedTool copies the
// binary into a folder of its own so the stub lookup beside the tool can be tested.
constexpr int64_t kStampSeconds = 1600000000;  // 2020-09-13
// The same instant as kStampSeconds, counted in 100-nanosecond units from an earlier epoch by
// adding a fixed offset in seconds; this is the form AddFileEntry is given for each file's time.
constexpr uint64_t kStampFiletime = (kStampSeconds + 11644473600LL) * 10000000ULL;
constexpr char kCleanSettings[] = "TITLEBAR\tTest|Game\r\nREG_GLOBAL\tMaker\r\n";
// check prints exactly this one line for a folder with no findings; the clean rows and the init
// test expect it.
constexpr char kNoFindings[] = "no findings: the folder packs as it stands";

std::string Picture(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3, 0x40);
  std::vector<uint8_t> rct = EncodeRctTC00(bgr.data(), width, height);
  return std::string(rct.begin(), rct.end());
}

// out holds standard output only, since Execute sends standard error to /dev/null.
struct ToolRun {
  int status;
  std::string out;
};

// A game folder named "in" under a scratch target, created on construction; every file written
// through it gets the fixed stamp.
class Folder {
 public:
  explicit Folder(const fixture::Target& scratch) : root_(scratch.Path("in")) { mkdir(root_.c_str(), 0777); }
  const std::string& root() const { return root_; }
  void Write(const std::string& name, const std::string& bytes) {
    // Makes each folder along the name's slashes in turn, so "data/bgm/title.ogg" creates in/data,
    // then in/data/bgm; mkdir failing on an existing folder is ignored.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      mkdir((root_ + "/" + name.substr(0, slash)).c_str(), 0777);
    }
    fixture::WriteFile(root_ + "/" + name, bytes);
    struct timespec times[2] = {{kStampSeconds, 0}, {kStampSeconds, 0}};
    utimensat(AT_FDCWD, (root_ + "/" + name).c_str(), times, 0);
  }
  // The result of remove is ignored, so removing a file that is not there does nothing.
  void Remove(const std::string& name) { remove((root_ + "/" + name).c_str()); }

 private:
  std::string root_;
};

struct Tool : testing::Test {
  fixture::Target scratch;
  std::string stub = scratch.Path("Updata.exe");
  std::string out = scratch.Path("Game_Update.exe");
  void SetUp() override { fixture::WriteFile(stub, fixture::StubImage()); }

  ToolRun Execute(const std::string& arguments) {
    std::string capture = scratch.Path("stdout.txt");
    // Discarding standard error leaves the capture as standard output alone, which CheckCase
    // compares line by line.
    int status = system((std::string(MKUPDATE_EXE) + " " + arguments + " >" + capture + " 2>/dev/null").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, fixture::ReadFile(capture)};
  }
  // --level 6 is passed on every pack, and `extra` goes in before the folder.
  ToolRun Pack(const std::string& folder, const std::string& extra = "") {
    return Execute("pack --stub " + stub + " --out " + out + " --level 6 " + extra + " " + folder);
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // getline drops each '\n', and a final newline yields no empty last line.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// One folder per mistake: the clean folder changed by `change`, and what check must print.
struct CheckCase {
  const char* label;
  std::function<void(Folder&)> change;
  std::vector<std::string> expected;  // every line of standard output
  // In every row, 1 goes with at least one error line, and 0 with warnings, notes or no findings.
  int status;
};

void Settings(Folder& f, const std::string& text) { f.Write("install.env", text); }

const std::vector<CheckCase>& CheckCases() {
  // Expected lines run as printed: in these rows, whole-file findings come before numbered ones,
  // and files named in findings are sorted by name with / shown as \. In the buffer rows,
  // INI_FILE's 137 bytes exceed the 127 kept, and "Key=" plus 520 bytes is 524, over 511.
  // "Path=REP_INSTALL" plus 250 bytes is 266; with the 11 bytes of REP_INSTALL replaced by 259 it
  // grows to 514.
  static const std::vector<CheckCase> cases = {
      {"clean", [](Folder&) {}, {kNoFindings}, 0},
      {"no settings file",
       [](Folder& f) { f.Remove("install.env"); },
       {"install.env: error: missing: the updater cannot start without it (mkupdate init DIR writes a starter)"},
       1},
      {"empty folder",
       [](Folder& f) {
         // With both start-up files gone, each gets its own missing error, install.env first.
         f.Remove("install.env");
         f.Remove("insttscr.rct");
       },
       {"install.env: error: missing: the updater cannot start without it (mkupdate init DIR writes a starter)",
        "insttscr.rct: error: missing: the menu reads its picture from it at start-up (mkupdate picture makes one)"},
       1},
      {"no picture",
       [](Folder& f) { f.Remove("insttscr.rct"); },
       {"insttscr.rct: error: missing: the menu reads its picture from it at start-up (mkupdate picture makes one)"},
       1},
      {"picture that does not decode",
       [](Folder& f) { f.Write("insttscr.rct", "GIF89a not a picture of the engine"); },
       {"insttscr.rct: error: the updater cannot decode the picture (no RCT signature)"},
       1},
      {"section left open",
       [](Folder& f) { Settings(f, "TITLEBAR\tT\r\n[ini]\r\nKey=1\r\n"); },
       {"install.env:2: error: section [ini] is not closed; the updater stops at start-up (end it with a line \"-\")",
        "install.env:2: error: the [ini] lines are written into INI_FILE, which is not set (its default is \"-\"): the "
        "updater writes them into an INI file named - in the Windows folder (set INI_FILE)"},
       1},
      {"value over its buffer",
       [](Folder& f) { Settings(f, "TITLEBAR\tT\r\nINI_FILE\t" + std::string(137, 'i') + "\r\n"); },
       {"install.env:2: error: the value of INI_FILE is 137 bytes; the updater keeps only the first 127"},
       1},
      {"line over its buffer",
       [](Folder& f) { Settings(f, "[ini]\r\nKey=" + std::string(520, 'v') + "\r\n-\r\n"); },
       {"install.env: warning: sets none of the updater's settings: the update runs on every default (the default "
        "title, no registry key, no version gate)",
        "install.env:1: error: the [ini] lines are written into INI_FILE, which is not set (its default is \"-\"): the "
        "updater writes them into an INI file named - in the Windows folder (set INI_FILE)",
        "install.env:2: error: the line is 524 bytes; the updater reads 511 at most and takes the rest for a line "
        "of its own"},
       1},
      {"REP_INSTALL pushes a line over",
       [](Folder& f) { Settings(f, "[ini]\r\nPath=REP_INSTALL" + std::string(250, 'x') + "\r\n-\r\n"); },
       {"install.env: warning: sets none of the updater's settings: the update runs on every default (the default "
        "title, no registry key, no version gate)",
        "install.env:1: error: the [ini] lines are written into INI_FILE, which is not set (its default is \"-\"): the "
        "updater writes them into an INI file named - in the Windows folder (set INI_FILE)",
        "install.env:2: error: with REP_INSTALL replaced by an install folder of 259 bytes (the longest the "
        "updater takes) the line grows to 514 bytes; the updater holds 511 and drops the line"},
       1},
      {"version range upside down",
       [](Folder& f) { Settings(f, "CHKREG\tVersion\r\nCHKREGVER\t5\r\nCHKREGVERHIGH\t3\r\n"); },
       {"install.env:3: error: CHKREGVER 5 is above CHKREGVERHIGH 3: every installed version is refused"},
       1},
      {"readme missing",
       [](Folder& f) {
         // INSTREADMEFL is left unset, so the readme defaults to readme.txt, which is removed
         // next.
         Settings(f, "INSTREADME\tRead|me\r\n");
         f.Remove("readme.txt");
       },
       {"install.env:1: error: INSTREADME is set but INSTREADMEFL is not set, so the readme is readme.txt, which "
        "is not in the folder"},
       1},
      {"readme start-up does not extract",
       [](Folder& f) {
         // README.md exists, but start-up extracts only top-level files whose names hold .txt, so
         // it is refused anyway.
         Settings(f, "INSTREADME\tRead|me\r\nINSTREADMEFL\tREADME.md\r\n");
         f.Write("README.md", "# readme");
       },
       {"install.env:2: error: INSTREADME is set but INSTREADMEFL names README.md, which start-up does not extract "
        "(only top-level files whose names hold .txt)"},
       1},
      {"deletion outside the install folder",
       [](Folder& f) { Settings(f, "[delfiles_afterinst]\r\nsave\\*.tmp\r\n..\\save\\*.dat\r\nC:\\boot.ini\r\n-\r\n"); },
       {"install.env: warning: sets none of the updater's settings: the update runs on every default (the default "
        "title, no registry key, no version gate)",
        "install.env:3: error: the [delfiles_afterinst] line \"..\\save\\*.dat\" leaves the install folder",
        "install.env:4: error: the [delfiles_afterinst] line \"C:\\boot.ini\" leaves the install folder"},
       1},
      {"names Windows refuses",
       [](Folder& f) {
         // One broken name per file, one of them inside data; the lines come sorted by name, with
         // data/CON.dat shown as data\CON.dat.
         f.Write("data/CON.dat", "c");
         f.Write("a?b.dat", "q");
         f.Write("trail.", "t");
         f.Write("space ", "s");
         f.Write("tab\tname", "t");
         // Written in lower case but reported as LPT1, so device names match in any letter case.
         f.Write("lpt1", "l");
       },
       {"a?b.dat: error: Windows refuses the name (it holds ?)",
        "data\\CON.dat: error: Windows refuses the name (CON is a device name)",
        "lpt1: error: Windows refuses the name (LPT1 is a device name)",
        "space : error: Windows refuses the name (it ends in a space)",
        "tab\tname: error: Windows refuses the name (it holds a control byte)",
        "trail.: error: Windows refuses the name (it ends in a dot)"},
       1},
      {"names equal without regard to case",
       [](Folder& f) {
         f.Write("data/Stage1.dat", "1");
         // Both names can exist on this filesystem; Stage1 sorts first, so stage1.dat is the one
         // reported.
         f.Write("data/stage1.dat", "1");
       },
       {"data\\stage1.dat: error: Windows takes it for the same file as data\\Stage1.dat (the names differ only in "
        "letter case)"},
       1},
      {"character code page 932 cannot hold",
       [](Folder& f) { Settings(f, "TITLEBAR\tT\r\nINSTTO\t\xF0\x9F\x98\x80\r\n"); },
       {"install.env:2: error: code page 932 has no character \"\xF0\x9F\x98\x80\"; the updater reads this file in "
        "code page 932"},
       1},
      {"key no accessor reads",
       [](Folder& f) { Settings(f, "TITLEBAR\tT\r\nREG_GROBAL\tMaker\r\ntitlebar\tx\r\nCOLOUR\tred\r\n"); },
       {"install.env:2: warning: no setting is named REG_GROBAL; did you mean REG_GLOBAL?",
        "install.env:3: warning: no setting is named titlebar; did you mean TITLEBAR?",
        "install.env:4: warning: no setting is named COLOUR; the updater never reads it"},
       0},
      {"version gate without its upper bound",
       [](Folder& f) { Settings(f, "CHKREG\tVersion\r\nCHKREGVER\t1\r\n"); },
       {"install.env:1: warning: CHKREG is set but CHKREGVERHIGH is not: the highest version taken is then 0, "
        "below CHKREGVER 1, so no installed version passes"},
       0},
      {"registry lines while REG_GLOBAL starts with a dash",
       [](Folder& f) { Settings(f, "TITLEBAR\tT\r\n[reg]\r\n\"Version\"=\"2\"\r\n-\r\n"); },
       {"install.env:2: warning: the [reg] lines are never written while REG_GLOBAL starts with \"-\" (its "
        "default)"},
       0},
      {"picture the menu clips",
       [](Folder& f) { f.Write("insttscr.rct", Picture(400, 100)); },
       {"insttscr.rct: warning: the picture is 400x100 pixels; the menu centres it on 291x291 in a client area of "
        "351x291 and shows only 346x100 of it"},
       0},
      {"code page 932 settings, left as they are",
       [](Folder& f) { Settings(f, "TITLEBAR\t\x83\x5D\x83\x8B\x83\x7E\x83\x8B\r\n"); },
       {kNoFindings},
       0},
      {"UTF-8 settings",
       [](Folder& f) { Settings(f, "\xEF\xBB\xBFTITLEBAR\t\xE3\x82\xBE\xE3\x83\xAB\xE3\x83\x9F\xE3\x83\xAB\r\n"); },
       {"install.env: converted from UTF-8 to code page 932 in the payload", kNoFindings},
       0},
  };
  return cases;
}

// Five files and two folders (data and data/bgm): the counts verify reports later.
void MakeClean(Folder& folder) {
  folder.Write("install.env", kCleanSettings);
  folder.Write("insttscr.rct", Picture(200, 150));
  folder.Write("readme.txt", "readme\r\n");
  folder.Write("data/script.txt", "script\r\n");
  folder.Write("data/bgm/title.ogg", "ogg");
}

// Each row starts from its own clean folder.
TEST_F(Tool, CheckReportsEachMistakeWithItsFileAndLine) {
  for (const CheckCase& c : CheckCases()) {
    SCOPED_TRACE(c.label);
    fixture::Target folder_scratch;
    Folder folder(folder_scratch);
    MakeClean(folder);
    c.change(folder);
    ToolRun run = Execute("check " + folder.root());
    EXPECT_EQ(Lines(run.out), c.expected);
    EXPECT_EQ(run.status, c.status);
    // Only a status-0 row whose first line is a warning is run again with --strict, which must
    // then fail with an error line; rows opening with kNoFindings or a conversion note are not
    // rerun.
    if (c.status == 0 && !c.expected.empty() && c.expected[0].find("warning") != std::string::npos) {
      ToolRun strict = Execute("check --strict " + folder.root());
      EXPECT_EQ(strict.status, 1);
      EXPECT_NE(strict.out.find(": error: "), std::string::npos);
    }
  }
}

TEST_F(Tool, PackRefusesEveryErrorWithoutLeavingAFile) {
  for (const CheckCase& c : CheckCases()) {
    // Only rows that check fails are packed; pack must exit 1 and leave neither out nor out with
    // .part appended.
    if (c.status == 0) continue;
    SCOPED_TRACE(c.label);
    fixture::Target folder_scratch;
    Folder folder(folder_scratch);
    MakeClean(folder);
    c.change(folder);
    // The previous row's output is removed, so the Exists checks see this run only.
    remove(out.c_str());
    EXPECT_EQ(Pack(folder.root()).status, 1);
    EXPECT_FALSE(fixture::Exists(out));
    EXPECT_FALSE(fixture::Exists(out + ".part"));
  }
}

TEST_F(Tool, ForcePacksDespiteErrorsAndSaysSo) {
  Folder folder(scratch);
  MakeClean(folder);
  folder.Write("install.env", "CHKREG\tVersion\r\nCHKREGVER\t5\r\nCHKREGVERHIGH\t3\r\n");
  std::string errors = scratch.Path("stderr.txt");
  // Called directly, not through Execute, so standard error can be captured: with --force, the
  // count of errors overridden is printed there while the exit code is 0.
  int status = system((std::string(MKUPDATE_EXE) + " pack --force --stub " + stub + " --out " + out + " " +
                       folder.root() + " >/dev/null 2>" + errors).c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(fixture::ReadFile(errors).find("packing despite 1 error above (--force)"), std::string::npos);
  EXPECT_TRUE(fixture::Exists(out));
}

// What the packer writes for the clean folder is the stub, then exactly what the archive writer
// makes of the entries in start-up order, then the trailer.
TEST_F(Tool, PacksTheCleanFolderAsTheWriterDoes) {
  Folder folder(scratch);
  MakeClean(folder);
  ASSERT_EQ(Pack(folder.root()).status, 0);
  std::string picture = Picture(200, 150);
  std::string archive = fixture::BuildArchive([&](ArchiveWriter* w) {
    // sizeof counts the terminating NUL, hence the - 1.
    AddFileEntry(w, "install.env", kCleanSettings, sizeof kCleanSettings - 1, kStampFiletime);
    AddFileEntry(w, "insttscr.rct", picture.data(), picture.size(), kStampFiletime);
    AddFileEntry(w, "readme.txt", "readme\r\n", 8, kStampFiletime);
    AddFolderEntry(w, "data\\");
    AddFolderEntry(w, "data\\bgm\\");
    AddFileEntry(w, "data\\bgm\\title.ogg", "ogg", 3, kStampFiletime);
    AddFileEntry(w, "data\\script.txt", "script\r\n", 8, kStampFiletime);
  });
  std::string stub_bytes = fixture::StubImage();
  // Four bytes after the archive hold the stub's length, written with PutU32.
  std::string trailer(4, '\0');
  PutU32(reinterpret_cast<unsigned char*>(&trailer[0]), static_cast<uint32_t>(stub_bytes.size()));
  EXPECT_TRUE(fixture::ReadFile(out) == stub_bytes + archive + trailer);
}

// Files are compressed on several threads and written in order: any number of jobs gives the
// same bytes.
TEST_F(Tool, PackGivesTheSameBytesForAnyNumberOfJobs) {
  Folder folder(scratch);
  MakeClean(folder);
  // Forty files of patterned bytes whose sizes are i * 7919 % 300000: file 0 is empty, file 1
  // holds 7919 bytes and file 39 holds 8841.
  for (int i = 0; i < 40; ++i) {
    std::string bytes(static_cast<size_t>(i) * 7919 % 300000, '\0');
    // Each byte mixes its index k with the file number, so no two files share content.
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * (i + 3)) ^ (k >> 7));
    folder.Write("data/f" + std::to_string(i) + ".dat", bytes);
  }
  std::string previous;
  for (const char* jobs : {"1", "2", "7"}) {
    ASSERT_EQ(Pack(folder.root(), std::string("--jobs ") + jobs).status, 0) << jobs;
    std::string packed = fixture::ReadFile(out);
    // The output must hold more than the stub, so an empty result cannot pass as equal.
    ASSERT_GT(packed.size(), fixture::StubImage().size());
    if (!previous.empty()) {
      EXPECT_TRUE(packed == previous) << "--jobs " << jobs << " differs";
    }
    previous = packed;
  }
  // --jobs 0 is a usage error, exit 2, as a missing option is.
  EXPECT_EQ(Pack(folder.root(), "--jobs 0").status, 2);
}

// Signing appends a certificate table after zero padding: list, verify and extract still find
// the payload before it, and the signature's hash covers the payload.
TEST_F(Tool, SignedUpdaterIsReadBeforeItsCertificateTable) {
  Folder folder(scratch);
  MakeClean(folder);
  ASSERT_EQ(Pack(folder.root()).status, 0);
  const std::string key = scratch.Path("key.pem");
  const std::string cert = scratch.Path("cert.pem");
  const std::string signed_exe = scratch.Path("Signed.exe");
  // A self-signed certificate and key made only for this signing step.
  ASSERT_EQ(system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                    " -days 30 -subj /CN=Test >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(system(("osslsigncode sign -certs " + cert + " -key " + key + " -n Game -h sha256 -in " +
                    out + " -out " + signed_exe + " >/dev/null 2>&1").c_str()), 0);
  // Signing must change the file, or the later comparisons would prove nothing.
  ASSERT_NE(fixture::ReadFile(signed_exe).size(), fixture::ReadFile(out).size());

  ToolRun unsigned_run = Execute("verify " + out);
  EXPECT_EQ(unsigned_run.status, 0);
  // The unsigned file verifies as well, its line ending "; not signed".
  EXPECT_NE(unsigned_run.out.find("; not signed"), std::string::npos) << unsigned_run.out;
  ToolRun verify = Execute("verify " + signed_exe);
  EXPECT_EQ(verify.status, 0);
  // Five files and two folders are what MakeClean wrote.
  EXPECT_NE(verify.out.find("5 files and 2 folders verified; signed"), std::string::npos) << verify.out;
  std::string listed = Execute("list " + out).out;
  // The signed file's listing must equal the unsigned one with ", signed" added to its first line.
  listed.insert(listed.find('\n'), ", signed");
  EXPECT_EQ(Execute("list " + signed_exe).out, listed);
  ASSERT_EQ(Execute("extract " + signed_exe + " " + scratch.Path("x")).status, 0);
  EXPECT_EQ(fixture::ReadFile(scratch.Path("x") + "/data/script.txt"), "script\r\n");
  // osslsigncode checks the signature against the test certificate as its CA.
  EXPECT_EQ(system(("osslsigncode verify -CAfile " + cert + " -in " + signed_exe + " >/dev/null 2>&1").c_str()), 0)
      << "the signature no longer checks";
}

TEST_F(Tool, PackCarriesUtf8SettingsInCodePage932) {
  Folder folder(scratch);
  MakeClean(folder);
  // UTF-8 without a byte order mark is converted as well.
  folder.Write("install.env", "TITLEBAR\t\xE3\x82\xBE\xE3\x83\xAB\r\n");  // ゾル
  ToolRun run = Pack(folder.root());
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("install.env: converted from UTF-8 to code page 932 in the payload"), std::string::npos);
  ASSERT_EQ(Execute("extract " + out + " " + scratch.Path("back")).status, 0);
  // The extracted file holds the converted bytes, not what was written.
  EXPECT_EQ(fixture::ReadFile(scratch.Path("back/install.env")), "TITLEBAR\t\x83\x5D\x83\x8B\r\n");
}

TEST_F(Tool, PackRefusesAnythingButABareStub) {
  Folder folder(scratch);
  MakeClean(folder);
  std::string packed = scratch.Path("packed.exe");
  ASSERT_EQ(Pack(folder.root()).status, 0);
  // Moves the packed updater aside: it is used as a stub below, and out must be absent for the
  // Exists checks.
  rename(out.c_str(), packed.c_str());
  std::string console = fixture::StubImage();
  console[0x40 + 4 + 20 + 68] = 3;  // the console subsystem, as mkupdate.exe has
  std::string arm = fixture::StubImage();
  arm[0x40 + 4] = static_cast<char>(0xC4);  // ARM Thumb-2
  arm[0x40 + 4 + 1] = 0x01;
  std::string foreign = fixture::StubImage();
  foreign[0x200 + 16] = 'X';  // no menu dialog
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"picture", Picture(2, 2)},      {"text", "TITLEBAR\tT\r\n"}, {"console program", console},
      {"program for another processor", arm},         {"another program", foreign}, {"packed updater", fixture::ReadFile(packed)},
  };
  // Each row replaces the stub file, and every one must make pack exit 1 and write nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixture::WriteFile(stub, c.bytes);
    EXPECT_EQ(Pack(folder.root()).status, 1);
    EXPECT_FALSE(fixture::Exists(out));
  }
  fixture::WriteFile(stub, fixture::StubImage());
  // Writing the output over the stub itself is refused, and the stub keeps its bytes.
  EXPECT_EQ(Execute("pack --stub " + stub + " --out " + stub + " " + folder.root()).status, 1);
  EXPECT_EQ(fixture::ReadFile(stub), fixture::StubImage());
}

TEST_F(Tool, EveryCommandHasItsHelpAndNamesAMissingOption) {
  for (const char* command : {"pack", "check", "list", "verify", "extract", "picture", "init"}) {
    SCOPED_TRACE(command);
    ToolRun help = Execute(std::string(command) + " --help");
    EXPECT_EQ(help.status, 0);
    // Each command's --help exits 0 and names "mkupdate <command>".
    EXPECT_NE(help.out.find(std::string("mkupdate ") + command), std::string::npos);
  }
  std::string errors = scratch.Path("stderr.txt");
  int status = system((std::string(MKUPDATE_EXE) + " pack --stub " + stub + " " + scratch.root + " 2>" + errors).c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  // Without --out, pack exits 2 and prints exactly one line on standard error naming the option
  // and the help.
  EXPECT_EQ(fixture::ReadFile(errors), "mkupdate pack: missing --out (see mkupdate pack --help)\n");
}

TEST_F(Tool, InitGivesAFolderThatPacksAsItStands) {
  std::string folder = scratch.Path("new");
  ASSERT_EQ(Execute("init " + folder).status, 0);
  ToolRun check = Execute("check --strict " + folder);
  // Even with --strict, the starter gives no findings at all.
  EXPECT_EQ(check.out, std::string(kNoFindings) + "\n");
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(Pack(folder).status, 0);
  EXPECT_EQ(Execute("verify " + out).status, 0);
  EXPECT_EQ(Execute("init " + folder).status, 1);  // never over an existing start
}

// The bare stub with a version resource's ProductVersion entry inside its section;
// `characters` overrides the entry's value length when it is not zero.
std::string StubWithVersion(const std::string& version, uint16_t characters = 0) {
  constexpr size_t kEntryAt = 0x280;  // inside the fake stub's one section
  const std::string key = "ProductVersion";
  std::string entry(6, '\0');
  for (char c : key + '\0') entry += std::string{c, '\0'};
  while (entry.size() % 4) entry += '\0';
  for (char c : version + '\0') entry += std::string{c, '\0'};
  unsigned char* head = reinterpret_cast<unsigned char*>(&entry[0]);
  PutU16(head, static_cast<uint16_t>(entry.size()));
  PutU16(head + 2, characters ? characters : static_cast<uint16_t>(version.size() + 1));
  PutU16(head + 4, 1);  // text
  std::string image = fixture::StubImage();
  // The entry overwrites the image's bytes at 0x280 without changing the image's length.
  image.replace(kEntryAt, entry.size(), entry);
  return image;
}

// A copy of mkupdate in a folder of its own, as a maker unpacks the packaged tool.
struct CopiedTool : Tool {
  std::string folder = scratch.Path("tool");
  std::string tool = folder + "/mkupdate";
  std::string beside = folder + "/Updata.exe";
  std::string errors = scratch.Path("stderr.txt");
  // Copies the built binary into the folder and makes it executable, so "beside the tool" means
  // beside this copy.
  void SetUp() override {
    Tool::SetUp();
    mkdir(folder.c_str(), 0777);
    fixture::WriteFile(tool, fixture::ReadFile(MKUPDATE_EXE));
    chmod(tool.c_str(), 0755);
  }
  ToolRun Run(const std::string& arguments) {
    std::string capture = scratch.Path("stdout.txt");
    // errors is rewritten by every Run, so it holds only the last run's standard error.
    int status = system((tool + " " + arguments + " >" + capture + " 2>" + errors).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, fixture::ReadFile(capture)};
  }
};

// Without --stub the copy packs behind the Updata.exe beside it, byte for byte as with --stub
// naming that file; --stub still overrides it.
TEST_F(CopiedTool, PacksWithTheStubBesideIt) {
  Folder game(scratch);
  MakeClean(game);
  fixture::WriteFile(beside, StubWithVersion(ZOLMIR_VERSION));
  std::string with_stub = scratch.Path("with_stub.exe");
  ASSERT_EQ(Run("pack --stub " + beside + " --out " + with_stub + " --level 6 " + game.root()).status, 0);
  ASSERT_EQ(Run("pack --out " + out + " --level 6 " + game.root()).status, 0);
  // The second run's standard error must be empty: a stub of the same version beside the tool
  // draws no warning.
  EXPECT_EQ(fixture::ReadFile(errors), "");
  std::string packed = fixture::ReadFile(out);
  // The packed file starts with the stub beside the tool and equals the run that named it with
  // --stub.
  EXPECT_EQ(packed.substr(0, StubWithVersion(ZOLMIR_VERSION).size()), StubWithVersion(ZOLMIR_VERSION));
  EXPECT_TRUE(packed == fixture::ReadFile(with_stub));

  // An explicit --stub takes precedence over the stub beside the tool.
  ASSERT_EQ(Run("pack --stub " + stub + " --out " + out + " --level 6 " + game.root()).status, 0);
  EXPECT_EQ(fixture::ReadFile(out).substr(0, fixture::StubImage().size()), fixture::StubImage());
  EXPECT_EQ(Run("verify " + out).status, 0);

  EXPECT_EQ(Run("pack --out " + beside + " " + game.root()).status, 1);  // never over the stub
  EXPECT_EQ(fixture::ReadFile(beside), StubWithVersion(ZOLMIR_VERSION));
}

TEST_F(CopiedTool, WithoutAStubBesideItAsksForStub) {
  Folder game(scratch);
  MakeClean(game);
  // With nothing beside the tool, pack exits 1, prints the exact line, and leaves no output or
  // .part file.
  EXPECT_EQ(Run("pack --out " + out + " " + game.root()).status, 1);
  EXPECT_EQ(fixture::ReadFile(errors), "mkupdate: no updater stub beside mkupdate at " + beside + "; give --stub\n");
  EXPECT_FALSE(fixture::Exists(out));
  EXPECT_FALSE(fixture::Exists(out + ".part"));
}

TEST_F(CopiedTool, WarnsWhenTheStubIsOfAnotherVersion) {
  Folder game(scratch);
  MakeClean(game);
  fixture::WriteFile(beside, StubWithVersion("0.9.1"));
  // A different stub version is only a warning: exit 0, one line on standard error, and the file
  // is written.
  EXPECT_EQ(Run("pack --out " + out + " " + game.root()).status, 0);
  EXPECT_EQ(fixture::ReadFile(errors), "mkupdate: warning: " + beside + " is version 0.9.1, this mkupdate is " +
                                           ZOLMIR_VERSION + "\n");
  EXPECT_TRUE(fixture::Exists(out));
}

// --version: the tool's version, then what lies beside it.
TEST_F(CopiedTool, VersionNamesTheToolAndTheStubBesideIt) {
  std::string console = fixture::StubImage();
  console[0x40 + 4 + 20 + 68] = 3;  // the console subsystem
  struct {
    const char* label;
    bool present;
    std::string bytes;
    std::string second_line;
  } cases[] = {
      {"no stub", false, "", "stub: no stub beside the tool (" + beside + ")"},
      {"this version", true, StubWithVersion(ZOLMIR_VERSION), "stub: " + beside + " " + ZOLMIR_VERSION},
      {"another version", true, StubWithVersion("2.13.4"), "stub: " + beside + " 2.13.4"},
      {"no version resource", true, fixture::StubImage(), "stub: " + beside + " (no version)"},
      {"value longer than its entry", true, StubWithVersion("9.9.9", 40), "stub: " + beside + " (no version)"},
      {"a console program", true, console,
       "stub: " + beside + ": not a bare updater stub: a console program (mkupdate.exe?), not the updater stub Updata.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Removed before each row, so the "no stub" row really has none and every other row writes its
    // own bytes.
    remove(beside.c_str());
    if (c.present) fixture::WriteFile(beside, c.bytes);
    ToolRun run = Run("--version");
    EXPECT_EQ(run.status, 0);
    // The output is exactly two lines: the tool's version, then what lies beside it. A value
    // length of 40 characters runs past its entry, so that stub reads as (no version).
    EXPECT_EQ(run.out, std::string("mkupdate ") + ZOLMIR_VERSION + "\n" + c.second_line + "\n");
  }
}

}  // namespace
