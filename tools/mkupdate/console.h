// Every line mkupdate writes: results on standard output, notes, progress and errors on standard
// error, in a form the maker's terminal shows (a Windows console in its own characters, a pipe in
// code page 932, a Linux terminal in UTF-8).
#pragma once
#include <string>
#include <system_error>

enum class Stream { kOut, kErr };

// The one writer of the tool's lines. `text` is UTF-8; a text that is not valid UTF-8 is taken
// for code page 932 (the bytes of a settings file quoted as they are).
void WriteLine(Stream stream, const std::string& text);

// A command's result, on standard output.
void Say(const std::string& text);
// A note for the maker on standard error; nothing with --quiet.
void Note(const std::string& text);
// "mkupdate: " and the text on standard error, also with --quiet; returns kExitFailure.
int Fail(const std::string& text);

// --quiet: only errors are written.
void SetQuiet(bool quiet);
bool IsQuiet();

// True when the stream is a terminal (a console on Windows) rather than a file or a pipe.
bool IsTerminal(Stream stream);
// One updating line on standard error when it is a terminal (nothing otherwise, nothing with
// --quiet); EndProgress ends that line.
void ShowProgress(const std::string& text);
void EndProgress();

// `text` (UTF-8) as code page 932 bytes, each character code page 932 cannot hold written as
// "<U+XXXX>"; a text that is not valid UTF-8 is given back as it is.
std::string ToCp932Shown(const std::string& text);

// The system's reason for a failed call, in UTF-8: an error number of the C library, the last
// error of the system (errno on Linux, GetLastError on Windows), or an error code of the library.
std::string SystemReason(int error);
std::string LastSystemReason();
std::string ReasonOf(const std::error_code& code);
