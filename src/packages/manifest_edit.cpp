// `zorv add` and `zorv update`: one line of zorv.toml changed as text, so that comments,
// order and spacing stay as the user wrote them, then an install; a failed install puts the
// manifest back byte for byte.
#include <sys/stat.h>

#include <cstdio>

#include "packages/deps.h"
#include "support/strf.h"
#include "support/text.h"

namespace zorv::Deps {

namespace manifest_edit_detail {

// Edits the [dependencies] table of a project's zorv.toml and installs from the result. Both
// commands parse the manifest first, to check it and to find the dependency, then read it again as
// raw bytes; the parsed document decides what to change, while the change itself is made on the
// raw text. One command inserts a line below the table header, the other swaps the line whose key
// matches. Both then go through the same write, install and restore step, so the bytes read just
// before the edit must be the ones handed over as the saved copy.
bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Writes the edited manifest, installs, and puts the saved text back when the install
// fails or raises.
int install_or_restore(const std::string& dir, const std::string& manifest, const std::string& saved,
                       const std::string& edited) {
  // The edit has to be on disk before the install, because deps_of_file reads the dependencies
  // back from the manifest rather than from `edited`.
  write_file(manifest, edited);
  int status;
  try {
    // Reading the edited manifest back sits inside the try as well, so an edit that cannot be read
    // is undone like a failed install.
    status = cmd_install(dir, deps_of_file(manifest));
  } catch (...) {
    write_file(manifest, saved);
    throw;
  }
  if (status != 0) write_file(manifest, saved);
  return status;
}


}  // namespace manifest_edit_detail

using namespace manifest_edit_detail;

// Renders the right-hand side of a manifest line, for example `{ path = "../util" }`; the callers
// put `name = ` in front. A Path entry ignores `reference`.
std::string entry_text(const ManifestEntry& entry) {
  using K = ManifestEntry::Kind;
  switch (entry.kind) {
    case K::Registry:
      return "{ registry = " + zorv::quoted(entry.where) + ", version = " + zorv::quoted(entry.reference) + " }";
    case K::Git_tag: return "{ git = " + zorv::quoted(entry.where) + ", tag = " + zorv::quoted(entry.reference) + " }";
    case K::Git_rev: return "{ git = " + zorv::quoted(entry.where) + ", rev = " + zorv::quoted(entry.reference) + " }";
    case K::Path: return "{ path = " + zorv::quoted(entry.where) + " }";
  }
  return "";
}

// Accepts the header alone or followed by a blank or a `#`, so `[dependencies] # libs` matches.
// `[dependencies.json]` fails the prefix comparison, where a dot stands in place of the bracket.
bool is_deps_header(std::string_view line) {
  const std::string t = trimmed(line);
  const std::string_view header = "[dependencies]";
  if (t == header) return true;
  return t.size() > header.size() && t.compare(0, header.size(), header) == 0 &&
         (t[header.size()] == ' ' || t[header.size()] == '\t' || t[header.size()] == '#');
}

// `has_table` comes from the parsed document, not from a text search. Without a table, one is
// appended at the end of the file; with one, the line goes directly below its header, ahead of the
// existing entries.
std::string insert_dep(bool has_table, const std::string& text, const std::string& line) {
  if (!has_table) {
    std::string out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + "\n[dependencies]\n" + line + "\n";
  }
  auto lines = Text::split_line_copies(text);
  for (size_t i = 0; i < lines.size(); ++i)
    if (is_deps_header(lines[i])) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, line);
      return join(lines, "\n");
    }
  // Reached when the parser found the table but no line has the plain header, as with `[
  // dependencies ]`. Appending a second table instead would define it twice, which TOML forbids.
  throw Dep_error(
      "the manifest declares [dependencies] in a form `zorv add` cannot safely edit — add the entry to zorv.toml by "
      "hand");
}

std::optional<std::string> replace_dep_line(const std::string& text, const std::string& name, const std::string& line) {
  auto lines = Text::split_line_copies(text);
  bool inside = false, replaced = false;
  for (auto& l : lines) {
    const std::string t = trimmed(l);
    // Any line opening with a bracket switches the state: the dependencies header turns matching
    // on, the next header turns it off. A key of the same name in another table is therefore left
    // alone.
    if (!t.empty() && t[0] == '[') {
      inside = is_deps_header(l);
      continue;
    }
    if (!inside || replaced) continue;
    size_t eq = l.find('=');
    // The whole text before the first `=` must equal the name, so `json` matches neither
    // `json-extra = ...` nor the commented `# json = ...`. A quoted key does not match either.
    if (eq != std::string::npos && trimmed(std::string_view(l).substr(0, eq)) == name) {
      l = line;
      replaced = true;
    }
  }
  if (!replaced) return std::nullopt;
  return join(lines, "\n");
}

int cmd_add(const std::string& dir, const std::string& name, const ManifestEntry& entry) {
  return reported([&] {
    // The name is written unquoted as a key: anything else could break or rewrite the file.
    require_plain_dep_name(name);
    const std::string manifest = dir + "/zorv.toml";
    if (!file_exists(manifest))
      throw Dep_error(strf("no zorv.toml in %s — run inside a project (or `zorv new`)", dir.c_str()));
    auto doc = Toml_reader::parse_file(manifest);
    if (!doc.ok()) throw Dep_error(manifest + " is not valid TOML — fix it before `zorv add`");
    const TomlEntries* deps = Toml_reader::find_section(doc.value(), {"dependencies"});
    // A second line with the same key would make the manifest invalid TOML, so an existing entry
    // is refused before anything is written.
    if (deps && Toml_reader::find_key(*deps, name))
      throw Dep_error(name + " is already a dependency — use `zorv update` to change its version");
    const std::string saved = read_file_bin(manifest);
    const std::string text = entry_text(entry);
    const std::string edited = insert_dep(deps != nullptr, saved, name + " = " + text);
    if (int status = install_or_restore(dir, manifest, saved, edited); status != 0) return status;
    // The manifest keeps the URL as given, but the terminal output does not: user information in
    // it is printed as `***`.
    std::printf("added %s = %s\n", name.c_str(), redact_credentials(text).c_str());
    return 0;
  });
}

int cmd_update(const std::string& dir, const std::string& name, const UpdateTarget& target) {
  return reported([&] {
    const std::string manifest = dir + "/zorv.toml";
    if (!file_exists(manifest)) throw Dep_error(strf("no zorv.toml in %s — run inside a project", dir.c_str()));
    auto doc = Toml_reader::parse_file(manifest);
    if (!doc.ok()) throw Dep_error(manifest + " is not valid TOML");
    std::optional<DependencySpec> spec;
    for (auto& s : deps_of_doc(doc.value()))
      if (dep_name(s) == name) {
        // Moving out of the list is fine because the loop ends at once and the list is not used
        // again.
        spec = std::move(s);
        break;
      }
    if (!spec)
      throw Dep_error(name + " is not a git or registry dependency in zorv.toml (path deps have no version to update)");
    ManifestEntry next;
    std::string old_text, new_text;
    if (const auto* r = std::get_if<DependencySpec::Registry>(&spec->v)) {
      old_text = r->version;
      if (std::holds_alternative<UpdateTarget::Latest>(target.v)) {
        // Only this branch consults the registry index; an explicit version is taken as typed, and
        // the install that follows has to accept it.
        auto best = highest_version(index_versions(r->coord));
        if (!best) throw Dep_error(strf("no versions of %s are available in the registry index", r->coord.c_str()));
        new_text = *best;
      } else if (const auto* v = std::get_if<UpdateTarget::NewVersion>(&target.v)) {
        new_text = v->version;
      } else {
        throw Dep_error(strf("%s is a registry dependency — update it to a version (`zorv update %s <version>`)",
                             name.c_str(), name.c_str()));
      }
      next = {ManifestEntry::Kind::Registry, r->coord, new_text};
    } else {
      const auto& g = std::get<DependencySpec::Git>(spec->v);
      old_text = g.pin.text();
      if (std::holds_alternative<UpdateTarget::Latest>(target.v))
        throw Dep_error(strf("%s is a git dependency — name the new ref: `zorv update %s --tag <t>` (or --rev <r>)",
                             name.c_str(), name.c_str()));
      if (std::holds_alternative<UpdateTarget::NewVersion>(target.v))
        throw Dep_error(name + " is a git dependency — update it to a --tag or --rev, not a version");
      // Latest and NewVersion have already thrown, so what is not a NewTag is read as a NewRev.
      // The new kind follows the target, not the old pin: an entry with `tag` can become one with
      // `rev`.
      if (const auto* t = std::get_if<UpdateTarget::NewTag>(&target.v)) next = {ManifestEntry::Kind::Git_tag, g.url, t->tag};
      else next = {ManifestEntry::Kind::Git_rev, g.url, std::get<UpdateTarget::NewRev>(target.v).rev};
      new_text = next.reference;
    }
    // An unchanged reference, such as Latest when the entry already has the highest version, ends
    // here with success, without a write or an install.
    if (new_text == old_text) {
      std::printf("%s is already at %s\n", name.c_str(), redact_credentials(new_text).c_str());
      return 0;
    }
    const std::string saved = read_file_bin(manifest);
    auto edited = replace_dep_line(saved, name, name + " = " + entry_text(next));
    // The parser knows the dependency but no single line carries it as a plain key, for example
    // when it is written as its own table `[dependencies.json]`. Nothing has been written at this
    // point.
    if (!edited) throw Dep_error(strf("could not locate %s's entry to update — edit zorv.toml by hand", name.c_str()));
    if (int status = install_or_restore(dir, manifest, saved, *edited); status != 0) return status;
    std::printf("updated %s: %s → %s\n", name.c_str(), redact_credentials(old_text).c_str(),
                redact_credentials(new_text).c_str());
    return 0;
  });
}

}  // namespace zorv::Deps
