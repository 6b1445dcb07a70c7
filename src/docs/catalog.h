// The translations of the Prelude's documentation comments: the translatable units of a
// source (documentation before a declaration, free comments, headings, trailing notes of
// constructors, arguments and results), each with a stable path, slot and code hash; the
// catalogue file of one language; reconciling it with the current units; rendering a source
// with its translations; status counts; and the code-span check of translations.
// Pure functions from texts to texts: nothing here reads or writes a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zorv::docs {

enum class RegionKind { LeadingDoc, Section, FreeComment, TrailingDoc };

struct DocRegion {
  int start = 0;  // first line, from 0
  int stop = 0;   // the line after the last one
  std::string path, slot, code_hash, en;
  RegionKind kind = RegionKind::LeadingDoc;
  int col = 0;  // trailing notes: the column where the comment starts
  friend bool operator==(const DocRegion&, const DocRegion&) = default;
};

struct DocUnit {
  std::string path, slot, code_hash, en;
  friend bool operator==(const DocUnit&, const DocUnit&) = default;
};

enum class DocStatus { New, Ok, Fuzzy, StaleCode };

struct DocEntry {
  std::string path, slot, code_hash, en;
  std::optional<std::string> en_prev, code_prev;
  DocStatus status = DocStatus::New;
  std::string tr;
  friend bool operator==(const DocEntry&, const DocEntry&) = default;
};

using DocCatalog = std::vector<DocEntry>;

namespace Catalog {

// ---- units
std::string normalise(std::string_view name, std::string_view text);
std::string code_hash(std::string_view name, std::string_view text);  // "c:" + 12 hex digits
std::string comment_key(std::string_view text);                       // "h:" + 12 hex digits
std::optional<std::string> decl_head(std::string_view trimmed_line);
std::vector<DocRegion> comment_regions(std::string_view source);
std::vector<DocUnit> extract_units(std::string_view prefix, std::string_view source);

// ---- the catalogue file
std::string_view status_to_string(DocStatus s);
DocStatus status_of_string(std::string_view s);  // unknown names read as New
DocCatalog load(std::string_view lang, std::string_view file_text);
std::string to_string(std::string_view lang, const DocCatalog& catalog);
DocCatalog reconcile(const DocCatalog& previous, const std::vector<DocUnit>& units);
const DocEntry* lookup(const DocCatalog& catalog, std::string_view path, std::string_view slot);
std::optional<std::string> translate(const DocCatalog& catalog, std::string_view path);

// ---- uses
std::string render(std::string_view prefix, std::string_view lang, const DocCatalog& catalog, std::string_view source);
std::vector<std::pair<DocStatus, int>> counts(const DocCatalog& catalog);
std::vector<std::string> code_spans(std::string_view text);
// (path, English spans, translated spans), each sorted, for the translations whose spans differ.
std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>> lint(const DocCatalog& catalog);

}  // namespace Catalog
}  // namespace zorv::docs
