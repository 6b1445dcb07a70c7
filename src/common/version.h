// The program's version and the build stamp fixed when it was built.
#pragma once

#include <string>

namespace zorv {

struct Build_stamp {
  // "<12-hex commit>, YYYY-MM-DD HH:MM", written by the build.
  static const char* const value;
};

namespace Version {
inline constexpr const char* version = "0.0.7";
// "0.0.7 (<stamp>)".
std::string full();
// The stamp up to its first comma (all of it when it has none).
std::string commit();
// The stamp after its first comma, trimmed ("" when it has none).
std::string date();
// The same, from a given stamp (for tests).
std::string commit_of(const std::string& stamp);
std::string date_of(const std::string& stamp);
}  // namespace Version

}  // namespace zorv
