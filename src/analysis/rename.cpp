// Rename and references: each call parses the text on its own and answers in whole-text
// UTF-16 offsets. Nothing is raised: an unreadable text answers like a position with
// nothing to rename.
#include <algorithm>

#include "analysis/analysis.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"

namespace zorv::Analysis {

namespace {

// The offsets of byte pairs converted in one walk.
class Utf16_batch {
 public:
  // Sorting serves two purposes: unique removes only neighbouring duplicates, and the conversion
  // walks forward once. Afterwards units_[i] is the converted value of bytes_[i].
  Utf16_batch(std::string_view text, std::vector<int64_t> bytes) : bytes_(std::move(bytes)) {
    std::sort(bytes_.begin(), bytes_.end());
    bytes_.erase(std::unique(bytes_.begin(), bytes_.end()), bytes_.end());
    units_ = utf16_of_sorted_bytes(text, bytes_);
  }
  // The offset must be one of those given to the constructor. The search finds the first entry not
  // below it, so another offset would get its neighbour's value, or an index past the end if it
  // exceeds them all.
  int64_t operator()(int64_t byte) const {
    auto it = std::lower_bound(bytes_.begin(), bytes_.end(), byte);
    return units_[static_cast<size_t>(it - bytes_.begin())];
  }

 private:
  std::vector<int64_t> bytes_;
  std::vector<int64_t> units_;
};

// Both ends of each span go into one batch, so the text is walked once however many spans there
// are. Order and definition flags are kept.
std::vector<Tagged_span> to_utf16(std::string_view text, const std::vector<Tagged_span>& spans) {
  std::vector<int64_t> offsets;
  offsets.reserve(2 * spans.size());
  for (const Tagged_span& s : spans) {
    offsets.push_back(s.start);
    offsets.push_back(s.stop);
  }
  Utf16_batch u(text, std::move(offsets));
  std::vector<Tagged_span> out;
  out.reserve(spans.size());
  for (const Tagged_span& s : spans) out.push_back(Tagged_span{u(s.start), u(s.stop), s.definition});
  return out;
}

}  // namespace

// The offsets must be in ascending order, because the position only moves forward: a smaller one
// after a larger would get the larger one's answer. For "é=1", bytes 0, 2 and 3 give 0, 1 and 2.
std::vector<int64_t> utf16_of_sorted_bytes(std::string_view text, const std::vector<int64_t>& bytes) {
  const int64_t n = static_cast<int64_t>(text.size());
  std::vector<int64_t> out;
  out.reserve(bytes.size());
  int64_t b = 0, u = 0;
  for (int64_t target : bytes) {
    // An offset past the end is answered with the length of the whole text in UTF-16 units.
    const int64_t limit = std::min(target, n);
    // An offset inside a character counts that character whole: byte 1 of a two-byte é gives 1,
    // the same as byte 2.
    while (b < limit) {
      const unsigned char c = static_cast<unsigned char>(text[static_cast<size_t>(b)]);
      // The width of a character from its first byte, as utf16_of_byte reads it.
      if (c < 128) {
        b += 1, u += 1;
      } else if (c < 224) {
        b += 2, u += 1;
      } else if (c < 240) {
        b += 3, u += 1;
      } else {
        // Four-byte characters lie beyond U+FFFF and take a surrogate pair.
        b += 4, u += 2;
      }
    }
    out.push_back(u);
  }
  return out;
}

// Returns the tokens as lexed, before layout is applied, along with the program parsed from the
// laid-out ones.
std::optional<Parsed_for_rename> parse_for_rename(const Syntax_def& syntax, std::string_view text) {
  try {
    LexResult lexed = Lexer::lex_full(syntax, "", text);
    std::vector<Token> laid = Layout::apply(syntax, *lexed.tokens, true, {});
    SurfaceProgram program = parse_as_program(std::move(laid));
    return Parsed_for_rename{*lexed.tokens, std::move(program)};
  } catch (const std::exception&) {
    return std::nullopt;
  } catch (const Parser::Too_deep&) {  // nesting deeper than the stack allows
    return std::nullopt;
  }
}

// Works in byte offsets on both sides. The occurrences are collected once, then used to find the
// name under the offset and to gather its spans. Walk_too_deep is not caught here, so callers must
// handle it.
std::optional<Rename_target> rename_at(const SurfaceProgram& program, int64_t byte) {
  std::vector<Occurrence> occurrences = all_occurrences(program);
  std::optional<Covering_key> key = covering_key(occurrences, program, byte);
  if (!key) return std::nullopt;
  return Rename_target{key->name, key->kind, spans_of_key(occurrences, key->key)};
}

// Takes byte offsets and writes UTF-16 ones: two spans give [[0,1],[5,6]], none give [].
std::string spans_json(std::string_view text, const std::vector<std::pair<int64_t, int64_t>>& spans) {
  std::vector<int64_t> offsets;
  offsets.reserve(2 * spans.size());
  for (const auto& [s, e] : spans) {
    offsets.push_back(s);
    offsets.push_back(e);
  }
  Utf16_batch u(text, std::move(offsets));
  std::string out;
  out.reserve(64);
  out += '[';
  bool first = true;
  for (const auto& [s, e] : spans) {
    if (!first) out += ',';
    first = false;
    out += '[';
    out += std::to_string(u(s));
    out += ',';
    out += std::to_string(u(e));
    out += ']';
  }
  out += ']';
  return out;
}

// An unreadable text, a position without a name and a tree too deep to walk share one answer, a
// null name.
std::string rename(const Syntax_def& syntax, std::string_view text, int64_t utf16) {
  static constexpr std::string_view nothing = "{\"name\":null}";
  std::optional<Parsed_for_rename> parsed = parse_for_rename(syntax, text);
  if (!parsed) return std::string(nothing);
  std::optional<Rename_target> target;
  try {
    // The editor's position is turned into bytes on the way in; spans_json converts the spans back
    // on the way out.
    target = rename_at(parsed->program, byte_of_utf16(text, utf16));
  } catch (const Walk_too_deep&) {
    return std::string(nothing);
  }
  if (!target) return std::string(nothing);
  return "{\"name\":\"" + json_escape(target->name) + "\",\"kind\":\"" + std::string(target->kind) +
         "\",\"spans\":" + spans_json(text, target->spans) + "}";
}

// Starts from a name and kind instead of a position, so there is no name to report and failure is
// an empty span list.
std::string rename_global_kind(const Syntax_def& syntax, std::string_view text, std::string_view name,
                               std::string_view kind) {
  std::optional<Parsed_for_rename> parsed = parse_for_rename(syntax, text);
  if (!parsed) return "{\"spans\":[]}";
  try {
    return "{\"spans\":" + spans_json(text, global_spans_kind(parsed->program, name, kind)) + "}";
  } catch (const Walk_too_deep&) {
    return "{\"spans\":[]}";
  }
}

std::string rename_global(const Syntax_def& syntax, std::string_view text, std::string_view name) {
  return rename_global_kind(syntax, text, name, "global");
}

// An empty optional covers failure as well as a position with no name under it.
std::optional<References> references_at(const Syntax_def& syntax, std::string_view text, int64_t utf16) {
  std::optional<Parsed_for_rename> parsed = parse_for_rename(syntax, text);
  if (!parsed) return std::nullopt;
  try {
    std::vector<Occurrence> occurrences = all_occurrences(parsed->program);
    std::optional<Covering_key> key = covering_key(occurrences, parsed->program, byte_of_utf16(text, utf16));
    if (!key) return std::nullopt;
    // The tagged spans also say which occurrences are definitions, which rename leaves out.
    return References{key->name, key->kind, to_utf16(text, spans_tagged_of_key(occurrences, key->key))};
  } catch (const Walk_too_deep&) {
    return std::nullopt;
  }
}

// An empty result can mean an unreadable text, a tree too deep or no occurrence; the caller cannot
// tell them apart.
std::vector<Tagged_span> references_global_kind(const Syntax_def& syntax, std::string_view text,
                                                std::string_view name, std::string_view kind) {
  std::optional<Parsed_for_rename> parsed = parse_for_rename(syntax, text);
  if (!parsed) return {};
  try {
    return to_utf16(text, global_spans_tagged_kind(parsed->program, name, kind));
  } catch (const Walk_too_deep&) {
    return {};
  }
}

std::vector<Tagged_span> references_global(const Syntax_def& syntax, std::string_view text, std::string_view name) {
  return references_global_kind(syntax, text, name, "global");
}

}  // namespace zorv::Analysis
