// Local rewrite variants: parentheses (T4a), prefix and backtick notations (T4b), an equation
// turned into a lambda (T4c), an as-pattern (T4d), an equation repeated after the last one
// (T4e) and a line break before an infix operator (T4f).
#include <climits>
#include <map>
#include <set>

#include "metamorph/meta_family.h"
#include "metamorph/meta_probe.h"
#include "metamorph/meta_walk.h"
#include "support/strf.h"

namespace zorv::Meta_family {

using namespace Surface;
using Meta_variant::MetaRelation;
using Meta_variant::Move;
using Meta_variant::Wrap;

namespace {

// RU joins the five basic relations only when `suggestions` is true, which T4a and T4f pass
// because they insert nothing but parentheses or white space. T4b, T4c and T4d pass false, and T4e
// writes out a shorter list of its own.
std::vector<MetaRelation> local_relations(bool suggestions) {
  std::vector<MetaRelation> out{MetaRelation::RN, MetaRelation::RK, MetaRelation::RS, MetaRelation::RS2,
                                MetaRelation::RT};
  if (suggestions) out.push_back(MetaRelation::RU);
  return out;
}

// Whether the site is its parent's own span again (an inner application of a written call).
bool same_as_parent(const Meta_walk::Expr_site& site) {
  // The root has no enclosing span and so never matches. Without this test, a curried call such as
  // `f 1 2` could be offered twice over the same stretch of text.
  return site.enclosing && sp(*site.enclosing) == sp(site.expr->span);
}

// Sets the fields that the variants here share. `wraps` and `translation` stay empty, so a family
// that needs them fills them in on the returned value.
MetaVariant made_variant(std::string label, MetaTransformation t, std::vector<VariantEdit> edits, SurfaceProgram tree,
                    std::vector<MetaRelation> relations) {
  MetaVariant v;
  v.label = std::move(label);
  v.transformation = t;
  v.edits = std::move(edits);
  v.tree = std::move(tree);
  v.relations = std::move(relations);
  return v;
}

// A call of a named function or operator with exactly two arguments.
struct Binary {
  SurfaceExpr head;
  std::string name;
  SurfaceExpr a, b;
  // Derived from positions in the source and not from the tree, since both notations parse to the
  // same application.
  bool infix;
};

// Accepts a call only when its head is a plain name and it has exactly two arguments; anything
// else gives nullopt.
std::optional<Binary> binary_of(const Call_site& c) {
  const auto* var = std::get_if<EVar>(&c.head->desc);
  if (!var || c.args.size() != 2) return std::nullopt;
  // The call is infix when its head starts at or after the end of the first argument. In `1 + 2`
  // the head starts at 2 and the argument stops at 1, so it is infix; in `add 1 2` the head starts
  // at 0, before the argument's stop at 5, so it is prefix.
  return Binary{c.head, var->name, c.args[0], c.args[1], c.head->span.start.offset >= c.args[0]->span.stop.offset};
}

// The calls with two arguments that `keep` accepts, in walk order, each the first time the
// span `key` picks of it is met. A site that is its parent again is left out, and so is the
// function of a longer application: `add 1 2` in `add 1 2 3` is part of a three-argument call
// (written `1 `add` 2 3` it would give `add` the argument `2 3`).
template <typename Keep, typename Key>
std::vector<std::pair<SurfaceExpr, Binary>> binary_calls(Seed_walks& walks, Keep keep, Key key) {
  const std::vector<Meta_walk::Expr_site>& sites = walks.exprs();
  std::set<std::pair<int64_t, int64_t>> met;
  std::vector<std::pair<SurfaceExpr, Binary>> out;
  // `c.site` is an index into `sites`, so both vectors must come from the same walks.
  for (const Call_site& c : walks.calls()) {
    const Meta_walk::Expr_site& site = sites[c.site];
    const SurfaceExpr& e = site.expr;
    if (same_as_parent(site)) continue;
    std::optional<Binary> call = binary_of(c);
    // The order of the tests matters: the key is recorded last, so a call that `keep` refuses does
    // not use up its span and block a later call with the same key.
    if (!call || !keep(*call) || !met.insert(sp(key(e, *call))).second) continue;
    out.emplace_back(e, std::move(*call));
  }
  return out;
}

// True for a pattern with nothing inside it, such as a literal, a variable, or a constructor or
// list with no elements. Parentheses, as-patterns and annotations count as having parts. There is
// no catch-all case, so a new pattern kind has to be given its answer here.
bool without_parts(const SurfacePattern& p) {
  return std::visit(overloaded{
                        [](const PCon& c) { return c.args.empty(); },
                        [](const PTuple& t) { return t.elems.empty(); },
                        [](const Surface::PList& l) { return l.elems.empty(); },
                        [](const PRecord& r) { return r.fields.empty(); },
                        [](const PParen&) { return false; },
                        [](const PAs&) { return false; },
                        [](const PAnnot&) { return false; },
                        [](const PWild&) { return true; },
                        [](const PInt&) { return true; },
                        [](const PFloat&) { return true; },
                        [](const PVar&) { return true; },
                        [](const PString&) { return true; },
                        [](const PChar&) { return true; },
                    },
                    static_cast<const PatternDesc::Base&>(p->desc));
}

// The declaration with its equation rebuilt, inside any `pub` and `once` wrappers.
SurfaceDecl with_equation(const SurfaceDecl& d, const std::function<DEquation(const DEquation&)>& f) {
  // Works on a copy of the description, so `d`, which the seed's program still holds, keeps its
  // old equation. The recursion rebuilds each wrapper around the new inner declaration, and a
  // declaration that holds no equation comes back with the same content.
  DeclDesc desc = d->desc;
  if (auto* pub = std::get_if<DPub>(&desc)) pub->inner = with_equation(pub->inner, f);
  else if (auto* once = std::get_if<DOnce>(&desc)) once->inner = with_equation(once->inner, f);
  else if (const auto* eq = std::get_if<DEquation>(&desc)) desc = f(*eq);
  // The old span is kept, so the rebuilt declaration still points at the seed's text.
  return mk_decl(std::move(desc), d->span);
}

}  // namespace

// Offers one candidate for each application or negation. Only the priority is computed here; the
// label and the variant are built by closures that share ownership of the seed and hold their own
// handle on the expression.
Candidates t4a_candidates(const Seed_ptr& seed, Seed_walks& walks) {
  Candidates out;
  const std::vector<Meta_walk::Expr_site>& sites = walks.exprs();
  const std::vector<uint8_t>& kinds = walks.kinds();
  for (size_t k = 0; k < sites.size(); ++k) {
    // `kinds` runs parallel to `sites`, so one index reads both.
    if (kinds[k] != Seed_walks::site_app && kinds[k] != Seed_walks::site_neg) continue;
    const Meta_walk::Expr_site& site = sites[k];
    const SurfaceExpr e = site.expr;
    if (same_as_parent(site)) continue;
    auto label_of = [seed, e] { return "T4a " + quote(seed->source, e->span); };
    out.push_back(lazy_candidate(touches({e->span}, seed->primaries), label_of, [seed, e](const std::string& label) {
      const int64_t start = e->span.start.offset, stop = e->span.stop.offset;
      // Two insertions of zero width at the ends of the expression, both given as offsets in the
      // seed's source. The tree gets the matching `paren` node, so text and tree describe the same
      // program.
      MetaVariant v = made_variant(label, MetaTransformation::T4a, {{{start, start, "("}, {}}, {{stop, stop, ")"}, {}}},
                              Meta_walk::replace(e, paren(e), seed->program), local_relations(true));
      // The last two numbers are how many characters now stand directly before and after the old
      // range: one parenthesis on each side.
      v.wraps.push_back(Wrap{start, stop, 1, 1});
      return v;
    }));
  }
  return out;
}

// Switches a two-argument call to the other notation: infix becomes prefix, and prefix becomes
// backtick. The whole call is replaced by one new text, so the positions of the name and of both
// arguments inside that text are worked out by hand.
Candidates t4b_candidates(const Seed_ptr& seed, Seed_walks& walks) {
  Candidates out;
  // Keyed by the span of the whole call, because the edit replaces all of it.
  const auto calls = binary_calls(
      walks, [](const Binary&) { return true; }, [](const SurfaceExpr& e, const Binary&) { return e->span; });
  for (const auto& site : calls) {
    const SurfaceExpr e = site.first;
    const Binary* call = &site.second;
    // `ta` is the argument's text as it will be written, with parentheses if it needs them. `la`
    // and `ra` count the characters these add before and after it.
    auto [ta, la, ra] = wrap_text(seed->source, call->a);
    auto [tb, lb, rb] = wrap_text(seed->source, call->b);
    std::string op, form, made;
    int64_t name_at, a_at, b_at;
    // For `1 + 2` the new text is `(+) 1 2`. The name is at 1, just past the parenthesis; `a_at`
    // is 3 + 1 + 0 = 4 and `b_at` is 3 + 1 + 2 + 0 = 6.
    if (call->infix) {
      op = "(" + call->name + ")";
      form = "préfixe";
      made = op + " " + ta + " " + tb;
      name_at = 1;
      a_at = static_cast<int64_t>(op.size()) + 1 + la;
      b_at = static_cast<int64_t>(op.size() + ta.size()) + 2 + lb;
    } else if (Meta_probe::is_ident_name(*seed->env, call->name)) {
      // For `add 1 2` the new text is "1 `add` 2". The name is at 1 + 2 = 3, past the argument,
      // the space and the backtick; the second argument is at 1 + 5 + 2 = 8.
      op = "`" + call->name + "`";
      form = "backtick";
      made = ta + " " + op + " " + tb;
      name_at = static_cast<int64_t>(ta.size()) + 2;
      a_at = la;
      b_at = static_cast<int64_t>(ta.size() + op.size()) + 2 + lb;
    } else {
      // A prefix call whose name is not an identifier cannot go between backticks, so it gives no
      // candidate.
      continue;
    }
    auto label_of = [seed, e, form] { return "T4b " + quote(seed->source, e->span) + " → " + form; };
    // Copied because `call` points into `calls`, which is gone by the time the builder runs.
    const Binary c = *call;
    const bool wrap_a = ra == 1, wrap_b = rb == 1, infix = call->infix;
    out.push_back(lazy_candidate(touches({e->span}, seed->primaries), label_of,
                        [seed, e, c, made, name_at, a_at, b_at, wrap_a, wrap_b, infix, ra = ra, rb = rb](const std::string& label) {
                          const Span &a = c.a->span, &b = c.b->span, &h = c.head->span;
                          // Each Move links a range of the old source to its offset in `made`.
                          // Changing how `made` is put together means changing these offsets too.
                          VariantEdit edit{{e->span.start.offset, e->span.stop.offset, made},
                                           {Move{a.start.offset, a.stop.offset, a_at},
                                            Move{b.start.offset, b.stop.offset, b_at},
                                            Move{h.start.offset, h.stop.offset, name_at}}};
                          // Both notations share one tree shape, the name applied to the two
                          // arguments in their old order. The only change in the tree comes from
                          // arguments that gain parentheses, and it must agree with the text from
                          // `wrap_text`.
                          const SurfaceExpr head = mk_expr(EVar{c.name}, h);
                          MetaVariant v = made_variant(
                              label, MetaTransformation::T4b, {edit},
                              Meta_walk::replace(e, build_spine(head, {wrap_expr(wrap_a, c.a), wrap_expr(wrap_b, c.b)}),
                                                 seed->program),
                              local_relations(false));
                          // The name gains one character on each side, whether parentheses or
                          // backticks.
                          v.wraps.push_back(Wrap{h.start.offset, h.stop.offset, 1, 1});
                          v.wraps.push_back(Wrap{e->span.start.offset, e->span.stop.offset, infix ? ra + 1 : ra, rb});
                          if (wrap_a) v.wraps.push_back(Wrap{a.start.offset, a.stop.offset, 1, 1});
                          if (wrap_b) v.wraps.push_back(Wrap{b.start.offset, b.stop.offset, 1, 1});
                          return v;
                        }));
  }
  return out;
}

// Moves the parameters of an equation into a lambda on its right-hand side. It takes only names
// that have a signature and a single equation, and whose parameters are all plain variables.
Candidates t4c_candidates(const Seed_ptr& seed, Seed_walks& walks) {
  const SurfaceProgram& p = seed->program;
  const std::vector<Meta_walk::Equation>& equations = walks.equations();
  const std::vector<std::string> signed_list = Meta_walk::signed_heads(p);
  const std::set<std::string> signed_names(signed_list.begin(), signed_list.end());
  std::map<std::string, int64_t> heads;
  // Counted over all equations first, because the loop below must know whether a name has other
  // equations before it accepts one.
  for (const Meta_walk::Equation& eq : equations) ++heads[eq.name.text];
  Candidates out;
  for (const Meta_walk::Equation& eq : equations) {
    if (eq.params.empty()) continue;
    std::vector<std::string> vars;
    for (const SurfacePattern& pat : eq.params)
      if (const auto* v = std::get_if<PVar>(&ungroup_pat(pat)->desc)) vars.push_back(v->name);
    // The counts differ as soon as one parameter is not a variable, once its parentheses are
    // removed. Such a pattern could not be written as a lambda's variable here.
    if (vars.size() != eq.params.size()) continue;
    if (!signed_names.count(eq.name.text)) continue;
    // With several equations, matching picks between them, and a single lambda cannot stand for
    // that choice.
    if (heads[eq.name.text] != 1) continue;
    std::vector<Span> spans{eq.body->span};
    for (const SurfacePattern& pat : eq.params) spans.push_back(pat->span);
    const std::string label = strf("T4c %s : équation → lambda \\%s", eq.name.text.c_str(), join(vars, " ").c_str());
    out.push_back(fixed_candidate(touches(spans, seed->primaries), label, [seed, eq, vars, label] {
      SurfaceExpr body = eq.body;
      // Built from the last parameter outwards, so the first ends up outermost: `x y` gives a
      // lambda on x whose body is a lambda on y. The decrement sits in the test because `k` is
      // unsigned.
      for (size_t k = vars.size(); k-- > 0;)
        body = mk_expr(ELambda{ln(vars[k], eq.params[k]->span), std::nullopt, body}, eq.body->span);
      SurfaceProgram tree = seed->program;
      // Only the declaration at `eq.decl` is replaced, in a copy of the program, and any `pub` or
      // `once` around it stays.
      tree.decls[eq.decl] = with_equation(tree.decls[eq.decl], [&](const DEquation& old) {
        return DEquation{old.name, {}, body};
      });
      const int64_t first = eq.params.front()->span.start.offset, last = eq.params.back()->span.stop.offset;
      // One edit removes the text from the first parameter to the last, the other inserts the
      // lambda's head before the body. `f x y = x` becomes `f  = \x y -> x`, with the spaces on
      // both sides of the parameters left in place.
      const int64_t rhs = eq.body->span.start.offset;
      return made_variant(label, MetaTransformation::T4c,
                     {{{first, last, ""}, {}}, {{rhs, rhs, "\\" + join(vars, " ") + " -> "}, {}}}, std::move(tree),
                     local_relations(false));
    }));
  }
  return out;
}

Candidates t4d_candidates(const Seed_ptr& seed, Seed_walks& walks) {
  // Two levels of optional: the outer one is empty until the name has been probed, the inner one
  // is empty when the probe found none. The candidates share it, so a failed probe is not repeated
  // either.
  auto fresh = std::make_shared<std::optional<std::optional<std::string>>>();
  auto fresh_name = [seed, fresh] {
    if (!*fresh) *fresh = Meta_probe::fresh_name(*seed->env, seed->file, seed->source);
    return **fresh;
  };
  Candidates out;
  for (const Meta_walk::Equation& eq : walks.equations())
    for (size_t k = 0; k < eq.params.size(); ++k) {
      const SurfacePattern pat = eq.params[k];
      const SurfacePattern inner = ungroup_pat(pat);
      // The test looks through parentheses, but the name is put on `pat` itself, parentheses
      // included. Patterns without parts and those already named are skipped.
      if (without_parts(inner) || std::holds_alternative<PVar>(inner->desc) || std::holds_alternative<PAs>(inner->desc))
        continue;
      auto label_with = [written = quote(seed->source, pat->span), name = eq.name.text](const std::string& x) {
        return strf("T4d %s@ sur %s de %s", x.c_str(), written.c_str(), name.c_str());
      };
      const int64_t position = eq.decl;
      auto make = [seed, fresh_name, pat, position, k, label_with]() -> Result<MetaVariant, std::string> {
        const std::optional<std::string> x = fresh_name();
        if (!x) return Err(std::string("aucun nom frais"));
        SurfaceProgram tree = Meta_walk::map_equation_patterns(
            [&](int64_t at, const std::vector<SurfacePattern>& pats) {
              // The callback is given the patterns of other equations as well and must hand those
              // back unchanged; only parameter `k` of the chosen one is named.
              if (at != position) return pats;
              std::vector<SurfacePattern> named = pats;
              named[k] = mk_pat(PAs{*x, pat}, pat->span);
              return named;
            },
            seed->program);
        const int64_t start = pat->span.start.offset;
        // Only the name and `@` are inserted, directly before the pattern. With a fresh name `x`,
        // `f (Just n)` becomes `f x@(Just n)`. The wrap therefore counts the name's size plus one
        // before the range and nothing after it.
        MetaVariant v = made_variant(label_with(*x), MetaTransformation::T4d, {{{start, start, *x + "@"}, {}}},
                                std::move(tree), local_relations(false));
        v.wraps.push_back(Wrap{start, pat->span.stop.offset, static_cast<int64_t>(x->size()) + 1, 0});
        v.translation.inserted = {*x + "@"};
        return v;
      };
      // When no fresh name exists the label shows `?`, and building the variant returns an error.
      out.push_back(MetaCandidate{touches({pat->span}, seed->primaries),
                                  [fresh_name, label_with] { return label_with(fresh_name().value_or("?")); }, make});
    }
  return out;
}

// Repeats one equation of a group right after the group's last equation. Each equation in the
// group may be the one repeated, so a group of three can give three candidates.
Candidates t4e_candidates(const Seed_ptr& seed, Seed_walks&) {
  const std::vector<SurfaceDecl>& decls = seed->program.decls;
  Candidates out;
  for (const Group& g : groups(decls)) {
    if (!g.head) continue;
    std::vector<size_t> positions;
    for (size_t k = g.first; k < g.first + g.count; ++k)
      if (is_equation(decls[k])) positions.push_back(k);
    // One equation without parameters rules out the whole group, as does having no equation at
    // all.
    if (positions.empty() || !std::all_of(positions.begin(), positions.end(),
                                          [&](size_t k) { return has_patterns(decls[k]); }))
      continue;
    const size_t last = positions.back();
    // The priority comes from the last equation, where the copy is inserted, and not from the
    // equation that is copied.
    const int64_t priority = touches({decls[last]->span}, seed->primaries);
    for (size_t chosen : positions) {
      if (touches_any({decls[chosen]->span}, seed->primaries)) continue;
      // The number is the place in the group, counted from 1 with the signature included. After a
      // leading signature, the first equation is therefore number 2.
      const std::string label = strf("T4e %s : équation %zu dupliquée en fin", g.head->c_str(), chosen - g.first + 1);
      out.push_back(fixed_candidate(priority, label, [seed, last, chosen, label] {
        const auto& ds = seed->program.decls;
        SurfaceProgram tree = seed->program;
        tree.decls.insert(tree.decls.begin() + static_cast<std::ptrdiff_t>(last + 1), ds[chosen]);
        // The insertion point is the end of the last equation without its trailing blanks, so the
        // copy starts on the very next line, ahead of any blank lines that follow the group.
        const int64_t at = range_of(seed->source, {ds[last]}).second;
        auto [from, to] = range_of(seed->source, {ds[chosen]});
        return made_variant(label, MetaTransformation::T4e, {{{at, at, "\n" + seed->source.substr(from, to - from)}, {}}},
                       std::move(tree), {MetaRelation::RN, MetaRelation::RK, MetaRelation::RS});
      }));
    }
  }
  return out;
}

Candidates t4f_candidates(const Seed_ptr& seed, Seed_walks& walks) {
  Candidates out;
  const Seed& s = *seed;
  // Keyed by the operator's span, since that is where the break goes: `1 + 2 + 3` gives one site
  // for each `+`. Names written between backticks are left out.
  const auto calls = binary_calls(
      walks, [&s](const Binary& c) { return c.infix && !Meta_probe::is_ident_name(*s.env, c.name); },
      [](const SurfaceExpr&, const Binary& c) { return c.head->span; });
  // Lexed once for every site: a lexing per site made the finder quadratic.
  const std::vector<int64_t> indents = calls.empty() ? std::vector<int64_t>{} : line_indents(*s.env, s.source);
  for (const auto& [e, call] : calls) {
    const Span head = call.head->span;
    const auto line = static_cast<size_t>(head.start.line);
    // Falls back to 0 when the line is outside the table or has no indentation recorded. Without
    // the INT64_MAX test, adding 2 below would overflow.
    const int64_t indent = line < indents.size() && indents[line] != INT64_MAX ? indents[line] : 0;
    auto label_of = [seed, e = e, name = call.name] {
      return "T4f " + quote(seed->source, e->span) + " à la ligne devant " + name;
    };
    out.push_back(lazy_candidate(touches({e->span}, seed->primaries), label_of, [seed, head, indent](const std::string& label) {
      const int64_t at = head.start.offset;
      // The operator goes two columns deeper than the line it was on, so a line indented by 4 puts
      // it after 6 spaces. Only white space changes, so the seed's tree is reused as it is.
      return made_variant(label, MetaTransformation::T4f,
                     {{{at, at, "\n" + std::string(static_cast<size_t>(indent + 2), ' ')}, {}}}, seed->program,
                     local_relations(true));
    }));
  }
  return out;
}

}  // namespace zorv::Meta_family
