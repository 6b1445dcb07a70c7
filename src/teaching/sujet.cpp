// Subject generation: the manifest's source directory.
#include "teaching/sujet.h"

namespace zorv::Sujet {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string build_src_of_string(std::string_view manifest) {
  bool in_build = false;
  std::string value;
  bool found = false;
  size_t pos = 0;
  while (pos <= manifest.size()) {
    size_t nl = manifest.find('\n', pos);
    if (nl == std::string_view::npos) nl = manifest.size();
    std::string_view line = manifest.substr(pos, nl - pos);
    pos = nl + 1;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      in_build = line == "[build]";
      continue;
    }
    if (!in_build || found) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != "src") continue;
    std::string_view v = trim(line.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    value = std::string(v);
    found = true;
  }
  return value.empty() ? "src" : value;
}

}  // namespace zorv::Sujet
