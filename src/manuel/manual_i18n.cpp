// The translation file of the manual: units of a page, reading, writing, reconciling.
#include "manuel/manual_i18n.h"

#include <cmark.h>

#include <filesystem>

#include "common/io.h"
#include "common/toml_reader.h"
#include "docs/catalog.h"
#include "manuel/page_check.h"
#include "support/strf.h"

namespace zorv::Manual_i18n {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The byte offset of (line, column), both from 1; none past the text.
std::optional<size_t> offset_of(const std::vector<size_t>& lines, size_t size, int line, int col) {
  if (line < 1 || col < 1 || static_cast<size_t>(line) > lines.size()) return std::nullopt;
  size_t at = lines[line - 1] + static_cast<size_t>(col - 1);
  // An offset equal to the size still passes, one past the last byte, so a caller that reads the
  // byte must pull it back first, as inline_range does.
  if (at > size) return std::nullopt;
  return at;
}

// The last byte of a line before its line end (or the line's start minus one when empty).
std::optional<size_t> line_last(const std::string& source, const std::vector<size_t>& lines, int line) {
  if (line < 1 || static_cast<size_t>(line) > lines.size()) return std::nullopt;
  // The last line has no following start to stop at, so the end of the text takes its place.
  size_t stop = static_cast<size_t>(line) < lines.size() ? lines[line] : source.size();
  while (stop > lines[line - 1] && (source[stop - 1] == '\n' || source[stop - 1] == '\r')) --stop;
  // An empty line has no last byte, so it gives none rather than an index before its own start.
  if (stop == lines[line - 1]) return std::nullopt;
  return stop - 1;
}

// A null answer is not an error: header() then prints the bare language code.
const char* language_name(const std::string& lang) { return lang == "fr" ? "French" : nullptr; }

}  // namespace

std::vector<size_t> line_starts(const std::string& source) {
  std::vector<size_t> out{0};
  // A newline that ends the text opens no further line: "a\nb\n" gives 0 and 2. An empty text
  // still has one line, at 0.
  for (size_t i = 0; i < source.size(); ++i)
    if (source[i] == '\n' && i + 1 < source.size()) out.push_back(i + 1);
  return out;
}

std::optional<std::pair<size_t, size_t>> inline_range(const std::string& source, const std::vector<size_t>& lines,
                                                      cmark_node* block) {
  const cmark_node_type type = cmark_node_get_type(block);
  const int start_line = cmark_node_get_start_line(block);
  const int end_line = cmark_node_get_end_line(block);
  auto first = offset_of(lines, source.size(), start_line, cmark_node_get_start_column(block));
  if (!first) return std::nullopt;
  std::optional<size_t> last;
  if (type == CMARK_NODE_HEADING && start_line != end_line) {
    last = line_last(source, lines, end_line - 1);  // the setext underline is left out
  } else {
    last = offset_of(lines, source.size(), end_line, cmark_node_get_end_column(block));
    // offset_of lets through an offset equal to the size; it is moved back to the last real byte,
    // because b is an inclusive index that gets read below.
    if (last && *last >= source.size()) last = source.empty() ? std::nullopt : std::optional<size_t>(source.size() - 1);
  }
  if (!last) return std::nullopt;
  size_t a = *first, b = *last;
  while (b >= a && b < source.size() && (source[b] == '\n' || source[b] == '\r')) {
    // Offsets are unsigned, so stepping below 0 would wrap to a huge value.
    if (b == 0) return std::nullopt;
    --b;
  }
  // Traced on "## A b ##": a skips the marks and the space to 3, b starts at 8, c walks back over
  // the closing marks to the space at 6, and b ends at 5, leaving "A b". In "# C#" c stops on the
  // letter C, so the final mark stays part of the title.
  if (type == CMARK_NODE_HEADING && start_line == end_line && a < source.size() && source[a] == '#') {
    while (a <= b && source[a] == '#') ++a;
    while (a <= b && (source[a] == ' ' || source[a] == '\t')) ++a;
    while (b >= a && b > 0 && (source[b] == ' ' || source[b] == '\t')) --b;
    // A closing sequence counts when a space stands before it, or when it is all there is.
    size_t c = b;
    while (c >= a && c > 0 && source[c] == '#') --c;
    if (a <= b && source[b] == '#') {
      if (c < a || source[c] == ' ' || source[c] == '\t') {
        // What follows the opening marks is nothing but marks, as in "## ##", so the heading has
        // no text.
        if (c < a) return std::nullopt;
        b = c;
        while (b >= a && b > 0 && (source[b] == ' ' || source[b] == '\t')) --b;
      }
    }
  }
  // A heading made of opening marks alone arrives here with a past b.
  if (b < a || b >= source.size()) return std::nullopt;
  return std::make_pair(a, b);
}

std::optional<std::string> source_text(const std::string& source, const std::vector<size_t>& lines,
                                       cmark_node* block) {
  // This text doubles as a lookup key: units() feeds it to the catalog, and the French site
  // computes it again from the block to find the translation. Any change to the normalising alters
  // the keys of existing entries, which then turn late or missing.
  auto range = inline_range(source, lines, block);
  if (!range) return std::nullopt;
  std::string out;
  size_t i = range->first;
  const size_t stop = range->second + 1;
  while (i < stop) {
    size_t nl = source.find('\n', i);
    // A newline past the range belongs to later text, so the piece is cut at the end of the range.
    if (nl == std::string::npos || nl > stop) nl = stop;
    size_t a = i, b = nl;
    while (a < b && blank(source[a])) ++a;
    while (b > a && blank(source[b - 1])) --b;
    if (b > a) {
      if (!out.empty()) out += ' ';
      out.append(source, a, b - a);
    }
    i = nl + 1;
  }
  return out;
}

std::optional<std::string> source_text(const std::string& source, cmark_node* block) {
  // This form scans the whole source for line starts on each call; a loop over many blocks should
  // compute them once and use the other overload.
  return source_text(source, line_starts(source), block);
}

std::vector<TranslationUnit> units(const std::string& source, cmark_node* document) {
  const std::vector<size_t> lines = line_starts(source);
  std::vector<TranslationUnit> out;
  // The lambda receives itself as a parameter, since a lambda held in an auto variable cannot name
  // itself to recurse.
  auto walk = [&](auto& self, cmark_node* node) -> void {
    for (cmark_node* n = cmark_node_first_child(node); n != nullptr; n = cmark_node_next(n)) {
      switch (cmark_node_get_type(n)) {
        case CMARK_NODE_HEADING:
        case CMARK_NODE_PARAGRAPH:
          // A block without content yields no unit, so an empty heading gets no entry in the
          // catalog.
          if (auto text = source_text(source, lines, n)) out.push_back(Unit_kind::Unit{std::move(*text)});
          break;
        case CMARK_NODE_HTML_BLOCK:
          // The block is reported with its line instead of being dropped, so that the build can
          // refuse the page.
          out.push_back(Unit_kind::Untranslatable{cmark_node_get_start_line(n), "an HTML block"});
          break;
        case CMARK_NODE_BLOCK_QUOTE:
        case CMARK_NODE_LIST:
        case CMARK_NODE_ITEM:
          self(self, n);
          break;
        default:
          // Code blocks and thematic breaks have no text to translate and leave no unit.
          break;
      }
    }
  };
  walk(walk, document);
  return out;
}

std::string catalog_path(const std::string& root, const std::string& lang) {
  return (std::filesystem::path(root) / "i18n" / (lang + ".toml")).string();
}

Result<std::vector<TranslationEntry>, std::string> load(const std::string& root, const std::string& lang) {
  const std::string path = catalog_path(root, lang);
  std::error_code ec;
  // Starting a translation needs no file: with no entries, reconciling gives each unit a missing
  // one.
  if (!std::filesystem::exists(path, ec)) return std::vector<TranslationEntry>{};
  auto text = Io::read_file(path);
  if (!text.ok()) return Err(text.error());
  return of_string(path, lang, text.value());
}

Result<std::vector<TranslationEntry>, std::string> of_string(const std::string& path, const std::string& lang,
                                                             const std::string& text) {
  auto doc = Toml_reader::parse_string(text);
  if (!doc.ok()) {
    std::string messages;
    for (const std::string& m : doc.error()) messages += (messages.empty() ? "" : "; ") + m;
    return Err(strf("%s: %s", path.c_str(), messages.c_str()));
  }
  auto string_of = [](const TomlEntries& entries, std::string_view key) -> std::optional<std::string> {
    const TomlValue* v = Toml_reader::find_key(entries, key);
    return v ? Toml_reader::get_string(*v) : std::nullopt;
  };
  std::vector<TranslationEntry> out;
  for (const TomlSection& section : doc.value()) {
    // Sections other than a plain [phrase] are passed over without an error.
    if (section.is_array || section.path != std::vector<std::string>{"phrase"}) continue;
    auto page = string_of(section.entries, "page");
    auto en = string_of(section.entries, "en");
    // One incomplete entry fails the whole load, with the line of its section.
    if (!page || !en) return Err(strf("%s:%d: an entry needs its page and its en", path.c_str(), section.line));
    // The translation sits under the language code itself, "fr" for French. An absent key reads as
    // an empty string, which state() calls missing.
    out.push_back({std::move(*page), std::move(*en), string_of(section.entries, "en_prev"),
                   string_of(section.entries, lang).value_or("")});
  }
  return out;
}

std::string header(const std::string& lang) {
  const char* name = language_name(lang);
  return strf(
      "# The %s translation of the manual, one entry per heading or paragraph of each page,\n"
      "# in the order of the page. Kept in step with the English pages by\n"
      "# `zorv doc --manuel --update-translations`: edit only `%s`. When the English of\n"
      "# an entry changes, the old English stays in `en_prev` and the translation is\n"
      "# shown as late (in English) until you update `%s` and delete the `en_prev` line.\n",
      name ? name : lang.c_str(), lang.c_str(), lang.c_str());
}

std::string toml_string(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // A raw quote, backslash or newline would end or break a basic TOML string: a"b is written
  // "a\"b".
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  out += '"';
  return out;
}

std::string to_string(const std::string& lang, const std::vector<TranslationEntry>& entries) {
  std::string out;
  out.reserve(8192);
  // The text is rebuilt from the entries alone, so comments added by hand in the catalog do not
  // survive an update.
  out += header(lang);
  for (const TranslationEntry& e : entries) {
    out += "\n[phrase]\n";
    out += "page = " + toml_string(e.page) + "\n";
    // The presence of this line is what marks a translated entry as late; once it is deleted, the
    // entry reads back as translated.
    if (e.en_prev) out += "en_prev = " + toml_string(*e.en_prev) + "\n";
    out += "en = " + toml_string(e.en) + "\n";
    out += lang + " = " + toml_string(e.fr) + "\n";
  }
  return out;
}

std::vector<TranslationEntry> reconcile_page(const std::string& page, const std::vector<std::string>& texts,
                                             const std::vector<TranslationEntry>& old_entries) {
  std::vector<const TranslationEntry*> old;
  std::vector<std::optional<std::string>> keys;
  // old and keys grow together, so an index returned by the alignment fits both. Only entries of
  // the same page take part: a paragraph moved to another page starts again without a translation.
  for (const TranslationEntry& e : old_entries)
    if (e.page == page) {
      old.push_back(&e);
      keys.emplace_back(e.en);
    }
  const Page_check::Alignment alignment = Page_check::align(texts, keys);
  std::vector<TranslationEntry> out;
  out.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::optional<size_t> paired = alignment.entry_of_item[i];
    if (!paired) {
      // A text with no counterpart gets an empty entry. Old entries that no text is paired with
      // are not copied, and so leave the catalog.
      out.push_back({page, texts[i], std::nullopt, ""});
      continue;
    }
    const TranslationEntry& e = *old[*paired];
    // Say "A" was translated as "B" and the page now reads "A2": the entry becomes en "A2",
    // en_prev "A", still with "B", and is late. If the page changes again to "A3", en_prev stays
    // "A", because that is the English "B" was written for.
    if (e.en == texts[i]) out.push_back(e);
    else if (e.fr.empty()) out.push_back({page, texts[i], e.en_prev, ""});
    else out.push_back({page, texts[i], e.en_prev ? e.en_prev : std::optional<std::string>(e.en), e.fr});
  }
  return out;
}

std::vector<TranslationEntry> reconcile(const std::vector<TranslationEntry>& old_entries,
                                        const std::vector<std::pair<std::string, std::vector<std::string>>>& pages) {
  std::vector<TranslationEntry> out;
  // The result follows the order of the pages given; entries of a page that is not among them drop
  // out.
  for (const auto& [page, texts] : pages) {
    std::vector<TranslationEntry> one = reconcile_page(page, texts, old_entries);
    out.insert(out.end(), std::make_move_iterator(one.begin()), std::make_move_iterator(one.end()));
  }
  return out;
}

TranslationState state(const TranslationEntry& entry) {
  // The empty test comes first, so an entry with an en_prev but no translation is missing, not
  // late.
  if (entry.fr.empty()) return TranslationState::Missing;
  return entry.en_prev ? TranslationState::Late : TranslationState::Translated;
}

bool spans_differ(const TranslationEntry& entry) {
  // With no translation there is nothing to compare, and a missing text is not a mismatch.
  if (entry.fr.empty()) return false;
  return docs::Catalog::code_spans(entry.fr) != docs::Catalog::code_spans(entry.en);
}

}  // namespace zorv::Manual_i18n
