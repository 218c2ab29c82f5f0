// mkupdate list X.exe: the entries of an updater's payload with sizes and time stamps.
#include <ctime>

#include "options.h"
#include "payload/delta.h"
#include "tool.h"
#include "updater_file.h"

namespace {

constexpr uint64_t kUnixEpochAsFiletime = 116444736000000000ULL;
constexpr uint64_t kFiletimeTicksPerSecond = 10000000ULL;

std::string FormatFiletime(uint64_t filetime) {
  char text[32] = "-";
  if (filetime >= kUnixEpochAsFiletime) {
    time_t seconds = static_cast<time_t>((filetime - kUnixEpochAsFiletime) / kFiletimeTicksPerSecond);
    struct tm* utc = gmtime(&seconds);
    if (utc) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", utc);
  }
  return text;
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
  if (!OpenUpdater(path, &updater, &source)) return Fail(shown + ": not an updater with a payload");
  printf("archive at offset %llu, payload %llu bytes%s\n",
         static_cast<unsigned long long>(updater.offset),
         static_cast<unsigned long long>(updater.end - updater.offset),
         updater.signed_file ? ", signed" : "");
  EntryHeader header;
  int status = kExitFailure;
  for (;;) {
    HeaderResult result = ReadEntryHeaderWithDeltas(&source, &header);
    if (result == HeaderResult::End) {
      status = 0;
      break;
    }
    if (result != HeaderResult::Entry) {
      Fail(shown + ": damaged entry header after the listed entries (" +
           (result == HeaderResult::ShortRead ? "the archive ends early" : "bad name or sizes") + ")");
      break;
    }
    std::string name = ShowArchiveName(header.name);
    if (header.file_size == kFolderFileSize) {
      printf("%12s %12s %19s  %s\n", "folder", "", "", name.c_str());
      continue;
    }
    unsigned char stamp[kTimeStampSize];
    if (source.read(source.context, stamp, sizeof stamp) != sizeof stamp) {
      Fail(shown + ": the archive ends in " + name);
      break;
    }
    uint64_t filetime = GetU32(stamp) | (static_cast<uint64_t>(GetU32(stamp + 4)) << 32);
    if (IsDeltaEntry(header)) {
      // A delta entry: the new file's size, then one line per earlier version it applies to.
      DeltaHeader delta;
      DeltaStatus read = ReadDeltaHeader(&source, static_cast<uint64_t>(header.stored_size), &delta);
      if (read != DeltaStatus::Done) {
        Fail(shown + ": damaged delta entry " + name + ": " + DescribeDeltaStatus(read));
        break;
      }
      printf("%12llu %12d %19s  %s (delta from %u earlier version%s)\n",
             static_cast<unsigned long long>(delta.new_size), header.stored_size, FormatFiletime(filetime).c_str(),
             name.c_str(), delta.base_count, delta.base_count == 1 ? "" : "s");
      for (uint32_t i = 0; i < delta.base_count; ++i) {
        char hash[2 * kSha256Size + 1];
        FormatSha256(delta.bases[i].hash, hash);
        printf("%12s %12s %19s    from %llu bytes, SHA-256 %s\n", "", "", "",
               static_cast<unsigned long long>(delta.bases[i].size), hash);
      }
      source.skip(source.context, static_cast<uint64_t>(header.stored_size) - DeltaHeaderSize(delta.base_count));
      continue;
    }
    printf("%12d %12d %19s  %s\n", header.file_size, header.stored_size, FormatFiletime(filetime).c_str(),
           name.c_str());
    source.skip(source.context, static_cast<uint64_t>(header.stored_size));
  }
  fclose(updater.file);
  return status;
}
