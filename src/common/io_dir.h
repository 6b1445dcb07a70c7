// Directory listings: the entries of a directory picked by the end of their names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorv::Io {

// The entries of a directory whose names end with the suffix, sorted by bytes, each joined to
// the directory; none when it cannot be listed.
std::vector<std::string> entries_ending(const std::string& dir, std::string_view suffix);

}  // namespace zorv::Io
