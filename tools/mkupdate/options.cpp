// The shared argument parser: cxxopts with per-command help and plain messages for mistakes.
#include "options.h"

#include <cstdio>

#include "tool.h"

namespace {
constexpr char kPositionalGroup[] = "positional";
}

int Fail(const std::string& text) {
  fprintf(stderr, "mkupdate: %s\n", text.c_str());
  return kExitFailure;
}

CommandOptions::CommandOptions(const std::string& command, const std::string& summary)
    : command_(command), options_("mkupdate " + command, summary) {
  options_.add_options()("h,help", "show this help");
}

void CommandOptions::AddPositional(const std::string& name, const std::string& help) {
  options_.add_options(kPositionalGroup)(name, help, cxxopts::value<std::string>());
  positionals_.push_back(name);
  positional_help_.push_back(help);
  std::string shown;
  for (const std::string& p : positionals_) shown += (shown.empty() ? "" : " ") + p;
  options_.positional_help(shown);
}

void CommandOptions::Require(std::initializer_list<std::string> names) {
  required_.insert(required_.end(), names.begin(), names.end());
}

std::optional<cxxopts::ParseResult> CommandOptions::Parse(int argc, char** argv, int* exit_code) {
  options_.parse_positional(positionals_);
  std::string see = " (see mkupdate " + command_ + " --help)";
  try {
    cxxopts::ParseResult result = options_.parse(argc, argv);
    if (result.count("help")) {
      std::string help = options_.help({""});
      fputs(help.c_str(), stdout);
      if (!positionals_.empty()) fputs("\n", stdout);
      for (size_t i = 0; i < positionals_.size(); ++i) {
        printf("  %-22s %s\n", positionals_[i].c_str(), positional_help_[i].c_str());
      }
      *exit_code = 0;
      return std::nullopt;
    }
    if (!result.unmatched().empty()) {
      fprintf(stderr, "mkupdate %s: unexpected argument %s%s\n", command_.c_str(),
              result.unmatched().front().c_str(), see.c_str());
      *exit_code = kExitUsage;
      return std::nullopt;
    }
    for (const std::string& name : required_) {
      if (result.count(name)) continue;
      bool positional = false;
      for (const std::string& p : positionals_) positional = positional || p == name;
      fprintf(stderr, "mkupdate %s: missing %s%s%s\n", command_.c_str(), positional ? "" : "--",
              name.c_str(), see.c_str());
      *exit_code = kExitUsage;
      return std::nullopt;
    }
    return result;
  } catch (const cxxopts::exceptions::exception& error) {
    fprintf(stderr, "mkupdate %s: %s%s\n", command_.c_str(), error.what(), see.c_str());
    *exit_code = kExitUsage;
    return std::nullopt;
  }
}

fs::path PathOption(const cxxopts::ParseResult& args, const std::string& name) {
  if (!args.count(name)) return fs::path();
  return PathFromArgument(args[name].as<std::string>().c_str());
}
