// Repairs of the command line that cmd's quoting rules make necessary.
#include "arguments.h"

std::vector<std::string> RepairQuotedFolders(const std::vector<std::string>& arguments,
                                             const std::function<bool(const std::string&)>& is_folder,
                                             std::vector<std::string>* notes) {
  std::vector<std::string> repaired;
  for (const std::string& argument : arguments) {
    size_t quote = argument.find('"');
    // Only an argument whose text before its first quote is a folder by `is_folder` gets split. An
    // argument with no quote, one that starts with a quote, or one whose text before the quote is
    // not a folder is kept as it is.
    if (quote == std::string::npos || quote == 0 || !is_folder(argument.substr(0, quote))) {
      repaired.push_back(argument);
      continue;
    }
    std::string folder = argument.substr(0, quote);
    repaired.push_back(folder);
    std::string read = folder;
    std::string word;
    for (size_t i = quote + 1; i <= argument.size(); ++i) {
      // One position past the end reads as a space, so the last word is flushed too. For the
      // argument C:\game" --out x the words are --out and x, and `read` becomes C:\game --out x.
      char c = i < argument.size() ? argument[i] : ' ';
      if (c == '"') continue;
      if (c != ' ' && c != '\t') {
        word += c;
        continue;
      }
      if (word.empty()) continue;
      repaired.push_back(word);
      read += " " + word;
      word.clear();
    }
    notes->push_back("the argument " + argument + " is a folder name ending in \\\", which cmd reads as a quote; read as: " +
                     read + " (write the folder without its last backslash)");
  }
  return repaired;
}
