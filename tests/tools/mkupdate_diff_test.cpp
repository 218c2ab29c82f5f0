// mkupdate diff and pack --from as a maker runs them: one small pair of folders per case with the
// exact lines printed, the exact update folder written and its install.env; and packing that gives
// the same bytes for the same folder, with SOURCE_DATE_EPOCH capping the time stamps.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kOldSeconds = 1600000000;  // 2020-09-13
constexpr int64_t kNewSeconds = 1700000000;  // 2023-11-14
constexpr char kSettings[] = "TITLEBAR\tT\r\n";

struct File {
  std::string path;  // '/' between components; a trailing '/' makes an empty folder
  std::string bytes;
  // A file gets a stamp other than kOldSeconds only when a case gives one, so a changed stamp
  // stands out from the default.
  int64_t seconds = kOldSeconds;
};

// Creates root even when the list is empty. An entry ending in '/' becomes a folder and nothing
// more; any other entry gets its parent folders and its bytes. Its access and modification times
// are then set to seconds; they are set after the write because writing would replace the
// modification time.
void MakeTree(const std::string& root, const std::vector<File>& files) {
  fs::create_directories(root);
  for (const File& f : files) {
    fs::path path = fs::path(root) / f.path;
    if (f.path.back() == '/') {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(path.parent_path());
    fixture::WriteFile(path.string(), f.bytes);
    // The first timespec is the access time and the second the modification time; both get the
    // same whole seconds.
    struct timespec times[2] = {{f.seconds, 0}, {f.seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

// Every folder ("name/") and file ("name=bytes") below `root`, sorted.
std::vector<std::string> TreeOf(const std::string& root) {
  std::vector<std::string> listed;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Names are relative to root and use '/', as in bgm/title.ogg=ogg; the sort below makes the
    // list independent of the order in which the directory is traversed.
    std::string name = entry.path().lexically_relative(root).string();
    listed.push_back(entry.is_directory() ? name + "/" : name + "=" + fixture::ReadFile(entry.path().string()));
  }
  std::sort(listed.begin(), listed.end());
  return listed;
}

// Splits on '\n'. A trailing newline adds no empty last line, and a final line without a newline
// is still kept, so "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

struct ToolRun {
  int status;
  std::string out;
};

struct DiffTool : testing::Test {
  fixture::Target scratch;
  std::string old_root = scratch.Path("old");
  std::string new_root = scratch.Path("new");
  std::string out_root = scratch.Path("out");

  // The environment text comes before the command in the shell line, so an assignment such as
  // SOURCE_DATE_EPOCH=... applies to this run only. Standard error is discarded, so out holds
  // standard output alone. A run that does not exit normally, such as one killed by a signal,
  // gives status -1.
  ToolRun Execute(const std::string& arguments, const std::string& environment = "") {
    std::string capture = scratch.Path("stdout.txt");
    int status = system((environment + " " + MKUPDATE_EXE + " " + arguments + " >" + capture + " 2>/dev/null").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, fixture::ReadFile(capture)};
  }
};

struct DiffCase {
  const char* name;
  std::vector<File> old_files;
  std::vector<File> new_files;
  std::string env;                   // an --env file's bytes, or empty for none
  // The expected exit code. For a nonzero code, printed and written are left empty, and the test
  // only checks that no update folder was created.
  int status;
  std::vector<std::string> printed;  // standard output, the update folder's path shown as OUT
  std::vector<std::string> written;  // TreeOf the update folder
};

// Env("") is kSettings alone, which is the install.env an update carries when nothing was removed.
std::string Env(const std::string& tail) { return std::string(kSettings) + tail; }

const std::vector<DiffCase>& DiffCases() {
  // Each summary's byte count equals the sizes of the update folder's files added together. For
  // "changed", a.dat holds 3 bytes and the 12-byte install.env brings the total to 15. For
  // "removed file", the 12 bytes are followed by a 22-byte section header, 14 and 9 bytes for the
  // two names, and 3 for the closing "-" line, 60 in all.
  static const std::vector<DiffCase> cases = {
      {"changed",
       {{"install.env", kSettings}, {"a.dat", "one"}, {"data/b.dat", "same"}},
       {{"install.env", kSettings}, {"a.dat", "two", kNewSeconds}, {"data/b.dat", "same"}},
       "", 0,
       {"changed    a.dat", "1 changed, 0 new, 0 removed, 15 bytes in OUT"},
       {"a.dat=two", "install.env=" + Env("")}},
      {"unchanged with a new time stamp",
       {{"install.env", kSettings}, {"a.dat", "same"}},
       {{"install.env", kSettings}, {"a.dat", "same", kNewSeconds}},
       "", 0,
       {"0 changed, 0 new, 0 removed, 12 bytes in OUT"},
       {"install.env=" + Env("")}},
      {"added in a new folder",
       {{"install.env", kSettings}, {"a.dat", "a"}},
       {{"install.env", kSettings}, {"a.dat", "a"}, {"bgm/title.ogg", "ogg"}, {"bgm/empty/", ""}},
       "", 0,
       {"new folder bgm\\", "new folder bgm\\empty\\", "new        bgm\\title.ogg",
        "0 changed, 1 new, 0 removed, 15 bytes in OUT"},
       {"bgm/", "bgm/empty/", "bgm/title.ogg=ogg", "install.env=" + Env("")}},
      {"removed file",
       {{"install.env", kSettings}, {"data/keep.dat", "k"}, {"data/old.dat", "o"}, {"top.dat", "t"}},
       {{"install.env", kSettings}, {"data/keep.dat", "k"}},
       "", 0,
       {"removed    data\\old.dat", "removed    top.dat", "0 changed, 0 new, 2 removed, 60 bytes in OUT"},
       {"install.env=" + Env("[delfiles_afterinst]\r\ndata\\old.dat\r\ntop.dat\r\n-\r\n")}},
      {"removed folder",
       {{"install.env", kSettings}, {"gone/a.dat", "a"}, {"gone/b.dat", "b"}, {"deep/sub/x.dat", "x"}},
       {{"install.env", kSettings}},
       "", 0,
       {"removed    deep\\sub\\x.dat", "removed    gone\\a.dat", "removed    gone\\b.dat",
        "note: deep\\: a folder the new folder has not; the update leaves it in the game's folder (the updater "
        "removes only a top-level folder without folders inside, once its deleted files have emptied it)",
        "note: deep\\sub\\: a folder the new folder has not; the update leaves it in the game's folder (the updater "
        "removes only a top-level folder without folders inside, once its deleted files have emptied it)",
        "0 changed, 0 new, 3 removed, 77 bytes in OUT"},
       {"install.env=" + Env("[delfiles_afterinst]\r\ndeep\\sub\\x.dat\r\ngone\\a.dat\r\ngone\\b.dat\r\n-\r\n")}},
      {"configuration files are carried and never removed",
       {{"install.env", kSettings}, {"insttscr.rct", "RCT"}, {"readme.txt", "r"}, {"notes.TXT", "n"},
        {"data/script.txt", "s"}},
       {{"install.env", kSettings}, {"insttscr.rct", "RCT"}},
       "", 0,
       {"removed    data\\script.txt", "0 changed, 0 new, 1 removed, 57 bytes in OUT"},
       {"install.env=" + Env("[delfiles_afterinst]\r\ndata\\script.txt\r\n-\r\n"), "insttscr.rct=RCT"}},
      {"env from --env, appended to its last section",
       {{"install.env", kSettings}, {"old.dat", "o"}},
       {{"install.env", "TITLEBAR\tNotThis\r\n"}},
       Env("[delfiles_afterinst]\r\nfirst.dat\r\n-\r\n[delfiles_afterinst]\r\nsave\\*.tmp\r\n-\r\nEOF\r\nold.dat\r\n"), 0,
       {"removed    old.dat", "0 changed, 0 new, 1 removed, 108 bytes in OUT"},
       {"install.env=" + Env("[delfiles_afterinst]\r\nfirst.dat\r\n-\r\n[delfiles_afterinst]\r\nsave\\*.tmp\r\nold.dat\r\n"
                             "-\r\nEOF\r\nold.dat\r\n")}},
      {"section created before EOF, line ends kept",
       {{"install.env", "TITLEBAR\tT\n"}, {"old.dat", "o"}},
       {{"install.env", "TITLEBAR\tT\n[ini]\nA=1\n-\nEOF"}},
       "", 0,
       {"removed    old.dat", "0 changed, 0 new, 1 removed, 57 bytes in OUT"},
       {"install.env=TITLEBAR\tT\n[ini]\nA=1\n-\n[delfiles_afterinst]\nold.dat\n-\nEOF"}},
      {"a listed name is not repeated",
       {{"install.env", kSettings}, {"old.dat", "o"}},
       {{"install.env", Env("[delfiles_afterinst]\r\nold.dat\r\n-\r\n")}},
       "", 0,
       {"removed    old.dat", "0 changed, 0 new, 1 removed, 46 bytes in OUT"},
       {"install.env=" + Env("[delfiles_afterinst]\r\nold.dat\r\n-\r\n")}},
      {"code page 932 settings get a code page 932 name",
       {{"install.env", kSettings}, {"\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.dat", "o"}},
       {{"install.env", "TITLEBAR\t\x83\x66\x81\x5B\x83\x5E\r\n"}},
       "", 0,
       {"removed    \xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.dat", "0 changed, 0 new, 1 removed, 54 bytes in OUT"},
       {"install.env=TITLEBAR\t\x83\x66\x81\x5B\x83\x5E\r\n[delfiles_afterinst]\r\n\x83\x66\x81\x5B\x83\x5E.dat\r\n-\r\n"}},
      {"UTF-8 settings get a UTF-8 name",
       {{"install.env", kSettings}, {"\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.dat", "o"}},
       {{"install.env", "\xEF\xBB\xBFTITLEBAR\t\xE3\x83\x87\r\n"}},
       "", 0,
       {"removed    \xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.dat", "0 changed, 0 new, 1 removed, 57 bytes in OUT"},
       {"install.env=\xEF\xBB\xBFTITLEBAR\t\xE3\x83\x87\r\n[delfiles_afterinst]\r\n"
        "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.dat\r\n-\r\n"}},
      {"a new letter case is the same file",
       {{"install.env", kSettings}, {"Data/A.DAT", "a"}, {"b.dat", "b"}},
       {{"install.env", kSettings}, {"data/a.dat", "a"}, {"B.dat", "B"}},
       "", 0,
       {"changed    B.dat", "note: B.dat: spelt b.dat in the old folder; the game's folder keeps the old letter case",
        "note: data: spelt Data in the old folder; the game's folder keeps the old letter case",
        "note: data\\a.dat: spelt Data\\A.DAT in the old folder; the game's folder keeps the old letter case",
        "1 changed, 0 new, 0 removed, 13 bytes in OUT"},
       {"B.dat=B", "install.env=" + Env("")}},
      {"a file that became a folder is refused",
       {{"install.env", kSettings}, {"x", "file"}},
       {{"install.env", kSettings}, {"x/in.dat", "f"}},
       "", 1, {}, {}},
      {"a removed name that is no deletion line is refused",
       {{"install.env", kSettings}, {"-old.dat", "o"}},
       {{"install.env", kSettings}},
       "", 1, {}, {}},
      {"a removed name that reads as a setting is refused",
       {{"install.env", kSettings}, {"CHKREG 5.dat", "o"}},
       {{"install.env", kSettings}},
       "", 1, {}, {}},
      {"a removed name with a blank that is no setting is a line",
       {{"install.env", kSettings}, {"my save.dat", "o"}},
       {{"install.env", kSettings}},
       "", 0,
       {"removed    my save.dat", "0 changed, 0 new, 1 removed, 50 bytes in OUT"},
       {"install.env=" + Env("[delfiles_afterinst]\r\nmy save.dat\r\n-\r\n")}},
      {"an unclosed section is refused",
       {{"install.env", kSettings}, {"old.dat", "o"}},
       {{"install.env", Env("[delfiles_afterinst]\r\nx.dat\r\n")}},
       "", 1, {}, {}},
      {"no settings anywhere is refused",
       {{"old.dat", "o"}},
       {{"a.dat", "a"}},
       "", 1, {}, {}},
  };
  return cases;
}

TEST_F(DiffTool, WritesWhatChangedAndTheDeletionLines) {
  // The cases share the fixture's three roots, so each one starts by removing all three.
  for (const DiffCase& c : DiffCases()) {
    SCOPED_TRACE(c.name);
    fs::remove_all(old_root);
    fs::remove_all(new_root);
    fs::remove_all(out_root);
    MakeTree(old_root, c.old_files);
    MakeTree(new_root, c.new_files);
    std::string env_option;
    // An empty env field means no --env option is given; otherwise its bytes are written to
    // given.env, and that file is passed.
    if (!c.env.empty()) {
      fixture::WriteFile(scratch.Path("given.env"), c.env);
      env_option = "--env " + scratch.Path("given.env") + " ";
    }
    ToolRun run = Execute("diff " + env_option + old_root + " " + new_root + " " + out_root);
    // An ASSERT inside the loop leaves the whole test, so the cases after a wrong status are not
    // run.
    ASSERT_EQ(run.status, c.status) << run.out;
    // A refused case must not leave even an empty update folder behind.
    if (c.status != 0) {
      EXPECT_FALSE(fs::exists(out_root));
      continue;
    }
    std::vector<std::string> printed = Lines(run.out);
    // Only the summary, the last line, carries the update folder's path; its last occurrence is
    // replaced by OUT so the table need not know the scratch path.
    if (!printed.empty()) {
      std::string& summary = printed.back();
      size_t at = summary.rfind(out_root);
      if (at != std::string::npos) summary.replace(at, out_root.size(), "OUT");
    }
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(TreeOf(out_root), c.written);
  }
}

// The update's files keep the new folder's time stamps; the settings file keeps its own.
TEST_F(DiffTool, CopiesKeepTheirTimeStamps) {
  MakeTree(old_root, {{"install.env", kSettings}, {"a.dat", "one"}});
  // Both files in the new folder get kNewSeconds, while the old install.env keeps kOldSeconds. The
  // copied install.env must therefore carry the new folder's stamp, and sub/a.dat checks a file
  // inside a folder that only the new tree has.
  MakeTree(new_root, {{"install.env", kSettings, kNewSeconds}, {"sub/a.dat", "two", kNewSeconds}});
  ASSERT_EQ(Execute("diff " + old_root + " " + new_root + " " + out_root).status, 0);
  for (const char* name : {"install.env", "sub/a.dat"}) {
    struct stat info;
    ASSERT_EQ(stat((out_root + "/" + name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mtim.tv_sec, kNewSeconds) << name;
  }
}

TEST_F(DiffTool, RefusesAnUpdateFolderThatHoldsAnything) {
  MakeTree(old_root, {{"install.env", kSettings}, {"a.dat", "one"}});
  MakeTree(new_root, {{"install.env", kSettings}, {"a.dat", "two"}});
  // An update folder that already holds mine.txt makes diff fail with status 1 and leave mine.txt
  // as it was.
  MakeTree(out_root, {{"mine.txt", "keep me"}});
  EXPECT_EQ(Execute("diff " + old_root + " " + new_root + " " + out_root).status, 1);
  EXPECT_EQ(TreeOf(out_root), std::vector<std::string>{"mine.txt=keep me"});
  // Only the file is removed, so out_root still exists but is empty; the next run shows that an
  // existing empty folder is accepted.
  fs::remove(out_root / fs::path("mine.txt"));
  EXPECT_EQ(Execute("diff " + old_root + " " + new_root + " " + out_root).status, 0);
  EXPECT_EQ(TreeOf(out_root), (std::vector<std::string>{"a.dat=two", "install.env=" + Env("")}));
  // An update folder inside the new folder is refused and is not created.
  EXPECT_EQ(Execute("diff " + old_root + " " + new_root + " " + new_root + "/inside").status, 1);
  EXPECT_FALSE(fs::exists(new_root + "/inside"));
}

// pack --from packs the diffed folder and leaves no folder of its own behind.
TEST_F(DiffTool, PackFromPacksOnlyWhatChanged) {
  MakeTree(old_root, {{"install.env", kSettings}, {"a.dat", "one"}, {"same.dat", "s"}, {"gone.dat", "g"}});
  MakeTree(new_root, {{"install.env", kSettings}, {"insttscr.rct", "RCT"}, {"a.dat", "two"}, {"same.dat", "s"},
                      {"bgm/new.ogg", "ogg"}});
  std::string stub = scratch.Path("Updata.exe");
  std::string exe = scratch.Path("Update.exe");
  fixture::WriteFile(stub, fixture::StubImage());
  ToolRun packed = Execute("pack --force --level 6 --stub " + stub + " --out " + exe + " --from " + old_root + " " +
                           new_root);
  ASSERT_EQ(packed.status, 0) << packed.out;
  EXPECT_FALSE(fs::exists(exe + ".diff"));
  // Giving --env to pack without --from must end with status 2, a different code from the status 1
  // of refused input.
  EXPECT_EQ(Execute("pack --stub " + stub + " --out " + scratch.Path("other.exe") + " --env " + old_root +
                    "/install.env " + new_root).status, 2);
  ASSERT_EQ(Execute("extract " + exe + " " + out_root).status, 0);
  // same.dat, which is unchanged, is left out; gone.dat appears only as a deletion line; and
  // insttscr.rct is carried along.
  EXPECT_EQ(TreeOf(out_root), (std::vector<std::string>{
                                  "a.dat=two", "bgm/", "bgm/new.ogg=ogg",
                                  "install.env=" + Env("[delfiles_afterinst]\r\ngone.dat\r\n-\r\n"),
                                  "insttscr.rct=RCT"}));
}

// Builds on DiffTool's Execute. SetUp writes the bare stub image before each test, and Pack passes
// the environment text through to Execute.
struct Reproducible : DiffTool {
  std::string stub = scratch.Path("Updata.exe");
  void SetUp() override { fixture::WriteFile(stub, fixture::StubImage()); }
  ToolRun Pack(const std::string& folder, const std::string& exe, const std::string& environment = "") {
    return Execute("pack --force --level 6 --stub " + stub + " --out " + exe + " " + folder, environment);
  }
};

// Makes 24 data files. File i holds i*37 copies of the letter 'a'+i%26 and is stamped
// kOldSeconds+i; for example, f3.dat holds 111 'd's stamped three seconds after kOldSeconds, and
// f0.dat is empty. The reversed flag changes only the order of creation, not the names, bytes or
// stamps.
std::vector<File> GameFiles(bool reversed) {
  std::vector<File> files = {{"install.env", kSettings}, {"insttscr.rct", "RCT"}};
  std::vector<File> game;
  for (int i = 0; i < 24; ++i) {
    game.push_back({"data/f" + std::to_string(i) + ".dat", std::string(static_cast<size_t>(i) * 37, 'a' + i % 26),
                    kOldSeconds + i});
  }
  if (reversed) std::reverse(game.begin(), game.end());
  files.insert(files.end(), game.begin(), game.end());
  return files;
}

// Names come back in the order directory_iterator yields them, unsorted, because that order is
// what the test compares.
std::vector<std::string> ListingOrder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// The same folder packs to the same bytes whatever the order the system lists it in and whatever
// the folders' own time stamps say.
// tmpfs lists a folder newest first, so two copies made in opposite orders list differently there;
// elsewhere (ext4 lists by name hash) the copies are made in the scratch folder.
struct OrderedPlace {
  std::string root;
  bool tmpfs = false;
  explicit OrderedPlace(const std::string& fallback) : root(fallback) {
    // mkdtemp fills in the XXXXXX in place and returns null on failure; root then stays the
    // fallback and tmpfs stays false.
    char pattern[] = "/dev/shm/zolmir-order.XXXXXX";
    if (fs::is_directory("/dev/shm") && mkdtemp(pattern)) {
      root = pattern;
      tmpfs = true;
    }
  }
  // Only the folder under /dev/shm is removed here; the fallback lies under the scratch target and
  // is not removed here.
  ~OrderedPlace() {
    if (tmpfs) fs::remove_all(root);
  }
};

TEST_F(Reproducible, SameFolderSameBytes) {
  OrderedPlace place(scratch.Path("ordered"));
  std::string first = place.root + "/first", second = place.root + "/second";
  MakeTree(first, GameFiles(false));
  MakeTree(second, GameFiles(true));
  // The second copy's data folder and root get kNewSeconds, so the folder stamps differ between
  // the copies while the file stamps are the same.
  struct timespec times[2] = {{kNewSeconds, 0}, {kNewSeconds, 0}};
  utimensat(AT_FDCWD, (second + "/data").c_str(), times, 0);
  utimensat(AT_FDCWD, second.c_str(), times, 0);
  // The listing orders are only required to differ on tmpfs, where creation order decides them.
  if (place.tmpfs) {
    EXPECT_NE(ListingOrder(first + "/data"), ListingOrder(second + "/data"));
  }
  ASSERT_EQ(Pack(first, scratch.Path("one.exe")).status, 0);
  ASSERT_EQ(Pack(second, scratch.Path("two.exe")).status, 0);
  // Packing the first copy again checks that repeating one pack gives the same bytes, not only
  // that the two copies agree.
  ASSERT_EQ(Pack(first, scratch.Path("three.exe")).status, 0);
  std::string one = fixture::ReadFile(scratch.Path("one.exe"));
  // The output must be larger than the stub alone, so an empty payload cannot pass.
  EXPECT_GT(one.size(), fixture::StubImage().size());
  EXPECT_TRUE(one == fixture::ReadFile(scratch.Path("two.exe")));
  EXPECT_TRUE(one == fixture::ReadFile(scratch.Path("three.exe")));
}

TEST_F(Reproducible, SourceDateEpochCapsTimeStamps) {
  // The cap lies 86400 seconds after kOldSeconds. newer.dat, stamped kNewSeconds, is later than
  // the cap and must be listed at the cap. older.dat is earlier and is listed unchanged, exactly
  // 86400 seconds before it.
  const int64_t epoch = kOldSeconds + 86400;  // 2020-09-14 12:26:40
  MakeTree(old_root, {{"install.env", kSettings}, {"insttscr.rct", "RCT"}, {"older.dat", "o", kOldSeconds},
                      {"newer.dat", "n", kNewSeconds}});
  std::string environment = "SOURCE_DATE_EPOCH=" + std::to_string(epoch);
  ASSERT_EQ(Pack(old_root, scratch.Path("one.exe"), environment).status, 0);
  ToolRun listed = Execute("list " + scratch.Path("one.exe"));
  ASSERT_EQ(listed.status, 0);
  std::string text = listed.out;
  EXPECT_NE(text.find("2020-09-14 12:26:40  newer.dat"), std::string::npos) << text;
  EXPECT_NE(text.find("2020-09-13 12:26:40  older.dat"), std::string::npos) << text;
  // A later stamp on the newer file changes nothing once capped.
  struct timespec times[2] = {{kNewSeconds + 5, 0}, {kNewSeconds + 5, 0}};
  utimensat(AT_FDCWD, (old_root + "/newer.dat").c_str(), times, 0);
  ASSERT_EQ(Pack(old_root, scratch.Path("two.exe"), environment).status, 0);
  EXPECT_TRUE(fixture::ReadFile(scratch.Path("one.exe")) == fixture::ReadFile(scratch.Path("two.exe")));
  // Without the variable the later stamp on newer.dat is kept, so this pack must differ from the
  // capped one.
  ASSERT_EQ(Pack(old_root, scratch.Path("three.exe")).status, 0);
  EXPECT_FALSE(fixture::ReadFile(scratch.Path("one.exe")) == fixture::ReadFile(scratch.Path("three.exe")));
  // A value that is not a number makes pack fail with status 1 and leaves no output file.
  EXPECT_EQ(Pack(old_root, scratch.Path("four.exe"), "SOURCE_DATE_EPOCH=soon").status, 1);
  EXPECT_FALSE(fs::exists(scratch.Path("four.exe")));
}

}  // namespace
