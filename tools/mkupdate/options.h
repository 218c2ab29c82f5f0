// The argument parser every command shares: its own --help, and one message for each mistake.
#pragma once
#include <cxxopts.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "files.h"

// A command's options. Positional arguments are declared with AddPositional, in order;
// `required` names the options and positionals without which the command cannot run.
class CommandOptions {
 public:
  CommandOptions(const std::string& command, const std::string& summary);
  cxxopts::OptionAdder Add() { return options_.add_options(); }
  void AddPositional(const std::string& name, const std::string& help);
  void Require(std::initializer_list<std::string> names);
  // --quiet: once parsed, only errors are written.
  void AllowQuiet();
  // Parses argv (argv[0] is the command). Gives the result, or nothing with `*exit_code`
  // set: 0 after --help (printed on standard output), kExitUsage after a mistake (the
  // message on standard error).
  std::optional<cxxopts::ParseResult> Parse(int argc, char** argv, int* exit_code);

 private:
  std::string command_;
  cxxopts::Options options_;
  std::vector<std::string> positionals_;
  std::vector<std::string> positional_help_;
  std::vector<std::string> required_;
  bool quiet_allowed_ = false;
};

// The file-system path an option or positional names, read from the command line as the
// system gives it; empty when it was not given.
fs::path PathOption(const cxxopts::ParseResult& args, const std::string& name);
