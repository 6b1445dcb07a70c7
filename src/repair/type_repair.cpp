// Type-error repair: the selection of diagnostics under a budget, the line candidates of
// each road, their two proofs (the expected tree, a whole compilation) and the result.
#include "repair/type_repair.h"

#include <algorithm>

#include "repair/clause_typos.h"
#include "repair/lines.h"
#include "repair/tree_edit.h"
#include "support/text.h"

namespace zorv::Repair {

using namespace Surface;

namespace {

using Decls = std::vector<SurfaceDecl>;




// Parses a text and applies operator fixities, giving trees in which operators are nested
// applications, the form `infix_parts` expects. With `require_clean` off, parse diagnostics are
// tolerated and whatever was parsed is used. With it on, a single diagnostic rejects the text. A
// failed fixity resolution gives nothing in both cases.
std::optional<Decls> resolved_decls(const Syntax_def& syntax, const ParseOptions& options, const FixityEnv& fixity,
                                    const std::string& text, bool require_clean) {
  auto [program, diags] = parse_text(syntax, options, text);
  if (require_clean && !diags.empty()) return std::nullopt;
  auto resolved = Fixity::resolve_program([](Sym, Sym) { return true; }, fixity, program);
  if (!resolved.ok()) return std::nullopt;
  return resolved.value().decls;
}

// One proposed replacement of a whole line. `offset` is where the rewritten expression starts in
// the source. The edits change nothing before that point, so the same offset finds the expression
// again in the edited text, where it must have the shape of `expected`.
struct Line_candidate {
  std::string line;
  int64_t offset = 0;
  SurfaceExpr expected;
};

// State shared by the repairs of one source text. The reference members belong to the caller, so
// the object must not outlive the call that built it. `starts` and `lines` must be filled from
// `source` before any method is used, as the callers do right after construction.
struct Call {
  const Syntax_def& syntax;
  const ParseOptions& options;
  const FixityEnv& fixity;
  const std::string& file;
  const std::string& source;
  const Check& check;
  std::vector<int64_t> starts;
  std::vector<std::string> lines;
  std::optional<Decls> decls_memo;

  const Decls& decls() {
    // Parsed on first use and kept, since the source does not change. Keeping one tree also
    // matters for correctness: nodes found by separate searches are compared by address. If
    // resolution fails the list is empty and every search simply finds nothing.
    if (!decls_memo) decls_memo = resolved_decls(syntax, options, fixity, source, false).value_or(Decls{});
    return *decls_memo;
  }

  // The candidate's source, proved: it re-parses to the expected tree and compiles.
  bool try_line(size_t line_index, const Line_candidate& c) {
    std::vector<std::string> edited = lines;
    edited[line_index] = c.line;
    const std::string text = Lines::join(edited);
    auto decls = resolved_decls(syntax, options, fixity, text, true);
    // The cheap tests come first: the text must parse cleanly, then have the expected shape, and
    // only then is it compiled.
    if (!decls) return false;
    auto at = outermost_at(*decls, c.offset);
    // Compiling alone is not enough, because an edited line could group differently than intended
    // and still have valid types. Comparing shapes rejects such an accident.
    if (!at || shape(*at) != shape(c.expected)) return false;
    return check(text).empty();
  }

  // `abs -5`: a minus against a number, after a blank that follows a function, is read as a
  // subtraction from the function, so the error names `-`. The student meant a negative
  // argument: the diagnostic says how to write one, with the rewrite when it compiles.
  std::optional<Diagnostic> negative_argument(const Diagnostic& d) {
    if (d.code != "E0200") return std::nullopt;
    // The type error may sit on either side of the supposed subtraction, so an expression
    // qualifies when it covers the primary span or any secondary label.
    auto related = [&](const Span& s) {
      if (span_covers(s, d.primary.span)) return true;
      for (const auto& label : d.secondary)
        if (span_covers(s, label.span)) return true;
      return false;
    };
    std::optional<std::tuple<SurfaceExpr, SurfaceExpr, SurfaceExpr>> best;
    walk_program(nullptr,
                 [&](const SurfaceExpr& e) {
                   auto parts = infix_parts(e);
                   if (!parts) return;
                   const auto& [op, l, r] = *parts;
                   const auto* minus = std::get_if<EVar>(&op->desc);
                   const auto* lit = std::get_if<ELit>(&r->desc);
                   const int64_t at = op->span.start.offset;
                   // Only a number literal on the right counts, and a literal on the left rules
                   // the case out: `3 -5` is a real subtraction, not a call with a negative
                   // argument.
                   if (!minus || minus->name != "-" || !lit || std::holds_alternative<LString>(lit->lit) ||
                       std::holds_alternative<LChar>(lit->lit) || std::holds_alternative<ELit>(l->desc))
                     return;
                   // "f -5": a blank before the minus, none between it and the number.
                   if (at < 1 || size_t(r->span.stop.offset) > source.size() || op->span.stop.offset != r->span.start.offset ||
                       (source[size_t(at - 1)] != ' ' && source[size_t(at - 1)] != '\t') || !related(e->span))
                     return;
                   // Of several matches the narrowest stays, so the message points at the call
                   // itself and not at a larger expression around it.
                   if (best && span_width(e->span) >= span_width(std::get<0>(*best)->span)) return;
                   best = std::tuple{e, l, r};
                 },
                 decls());
    if (!best) return std::nullopt;
    const auto& [e, l, r] = *best;
    auto text = [&](const Span& s) { return source.substr(size_t(s.start.offset), size_t(s.stop.offset - s.start.offset)); };
    const std::string number = text(r->span);
    Span at = e->span;
    at.file = d.primary.span.file;  // the re-parse names its own file
    Diagnostic out = Diagnostic::make("E0200", "negative_argument_unparenthesised", Severity::Error, at,
                                      {{"fn", text(l->span)}, {"number", number}});
    // Dereferencing is sound here, since `best` is only set for expressions that already had infix
    // parts.
    const Span& minus_at = std::get<0>(*infix_parts(e))->span;
    // Only the text from the minus to the end of the number is replaced: `abs -5` keeps `abs `,
    // gains `(-5)` and then continues with the rest of the source.
    std::string rewritten = source.substr(0, size_t(minus_at.start.offset)) + "(-" + number + ")" +
                            source.substr(size_t(r->span.stop.offset));
    return proved(std::move(out), e->span, rewritten);
  }

  // A rewrite of the source around `site` proved as every other repair is: the diagnostic
  // only when the rewrite takes away the errors at the site (otherwise the fault was
  // elsewhere), and the rewritten line as a suggestion when the whole unit then compiles.
  std::optional<Diagnostic> proved(Diagnostic out, const Span& site, const std::string& rewritten) {
    const std::vector<Diagnostic> left = check(rewritten);
    for (const Diagnostic& other : left)
      if (other.primary.span.file == out.primary.span.file && other.primary.span.start.offset < site.stop.offset + 2 &&
          site.start.offset <= other.primary.span.stop.offset)
        return std::nullopt;
    // Errors elsewhere do not cancel the clearer message, but they do withhold the suggestion,
    // which is offered only when the whole unit compiles. The site must also lie on one line,
    // because a suggestion replaces exactly one.
    if (site.start.line == site.stop.line && left.empty()) {
      const size_t li = size_t(site.start.line - 1);
      std::vector<std::string> edited = Lines::split(rewritten, nullptr);
      if (li < edited.size() && li < lines.size()) {
        Span whole;
        whole.file = out.primary.span.file;
        whole.start = {int32_t(starts[li]), site.start.line, 0};
        whole.stop = {int32_t(starts[li] + int64_t(lines[li].size())), site.start.line, int32_t(lines[li].size())};
        out.suggestions.push_back({whole, Lines::trim(edited[li])});
      }
    }
    return out;
  }

  // `List.sum xs / List.length xs`: `/` wants decimal numbers, and the error first blames
  // whatever fixed its operands' type (the argument of `List.sum`). Blame the operands of
  // the division and convert them with `toDouble`, when that takes the error away.
  std::optional<Diagnostic> whole_number_division(const Diagnostic& d) {
    if (d.code != "E0200") return std::nullopt;
    std::optional<std::tuple<SurfaceExpr, SurfaceExpr, SurfaceExpr>> best;
    walk_program(nullptr,
                 [&](const SurfaceExpr& e) {
                   auto parts = infix_parts(e);
                   // Searches for the narrowest division that covers the error. The operator must
                   // be written between its operands, since the rewrite is assembled from their
                   // positions.
                   if (!parts || !span_covers(e->span, d.primary.span)) return;
                   const auto* op = std::get_if<EVar>(&std::get<0>(*parts)->desc);
                   if (!op || op->name != "/") return;
                   if (best && span_width(e->span) >= span_width(std::get<0>(*best)->span)) return;
                   best = std::tuple{e, std::get<1>(*parts), std::get<2>(*parts)};
                 },
                 decls());
    if (!best) return std::nullopt;
    const auto& [e, l, r] = *best;
    if (size_t(e->span.stop.offset) > source.size()) return std::nullopt;
    auto raw = [&](const SurfaceExpr& x) {
      return source.substr(size_t(x->span.start.offset), size_t(x->span.stop.offset - x->span.start.offset));
    };
    auto text = [&](const SurfaceExpr& x) { return atomic(x) ? raw(x) : "(" + raw(x) + ")"; };
    // A number written as such needs no conversion: `n / 2` becomes `toDouble n / 2`.
    auto convertible = [](const SurfaceExpr& x) { return !std::holds_alternative<ELit>(x->desc); };
    Span at = e->span;
    at.file = d.primary.span.file;  // the re-parse names its own file
    // Both operands, then either one alone: the first rewrite that takes the error away.
    for (auto [left, right] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
      left = left && convertible(l);
      right = right && convertible(r);
      if (!left && !right) continue;
      const std::string lt = left ? "toDouble " + text(l) : text(l);
      const std::string rt = right ? "toDouble " + text(r) : text(r);
      // The text between the operands is copied as it stands, so the operator keeps its original
      // spacing.
      const std::string between = source.substr(size_t(l->span.stop.offset), size_t(r->span.start.offset - l->span.stop.offset));
      std::string rewritten = source.substr(0, size_t(l->span.start.offset)) + lt + between + rt +
                              source.substr(size_t(r->span.stop.offset));
      Slots slots{{"left", raw(l)}, {"right", raw(r)}};
      Diagnostic out = Diagnostic::make("E0200", "division_of_whole_numbers", Severity::Error, at, slots);
      // The loop ends at the first rewrite that clears the site, even if errors elsewhere leave it
      // without a suggestion. Each round that gets this far costs one compilation.
      if (std::optional<Diagnostic> p = proved(std::move(out), e->span, rewritten)) return p;
    }
    return std::nullopt;
  }

  // Adds whole-line suggestions to a copy of the diagnostic, or returns it unchanged when nothing
  // can be proved. Candidates named by the diagnostic's slots are tried first; added parentheses
  // and swapped arguments are the fallback. The line number must be at least 1, which
  // `refine_types` checks before calling.
  Diagnostic repair_line(const Diagnostic& d) {
    const Span& err = d.primary.span;
    const size_t li = size_t(err.start.line - 1);
    if (li >= lines.size()) return d;
    const std::string& line = lines[li];
    const int64_t ls = starts[li];
    const int64_t len = int64_t(line.size());
    const int64_t sc = err.start.offset - ls, ec = err.stop.offset - ls;
    // All further work slices this one line, so the error must be a non-empty range inside it. An
    // error from offset 12 to 15 on a line starting at 10 gives columns 2 to 5.
    if (err.stop.line != err.start.line || sc < 0 || sc >= ec || ec > len) return d;

    // Guards the conversion of source offsets to columns: a span on another line would give a
    // column outside `line`.
    auto on_line = [&](const Span& s) {
      return s.start.line > 0 && s.fabricated == 0 && s.start.line == err.start.line &&
             s.stop.line == err.start.line && s.start.offset >= ls && s.stop.offset <= ls + len;
    };
    auto rel_start = [&](const SurfaceExpr& e) { return size_t(e->span.start.offset - ls); };
    auto rel_stop = [&](const SurfaceExpr& e) { return size_t(e->span.stop.offset - ls); };
    auto raw = [&](const SurfaceExpr& e) { return line.substr(rel_start(e), rel_stop(e) - rel_start(e)); };
    // Adds parentheses under the same rule as `moved`, which keeps the text of a candidate in step
    // with its expected tree.
    auto text_of = [&](const SurfaceExpr& e) { return atomic(e) ? raw(e) : "(" + raw(e) + ")"; };
    auto in_order = [&](const SurfaceExpr& a, const SurfaceExpr& b) {
      return on_line(a->span) && on_line(b->span) && a->span.stop.offset <= b->span.start.offset;
    };
    auto splice = [&](size_t a, size_t b, const std::string& t) { return line.substr(0, a) + t + line.substr(b); };
    // The line candidate whose rewritten expression `old_node` becomes `new_node`.
    auto candidate = [&](const std::string& rewritten, const SurfaceExpr& old_node,
                         const SurfaceExpr& new_node) -> std::optional<Line_candidate> {
      // The edited node may be only the start of something larger. When `x` in `x + 1` is
      // rewritten, the expression found at that offset after re-parsing is the whole sum, so the
      // expected tree is the whole sum with just that node replaced.
      auto outer = outermost_at(decls(), old_node->span.start.offset);
      if (!outer) return std::nullopt;
      return Line_candidate{rewritten, old_node->span.start.offset, replace_node(old_node, new_node, *outer)};
    };

    const std::optional<Arg_site> site = innermost_arg(decls(), err);
    std::vector<std::vector<Line_candidate>> ranks;
    if (auto bridges = Diagnostic::slot(d.slots, "bridges"))
      if (auto node = node_at_span(decls(), err)) {
        // True when the node is itself an argument of an ordinary call. Then `f x` needs `f (w
        // x)`, as `f w x` would pass two arguments. An operand needs no such parentheses: `a + x`
        // can become `a + w x`. Both nodes come from the memoised tree, so comparing addresses
        // works.
        const bool is_arg = site && site->args[site->index].get() == node->get() && !infix_parts(site->app);
        // The slot holds groups separated by `|`, in order of preference, with names separated by
        // blanks inside a group: `a b|c` gives a first rank of `a` and `b` and a second of `c`.
        for (const std::string& group : Text::owned(Text::words(*bridges, '|'))) {
          std::vector<Line_candidate> rank;
          for (const std::string& w : Text::owned(Text::words(group, ' '))) {
            std::string t;
            SurfaceExpr expected;
            // The entry `[]` is not a function to apply but asks for the expression to be wrapped
            // in a one-element list.
            if (w == "[]") {
              t = "[" + raw(*node) + "]";
              expected = mk_expr(EList{{*node}}, (*node)->span);
            } else {
              // A capital first letter decides between a constructor and a variable node. The two
              // print differently in `shape`, so the wrong kind would make a good candidate fail.
              const bool con = w[0] >= 'A' && w[0] <= 'Z';
              SurfaceExpr fn = con ? mk_expr(ECon{w}, (*node)->span) : mk_expr(EVar{w}, (*node)->span);
              t = w + " " + text_of(*node);
              expected = mk_app(fn, moved(*node));
              if (is_arg) {
                t = "(" + t + ")";
                expected = mk_paren(expected);
              }
            }
            if (auto c = candidate(splice(size_t(sc), size_t(ec), t), *node, expected)) rank.push_back(*c);
          }
          if (!rank.empty()) ranks.push_back(std::move(rank));
        }
      }
    if (auto twins = Diagnostic::slot(d.slots, "mode_twins"))
      if (site && on_line(site->head->span) && std::holds_alternative<EVar>(site->head->desc)) {
        std::vector<Line_candidate> rank;
        for (const std::string& w : Text::owned(Text::words(*twins, ' '))) {
          // Only the function name changes; the arguments are the original nodes, so the expected
          // tree differs from the old one in its head alone.
          SurfaceExpr rebuilt = rebuild_spine(mk_expr(EVar{w}, site->head->span), site->args);
          if (auto c = candidate(splice(rel_start(site->head), rel_stop(site->head), w), site->app, rebuilt))
            rank.push_back(*c);
        }
        if (!rank.empty()) ranks.push_back(std::move(rank));
      }

    std::vector<std::string> verified;
    int counter = 0;
    for (const auto& rank : ranks) {
      for (const auto& c : rank) {
        // At most six candidates are tried over all ranks, since each may cost a compilation. With
        // two ranks of four and no success in the first, the second gets two tries and the search
        // ends.
        if (++counter > 6) break;
        if (try_line(li, c)) verified.push_back(c.line);
      }
      // The first rank with a proved line ends the search, but everything proved in that rank is
      // kept, so the user may be offered several choices of equal standing.
      if (!verified.empty() || counter > 6) break;
    }
    if (verified.empty()) {
      std::vector<Line_candidate> rest;
      if (auto rp = innermost_reparen(decls(), err)) {
        // The text puts parentheses from the last argument through the right operand: `fact n - 1`
        // becomes `fact (n - 1)`. `absorbed` builds the tree this should parse to, and the two are
        // checked against each other later.
        auto [node, a, r] = *rp;
        if (on_line(a->span) && on_line(r->span) && a->span.start.offset <= r->span.stop.offset)
          if (auto parts = infix_parts(node))
            if (auto tree = absorbed(std::get<1>(*parts), std::get<0>(*parts), std::get<2>(*parts))) {
              std::string t = line.substr(0, rel_start(a)) + "(" +
                              line.substr(rel_start(a), rel_stop(r) - rel_start(a)) + ")" + line.substr(rel_stop(r));
              if (auto c = candidate(t, node, *tree)) rest.push_back(*c);
            }
      }
      if (site) {
        const size_t i = site->index;
        std::vector<std::pair<size_t, size_t>> pairs;
        // Tries the blamed argument with its right neighbour, then with its left one. For index 1
        // of three arguments the pairs are (1, 2) and (0, 1); a lone argument gives none.
        if (i + 1 < site->args.size()) pairs.emplace_back(i, i + 1);
        if (i >= 1) pairs.emplace_back(i - 1, i);
        for (auto [p, q] : pairs) {
          const SurfaceExpr& a = site->args[p];
          const SurfaceExpr& b = site->args[q];
          if (!in_order(a, b)) continue;
          // The stretch between the two arguments is kept, so spacing survives, and so does the
          // operator when the arguments are the operands of an infix application.
          std::string t = line.substr(0, rel_start(a)) + text_of(b) +
                          line.substr(rel_stop(a), rel_start(b) - rel_stop(a)) + text_of(a) + line.substr(rel_stop(b));
          if (auto c = candidate(t, site->app, spine_swapped(site->head, site->args, p, q))) rest.push_back(*c);
        }
      }
      // These are guesses from the layout rather than named by the diagnostic, so the first that
      // is proved is taken alone. There are at most three: one with parentheses and two swaps.
      for (const auto& c : rest)
        if (try_line(li, c)) {
          verified.push_back(c.line);
          break;
        }
    }
    if (verified.empty()) return d;
    Diagnostic out = d;
    Span whole;
    whole.file = err.file;
    whole.start = {int32_t(ls), err.start.line, 0};
    whole.stop = {int32_t(ls + len), err.start.line, int32_t(len)};
    whole.fabricated = err.fabricated;
    // Each suggestion replaces the entire line, so several of them are alternatives and not edits
    // to be combined.
    for (const auto& v : verified) out.suggestions.push_back({whole, Lines::trim(v)});
    return out;
  }
};

// Selects the mismatches that `repair_line` can work on: three known keys, or a diagnostic of the
// same code that brings candidate names in its slots.
bool repairable_key(const Diagnostic& d) {
  if (d.code != "E0200") return false;
  return d.key == "type_mismatch" || d.key == "type_mismatch_nat_int" || d.key == "arguments_order_suspect" ||
         Diagnostic::slot(d.slots, "bridges") || Diagnostic::slot(d.slots, "mode_twins");
}

}  // namespace

// Returns one diagnostic for each input, in the same order, either refined or unchanged. With
// `checking` set the list is returned untouched, before any parsing or compiling.
std::vector<Diagnostic> refine_types(const Syntax_def& syntax, const ParseOptions& options, const FixityEnv& fixity,
                                     const std::string& file, const std::string& source, const Check& check,
                                     const std::vector<Diagnostic>& diags, bool checking) {
  if (checking) return diags;
  Call call{syntax, options, fixity, file, source, check, {}, {}, std::nullopt};
  call.lines = Lines::split(source, &call.starts);
  // Bounds the work per call: at most three diagnostics are charged, because each may need several
  // compilations. The rest pass through unchanged.
  int budget = 3;
  std::vector<Diagnostic> out;
  for (const Diagnostic& d : diags) {
    const Span& s = d.primary.span;
    // Diagnostics of another file, without a real line or with a fabricated span cannot be located
    // in `source`, so they are passed on without using the budget.
    if (s.file.str() != file || s.start.line <= 0 || s.fabricated != 0) {
      out.push_back(d);
      continue;
    }
    if (d.code == "E0200" && d.key == "non_exhaustive_case") {
      if (budget <= 0) {
        out.push_back(d);
        continue;
      }
      --budget;
      out.push_back(refine_clause_typo(syntax, call.lines, call.starts, check, d));
      continue;
    }
    if (budget > 0) {
      // The two specific rewrites go first, as they replace the message itself. They are charged
      // only on success, so a failed attempt leaves the budget for `repair_line`. A diagnostic
      // already suspected of swapped arguments skips the division test.
      std::optional<Diagnostic> rewritten = call.negative_argument(d);
      if (!rewritten && d.key != "arguments_order_suspect") rewritten = call.whole_number_division(d);
      if (rewritten) {
        --budget;
        out.push_back(*rewritten);
        continue;
      }
    }
    if (!repairable_key(d) || budget <= 0) {
      out.push_back(d);
      continue;
    }
    --budget;
    out.push_back(call.repair_line(d));
  }
  return out;
}

std::vector<Diagnostic> refine_negative_arguments(const Syntax_def& syntax, const ParseOptions& options,
                                                  const FixityEnv& fixity, const std::string& file,
                                                  const std::string& source, const Check& check,
                                                  const std::vector<Diagnostic>& diags) {
  Call call{syntax, options, fixity, file, source, check, {}, {}, std::nullopt};
  call.lines = Lines::split(source, &call.starts);
  std::vector<Diagnostic> out;
  int budget = 3;
  for (const Diagnostic& d : diags) {
    const Span& s = d.primary.span;
    std::optional<Diagnostic> negative;
    // Unlike in `refine_types`, every eligible error is charged, whether or not it turns out to be
    // a negative argument. Only the first three located errors are looked at.
    if (budget > 0 && s.file.str() == file && s.start.line > 0 && s.fabricated == 0 && d.severity == Severity::Error) {
      --budget;
      negative = call.negative_argument(d);
    }
    out.push_back(negative ? *negative : d);
  }
  return out;
}

// Accepts a rewrite when the result compiles, or when the remaining errors all belong to other
// functions and vanish once those are blanked out. A unit with unrelated faults can thus still
// have a rewrite confirmed.
bool rewrite_compiles(const SurfaceProgram& program, const std::string& file, const Compile_fn& compile,
                      const Parse_fn& parse, int64_t edit_start, int64_t edit_stop, int64_t replacement_length,
                      const std::string& rewritten) {
  // The region: every signature and equation of the function whose equation holds the edit.
  auto name_of = [](const SurfaceDecl& d0) -> std::optional<std::pair<std::string, bool>> {
    // Modifiers are removed only to read the name. `ranges_of` uses the span of the declaration as
    // listed in the program, so `pub` or `once` is blanked along with what it marks.
    const SurfaceDecl d = unwrap_marked(d0);
    if (auto* e = std::get_if<DEquation>(&d->desc)) return std::pair{e->name.text, true};
    if (auto* s = std::get_if<DSig>(&d->desc)) return std::pair{s->name.text, false};
    return std::nullopt;
  };
  auto ranges_of = [&](const SurfaceProgram& p, const std::string& name) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& d : p.decls)
      if (auto n = name_of(d); n && n->first == name) out.emplace_back(d->span.start.offset, d->span.stop.offset);
    return out;
  };
  std::optional<std::pair<int64_t, int64_t>> region;
  for (const auto& d : program.decls) {
    auto n = name_of(d);
    // The edit must lie wholly inside one equation; a signature does not qualify by itself,
    // although it joins the region once an equation has been found.
    if (!n || !n->second || d->span.start.offset > edit_start || edit_stop > d->span.stop.offset) continue;
    for (auto [a, b] : ranges_of(program, n->first))
      region = region ? std::pair{std::min(region->first, a), std::max(region->second, b)} : std::pair{a, b};
    break;
  }
  // An edit outside all equations is still accepted when it falls within a module header, which
  // then forms the region.
  if (!region)
    for (const auto& d : program.decls)
      if (std::holds_alternative<DModule>(d->desc) && d->span.start.offset <= edit_start &&
          edit_stop <= d->span.stop.offset)
        region = std::pair{d->span.start.offset, d->span.stop.offset};
  if (!region) return false;
  // Moves the end into the coordinates of the rewritten text. Replacing 3 characters by 5 shifts
  // it by 2. The start stays, because the edit lies at or after it.
  region->second += replacement_length - (edit_stop - edit_start);

  auto errors_of = [](const std::vector<Diagnostic>& ds) {
    std::vector<Diagnostic> out;
    for (const auto& d : ds)
      if (d.severity == Severity::Error) out.push_back(d);
    return out;
  };
  auto compiled = compile(rewritten);
  // An absent result is a refusal and not the same as a compilation without errors.
  if (!compiled) return false;
  const std::vector<Diagnostic> errors = errors_of(*compiled);
  if (errors.empty()) return true;
  // An error still inside the edited region means the rewrite did not work, so the function gives
  // up before the second parse and compilation.
  for (const auto& e : errors)
    if (e.primary.span.file.str() == file && region->first <= e.primary.span.start.offset &&
        e.primary.span.start.offset <= region->second)
      return false;
  // Error offsets refer to the rewritten text, so owners must be looked up in a fresh parse of it
  // and not in `program`.
  const SurfaceProgram fresh = parse(rewritten);
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (const auto& e : errors) {
    if (e.primary.span.file.str() != file) return false;
    const int64_t at = e.primary.span.start.offset;
    std::optional<std::string> owner;
    for (const auto& d : fresh.decls)
      if (auto n = name_of(d); n && d->span.start.offset <= at && at < d->span.stop.offset) {
        owner = n->first;
        break;
      }
    // An error that belongs to no named function cannot be set aside by blanking one, so it
    // refuses the rewrite, as does an error in another file.
    if (!owner) return false;
    for (auto r : ranges_of(fresh, *owner)) ranges.push_back(r);
  }
  std::sort(ranges.begin(), ranges.end());
  // Two errors in one function contribute the same ranges twice; sorting brings the copies
  // together for removal.
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  for (auto [a, b] : ranges)
    if (a < region->second && region->first < b) return false;
  std::string blanked = rewritten;
  for (auto [a, b] : ranges)
    for (int64_t i = a; i < b && i < int64_t(blanked.size()); ++i)
      if (blanked[size_t(i)] != '\n') blanked[size_t(i)] = ' ';
  auto again = compile(blanked);
  // With the faulty functions gone, the rest must compile without errors. If something else fails
  // because it needed one of them, the rewrite is refused.
  return again && errors_of(*again).empty();
}

}  // namespace zorv::Repair
