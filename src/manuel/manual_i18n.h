// The French manual as one file of translated units: each heading and paragraph of an English
// page, taken from its Markdown source, paired with its translation. Reading, writing and
// reconciling that file with the pages as they are now.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/result.h"

struct cmark_node;

namespace zorv::Manual_i18n {

struct TranslationEntry {
  std::string page;                    // relative to the manual root
  std::string en;                      // the English unit, normalised
  std::optional<std::string> en_prev;  // the English the translation was written for, while late
  std::string fr;                      // empty while there is none
};

enum class TranslationState { Translated, Late, Missing };

namespace Unit_kind {
struct Unit {
  std::string text;
};
struct Untranslatable {
  int line = 0;
  std::string what;  // "an HTML block" or "a table"
};
}  // namespace Unit_kind
using TranslationUnit = std::variant<Unit_kind::Unit, Unit_kind::Untranslatable>;

// Byte offset of the start of each line of a text (line 1 at index 0).
std::vector<size_t> line_starts(const std::string& source);

// The byte range [first, last] of the inline content of a heading or paragraph block,
// computed from the block's lines and columns: ATX marks and a closing sequence left out,
// a setext underline left out. None when the block has no content.
std::optional<std::pair<size_t, size_t>> inline_range(const std::string& source, const std::vector<size_t>& lines,
                                                      cmark_node* block);

// The source of a heading's or paragraph's inline content, each line trimmed, empty lines
// dropped, joined by single spaces.
std::optional<std::string> source_text(const std::string& source, const std::vector<size_t>& lines,
                                       cmark_node* block);
std::optional<std::string> source_text(const std::string& source, cmark_node* block);

// The units of a page in document order, descending into block quotes and lists.
std::vector<TranslationUnit> units(const std::string& source, cmark_node* document);

// <root>/i18n/<lang>.toml
std::string catalog_path(const std::string& root, const std::string& lang);
// No file: no entries. Otherwise the entries, or the first error.
Result<std::vector<TranslationEntry>, std::string> load(const std::string& root, const std::string& lang);
Result<std::vector<TranslationEntry>, std::string> of_string(const std::string& path, const std::string& lang,
                                                             const std::string& text);
std::string header(const std::string& lang);
std::string to_string(const std::string& lang, const std::vector<TranslationEntry>& entries);
std::string toml_string(const std::string& text);

std::vector<TranslationEntry> reconcile_page(const std::string& page, const std::vector<std::string>& texts,
                                             const std::vector<TranslationEntry>& old_entries);
std::vector<TranslationEntry> reconcile(const std::vector<TranslationEntry>& old_entries,
                                        const std::vector<std::pair<std::string, std::vector<std::string>>>& pages);

TranslationState state(const TranslationEntry& entry);
// Whether the code spans of the translation differ from those of the English, in order.
bool spans_differ(const TranslationEntry& entry);

}  // namespace zorv::Manual_i18n
