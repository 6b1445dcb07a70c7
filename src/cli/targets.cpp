/*
 * Decides what a path compiles as and which files belong with it, and walks a tree of such units.
 * The listings and `declares_module` feed `flat_unit_files`, whose count chooses between one
 * joined unit and separate files; `resolve_dir_target` applies that choice from a directory,
 * `file_flat_unit` from one of the files. The resolve functions print an error and leave through
 * `ExitRequest` instead of returning a failure. Project directory, source directory name and
 * target file are read from `driver_state()`, so the answers about projects depend on that state
 * being filled in first.
 */
#include "cli/targets.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_map>

#include <sys/stat.h>

#include "cli/driver.h"
#include "loader/prelude_files.h"
#include "common/io.h"
#include "common/io_dir.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "lexer/line_kind.h"
#include "parser/grammar.h"
#include "spec_block/spec_block.h"
#include "support/failure.h"
#include "support/strf.h"

namespace zorv::Cli {

namespace fs = std::filesystem;

namespace cli_targets_detail {

using Io::entries_ending;

// The `error_code` overload makes a missing or unreadable path a plain false instead of an
// exception.
bool is_dir(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && !ec;
}

bool is_regular(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

// A file that cannot be read counts as empty text, so a joined unit still has one entry for each
// file it was given.
std::string read_or_empty(const std::string& file) {
  auto text = Io::read_file(file);
  return text.ok() ? text.value() : std::string();
}

std::string base_name(const std::string& file) { return fs::path(file).filename().string(); }

std::string joined_bases(const std::vector<std::string>& files) {
  std::vector<std::string> bases;
  for (const std::string& f : files) bases.push_back(base_name(f));
  return join(bases, ", ");
}

// The message is written as it stands, with no format expansion, so a `%` in a path does no harm;
// callers supply the final newline. Leaving by exception lets destructors run on the way out.
[[noreturn]] void fail(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  throw ExitRequest{1};
}

}  // namespace cli_targets_detail

using namespace cli_targets_detail;

std::vector<std::string> dir_zorv_files(const std::string& dir) { return entries_ending(dir, ".zorv"); }
std::vector<std::string> dir_ztest_files(const std::string& dir) { return entries_ending(dir, ".ztest"); }

namespace {

using Identity = std::pair<dev_t, ino_t>;
using Identities = std::set<Identity>;

// What a directory is, whatever path reaches it (links followed); none when the path is not
// a directory that can be read.
std::optional<Identity> dir_identity(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// `open` holds the directories being asked about further up: a link back to one of them adds
// nothing it does not already hold, and following it again would never end.
bool has_sources_below(const std::string& dir, const Identity& identity, Identities& open) {
  // The lock covers the map only and is released before the recursion below: `std::mutex` cannot
  // be taken twice by one thread, so holding it through the recursive call would hang.
  static std::mutex lock;
  static std::unordered_map<std::string, bool> known;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = known.find(dir);
    if (it != known.end()) return it->second;
  }
  // This false is not stored in `known`: it says that the directory is already being asked about
  // further up, not that it has no sources.
  if (!open.insert(identity).second) return false;
  bool found = !dir_zorv_files(dir).empty();
  for (const std::string& sub : entries_ending(dir, "")) {
    if (found) break;
    // Plain files among the entries have no directory identity, so they drop out here without a
    // recursive call.
    const auto sub_identity = dir_identity(sub);
    found = sub_identity && has_sources_below(sub, *sub_identity, open);
  }
  // Taken out again on the way up, so `open` holds the current chain only, and two sibling links
  // to one directory are both looked into.
  open.erase(identity);
  std::lock_guard<std::mutex> guard(lock);
  known[dir] = found;
  return found;
}

}  // namespace

// A directory walk asks this of every directory at every level above it, so answers are
// kept for the process (a command reads the tree, it does not change it), keyed by the
// path as given: a nested chain costs one listing per directory instead of one per level
// above it.
bool has_sources(const std::string& dir) {
  const auto identity = dir_identity(dir);
  Identities open;
  return identity && has_sources_below(dir, *identity, open);
}

// Each subdirectory is asked with a fresh `open`, so one that links back to `dir` can still be
// listed. Ending such a cycle is the work of `walk_units`, through its `met` set.
std::vector<std::string> sub_zorv_dirs(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& sub : entries_ending(dir, ""))
    if (const auto identity = dir_identity(sub)) {
      Identities open;
      if (has_sources_below(sub, *identity, open)) out.push_back(sub);
    }
  return out;
}

// An unreadable file counts as declaring no module, so it stays in the list of `flat_unit_files`
// and joins the unit with empty text.
bool declares_module(const Syntax_def& syntax, const std::string& file) {
  auto text = Io::read_file(file);
  return text.ok() && Flat_unit::source_declares_module(syntax, file, text.value());
}

bool declares_top_main(const Syntax_def& syntax, const std::string& file) {
  auto text = Io::read_file(file);
  if (!text.ok()) return false;
  auto program = Spec_block::extract(text.value())->code;
  // Lexed outside the lexer's memo: the compilation lexes the program under its own file
  // name, so an entry kept here would never be read again, and it would hold every token of
  // the program (over a hundred bytes a source byte) for the whole run.
  for (const auto& [line, kind] : Line_kind::entry(syntax, program))
    if (kind == Line_kind::EntryKind::Definition) return true;
  return false;
}

// Slower and wider than `declares_top_main`: the whole program is lexed, laid out and parsed, and
// one diagnostic of error severity is enough for false.
bool parses_with_entry(const Syntax_def& syntax, const std::string& file) {
  auto text = Io::read_file(file);
  if (!text.ok()) return false;
  const std::string program = Spec_block::extract(text.value())->code;
  // The same flag picks the lexer mode and the parser options; the two have to agree, or the
  // tokens would not suit the grammar.
  const bool idr = file.ends_with(".idr");
  LexResult lexed = Lexer::lex(syntax, file, program, idr);
  std::vector<Token> tokens = Layout::apply(syntax, *lexed.tokens);
  if (tokens.empty()) return false;
  // Read before the tokens are moved into the parser, because the vector's contents can't be
  // relied on afterwards. `back()` needs the empty check above.
  const Span end = tokens.back().span;
  auto [parsed, diags] = Parser::parse_program(std::move(tokens), idr ? Parser::idris_options() : ParseOptions{});
  if (std::any_of(diags.begin(), diags.end(), [](const Diagnostic& d) { return d.severity == Severity::Error; }))
    return false;
  // Without a trailing expression the parser makes the entry up at the end of the input.
  if (!(parsed.entry->span == end)) return true;
  // Reached when the entry was made up, so the file qualifies only through an equation named
  // `main`.
  return std::any_of(parsed.decls.begin(), parsed.decls.end(), [](const SurfaceDecl& d) {
    const auto* eq = std::get_if<Surface::DEquation>(&d->desc);
    return eq && eq->name.text == "main";
  });
}

std::vector<std::string> flat_unit_files(const Syntax_def& syntax, const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& f : dir_zorv_files(dir))
    if (!declares_module(syntax, f)) out.push_back(f);
  return out;
}

// Two is the smallest unit: with three files of which two declare a module, one is left and the
// directory is handled file by file. `resolve_dir_target` and `file_flat_unit` test the same limit
// themselves, so the three have to change together.
bool dir_uses_flat_unit(const Syntax_def& syntax, const std::string& dir) {
  return flat_unit_files(syntax, dir).size() >= 2;
}

// Spec blocks of all the files stay in the joined text, unlike in `flat_unit_scoped_concat`. The
// order of `files` is the order of the texts.
FlatUnit flat_concat_of(const std::shared_ptr<const Syntax_def>& syntax, const std::vector<std::string>& files) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const std::string& f : files) texts.emplace_back(f, read_or_empty(f));
  return Flat_unit::concat(syntax, texts);
}

void walk_units(const std::string& root, const Unit_visit& visit) {
  Identities met;
  auto first_time = [&met](const std::string& dir) {
    const auto identity = dir_identity(dir);
    // A path without an identity counts as new, so it is still visited rather than dropped without
    // a word.
    return !identity || met.insert(*identity).second;
  };
  // An explicit stack, children pushed last first: the order of a recursive pre-order walk
  // without its depth.
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    const std::string dir = std::move(stack.back());
    stack.pop_back();
    if (!first_time(dir)) continue;
    std::string base = dir;
    // Tested first because `resolve_dir_target` ends the process on a directory without sources,
    // while a walk has to pass through such directories.
    if (!dir_zorv_files(resolve_project_source_dir(dir)).empty()) {
      const Directory_target target = resolve_dir_target(dir);
      base = std::visit([](const auto& t) { return t.dir; }, target);
      // For a project `p` with its sources in `p/src`, the visit covers `p/src` too. Marking it as
      // met keeps a link found later from running it a second time.
      if (base != dir) first_time(base);
      visit(dir, &target);
    } else {
      visit(dir, nullptr);
    }
    const std::vector<std::string> subs = sub_zorv_dirs(base);
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(*it);
  }
}

// Returns `dir` itself when nothing better is found, even if it holds no source, so callers still
// have to test the result. Paths are compared in canonical form, so `.` matches a project
// directory stored as an absolute path.
std::string resolve_project_source_dir(const std::string& dir) {
  if (!dir_zorv_files(dir).empty()) return dir;
  const Driver_state& s = driver_state();
  if (s.project_dir && canon_path(*s.project_dir) == canon_path(dir)) {
    std::string candidate = (fs::path(dir) / s.build_src.value_or("src")).string();
    if (is_dir(candidate) && !dir_zorv_files(candidate).empty()) return candidate;
  }
  return dir;
}

// The `dir` of the result is the resolved source directory, which can differ from `target`. A
// `Dir_target` carries no file list: it also stands for a directory where every file declares a
// module.
Directory_target resolve_dir_target(const std::string& target) {
  std::string d = resolve_project_source_dir(target);
  if (dir_zorv_files(d).empty()) fail("error: no .zorv file in " + d + "\n");
  auto syntax = load_syntax();
  std::vector<std::string> files = flat_unit_files(*syntax, d);
  if (files.size() >= 2) {
    FlatUnit unit = flat_concat_of(syntax, files);
    return Flat_target{d, std::move(files), std::move(unit)};
  }
  return Dir_target{d};
}

// Works in two passes. If `b.zorv` defines `main` and `a.zorv` merely ends with an expression, the
// first pass finds `b.zorv` and `a.zorv` is never considered, so the two do not clash. `d` is used
// as given, without looking for a project's source directory.
std::string resolve_dir_entry(const std::string& d) {
  std::vector<std::string> files = dir_zorv_files(d);
  if (files.empty()) fail("error: no .zorv file in " + d + "\n");
  auto syntax = load_syntax();
  std::vector<std::string> mains;
  for (const std::string& f : files)
    if (declares_top_main(*syntax, f)) mains.push_back(f);
  // Without a `main` line, a file whose program ends with an expression is the entry, as
  // when the file is run by name (what `zorv new` writes).
  if (mains.empty())
    for (const std::string& f : files)
      if (parses_with_entry(*syntax, f)) mains.push_back(f);
  if (mains.empty())
    fail("error: no `main` in " + d + " — directory mode needs an entry point.\nAdd `main = …` to one of: " +
         joined_bases(files) + "\n");
  if (mains.size() > 1)
    fail("error: more than one `main` in " + d + ": " + joined_bases(mains) +
         "\nDirectory mode needs exactly one entry point.\n");
  return mains.front();
}

// A path that cannot be resolved, such as a missing file, comes back unchanged, so comparisons
// then fall back to the spelling.
std::string canon_path(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  return ec ? path : p.string();
}

// The added slash keeps `/a/b` from governing `/a/bc/x.zorv`; the size test leaves out a path
// equal to the prefix.
bool dir_governs(const std::string& dir, const std::string& file) {
  std::string prefix = canon_path(dir) + "/";
  std::string f = canon_path(file);
  return f.size() > prefix.size() && f.starts_with(prefix);
}

// The project already known to the driver wins; otherwise the nearest `zorv.toml` above the file
// is taken.
std::optional<std::string> governing_manifest_dir(const std::string& file) {
  const Driver_state& s = driver_state();
  if (s.project_dir && s.manifest_named_zorv_toml && dir_governs(*s.project_dir, file)) return s.project_dir;
  fs::path dir = fs::path(file).parent_path();
  if (dir.empty()) dir = ".";
  // Looks at nine directories at most, starting with the file's own. For `/p/src/a.zorv` these are
  // `/p/src`, `/p` and `/`, where the walk stops because the root is its own parent.
  for (int examined = 0; examined < 9; ++examined) {
    if (is_regular((dir / "zorv.toml").string())) return dir.string();
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) {
      // A relative path has no parent past its first component: go on above it.
      if (dir.is_absolute()) break;
      parent = (dir / "..").lexically_normal();
    }
    dir = parent;
  }
  return std::nullopt;
}

std::optional<Flat_membership> file_flat_unit(const std::string& file) {
  auto manifest_dir = governing_manifest_dir(file);
  // The manifest was found along the path as written. This canonical check turns away a file that
  // is really a link to somewhere outside the project.
  if (!manifest_dir || !dir_governs(*manifest_dir, file)) return std::nullopt;
  auto syntax = load_syntax();
  if (declares_module(*syntax, file)) return std::nullopt;
  std::string dir = fs::path(file).parent_path().string();
  if (dir.empty()) dir = ".";
  std::vector<std::string> files = flat_unit_files(*syntax, dir);
  if (files.size() < 2) return std::nullopt;
  std::string self = canon_path(file);
  // The file itself has to be among the listed sources: a `.idr` file beside two `.zorv` files
  // does not belong to their unit.
  if (std::none_of(files.begin(), files.end(), [&](const std::string& f) { return canon_path(f) == self; }))
    return std::nullopt;
  return Flat_membership{dir, std::move(files)};
}

// `text`, when given, stands in for the file's content on disk. Siblings lose their spec blocks,
// so items extracted from the joined text are those of `file` alone.
FlatUnit flat_unit_scoped_concat(const std::string& file, const std::optional<std::string>& text,
                                 const std::vector<std::string>& files) {
  std::string self = canon_path(file);
  std::vector<std::pair<std::string, std::string>> texts;
  for (const std::string& f : files) {
    if (canon_path(f) == self) texts.emplace_back(f, text ? *text : read_or_empty(f));
    else texts.emplace_back(f, Spec_block::extract(read_or_empty(f))->code);
  }
  return Flat_unit::concat(nullptr, texts);
}

// A name is repeated when several top-level lines begin with it, as a signature and its equations
// do; callers that count have to remove duplicates. Constructors are left out: `data Shape =
// Circle` gives `Shape` only.
std::vector<std::string> top_level_defined_names(const Syntax_def& syntax, const std::string& file) {
  std::vector<std::string> names;
  auto text = Io::read_file(file);
  if (!text.ok()) return names;
  std::string program = Spec_block::extract(text.value())->code;
  LexResult lexed = Lexer::lex(syntax, file, program);
  const std::vector<Token>& toks = *lexed.tokens;
  // This and the two helpers below check the index, so looking one or two tokens past the end
  // answers no instead of reading out of bounds.
  auto kw = [&](size_t i, std::initializer_list<std::string_view> words) {
    if (i >= toks.size()) return false;
    const auto* k = std::get_if<TokenKind::Kw>(&toks[i].kind.v);
    return k && std::find(words.begin(), words.end(), k->text) != words.end();
  };
  auto upper = [&](size_t i) -> const std::string* {
    if (i >= toks.size()) return nullptr;
    const auto* u = std::get_if<TokenKind::Upper>(&toks[i].kind.v);
    return u ? &u->text.str() : nullptr;
  };
  auto ident = [&](size_t i) -> const std::string* {
    if (i >= toks.size()) return nullptr;
    const auto* id = std::get_if<TokenKind::Ident>(&toks[i].kind.v);
    return id ? &id->text.str() : nullptr;
  };
  for (size_t i = 0; i < toks.size(); ++i) {
    // Columns count from zero, so only a token at the left margin can begin a definition. For `pub
    // data Shape`, `pub` is token i, `data` i + 1, and the name is read at i + 2.
    if (toks[i].span.start.col != 0) continue;
    if (const std::string* n = ident(i)) {
      names.push_back(*n);
    } else if (kw(i, {"data", "type", "interface"})) {
      if (const std::string* t = upper(i + 1)) names.push_back(*t);
    } else if (kw(i, {"pub"})) {
      if (const std::string* n = ident(i + 1)) names.push_back(*n);
      else if (kw(i + 1, {"data", "type", "interface"}))
        if (const std::string* t = upper(i + 2)) names.push_back(*t);
    }
  }
  return names;
}

// Returns the diagnostic untouched unless all conditions hold: one of the two keys, a `name` slot,
// a target that is a regular file, and a sibling that defines the name.
Diagnostic explain_sibling_definition(const Diagnostic& d) {
  if (d.key != "unbound_variable" && d.key != "unknown_type") return d;
  auto name = std::find_if(d.slots.begin(), d.slots.end(), [](const auto& s) { return s.first == "name"; });
  const auto& target = driver_state().target_file;
  if (name == d.slots.end() || !target || !is_regular(*target)) return d;
  auto syntax = load_syntax();
  std::string dir = fs::path(*target).parent_path().string();
  if (dir.empty()) dir = ".";
  std::vector<std::string> unit = flat_unit_files(*syntax, dir);
  std::vector<std::vector<std::string>> defined;
  std::set<std::string> seen, twice;
  for (const std::string& f : unit) {
    std::vector<std::string> names = top_level_defined_names(*syntax, f);
    // Reduced to a set so that a function with several equations in one file is not taken for a
    // clash between files.
    std::set<std::string> once(names.begin(), names.end());
    for (const std::string& n : once)
      if (!seen.insert(n).second) twice.insert(n);
    defined.push_back(std::move(names));
  }
  // One name defined by two files is enough to leave the diagnostic alone, even if it is not the
  // name being looked for.
  if (!twice.empty()) return d;
  std::string self = canon_path(*target);
  for (size_t i = 0; i < unit.size(); ++i) {
    if (canon_path(unit[i]) == self) continue;
    if (std::find(defined[i].begin(), defined[i].end(), name->second) == defined[i].end()) continue;
    // `unbound_variable` becomes `unbound_variable_in_sibling_file`, with the existing slots kept.
    // Suggested spellings are dropped because the name was right and only its file differs.
    Diagnostic out = d;
    out.key += "_in_sibling_file";
    out.slots.emplace_back("sibling", base_name(unit[i]));
    out.slots.emplace_back("folder", dir);
    out.suggestions.clear();
    return out;
  }
  return d;
}

}  // namespace zorv::Cli
