// mkupdate's outputs as a maker meets them: a pack is whole or absent (two packs to one output,
// an interrupted pack, a missing output folder), what it leaves out and what it says it did;
// extract never writes over a file unasked and names the file it could not write; list and
// verify tell a bare updater and a download cut short from a damaged one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "archive_fixture.h"
#include "image/rct_encode.h"

namespace {

// Put sets this as both access and modification time on every file it writes; the extract test
// reads it back to show that extract restores each packed file's time.
constexpr int64_t kStampSeconds = 1600000000;  // 2020-09-13
// Tab-separated key and value lines with CRLF endings; its length without the closing null is one
// of the four inputs in the byte total that the summary test expects.
constexpr char kSettings[] = "TITLEBAR\tTest|Game\r\nREG_GLOBAL\tMaker\r\n";
// Bounded waits for the programs a test starts.
constexpr auto kPollStep = std::chrono::milliseconds(5);
// With kPollStep this caps each wait at 6000 × 5 ms = 30 seconds, both in WaitFor and in the
// search for a pack's temporary file.
constexpr int kPolls = 6000;

// Holds one run's results. status is the exit code, or -1 when the program did not exit normally
// (for example, when killed by a signal). out and err are the whole captured streams.
struct ToolResult {
  int status;
  std::string out;
  std::string err;
};

// Builds a 200×150 picture of one flat grey, 3 bytes per pixel in BGR order, encoded as RCT; every
// test's folder uses it as insttscr.rct.
std::string Picture() {
  std::vector<uint8_t> bgr(200 * 150 * 3, 0x40);
  std::vector<uint8_t> rct = EncodeRctTC00(bgr.data(), 200, 150);
  return std::string(rct.begin(), rct.end());
}

void Put(const std::string& root, const std::string& name, const std::string& bytes) {
  // Creates each parent folder in a '/'-separated name before writing, so "data/d3/f13.dat" makes
  // "data" and then "data/d3". A mkdir that fails because the folder already exists is ignored.
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    mkdir((root + "/" + name.substr(0, slash)).c_str(), 0777);
  }
  fixture::WriteFile(root + "/" + name, bytes);
  // Index 0 is the access time and index 1 the modification time, so every written file carries
  // the same known stamp.
  struct timespec times[2] = {{kStampSeconds, 0}, {kStampSeconds, 0}};
  utimensat(AT_FDCWD, (root + "/" + name).c_str(), times, 0);
}

// Keeps only lines that end in '\n', so text after the last newline is dropped: "a\nb" gives {"a"}
// and "" gives nothing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Each test gets a fresh scratch area: a stub image named Updata.exe, a game folder of four files
// with one subfolder, and an empty built folder for outputs. Members initialise in declaration
// order, so scratch must stay first.
struct Outputs : testing::Test {
  fixture::Target scratch;
  std::string stub = scratch.Path("Updata.exe");
  std::string game = scratch.Path("game");
  std::string built = scratch.Path("built");
  std::string out = built + "/Game_Update.exe";

  void SetUp() override {
    fixture::WriteFile(stub, fixture::StubImage());
    mkdir(game.c_str(), 0777);
    mkdir(built.c_str(), 0777);
    Put(game, "install.env", kSettings);
    Put(game, "insttscr.rct", Picture());
    Put(game, "readme.txt", "readme\r\n");
    Put(game, "data/script.txt", "script\r\n");
  }

  // Runs through the shell with stdin from /dev/null, so nothing can answer a prompt. Both streams
  // go to files, so neither is a terminal. Arguments are pasted in unquoted, so a path with spaces
  // needs its own quotes.
  ToolResult Execute(const std::string& arguments, const std::string& tool = MKUPDATE_EXE) {
    std::string o = scratch.Path("stdout.txt"), e = scratch.Path("stderr.txt");
    int status = system((tool + " " + arguments + " >" + o + " 2>" + e + " </dev/null").c_str());
    return ToolResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, fixture::ReadFile(o), fixture::ReadFile(e)};
  }
  // Every pack uses the fixture stub and level 6; extra options come before the folder, which
  // stays the last argument.
  ToolResult Pack(const std::string& extra = "") {
    return Execute("pack --stub " + stub + " --out " + out + " --level 6 " + extra + " " + game);
  }
  // Starts a pack in the background: its process id.
  pid_t StartPack(const std::string& target, const std::vector<std::string>& extra = {}) {
    // Forks instead of calling system so that the caller holds the pack's own process id, to
    // signal it and reap it.
    pid_t child = fork();
    if (child == 0) {
      // Output is thrown away because two packs may run at once, and only their exit status and
      // output file are checked.
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<std::string> words = {MKUPDATE_EXE, "pack", "--stub", stub, "--out", target, "--level", "6"};
      words.insert(words.end(), extra.begin(), extra.end());
      words.push_back(game);
      std::vector<char*> argv;
      // execv takes non-const char*; the pointers stay valid because words does not change after
      // this loop.
      for (std::string& w : words) argv.push_back(&w[0]);
      argv.push_back(nullptr);
      execv(MKUPDATE_EXE, argv.data());
      // Reached only if execv fails. _exit keeps the child from running the test process's exit
      // handlers or flushing its copied buffers.
      _exit(127);
    }
    return child;
  }
};

// Polls with WNOHANG so that a hung pack cannot stall the suite. On timeout it kills and reaps the
// child, records a failure, and returns the status of the killed child.
int WaitFor(pid_t child) {
  int status = 0;
  for (int i = 0; i < kPolls; ++i) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(kPollStep);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  ADD_FAILURE() << "the pack did not end in time";
  return status;
}

// Two packs of one 300-file folder to one output, started together, again and again: the file
// left is always whole (it verifies, and it is a lone pack's bytes) and nothing lies beside it.
TEST_F(Outputs, TwoPacksToOneOutputLeaveOneWholeFile) {
  // Spreads 300 files over the subfolders d0 to d9. Sizes are i×613 mod 20000, so file 0 is empty
  // and file 33 has 20229 mod 20000 = 229 bytes.
  constexpr int kFiles = 300;
  constexpr int kRounds = 12;
  for (int i = 0; i < kFiles; ++i) {
    std::string bytes(static_cast<size_t>(i) * 613 % 20000, '\0');
    // Each byte mixes its position with the file number, so no two files share their contents.
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * (i + 7) ^ (k >> 5));
    Put(game, "data/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".dat", bytes);
  }
  ASSERT_EQ(Pack().status, 0);
  // A pack run alone gives the reference bytes that each racing round must leave.
  const std::string lone = fixture::ReadFile(out);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Removing the output makes each round start with it absent, so both racers create it rather
    // than write over the last round's file.
    remove(out.c_str());
    // The racers use different --jobs counts, yet the output must still match the lone pack byte
    // for byte.
    pid_t first = StartPack(out, {"--jobs", "2"});
    pid_t second = StartPack(out, {"--jobs", "1"});
    int first_status = WaitFor(first), second_status = WaitFor(second);
    EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
    EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0);
    EXPECT_TRUE(fixture::ReadFile(out) == lone);
    // Only the output may remain: no temporary file from either racer is left beside it.
    EXPECT_EQ(fixture::List(built), std::vector<std::string>{"Game_Update.exe"});
  }
  EXPECT_EQ(Execute("verify " + out).status, 0);
}

// Ctrl-C (SIGINT), a closed terminal (SIGHUP) or SIGTERM while a pack writes: its temporary goes.
TEST_F(Outputs, InterruptedPackLeavesNothing) {
  // Fills 48 MiB (48 << 20 bytes) with the high byte of a linear congruential sequence, so the
  // pack writes long enough to be caught in the act.
  std::string big(48u << 20, '\0');
  uint32_t noise = 12345;
  for (char& c : big) c = static_cast<char>((noise = noise * 1103515245u + 12345u) >> 24);
  Put(game, "data/big.dat", big);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    pid_t child = StartPack(out, {"--jobs", "1"});
    bool writing = false;
    for (int i = 0; i < kPolls && !writing; ++i) {
      // Any name in built other than the final output counts as the pack's temporary file. built
      // starts each round empty because the previous round checked it.
      for (const std::string& name : fixture::List(built)) writing = writing || name != "Game_Update.exe";
      if (!writing) std::this_thread::sleep_for(kPollStep);
    }
    ASSERT_TRUE(writing) << "the pack made no temporary";
    // The signal is sent only once the temporary exists, so the test checks that a partial file is
    // removed, not a pack that never began.
    kill(child, signal_number);
    int status = WaitFor(child);
    // The pack must die by the same signal rather than exit normally.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    EXPECT_EQ(fixture::List(built), std::vector<std::string>{});
  }
}

TEST_F(Outputs, MissingOutputFolderGivesTheSystemsReason) {
  // Reassigning out changes the --out path that Pack builds.
  out = scratch.Path("no_such_folder/Game_Update.exe");
  ToolResult run = Pack();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot create the output in " + scratch.Path("no_such_folder") +
                         ": No such file or directory"),
            std::string::npos)
      << run.err;
}

TEST_F(Outputs, PackSaysWhatItDidInOneLineAndNothingWithQuiet) {
  ToolResult run = Pack();
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  const std::string& summary = lines[0];
  // rfind at 0 checks that the summary starts with this prefix: four files (install.env,
  // insttscr.rct, readme.txt, data/script.txt) and one folder (data).
  EXPECT_EQ(summary.rfind(out + ": written: 4 files, 1 folder, ", 0), 0u) << summary;
  // Adds the four input sizes: the settings without the null, the picture, and "readme\r\n" and
  // "script\r\n" at 8 bytes each.
  uint64_t bytes_in = sizeof kSettings - 1 + Picture().size() + 8 + 8;
  uint64_t bytes_out = fixture::ReadFile(out).size();
  EXPECT_NE(summary.find(std::to_string(bytes_in) + " bytes in, " + std::to_string(bytes_out) + " bytes out ("),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("; stub " + stub + " "), std::string::npos) << summary;
  EXPECT_EQ(run.err, "");  // no progress where standard error is no terminal

  // This second pack writes over the first one's output, and --quiet leaves both streams empty.
  ToolResult quiet = Pack("--quiet");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  ToolResult check = Execute("check --quiet " + game);
  EXPECT_EQ(check.out + check.err, "");
}

// The litter Windows and macOS leave, and the output itself inside the folder, stay out of the pack.
TEST_F(Outputs, PackLeavesOutLitterAndItsOwnOutput) {
  Put(game, "Thumbs.db", "thumbs");
  Put(game, "data/desktop.ini", "[.ShellClassInfo]");
  Put(game, ".DS_Store", "mac");
  // Putting the output inside the packed folder means the second pack finds the first pack's
  // output among its inputs.
  out = game + "/Game_Update.exe";
  ASSERT_EQ(Pack().status, 0);
  ToolResult twice = Pack();
  ASSERT_EQ(twice.status, 0);
  EXPECT_NE(twice.err.find("Game_Update.exe: the output lies inside the packed folder; left out of the pack"),
            std::string::npos)
      << twice.err;
  // The left-out files are listed sorted, with backslashes for those in subfolders.
  EXPECT_NE(twice.err.find("left out of the pack (files Windows or macOS make by themselves): .DS_Store, Thumbs.db, "
                           "data\\desktop.ini"),
            std::string::npos)
      << twice.err;
  ToolResult listed = Execute("list " + out);
  ASSERT_EQ(listed.status, 0);
  for (const char* gone : {"Thumbs.db", "desktop.ini", ".DS_Store", "Game_Update.exe"}) {
    EXPECT_EQ(listed.out.find(gone), std::string::npos) << gone;
  }
  EXPECT_NE(listed.out.find("data\\script.txt"), std::string::npos);
}

TEST_F(Outputs, ListHasColumnHeadings) {
  ASSERT_EQ(Pack().status, 0);
  std::vector<std::string> lines = Lines(Execute("list " + out).out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "        size       stored          time (UTC)  name");
  // The last 13 characters are two spaces plus the 11 of "install.env", so the first entry is
  // install.env, with the name in the last column.
  EXPECT_EQ(lines[2].substr(lines[2].size() - 13), "  install.env");
}

// What list and verify say of a file that has no payload to read.
TEST_F(Outputs, ListAndVerifyTellWhyThereIsNoPayload) {
  ASSERT_EQ(Pack().status, 0);
  const std::string packed = fixture::ReadFile(out);
  const std::string bare = fixture::StubImage();
  const std::string cut = scratch.Path("cut.exe");
  // Keeps the stub plus 60 bytes of payload: the file starts as an updater but ends inside its
  // payload, as an interrupted download would.
  fixture::WriteFile(cut, packed.substr(0, bare.size() + 60));
  const struct {
    const char* label;
    std::string path;
    std::string said;
  } cases[] = {
      {"no file", scratch.Path("absent.exe"), ": no such file"},
      {"bare updater", stub, ": the bare updater, without a payload (mkupdate pack puts one behind it)"},
      {"download cut short", cut, ": cut short: at least "},
      {"a text", game + "/readme.txt", ": not an updater (not a Windows program)"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"list", "verify"}) {
      SCOPED_TRACE(std::string(c.label) + ", " + command);
      ToolResult run = Execute(std::string(command) + " " + c.path);
      EXPECT_EQ(run.status, 1);
      // Each error starts with "mkupdate: ", the path, then the reason; in the cut-short case only
      // the start of the reason is fixed.
      EXPECT_EQ(run.err.rfind("mkupdate: " + c.path + c.said, 0), 0u) << run.err;
    }
  }
}

TEST_F(Outputs, ExtractWritesOverNothingUnlessForced) {
  ASSERT_EQ(Pack().status, 0);
  std::string into = scratch.Path("into");
  mkdir(into.c_str(), 0777);
  // keep.txt is not in the pack and must survive even the forced extract.
  Put(into, "keep.txt", "mine");
  Put(into, "data/script.txt", "edited by the maker");
  ToolResult refused = Execute("extract " + out + " " + into);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "mkupdate: " + into + "/data/script.txt: already there; extract writes no file over another "
                         "(--force overwrites)\n");
  EXPECT_EQ(fixture::ReadFile(into + "/data/script.txt"), "edited by the maker");
  EXPECT_FALSE(fixture::Exists(into + "/install.env"));

  ToolResult forced = Execute("extract --force " + out + " " + into);
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(fixture::ReadFile(into + "/data/script.txt"), "script\r\n");
  EXPECT_EQ(fixture::ReadFile(into + "/keep.txt"), "mine");
  struct stat info;
  ASSERT_EQ(stat((into + "/data/script.txt").c_str(), &info), 0);
  // The extracted file gets the packed modification time, which Put set to kStampSeconds.
  EXPECT_EQ(info.st_mtim.tv_sec, kStampSeconds);
  EXPECT_EQ(Execute("extract --quiet --force " + out + " " + into).out, "");
}

// A file extract cannot write is named with the system's reason; the updater is not blamed.
TEST_F(Outputs, ExtractNamesTheFileItCannotWrite) {
  ASSERT_EQ(Pack().status, 0);
  std::string into = scratch.Path("into");
  mkdir(into.c_str(), 0777);
  // A folder named readme.txt, holding a file, stands where the packed readme.txt must go, so
  // writing it fails even with --force.
  mkdir((into + "/readme.txt").c_str(), 0777);
  Put(into, "readme.txt/inside", "a folder where the file goes");
  ToolResult run = Execute("extract --force " + out + " " + into);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("mkupdate: " + into + "/readme.txt: cannot be written: ", 0), 0u) << run.err;
  // The message must not call the updater damaged, because the fault lies in the target folder.
  EXPECT_EQ(run.err.find("damaged"), std::string::npos) << run.err;

  std::string blocked = scratch.Path("a file");
  fixture::WriteFile(blocked, "x");
  // The target's parent is a plain file, so creating the folder fails with "Not a directory". The
  // single quotes keep the space in "a file" inside one argument.
  ToolResult under_file = Execute("extract " + out + " '" + blocked + "/sub'");
  EXPECT_EQ(under_file.status, 1);
  EXPECT_EQ(under_file.err, "mkupdate: " + blocked + "/sub: cannot create the folder: Not a directory\n");
}

// cmd hands "DIR\" on as DIR" with the rest of the line glued to it: read as the folder, with a note.
TEST_F(Outputs, TrailingQuoteAfterAFolderIsReadAsTheFolder) {
  // Shell single quotes pass the folder, a stray quote and the --out part as one argument; the
  // output appearing at out shows the tool read --out from that argument.
  ToolResult run = Execute("pack --stub " + stub + " '" + game + "\" --out " + out + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fixture::Exists(out));
  EXPECT_NE(run.err.find("mkupdate: note: the argument " + game + "\" --out " + out), std::string::npos) << run.err;
  // check also accepts the folder with the stray trailing quote.
  ToolResult check = Execute("check '" + game + "\"'");
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "no findings: the folder packs as it stands\n");
}

// A folder as the only argument (dropped on the tool): checked and packed beside itself.
TEST_F(Outputs, FolderAsTheOnlyArgumentPacksBesideIt) {
  std::string tools = scratch.Path("tool");
  mkdir(tools.c_str(), 0777);
  // Puts a copy of the tool beside an Updata.exe, so it packs without --stub.
  std::string tool = tools + "/mkupdate";
  fixture::WriteFile(tool, fixture::ReadFile(MKUPDATE_EXE));
  chmod(tool.c_str(), 0755);
  fixture::WriteFile(tools + "/Updata.exe", fixture::StubImage());

  // Passes the folder as the only argument. The output goes next to the folder and is named after
  // it, as game_Update.exe.
  ToolResult run = Execute(game, tool);
  EXPECT_EQ(run.status, 0) << run.err;
  std::string made = scratch.Path("game_Update.exe");
  ASSERT_TRUE(fixture::Exists(made));
  // The summary is the last line of stdout, after whatever the check prints first.
  EXPECT_EQ(Lines(run.out).back().rfind(made + ": written: 4 files, 1 folder, ", 0), 0u) << run.out;
  EXPECT_EQ(Execute("verify " + made).status, 0);

  // Never over an existing file without asking (no one answers here).
  fixture::WriteFile(made, "the maker's own file");
  // A trailing slash names the same folder, so it aims at the same output.
  ToolResult again = Execute(game + "/", tool);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(fixture::ReadFile(made), "the maker's own file");
  EXPECT_NE(again.err.find(made + ": already there; nothing written"), std::string::npos) << again.err;

  // With an error nothing is written.
  remove(made.c_str());
  // Removing install.env makes the run fail, and no output file may appear.
  remove((game + "/install.env").c_str());
  EXPECT_EQ(Execute(game, tool).status, 1);
  EXPECT_FALSE(fixture::Exists(made));
}

}  // namespace
