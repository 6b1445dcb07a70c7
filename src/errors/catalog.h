// The message catalogue of one locale: every user-facing text of a diagnostic is a template
// read at run time from data/errors/en.toml or fr.toml, looked up by code, variant and detail
// level (falling back to full), and filled from the diagnostic's named slots.
//
// catalog.cpp holds the files, tables and lookup; catalog_message.cpp the assembly of a
// diagnostic's message, notes and hints from those tables.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "errors/diagnostic.h"
#include "support/result.h"

namespace zorv::errors {

enum class Locale : uint8_t { En, Fr };

// The last part of a template key; full is the level every lookup falls back to.
enum class DetailLevel : uint8_t { Beginner, Intermediate, Full };

using StringTable = std::unordered_map<std::string, std::string>;

// What builds a table on its first read (the catalogue's image, see Catalog_table).
struct Table_source {
  virtual ~Table_source() = default;
  virtual StringTable make() const = 0;
  // The entry of one key, without building the table (the last one, as make keeps).
  virtual std::optional<std::string> lookup(const std::string& key) const = 0;
};

// One table of the catalogue. A table read from the catalogue's image is built on its first
// read, so that a run that shows no diagnostic never makes the catalogue's strings; the
// first few keys looked up by `entry` are found in the image one by one (every run prepares
// the out-of-memory message). Copies share the built table until one of them is changed.
// Reads from several threads are safe.
class Catalog_table {
 public:
  using iterator = StringTable::const_iterator;
  using const_iterator = StringTable::const_iterator;
  using value_type = StringTable::value_type;

  Catalog_table() = default;
  Catalog_table(StringTable table) : own_(std::move(table)) {}
  Catalog_table(std::initializer_list<value_type> entries) : own_(entries) {}
  // A table that `source` builds when it is first read.
  static Catalog_table deferred(std::shared_ptr<const Table_source> source);

  const StringTable& view() const { return pending_ ? built() : own_; }
  // The entry of `key`, or null.
  const std::string* entry(const std::string& key) const;
  operator const StringTable&() const { return view(); }
  StringTable& edit();

  const_iterator begin() const { return view().begin(); }
  const_iterator end() const { return view().end(); }
  const_iterator find(const std::string& key) const { return view().find(key); }
  size_t count(const std::string& key) const { return view().count(key); }
  const std::string& at(const std::string& key) const { return view().at(key); }
  size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  std::string& operator[](const std::string& key) { return edit()[key]; }
  std::string& operator[](std::string&& key) { return edit()[std::move(key)]; }
  size_t erase(const std::string& key) { return edit().erase(key); }
  friend bool operator==(const Catalog_table& a, const Catalog_table& b) { return a.view() == b.view(); }
  friend bool operator==(const Catalog_table& a, const StringTable& b) { return a.view() == b; }

 private:
  struct Pending;
  const StringTable& built() const;
  std::shared_ptr<Pending> pending_;
  StringTable own_;
};

struct Catalog {
  Catalog_table templates;     // "E0020.type_mismatch.full" -> template
  Catalog_table severities;    // "error" / "warning" / "info" -> word shown
  Catalog_table capabilities;  // interface name or "_default" -> capability phrase
  Catalog_table tokens;        // token kind, expected-thing text or "_default" -> phrase
  Catalog_table chrome;        // interface texts
  Catalog_table langs;         // prior-language note templates; "role.", "reserve." words
  DetailLevel detail = DetailLevel::Full;  // the one field set after loading

  // Loading.
  static std::optional<Locale> locale_of_string(std::string_view text);
  static std::string locale_filename(Locale locale);
  // The first candidate directory that exists: ZORV_ERRORS_TOML_DIR, ./data/errors, then
  // the executable's ../data/errors and ../share/zorv/errors. Given a locale, a candidate
  // that lacks that locale's file is passed over, so an unrelated data/errors directory
  // of the user's own project does not hide the installed catalogue.
  static std::optional<std::string> find_catalog_dir(std::optional<Locale> locale = std::nullopt);
  static Result<Catalog, std::string> load(Locale locale);
  static Result<Catalog, std::string> load_from_file(const std::string& path);
  static Result<Catalog, std::string> load_from_string(std::string_view text);

  static void set_detail(Catalog& c, DetailLevel level) { c.detail = level; }
  static DetailLevel active_detail(const Catalog& c) { return c.detail; }
  static std::string detail_key(DetailLevel level);

  // Template lookup.
  static std::string template_key(std::string_view code, std::string_view variant, DetailLevel level);
  // "FF" for the false-friend variants, whatever code reports them; otherwise the code.
  static std::string home_code(std::string_view code, std::string_view variant);
  // Exactly that level, under the home code; no fallback.
  static std::optional<std::string> lookup_template(const Catalog& c, std::string_view code,
                                                    std::string_view variant, DetailLevel level);
  // (template, detail name): the level asked for, else full.
  static std::optional<std::pair<std::string, std::string>> resolve_template(const Catalog& c,
                                                                             std::string_view code,
                                                                             std::string_view variant,
                                                                             DetailLevel level);
  // "code.key.detail" at the active level, with the diagnostic's own code (never "FF"), or
  // "code.key.<AUCUN-GABARIT>" when no template exists.
  static std::string resolved_key(const Catalog& c, const Diagnostic& d);
  static std::string lookup_severity(const Catalog& c, Severity severity);

  // Fills "{name}" placeholders from the slots (first pair of a name wins); a placeholder
  // no slot fills stays as written, braces included. Values are inserted as they are.
  static std::string interpolate(std::string_view tmpl, const Slots& slots);
  static std::optional<std::string> chrome_label(const Catalog& c, std::string_view key, const Slots& slots);
  static std::string ordinal(const Catalog& c, int64_t n);
  // Adds "ord" for a slot "n", and "x_ord" for a slot "x_n", when the value is an integer.
  static Slots ordinal_slots(const Catalog& c, Slots slots);
  // Adds "capability" for an "iface" slot.
  static Slots capability_slots(const Catalog& c, Slots slots);
  static std::optional<std::string> langs_word(const Catalog& c, std::string_view kind, std::string_view language,
                                               std::string_view entry);
  static std::vector<std::string> langs_word_keys(const Catalog& c);
  // The (variant, template) pairs of one code at the active level (or full), sorted.
  static std::vector<std::pair<std::string, std::string>> explain_code(const Catalog& c, std::string_view code);

  // Message assembly (catalog_message.cpp). None of these fails: a missing entry shows as
  // a visible placeholder text or leaves the optional part out.
  static std::string render_message(const Catalog& c, const Diagnostic& d);
  // One text per note after merging neighbouring prior-language facts; primary_file is
  // the file of the diagnostic's primary span.
  static std::vector<std::string> render_notes(const std::optional<std::string>& primary_file, const Catalog& c,
                                               const std::vector<DiagnosticNote>& notes);
  static std::optional<std::string> suggestion_hint(const Catalog& c, const Suggestion& s);
  // The sentence appended to a message that quotes undecided container names, or "".
  static std::string undecided_container_note(const Catalog& c, const Diagnostic& d, std::string_view message);
  // Identifier-like words inside guillemets or backquotes, last found first.
  static std::vector<std::string> quoted_words(std::string_view text);
};

}  // namespace zorv::errors
