// Finding the trailer of an updater file, before a signature's certificate table when there is one.
#include "payload/archive_bounds.h"

#include "payload/archive.h"

namespace {

constexpr uint16_t kDosMagic = 0x5A4D;           // "MZ"
constexpr uint64_t kPeOffsetField = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550;    // "PE\0\0"
constexpr uint64_t kPeSignatureSize = 4;
constexpr uint64_t kCoffSectionCount = 2;
constexpr uint64_t kCoffSymbolTable = 8;
constexpr uint64_t kCoffSymbolCount = 12;
constexpr uint64_t kCoffOptionalHeaderSize = 16;
constexpr uint64_t kCoffHeaderSize = 20;
constexpr uint64_t kSubsystem = 68;               // in the optional header, both kinds
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint64_t kDirectoryCountPe32 = 92;
constexpr uint64_t kDirectoriesPe32 = 96;
constexpr uint64_t kDirectoryCountPe32Plus = 108;
constexpr uint64_t kDirectoriesPe32Plus = 112;
constexpr uint64_t kDirectorySize = 8;
constexpr uint32_t kSecurityDirectory = 4;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kSectionRawSize = 16;
constexpr uint64_t kSectionRawOffset = 20;
constexpr uint32_t kMaxSections = 96;            // the loader's own limit
constexpr uint64_t kMaxPadding = 7;              // signing pads to a multiple of 8
// The end marker and the zero bytes after it close every finished archive.
constexpr uint64_t kClosingZeros = kNameLengthSize + kEndMarkerPadding;

struct Reader {
  uint64_t size;
  ReadAtFunction read_at;
  void* context;

  bool Bytes(uint64_t offset, void* buffer, uint64_t count) const {
    return offset <= size && size - offset >= count &&
           read_at(context, offset, buffer, static_cast<size_t>(count));
  }
  bool U16(uint64_t offset, uint16_t* value) const {
    unsigned char field[2];
    if (!Bytes(offset, field, sizeof field)) return false;
    *value = GetU16(field);
    return true;
  }
  bool U32(uint64_t offset, uint32_t* value) const {
    unsigned char field[4];
    if (!Bytes(offset, field, sizeof field)) return false;
    *value = GetU32(field);
    return true;
  }
  bool Zeros(uint64_t offset, uint64_t count) const {
    unsigned char bytes[kClosingZeros + kMaxPadding];
    if (count > sizeof bytes || !Bytes(offset, bytes, count)) return false;
    for (uint64_t i = 0; i < count; ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  }
};

struct SignedLayout {
  uint64_t table;      // file offset of the certificate table, which runs to the end
  uint64_t image_end;  // one past the last byte of the headers and sections
};

// The certificate table and the image's end, when the header names a table that ends exactly
// at the end of the file; false for anything else, a header that makes no sense included.
bool FindCertificateTable(const Reader& file, SignedLayout* layout) {
  PeLayout pe;
  if (!ReadPeLayout(file.size, file.read_at, file.context, &pe)) return false;
  const uint64_t table = pe.certificate_table;
  const uint64_t size = pe.certificate_size;
  if (table == 0 || size == 0 || table > file.size || size != file.size - table) return false;
  if (pe.image_end > table) return false;
  layout->table = table;
  layout->image_end = pe.image_end;
  return true;
}

// The trailer before the certificate table: the first candidate, fewest padding bytes first,
// that describes a whole archive after the image. A candidate with too little padding reads
// the true trailer shifted, which points into the image; one with too much never comes first.
bool FindSignedTrailer(const Reader& file, const SignedLayout& layout, ArchiveBounds* bounds) {
  for (uint64_t padding = 0; padding <= kMaxPadding; ++padding) {
    if (layout.table < layout.image_end + kClosingZeros + kTrailerSize + padding) return false;
    if (padding > 0 && !file.Zeros(layout.table - padding, 1)) return false;
    const uint64_t trailer = layout.table - padding - kTrailerSize;
    uint32_t start = 0;
    if (!file.U32(trailer, &start)) return false;
    if (start < layout.image_end || uint64_t(start) + kClosingZeros > trailer) continue;
    if (!file.Zeros(trailer - kClosingZeros, kClosingZeros)) continue;
    *bounds = ArchiveBounds{start, trailer, true};
    return true;
  }
  return false;
}

}  // namespace

bool ReadFileAt(void* context, uint64_t offset, void* buffer, size_t size) {
  FILE* file = static_cast<FILE*>(context);
  return SeekFile64(file, static_cast<int64_t>(offset), SEEK_SET) == 0 &&
         fread(buffer, 1, size, file) == size;
}

bool ReadPeLayout(uint64_t file_size, ReadAtFunction read_at, void* context, PeLayout* layout) {
  const Reader file{file_size, read_at, context};
  *layout = PeLayout{};
  uint16_t dos_magic = 0;
  uint32_t pe = 0;
  uint32_t signature = 0;
  if (!file.U16(0, &dos_magic) || dos_magic != kDosMagic || !file.U32(kPeOffsetField, &pe) ||
      !file.U32(pe, &signature) || signature != kPeSignature) {
    return false;
  }
  const uint64_t coff = uint64_t(pe) + kPeSignatureSize;
  const uint64_t optional = coff + kCoffHeaderSize;
  uint16_t sections = 0;
  if (!file.U16(coff, &layout->machine) || !file.U16(coff + kCoffSectionCount, &sections) ||
      !file.U32(coff + kCoffSymbolTable, &layout->symbol_table) ||
      !file.U32(coff + kCoffSymbolCount, &layout->symbol_count) ||
      !file.U16(coff + kCoffOptionalHeaderSize, &layout->optional_size) ||
      optional > file_size || file_size - optional < layout->optional_size) {
    return false;
  }
  if (layout->optional_size >= kSubsystem + 2 && !file.U16(optional + kSubsystem, &layout->subsystem)) {
    return false;
  }
  if (layout->optional_size >= 2 && !file.U16(optional, &layout->magic)) return false;
  uint64_t count_field = 0;
  uint64_t directories = 0;
  if (layout->magic == kMagicPe32) {
    count_field = kDirectoryCountPe32;
    directories = kDirectoriesPe32;
  } else if (layout->magic == kMagicPe32Plus) {
    count_field = kDirectoryCountPe32Plus;
    directories = kDirectoriesPe32Plus;
  }
  const uint64_t security = directories + kSecurityDirectory * kDirectorySize;
  uint32_t count = 0;
  if (directories != 0 && layout->optional_size >= security + kDirectorySize &&
      file.U32(optional + count_field, &count) && count > kSecurityDirectory &&
      (!file.U32(optional + security, &layout->certificate_table) ||
       !file.U32(optional + security + 4, &layout->certificate_size))) {
    return false;
  }
  if (sections > kMaxSections) return false;
  const uint64_t section_table = optional + layout->optional_size;
  layout->image_end = section_table + uint64_t(sections) * kSectionHeaderSize;
  for (uint32_t i = 0; i < sections; ++i) {
    const uint64_t header = section_table + uint64_t(i) * kSectionHeaderSize;
    uint32_t raw_size = 0;
    uint32_t raw_offset = 0;
    if (!file.U32(header + kSectionRawSize, &raw_size) ||
        !file.U32(header + kSectionRawOffset, &raw_offset)) {
      return false;
    }
    if (raw_size != 0 && uint64_t(raw_offset) + raw_size > layout->image_end) {
      layout->image_end = uint64_t(raw_offset) + raw_size;
    }
  }
  return true;
}

bool FindArchiveBounds(uint64_t file_size, ReadAtFunction read_at, void* context,
                       ArchiveBounds* bounds) {
  const Reader file{file_size, read_at, context};
  if (file_size < kTrailerSize) return false;
  SignedLayout layout;
  if (FindCertificateTable(file, &layout) && FindSignedTrailer(file, layout, bounds)) return true;
  uint32_t start = 0;
  if (!file.U32(file_size - kTrailerSize, &start)) return false;
  *bounds = ArchiveBounds{start, file_size - kTrailerSize, false};
  return true;
}

bool FindArchiveBoundsInFile(FILE* file, ArchiveBounds* bounds) {
  if (SeekFile64(file, 0, SEEK_END) != 0) return false;
  const int64_t size = TellFile64(file);
  if (size < 0) return false;
  return FindArchiveBounds(static_cast<uint64_t>(size), ReadFileAt, file, bounds);
}
