// Updates from one or several earlier versions of a game: the comparison with each version, and
// the changed large files that go as delta entries instead of whole.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <cxxopts.hpp>

#include "files.h"
#include "tree_diff.h"

constexpr uint64_t kDefaultDeltaMin = 1u << 20;

// Every path given with option `name`, in order (an option may be given several times).
std::vector<fs::path> PathOptions(const cxxopts::ParseResult& args, const std::string& name);

// What the update must carry to bring each of the old folders to the new one: the files new or
// changed against at least one of them, and the deletion lines of the files any of them has and
// the new folder has not. Notes and errors of every comparison, each once.
TreeDiff CompareTreesWithEach(const std::vector<std::vector<TreeEntry>>& old_trees,
                              const std::vector<TreeEntry>& new_tree);

// A file that can go as a delta entry: its delta data, one delta per distinct old content.
struct DeltaChoice {
  std::vector<unsigned char> data;
  uint32_t bases;
  uint64_t size;  // of the new file
};
using DeltaPlan = std::map<std::string, DeltaChoice>;  // by archive name

// The files of `new_root` of at least `min_size` bytes (configuration files apart) that every
// old folder has and some old folder has with other contents, each with its delta made from
// every distinct old content (files equal to the new one need none) on `jobs` threads at
// zlib `level`. Whether each goes as a delta is for the packer to decide against its whole
// size. False with `error` when a file cannot be read.
bool PlanDeltas(const std::vector<fs::path>& old_roots, const fs::path& new_root, uint64_t min_size, int level,
                int jobs, DeltaPlan* plan, std::string* error);

// Cuts an open file at `size` (after an entry was written whole and then replaced by a shorter
// delta). False on failure.
bool TruncateOpenFile(FILE* file, int64_t size);
