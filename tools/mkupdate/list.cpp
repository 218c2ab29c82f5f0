// mkupdate list X.exe: the entries of an updater's payload with sizes and time stamps.
#include <cstdio>
#include <ctime>

#include "options.h"
#include "payload/delta.h"
#include "tool.h"
#include "updater_file.h"

namespace {

// The stamp counts kFiletimeTicksPerSecond ticks a second. It is cut to whole seconds from the
// Unix epoch and shown in UTC; a stamp before the epoch, or one gmtime cannot convert, shows as
// "-".
std::string FormatFiletime(uint64_t filetime) {
  char text[32] = "-";
  if (filetime >= kUnixEpochAsFiletime) {
    time_t seconds = static_cast<time_t>((filetime - kUnixEpochAsFiletime) / kFiletimeTicksPerSecond);
    struct tm* utc = gmtime(&seconds);
    if (utc) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", utc);
  }
  return text;
}

// One line of the table: two numbers right-aligned, the time, then the name as the updater writes it.
std::string Row(const std::string& size, const std::string& stored, const std::string& time, const std::string& name) {
  char text[64];
  // The fixed fields take 12 + 1 + 12 + 1 + 19 + 2 = 47 characters, which fits the 64-byte buffer.
  // 19 is the length of "YYYY-MM-DD HH:MM:SS". The name is appended afterwards, so its length is
  // not limited.
  snprintf(text, sizeof text, "%12s %12s %19s  ", size.c_str(), stored.c_str(), time.c_str());
  return text + name;
}

}  // namespace

int RunList(int argc, char** argv) {
  CommandOptions options("list", "Shows the entries of an updater's payload.");
  options.AddPositional("UPDATER", "a packed updater");
  options.Require({"UPDATER"});
  int exit_code = 0;
  auto args = options.Parse(argc, argv, &exit_code);
  if (!args) return exit_code;
  fs::path path = PathOption(*args, "UPDATER");
  std::string shown = ShowPath(path);
  UpdaterFile updater;
  ArchiveSource source;
  if (!OpenUpdater(path, &updater, &source)) return Fail(shown + ": " + DescribeMissingPayload(path));
  Say("archive at offset " + std::to_string(updater.offset) + ", payload " +
      std::to_string(updater.end - updater.offset) + " bytes" + (updater.signed_file ? ", signed" : ""));
  Say(Row("size", "stored", "time (UTC)", "name"));
  EntryHeader header;
  // Stays a failure on every break; only reaching the end header sets it to 0.
  int status = kExitFailure;
  for (;;) {
    HeaderResult result = ReadEntryHeaderWithDeltas(&source, &header);
    if (result == HeaderResult::End) {
      status = 0;
      break;
    }
    if (result != HeaderResult::Entry) {
      Fail(shown + ": damaged entry header after the listed entries (" +
           (result == HeaderResult::ShortRead ? "the archive ends early; " + DescribeMissingPayload(path)
                                              : std::string("bad name or sizes")) + ")");
      break;
    }
    std::string name = ShowArchiveName(header.name);
    // A folder entry is listed with no sizes or time. The loop goes straight to the next header
    // without reading a stamp or skipping any data.
    if (header.file_size == kFolderFileSize) {
      Say(Row("folder", "", "", name));
      continue;
    }
    unsigned char stamp[kTimeStampSize];
    if (source.read(source.context, stamp, sizeof stamp) != sizeof stamp) {
      Fail(shown + ": the archive ends in " + name);
      break;
    }
    // The low 32 bits come from the stamp's first four bytes and the high 32 bits from the next
    // four.
    uint64_t filetime = GetU32(stamp) | (static_cast<uint64_t>(GetU32(stamp + 4)) << 32);
    if (IsDeltaEntry(header)) {
      // A delta entry: the new file's size, then one line per earlier version it applies to.
      DeltaHeader delta;
      // The delta header is read within the entry's stored size, so a damaged count cannot carry
      // the read into the next entry.
      DeltaStatus read = ReadDeltaHeader(&source, static_cast<uint64_t>(header.stored_size), &delta);
      if (read != DeltaStatus::Done) {
        Fail(shown + ": damaged delta entry " + name + ": " + DescribeDeltaStatus(read));
        break;
      }
      Say(Row(std::to_string(delta.new_size), std::to_string(header.stored_size), FormatFiletime(filetime),
              name + " (delta from " + std::to_string(delta.base_count) + " earlier version" +
                  (delta.base_count == 1 ? "" : "s") + ")"));
      for (uint32_t i = 0; i < delta.base_count; ++i) {
        char hash[2 * kSha256Size + 1];
        FormatSha256(delta.bases[i].hash, hash);
        Say(Row("", "", "", "  from " + std::to_string(delta.bases[i].size) + " bytes, SHA-256 " + hash));
      }
      // Skips the rest of the entry, the stored size less the header just read, so the source
      // stands at the next entry header.
      source.skip(source.context, static_cast<uint64_t>(header.stored_size) - DeltaHeaderSize(delta.base_count));
      continue;
    }
    Say(Row(std::to_string(header.file_size), std::to_string(header.stored_size), FormatFiletime(filetime), name));
    // Skips the stored data unread, leaving the source at the next header.
    source.skip(source.context, static_cast<uint64_t>(header.stored_size));
  }
  // Reached on every path once the updater is open, whether the loop ended at the end header or at
  // a damaged entry.
  fclose(updater.file);
  return status;
}
