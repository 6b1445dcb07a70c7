// The syntax definition: the language's surface vocabulary (keywords, symbols, delimiters,
// comment marks, operator characters, aliases, layout triggers, spec sections, markers),
// read from syntax.toml into one immutable record that the lexer and layout pass consult.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/toml_reader.h"
#include "support/result.h"

namespace zorv {

struct CommentMarks {
  std::string line;
  std::string block_open;
  std::string block_close;
  std::string doc_line;
  std::string doc_block_open;
  std::string doc_line_alt;  // "" when absent
  std::string doc_after;     // "" when absent
};

struct OperatorChars {
  std::string ascii;  // the bytes that may form operators
  std::vector<std::string> unicode_categories;
};

struct ContextDependent {
  std::string text;
  std::string unicode;
  std::vector<std::string> contexts;
};

// What the header line of a spec section may carry after its word.
enum class SpecHead { Items, Binder, Count, None };
// How the block below the header is cut into items.
enum class SpecItems { Slices, Tests };

struct SpecSection {
  std::string name;
  SpecHead head;
  SpecItems items;
};

// (word, alternative spellings), in file order.
using SyntaxSpellings = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Built once per load and never changed. The lexer keys its caches by the identity of the
// loaded value, so loads hand it out behind a shared pointer.
struct Syntax_def {
  SyntaxSpellings keywords;
  SyntaxSpellings symbols;
  std::vector<std::string> delimiters;
  CommentMarks comments;
  OperatorChars operator_chars;
  std::vector<ContextDependent> context_dependent;
  std::vector<std::pair<std::string, std::string>> operator_aliases;  // (alias, canonical)
  std::vector<std::string> layout_triggers;
  std::vector<SpecSection> spec_sections;
  std::string heading_marker;
  std::string worksheet_marker;
  // Distinct for every definition decoded in this process: caches built from a definition
  // are keyed by it, never by the definition's address, which a later one may reuse.
  uint64_t serial = 0;

  // A document that cannot be decoded; `load` and `load_from_string` turn it into an
  // error result, every other exception passes through.
  struct Failure : std::runtime_error {
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
  };

  // The file find_syntax_toml finds, else the built-in text. A file found but faulty is
  // an error: there is no fall-back to the built-in text then.
  static Result<std::shared_ptr<const Syntax_def>, std::string> load_default();
  // ZORV_SYNTAX_TOML when it names an existing file (a set variable naming nothing is
  // passed over), then ./data/syntax.toml, then the executable's ../data/syntax.toml and
  // ../share/zorv/syntax.toml.
  static std::optional<std::string> find_syntax_toml();
  // The same search over given inputs: the variable's value, the current directory and
  // the executable's directory (when known).
  static std::optional<std::string> find_syntax_toml_in(const std::optional<std::string>& env_value,
                                                        const std::string& cwd,
                                                        const std::optional<std::string>& exe_dir);
  static Result<std::shared_ptr<const Syntax_def>, std::string> load(const std::string& path);
  static Result<std::shared_ptr<const Syntax_def>, std::string> load_from_string(std::string_view text);

  // Decoding; these throw Failure.
  static Syntax_def of_doc(const TomlDoc& doc);
  static void check_required(const TomlDoc& doc);
  static SyntaxSpellings load_keywords(const TomlEntries& entries);
  static SyntaxSpellings load_symbols(const TomlEntries& entries);
  static std::vector<std::string> load_delimiters(const TomlEntries& entries);
  static CommentMarks load_comments(const TomlEntries& entries);
  static OperatorChars load_operator_chars(const TomlEntries& entries);
  static std::vector<ContextDependent> load_context_dependent(const TomlEntries& entries);
  static std::vector<std::pair<std::string, std::string>> load_operator_aliases(const TomlEntries& entries);
  static std::vector<SpecSection> load_spec_sections(const TomlEntries& entries);
  static std::string require_string(const TomlEntries& entries, const std::string& key);
};

}  // namespace zorv
