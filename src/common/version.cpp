// The version texts derived from the build stamp.
#include "common/version.h"

namespace zorv::Version {

// Cuts before the first comma, so "abc, x y" gives "abc".
std::string commit_of(const std::string& stamp) {
  auto comma = stamp.find(',');
  return comma == std::string::npos ? stamp : stamp.substr(0, comma);
}

std::string date_of(const std::string& stamp) {
  auto comma = stamp.find(',');
  if (comma == std::string::npos) return "";
  // For the stamp "abc, x y " the rest is " x y ", b is 1 and e is 3, so three characters, "x y",
  // are kept.
  std::string rest = stamp.substr(comma + 1);
  const char* ws = " \t\r\n";
  auto b = rest.find_first_not_of(ws);
  // Only whitespace after the comma: substr would throw on npos as its start.
  if (b == std::string::npos) return "";
  auto e = rest.find_last_not_of(ws);
  return rest.substr(b, e - b + 1);
}

std::string full() { return std::string(version) + " (" + Build_stamp::value + ")"; }
std::string commit() { return commit_of(Build_stamp::value); }
std::string date() { return date_of(Build_stamp::value); }

}  // namespace zorv::Version
