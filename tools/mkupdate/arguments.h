// The command line as cmd hands it on: a folder typed as "DIR\" ends in a backslash that cmd's
// rules read as an escaped quote, so the folder arrives as DIR" with the rest of the line glued to it.
#pragma once
#include <functional>
#include <string>
#include <vector>

// `arguments` (without the program's name) with each argument that holds a quote after a folder
// name split into that folder and the words after the quote; one note per repair.
std::vector<std::string> RepairQuotedFolders(const std::vector<std::string>& arguments,
                                             const std::function<bool(const std::string&)>& is_folder,
                                             std::vector<std::string>* notes);
