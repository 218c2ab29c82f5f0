// mkupdate init DIR: a commented starter install.env and a placeholder menu picture that pack as
// they stand.
#include <system_error>
#include <vector>

#include "files.h"
#include "image/rct_encode.h"
#include "shell/file_names.h"
#include "options.h"
#include "tool.h"

namespace {

// The picture is square, 240 by 240, so the same value is passed as both width and height to the
// encoder, and the pixel buffer holds 240 × 240 × 3 = 172,800 bytes.
constexpr uint32_t kPictureSide = 240;  // fits the menu's client height with a margin

// ASCII only, CR LF, comments behind "//" (a comment for both of the updater's readers).
const char kStarter[] =
    "// install.env: the settings of this update. Reference: docs/install-env.md\r\n"
    "// One setting a line: the key at the start, blanks, one value. A value cannot hold a\r\n"
    "// blank; write | for each space. Values hold 127 bytes at most. Saved in code page 932\r\n"
    "// (mkupdate pack converts a file saved as UTF-8, or as UTF-16 with its byte order mark).\r\n"
    "\r\n"
    "// The game's name: the updater's title is this name followed by the word for updater.\r\n"
    "TITLEBAR\tMy|Game\r\n"
    "// The game's registry key Software\\<REG_GLOBAL>\\<REG_LOCAL>, read in two hives:\r\n"
    "//   HKEY_LOCAL_MACHINE: the installation, IsInst (not 0: installed) and InstTo (its folder);\r\n"
    "//   HKEY_CURRENT_USER:  the installed version (the value CHKREG names) and the [reg] values.\r\n"
    "REG_GLOBAL\tMyCompany\r\n"
    "REG_LOCAL\tMyGame\r\n"
    "// The game's folder name, proposed when the player picks the folder.\r\n"
    "INSTTO\tMyGame\r\n"
    "// A file that must be in the game's folder (remove the // to use it).\r\n"
    "//KEYFILE\tgame.exe\r\n"
    "// The version gate: the value under HKEY_CURRENT_USER that holds the installed version, and\r\n"
    "// the range that may take this update (both ends included, whole numbers in ASCII digits).\r\n"
    "//CHKREG\tVersion\r\n"
    "//CHKREGVER\t1\r\n"
    "//CHKREGVERHIGH\t1\r\n"
    "// The readme button's label and the top-level .txt file it opens (\"-\" for no button).\r\n"
    "INSTREADME\t-\r\n"
    "//INSTREADMEFL\treadme.txt\r\n"
    "\r\n"
    "// Sections: a header, one item a line, and a line \"-\" that closes it. For example:\r\n"
    "//   [ini]                  INI entries of INI_FILE, section INI_SECTION (set both first;\r\n"
    "//                          a bare file name is a file in the Windows folder)\r\n"
    "//   InstallPath=REP_INSTALL\r\n"
    "//   -\r\n"
    "//   [reg]                  text values under the key above, in HKEY_CURRENT_USER\r\n"
    "//   \"Version\"=\"2\"\r\n"
    "//   -\r\n"
    "//   [delfiles_afterinst]   files to delete from the game's folder afterwards\r\n"
    "//   install.env\r\n"
    "//   -\r\n";

// Builds the pixels row by row from the top, three bytes a pixel. The first byte runs from 96 on
// the top row to 223 on the bottom row (96 + 239 × 128 / 240 = 96 + 127). The second runs from 48
// at the left to 111 at the right (48 + 239 × 64 / 240). The third is 32 throughout, so no value
// passes 255 and no cast wraps.
std::vector<uint8_t> PlaceholderPixels() {
  std::vector<uint8_t> bgr(static_cast<size_t>(kPictureSide) * kPictureSide * 3);
  for (uint32_t y = 0; y < kPictureSide; ++y) {
    for (uint32_t x = 0; x < kPictureSide; ++x) {
      // Row-major: pixel (x, y) starts at (y × 240 + x) × 3, so row 1 begins at byte 720.
      uint8_t* p = &bgr[(static_cast<size_t>(y) * kPictureSide + x) * 3];
      p[0] = static_cast<uint8_t>(96 + y * 128 / kPictureSide);
      p[1] = static_cast<uint8_t>(48 + x * 64 / kPictureSide);
      p[2] = 32;
    }
  }
  return bgr;
}

}  // namespace

int RunInit(int argc, char** argv) {
  CommandOptions options("init", "Writes a commented starter install.env and a placeholder menu picture "
                                 "insttscr.rct into DIR; mkupdate pack takes the folder as it stands.");
  options.AddPositional("DIR", "the folder to start (created when missing)");
  options.Require({"DIR"});
  int exit_code = 0;
  auto args = options.Parse(argc, argv, &exit_code);
  // An empty result means Parse has already ended the run, for example after --help or a bad
  // option, and has set exit_code to the code to return.
  if (!args) return exit_code;
  fs::path root = PathOption(*args, "DIR");
  std::error_code code;
  // The error is not checked here. If the folder cannot be made, the existence test finds nothing
  // and the write below fails with its own message.
  fs::create_directories(root, code);
  fs::path settings = root / kSettingsFileName;
  fs::path picture = root / kPictureFileName;
  // Both paths are tested before anything is written, so an existing install.env or picture is
  // never overwritten. With the error_code form, a path whose existence cannot be determined
  // counts as absent.
  for (const fs::path& p : {settings, picture}) {
    if (fs::exists(p, code)) return Fail(ShowPath(p) + ": already there; init writes only into a new folder");
  }
  std::vector<uint8_t> pixels = PlaceholderPixels();
  std::vector<uint8_t> rct = EncodeRctTC00(pixels.data(), kPictureSide, kPictureSide);
  // sizeof kStarter counts the array's terminating NUL; the − 1 drops it so the file ends with the
  // last CR LF. Because of ||, the picture is not written when the settings file fails.
  if (!WriteWholeFile(settings, std::string(kStarter, sizeof kStarter - 1)) ||
      !WriteWholeFile(picture, std::string(rct.begin(), rct.end()))) {
    return Fail(ShowPath(root) + ": cannot write into the folder");
  }
  // Prints the next steps with the folder as shown, ready to copy into a shell.
  Say(ShowPath(root) + ": install.env and insttscr.rct written; edit install.env, add the game's files, then");
  Say("  mkupdate check " + ShowPath(root));
  Say("  mkupdate pack --out Game_Update.exe " + ShowPath(root));
  return 0;
}
