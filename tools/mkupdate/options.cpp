// The shared argument parser: cxxopts with per-command help and plain messages for mistakes.
#include "options.h"

#include <cstdio>

#include "console.h"
#include "tool.h"

namespace {
// Positionals live in this group, so that Parse's help({""}) shows only the default group and
// prints the positionals separately.
constexpr char kPositionalGroup[] = "positional";
}

CommandOptions::CommandOptions(const std::string& command, const std::string& summary)
    : command_(command), options_("mkupdate " + command, summary) {
  // Every command gets -h/--help.
  options_.add_options()("h,help", "show this help");
}

void CommandOptions::AddPositional(const std::string& name, const std::string& help) {
  // The positional is also a string option, so that cxxopts can fill it from the positional list.
  options_.add_options(kPositionalGroup)(name, help, cxxopts::value<std::string>());
  positionals_.push_back(name);
  positional_help_.push_back(help);
  std::string shown;
  // Rebuilds the usage tail on each call from every name so far, joined by spaces in declaration
  // order, for example "OLD NEW".
  for (const std::string& p : positionals_) shown += (shown.empty() ? "" : " ") + p;
  options_.positional_help(shown);
}

void CommandOptions::Require(std::initializer_list<std::string> names) {
  // Appends; a name given twice is checked twice.
  required_.insert(required_.end(), names.begin(), names.end());
}

void CommandOptions::AllowQuiet() {
  options_.add_options()("q,quiet", "write only errors: no notes, warnings, progress or summary");
  quiet_allowed_ = true;
}

std::optional<cxxopts::ParseResult> CommandOptions::Parse(int argc, char** argv, int* exit_code) {
  // Positionals are bound here, so every AddPositional call must come before Parse.
  options_.parse_positional(positionals_);
  std::string see = " (see mkupdate " + command_ + " --help)";
  try {
    cxxopts::ParseResult result = options_.parse(argc, argv);
    if (result.count("help")) {
      // Only the default group is printed; trailing newlines are trimmed so that the blank line
      // before the positionals is the only one.
      std::string help = options_.help({""});
      while (!help.empty() && help.back() == '\n') help.pop_back();
      Say(help);
      if (!positionals_.empty()) Say("");
      for (size_t i = 0; i < positionals_.size(); ++i) {
        std::string name = positionals_[i];
        // Pads each name to 22 columns; a longer name gets one space.
        Say("  " + name + std::string(name.size() < 22 ? 22 - name.size() : 0, ' ') + " " + positional_help_[i]);
      }
      *exit_code = 0;
      return std::nullopt;
    }
    // unmatched holds the arguments left over after every declared positional was filled.
    if (!result.unmatched().empty()) {
      WriteLine(Stream::kErr, "mkupdate " + command_ + ": unexpected argument " + result.unmatched().front() + see);
      *exit_code = kExitUsage;
      return std::nullopt;
    }
    // Only the first missing name is reported: a positional bare, an option with "--".
    for (const std::string& name : required_) {
      if (result.count(name)) continue;
      bool positional = false;
      for (const std::string& p : positionals_) positional = positional || p == name;
      WriteLine(Stream::kErr, "mkupdate " + command_ + ": missing " + (positional ? "" : "--") + name + see);
      *exit_code = kExitUsage;
      return std::nullopt;
    }
    // --quiet takes effect only for commands that called AllowQuiet.
    if (quiet_allowed_ && result.count("quiet")) SetQuiet(true);
    return result;
  } catch (const cxxopts::exceptions::exception& error) {
    WriteLine(Stream::kErr, "mkupdate " + command_ + ": " + error.what() + see);
    *exit_code = kExitUsage;
    return std::nullopt;
  }
}

fs::path PathOption(const cxxopts::ParseResult& args, const std::string& name) {
  if (!args.count(name)) return fs::path();
  return PathFromArgument(args[name].as<std::string>().c_str());
}
