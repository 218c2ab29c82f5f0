// Portable walk of the payload archive and the block-wise inflation of one entry.
#include "payload/extract_core.h"

#include <zlib.h>

#include <cstring>

#include "payload/journal.h"

namespace {

// zlib checks only the first digit of the version, so this stays the version the updater
// has always asked for while the stream size is the one of the zlib it is built with.
constexpr const char kZlibVersion[] = "1.2.3";

// Reports progress after each written block: bytes of this entry written and archive bytes
// consumed so far, both converted by ProgressUnits, then lets the window pump. Either hook may be
// null.
void Progress(const ExtractHooks* hooks, uint64_t written, uint64_t consumed) {
  if (hooks->progress) hooks->progress(hooks->context, ProgressUnits(written), ProgressUnits(consumed));
  if (hooks->pump) hooks->pump(hooks->context);
}

// The path limit as the makers' tool words it.
const char* PathTooLongText() {
  // Formatted on the first call and returned from then on, since kPathLimit never changes.
  static char text[64];
  if (!text[0]) {
    FormatText(text, sizeof text, "the destination path would be over %u bytes", static_cast<unsigned>(kPathLimit));
  }
  return text;
}

// Records why the walk stopped and on which entry, and returns the -1 that ExtractArchive hands
// back unchanged.
int Fail(ExtractReport* report, ExtractStatus status, const char* name) {
  report->status = status;
  CopyText(report->entry, sizeof report->entry, name);
  return -1;
}

}  // namespace

// The usual name is the target with kTemporarySuffix added. When FormatText reports that it does
// not fit, the target's last part is replaced instead.
void MakeTemporaryPath(char* temporary, const char* target) {
  if (FormatText(temporary, kPathSize, "%s%s", target, kTemporarySuffix)) return;
  // No room for the suffix: a short name of no more bytes than the target's own last part.
  CopyText(temporary, kPathSize, target);
  // Without a backslash the whole path counts as the last part, and the short name overwrites it
  // from the start.
  char* separator = FindLastCharMb(temporary, '\\');
  char* last = separator ? separator + 1 : temporary;
  // Bytes the last part may use, one kept back for the NUL. With `last` at offset p, the short
  // name is cut to at most kPathSize - 1 - p bytes.
  size_t room = kPathSize - 1 - static_cast<size_t>(last - temporary);
  size_t take = strlen(kShortTemporaryName);
  if (take > room) take = room;
  memcpy(last, kShortTemporaryName, take);
  last[take] = '\0';
  // If the cut short name happens to spell the target's own last part, its final byte becomes '_',
  // so the temporary is never the target.
  if (strcmp(temporary, target) == 0 && take > 0) last[take - 1] = '_';
}

namespace {

// Inflates the stream into the open `file` in blocks: Done, or why not. Never writes more than
// the header promised, and the stream must fill the stored data exactly.
ExtractStatus InflateBlocks(const ArchiveSource* source, const ExtractHooks* hooks, void* file,
                            unsigned char* input, unsigned char* output, uint64_t stored_size,
                            uint64_t expected, uint64_t consumed) {
  // The z_stream is zeroed so that zlib uses its default allocators and starts with no input.
  // inflateInit_ with sizeof z is what the inflateInit macro expands to.
  z_stream z;
  memset(&z, 0, sizeof z);
  if (inflateInit_(&z, kZlibVersion, static_cast<int>(sizeof z)) != Z_OK) return ExtractStatus::NoMemory;
  ExtractStatus failure = ExtractStatus::Done;
  z.next_out = output;
  z.avail_out = kBlockSize;
  // `written` counts bytes handed to write_output. `remaining` counts stored bytes not yet read
  // from the source.
  uint64_t written = 0;
  uint64_t remaining = stored_size;
  for (;;) {
    // The input is refilled only once zlib has used all of it. If a read returns 0, or the stored
    // bytes run out before the stream ends, inflate makes no progress and returns Z_BUF_ERROR,
    // which below becomes DamagedData.
    if (z.avail_in == 0 && remaining > 0) {
      size_t chunk = remaining >= kBlockSize ? kBlockSize : static_cast<size_t>(remaining);
      remaining -= chunk;
      consumed += chunk;
      z.next_in = input;
      z.avail_in = static_cast<uInt>(source->read(source->context, input, chunk));
    }
    int result = inflate(&z, Z_NO_FLUSH);
    // At the end of the stream the output block holds `pending` bytes that have not been written
    // yet.
    if (result == Z_STREAM_END) {
      size_t pending = kBlockSize - z.avail_out;
      // The stream must fill the stored data exactly and give exactly the file size.
      if (z.avail_in != 0 || remaining != 0 || written + pending != expected) {
        failure = ExtractStatus::DamagedData;
      } else if (pending > 0) {
        if (hooks->write_output(hooks->context, file, output, pending) != pending) {
          failure = ExtractStatus::OutputFailed;
        } else {
          written += pending;
          Progress(hooks, written, consumed);
        }
      }
      break;
    }
    // Any other result is damage: Z_DATA_ERROR (including a wrong check value), Z_BUF_ERROR from
    // starved input, or a memory error.
    if (result != Z_OK) {
      failure = ExtractStatus::DamagedData;
      break;
    }
    // The output block is not full yet, so more input is fed before anything is written.
    if (z.avail_out > 0) continue;
    // Never write more than the header promised: a stream that keeps going is damage.
    if (written + kBlockSize > expected) {
      failure = ExtractStatus::DamagedData;
      break;
    }
    if (hooks->write_output(hooks->context, file, output, kBlockSize) != kBlockSize) {
      failure = ExtractStatus::OutputFailed;
      break;
    }
    written += kBlockSize;
    z.next_out = output;
    z.avail_out = kBlockSize;
    Progress(hooks, written, consumed);
  }
  // inflateEnd always frees zlib's state. Its error replaces only a success.
  if (inflateEnd(&z) != Z_OK && failure == ExtractStatus::Done) failure = ExtractStatus::DamagedData;
  return failure;
}

// The time stamp, the temporary file and the stream, with both blocks at hand.
ExtractStatus InflateWithBlocks(const ArchiveSource* source, int32_t file_size, int32_t stored_size,
                                const char* path, const ExtractHooks* hooks, uint64_t consumed,
                                unsigned char* input, unsigned char* output) {
  uint64_t filetime = 0;
  // The time stamp comes before the stream. It is counted in `consumed` so that progress matches
  // the archive position.
  if (!ReadTimeStamp(source, &filetime)) return ExtractStatus::DamagedData;
  consumed += kTimeStampSize;

  char temporary[kPathSize];
  // All writing goes to the temporary beside the target. The target itself changes only through
  // replace_file.
  MakeTemporaryPath(temporary, path);
  void* file = hooks->open_output(hooks->context, temporary);
  if (!file) return ExtractStatus::OutputFailed;
  // The file is announced only after the open succeeded.
  if (hooks->begin_file) hooks->begin_file(hooks->context, path, file_size);
  ExtractStatus failure = InflateBlocks(source, hooks, file, input, output,
                                        static_cast<uint64_t>(stored_size),
                                        static_cast<uint64_t>(file_size), consumed);
  // The time is set through the still-open handle, and only once every byte is written.
  if (failure == ExtractStatus::Done) hooks->set_file_time(hooks->context, file, temporary, filetime);
  // The file is always closed. A close error counts only when nothing else failed first.
  if (hooks->close_output(hooks->context, file) != 0 && failure == ExtractStatus::Done) {
    failure = ExtractStatus::OutputFailed;
  }
  if (failure == ExtractStatus::Done && hooks->replace_file(hooks->context, temporary, path) != 0) {
    failure = ExtractStatus::OutputFailed;
  }
  // On any failure the partial temporary goes, and the target stays as it was.
  if (failure != ExtractStatus::Done) hooks->remove_output(hooks->context, temporary);
  return failure;
}

}  // namespace

bool ReadTimeStamp(const ArchiveSource* source, uint64_t* filetime) {
  unsigned char stamp[kTimeStampSize];
  if (source->read(source->context, stamp, sizeof stamp) != sizeof stamp) return false;
  *filetime = GetU32(stamp) | (static_cast<uint64_t>(GetU32(stamp + 4)) << 32);
  return true;
}

ExtractStatus InflateIntoFile(const ArchiveSource* source, int32_t file_size, int32_t stored_size, void* file,
                              const ExtractHooks* hooks, uint64_t consumed, unsigned char* blocks) {
  // An empty file is allowed, but a stored size of zero is not, because every zlib stream has
  // bytes.
  if (file_size < 0 || stored_size <= 0) return ExtractStatus::BadSize;
  // The caller's blocks are split into input (first half) and output (second half). They are not
  // released here, so they can serve the next entry.
  if (blocks) {
    return InflateBlocks(source, hooks, file, blocks, blocks + kBlockSize, static_cast<uint64_t>(stored_size),
                         static_cast<uint64_t>(file_size), consumed);
  }
  // Without caller blocks, two are borrowed for this entry. If either is missing the result is
  // NoMemory, and whichever one was had still goes back.
  unsigned char* input = static_cast<unsigned char*>(hooks->alloc(hooks->context, kBlockSize));
  unsigned char* output = static_cast<unsigned char*>(hooks->alloc(hooks->context, kBlockSize));
  const ExtractStatus status =
      input && output ? InflateBlocks(source, hooks, file, input, output, static_cast<uint64_t>(stored_size),
                                      static_cast<uint64_t>(file_size), consumed)
                      : ExtractStatus::NoMemory;
  if (input) hooks->release(hooks->context, input);
  if (output) hooks->release(hooks->context, output);
  return status;
}

int InflateEntryToFile(const ArchiveSource* source, int32_t file_size, int32_t stored_size,
                       const char* path, const ExtractHooks* hooks, uint64_t consumed,
                       ExtractStatus* status) {
  ExtractStatus ignored;
  // The status is optional, so a local takes the result when none is given.
  if (!status) status = &ignored;
  if (file_size < 0 || stored_size <= 0) {
    *status = ExtractStatus::BadSize;
    return 1;
  }
  unsigned char* input = static_cast<unsigned char*>(hooks->alloc(hooks->context, kBlockSize));
  unsigned char* output = static_cast<unsigned char*>(hooks->alloc(hooks->context, kBlockSize));
  *status = input && output ? InflateWithBlocks(source, file_size, stored_size, path, hooks, consumed,
                                                input, output)
                            : ExtractStatus::NoMemory;
  // The one way out: both blocks go back whatever happened.
  if (input) hooks->release(hooks->context, input);
  if (output) hooks->release(hooks->context, output);
  // The return value says only success or failure. `status` keeps the reason.
  return *status == ExtractStatus::Done ? 0 : 1;
}

int ExtractArchive(const ArchiveSource* source, const char* folder, ExtractMode mode,
                   const ExtractHooks* hooks, ExtractReport* report) {
  // The report is zeroed so that the entry name starts empty and the counts start at zero.
  memset(report, 0, sizeof *report);
  uint64_t consumed = 0;
  EntryHeader header;
  for (;;) {
    // At start-up the configuration files are all that is read: a delta entry is passed over.
    const HeaderResult read = mode == ExtractMode::ConfigOnly ? ReadEntryHeaderWithDeltas(source, &header)
                                                              : ReadEntryHeader(source, &header);
    switch (read) {
      case HeaderResult::End:
        return 0;
      case HeaderResult::ShortRead:
        return Fail(report, ExtractStatus::ShortHeader, header.name);
      case HeaderResult::BadName:
        return Fail(report, ExtractStatus::BadName, header.name);
      case HeaderResult::BadSize:
        return Fail(report, ExtractStatus::BadSize, header.name);
      case HeaderResult::Entry:
        break;
    }
    // The header's bytes count towards the consumed position.
    consumed += header.name_length + kHeaderOverhead;
    bool is_folder = header.file_size == kFolderFileSize;
    if (mode == ExtractMode::ConfigOnly) {
      if (is_folder) {
        // Example: "data" has no backslash and "data\\" has one at its end; both are top-level
        // folders and are passed. "data\\sub" ends the ConfigOnly walk with success.
        const char* separator = FindCharMb(header.name, '\\');
        if (!separator || separator[1] == '\0') continue;  // a top-level folder
        return 0;  // a folder inside a folder: the configuration files are all behind us
      }
      if (!IsConfigName(header.name) || IsDeltaEntry(header)) {
        // The time stamp and the stored stream are passed over without being read.
        source->skip(source->context, static_cast<uint64_t>(header.stored_size) + kTimeStampSize);
        continue;
      }
    }
    char path[kPathSize];
    // A joined path over the limit stops the walk, naming the entry.
    if (!JoinDestinationPath(path, folder, header.name)) {
      return Fail(report, ExtractStatus::PathTooLong, header.name);
    }
    if (is_folder) {
      // Results of make_folder are not examined, so every folder entry is counted.
      hooks->make_folder(hooks->context, path);
      ++report->folders;
      continue;
    }
    ExtractStatus status;
    // On failure, the reason InflateEntryToFile gave goes into the report with the entry's name.
    if (InflateEntryToFile(source, header.file_size, header.stored_size, path, hooks, consumed,
                           &status) != 0) {
      return Fail(report, status, header.name);
    }
    ++report->files;
    // The position advances past exactly the time stamp and stream that InflateWithBlocks read.
    consumed += kTimeStampSize + static_cast<uint64_t>(header.stored_size);
  }
}

const char* DescribeExtractStatus(ExtractStatus status) {
  switch (status) {
    case ExtractStatus::Done: return "no damage";
    case ExtractStatus::ShortHeader: return "the archive ends inside an entry header";
    case ExtractStatus::BadName: return "the name would leave the destination folder or is too long";
    case ExtractStatus::BadSize: return "the entry's sizes are impossible";
    // The only text that is built, because it carries the path limit.
    case ExtractStatus::PathTooLong: return PathTooLongText();
    case ExtractStatus::OutputFailed: return "the output file could not be written";
    case ExtractStatus::NoMemory: return "out of memory";
    case ExtractStatus::DamagedData: return "the compressed data is damaged or has the wrong size";
    case ExtractStatus::UnexpectedFile: return "the file to update is none of the versions the delta applies to";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}
