// The exercise commands' shared pieces: the marker migration plan (`exercise plan`) and the
// file utilities of the subject generators. File failures come back as error values
// carrying the path and the system's message; callers decide how to print them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Exercise {

int run_plan(const Syntax_def& syntax, const std::string& path);
int run_plan_file(const Syntax_def& syntax, const std::string& path, std::string_view text);

Result<std::string> read_file(const std::string& path);
Result<void, std::string> write_file(const std::string& path, std::string_view text);
Result<void, std::string> mkdir_p(const std::string& dir);
// Every non-directory path under `dir`, in listing order. Entries whose name begins with "."
// are skipped; a symbolic link is followed only into a directory not already on the path
// being walked, so a link cycle ends the descent instead of looping.
Result<std::vector<std::string>> walk(const std::string& dir);
// (name, text) of the `.zorv` files of a directory, subdirectories not entered.
std::vector<std::pair<std::string, std::string>> zorv_files_of_dir(const std::string& dir);

}  // namespace zorv::Exercise
