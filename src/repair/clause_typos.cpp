// Finding, proving and repairing clause-name typos.
#include "repair/clause_typos.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/suggest.h"
#include "lexer/lexer.h"
#include "repair/lines.h"
#include "repair/tree_edit.h"

namespace zorv::Repair {

using namespace Surface;

namespace {

// Catches an equation whose name nearly matches a signature that has no equation of its own, and
// tests by compiling whether a renaming cures the program. scan_clause_name_typos works on parsed
// declarations and emits W0011 with both names in its slots; prove_clause_name_typos reads those
// slots, renames the tokens in the source text and adds suggestions when check returns nothing.
// refine_clause_typo starts from text instead: it takes the line of a diagnostic, looks for
// similar heads among the other lines and puts them through the same kind of check. Both routes
// share one distance bound, and both work on copies of the source.
bool within_typo_bound(const std::string& a, const std::string& b, int* distance = nullptr) {
  const int d = Suggest::osa_distance(a, b);
  if (distance) *distance = d;
  return d <= Suggest::name_typo_max(a, b);
}

// A name without a span of its own falls back to the span of its whole declaration.
Span name_span(const LocatedName& n, const SurfaceDecl& d) { return n.span ? *n.span : d->span; }

// Every `where` and definition statement below the declarations, each scanned as a scope.
void scan_nested(const std::vector<SurfaceDecl>& decls, std::vector<Diagnostic>& out) {
  // A where's declarations are scanned before its body; the walk visits the body first, so
  // the scopes are collected on entry and scanned in the order they are met.
  walk_program(nullptr,
               [&](const SurfaceExpr& e) {
                 if (auto* w = std::get_if<EWhere>(&e->desc)) scan_scope(w->decls, out);
                 // Only definition statements hold declarations, and each one is a scope by
                 // itself: a signature in one is not matched with an equation in the next.
                 auto block = [&](const std::vector<SurfaceStmt>& ss) {
                   for (const auto& s : ss)
                     if (auto* d = std::get_if<SDefs>(&s)) scan_scope(d->decls, out);
                 };
                 if (auto* b = std::get_if<EBlock>(&e->desc)) block(b->stmts);
                 if (auto* b = std::get_if<EDo>(&e->desc)) block(b->stmts);
                 if (auto* b = std::get_if<EComprehension>(&e->desc)) block(b->stmts);
               },
               decls);
}


}  // namespace

void scan_scope(const std::vector<SurfaceDecl>& decls, std::vector<Diagnostic>& out) {
  // Only a signature without equations can be the one a misspelt equation meant, and only an
  // equation without a signature can be misspelt: the signatures are gathered first (most
  // scopes have few), and the equations are looked at only when one of them is alone. The
  // names are viewed in the declarations, which outlive the scan: none is copied.
  std::vector<SurfaceDecl> unwrapped;
  unwrapped.reserve(decls.size());
  // Most signatures stand right above an equation of their name: when all do, none is alone,
  // and no name is looked up.
  bool each_sig_above_its_equation = true;
  for (const auto& d0 : decls) {
    const SurfaceDecl& d = unwrapped.emplace_back(unwrap_marked(d0));
    // Each step judges the previous declaration, now that its successor is known. One failure
    // settles the question, but the loop goes on because the passes below need the full unwrapped
    // list.
    if (unwrapped.size() < 2 || !each_sig_above_its_equation) continue;
    if (auto* s = std::get_if<DSig>(&unwrapped[unwrapped.size() - 2]->desc)) {
      const auto* e = std::get_if<DEquation>(&d->desc);
      each_sig_above_its_equation = e && e->name.text == s->name.text;
    }
  }
  // The loop judges a signature by what follows it, so one in last place has to be tested here.
  if (!unwrapped.empty() && std::holds_alternative<DSig>(unwrapped.back()->desc)) each_sig_above_its_equation = false;
  if (each_sig_above_its_equation) return;
  // The keys are views into the declaration nodes, which `unwrapped` keeps alive until the
  // function returns.
  std::unordered_map<std::string_view, bool> signed_names;  // name -> has an equation
  std::vector<const std::string*> sigs;                     // first occurrences, in source order
  for (const SurfaceDecl& d : unwrapped)
    if (auto* s = std::get_if<DSig>(&d->desc))
      if (signed_names.emplace(s->name.text, false).second) sigs.push_back(&s->name.text.str());
  if (sigs.empty()) return;
  for (const SurfaceDecl& d : unwrapped)
    if (auto* e = std::get_if<DEquation>(&d->desc))
      if (auto it = signed_names.find(e->name.text); it != signed_names.end()) it->second = true;
  // Walking `sigs` rather than the map keeps source order, which decides ties below.
  std::vector<const std::string*> lone_sigs;
  for (const std::string* sig : sigs)
    if (!signed_names.at(*sig)) lone_sigs.push_back(sig);
  if (lone_sigs.empty()) return;
  std::unordered_set<std::string_view> met;  // the unsigned equations' names, first occurrence reported
  for (const SurfaceDecl& d : unwrapped) {
    const auto* e = std::get_if<DEquation>(&d->desc);
    // A name with a signature is spelt as intended, and a repeated unsigned name is reported once:
    // three equations for `lenght` give one warning, at the first.
    if (!e || signed_names.count(e->name.text) || !met.insert(e->name.text).second) continue;
    const std::string* best = nullptr;
    int best_distance = 0;
    for (const std::string* sig : lone_sigs) {
      int dist = 0;
      if (!within_typo_bound(e->name.text, *sig, &dist)) continue;
      // The strict comparison keeps the earliest signature on a tie. With distances 2, 1 and 1 the
      // second signature wins.
      if (!best || dist < best_distance) best = sig, best_distance = dist;
    }
    if (best)
      out.push_back(Diagnostic::make("W0011", "clause_name_typo", Severity::Warning, name_span(e->name, d),
                                     {{"written", e->name.text}, {"sig", *best}}));
  }
}

std::vector<Diagnostic> scan_clause_name_typos(const SurfaceProgram& program, size_t first, bool nested) {
  std::vector<Diagnostic> out;
  // The top level is scanned whole whatever `first` says, since a signature before that index may
  // belong to an equation after it. With five declarations and `first` 2, all five are compared
  // here, but only indices 2 to 4 are searched for nested scopes.
  scan_scope(program.decls, out);
  if (!nested) return out;
  std::vector<SurfaceDecl> plain;  // interface and implementation members are not walked
  for (size_t i = first; i < program.decls.size(); ++i)
    if (std::holds_alternative<DEquation>(unwrap_marked(program.decls[i])->desc)) plain.push_back(program.decls[i]);
  scan_nested(plain, out);
  return out;
}

std::optional<std::pair<std::string, std::vector<Span>>> rename_ident_tokens(const Syntax_def& syntax,
                                                                            const std::string& source_name,
                                                                            const std::string& text,
                                                                            const std::string& old_name,
                                                                            const std::string& new_name) {
  LexResult lexed = Lexer::lex(syntax, source_name, text);
  std::vector<Span> spans;
  const int64_t n = int64_t(text.size());
  for (const Token& t : *lexed.tokens) {
    const int64_t a = t.span.start.offset, b = t.span.stop.offset;
    // Empty tokens have no text to rename, and a token reaching past the end of the text could not
    // be cut out of it.
    if (b <= a || b > n) continue;
    // The whole token must read `old_name`, so renaming `go` leaves `gone` alone.
    if (text.compare(size_t(a), size_t(b - a), old_name) == 0 && size_t(b - a) == old_name.size())
      spans.push_back(Span(t.span));
  }
  if (spans.empty()) return std::nullopt;
  std::string out = text;
  // Replacing from the last token to the first keeps the earlier offsets valid when the two names
  // differ in length. In `ab x ab` the token at 5 is replaced before the one at 0. The returned
  // spans still refer to the unedited text.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it)
    out.replace(size_t(it->start.offset), size_t(it->stop.offset - it->start.offset), new_name);
  return std::pair{std::move(out), std::move(spans)};
}

std::vector<Diagnostic> prove_clause_name_typos(const Syntax_def& syntax, const std::string& file,
                                                const std::string& source, const Check& check,
                                                const std::vector<Diagnostic>& diags) {
  int budget = 3;
  std::vector<Diagnostic> out;
  for (const Diagnostic& d0 : diags) {
    Diagnostic d = d0;
    const std::string span_file = d.primary.span.file.str();
    // Diagnostics with another code, with suggestions already, from another file or beyond the
    // budget pass through unchanged, so the output has the same length and order as the input.
    if (d.code != "W0011" || !d.suggestions.empty() || budget <= 0 || !(span_file.empty() || span_file == file)) {
      out.push_back(std::move(d));
      continue;
    }
    // The attempt is paid for before the slots are read, so a warning that yields no renaming
    // still uses one of the three.
    --budget;
    auto written = Diagnostic::slot(d.slots, "written");
    auto sig = Diagnostic::slot(d.slots, "sig");
    if (written && sig)
      if (auto renamed = rename_ident_tokens(syntax, file, source, *written, *sig))
        if (check(renamed->first).empty())
          for (const Span& s : renamed->second) d.suggestions.push_back({s, *sig});
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<std::pair<size_t, std::string>> equation_head(const Syntax_def& syntax, const std::string& line) {
  auto toks = token_spans(syntax, line);
  if (toks.empty()) return std::nullopt;
  const auto& [a, b, s] = toks.front();
  // A head must start in the first column, so indented lines, such as the continuation of a body,
  // are not taken for equations.
  if (a != 0 || s.empty()) return std::nullopt;
  if (!((s[0] >= 'a' && s[0] <= 'z') || s[0] == '_')) return std::nullopt;
  if (s == "data" || s == "type" || s == "record" || s == "interface") return std::nullopt;
  // A colon as second token marks a signature: `area : Shape -> Nat` gives nothing, while `area
  // (Circle r) = r` gives (4, `area`).
  if (toks.size() > 1 && std::get<2>(toks[1]) == ":") return std::nullopt;
  return std::pair{s.size(), s};
}

bool has_sig(const Syntax_def& syntax, const std::vector<std::string>& lines, const std::string& name) {
  for (const auto& l : lines) {
    // A cheap prefix test spares tokenizing most lines. It lets `areas : Nat` through for `area`,
    // which the token comparison below then rejects.
    if (l.compare(0, name.size(), name) != 0) continue;
    auto toks = token_spans(syntax, l);
    if (toks.size() >= 2 && std::get<0>(toks[0]) == 0 && std::get<2>(toks[0]) == name && std::get<2>(toks[1]) == ":")
      return true;
  }
  return false;
}

Diagnostic refine_clause_typo(const Syntax_def& syntax, const std::vector<std::string>& lines,
                              const std::vector<int64_t>& starts, const Check& check, const Diagnostic& d) {
  const int32_t line = d.primary.span.start.line;
  // Diagnostic lines count from 1 and the vector from 0; a line outside the text leaves the
  // diagnostic as it was.
  if (line < 1 || line > int32_t(lines.size())) return d;
  auto head = equation_head(syntax, lines[size_t(line - 1)]);
  if (!head) return d;
  const std::string failing = head->second;
  // every other head name with the lines it heads, in order of first appearance
  std::vector<std::pair<std::string, std::vector<size_t>>> heads;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto h = equation_head(syntax, lines[i]);
    if (!h || h->second == failing) continue;
    auto it = std::find_if(heads.begin(), heads.end(), [&](const auto& p) { return p.first == h->second; });
    if (it == heads.end()) heads.push_back({h->second, {i}});
    else it->second.push_back(i);
  }
  std::vector<std::pair<int, size_t>> near;  // (distance, index into heads)
  for (size_t k = 0; k < heads.size(); ++k) {
    int dist = 0;
    // A similar name with its own signature is a function in its own right, so it is not a
    // candidate.
    if (within_typo_bound(heads[k].first, failing, &dist) && !has_sig(syntax, lines, heads[k].first))
      near.emplace_back(dist, k);
  }
  // Stability keeps equally distant names in order of appearance. The cut to three then bounds the
  // number of checks run.
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (near.size() > 3) near.resize(3);
  for (const auto& [dist, k] : near) {
    const auto& [name, heads_lines] = heads[k];
    std::vector<std::string> rewritten = lines;
    // Only the heads change, not uses inside bodies: with `area` failing, `aera (Square s) = s *
    // s` becomes `area (Square s) = s * s`.
    for (size_t i : heads_lines) rewritten[i] = failing + rewritten[i].substr(name.size());
    if (!check(Lines::join(rewritten)).empty()) continue;
    const size_t name_size = name.size();  // a lambda cannot capture a structured binding (clang 14)
    auto head_span = [&](size_t i) {
      Span s;
      s.file = d.primary.span.file;
      // `starts` must hold the offset of each line. Since heads begin in the first column, the
      // span runs from column 0 to the length of the name.
      s.start = {int32_t(starts[i]), int32_t(i + 1), 0};
      s.stop = {int32_t(starts[i] + int64_t(name_size)), int32_t(i + 1), int32_t(name_size)};
      return s;
    };
    Diagnostic out = d;
    out.secondary.push_back(
        Diagnostic::labelled(head_span(heads_lines.front()), "", "typo_clause_head", {{"found", name}, {"name", failing}}));
    // One suggestion per rewritten line, because the check succeeded with all of them applied
    // together. The first name that passes ends the search.
    for (size_t i : heads_lines) out.suggestions.push_back({head_span(i), failing});
    return out;
  }
  return d;
}

}  // namespace zorv::Repair
