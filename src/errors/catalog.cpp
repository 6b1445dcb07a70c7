// The catalogue files, their tables and template lookup; the placeholder filling shared by
// every text of the catalogue.
#include "errors/catalog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/exe_path.h"
#include "common/io.h"
#include "common/toml_reader.h"
#include "errors/catalog_internal.h"
#include "errors/false_friends.h"
#include "support/ascii.h"
#include "support/strf.h"

namespace zorv::errors {

namespace {

bool path_exists(const std::string& path) {
  struct stat sb;
  return ::stat(path.c_str(), &sb) == 0;
}

// stat follows symbolic links, so a link to a regular file passes, while a directory that happens
// to be named en.toml does not.
bool is_regular_file(const std::string& path) {
  struct stat sb;
  return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// The whole text must be one decimal integer: "12" and "-3" are read, while "12a", "+5", " 7", an
// empty text or a value beyond 64 bits give nothing. from_chars stops at the first character it
// cannot use, hence the check that it reached the end.
std::optional<int64_t> read_integer(std::string_view text) {
  int64_t v = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text.empty()) return std::nullopt;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return v;
}

// For messages only: the parts {"a.b"} and {"a", "b"} both come out as a.b, so this text must not
// serve to compare headers.
std::string header_text(const std::vector<std::string>& path) {
  std::string text;
  for (const std::string& part : path) {
    if (!text.empty()) text += '.';
    text += part;
  }
  return text;
}

// Standard TOML forbids a table header or a key written twice; the shared reader lists
// them all, so a catalogue that other tools must read is held to the standard here. Arrays
// of tables ([[x]]) may repeat.
std::optional<std::string> repeated_tables_and_keys(const TomlDoc& doc) {
  std::vector<std::string> faults;
  std::unordered_map<std::string, int> first_line;  // a header's parts, each after its length
  first_line.reserve(doc.size());
  // The views point into the document's own keys, so the document must stay unchanged while the
  // set is in use. The set holds the keys of one section at a time.
  std::unordered_set<std::string_view> keys;
  for (const TomlSection& section : doc) {
    if (!section.path.empty() && !section.is_array) {
      std::string joined;
      for (const std::string& part : section.path) {
        // The length before each part keeps different headers apart: {"a", "b"} gives "1:a1:b" and
        // {"a.b"} gives "3:a.b", which a plain join with dots would confuse.
        joined += std::to_string(part.size());
        joined += ':';
        joined += part;
      }
      // emplace leaves an existing entry alone, so a third declaration is still reported against
      // the line of the first.
      auto [it, fresh] = first_line.emplace(std::move(joined), section.line);
      if (!fresh)
        faults.push_back(strf("line %d: the table [%s] is declared a second time (first on line %d); merge them",
                              section.line, header_text(section.path).c_str(), it->second));
    }
    for (const auto& entry : section.entries)
      if (!keys.insert(entry.first).second)
        faults.push_back(section.path.empty()
                             ? strf("the key \"%s\" is written twice before the first table", entry.first.c_str())
                             : strf("line %d: the table [%s] has the key \"%s\" twice", section.line,
                                    header_text(section.path).c_str(), entry.first.c_str()));
    // Emptied key by key: clear() would wipe every bucket, once per table of the catalogue.
    for (const auto& entry : section.entries) keys.erase(entry.first);
  }
  if (faults.empty()) return std::nullopt;
  std::string joined;
  // Every fault goes into one text, a line for each, so that a catalogue with several repeats can
  // be corrected in one pass.
  for (const std::string& f : faults) {
    if (!joined.empty()) joined += '\n';
    joined += f;
  }
  return joined;
}

}  // namespace

bool has_slot(const Slots& slots, std::string_view name) {
  for (const auto& [n, v] : slots)
    if (n == name) return true;
  return false;
}

// Keys looked up one by one in a table's image before the table is built whole.
constexpr int single_lookups = 8;

// The state shared by all copies of a deferred table. Until ready is set, source, table, found and
// looked are touched only under the lock; once it is set, table can be read without the lock.
// ready never goes back to false.
struct Catalog_table::Pending {
  std::shared_ptr<const Table_source> source;
  std::mutex lock;
  std::atomic<bool> ready{false};
  StringTable table;
  StringTable found;  // the entries looked up one by one (kept: their addresses were given out)
  // Counts calls, not distinct keys: misses and repeated keys use up the allowance too, and all
  // copies draw on the same one.
  int looked = 0;
};

// The source must not be null, since the first read calls it without a check.
Catalog_table Catalog_table::deferred(std::shared_ptr<const Table_source> source) {
  Catalog_table t;
  t.pending_ = std::make_shared<Pending>();
  t.pending_->source = std::move(source);
  return t;
}

// Builds the table at most once, however many threads arrive together. The first test avoids the
// lock on every later read; pending_ must be set, which view and edit check before calling.
const StringTable& Catalog_table::built() const {
  Pending& p = *pending_;
  if (!p.ready.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(p.lock);
    // Tested again because another thread may have built the table while this one waited for the
    // lock; source would then already be gone.
    if (!p.ready.load(std::memory_order_relaxed)) {
      p.table = p.source->make();
      p.source.reset();
      // Stored last, with release order, so that a thread that sees true in its acquire load also
      // sees the finished table. Set any earlier, it would let readers in while the table is being
      // filled.
      p.ready.store(true, std::memory_order_release);
    }
  }
  return p.table;
}

// Answers the first eight calls from the source alone; the ninth builds the whole table, and later
// calls search that. The pointer belongs to the table's storage, so it must not be used after the
// table is edited or destroyed.
const std::string* Catalog_table::entry(const std::string& key) const {
  if (pending_ && !pending_->ready.load(std::memory_order_acquire)) {
    Pending& p = *pending_;
    std::lock_guard<std::mutex> hold(p.lock);
    // ready is read again under the lock: if another thread has just built the table, source is
    // null and must not be called.
    if (!p.ready.load(std::memory_order_relaxed) && p.looked < single_lookups) {
      ++p.looked;
      if (auto it = p.found.find(key); it != p.found.end()) return &it->second;
      std::optional<std::string> text = p.source->lookup(key);
      // An unordered_map never moves its elements when it grows, so pointers returned earlier stay
      // good as entries are added. A miss is not recorded, and asking for the same key again goes
      // back to the source.
      return text ? &p.found.emplace(key, std::move(*text)).first->second : nullptr;
    }
  }
  // The lock was released at the end of the block above. It has to be, because view may call
  // built, which takes the same non-recursive mutex.
  const StringTable& table = view();
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

// Turns a deferred table into a plain one before it is changed, so that the change stays out of
// the other copies. References obtained from the table before the first edit should not be kept.
StringTable& Catalog_table::edit() {
  if (pending_) {
    const StringTable& table = built();
    // The only holder takes the built table; otherwise the others keep theirs.
    if (pending_.use_count() == 1) own_ = std::move(pending_->table);
    else own_ = table;
    // From here on view returns own_. This comes after the move or copy because the built table
    // lives inside pending_.
    pending_.reset();
  }
  return own_;
}

const std::string* find_entry(const Catalog_table& table, const std::string& key) { return table.entry(key); }

// Only the bare codes are recognised, after trimming and lowering: " FR " gives Fr, but "fr_FR"
// gives nothing.
std::optional<Locale> Catalog::locale_of_string(std::string_view text) {
  std::string t = Ascii::lower(Ascii::trim(text));
  if (t == "en") return Locale::En;
  if (t == "fr") return Locale::Fr;
  return std::nullopt;
}

std::string Catalog::locale_filename(Locale locale) { return locale == Locale::En ? "en.toml" : "fr.toml"; }

std::optional<std::string> Catalog::find_catalog_dir(std::optional<Locale> locale) {
  std::vector<std::string> candidates;
  // A variable that is set but empty counts as unset; otherwise the empty text would become a
  // candidate directory.
  if (const char* env = std::getenv("ZORV_ERRORS_TOML_DIR"); env != nullptr && *env != '\0')
    candidates.emplace_back(env);
  candidates.emplace_back("./data/errors");
  std::string exe = Exe_path::self_dir().value_or("");
  // When the executable's directory is unknown, its two candidates are left out; with an empty
  // prefix they would become paths from the root of the file system.
  if (!exe.empty()) {
    candidates.push_back(exe + "/../data/errors");
    candidates.push_back(exe + "/../share/zorv/errors");
  }
  for (const std::string& dir : candidates) {
    if (!path_exists(dir)) continue;
    if (locale && !is_regular_file(dir + "/" + locale_filename(*locale))) continue;
    return dir;
  }
  return std::nullopt;
}

Result<Catalog, std::string> Catalog::load(Locale locale) {
  std::optional<std::string> dir = find_catalog_dir(locale);
  if (!dir) return Err(std::string("cannot find data/errors/ catalog directory"));
  return load_from_file(*dir + "/" + locale_filename(locale));
}

Result<Catalog, std::string> Catalog::load_from_file(const std::string& path) {
  auto text = Io::read_file(path);
  if (!text.ok()) return Err(text.error());
  return load_from_string(text.value());
}

// Parsing, then the check for repeats, then the sorting into tables: a fault in either of the
// first two returns an error and no partly filled catalogue.
Result<Catalog, std::string> Catalog::load_from_string(std::string_view text) {
  auto doc = Toml_reader::parse_string(text);
  if (!doc.ok()) {
    std::string joined;
    for (const std::string& m : doc.error()) {
      if (!joined.empty()) joined += '\n';
      joined += m;
    }
    return Err(std::move(joined));
  }
  // This must come before the loop below, which moves strings out of the document and would
  // silently let a later duplicate overwrite an earlier one.
  if (auto repeated = repeated_tables_and_keys(doc.value())) return Err(std::move(*repeated));
  Catalog c;
  // The document is let go after this loop: its strings are moved into the tables.
  for (TomlSection& section : doc.value()) {
    const std::vector<std::string>& p = section.path;
    // Picks the table and the key under which each string entry is stored.
    Catalog_table* table = nullptr;
    // Lets the words of [langs.reserve] and [langs.role] share the langs table without clashing:
    // the key x of [langs.role] is stored as "role.x", the form langs_word looks up.
    std::string prefix;
    bool template_section = false;
    if (p.size() == 1 && p[0] == "chrome") table = &c.chrome;
    else if (p.size() == 1 && p[0] == "tokens") table = &c.tokens;
    else if (p.size() == 1 && p[0] == "severity") table = &c.severities;
    else if (p.size() == 1 && p[0] == "capability") table = &c.capabilities;
    else if (p.size() == 1 && p[0] == "langs") table = &c.langs;
    else if (p.size() == 2 && p[0] == "langs" && p[1] == "reserve") table = &c.langs, prefix = "reserve.";
    else if (p.size() == 2 && p[0] == "langs" && p[1] == "role") table = &c.langs, prefix = "role.";
    else if (p.size() == 3) table = &c.templates, template_section = true;
    // A section with any other header is skipped without an error, and so are values that are not
    // strings.
    if (table == nullptr) continue;
    for (auto& [key, value] : section.entries) {
      auto* s = std::get_if<TomlValue::String>(&value.v);
      if (!s) continue;
      if (template_section) {
        // A three-part header names one template: the "template" key of [E0020.type_mismatch.full]
        // is stored under "E0020.type_mismatch.full", the same form template_key builds. Other
        // keys of such a section are ignored.
        if (key != "template") continue;
        std::string name = p[0];
        name += '.';
        name += p[1];
        name += '.';
        name += p[2];
        (*table)[std::move(name)] = std::move(s->text);
      } else {
        (*table)[prefix + key] = std::move(s->text);
      }
    }
  }
  return c;
}

std::string Catalog::detail_key(DetailLevel level) {
  switch (level) {
    case DetailLevel::Beginner: return "beginner";
    case DetailLevel::Intermediate: return "intermediate";
    case DetailLevel::Full: return "full";
  }
  return "full";
}

std::string Catalog::template_key(std::string_view code, std::string_view variant, DetailLevel level) {
  std::string k(code);
  k += '.';
  k += variant;
  k += '.';
  k += detail_key(level);
  return k;
}

std::string Catalog::home_code(std::string_view code, std::string_view variant) {
  for (const std::string& v : False_friends::all_variants())
    if (v == variant) return "FF";
  return std::string(code);
}

std::optional<std::string> Catalog::lookup_template(const Catalog& c, std::string_view code, std::string_view variant,
                                                    DetailLevel level) {
  const std::string* t = find_entry(c.templates, template_key(home_code(code, variant), variant, level));
  if (t == nullptr) return std::nullopt;
  return *t;
}

// The second member names the level actually found, which may differ from the one asked for. When
// full was asked for and is missing, there is nothing further to try.
std::optional<std::pair<std::string, std::string>> Catalog::resolve_template(const Catalog& c, std::string_view code,
                                                                             std::string_view variant,
                                                                             DetailLevel level) {
  if (auto t = lookup_template(c, code, variant, level)) return std::pair{*t, detail_key(level)};
  if (level != DetailLevel::Full)
    if (auto t = lookup_template(c, code, variant, DetailLevel::Full)) return std::pair{*t, detail_key(DetailLevel::Full)};
  return std::nullopt;
}

std::string Catalog::resolved_key(const Catalog& c, const Diagnostic& d) {
  if (auto r = resolve_template(c, d.code, d.key, c.detail))
    return strf("%s.%s.%s", d.code.c_str(), d.key.c_str(), r->second.c_str());
  return strf("%s.%s.<AUCUN-GABARIT>", d.code.c_str(), d.key.c_str());
}

// The English word serves both as the key and as the text shown when the catalogue has no entry,
// so a severity always has a name.
std::string Catalog::lookup_severity(const Catalog& c, Severity severity) {
  std::string word = severity == Severity::Error ? "error" : severity == Severity::Warning ? "warning" : "info";
  if (const std::string* w = find_entry(c.severities, word)) return *w;
  return word;
}

namespace {

// A plural placeholder "{n|one|other}" or "{n|zero|one|other}": the form that agrees with
// the count held by the slot n (the zero form lets French say "0 argument"); a slot that
// holds no single count ("1 or 2") takes the last form. Nothing when the name is not of
// that shape.
std::optional<std::string> plural_form(std::string_view name, const Slots& slots) {
  size_t bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::optional<std::string> count = Diagnostic::slot(slots, name.substr(0, bar));
  if (!count) return std::nullopt;
  // Two selects the last form in both shapes, which makes it the value for a count that cannot be
  // read.
  long long n = 2;
  auto [end, ec] = std::from_chars(count->data(), count->data() + count->size(), n);
  // from_chars stores what it read before stopping, so "1 or 2" leaves 1 in n. Without this reset
  // it would wrongly take the singular form.
  if (ec != std::errc() || end != count->data() + count->size()) n = 2;
  std::vector<std::string_view> forms;
  // Splits at each bar and keeps empty forms: "{n||s}" has the forms "" and "s", so a count of 1
  // adds nothing and a count of 3 adds "s".
  for (std::string_view rest = name.substr(bar + 1);;) {
    size_t next = rest.find('|');
    forms.push_back(rest.substr(0, next));
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  // With two forms, zero takes the second: "{n|file|files}" gives "files" for 0. Only the shape
  // with three forms treats zero apart. Any other number of forms is no plural, and interpolate
  // leaves the placeholder as written.
  if (forms.size() == 2) return std::string(n == 1 ? forms[0] : forms[1]);
  if (forms.size() == 3) return std::string(n == 0 ? forms[0] : n == 1 ? forms[1] : forms[2]);
  return std::nullopt;
}

}  // namespace

// One pass from left to right. Inserted values go straight to the output and are not scanned
// again, so braces inside a value cannot start another placeholder.
std::string Catalog::interpolate(std::string_view tmpl, const Slots& slots) {
  std::string out;
  out.reserve(tmpl.size());
  size_t i = 0;
  while (i < tmpl.size()) {
    char ch = tmpl[i];
    if (ch != '{') {
      out += ch;
      ++i;
      continue;
    }
    size_t close = tmpl.find('}', i + 1);
    if (close == std::string_view::npos) {
      // No closing brace anywhere after: the rest is copied unchanged.
      out.append(tmpl.substr(i));
      break;
    }
    // The name runs to the first closing brace, and a slot of exactly that name is tried before
    // the plural reading.
    std::string_view name = tmpl.substr(i + 1, close - i - 1);
    if (auto v = Diagnostic::slot(slots, name)) out += *v;
    else if (auto form = plural_form(name, slots)) out += *form;
    else out.append(tmpl.substr(i, close - i + 1));
    i = close + 1;
  }
  return out;
}

// The derived slots are added before filling, so a chrome text may use {ord} or {capability}
// although the caller gave only n or iface.
std::optional<std::string> Catalog::chrome_label(const Catalog& c, std::string_view key, const Slots& slots) {
  const std::string* t = find_entry(c.chrome, std::string(key));
  if (t == nullptr) return std::nullopt;
  return interpolate(*t, capability_slots(c, ordinal_slots(c, slots)));
}

// Tries a word for this very number ("ord_1" for 1), then the general pattern "ord_n" with n
// filled in, then the bare digits. It calls interpolate directly: going through chrome_label with
// a slot n would lead to ordinal_slots and back here without end.
std::string Catalog::ordinal(const Catalog& c, int64_t n) {
  std::string digits = strf("%lld", static_cast<long long>(n));
  if (const std::string* w = find_entry(c.chrome, "ord_" + digits)) return *w;
  if (const std::string* w = find_entry(c.chrome, "ord_n")) return interpolate(*w, {{"n", digits}});
  return digits;
}

Slots Catalog::ordinal_slots(const Catalog& c, Slots slots) {
  // Insertions go into a separate copy because inserting into slots itself would invalidate the
  // loop that walks it.
  Slots result = slots;
  for (const auto& [name, value] : slots) {
    std::string derived;
    // "n" gives "ord" and "arg_n" gives "arg_ord"; the bare name "_n" is passed over, as nothing
    // stands before the suffix.
    if (name == "n") derived = "ord";
    else if (name.size() > 2 && name.compare(name.size() - 2, 2, "_n") == 0)
      derived = name.substr(0, name.size() - 2) + "_ord";
    else continue;
    // Looks in result, not in slots, so a name already derived in this loop is not derived twice.
    // A value supplied by the caller also stands.
    if (has_slot(result, derived)) continue;
    std::optional<int64_t> v = read_integer(value);
    if (!v) continue;
    result.insert(result.begin(), {derived, ordinal(c, *v)});
  }
  return result;
}

// The phrase comes from the interface's own entry, then "_default", then a built-in English text,
// so {capability} can be filled even from an empty table. A capability given by the caller is left
// alone.
Slots Catalog::capability_slots(const Catalog& c, Slots slots) {
  std::optional<std::string> iface = Diagnostic::slot(slots, "iface");
  if (!iface || has_slot(slots, "capability")) return slots;
  std::string phrase = "use that way";
  if (const std::string* p = find_entry(c.capabilities, *iface)) phrase = *p;
  else if (const std::string* d = find_entry(c.capabilities, "_default")) phrase = *d;
  slots.insert(slots.begin(), {"capability", std::move(phrase)});
  return slots;
}

// An entry for the one language comes first ("kind.language.entry"), then the one shared by all
// languages ("kind.entry").
std::optional<std::string> Catalog::langs_word(const Catalog& c, std::string_view kind, std::string_view language,
                                               std::string_view entry) {
  std::string specific = std::string(kind) + "." + std::string(language) + "." + std::string(entry);
  if (const std::string* w = find_entry(c.langs, specific)) return *w;
  std::string general = std::string(kind) + "." + std::string(entry);
  if (const std::string* w = find_entry(c.langs, general)) return *w;
  return std::nullopt;
}

std::vector<std::string> Catalog::langs_word_keys(const Catalog& c) {
  std::vector<std::string> keys;
  keys.reserve(c.langs.size());
  for (const auto& [k, v] : c.langs) keys.push_back(k);
  // The table is a hash map with no fixed order; sorting gives the same list on every run.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// First collects the variant names, each once however many levels it has, then picks one template
// for each. home_code is not applied here: the code must be the one written in the keys.
std::vector<std::pair<std::string, std::string>> Catalog::explain_code(const Catalog& c, std::string_view code) {
  // The dot ends the code, so that asking for "E002" does not also match the keys of "E0020".
  std::string prefix = std::string(code) + ".";
  std::set<std::string> variants;  // sorted by bytes
  for (const auto& [key, tmpl] : c.templates) {
    if (key.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = key.substr(prefix.size());
    // The last dot separates the level: "type_mismatch.full" leaves the variant "type_mismatch".
    size_t dot = rest.rfind('.');
    if (dot == std::string::npos) continue;
    variants.insert(rest.substr(0, dot));
  }
  std::vector<std::pair<std::string, std::string>> out;
  std::string active = detail_key(c.detail);
  for (const std::string& v : variants) {
    const std::string* t = find_entry(c.templates, prefix + v + "." + active);
    // Same fallback as resolve_template. A variant with neither the active level nor full is left
    // out of the result.
    if (t == nullptr) t = find_entry(c.templates, prefix + v + ".full");
    if (t != nullptr) out.emplace_back(v, *t);
  }
  return out;
}

}  // namespace zorv::errors
