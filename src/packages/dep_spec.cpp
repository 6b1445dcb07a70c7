// What the package manager reads from manifests and writes into zorv.lock: coordinates,
// the git and registry entries of [dependencies], the lock file, and package namespaces.
#include <algorithm>
#include <cstring>

#include "packages/deps.h"
#include "support/strf.h"

namespace zorv::Deps {

namespace dep_spec_detail {

bool coord_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

bool coord_piece(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!coord_char(c)) return false;
  return true;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string capitalised(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::optional<std::string> string_key(const TomlEntries& entries, std::string_view key) {
  const TomlValue* v = Toml_reader::find_key(entries, key);
  return v ? Toml_reader::get_string(*v) : std::nullopt;
}

}  // namespace dep_spec_detail

using namespace dep_spec_detail;

Sys_error::Sys_error(int e, std::string c, std::string a) : err(e), call(std::move(c)), argument(std::move(a)) {
  text_ = message();
}

std::string Sys_error::message() const { return strf("%s (%s %s)", std::strerror(err), call.c_str(), argument.c_str()); }

std::string trimmed(std::string_view s) {
  const char* ws = " \t\n\r\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

const std::string& GitPin::text() const {
  if (const auto* t = std::get_if<Tag>(&v)) return t->name;
  return std::get<Rev>(v).rev;
}

std::pair<std::string, std::string> parse_coord(std::string_view s) {
  auto fail = [&] {
    return Dep_error(strf("malformed registry coordinate %s — expected @scope/package", zorv::quoted(s).c_str()));
  };
  if (s.size() < 4 || s[0] != '@') throw fail();
  std::string_view rest = s.substr(1);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) throw fail();
  std::string_view scope = rest.substr(0, slash), package = rest.substr(slash + 1);
  if (!coord_piece(scope) || !coord_piece(package)) throw fail();  // a second "/" fails the package
  return {std::string(scope), std::string(package)};
}

std::pair<std::string, std::string> registry_spec_of_string(std::string_view s) {
  size_t at = s.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == s.size())
    throw Dep_error(strf("expected `@scope/pkg@version`, got %s", zorv::quoted(s).c_str()));
  std::string coord(s.substr(0, at));
  parse_coord(coord);
  return {coord, std::string(s.substr(at + 1))};
}

const std::string& dep_name(const DependencySpec& spec) {
  if (const auto* g = std::get_if<DependencySpec::Git>(&spec.v)) return g->name;
  return std::get<DependencySpec::Registry>(spec.v).name;
}

std::vector<DependencySpec> deps_of_doc(const TomlDoc& manifest) {
  std::vector<DependencySpec> out;
  const TomlEntries* deps = Toml_reader::find_section(manifest, {"dependencies"});
  if (!deps) return out;
  for (const auto& [name, value] : *deps) {
    const auto* table = std::get_if<TomlValue::Table>(&value.v);
    if (!table) continue;
    auto git = string_key(table->entries, "git");
    auto registry = string_key(table->entries, "registry");
    if (git && registry) throw Dep_error(name + ": a dependency is `git` OR `registry`, not both");
    if (!git && !registry) continue;
    // The name becomes a table header of zorv.lock, written unquoted: a quoted manifest key
    // holding "]" or a line end would corrupt the lock or add entries to it.
    require_plain_dep_name(name);
    if (registry) {
      auto version = string_key(table->entries, "version");
      if (!version) throw Dep_error(name + ": a registry dependency needs a `version`");
      out.push_back({DependencySpec::Registry{name, *registry, *version}});
      continue;
    }
    auto tag = string_key(table->entries, "tag");
    auto rev = string_key(table->entries, "rev");
    if (tag && rev) throw Dep_error(name + ": a git dependency pins a tag OR a rev, not both");
    if (!tag && !rev) throw Dep_error(name + ": a git dependency needs a `tag` or a `rev`");
    GitPin pin = tag ? GitPin{GitPin::Tag{*tag}} : GitPin{GitPin::Rev{*rev}};
    out.push_back({DependencySpec::Git{name, *git, std::move(pin)}});
  }
  return out;
}

std::vector<DependencySpec> deps_of_file(const std::string& path) {
  auto doc = Toml_reader::parse_file(path);
  if (!doc.ok()) return {};
  return deps_of_doc(doc.value());
}

std::vector<DependencySpec> deps_of_dir(const std::string& dir) { return deps_of_file(dir + "/zorv.toml"); }

std::string lock_path(const std::string& dir) { return dir + "/zorv.lock"; }

std::string lock_text(const std::string& compiler, std::vector<LockEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const LockEntry& a, const LockEntry& b) { return a.name < b.name; });
  std::string out =
      "# zorv.lock — generated by `zorv install`. DO NOT EDIT BY HAND.\n"
      "# Reproducible builds: run / check / test / build-js honour these exact pins.\n\n"
      "[meta]\ncompiler = " +
      zorv::quoted(compiler) + "\n\n";
  auto line = [&](const char* key, const std::string& value) { out += std::string(key) + " = " + zorv::quoted(value) + "\n"; };
  for (const auto& e : entries) {
    out += "[dep." + e.name + "]\n";
    if (e.registry) line("registry", *e.registry);
    if (e.version) line("version", *e.version);
    line("git", e.git);
    if (e.tag) line("tag", *e.tag);
    if (e.rev) line("rev", *e.rev);
    line("commit", e.commit);
    line("hash", e.hash);
    out += "\n";
  }
  return out;
}

void write_lock(const std::string& dir, const std::string& compiler, const std::vector<LockEntry>& entries) {
  write_file(lock_path(dir), lock_text(compiler, entries));
}

std::optional<Lock> read_lock(const std::string& dir) {
  auto doc = Toml_reader::parse_file(lock_path(dir));
  if (!doc.ok()) return std::nullopt;  // missing or unparsable: as if there were no lock
  Lock lock;
  if (const TomlEntries* meta = Toml_reader::find_section(doc.value(), {"meta"}))
    lock.compiler = string_key(*meta, "compiler").value_or("");
  for (const auto& section : doc.value()) {
    if (section.is_array || section.path.size() != 2 || section.path[0] != "dep") continue;
    auto git = string_key(section.entries, "git");
    auto commit = string_key(section.entries, "commit");
    auto hash = string_key(section.entries, "hash");
    if (!git || !commit || !hash) continue;
    lock.entries.push_back({section.path[1], *git, string_key(section.entries, "tag"),
                            string_key(section.entries, "rev"), *commit, *hash,
                            string_key(section.entries, "registry"), string_key(section.entries, "version")});
  }
  return lock;
}

bool same_spec(const DependencySpec& spec, const LockEntry& entry) {
  if (const auto* g = std::get_if<DependencySpec::Git>(&spec.v)) {
    if (entry.git != g->url) return false;
    if (const auto* t = std::get_if<GitPin::Tag>(&g->pin.v)) return entry.tag == t->name;
    return entry.rev == std::get<GitPin::Rev>(g->pin.v).rev;
  }
  const auto& r = std::get<DependencySpec::Registry>(spec.v);
  return entry.registry == r.coord && entry.version == r.version;
}

std::optional<std::string> project_field(const TomlDoc& manifest, std::string_view key) {
  const TomlEntries* project = Toml_reader::find_section(manifest, {"project"});
  return project ? string_key(*project, key) : std::nullopt;
}

bool is_clean_prefix(std::string_view text) {
  if (text.empty() || !ascii_letter(text[0])) return false;
  for (char c : text)
    if (!ascii_letter(c) && !ascii_digit(c) && c != '_') return false;
  return true;
}

bool is_plain_dep_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!ascii_letter(c) && !ascii_digit(c) && c != '_' && c != '-') return false;
  return true;
}

void require_plain_dep_name(std::string_view name) {
  if (!is_plain_dep_name(name))
    throw Dep_error(strf("%s is not a valid dependency name — use letters, digits, \"_\" and \"-\"",
                         zorv::quoted(name).c_str()));
}

std::string default_name_of_coord(std::string_view coord) {
  auto [scope, package] = parse_coord(coord);
  if (is_clean_prefix(package)) return capitalised(package);
  throw Dep_error(strf("cannot derive a module name from %s — pass one explicitly: `zorv add <Name> %s@<version>`",
                       zorv::quoted(package).c_str(), std::string(coord).c_str()));
}

std::optional<std::string> declared_namespace_of_doc(const TomlDoc& manifest) {
  auto value = project_field(manifest, "namespace");
  if (!value) return std::nullopt;
  std::string t = trimmed(*value);
  if (is_clean_prefix(t)) return capitalised(t);
  throw Dep_error(strf("[project] namespace = %s is not a valid import prefix — a package exposes its modules under "
                       "ONE module segment like \"Edu\" (letters/digits/underscore, no dots)",
                       zorv::quoted(*value).c_str()));
}

std::optional<std::string> declared_namespace_of_dir(const std::string& dir) {
  auto doc = Toml_reader::parse_file(dir + "/zorv.toml");
  if (!doc.ok()) return std::nullopt;
  return declared_namespace_of_doc(doc.value());
}

std::string namespace_or_default(const std::string& dir, std::string_view coord) {
  if (auto declared = declared_namespace_of_dir(dir)) return *declared;
  return default_name_of_coord(coord);
}

}  // namespace zorv::Deps
