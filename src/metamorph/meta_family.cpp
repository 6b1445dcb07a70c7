// The family's shared helpers (texts, spines, swaps, priorities) and the two argument
// exchanges: T1' at one call of a Prelude function, T1 of a function's parameters everywhere.
#include "metamorph/meta_family.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "lexer/lexer.h"
#include "metamorph/meta_probe.h"
#include "metamorph/meta_walk.h"
#include "metamorph/splice.h"
#include "support/strf.h"

namespace zorv::Meta_family {

using namespace Surface;
using Meta_variant::MetaRelation;
using Meta_variant::Move;
using Meta_variant::Wrap;

// The byte count comes from the string itself, so a NUL or a percent sign in quoted source goes
// out as it stands; callers do their formatting beforehand with strf.
void say(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// ---- text helpers --------------------------------------------------------------------

namespace {
// The span's bytes within the source, at most `most` of them.
std::string clamped_text(const std::string& source, const Span& s, int64_t most) {
  // The start is held to [0, n] first and the stop to [start, n] after it, so substr gets a start
  // within the source and a length that is not negative. In a 10-byte source, a span 8..15 gives
  // the 2 bytes at 8, and a span whose stop precedes its start gives an empty text.
  const auto n = static_cast<int64_t>(source.size());
  const int64_t start = std::clamp<int64_t>(s.start.offset, 0, n);
  const int64_t stop = std::clamp<int64_t>(s.stop.offset, start, n);
  return source.substr(start, std::min(stop - start, most));
}
}  // namespace

// INT64_MAX as the limit leaves the clamped span as the sole bound on the length.
std::string text(const std::string& source, const Span& s) { return clamped_text(source, s, INT64_MAX); }

// The bare offsets serve as an ordered set key: t1_candidates compares heads and uses of a name by
// this pair.
std::pair<int64_t, int64_t> sp(const Span& s) { return {s.start.offset, s.stop.offset}; }

std::string quote(const std::string& source, const Span& s) {
  // Escaping never shortens a text, so past 49 bytes the first 49 decide what is shown: a
  // long region (a deep call) is not copied whole for a label that shows 45 bytes of it.
  std::string q = quoted(clamped_text(source, s, 49));
  // Drops the delimiters that quoted puts around the text, so that the length tested next counts
  // the escaped bytes alone.
  q = q.substr(1, q.size() - 2);
  if (q.size() > 48) q = q.substr(0, 45) + "…";
  return "«" + q + "»";
}

// True for the forms that can stand as an argument without added parentheses. The answer steers
// both the text (wrap_text) and the tree (wrap_expr), which must agree: a form added here changes
// the edits, the rebuilt spines and the recorded wraps together.
bool atomic(const SurfaceExpr& e) {
  return std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // Matching goes by the node's own type, so an EParen is atomic whatever it encloses, while
        // an EApp or ENeg is not.
        return std::is_same_v<T, ELit> || std::is_same_v<T, EVar> || std::is_same_v<T, ECon> ||
               std::is_same_v<T, EQualVar> || std::is_same_v<T, EParen> || std::is_same_v<T, ETuple> ||
               std::is_same_v<T, ESection> || std::is_same_v<T, EList> || std::is_same_v<T, ERange> ||
               std::is_same_v<T, EHole> || std::is_same_v<T, EForeign> || std::is_same_v<T, ERecord>;
      },
      static_cast<const ExprDesc::Base&>(e->desc));
}

// The new node takes the span of the expression inside it, since the added parentheses have no
// place of their own in the seed's text.
SurfaceExpr paren(const SurfaceExpr& e) { return mk_expr(EParen{e}, e->span); }
SurfaceExpr wrap_expr(bool wrap, const SurfaceExpr& e) { return wrap ? paren(e) : e; }

// The two counts are either both 0 or both 1, so callers read the left one both as the offset of
// the moved bytes in the new text and as the sign that parentheses were added.
std::tuple<std::string, int64_t, int64_t> wrap_text(const std::string& source, const SurfaceExpr& e) {
  if (atomic(e)) return {text(source, e->span), 0, 0};
  return {"(" + text(source, e->span) + ")", 1, 1};
}

// Folds from the left: head f with arguments a, b gives EApp{EApp{f, a}, b}, the reverse of what
// Meta_walk::spine takes apart. With no arguments the head itself comes back. Each argument keeps
// the span it had, even after a swap.
SurfaceExpr build_spine(const SurfaceExpr& head, const std::vector<SurfaceExpr>& args) {
  SurfaceExpr out = head;
  for (const SurfaceExpr& a : args) out = mk_expr(EApp{out, a}, Span::merge(out->span, a->span));
  return out;
}

// Compares each span with each primary and stops at the first overlap; if either list is empty the
// answer is false.
bool touches_any(const std::vector<Span>& spans, const std::vector<Span>& primaries) {
  for (const Span& s : spans)
    for (const Span& p : primaries)
      if (Meta_walk::intersects(s, p)) return true;
  return false;
}

// Turns the overlap into a sort key: 0 comes before 1 when candidates are ordered by ascending
// priority, so rewrites that touch a fault of the seed are taken first.
int64_t touches(const std::vector<Span>& spans, const std::vector<Span>& primaries) {
  return touches_any(spans, primaries) ? 0 : 1;
}

// Each region receives the other's text along with a Move naming where those bytes came from. With
// a = 2..3 and b = 4..9 wrapped in parentheses, the edit on 2..3 inserts the wrapped text, and its
// Move says that bytes 4..9 begin 1 byte into it. All offsets refer to the seed, so neither edit
// allows for the other's change of length.
std::vector<VariantEdit> swap_edit(const Span& a, const Span& b, const std::pair<std::string, int64_t>& text_a,
                                   const std::pair<std::string, int64_t>& text_b) {
  return {
      VariantEdit{{a.start.offset, a.stop.offset, text_b.first}, {Move{b.start.offset, b.stop.offset, text_b.second}}},
      VariantEdit{{b.start.offset, b.stop.offset, text_a.first}, {Move{a.start.offset, a.stop.offset, text_a.second}}},
  };
}

// Asks the probe about x with y as the other argument, then the reverse. The && skips the second
// probe when the first already says no, and the result does not depend on the order of x and y.
bool both_faulty(const Seed& seed, const Span&, const Span& x, const Span& y) {
  return Meta_probe::faulty_alone(*seed.env, seed.file, seed.source, x, y) &&
         Meta_probe::faulty_alone(*seed.env, seed.file, seed.source, y, x);
}

// An arrow moved into parameter position needs parentheses: a -> b placed before -> c would
// otherwise read as two parameters. The test looks through grouping, so an already grouped arrow
// is wrapped too. The second value is the offset of the original bytes within the returned text.
std::pair<std::string, int64_t> ty_text(const SurfaceType& t, const std::string& source) {
  if (std::holds_alternative<TArrow>(ungroup_ty(t)->desc)) return {"(" + text(source, t->span) + ")", 1};
  return {text(source, t->span), 0};
}

// Decides on the first token that is not a newline, as the lexer sees it, rather than on the first
// character. A text with no such token gives false.
bool starts_with_paren(const CompileEnv& env, const std::string& text) {
  LexResult lexed = Lexer::lex(*env.syntax, "<meta-pat>", text);
  for (const Token& t : *lexed.tokens) {
    if (std::holds_alternative<TokenKind::Newline>(t.kind.v)) continue;
    const auto* delim = std::get_if<TokenKind::Delim>(&t.kind.v);
    return delim && delim->text == std::string_view("(");
  }
  return false;
}

// A constructor pattern with arguments needs parentheses to stand as one parameter: Some x becomes
// (Some x) with offset 1. A constructor without arguments, or a text that already opens with a
// parenthesis, is returned unchanged with offset 0. The written text has to be consulted because
// ungroup_pat hides any grouping.
std::pair<std::string, int64_t> pat_text(const Seed& seed, const SurfacePattern& p) {
  const std::string written = text(seed.source, p->span);
  const auto* con = std::get_if<PCon>(&ungroup_pat(p)->desc);
  if (con && !con->args.empty() && !starts_with_paren(*seed.env, written)) return {"(" + written + ")", 1};
  return {written, 0};
}

// Tree counterpart of the text exchange on a signature. Both i and j must be below the number of
// parameters, since swap_list does not check them.
SurfaceType rebuild_sig(const SurfaceType& t, size_t i, size_t j) {
  const SurfaceType inner = ungroup_ty(t);
  if (const auto* qual = std::get_if<TQual>(&inner->desc))
    return mk_type(TQual{qual->constraints, rebuild_sig(qual->body, i, j)}, inner->span);
  // Constraints were peeled off above and stay in front. The arrows are then rebuilt from the
  // right, because each one holds the rest of the type as its result: a, b, c with result r and i
  // = 0, j = 2 gives c -> (b -> (a -> r)). Each new arrow carries the span of the whole type.
  auto [params, result] = Meta_walk::params_of_sig(t);
  params = swap_list(std::move(params), i, j);
  SurfaceType out = result;
  for (auto it = params.rbegin(); it != params.rend(); ++it) out = mk_type(TArrow{*it, out}, t->span);
  return out;
}

// Lexing rather than counting blanks means that a line holding no token start, such as the inside
// of a token spanning several lines, is not given an indent.
std::vector<int64_t> line_indents(const CompileEnv& env, const std::string& text) {
  LexResult lexed = Lexer::lex(*env.syntax, "<meta-indent>", text);
  std::vector<int64_t> least;
  for (const Token& t : *lexed.tokens) {
    if (std::holds_alternative<TokenKind::Newline>(t.kind.v) || std::holds_alternative<TokenKind::Eof>(t.kind.v))
      continue;
    // Newline and end tokens were skipped above, as they would otherwise give an indent to a line
    // without code. The vector grows on demand, and skipped lines keep INT64_MAX, which the
    // minimum below replaces at the first real token.
    const auto line = static_cast<size_t>(std::max<int64_t>(t.span.start.line, 0));
    if (line >= least.size()) least.resize(line + 1, INT64_MAX);
    least[line] = std::min<int64_t>(least[line], t.span.start.col);
  }
  return least;
}

// Fills exprs_ and kinds_ in the same walk, so index k means the same node in both; anything
// pushed to one must be pushed to the other.
const std::vector<Meta_walk::Expr_site>& Seed_walks::exprs() {
  if (exprs_) return *exprs_;
  // The sites of Meta_walk::exprs, in its order, each noted with its kind on the way.
  exprs_.emplace();
  auto note = [this](int64_t decl) {
    return [this, decl](const std::optional<Span>& enclosing, const SurfaceExpr& e) {
      exprs_->push_back(Meta_walk::Expr_site{decl, enclosing, e});
      const ExprDesc& d = e->desc;
      kinds_.push_back(std::holds_alternative<EApp>(d)     ? site_app
                       : std::holds_alternative<ENeg>(d)   ? site_neg
                       : std::holds_alternative<EWhere>(d) ? site_where
                                                           : site_other);
    };
  };
  // Sites carry the index of their declaration. The entry expression belongs to none and is marked
  // -1, so a caller must check the sign before indexing decls with it.
  for (size_t i = 0; i < program_.decls.size(); ++i) Meta_walk::iter_decl(note(int64_t(i)), program_.decls[i]);
  Meta_walk::iter_expr(note(-1), std::nullopt, program_.entry);
  return *exprs_;
}

// The call to exprs() is what fills kinds_; returning the vector without it could hand out an
// empty one.
const std::vector<uint8_t>& Seed_walks::kinds() {
  exprs();
  return kinds_;
}

const std::vector<Meta_walk::Occurrence>& Seed_walks::occurrences() {
  if (!occurrences_) occurrences_ = Meta_walk::occurrences(program_);
  return *occurrences_;
}

const std::vector<Meta_walk::Equation>& Seed_walks::equations() {
  if (!equations_) equations_ = Meta_walk::equations(program_);
  return *equations_;
}

// For f a b, stored as EApp{EApp{f, a}, b}, the first pass notes the inner EApp as the function
// part of the outer one. The second pass skips it and records one call with head f and arguments
// a, b. The callees must all be gathered before any site is judged, so that the result does not
// rest on the visiting order. Nodes are told apart by address, as equal calls may be written
// twice.
const std::vector<Call_site>& Seed_walks::calls() {
  if (calls_) return *calls_;
  const std::vector<Meta_walk::Expr_site>& sites = exprs();
  const std::vector<uint8_t>& kind = kinds();
  std::unordered_set<const void*> callees;
  for (size_t k = 0; k < sites.size(); ++k)
    if (kind[k] == site_app) callees.insert(std::get<EApp>(sites[k].expr->desc).fn.get());
  calls_.emplace();
  for (size_t k = 0; k < sites.size(); ++k) {
    const SurfaceExpr& e = sites[k].expr;
    if (kind[k] != site_app || callees.count(static_cast<const void*>(e.get()))) continue;
    // spine returns fresh handles, which are moved into the site; k lets a reader get back to the
    // whole expression and its kind.
    auto [head, args] = Meta_walk::spine(e);
    calls_->push_back(Call_site{k, std::move(head), std::move(args)});
  }
  return *calls_;
}

// ---- T1': two arguments of one call of a Prelude function -----------------------------

namespace {

struct Call {
  SurfaceExpr expr;
  SurfaceExpr head;
  std::vector<SurfaceExpr> args;
};

// The calls of named functions, in visiting order, each once (its longest application).
std::vector<Call> named_calls(Seed_walks& walks) {
  // Calls whose head is not a plain variable, such as a constructor or a qualified name, are left
  // out, which is what allows var_name to read the head without a check.
  std::vector<Call> out;
  const std::vector<Meta_walk::Expr_site>& sites = walks.exprs();
  for (const Call_site& c : walks.calls())
    if (std::holds_alternative<EVar>(c.head->desc)) out.push_back(Call{sites[c.site].expr, c.head, c.args});
  return out;
}

const std::string& var_name(const SurfaceExpr& head) { return std::get<EVar>(head->desc).name; }

// The flags follow the argument, not the slot: wrap_j goes with args[j], which lands in slot i.
// Reading from args rather than out keeps the first assignment from spoiling the second.
std::vector<SurfaceExpr> swapped_args(const std::vector<SurfaceExpr>& args, size_t i, size_t j, bool wrap_i,
                                      bool wrap_j) {
  std::vector<SurfaceExpr> out = args;
  out[i] = wrap_expr(wrap_j, args[j]);
  out[j] = wrap_expr(wrap_i, args[i]);
  return out;
}

}  // namespace

// Finds pairs of arguments cheaply and leaves probing to the makers. Each maker holds the seed and
// the probe cache through shared pointers and its own copy of the call, so it can run after this
// function and the walks are gone.
Candidates t1p_candidates(const Seed_ptr& seed, Seed_walks& walks) {
  std::set<std::string> bound;
  for (const Meta_walk::Occurrence& o : walks.occurrences())
    if (o.binding) bound.insert(o.name);
  // One probe per (function, i, j) for the whole run.
  auto cache = std::make_shared<std::map<std::tuple<std::string, size_t, size_t>, std::optional<bool>>>();
  // Keys a pair by the span of the call's head, so a head met twice at the same place yields each
  // pair once.
  std::set<std::tuple<int64_t, int64_t, size_t, size_t>> seen;
  // Prelude value types by exact name: how many entries, and the type of the last.
  std::unordered_map<std::string, std::pair<int64_t, CoreType>> prelude;
  if (seed->env->value_schemes)
    for (const auto& [entry, scheme] : *seed->env->value_schemes) {
      auto& slot = prelude[std::string(entry.view())];
      ++slot.first;
      slot.second = scheme;
    }
  Candidates out;
  for (const Call& found : named_calls(walks)) {
    const Call* call = &found;
    if (call->args.size() < 2) continue;
    const std::string name = var_name(call->head);
    // A name the program binds anywhere may hide the Prelude's function at this call, and the
    // probed type would then be the wrong one. The test ignores scope and gives up the call in
    // doubt.
    if (bound.count(name)) continue;
    auto prelude_entry = prelude.find(name);
    // A name with several entries has no single type to probe, so it is passed over, like a name
    // the Prelude lacks.
    if (prelude_entry == prelude.end() || prelude_entry->second.first != 1) continue;
    const std::optional<CoreType> type = prelude_entry->second.second;
    for (size_t i = 0; i < call->args.size(); ++i)
      for (size_t j = i + 1; j < call->args.size(); ++j) {
        if (!seen.insert({call->head->span.start.offset, call->head->span.stop.offset, i, j}).second) continue;
        const SurfaceExpr ai = call->args[i], aj = call->args[j];
        // The label is spelled on demand, since quoting the source for each pair would be wasted
        // on candidates that are neither shown nor made. Positions count from 1 here and from 0 in
        // the code.
        auto label_of = [seed, expr = call->expr, name, i, j] {
          return strf("T1' %s %s %zu↔%zu", name.c_str(), quote(seed->source, expr->span).c_str(), i + 1, j + 1);
        };
        auto make = [seed, cache, call = *call, name, type = *type, i, j, label_of]() -> Result<MetaVariant, std::string> {
          const std::string label = label_of();
          // The call site is not part of the key: the answer is taken to depend on the function
          // and the two positions. An empty optional is a stored answer as well, hence the test by
          // count rather than by value.
          auto key = std::make_tuple(name, i, j);
          if (!cache->count(key))
            (*cache)[key] = Meta_probe::transposition(*seed->env, seed->file, seed->source, name, type,
                                                      static_cast<int64_t>(i), static_cast<int64_t>(j));
          const std::optional<bool> symmetric = (*cache)[key];
          if (!symmetric) return Err(std::string("type sans assez de flèches"));
          // The Prelude's function keeps its own signature, so its arguments can trade places just
          // where the probe finds the positions symmetric. T1 has no such limit because it
          // rewrites the signature too.
          if (!*symmetric) {
            say(strf("  n.a.   %s — positions non symétriques (sonde de transposition)\n", label.c_str()));
            return Err(std::string("positions non symétriques"));
          }
          const SurfaceExpr &ai = call.args[i], &aj = call.args[j];
          if (both_faulty(*seed, call.expr->span, ai->span, aj->span)) {
            say(strf("  n.a.   %s — les deux arguments sont fautifs SEULS (sondes à trou) : la relation présuppose "
                     "une faute unique\n",
                     label.c_str()));
            return Err(std::string("deux arguments fautifs seuls"));
          }
          auto [ti, li, ri] = wrap_text(seed->source, ai);
          auto [tj, lj, rj] = wrap_text(seed->source, aj);
          MetaVariant v;
          v.label = label;
          v.transformation = MetaTransformation::T1p;
          v.edits = swap_edit(ai->span, aj->span, {ti, li}, {tj, lj});
          // The tree is built with the same wrapping as the edits, since v.tree and v.edits
          // describe the same variant in two forms.
          v.tree = Meta_walk::replace(
              call.expr, build_spine(call.head, swapped_args(call.args, i, j, li == 1, lj == 1)), seed->program);
          // Wraps are recorded at the argument's place in the seed, not at the slot it moves to.
          if (lj == 1) v.wraps.push_back(Wrap{aj->span.start.offset, aj->span.stop.offset, 1, 1});
          if (li == 1) v.wraps.push_back(Wrap{ai->span.start.offset, ai->span.stop.offset, 1, 1});
          v.translation.ordinals = std::make_pair(int64_t(i + 1), int64_t(j + 1));
          v.translation.exchange = true;
          v.translation.permuted_calls = Meta_walk::call_nodes(call.expr);
          v.relations = {MetaRelation::RN, MetaRelation::RK, MetaRelation::RSigma, MetaRelation::RT};
          return v;
        };
        out.push_back(MetaCandidate{touches({ai->span, aj->span}, seed->primaries), label_of, make});
      }
  }
  return out;
}

// ---- T1: two parameters of a function of the program ---------------------------------

Candidates t1_candidates(const Seed_ptr& seed, Seed_walks& walks) {
  const SurfaceProgram& p = seed->program;
  const std::vector<std::string> members = Meta_walk::namespace_members(p);
  // Everything a signature looks at, indexed by name once, so that the finder stays linear
  // in the program's size.
  std::map<std::string, std::vector<Meta_walk::Equation>> equations;
  for (const Meta_walk::Equation& eq : walks.equations()) equations[eq.name.text].push_back(eq);
  std::map<std::string, std::vector<Call>> applications;
  for (Call& call : named_calls(walks)) applications[var_name(call.head)].push_back(std::move(call));
  std::map<std::string, std::vector<Span>> uses;
  for (const Meta_walk::Occurrence& o : walks.occurrences())
    if (!o.constructor && !o.binding) uses[o.name].push_back(o.span);
  Candidates out;
  for (size_t d = 0; d < p.decls.size(); ++d) {
    const auto* sig = std::get_if<DSig>(&p.decls[d]->desc);
    if (!sig) continue;
    const std::string name = sig->name.text;
    const std::vector<SurfaceType> params = Meta_walk::params_of_sig(sig->ty).first;
    const std::vector<Meta_walk::Equation>& eqs = equations[name];
    // Skips signatures with fewer than two parameters, names without equations, and namespace
    // members.
    if (params.size() < 2 || eqs.empty() || std::count(members.begin(), members.end(), name)) continue;
    // A written call is the longest application of its head: visited first, outermost.
    std::vector<Call> calls;
    std::set<std::pair<int64_t, int64_t>> heads;
    for (const Call& a : applications[name])
      if (heads.insert(sp(a.head->span)).second) calls.push_back(a);
    if (calls.empty()) continue;
    const std::vector<Span>& named = uses[name];
    // A use that is not the head of a collected call, such as f handed to another function, has no
    // arguments to exchange there, so the whole function is given up.
    const bool used_elsewhere = std::any_of(named.begin(), named.end(), [&](const Span& s) { return !heads.count(sp(s)); });
    std::vector<std::pair<int64_t, int64_t>> extents;
    // Negating the stop makes an ordinary sort put the longer of two calls with the same start
    // first, so an enclosing call comes before those inside it.
    for (const Call& c : calls) extents.emplace_back(c.expr->span.start.offset, -c.expr->span.stop.offset);
    std::sort(extents.begin(), extents.end());
    bool nested = false;
    int64_t reach = INT64_MIN;
    for (const auto& [start, minus_stop] : extents) {
      // A call that ends no farther than one already seen lies inside it. With calls at 0..20 and
      // 5..12, reach is 20 when 12 is tested, so they are nested; 0..10 and 12..20 are not. Nested
      // calls would give overlapping edits, and replacing the outer node would bring back the
      // inner call unswapped.
      nested = nested || -minus_stop <= reach;
      reach = std::max(reach, -minus_stop);
    }
    if (used_elsewhere || nested) {
      say(strf("  n.a.   T1 %s — %s\n", name.c_str(),
               used_elsewhere ? "le nom est aussi utilisé hors d'un appel saturé" : "sites imbriqués"));
      continue;
    }
    std::vector<Span> call_spans, pattern_spans;
    for (const Call& c : calls) call_spans.push_back(c.expr->span);
    for (const Meta_walk::Equation& eq : eqs)
      for (const SurfacePattern& pat : eq.params) pattern_spans.push_back(pat->span);
    const int64_t priority =
        touches_any(call_spans, seed->primaries) || touches_any(pattern_spans, seed->primaries) ? 0 : 1;
    const SurfaceDecl sig_decl = p.decls[d];
    for (size_t i = 0; i < params.size(); ++i)
      for (size_t j = i + 1; j < params.size(); ++j) {
        // As i < j, having more than j entries covers both positions. One call with too few
        // arguments, or one equation with too few patterns, rules out the pair but not the
        // function's other pairs.
        const bool fits =
            std::all_of(calls.begin(), calls.end(), [&](const Call& c) { return c.args.size() > j; }) &&
            std::all_of(eqs.begin(), eqs.end(), [&](const Meta_walk::Equation& eq) { return eq.params.size() > j; });
        if (!fits) continue;
        const std::string label = strf("T1 %s : paramètres %zu ↔ %zu", name.c_str(), i + 1, j + 1);
        auto make = [seed, sig_decl, params, eqs, calls, name, i, j, label]() -> Result<MetaVariant, std::string> {
          const std::string& src = seed->source;
          const SurfaceType& sig_ty = std::get<DSig>(sig_decl->desc).ty;
          const SurfaceType &pi = params[i], &pj = params[j];
          // The signature is spliced on its own, so parameter offsets are made relative to its
          // start. For Int -> Bool -> R at offset 10, Int at 10..13 becomes 0..3, and the result
          // reads Bool -> Int -> R.
          const int64_t base = sig_ty->span.start.offset;
          const std::string exchanged = Metamorph::splice(
              text(src, sig_ty->span), {{pi->span.start.offset - base, pi->span.stop.offset - base, ty_text(pj, src).first},
                                        {pj->span.start.offset - base, pj->span.stop.offset - base, ty_text(pi, src).first}});
          const bool symmetric = Meta_probe::transposition_text(*seed->env, seed->file, src, name, exchanged);
          // The check for two faulty arguments is made when the positions are symmetric, and at
          // calls touching a primary span. Without symmetry the variant is still made, with RS in
          // place of RSigma and exchange left false.
          if (symmetric)
            for (const Call& c : calls)
              if (touches_any({c.expr->span}, seed->primaries) &&
                  both_faulty(*seed, c.expr->span, c.args[i]->span, c.args[j]->span)) {
                say(strf("  n.a.   %s — les deux arguments sont fautifs SEULS au site signalé\n", label.c_str()));
                return Err(std::string("deux arguments fautifs seuls"));
              }
          MetaVariant v;
          v.label = label;
          v.transformation = MetaTransformation::T1;
          auto add = [&](std::vector<VariantEdit> edits) { v.edits.insert(v.edits.end(), edits.begin(), edits.end()); };
          // Signature, equations and calls contribute their edits to one list. They all use seed
          // offsets, so the order in which they are added does not shift any of them.
          add(swap_edit(pi->span, pj->span, ty_text(pi, src), ty_text(pj, src)));
          for (const Meta_walk::Equation& eq : eqs)
            add(swap_edit(eq.params[i]->span, eq.params[j]->span, pat_text(*seed, eq.params[i]),
                          pat_text(*seed, eq.params[j])));
          for (const Call& c : calls) {
            auto [ti, li, ri] = wrap_text(src, c.args[i]);
            auto [tj, lj, rj] = wrap_text(src, c.args[j]);
            add(swap_edit(c.args[i]->span, c.args[j]->span, {ti, li}, {tj, lj}));
          }
          // Works on a copy; the signature is found by node identity, not by name, and the seed
          // stays as it is for the other makers.
          SurfaceProgram tree = seed->program;
          for (SurfaceDecl& decl : tree.decls)
            if (decl.get() == sig_decl.get())
              decl = mk_decl(DSig{std::get<DSig>(sig_decl->desc).name, rebuild_sig(sig_ty, i, j)}, sig_decl->span);
          std::set<int64_t> positions;
          for (const Meta_walk::Equation& eq : eqs) positions.insert(eq.decl);
          tree = Meta_walk::map_equation_patterns(
              [&](int64_t position, const std::vector<SurfacePattern>& pats) {
                // Patterns of other declarations pass through unchanged; the size test keeps
                // swap_list within bounds.
                if (!positions.count(position) || pats.size() <= j) return pats;
                return swap_list(pats, i, j);
              },
              tree);
          // Replacements are keyed by the address of the seed's call nodes. The steps before this
          // one touch the signature and the patterns, not the calls, so the nodes can still be
          // recognised when map_program visits them.
          std::unordered_map<const void*, SurfaceExpr> replaced;
          for (const Call& c : calls)
            replaced[c.expr.get()] =
                build_spine(c.head, swapped_args(c.args, i, j, !atomic(c.args[i]), !atomic(c.args[j])));
          tree = Meta_walk::map_program(
              [&](const SurfaceExpr& e) -> std::optional<SurfaceExpr> {
                auto it = replaced.find(e.get());
                if (it == replaced.end()) return std::nullopt;
                return it->second;
              },
              tree);
          v.tree = std::move(tree);
          for (const Call& c : calls) {
            if (!atomic(c.args[i]))
              v.wraps.push_back(Wrap{c.args[i]->span.start.offset, c.args[i]->span.stop.offset, 1, 1});
            if (!atomic(c.args[j]))
              v.wraps.push_back(Wrap{c.args[j]->span.start.offset, c.args[j]->span.stop.offset, 1, 1});
          }
          // The ordinals count from 1, whereas the transposition counts from 0: exchanging the
          // first and third parameters gives (1, 3) and (name, 0, 2).
          v.translation.ordinals = std::make_pair(int64_t(i + 1), int64_t(j + 1));
          v.translation.exchange = symmetric;
          v.translation.transposition = std::make_tuple(name, int64_t(i), int64_t(j));
          // Gathers the spans of the call nodes, then of all the equations' patterns and all the
          // parameter types, including those at positions that did not move.
          for (const Call& c : calls)
            for (const Span& s : Meta_walk::call_nodes(c.expr)) v.translation.permuted_calls.push_back(s);
          for (const Meta_walk::Equation& eq : eqs)
            for (const SurfacePattern& pat : eq.params) v.translation.permuted_calls.push_back(pat->span);
          for (const SurfaceType& t : params) v.translation.permuted_calls.push_back(t->span);
          v.relations = {MetaRelation::RN, MetaRelation::RK, symmetric ? MetaRelation::RSigma : MetaRelation::RS,
                         MetaRelation::RS2, MetaRelation::RT};
          return v;
        };
        out.push_back(MetaCandidate{priority, [label] { return label; }, make});
      }
  }
  return out;
}

}  // namespace zorv::Meta_family
