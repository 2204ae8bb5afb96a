#pragma once
// The program's data folder is readable by the user alone: folders 0700, files 0600.
#include <filesystem>
#include <string_view>

#include "result.h"

namespace platform {

// Creates `dir` with any missing parents; `dir` itself ends up 0700 whether it was there or not.
Result<void> make_private_dir(const std::filesystem::path& dir);

// Makes an existing file 0600; nothing when it is missing.
void make_private_file(const std::filesystem::path& file);

// Tightens a folder an earlier version left open: it and the folders below it become 0700 and
// their files 0600. Symbolic links are neither followed nor changed; the subfolder named `skip`
// (which keeps modes of its own) is left alone.
void tighten_private_tree(const std::filesystem::path& dir, std::string_view skip = {});

}  // namespace platform
