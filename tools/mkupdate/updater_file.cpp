// Opening built updaters, and telling a bare updater stub from every other file.
#include "updater_file.h"

#include <cstring>
#include <system_error>

namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kPe32Magic = 0x010B;
constexpr uint16_t kMachineAmd64 = 0x8664;  // the 64-bit build of the updater, for 64-bit-only test machines
constexpr uint16_t kPe32PlusMagic = 0x020B;
constexpr uint16_t kSubsystemGui = 2;
constexpr uint16_t kSubsystemConsole = 3;
constexpr size_t kSymbolSize = 18;
constexpr size_t kSubsystemOffset = 68;  // in the optional header
// The menu dialog's resource name as the resource directory spells it (UTF-16LE).
constexpr char kMenuResource[] = "MAINDIALOG";

uint32_t U32(const std::string& b, size_t at) { return GetU32(reinterpret_cast<const unsigned char*>(b.data()) + at); }

bool ReadString(void* context, uint64_t offset, void* buffer, size_t size) {
  const std::string* bytes = static_cast<const std::string*>(context);
  if (offset > bytes->size() || bytes->size() - offset < size) return false;
  memcpy(buffer, bytes->data() + offset, size);
  return true;
}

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
  PeLayout pe;
  if (!ReadPeLayout(b.size(), ReadString, const_cast<std::string*>(&b), &pe) ||
      pe.optional_size < kSubsystemOffset + 2) {
    return not_an_image;
  }
  if (!(pe.machine == kMachineI386 && pe.magic == kPe32Magic) &&
      !(pe.machine == kMachineAmd64 && pe.magic == kPe32PlusMagic)) {
    return "a Windows program for another processor; the updater stub is the 32-bit Updata.exe";
  }
  if (pe.subsystem == kSubsystemConsole) {
    return "a console program (mkupdate.exe?), not the updater stub Updata.exe";
  }
  if (pe.subsystem != kSubsystemGui) return "not a Windows GUI program; the updater stub is Updata.exe";
  uint64_t image_end = pe.image_end;
  // Builds with symbols keep the symbol table and its string table after the sections.
  if (pe.symbol_table) {
    uint64_t strings = pe.symbol_table + static_cast<uint64_t>(pe.symbol_count) * kSymbolSize;
    if (strings + 4 <= b.size()) {
      uint64_t end = strings + U32(b, static_cast<size_t>(strings));
      if (end > image_end) image_end = end;
    }
  }
  // A signed stub ends with its certificate table.
  if (pe.certificate_size) {
    uint64_t end = static_cast<uint64_t>(pe.certificate_table) + pe.certificate_size;
    if (end > image_end) image_end = end;
  }
  if (!HoldsWideText(b, kMenuResource)) return "a Windows program, but not this project's updater stub";
  if (b.size() > image_end) return "an updater that already carries a payload; give the bare Updata.exe";
  if (b.size() < image_end) return "a damaged Windows program (it ends inside its image)";
  return "";
}
