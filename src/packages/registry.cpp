// The registry index: a git repository holding one TOML file per package (scope/pkg.toml)
// with the URL, commit and content hash of every published version. Read through a bare
// clone in the cache, fetched again at every query.
#include <algorithm>
#include <cstdlib>

#include "packages/deps.h"
#include "support/strf.h"

namespace zorv::Deps {

// Answers queries about published packages by running git against the cached clone and parsing the
// TOML it prints. A lookup turns a coordinate into a file path, fetches, shows that file and hands
// back its versions table, which the other queries filter by the yanked flag or search for one
// version. The listing walks the whole tree instead and builds one sorted record per package.
// Version order rests on comparing dotted pieces as digit strings, so the length of a number
// decides first and no piece can overflow an integer.
int compare_version_pieces(std::string_view a, std::string_view b) {
  // Plain decimal digits without their leading zeros, or "" (zero) for anything else.
  auto value = [](std::string_view piece) {
    // An empty piece, as in the middle of "1..2", or one with a letter such as "3b" ranks as zero.
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return std::string_view();
    size_t nz = piece.find_first_not_of('0');
    // "007" becomes "7", and "0" becomes the empty string, the same value as a piece that is not a
    // number.
    return nz == std::string_view::npos ? std::string_view() : piece.substr(nz);
  };
  std::string_view x = value(a), y = value(b);
  // With leading zeros gone, more digits means a larger number: "10" beats "9" here, though a
  // plain text comparison would put "9" first.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  int c = x.compare(y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The pieces are views into v, so the text behind v must outlive them. There is at least one
// piece: "" gives one empty piece, and "1.2." gives "1", "2" and "".
std::vector<std::string_view> version_pieces(std::string_view v) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t dot = v.find('.', start);
    out.push_back(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

namespace registry_detail {

const char* const default_index = "https://index.zorv.dev/registry.git";
const char* const default_push = "git@index.zorv.dev:registry.git";

// A variable that is unset, empty or only whitespace counts as no setting, so callers fall back to
// their default.
std::optional<std::string> env_setting(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (s.find_first_not_of(" \t\n\r\f") == std::string::npos) return std::nullopt;
  return s;  // used as given, spaces included
}

// The first differing piece decides: "1.10.0" is above "1.9.3" because 10 beats 9 in the second
// piece.
int compare_versions(std::string_view a, std::string_view b) {
  auto pa = version_pieces(a), pb = version_pieces(b);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i)
    if (int c = compare_version_pieces(pa[i], pb[i])) return c;
  if (pa.size() == pb.size()) return 0;
  // When the shared pieces are equal, the version with fewer of them is lower, so "1.2" comes
  // before "1.2.0".
  return pa.size() < pb.size() ? -1 : 1;
}

std::string package_path(std::string_view coord) {
  auto [scope, package] = parse_coord(coord);
  return scope + "/" + package + ".toml";
}

}  // namespace registry_detail

using namespace registry_detail;

std::string registry_url() { return env_setting("ZORV_REGISTRY").value_or(default_index); }

// ZORV_REGISTRY alone redirects publishing as well as reading; the push default applies only when
// neither variable is set.
std::string registry_publish_url() {
  if (auto v = env_setting("ZORV_REGISTRY_PUBLISH")) return *v;
  return env_setting("ZORV_REGISTRY").value_or(default_push);
}

bool semver_le(std::string_view a, std::string_view b) { return compare_versions(a, b) <= 0; }

// The revision returned belongs to the fetch just made: FETCH_HEAD after a success, otherwise the
// clone's own HEAD, so a query still works without a network.
std::pair<std::string, std::string> index_clone_and_rev() {
  const std::string url = registry_url();
  const std::string clone = ensure_bare_clone(url);
  Capture fetched = git({"-C", clone, "fetch", "--quiet", "--", url});
  return {clone, fetched.status == 0 ? "FETCH_HEAD" : "HEAD"};
}

// Gives nullopt when git can show the file at neither revision, an empty list when the file has no
// versions section, and throws when the TOML does not parse.
std::optional<TomlEntries> index_versions_raw_opt(std::string_view coord) {
  const std::string path = package_path(coord);
  const std::string url = registry_url();
  const std::string clone = ensure_bare_clone(url);
  Capture fetched = git({"-C", clone, "fetch", "--quiet", "--", url});
  Capture shown;
  // Preset to failure so that a failed fetch falls through to the HEAD lookup below.
  shown.status = 1;
  if (fetched.status == 0) shown = git({"-C", clone, "show", "FETCH_HEAD:" + path});
  // Reached both after a failed fetch and when the fetched revision does not show the path.
  if (shown.status != 0) shown = git({"-C", clone, "show", "HEAD:" + path});
  if (shown.status != 0) return std::nullopt;
  auto doc = Toml_reader::parse_string(shown.out);
  if (!doc.ok()) throw Dep_error(strf("registry index entry for %s is malformed", std::string(coord).c_str()));
  const TomlEntries* versions = Toml_reader::find_section(doc.value(), {"versions"});
  return versions ? *versions : TomlEntries{};
}

TomlEntries index_versions_raw(std::string_view coord) {
  auto raw = index_versions_raw_opt(coord);
  if (!raw) throw Dep_error(strf("package %s is not in the registry index", std::string(coord).c_str()));
  return std::move(*raw);
}

// An entry that is not a table, has no yanked key or holds a non-boolean there counts as not
// yanked.
bool value_yanked(const TomlValue& value) {
  const auto* table = std::get_if<TomlValue::Table>(&value.v);
  if (!table) return false;
  const TomlValue* y = Toml_reader::find_key(table->entries, "yanked");
  return y && Toml_reader::get_bool(*y).value_or(false);
}

std::vector<std::string> index_versions(std::string_view coord) {
  std::vector<std::string> out;
  for (const auto& [version, value] : index_versions_raw(coord))
    if (!value_yanked(value)) out.push_back(version);
  return out;
}

// A yanked version is still returned, with its flag set; refusing it is left to the caller, as
// resolve_fresh does.
IndexEntry index_entry(std::string_view coord, std::string_view version) {
  // Owned copies, because %s needs a terminating NUL and a string_view does not promise one.
  const std::string c(coord), v(version);
  TomlEntries raw = index_versions_raw(coord);
  const TomlValue* value = Toml_reader::find_key(raw, version);
  if (!value) throw Dep_error(strf("no version %s of %s in the registry index", v.c_str(), c.c_str()));
  const auto* table = std::get_if<TomlValue::Table>(&value->v);
  if (!table) throw Dep_error(strf("registry index entry %s@%s must be a table", c.c_str(), v.c_str()));
  auto get = [&](const char* key) {
    const TomlValue* x = Toml_reader::find_key(table->entries, key);
    return x ? Toml_reader::get_string(*x) : std::nullopt;
  };
  auto url = get("url"), commit = get("commit"), hash = get("hash");
  if (!url || !commit || !hash)
    throw Dep_error(strf("registry index entry %s@%s is missing url/commit/hash", c.c_str(), v.c_str()));
  return {*url, *commit, *hash, value_yanked(*value)};
}

// Since semver_le also accepts equality, the later of two versions that compare equal wins, such
// as "1.0" followed by "01.0".
std::optional<std::string> highest_version(const std::vector<std::string>& versions) {
  if (versions.empty()) return std::nullopt;
  std::string best = versions[0];
  for (size_t i = 1; i < versions.size(); ++i)
    if (semver_le(best, versions[i])) best = versions[i];
  return best;
}

// The result is nullopt both for a package missing from the index and for one whose versions are
// all yanked.
std::optional<std::string> latest_published(std::string_view coord) {
  auto raw = index_versions_raw_opt(coord);
  if (!raw) return std::nullopt;
  std::vector<std::string> live;
  for (const auto& [version, value] : *raw)
    if (!value_yanked(value)) live.push_back(version);
  return highest_version(live);
}

// keep is a plain function pointer, so a lambda passed here cannot capture. A failed tree listing
// throws, while a single file that git cannot show is left out of the result.
std::vector<std::pair<std::string, std::string>> index_files(bool (*keep)(std::string_view path)) {
  auto [clone, rev] = index_clone_and_rev();
  Capture listed = git({"-C", clone, "ls-tree", "-r", "--name-only", rev});
  if (listed.status != 0)
    throw Dep_error(strf("cannot read the registry index %s:\n%s", registry_url().c_str(), trimmed(listed.err).c_str()));
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  const std::string& text = listed.out;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // A last line without a newline is still taken, and start then moves to the end to stop the
    // loop.
    start = nl == std::string::npos ? text.size() : nl + 1;
    // Filtering comes before git show, which saves one process for each rejected path.
    if (!keep(line)) continue;
    Capture shown = git({"-C", clone, "show", rev + ":" + line});
    if (shown.status == 0) out.emplace_back(std::move(line), std::move(shown.out));
  }
  return out;
}

std::vector<PackageListing> index_listing() {
  // A package file is scope/name.toml; the advisory database is no package.
  auto package_file = [](std::string_view line) {
    // Exactly one slash is required, so deeper paths are dropped. The length test guarantees that
    // the five-character suffix can be compared and later cut off.
    size_t slash = line.find('/');
    return !line.empty() && slash != std::string::npos && line.find('/', slash + 1) == std::string::npos &&
           !is_advisory_path(line) && line.size() - slash - 1 >= 5 && line.compare(line.size() - 5, 5, ".toml") == 0;
  };
  std::vector<PackageListing> out;
  for (const auto& [line, shown] : index_files(package_file)) {
    size_t slash = line.find('/');
    std::string file = line.substr(slash + 1);
    auto doc = Toml_reader::parse_string(shown);
    if (!doc.ok()) throw Dep_error(strf("registry index file %s is malformed — fix it by hand", line.c_str()));
    PackageListing listing;
    // Reverses package_path: "acme/json.toml" becomes "@acme/json".
    listing.coord = "@" + line.substr(0, slash) + "/" + file.substr(0, file.size() - 5);
    if (const TomlEntries* top = Toml_reader::find_section(doc.value(), {}))
      if (const TomlValue* d = Toml_reader::find_key(*top, "description")) listing.description = Toml_reader::get_string(*d);
    if (const TomlEntries* versions = Toml_reader::find_section(doc.value(), {"versions"}))
      for (const auto& [version, value] : *versions) listing.versions.emplace_back(version, value_yanked(value));
    // Ascending order, which the page prints as it stands; versions that compare equal keep their
    // order from the file.
    std::stable_sort(listing.versions.begin(), listing.versions.end(),
                     [](const auto& a, const auto& b) { return compare_versions(a.first, b.first) < 0; });
    std::vector<std::string> live, all;
    for (const auto& [version, yanked] : listing.versions) {
      all.push_back(version);
      if (!yanked) live.push_back(version);
    }
    // A yanked version becomes latest only when no live one exists, and with no versions at all
    // latest stays empty.
    listing.latest = live.empty() ? highest_version(all) : highest_version(live);
    out.push_back(std::move(listing));
  }
  std::stable_sort(out.begin(), out.end(), [](const PackageListing& a, const PackageListing& b) { return a.coord < b.coord; });
  return out;
}

}  // namespace zorv::Deps
