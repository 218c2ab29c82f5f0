// Opening built updaters, and telling a bare updater stub from every other file.
#include "updater_file.h"

#include <cstring>
#include <system_error>

namespace {

constexpr uint16_t kMzSignature = 0x5A4D;
constexpr size_t kPeOffsetField = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550;
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kPe32Magic = 0x010B;
constexpr uint16_t kMachineAmd64 = 0x8664;  // the 64-bit build of the updater, for 64-bit-only test machines
constexpr uint16_t kPe32PlusMagic = 0x020B;
constexpr uint16_t kSubsystemGui = 2;
constexpr uint16_t kSubsystemConsole = 3;
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSymbolSize = 18;
constexpr size_t kSubsystemOffset = 68;  // in the optional header
// The data directories of PE32 and PE32+ images; entry 4, the certificate table of a signed
// image, gives a file offset and a size after the sections.
constexpr size_t kDirectoriesPe32 = 96;
constexpr size_t kDirectoriesPe32Plus = 112;
constexpr size_t kCertificateEntry = 4;
constexpr size_t kDirectoryEntrySize = 8;
// The menu dialog's resource name as the resource directory spells it (UTF-16LE).
constexpr char kMenuResource[] = "MAINDIALOG";

uint32_t U32(const std::string& b, size_t at) { return GetU32(reinterpret_cast<const unsigned char*>(b.data()) + at); }
uint16_t U16(const std::string& b, size_t at) { return GetU16(reinterpret_cast<const unsigned char*>(b.data()) + at); }

bool HoldsWideText(const std::string& bytes, const char* text) {
  std::string wide;
  for (const char* p = text; *p; ++p) {
    wide += *p;
    wide += '\0';
  }
  return bytes.find(wide) != std::string::npos;
}

}  // namespace

bool OpenUpdater(const fs::path& path, UpdaterFile* updater, ArchiveSource* source) {
  updater->file = OpenFile(path, "rb");
  if (!updater->file) return false;
  ArchiveBounds bounds;
  if (!FindArchiveBoundsInFile(updater->file, &bounds)) {
    fclose(updater->file);
    return false;
  }
  updater->end = bounds.end;
  updater->offset = bounds.start;
  updater->signed_file = bounds.signed_file;
  if (updater->offset > updater->end ||
      SeekFile64(updater->file, static_cast<int64_t>(updater->offset), SEEK_SET) != 0) {
    fclose(updater->file);
    return false;
  }
  *source = MakeFileSource(&updater->bounded, updater->file, updater->offset, updater->end);
  return true;
}

std::string JudgeStub(const std::string& b) {
  const char* not_an_image = "not a Windows program (a picture, a text or an archive?)";
  if (b.size() < kPeOffsetField + 4 || U16(b, 0) != kMzSignature) return not_an_image;
  size_t pe = U32(b, kPeOffsetField);
  if (pe > b.size() || b.size() - pe < 4 + kCoffHeaderSize || U32(b, pe) != kPeSignature) return not_an_image;
  size_t coff = pe + 4;
  uint16_t machine = U16(b, coff);
  uint16_t sections = U16(b, coff + 2);
  uint32_t symbols_at = U32(b, coff + 8);
  uint32_t symbols = U32(b, coff + 12);
  uint16_t optional_size = U16(b, coff + 16);
  size_t optional = coff + kCoffHeaderSize;
  if (b.size() - optional < optional_size || optional_size < kSubsystemOffset + 2) return not_an_image;
  uint16_t magic = U16(b, optional);
  if (!(machine == kMachineI386 && magic == kPe32Magic) && !(machine == kMachineAmd64 && magic == kPe32PlusMagic)) {
    return "a Windows program for another processor; the updater stub is the 32-bit Updata.exe";
  }
  uint16_t subsystem = U16(b, optional + kSubsystemOffset);
  if (subsystem == kSubsystemConsole) {
    return "a console program (mkupdate.exe?), not the updater stub Updata.exe";
  }
  if (subsystem != kSubsystemGui) return "not a Windows GUI program; the updater stub is Updata.exe";
  size_t table = optional + optional_size;
  if (b.size() - table < static_cast<size_t>(sections) * kSectionHeaderSize) return not_an_image;
  uint64_t image_end = table + static_cast<uint64_t>(sections) * kSectionHeaderSize;
  for (uint16_t i = 0; i < sections; ++i) {
    size_t header = table + i * kSectionHeaderSize;
    uint64_t end = static_cast<uint64_t>(U32(b, header + 20)) + U32(b, header + 16);
    if (U32(b, header + 16) && end > image_end) image_end = end;
  }
  // Builds with symbols keep the symbol table and its string table after the sections.
  if (symbols_at) {
    uint64_t strings = symbols_at + static_cast<uint64_t>(symbols) * kSymbolSize;
    if (strings + 4 <= b.size()) {
      uint64_t end = strings + U32(b, static_cast<size_t>(strings));
      if (end > image_end) image_end = end;
    }
  }
  size_t directories = optional + (magic == kPe32Magic ? kDirectoriesPe32 : kDirectoriesPe32Plus);
  size_t certificate = directories + kCertificateEntry * kDirectoryEntrySize;
  if (certificate + kDirectoryEntrySize <= optional + optional_size) {
    uint64_t end = static_cast<uint64_t>(U32(b, certificate)) + U32(b, certificate + 4);
    if (U32(b, certificate + 4) && end > image_end) image_end = end;
  }
  if (!HoldsWideText(b, kMenuResource)) return "a Windows program, but not this project's updater stub";
  if (b.size() > image_end) return "an updater that already carries a payload; give the bare Updata.exe";
  if (b.size() < image_end) return "a damaged Windows program (it ends inside its image)";
  return "";
}
