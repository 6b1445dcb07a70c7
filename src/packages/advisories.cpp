// Security advisories: one TOML file per advisory under advisories/ of the registry index,
// matched against lock entries by version or by content hash, and the smallest version
// of a package that no advisory names.
#include <algorithm>

#include "packages/deps.h"
#include "support/strf.h"

namespace zorv::Deps {

namespace advisories_detail {

// An absent key gives none, the same answer as a value get_string cannot read, so callers cover
// both cases with one value_or.
std::optional<std::string> advisory_string(const TomlEntries& top, std::string_view key) {
  const TomlValue* v = Toml_reader::find_key(top, key);
  return v ? Toml_reader::get_string(*v) : std::nullopt;
}

// Missing, not an array, or holding anything but strings: empty.
std::vector<std::string> advisory_strings(const TomlEntries& top, std::string_view key) {
  const TomlValue* v = Toml_reader::find_key(top, key);
  if (!v) return {};
  return Toml_reader::get_string_list(*v).value_or(std::vector<std::string>{});
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace advisories_detail

using namespace advisories_detail;

// Subdirectories count: "advisories/a/b.toml" passes. "advisories/a/.toml" does not, because the
// last component must be longer than the five characters of ".toml".
bool is_advisory_path(std::string_view path) {
  const std::string_view dir = "advisories/";
  if (path.size() <= dir.size() || path.substr(0, dir.size()) != dir) return false;
  std::string_view rest = path.substr(dir.size());
  size_t name = rest.rfind('/');
  std::string_view file = name == std::string_view::npos ? rest : rest.substr(name + 1);
  return file.size() > 5 && file.substr(file.size() - 5) == ".toml";
}

Advisory advisory_of_text(const std::string& path, const std::string& text) {
  auto doc = Toml_reader::parse_string(text);
  if (!doc.ok()) throw Dep_error(strf("registry advisory file %s is malformed — fix it by hand", path.c_str()));
  // Stands in when the document has no top-level section, so the missing package is reported below
  // instead of a null section being read.
  const TomlEntries none;
  const TomlEntries* found = Toml_reader::find_section(doc.value(), {});
  const TomlEntries& top = found ? *found : none;
  Advisory a;
  auto package = advisory_string(top, "package");
  if (!package)
    throw Dep_error(strf("advisory %s has no `package = \"@scope/pkg\"` — every advisory names its package", path.c_str()));
  // The parsed result is dropped; the call serves as a check before the text is stored as written.
  parse_coord(*package);
  a.package = *package;
  // The default id is the file name without ".toml": "advisories/a/b.toml" gives "b". Cutting five
  // characters relies on the path having passed is_advisory_path.
  std::string base = path.substr(path.rfind('/') + 1);
  base = base.substr(0, base.size() - 5);
  a.id = advisory_string(top, "id").value_or(base);
  a.description = advisory_string(top, "description");
  a.summary = advisory_string(top, "summary").value_or(a.description.value_or("(no summary)"));
  a.severity = advisory_string(top, "severity");
  a.affected = advisory_strings(top, "affected");
  a.affected_hashes = advisory_strings(top, "affected_hashes");
  a.patched = advisory_strings(top, "patched");
  return a;
}

// One bad file fails the whole read, since the Dep_error from advisory_of_text is not caught here.
std::vector<Advisory> read_advisories() {
  std::vector<Advisory> out;
  for (const auto& [path, text] : index_files(is_advisory_path)) out.push_back(advisory_of_text(path, text));
  return out;
}

// A hash match is enough by itself, whatever package the entry names. The version route needs both
// a registry coordinate equal to the advisory's package and a version, so an entry lacking either
// can only be hit by hash.
bool advisory_hits(const Advisory& advisory, const LockEntry& entry) {
  if (contains(advisory.affected_hashes, entry.hash)) return true;
  return entry.registry && *entry.registry == advisory.package && entry.version &&
         contains(advisory.affected, *entry.version);
}

// Versions are compared as exact text, not by semantic-version order, so an advisory has to list
// each affected version.
bool version_advised(const std::vector<Advisory>& advisories, std::string_view coord, std::string_view version) {
  for (const auto& a : advisories)
    if (a.package == coord && contains(a.affected, version)) return true;
  return false;
}

std::optional<std::string> minimal_safe_version(const std::vector<Advisory>& advisories, std::string_view coord,
                                                std::string_view current) {
  std::vector<std::string> versions;
  try {
    versions = index_versions(coord);
  } catch (const Dep_error&) {
    return std::nullopt;  // not in the index: nothing to propose
  }
  std::vector<std::string> safe;
  // The current version is itself a candidate, so it is returned when no advisory names it and
  // nothing in the index orders below it among the candidates. Older versions are never proposed.
  for (const auto& v : versions)
    if (semver_le(current, v) && !version_advised(advisories, coord, v)) safe.push_back(v);
  if (safe.empty()) return std::nullopt;
  // The first of the smallest: a version only replaces the best when strictly below it.
  std::string best = safe[0];
  for (size_t i = 1; i < safe.size(); ++i)
    if (!semver_le(best, safe[i])) best = safe[i];
  return best;
}

}  // namespace zorv::Deps
