// Finding, reading and decoding syntax.toml; refusing a file that lacks required tables.
#include "support/strf.h"
#include "support/text.h"
#include "syntax_def/syntax_def.h"
#include "syntax_def/default_syntax.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/exe_path.h"
#include "common/io.h"
#include "syntax_def/syntax_toml_embedded.h"

namespace zorv {

namespace {

// Turns the text of a syntax file into one shared, read-only Syntax_def, and remembers the default
// one for the process. Text passes through the TOML reader, then check_required, then the loaders
// of of_doc. Loaders of optional values warn on stderr and carry on; the strict ones throw
// Failure, which decode_text turns into an error result. load_default chooses between a file and
// the built-in text and compares what it read with default_state, which Default_syntax::text_of
// and reset also work on.
void warn(const std::string& text) { std::fputs(text.c_str(), stderr); }

// Optional keys: absent, a key reads as empty without a word; present with a value of
// another type, it also reads as empty but says so, as the malformed entries of a table do
// ("warning: WHAT 'NAME' has invalid format", NAME the key itself unless given).
void warn_ill_typed(const char* what, std::string_view name) {
  // With what = "comments" and name = "doc_after" the line reads: warning: comments 'doc_after'
  // has invalid format.
  warn("warning: " + std::string(what) + " '" + std::string(name) + "' has invalid format\n");
}

// `name` replaces the key in the warning when many tables hold the same key:
// load_context_dependent passes the text of its entry, so the user learns which entry is wrong and
// not just that some `unicode` is.
std::string get_string_or_empty(const TomlEntries& entries, const char* what, std::string_view key,
                                std::string_view name = {}) {
  const TomlValue* v = Toml_reader::find_key(entries, key);
  if (!v) return "";
  std::optional<std::string> text = Toml_reader::get_string(*v);
  if (!text) warn_ill_typed(what, name.empty() ? key : name);
  return text.value_or("");
}

// The list is taken whole or not at all: when get_string_list gives nothing, the result is empty,
// not the part that could be read.
std::vector<std::string> get_list_or_empty(const TomlEntries& entries, const char* what, std::string_view key,
                                           std::string_view name = {}) {
  const TomlValue* v = Toml_reader::find_key(entries, key);
  if (!v) return {};
  auto list = Toml_reader::get_string_list(*v);
  if (!list) warn_ill_typed(what, name.empty() ? key : name);
  return list.value_or(std::vector<std::string>{});
}

// A word whose alternatives cannot be read keeps its entry with an empty list, so a malformed line
// costs the extra spellings but not the keyword or symbol itself.
SyntaxSpellings load_spellings(const TomlEntries& entries, const char* what) {
  SyntaxSpellings out;
  for (const auto& [word, value] : entries) {
    auto alternatives = Toml_reader::get_string_list(value);
    if (!alternatives) warn("warning: " + std::string(what) + " '" + word + "' has invalid alternatives\n");
    out.emplace_back(word, alternatives.value_or(std::vector<std::string>{}));
  }
  return out;
}

// One demand that check_required makes of a document. `description` is shown to the user, next to
// the table's path, when the demand is not met.
struct Required {
  const char* table;  // dotted path
  const char* key;    // null when the table only has to hold some key
  const char* description;
  bool list = false;  // the key holds a list of strings, else a string
};

// A new row makes every file without that table unloadable, the built-in text included, since
// of_doc runs this check on both. The tables context_dependent and operator_aliases have no row
// and decode as empty when absent.
constexpr Required required_tables[] = {
    {"keywords", nullptr, "les mots-clés"},
    {"symbols", nullptr, "les symboles"},
    {"delimiters", nullptr, "les délimiteurs"},
    {"comments", nullptr, "les commentaires"},
    {"operator_chars", nullptr, "les caractères d'opérateur"},
    {"layout", "triggers", "les déclencheurs de mise en page", true},
    {"spec.sections", nullptr, "les sections de spécification (`examples`, …)"},
    {"headings", "marker", "le marqueur de titre"},
    {"worksheet", "marker", "le marqueur de feuille de travail"},
};


// An existing file; a directory does not count.
bool names_file(const std::string& path) {
  // With an error_code the status query does not throw, so a path that cannot be examined counts
  // as no file and the search goes on to the next candidate.
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// The match is exact, and an unknown word throws instead of warning. A new SpecHead value needs a
// line here before a syntax file can use it.
SpecHead head_of(const std::string& word, const std::string& text) {
  if (text == "items") return SpecHead::Items;
  if (text == "binder") return SpecHead::Binder;
  if (text == "count") return SpecHead::Count;
  if (text == "none") return SpecHead::None;
  throw Syntax_def::Failure("syntax.toml [spec.sections] " + word + " : unknown head '" + text + "'");
}

// As strict as head_of, for the `items` field.
SpecItems items_of(const std::string& word, const std::string& text) {
  if (text == "slices") return SpecItems::Slices;
  if (text == "tests") return SpecItems::Tests;
  throw Syntax_def::Failure("syntax.toml [spec.sections] " + word + " : unknown items '" + text + "'");
}

// An absent field and one of another type both end as an empty optional, hence the single message
// for the two cases.
std::string spec_field(const std::string& word, const TomlEntries& fields, const char* field) {
  const TomlValue* v = Toml_reader::find_key(fields, field);
  std::optional<std::string> text = v ? Toml_reader::get_string(*v) : std::nullopt;
  if (!text)
    throw Syntax_def::Failure("syntax.toml [spec.sections] " + word + " : field '" + field +
                              "' missing or not a string");
  return *text;
}

}  // namespace

// Gathers every unmet row before throwing, so that one message lists them all instead of one per
// run.
void Syntax_def::check_required(const TomlDoc& doc) {
  std::vector<std::string> missing;
  for (const Required& r : required_tables) {
    // The dotted path is cut into its parts: `spec.sections` is searched as {"spec", "sections"},
    // the same path of_doc reads later.
    const TomlEntries* entries = Toml_reader::find_section(doc, Text::owned(Text::split(r.table, '.')));
    // A key whose value has the wrong type counts as missing: read as empty, it would
    // silently change the grammar (no layout triggers, no heading marker).
    const TomlValue* value = entries && r.key ? Toml_reader::find_key(*entries, r.key) : nullptr;
    // The type is tested with the readers that the loaders use, so a value accepted here cannot
    // fall back to empty later.
    bool well_typed = value && (r.list ? Toml_reader::get_string_list(*value).has_value()
                                       : Toml_reader::get_string(*value).has_value());
    // A row without a key is met by a table with one entry. A row with a key needs more: a
    // [headings] table that has entries but no `marker` leaves `value` null, so well_typed is
    // false and the row counts as absent.
    bool absent = !entries || entries->empty() || (r.key && !well_typed);
    if (absent)
      missing.push_back("  · [" + std::string(r.table) + "]" + (r.key ? "." + std::string(r.key) : "") + " — " +
                        r.description);
  }
  if (missing.empty()) return;
  const char* what = missing.size() == 1 ? "une table qu'il doit porter" : "des tables qu'il doit porter";
  throw Failure("ce fichier de syntaxe ne porte pas " + std::string(what) + " :\n" + join(missing, "\n") +
                "\nCe binaire EXIGE ces tables : servi sans elles, il lirait le programme avec une grammaire "
                "qui n'est pas la sienne. Le fichier est vraisemblablement PLUS ANCIEN que le binaire — "
                "réinstalle les deux ensemble avec `sh install.sh`, qui pose le binaire ET sa donnée.");
}

SyntaxSpellings Syntax_def::load_keywords(const TomlEntries& entries) { return load_spellings(entries, "keyword"); }

SyntaxSpellings Syntax_def::load_symbols(const TomlEntries& entries) { return load_spellings(entries, "symbol"); }

// Only the keys matter here; the values are neither kept nor checked.
std::vector<std::string> Syntax_def::load_delimiters(const TomlEntries& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.first);
  return out;
}

// The strict counterpart of get_string_or_empty: an absent key and a value of another type both
// throw.
std::string Syntax_def::require_string(const TomlEntries& entries, const std::string& key) {
  const TomlValue* v = Toml_reader::find_key(entries, key);
  std::optional<std::string> text = v ? Toml_reader::get_string(*v) : std::nullopt;
  if (!text) throw Failure("missing or invalid string field '" + key + "'");
  return *text;
}

// Whoever matches text against doc_after or doc_line_alt must first test them for emptiness, since
// an empty mark is a prefix of any text.
CommentMarks Syntax_def::load_comments(const TomlEntries& entries) {
  CommentMarks marks;
  marks.doc_after = get_string_or_empty(entries, "comments", "doc_after");
  marks.doc_line_alt = get_string_or_empty(entries, "comments", "doc_line_alt");
  // This order decides which missing mark is named first.
  marks.doc_block_open = require_string(entries, "doc_block_open");
  marks.doc_line = require_string(entries, "doc_line");
  marks.block_close = require_string(entries, "block_close");
  marks.block_open = require_string(entries, "block_open");
  marks.line = require_string(entries, "line");
  return marks;
}

OperatorChars Syntax_def::load_operator_chars(const TomlEntries& entries) {
  return OperatorChars{get_string_or_empty(entries, "operator_chars", "ascii"),
                       get_list_or_empty(entries, "operator_chars", "unicode_categories")};
}

// An entry that is not a table is dropped with a warning, while a bad field inside a table only
// empties that field and keeps the entry.
std::vector<ContextDependent> Syntax_def::load_context_dependent(const TomlEntries& entries) {
  std::vector<ContextDependent> out;
  for (const auto& [text, value] : entries) {
    auto* table = std::get_if<TomlValue::Table>(&value.v);
    if (!table) {
      warn("warning: context_dependent '" + text + "' has invalid format\n");
      continue;
    }
    std::string unicode = get_string_or_empty(table->entries, "context_dependent", "unicode", text);
    std::vector<std::string> contexts = get_list_or_empty(table->entries, "context_dependent", "contexts", text);
    out.push_back({text, std::move(unicode), std::move(contexts)});
  }
  return out;
}

// Turns the table around: canonical = [a, b] becomes (a, canonical), (b, canonical). An alias
// listed under two operators gives two pairs, in file order; nothing is merged.
std::vector<std::pair<std::string, std::string>> Syntax_def::load_operator_aliases(const TomlEntries& entries) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [canonical, value] : entries) {
    auto aliases = Toml_reader::get_string_list(value);
    if (!aliases) {
      warn("warning: operator_alias '" + canonical + "' has invalid alternatives\n");
      continue;
    }
    for (auto& alias : *aliases) out.emplace_back(std::move(alias), canonical);
  }
  return out;
}

// Here a malformed entry stops the load instead of being skipped. The head is read before the
// items, so when both are wrong the message names the head.
std::vector<SpecSection> Syntax_def::load_spec_sections(const TomlEntries& entries) {
  std::vector<SpecSection> out;
  for (const auto& [word, value] : entries) {
    auto* table = std::get_if<TomlValue::Table>(&value.v);
    if (!table) throw Failure("syntax.toml [spec.sections] " + word + " : expected an inline table");
    SpecHead head = head_of(word, spec_field(word, table->entries, "head"));
    SpecItems items = items_of(word, spec_field(word, table->entries, "items"));
    out.push_back({word, head, items});
  }
  return out;
}

// Counts the definitions decoded in this process; their serial numbers only grow.
static uint64_t decoded_definitions = 0;

Syntax_def Syntax_def::of_doc(const TomlDoc& doc) {
  // Must come before the loaders: they read an absent table as empty and would not notice that the
  // grammar had lost a part.
  check_required(doc);
  // Only the first table of a path is read; an absent table decodes as no entries.
  const TomlEntries none;
  // Returns a reference into `doc` or to `none`, so both must outlive the loader calls. The
  // loaders copy what they keep, and the finished definition does not depend on the document.
  auto section_or_empty = [&](const std::vector<std::string>& path) -> const TomlEntries& {
    const TomlEntries* found = Toml_reader::find_section(doc, path);
    return found ? *found : none;
  };
  Syntax_def s;
  s.keywords = load_keywords(section_or_empty({"keywords"}));
  s.symbols = load_symbols(section_or_empty({"symbols"}));
  s.delimiters = load_delimiters(section_or_empty({"delimiters"}));
  s.comments = load_comments(section_or_empty({"comments"}));
  s.operator_chars = load_operator_chars(section_or_empty({"operator_chars"}));
  s.context_dependent = load_context_dependent(section_or_empty({"context_dependent"}));
  s.operator_aliases = load_operator_aliases(section_or_empty({"operator_aliases"}));
  s.layout_triggers = get_list_or_empty(section_or_empty({"layout"}), "layout", "triggers");
  s.spec_sections = load_spec_sections(section_or_empty({"spec", "sections"}));
  s.heading_marker = get_string_or_empty(section_or_empty({"headings"}), "headings", "marker");
  s.worksheet_marker = get_string_or_empty(section_or_empty({"worksheet"}), "worksheet", "marker");
  // Numbered last, so a document refused by an earlier step uses up no number. The first
  // definition gets 1, which leaves 0 for a record that of_doc did not build.
  s.serial = ++decoded_definitions;
  return s;
}

namespace {

// The text decoded: a parse error names it as `name`, a refusal starts with `fault_prefix`.
Result<std::shared_ptr<const Syntax_def>, std::string> decode_text(std::string_view text, const std::string& name,
                                                                  const std::string& fault_prefix) {
  auto doc = Toml_reader::parse_string(text);
  if (!doc.ok()) return Err("failed to parse " + name + ":\n" + join(doc.error(), "\n"));
  try {
    return std::make_shared<const Syntax_def>(Syntax_def::of_doc(doc.value()));
  } catch (const Syntax_def::Failure& f) {
    return Err(fault_prefix + f.what());
  }
}

// A syntax file's text, or the error `load` gives when it cannot be read.
Result<std::string, std::string> read_syntax_file(const std::string& path) {
  auto text = Io::read_file(path);
  if (!text.ok()) return Err("failed to parse " + path + ":\n" + text.error());
  return text;
}

// The path serves twice, as the name in a parse error and as the prefix of a refusal.
Result<std::shared_ptr<const Syntax_def>, std::string> decode_file_text(const std::string& path, std::string_view text) {
  return decode_text(text, path, path + " : ");
}

// The definition load_default handed out last, with where it came from: every caller of
// the process shares one value (the lexer's and the spec extraction's memos are keyed by it)
// as long as the file found and its text stay the same.
struct Default_state {
  std::optional<std::string> path;  // nothing for the built-in text
  // Kept in full because load_default compares it with the text just read and text_of hands it
  // out.
  std::string text;
  std::shared_ptr<const Syntax_def> syntax;
};
// Its `syntax` is null before the first successful load_default and again after reset, which
// forces the next call to decode.
Default_state default_state;

}  // namespace

// Decodes at each call and leaves default_state alone: loading one path twice gives two
// definitions with different serials.
Result<std::shared_ptr<const Syntax_def>, std::string> Syntax_def::load(const std::string& path) {
  ZORV_TRY(text, read_syntax_file(path));
  return decode_file_text(path, text);
}

Result<std::shared_ptr<const Syntax_def>, std::string> Syntax_def::load_from_string(std::string_view text) {
  return decode_text(text, "syntax.toml", "syntax.toml (embarqué) : ");
}

// The first existing file wins. With no variable, cwd /w and exe_dir /opt/bin, the order is
// /w/data/syntax.toml, /opt/bin/../data/syntax.toml, /opt/bin/../share/zorv/syntax.toml.
std::optional<std::string> Syntax_def::find_syntax_toml_in(const std::optional<std::string>& env_value,
                                                           const std::string& cwd,
                                                           const std::optional<std::string>& exe_dir) {
  if (env_value && names_file(*env_value)) return *env_value;
  std::vector<std::string> candidates = {cwd + "/data/syntax.toml"};
  if (exe_dir) {
    candidates.push_back(*exe_dir + "/../data/syntax.toml");
    candidates.push_back(*exe_dir + "/../share/zorv/syntax.toml");
  }
  for (const auto& c : candidates)
    if (names_file(c)) return c;
  return std::nullopt;
}

std::optional<std::string> Syntax_def::find_syntax_toml() {
  const char* env = std::getenv("ZORV_SYNTAX_TOML");
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  std::optional<std::string> env_value = env ? std::optional<std::string>(env) : std::nullopt;
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  // When the current directory cannot be read, the relative path still lets the data directory be
  // tried.
  if (ec) cwd = ".";
  return find_syntax_toml_in(env_value, cwd, Exe_path::self_dir());
}

// Decoded once per process: while the same file (or the built-in text) is found with the
// same text, every call hands out the same value.
Result<std::shared_ptr<const Syntax_def>, std::string> Syntax_def::load_default() {
  // The search and the read happen on every call, which is how an edited file or a new current
  // directory is noticed; only the decoding is saved.
  std::optional<std::string> path = find_syntax_toml();
  std::string text;
  if (path) {
    ZORV_TRY(read, read_syntax_file(*path));
    text = std::move(read);
  } else {
    text = std::string(Syntax_toml_embedded::text);
  }
  Default_state& st = default_state;
  // Path and text must both match: the same text found under another path is decoded again and
  // gets a new serial.
  if (st.syntax && st.path == path && st.text == text) return st.syntax;
  auto loaded = path ? decode_file_text(*path, text) : load_from_string(text);
  // A failed decode leaves the kept definition in place, so it is handed out again if the file
  // returns to its former text.
  if (!loaded.ok()) return loaded;
  // Callers that still hold the previous definition keep it alive through their own pointers, but
  // text_of no longer recognises it.
  default_state = Default_state{std::move(path), std::move(text), loaded.value()};
  return loaded;
}

std::optional<std::string> Default_syntax::text_of(const Syntax_def& syntax) {
  // Compares addresses, not contents: a definition made by `load` from the same text gives
  // nothing.
  if (default_state.syntax.get() != &syntax) return std::nullopt;
  return default_state.text;
}

// The serial counter is not reset, so definitions decoded afterwards still get fresh numbers.
void Default_syntax::reset() { default_state = Default_state{}; }

}  // namespace zorv
