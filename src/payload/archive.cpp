// Payload entry header reader, name rules and name matching.
#include "payload/archive.h"

#include <cstring>

namespace {

// Copies only the bytes left after `position` and moves `position` by that many, so a read at the
// end returns 0. For example, with size 10, position 8 and a request for 5, it copies 2 bytes and
// leaves position at 10.
size_t ReadMemory(void* context, void* buffer, size_t size) {
  MemorySource* memory = static_cast<MemorySource*>(context);
  size_t left = memory->size - memory->position;
  size_t take = size < left ? size : left;
  if (take > 0) memcpy(buffer, memory->data + memory->position, take);
  memory->position += take;
  return take;
}

// The skip is clamped to the bytes left, so `position` never passes `size` and the subtraction in
// ReadMemory cannot wrap.
void SkipMemory(void* context, uint64_t count) {
  MemorySource* memory = static_cast<MemorySource*>(context);
  size_t left = memory->size - memory->position;
  memory->position += count < left ? static_cast<size_t>(count) : left;
}

// A component that Windows would shorten to ".." or to nothing: only dots and spaces, and
// not the harmless ".".
bool IsDotComponent(const char* begin, size_t length) {
  if (length == 1 && begin[0] == '.') return false;
  for (size_t i = 0; i < length; ++i) {
    if (begin[i] != '.' && begin[i] != ' ') return false;
  }
  return true;
}

}  // namespace

// Any short read is a failure, whichever source it came from; bytes delivered before the shortfall
// stay in `buffer`.
bool ReadWhole(const ArchiveSource* source, void* buffer, size_t size) {
  return source->read(source->context, buffer, size) == size;
}

ArchiveSource MakeMemorySource(MemorySource* memory, const void* data, size_t size) {
  memory->data = static_cast<const unsigned char*>(data);
  // A null `data` makes an empty source, so every read returns 0 instead of touching the null
  // pointer.
  memory->size = data ? size : 0;
  memory->position = 0;
  // The returned source points at `memory`, which must therefore outlive it.
  return ArchiveSource{memory, ReadMemory, SkipMemory};
}

int SeekFile64(FILE* file, int64_t position, int whence) {
#ifdef _WIN32
  return _fseeki64(file, position, whence);
#else
  return fseeko(file, position, whence);
#endif
}

int64_t TellFile64(FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return ftello(file);
#endif
}

namespace {

size_t ReadFileSource(void* context, void* buffer, size_t size) {
  FileSource* source = static_cast<FileSource*>(context);
  // Nothing is left once `position` reaches `end`, so reads stop short of the trailer. `position`
  // counts the bytes fread delivered, not the bytes asked for.
  uint64_t left = source->position < source->end ? source->end - source->position : 0;
  size_t take = size < left ? size : static_cast<size_t>(left);
  size_t got = take ? fread(buffer, 1, take, source->file) : 0;
  source->position += got;
  return got;
}

void SkipFileSource(void* context, uint64_t count) {
  FileSource* source = static_cast<FileSource*>(context);
  uint64_t left = source->position < source->end ? source->end - source->position : 0;
  source->position += count < left ? count : left;
  // The seek is absolute, to the clamped position, and its result is not checked.
  SeekFile64(source->file, static_cast<int64_t>(source->position), SEEK_SET);
}

}  // namespace

ArchiveSource MakeFileSource(FileSource* source, FILE* file, uint64_t position, uint64_t end) {
  *source = FileSource{file, position, end};
  // The returned source points at `source`, which must outlive it.
  return ArchiveSource{source, ReadFileSource, SkipFileSource};
}

int IsSafeEntryName(const char* name, size_t length, int is_folder) {
  // `length` counts the NUL, so 2 is one name byte.
  if (length < 2 || length > kMaxNameLength) return 0;
  // The name must hold exactly one NUL, and it must be in the last byte.
  if (name[length - 1] != '\0' || memchr(name, '\0', length - 1) != nullptr) return 0;
  const char* component = name;
  const char* end = name + length - 1;
  for (const char* p = name; p < end; ++p) {
    unsigned char byte = static_cast<unsigned char>(*p);
    // A lead byte in the last name position has no trail byte to skip, so it is checked as a
    // single byte.
    if (IsLeadByte(byte) && p + 1 < end) {
      ++p;  // the trail byte may be 0x5C or 0x2F and is no separator
      continue;
    }
    if (byte == ':') return 0;
    if (byte == '\\' || byte == '/') {
      size_t size = static_cast<size_t>(p - component);
      // An empty component comes from a leading separator or a doubled one, for example "\a" or
      // "a\\b".
      if (size == 0 || IsDotComponent(component, size)) return 0;
      component = p + 1;
    }
  }
  size_t last = static_cast<size_t>(end - component);
  // An empty last component means the name ends in a separator. That is allowed only for folders
  // and only with '\', so a folder "data\" gives 1 and a folder "data/" gives 0.
  if (last == 0) return is_folder && end[-1] == '\\';
  return !IsDotComponent(component, last);
}

namespace {

HeaderResult ReadHeader(const ArchiveSource* source, EntryHeader* header, bool deltas) {
  unsigned char field[kFileSizeSize + kStoredSizeSize];
  // The fields are cleared first, so a header that fails early reads as empty.
  header->name_length = 0;
  header->name[0] = '\0';
  header->file_size = 0;
  header->stored_size = 0;
  if (!ReadWhole(source, field, kNameLengthSize)) return HeaderResult::ShortRead;
  uint16_t length = GetU16(field);
  if (length == 0) return HeaderResult::End;
  if (length > kMaxNameLength) return HeaderResult::BadName;
  header->name_length = length;
  // A length up to kMaxNameLength fits the name buffer, which the check above ensures.
  if (!ReadWhole(source, header->name, length)) {
    header->name[0] = '\0';
    return HeaderResult::ShortRead;
  }
  bool terminated = header->name[length - 1] == '\0';
  header->name[length - 1] = '\0';  // the name is printable text from here on, whatever it held
  // The two sizes are read before the name is judged, because the folder flag decides whether a
  // trailing '\' is allowed.
  if (!ReadWhole(source, field, sizeof field)) return HeaderResult::ShortRead;
  header->file_size = static_cast<int32_t>(GetU32(field + kFileSizeOffset));
  header->stored_size = static_cast<int32_t>(GetU32(field + kStoredSizeOffset));
  int is_folder = header->file_size == kFolderFileSize;
  if (!terminated) return HeaderResult::BadName;
  if (!IsSafeEntryName(header->name, length, is_folder)) return HeaderResult::BadName;
  bool delta = deltas && header->file_size == kDeltaFileSize;
  // A folder's stored size is not examined. A file needs a size of 0 or more (or a delta when
  // deltas are allowed) and at least one stored byte. For example, size 0 with 8 stored bytes is
  // an Entry, while size -2 read by ReadEntryHeader is BadSize.
  if (!is_folder && ((header->file_size < 0 && !delta) || header->stored_size <= 0)) {
    return HeaderResult::BadSize;
  }
  return HeaderResult::Entry;
}

}  // namespace

HeaderResult ReadEntryHeader(const ArchiveSource* source, EntryHeader* header) {
  return ReadHeader(source, header, false);
}

HeaderResult ReadEntryHeaderWithDeltas(const ArchiveSource* source, EntryHeader* header) {
  return ReadHeader(source, header, true);
}

int JoinDestinationPath(char* path, const char* folder, const char* name) {
  return FormatText(path, kPathSize, "%s\\%s", folder, name);
}

bool NameContains(const char* name, const char* pattern) {
  char lower_name[kPathSize];
  char lower_pattern[kPathSize];
  // Lowered copies are compared, so the caller's strings stay unchanged.
  CopyText(lower_name, sizeof lower_name, name);
  CopyText(lower_pattern, sizeof lower_pattern, pattern);
  LowerMb(lower_name);
  LowerMb(lower_pattern);
  return FindTextMb(lower_name, lower_pattern) != nullptr;
}

bool IsConfigName(const char* name) {
  // Start-up creates no folders, so only top-level files can be configuration files; a text
  // file inside a folder (a script of the game) is left to the full extraction.
  if (FindCharMb(name, '\\') != nullptr) return false;
  // These are substring tests, so "readme.txt.bak" also counts as a configuration name.
  return NameContains(name, "insttscr.rct") || NameContains(name, "install.env") ||
         NameContains(name, ".txt");
}
