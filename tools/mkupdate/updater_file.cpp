// Opening built updaters, and telling a bare updater stub from every other file.
#include "updater_file.h"

#include <cstring>
#include <system_error>

#include "console.h"
#include "payload/delta.h"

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

// Where the stub's own bytes end: its sections, and the symbol table a build with symbols keeps
// after them.
uint64_t StubEnd(const PeLayout& pe, uint64_t size, ReadAtFunction read_at, void* context) {
  uint64_t image_end = pe.image_end;
  if (pe.symbol_table) {
    uint64_t strings = pe.symbol_table + static_cast<uint64_t>(pe.symbol_count) * kSymbolSize;
    unsigned char length[4];
    if (strings + 4 <= size && read_at(context, strings, length, sizeof length)) {
      uint64_t end = strings + GetU32(length);
      if (end > image_end) image_end = end;
    }
  }
  return image_end;
}

// A payload that starts at `start` but ends before its end marker and trailer: how many bytes
// are missing at least, or 0 when that cannot be told.
uint64_t MissingBytes(FILE* file, uint64_t start, uint64_t size) {
  FileSource bounded;
  if (SeekFile64(file, static_cast<int64_t>(start), SEEK_SET) != 0) return 0;
  ArchiveSource source = MakeFileSource(&bounded, file, start, size);
  EntryHeader header;
  for (;;) {
    HeaderResult result = ReadEntryHeader(&source, &header);
    if (result == HeaderResult::End) return size - bounded.position < kTrailerSize ? kTrailerSize : 0;
    if (result != HeaderResult::Entry) return 0;
    if (header.file_size == kFolderFileSize) continue;
    uint64_t entry_end = bounded.position + kTimeStampSize + static_cast<uint64_t>(header.stored_size);
    if (entry_end > size) return entry_end - size + kNameLengthSize + kEndMarkerPadding + kTrailerSize;
    source.skip(source.context, kTimeStampSize + static_cast<uint64_t>(header.stored_size));
  }
}

}  // namespace

std::string DescribeMissingPayload(const fs::path& path) {
  std::error_code code;
  if (!fs::exists(path, code)) return "no such file";
  if (fs::is_directory(path, code)) return "a folder, not an updater";
  FILE* file = OpenFile(path, "rb");
  if (!file) return "cannot be opened: " + LastSystemReason();
  uint64_t size = fs::file_size(path, code);
  PeLayout pe;
  std::string text;
  if (code || !ReadPeLayout(size, ReadFileAt, file, &pe)) {
    text = "not an updater (not a Windows program)";
  } else if (size <= StubEnd(pe, size, ReadFileAt, file)) {
    std::string bytes;
    text = ReadWholeFile(path, &bytes) && JudgeStub(bytes).empty()
               ? "the bare updater, without a payload (mkupdate pack puts one behind it)"
               : "a Windows program without a payload";
  } else {
    uint64_t missing = MissingBytes(file, StubEnd(pe, size, ReadFileAt, file), size);
    text = missing ? "cut short: at least " + std::to_string(missing) + " bytes are missing (the download did not finish?)"
                   : "no payload this tool can read: cut short (the download did not finish?) or not an updater";
  }
  fclose(file);
  return text;
}

bool OpenUpdater(const fs::path& path, UpdaterFile* updater, ArchiveSource* source) {
  updater->file = OpenFile(path, "rb");
  if (!updater->file) return false;
  ArchiveBounds bounds;
  if (!FindArchiveBoundsInFile(updater->file, &bounds)) {
    fclose(updater->file);
    return false;
  }
  PeLayout pe;
  uint64_t size = 0;
  if (SeekFile64(updater->file, 0, SEEK_END) == 0) size = static_cast<uint64_t>(TellFile64(updater->file));
  // A trailer that points into the program itself is the last bytes of a file cut short.
  if (ReadPeLayout(size, ReadFileAt, updater->file, &pe) && bounds.start < pe.image_end) {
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
  // Builds with symbols keep the symbol table and its string table after the sections.
  uint64_t image_end = StubEnd(pe, b.size(), ReadString, const_cast<std::string*>(&b));
  // A signed stub ends with its certificate table.
  if (pe.certificate_size) {
    uint64_t end = static_cast<uint64_t>(pe.certificate_table) + pe.certificate_size;
    if (end > image_end) image_end = end;
  }
  if (!HoldsWideText(b, kMenuResource)) return "a Windows program, but not this project's updater stub";
  // The marker may follow the image, so that a stub can be given it without being built again.
  const bool marked = b.size() == image_end + kAppliesDeltasMarkerSize &&
                      b.compare(image_end, kAppliesDeltasMarkerSize, kAppliesDeltasMarker) == 0;
  if (b.size() > image_end && !marked) return "an updater that already carries a payload; give the bare Updata.exe";
  if (b.size() < image_end) return "a damaged Windows program (it ends inside its image)";
  return "";
}

bool StubAppliesDeltas(const std::string& bytes) {
  return bytes.find(kAppliesDeltasMarker, 0, kAppliesDeltasMarkerSize) != std::string::npos;
}
