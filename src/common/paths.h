// Paths compared as the file system sees them: symbolic links and ".." resolved, so that a
// command writing a tree can tell whether its output overlaps its input however either is
// spelled.
#pragma once

#include <string>

namespace zorv::Paths {

// The path made absolute, the symbolic links of its existing part resolved and the rest
// normalised, without a trailing separator (except for the root).
std::string resolved(const std::string& path);

// Whether `inner` is `outer` or lies below it once both are resolved (whole components
// compared: "proj-sujet" does not lie within "proj").
bool within(const std::string& outer, const std::string& inner);

}  // namespace zorv::Paths
