// Parse-error repair: grouping the triggers by declaration, the schema's whole-line road,
// the token-edit candidates with their proof, gate and ranking, and the merged result.
#include "repair/parse_repair.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "errors/schema.h"
#include "repair/lines.h"
#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "lexer/segments.h"
#include "parser/grammar.h"
#include "support/strf.h"

namespace zorv::Repair {

using namespace Surface;

// The variable only has to exist; an empty value turns the output on too.
bool debug_on() { return std::getenv("ZORV_REPAIR_DEBUG") != nullptr; }

// Runs a text through lexer, bracket check, layout and parser, and gathers the diagnostics of
// these stages in one list. Later stages run even after earlier ones have complained, so callers
// must look at the list before relying on the program.
std::pair<SurfaceProgram, std::vector<Diagnostic>> parse_text(const Syntax_def& syntax, const ParseOptions& options,
                                                              const std::string& text) {
  // Candidate texts are seen once: they stay out of the lexer's content memo.
  LexResult lexed = Lexer::lex_full(syntax, "<repair>", text, false, false);
  std::vector<Diagnostic> diags = lexed.diagnostics;
  for (auto& d : Bracket_check::check(*lexed.tokens)) diags.push_back(std::move(d));
  auto [program, parse_diags] = Parser::parse_program(Layout::apply(syntax, *lexed.tokens, true, {}), options, true, true);
  for (auto& d : parse_diags) diags.push_back(std::move(d));
  return {std::move(program), std::move(diags)};
}

// Gives a shape only for a text without a single diagnostic: the number of declarations other than
// module headers, and whether a header is present.
std::optional<std::pair<int, bool>> parse_shape(const Syntax_def& syntax, const ParseOptions& options,
                                                const std::string& text) {
  auto [program, diags] = parse_text(syntax, options, text);
  if (!diags.empty()) return std::nullopt;
  int count = 0;
  bool header = false;
  for (const auto& d : program.decls) {
    if (std::holds_alternative<DModule>(d->desc)) header = true;
    else ++count;
  }
  return std::pair{count, header};
}

// The proof that each proposed edit must pass: the text reads without diagnostics, holds at least
// `minimum` declarations and has not turned into something with a module header.
bool valid_repair(const Syntax_def& syntax, const ParseOptions& options, int minimum, const std::string& text) {
  auto shape = parse_shape(syntax, options, text);
  return shape && shape->first >= minimum && !shape->second;
}

// Byte offsets of the line starts. A final line feed opens no further line, so "a\nb\n" gives 0
// and 2, while an empty text still gives 0.
std::vector<int64_t> line_starts(std::string_view text) {
  std::vector<int64_t> out{0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && i + 1 < text.size()) out.push_back(int64_t(i + 1));
  return out;
}

// Tokens as (start, stop, text) with byte offsets into `text`; `x = 1` gives (0,1,`x`), (2,3,`=`),
// (4,5,`1`). Newline, end and zero-width tokens are left out, because edits need real characters
// to attach to.
std::vector<Token_span> token_spans(const Syntax_def& syntax, const std::string& text) {
  std::vector<Token_span> out;
  // Candidate texts are seen once: they stay out of the lexer's content memo.
  LexResult lexed = Lexer::lex_full(syntax, "<repair>", text, false, false);
  const int64_t n = int64_t(text.size());
  for (const Token& t : *lexed.tokens) {
    if (Layout::is_newline(t) || Layout::is_eof(t)) continue;
    const int64_t a = t.span.start.offset, b = t.span.stop.offset;
    if (b > a && b <= n) out.emplace_back(a, b, text.substr(size_t(a), size_t(b - a)));
  }
  return out;
}

namespace {



// A `;` that ends its line is an expression found missing after it, told in other words:
// the edit that deletes it is proved like any other.
bool is_trigger(const Diagnostic& d) {
  if (d.code == "E0020")
    return d.key == "expected_token" || d.key == "expected_expression" || d.key == "unexpected_trailing" ||
           d.key == "margin_operand" || d.key == "semicolon_ends_line";
  return d.code == "E0021" && d.key == "unreadable_decl";
}
// Wider than `is_trigger`: parse errors that start no repair still match, and `refine` uses them
// as the others of a fragment.
bool is_parse_diag(const Diagnostic& d) { return d.code == "E0020" || d.code == "E0021"; }

// Lower ranks win: swapping a token is preferred to adding one, and adding one to removing one.
int kind_rank(EditKind k) { return k == EditKind::Replacement ? 0 : k == EditKind::Insertion ? 1 : 2; }
Schema::RepairAction action_of(EditKind k) {
  return k == EditKind::Replacement ? Schema::RepairAction::Replace
         : k == EditKind::Insertion ? Schema::RepairAction::Insert
                                    : Schema::RepairAction::Delete;
}

// The line tokens of one line, relative to the line.
std::vector<Schema::LineToken> line_tokens(const Syntax_def& syntax, const std::string& line) {
  std::vector<Schema::LineToken> out;
  for (auto& [a, b, s] : token_spans(syntax, line)) out.push_back({a, b, s});
  return out;
}

// A fragment offset as a file position.
Position position_of(const RepairFragment& f, int64_t offset) {
  Position p;
  p.offset = f.start_offset + offset;
  int32_t line = f.first_line;
  int64_t last_lf = -1;
  for (int64_t i = 0; i < offset && i < int64_t(f.text.size()); ++i)
    if (f.text[size_t(i)] == '\n') ++line, last_lf = i;
  p.line = line;
  p.col = int32_t(offset - (last_lf + 1));
  return p;
}

Span span_of(const RepairFragment& f, Sym file, int64_t start, int64_t stop) {
  Span s;
  s.file = file;
  s.start = position_of(f, start);
  s.stop = position_of(f, stop);
  return s;
}

// Takes the kind out of the `kind:name` strings built by `describe_repaired`; a text without a
// colon gives an empty word.
std::string word_before_colon(const std::string& description) {
  size_t c = description.find(':');
  return c == std::string::npos ? std::string() : description.substr(0, c);
}

// The triggers that fall in one segment. They share one repair attempt, so a single mistake that
// caused several errors is answered once.
struct Group {
  RepairFragment fragment;
  std::vector<size_t> triggers;  // indices into the diagnostics
};

// What a group turns into: the covered diagnostics disappear and `replacement` takes their place.
// An empty replacement silences them.
struct Outcome {
  std::vector<size_t> covered;
  std::vector<Diagnostic> replacement;
};

}  // namespace

// Cuts whole lines out of the file, with both 1-based line numbers clamped to its range. Trailing
// blank lines are dropped, and no line feed follows the last line.
RepairFragment fragment_of_segment(const std::vector<std::string>& lines, const std::vector<int64_t>& starts,
                                   int32_t first_line, int32_t last_line) {
  const int32_t n = int32_t(lines.size());
  first_line = std::clamp(first_line, 1, std::max(n, 1));
  last_line = std::clamp(last_line, 1, std::max(n, 1));
  while (last_line > first_line && Lines::trim(lines[size_t(last_line - 1)]).empty()) --last_line;
  RepairFragment f;
  f.first_line = first_line;
  f.last_line = last_line;
  for (int32_t l = first_line; l <= last_line && l <= n; ++l) {
    if (l > first_line) f.text += '\n';
    f.text += lines[size_t(l - 1)];
  }
  // `line_starts` counts no line after a final line feed, whereas the split lines do, so the index
  // is checked before use.
  f.start_offset = size_t(first_line - 1) < starts.size() ? starts[size_t(first_line - 1)] : 0;
  return f;
}

// The line with this 0-based index as its start offset and its text without the line feed. An
// index outside the range of `line_starts` gives nothing.
std::optional<std::pair<int64_t, std::string>> line_at(int64_t index, std::string_view text) {
  if (index < 0) return std::nullopt;
  std::vector<int64_t> starts = line_starts(text);
  if (index >= int64_t(starts.size())) return std::nullopt;
  const int64_t a = starts[size_t(index)];
  size_t b = text.find('\n', size_t(a));
  if (b == std::string_view::npos) b = text.size();
  return std::pair{a, std::string(text.substr(size_t(a), b - size_t(a)))};
}

// One form covers all three kinds: an insertion has equal start and stop, and a deletion has an
// empty replacement.
std::string apply_edit(const std::string& text, const RepairEdit& e) {
  return text.substr(0, size_t(e.start)) + e.replacement + text.substr(size_t(e.stop));
}

// Proposes single-token edits without judging them; `refine` proves, gates and ranks them. The
// order matters, because the ranking is stable and earlier entries win ties.
std::vector<RepairCandidate> candidates(const Syntax_def& syntax, const std::string& text) {
  const std::vector<Token_span> toks = token_spans(syntax, text);
  std::vector<RepairCandidate> out;
  static const char* const inserted[] = {":", "=", "->", "(", ")", ",", "|"};
  // Seven insertions follow each token, padded with spaces so that the new token cannot fuse with
  // its neighbours into a different one.
  for (const auto& [a, b, s] : toks)
    for (const char* t : inserted) out.push_back({{b, b, std::string(" ") + t + " "}, EditKind::Insertion, t, ""});
  static const std::string_view op_chars = "+-*/<>=:!&|^~?@#$%.,;";
  // Only tokens made up entirely of operator or punctuation characters may be deleted, so names
  // and numbers are never thrown away.
  for (const auto& [a, b, s] : toks)
    if (!s.empty() && s.find_first_not_of(op_chars) == std::string::npos)
      out.push_back({{a, b, ""}, EditKind::Deletion, s, ""});
  for (const auto& [a, b, s] : toks) {
    if (s == "::") out.push_back({{a, b, ":"}, EditKind::Replacement, ":", s});
    else if (s == "==") out.push_back({{a, b, "="}, EditKind::Replacement, "=", s});
    else if (s == "-") out.push_back({{a, b, "->"}, EditKind::Replacement, "->", s});
    else if (s == ";") out.push_back({{a, b, ""}, EditKind::Deletion, ";", ";"});
  }
  return out;
}

// Says what the declaration at `position` is after an edit, such as `equation:f` or `signature:f`,
// and gives an empty string for other kinds. The start of an edit serves as position because the
// text before it is unchanged.
std::string describe_repaired(int64_t position, const ParseOptions& options, const Syntax_def& syntax,
                              const std::string& text) {
  auto [program, diags] = parse_text(syntax, options, text);
  if (program.decls.empty()) return "";
  // The first declaration stands in when none spans the position.
  SurfaceDecl chosen = program.decls.front();
  for (const auto& d : program.decls)
    if (d->span.start.offset <= position && position <= d->span.stop.offset) {
      chosen = d;
      break;
    }
  if (auto* e = std::get_if<DEquation>(&chosen->desc)) return "equation:" + e->name.text;
  if (auto* s = std::get_if<DSig>(&chosen->desc)) return "signature:" + s->name.text;
  return "";
}

bool is_blank_or_indented(std::string_view line) {
  if (line.empty() || line[0] == ' ' || line[0] == '\t') return true;
  return line.find_first_not_of(' ') == std::string_view::npos;
}
// Leading blanks are ignored, so an indented comment counts as well.
bool is_comment(std::string_view line) {
  const std::string t = Lines::trim(line);
  return t.size() >= 2 && t.compare(0, 2, "--") == 0;
}

// Finds the first number, comma and number on the line that touch each other: `3,14` matches and
// `3, 14` does not. The returned offsets are relative to `text`, not to the line.
std::optional<std::tuple<int64_t, int64_t, std::string>> recognize_decimal_comma(const Syntax_def& syntax,
                                                                                 int64_t line_index,
                                                                                 const std::string& text) {
  auto line = line_at(line_index, text);
  if (!line) return std::nullopt;
  auto toks = token_spans(syntax, line->second);
  auto is_number = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789_.") == std::string::npos;
  };
  for (size_t i = 0; i + 2 < toks.size(); ++i) {
    const auto& [a0, b0, s0] = toks[i];
    const auto& [a1, b1, s1] = toks[i + 1];
    const auto& [a2, b2, s2] = toks[i + 2];
    if (is_number(s0) && s1 == "," && is_number(s2) && b0 == a1 && b1 == a2)
      return std::tuple{line->first + a0, line->first + b2, line->second.substr(size_t(a0), size_t(b2 - a0))};
  }
  return std::nullopt;
}

// Finds the first listed word that has other text on both sides. In `x est 3` it returns `est` at
// 2..5, counted from the line start and then shifted to `text`; at either end of a line the word
// is passed over.
std::optional<std::tuple<int64_t, int64_t, std::string>> recognize_french_connective(const Syntax_def&,
                                                                                     int64_t line_index,
                                                                                     const std::string& text) {
  auto line = line_at(line_index, text);
  if (!line) return std::nullopt;
  const std::string& l = line->second;
  auto word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\'';
  };
  static const char* const words[] = {"est", "vaut", "egale", "alors", "sinon", "donc"};
  for (size_t i = 0; i < l.size();) {
    if (!word_char(l[i])) {
      ++i;
      continue;
    }
    // The whole run of word characters is taken before comparing, so `estimate` is not mistaken
    // for `est`.
    size_t j = i;
    while (j < l.size() && word_char(l[j])) ++j;
    const std::string w = l.substr(i, j - i);
    const bool known = std::find(std::begin(words), std::end(words), w) != std::end(words);
    if (known && i > 0 && !Lines::trim(l.substr(0, i)).empty() && !Lines::trim(l.substr(j)).empty())
      return std::tuple{line->first + int64_t(i), line->first + int64_t(j), w};
    i = j;
  }
  return std::nullopt;
}

// Groups the triggers by segment, tries the schema and then token edits on each group, and merges
// the outcomes into the original list. Diagnostics that no outcome covers pass through unchanged.
std::vector<Diagnostic> refine(const Syntax_def& syntax, const ParseOptions& options, const std::string& source,
                               const std::vector<Token>& tokens, const std::vector<Diagnostic>& diags) {
  // Without a trigger the input is returned before any text is split or reparsed.
  if (std::none_of(diags.begin(), diags.end(), is_trigger)) return diags;
  const std::vector<std::string> lines = Lines::split(source);
  const std::vector<int64_t> starts = line_starts(source);
  std::vector<std::pair<int32_t, int32_t>> table;
  // Each segment becomes an inclusive range of lines, which is all the grouping needs.
  for (const Segment& s : Segments::of_tokens(tokens))
    table.emplace_back(tokens[size_t(s.first)].span.start.line, tokens[size_t(s.last)].span.stop.line);
  std::vector<size_t> others;
  for (size_t i = 0; i < diags.size(); ++i)
    if (is_parse_diag(diags[i]) && !is_trigger(diags[i])) others.push_back(i);

  // grouping by segment, in the order the groups open
  std::vector<Group> groups;
  std::vector<size_t> group_segment;
  for (size_t i = 0; i < diags.size(); ++i) {
    if (!is_trigger(diags[i])) continue;
    const int32_t line = diags[i].primary.span.start.line;
    auto seg = std::find_if(table.begin(), table.end(), [&](const auto& r) { return r.first <= line && line <= r.second; });
    // A trigger outside the segments joins no group, so the final merge reports it as it came.
    if (seg == table.end()) continue;
    const size_t k = size_t(seg - table.begin());
    // `group_segment` runs parallel to `groups`: entry n names the segment of group n, so both
    // must grow together.
    auto g = std::find(group_segment.begin(), group_segment.end(), k);
    if (g != group_segment.end()) {
      groups[size_t(g - group_segment.begin())].triggers.push_back(i);
      continue;
    }
    group_segment.push_back(k);
    groups.push_back({fragment_of_segment(lines, starts, seg->first, seg->second), {i}});
  }

  std::vector<Outcome> outcomes;
  for (const Group& g : groups) {
    const RepairFragment& f = g.fragment;
    // A group is created with its first trigger, so `front` exists. It supplies the file and the
    // line the schema looks at.
    const Diagnostic& first = diags[g.triggers.front()];
    const Sym file = first.primary.span.file;
    auto others_in_fragment = [&] {
      std::vector<size_t> out;
      for (size_t i : others) {
        const int32_t l = diags[i].primary.span.start.line;
        if (f.first_line <= l && l <= f.last_line) out.push_back(i);
      }
      return out;
    };
    // Used when a repair was found: the other parse errors within the fragment's lines are then
    // taken as results of the same mistake and disappear with the triggers.
    auto covered_all = [&] {
      std::vector<size_t> c = g.triggers;
      for (size_t i : others_in_fragment()) c.push_back(i);
      return c;
    };

    // the schema's whole-line correction
    const int64_t rel = first.primary.span.start.line - f.first_line;
    // `rel` is 0-based within the fragment. If the trigger lies on a trailing blank line that was
    // trimmed off, there is no line here and the token edits are tried directly.
    if (auto line = line_at(rel, f.text)) {
      const auto [line_start, line_text] = *line;
      const size_t line_len = line_text.size();
      const size_t start = size_t(line_start);  // a lambda cannot capture a structured binding (clang 14)
      // Lets the schema test a corrected line in place: the line is replaced inside the fragment
      // and the whole fragment must then read cleanly with at least one declaration.
      auto rereads = [&](const std::string& replacement) {
        std::string t = f.text.substr(0, start) + replacement + f.text.substr(start + line_len);
        return valid_repair(syntax, options, 1, t);
      };
      if (auto m = Schema::select(line_text, line_tokens(syntax, line_text), rereads)) {
        Slots slots{{"found", line_text.substr(size_t(m->start), size_t(m->stop - m->start))}};
        if (m->rewritten) slots.emplace_back("fix", *m->rewritten);
        Diagnostic d = Diagnostic::make(m->entry.code, m->entry.id, Severity::Error,
                                        span_of(f, file, line_start + m->start, line_start + m->stop), slots);
        // The corrected line is shown as a hint over the whole line, as the type repairs do.
        if (m->rewritten)
          d.suggestions.push_back({span_of(f, file, line_start, line_start + int64_t(line_len)), *m->rewritten});
        outcomes.push_back({covered_all(), {d}});
        // A schema match settles the group, so no token edits are tried for it.
        continue;
      }
    }

    // token edits
    std::vector<RepairCandidate> cands = candidates(syntax, f.text);
    // Each candidate costs at least one full parse, so large fragments get none. Insertions alone
    // make seven per token, which means 86 tokens already give 602 and pass the limit.
    if (f.last_line - f.first_line > 100 || cands.size() > 600) cands.clear();
    // A fragment that already reads cleanly on its own would let harmless edits count as repairs.
    // In that case an edit must yield one more declaration than before: a clean fragment with one
    // declaration asks for two.
    int minimum = 1;
    if (!cands.empty())
      if (auto shape = parse_shape(syntax, options, f.text)) minimum = shape->first + 1;
    struct Ranked {
      RepairCandidate c;
      std::string description;
    };
    std::vector<Ranked> ranked;
    for (const RepairCandidate& c : cands) {
      const std::string edited = apply_edit(f.text, c.edit);
      if (!valid_repair(syntax, options, minimum, edited)) continue;
      if (c.kind == EditKind::Deletion) {
        const Position p = position_of(f, c.edit.start);
        bool at_margin_operand = false;
        for (size_t i : g.triggers)
          if (diags[i].key == "margin_operand" && diags[i].primary.span.start.line == p.line &&
              diags[i].primary.span.start.col == p.col)
            at_margin_operand = true;
        // The diagnostic already points at this very operator as a margin operand, so removing it
        // is not offered as the repair.
        if (at_margin_operand) continue;
      }
      const std::string description = describe_repaired(c.edit.start, options, syntax, edited);
      // Line feeds are counted in the unedited text, because the gate judges the line as it was
      // written.
      int64_t line_index = 0;
      for (int64_t i = 0; i < c.edit.start && i < int64_t(f.text.size()); ++i)
        if (f.text[size_t(i)] == '\n') ++line_index;
      if (auto line = line_at(line_index, f.text)) {
        Schema::RepairGesture gesture{action_of(c.kind), c.token, word_before_colon(description)};
        // An edit that parses can still be turned down by the schema, given the line's tokens, the
        // action, the token and the kind of declaration that results.
        if (auto reason = Schema::refuses(line_tokens(syntax, line->second), gesture)) {
          if (debug_on())
            std::fputs(strf("[repair] PÉAGE refuse %s : %s\n", quoted(c.token).c_str(), reason->c_str()).c_str(),
                       stderr);
          continue;
        }
      }
      ranked.push_back({c, description});
    }
    // Edits that lead to a named equation or signature come first, then the order of `kind_rank`.
    // Remaining ties keep the order of `candidates`, so among equal insertions the one after the
    // earliest token wins.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      const int da = a.description.empty(), db = b.description.empty();
      if (da != db) return da < db;
      return kind_rank(a.c.kind) < kind_rank(b.c.kind);
    });
    if (debug_on()) {
      std::string out = strf("[repair] fragment l%d-%d:\n%s\n", f.first_line, f.last_line, f.text.c_str());
      for (const Ranked& r : ranked)
        out += strf("[repair] ok %s %s@%lld-%lld\n",
                    r.c.kind == EditKind::Replacement ? "~" : r.c.kind == EditKind::Insertion ? "+" : "-",
                    quoted(r.c.edit.replacement).c_str(), (long long)r.c.edit.start, (long long)r.c.edit.stop);
      std::fputs(out.c_str(), stderr);
    }
    if (ranked.empty()) {
      // Without a repair, other parse errors in the fragment are left to speak for it and the
      // triggers are dropped. Only the triggers are covered here, so those others survive the
      // merge.
      if (!others_in_fragment().empty()) outcomes.push_back({g.triggers, {}});
      else {
        // The triggers are the only parse errors in the fragment, so they are kept as they are;
        // dropping them would hide that it failed to parse.
        std::vector<Diagnostic> same;
        for (size_t i : g.triggers) same.push_back(diags[i]);
        outcomes.push_back({g.triggers, same});
      }
      continue;
    }
    const Ranked& win = ranked.front();
    auto cand_span = [&](const RepairCandidate& c) {
      int64_t stop = c.edit.stop;
      // An insertion has no width, so its span is stretched to one character to have something to
      // mark, but not past the end of the fragment.
      if (c.edit.stop == c.edit.start) stop = std::min<int64_t>(c.edit.start + 1, int64_t(f.text.size()));
      return span_of(f, file, c.edit.start, stop);
    };
    const Span span = cand_span(win.c);
    const std::string word = word_before_colon(win.description);
    std::string key;
    // A deletion in column 0 has its own message key, which takes no declaration suffix. The other
    // keys combine action and result, as in `repair_insert_eqn`.
    if (win.c.kind == EditKind::Deletion && span.start.col == 0) key = "repair_delete_margin";
    else {
      key = win.c.kind == EditKind::Replacement ? "repair_replace"
            : win.c.kind == EditKind::Insertion ? "repair_insert"
                                                : "repair_delete";
      if (word == "equation") key += "_eqn";
      else if (word == "signature") key += "_sig";
    }
    const size_t colon = win.description.find(':');
    // Everything after the first colon is the name, so an operator name that itself contains
    // colons stays whole.
    const std::string name = colon == std::string::npos ? "" : win.description.substr(colon + 1);
    Diagnostic d = Diagnostic::make("E0022", key, Severity::Error, span,
                                    {{"token", win.c.token}, {"got", win.c.got}, {"becomes", word}, {"name", name}});
    // Trimming removes the padding of an insertion, so ` = ` is suggested as `=`. A deletion
    // leaves nothing and adds no suggestion.
    const std::string win_text = Lines::trim(win.c.edit.replacement);
    if (!win_text.empty()) d.suggestions.push_back({span, win_text});
    std::vector<std::pair<std::string, Span>> alternatives;
    for (size_t i = 1; i < ranked.size(); ++i) {
      const std::string t = Lines::trim(ranked[i].c.edit.replacement);
      // Deletions have no text to show, and a text equal to the winner's would repeat the first
      // suggestion at another place.
      if (ranked[i].c.edit.replacement.empty() || t == win_text) continue;
      alternatives.emplace_back(t, cand_span(ranked[i].c));
    }
    // Sorting by text puts equal texts side by side, as `unique` needs. Stability keeps the
    // best-ranked place of each text in front, and that is the one that survives.
    std::stable_sort(alternatives.begin(), alternatives.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    alternatives.erase(std::unique(alternatives.begin(), alternatives.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }),
                       alternatives.end());
    // At most two alternatives are shown. They follow the order of their texts, not the ranking.
    for (size_t i = 0; i < alternatives.size() && i < 2; ++i)
      d.suggestions.push_back({alternatives[i].second, alternatives[i].first});
    outcomes.push_back({covered_all(), {d}});
  }

  std::vector<Diagnostic> out;
  std::vector<bool> emitted(outcomes.size(), false);
  for (size_t i = 0; i < diags.size(); ++i) {
    size_t owner = outcomes.size();
    // The first outcome that covers the diagnostic owns it; `outcomes.size()` stands for no owner.
    for (size_t k = 0; k < outcomes.size() && owner == outcomes.size(); ++k)
      if (std::find(outcomes[k].covered.begin(), outcomes[k].covered.end(), i) != outcomes[k].covered.end()) owner = k;
    if (owner == outcomes.size()) {
      out.push_back(diags[i]);
      continue;
    }
    // A replacement appears once, where its first covered diagnostic stood. If an outcome covers 1
    // and 3 out of 0 to 3, the result is 0, the replacement, then 2.
    if (emitted[owner]) continue;
    emitted[owner] = true;
    for (const auto& d : outcomes[owner].replacement) out.push_back(d);
  }
  return out;
}

}  // namespace zorv::Repair
