// Renaming and reordering variants: a value or constructor renamed (T2a), the type variables
// of the signatures renamed (T2d), adjacent top-level groups (T3a), equations (T3b) and
// `where` groups (T3c) exchanged; and the declaration groups they cut programs into.
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "metamorph/meta_family.h"
#include "metamorph/meta_probe.h"
#include "metamorph/meta_walk.h"
#include "support/strf.h"

namespace zorv::Meta_family {

using namespace Surface;
using Meta_variant::MetaRelation;
using Meta_variant::Move;

namespace {

using Meta_walk::unwrapped;

// Shared by T2a and the three exchanges. T2d lists its own relations, with RL in place of RT.
std::vector<MetaRelation> meaning_kept() {
  return {MetaRelation::RN, MetaRelation::RK, MetaRelation::RS, MetaRelation::RS2, MetaRelation::RT};
}

}  // namespace

// Looks inside the wrappers, so a wrapped equation and its bare signature give the same name.
// Declarations other than signatures and equations have no head, which `groups` and its callers
// rely on.
std::optional<std::string> head_name(const SurfaceDecl& d) {
  const SurfaceDecl& inner = unwrapped(d);
  if (const auto* sig = std::get_if<DSig>(&inner->desc)) return sig->name.text;
  if (const auto* eq = std::get_if<DEquation>(&inner->desc)) return eq->name.text;
  return std::nullopt;
}

bool is_sig(const SurfaceDecl& d) { return std::holds_alternative<DSig>(unwrapped(d)->desc); }
bool is_equation(const SurfaceDecl& d) { return std::holds_alternative<DEquation>(unwrapped(d)->desc); }
// False for a declaration that is not an equation, as well as for an equation without parameters.
bool has_patterns(const SurfaceDecl& d) {
  const auto* eq = std::get_if<DEquation>(&unwrapped(d)->desc);
  return eq && !eq->params.empty();
}
bool is_type_decl(const SurfaceDecl& d) {
  const auto& desc = unwrapped(d)->desc;
  return std::holds_alternative<DData>(desc) || std::holds_alternative<DRecord>(desc) ||
         std::holds_alternative<DTypeAlias>(desc);
}

// Cuts the list into runs of neighbours with the same head. The groups cover the list in order
// without gaps, so each one starts where the previous one ends; the exchanges rely on this.
std::vector<Group> groups(const std::vector<SurfaceDecl>& decls) {
  std::vector<Group> out;
  for (size_t i = 0; i < decls.size(); ++i) {
    std::optional<std::string> head = head_name(decls[i]);
    // A declaration without a head always opens its own group, so two types in a row are two
    // groups. A name that comes back after another group also starts a new one: `f f g f` gives
    // counts 2, 1, 1.
    if (head && !out.empty() && out.back().head == head) ++out.back().count;
    else out.push_back(Group{std::move(head), i, 1});
  }
  return out;
}

// The caller must keep `start + count` within the list, as nothing is checked here.
std::vector<SurfaceDecl> sublist(const std::vector<SurfaceDecl>& decls, size_t start, size_t count) {
  return std::vector<SurfaceDecl>(decls.begin() + static_cast<std::ptrdiff_t>(start),
                                  decls.begin() + static_cast<std::ptrdiff_t>(start + count));
}

// Moves `stop` back over trailing blanks, but never before `start`. For "f = 1\n\n" with the range
// 0 to 7 it returns 5. A `stop` past the end of the text is returned unchanged.
int64_t trim_stop(const std::string& text, int64_t start, int64_t stop) {
  while (stop > start && stop <= static_cast<int64_t>(text.size())) {
    const char c = text[stop - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    --stop;
  }
  return stop;
}

// `decls` must not be empty, since its first and last elements are read. The result runs from the
// first declaration's start to the last one's end without trailing blanks, so those blanks stay in
// place when text is moved.
std::pair<int64_t, int64_t> range_of(const std::string& text, const std::vector<SurfaceDecl>& decls) {
  const int64_t start = decls.front()->span.start.offset;
  return {start, trim_stop(text, start, decls.back()->span.stop.offset)};
}

// Each range receives the other's text, and what lies between them is not touched: in "f = 1\ng =
// 2", the ranges 0 to 5 and 6 to 11 give "g = 2\nf = 1". The ranges must not overlap.
std::vector<VariantEdit> swap_edits(const std::string& text, std::pair<int64_t, int64_t> a,
                                    std::pair<int64_t, int64_t> b) {
  auto piece = [&](std::pair<int64_t, int64_t> r) { return text.substr(r.first, r.second - r.first); };
  // Each Move has offset 0 because the moved text starts the replacement.
  return {VariantEdit{{b.first, b.second, piece(a)}, {Move{a.first, a.second, 0}}},
          VariantEdit{{a.first, a.second, piece(b)}, {Move{b.first, b.second, 0}}}};
}

// `first` must end at or before the start of `second`; otherwise the unsigned length of the middle
// part wraps round. With A B C D, first {0, 1} and second {2, 2}, the result is C D B A.
std::vector<SurfaceDecl> swap_sublists(const std::vector<SurfaceDecl>& decls, std::pair<size_t, size_t> first,
                                       std::pair<size_t, size_t> second) {
  auto [s1, c1] = first;
  auto [s2, c2] = second;
  std::vector<SurfaceDecl> out = sublist(decls, 0, s1);
  auto append = [&](size_t start, size_t count) {
    for (size_t k = start; k < start + count; ++k) out.push_back(decls[k]);
  };
  append(s2, c2);
  // The declarations between the two runs keep their order. This part is empty when the runs are
  // adjacent.
  append(s1 + c1, s2 - (s1 + c1));
  append(s1, c1);
  append(s2 + c2, decls.size() - (s2 + c2));
  return out;
}

// Names are collected in a first pass, so a signature counts even when it follows its equation. A
// list without equations passes.
bool all_value_groups_signed(const std::vector<SurfaceDecl>& decls) {
  std::set<std::string> signed_names;
  for (const SurfaceDecl& d : decls)
    if (is_sig(d)) signed_names.insert(*head_name(d));
  for (const SurfaceDecl& d : decls)
    if (is_equation(d) && !signed_names.count(*head_name(d))) return false;
  return true;
}

std::vector<Span> spans_of(const std::vector<SurfaceDecl>& decls) {
  std::vector<Span> out;
  for (const SurfaceDecl& d : decls) out.push_back(d->span);
  return out;
}

// ---- T2a -------------------------------------------------------------------------------

Candidates t2a_candidates(const Seed_ptr& seed, Seed_walks& walks) {
  const SurfaceProgram& p = seed->program;
  const std::vector<Meta_walk::Occurrence>& occurrences = walks.occurrences();
  const std::vector<std::string> members = Meta_walk::namespace_members(p);
  // (name, constructor): a value sorts before a constructor of the same text.
  std::set<std::pair<std::string, bool>> names;
  // Renamable values are those with an equation in this program. Constructors are taken from the
  // occurrences that bind them, so one that is merely used here is not renamed.
  for (const Meta_walk::Equation& eq : walks.equations()) names.insert({eq.name.text, false});
  for (const Meta_walk::Occurrence& o : occurrences)
    if (o.constructor && o.binding) names.insert({o.name, true});
  // The fresh value name and the fresh constructor name, each probed once per run.
  auto fresh = std::make_shared<std::map<bool, std::optional<std::string>>>();
  auto fresh_of = [seed, fresh](bool constructor) {
    // Tests for the key and not for a name, so a probe that found nothing is remembered too.
    if (!fresh->count(constructor))
      (*fresh)[constructor] = Meta_probe::fresh_name(*seed->env, seed->file, seed->source, constructor);
    return (*fresh)[constructor];
  };
  // The places of each renamable name, each span once, in the order first met. Only those
  // names are looked at: the program's other names (parameters, locals, the Prelude's) are
  // most of its occurrences.
  struct Places {
    std::vector<Span> spans;
    // A span met twice would otherwise give two edits over the same text and inflate the count in
    // the label.
    std::set<std::pair<int64_t, int64_t>> seen;
  };
  std::unordered_map<std::string, Places> places_of[2];  // values, constructors
  // Creates an empty entry for each renamable name; the pass below then uses `find`, so that other
  // names add nothing to the tables.
  for (const auto& [name, constructor] : names) places_of[constructor ? 1 : 0][name];
  for (const Meta_walk::Occurrence& o : occurrences) {
    auto& table = places_of[o.constructor ? 1 : 0];
    const auto it = table.find(o.name);
    if (it != table.end() && it->second.seen.insert(sp(o.span)).second) it->second.spans.push_back(o.span);
  }
  Candidates out;
  for (const auto& entry : names) {
    // (plain locals: clang 14 lets no lambda capture a structured binding)
    const std::string name = entry.first;
    const bool constructor = entry.second;
    const std::vector<Span>& uses = places_of[constructor ? 1 : 0][name].spans;
    // A name that is also a namespace member is skipped, whether it is a value or a constructor,
    // because `members` holds only the text.
    if (uses.empty() || std::count(members.begin(), members.end(), name)) continue;
    auto label_with = [name, n = uses.size()](const std::string& fresh_name) {
      return strf("T2a %s → %s (%zu occurrence(s))", name.c_str(), fresh_name.c_str(), n);
    };
    // `uses` is a reference into a local table, but the capture copies the vector, so the builder
    // can run after this function has returned.
    auto make = [seed, fresh_of, name, constructor, uses, label_with]() -> Result<MetaVariant, std::string> {
      const std::optional<std::string> x = fresh_of(constructor);
      if (!x) return Err(std::string("aucun nom frais"));
      MetaVariant v;
      v.label = label_with(*x);
      v.transformation = MetaTransformation::T2a;
      // Edits and tree must rename the same places: the text goes by the collected spans, the tree
      // by name and kind.
      for (const Span& use : uses) v.edits.push_back(VariantEdit{{use.start.offset, use.stop.offset, *x}, {}});
      v.tree = Meta_walk::rename({{name, constructor, *x}}, seed->program);
      v.translation.renaming = {{name, *x}};
      v.relations = meaning_kept();
      return v;
    };
    out.push_back(MetaCandidate{touches(uses, seed->primaries),
                                [fresh_of, label_with, constructor] {
                                  return label_with(fresh_of(constructor).value_or("?"));
                                },
                                make});
  }
  return out;
}

// ---- T2d -------------------------------------------------------------------------------

Candidates t2d_candidates(const Seed_ptr& seed, Seed_walks&) {
  const Meta_walk::Signature_tyvars summary = Meta_walk::signature_tyvars(seed->program);
  std::set<std::string> distinct;
  std::vector<Span> spans;
  for (const auto& [name, span] : summary.occurrences) {
    distinct.insert(name);
    spans.push_back(span);
  }
  if (distinct.empty()) return {};
  // The set gives a sorted list without duplicates, so the pairing with fresh names below does not
  // depend on the order of the occurrences.
  const std::vector<std::string> names(distinct.begin(), distinct.end());
  // Run separately for the label and for the variant, so the two agree only if the probe gives the
  // same names for the same input. It must return at least as many names as were asked for, since
  // `fresh[k]` is not checked.
  auto pairs_of = [seed, names] {
    const std::vector<std::string> fresh =
        Meta_probe::fresh_tyvars(*seed->env, seed->source, static_cast<int64_t>(names.size()));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t k = 0; k < names.size(); ++k) pairs.emplace_back(names[k], fresh[k]);
    return pairs;
  };
  auto label_of = [n = summary.occurrences.size()](const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> parts;
    for (const auto& [old_name, new_name] : pairs) parts.push_back(old_name + "→" + new_name);
    return strf("T2d %s (%zu occurrence(s))", join(parts, ", ").c_str(), n);
  };
  auto make = [seed, names, summary, pairs_of, label_of]() -> Result<MetaVariant, std::string> {
    // A variable that is also bound under a forall or a constraint has no span there, so the text
    // could not be edited to match the tree. This is checked when the variant is built, so the
    // candidate is still listed.
    for (const std::string& name : names)
      if (std::count(summary.bound.begin(), summary.bound.end(), name))
        return Err(strf("variable de type liée sans étendue (`%s` sous forall / contrainte)", name.c_str()));
    const auto pairs = pairs_of();
    std::map<std::string, std::string> renamed(pairs.begin(), pairs.end());
    MetaVariant v;
    v.label = label_of(pairs);
    v.transformation = MetaTransformation::T2d;
    // One edit for each occurrence, while the pairs hold each name once: `a -> a` gives two edits
    // and one pair.
    for (const auto& [name, span] : summary.occurrences)
      v.edits.push_back(VariantEdit{{span.start.offset, span.stop.offset, renamed[name]}, {}});
    v.tree = Meta_walk::rename_tyvars(pairs, seed->program);
    v.translation.renaming = pairs;
    v.relations = {MetaRelation::RN, MetaRelation::RK, MetaRelation::RS, MetaRelation::RS2, MetaRelation::RL};
    return v;
  };
  return {MetaCandidate{touches(spans, seed->primaries), [pairs_of, label_of] { return label_of(pairs_of()); }, make}};
}

// ---- T3a, T3b, T3c ---------------------------------------------------------------------

namespace {

// Finishes an exchange. The caller passes a tree already swapped, and `a` and `b` must be the text
// ranges of those same declarations in the seed.
MetaVariant exchanged(const Seed& seed, std::string label, MetaTransformation t, std::pair<int64_t, int64_t> a,
                     std::pair<int64_t, int64_t> b, SurfaceProgram tree) {
  MetaVariant v;
  v.label = std::move(label);
  v.transformation = t;
  v.edits = swap_edits(seed.source, a, b);
  v.tree = std::move(tree);
  v.relations = meaning_kept();
  return v;
}

}  // namespace

Candidates t3a_candidates(const Seed_ptr& seed, Seed_walks&) {
  const std::vector<SurfaceDecl>& decls = seed->program.decls;
  // A single equation without a signature turns off the whole family for this program, and a line
  // on standard output says so.
  if (!all_value_groups_signed(decls)) {
    std::fputs("  n.a.   T3a — une liaison de valeur de tête est sans signature\n", stdout);
    return {};
  }
  const std::vector<std::string> members = Meta_walk::namespace_members(seed->program);
  const std::vector<Group> gs = groups(decls);
  // A named group may move unless its name is a namespace member. A group without a name may move
  // only if it is a type declaration, so other declarations stay where they are.
  auto movable = [&](const Group& g) {
    if (g.head) return !std::count(members.begin(), members.end(), *g.head);
    const auto run = sublist(decls, g.first, g.count);
    return std::any_of(run.begin(), run.end(), is_type_decl);
  };
  Candidates out;
  // Written as `k + 1 < size` so that an empty list does not wrap round. Each pair consists of
  // neighbours, so nothing lies between them in the tree.
  for (size_t k = 0; k + 1 < gs.size(); ++k) {
    const Group g1 = gs[k], g2 = gs[k + 1];
    if (!movable(g1) || !movable(g2)) continue;
    std::vector<Span> spans = spans_of(sublist(decls, g2.first, g2.count));
    for (const Span& s : spans_of(sublist(decls, g1.first, g1.count))) spans.push_back(s);
    const std::string label =
        strf("T3a %s ↔ %s", g1.head.value_or("<type>").c_str(), g2.head.value_or("<type>").c_str());
    out.push_back(fixed_candidate(touches(spans, seed->primaries), label, [seed, g1, g2, label] {
      const auto& ds = seed->program.decls;
      SurfaceProgram tree = seed->program;
      tree.decls = swap_sublists(ds, {g1.first, g1.count}, {g2.first, g2.count});
      // The ranges are taken from the seed's own declarations and not from the swapped tree,
      // because the edits apply to the seed's source.
      return exchanged(*seed, label, MetaTransformation::T3a, range_of(seed->source, sublist(ds, g1.first, g1.count)),
                      range_of(seed->source, sublist(ds, g2.first, g2.count)), std::move(tree));
    }));
  }
  return out;
}

// Exchanges two equations of the same name that follow each other directly, in groups that contain
// a signature.
Candidates t3b_candidates(const Seed_ptr& seed, Seed_walks&) {
  const std::vector<SurfaceDecl>& decls = seed->program.decls;
  Candidates out;
  for (const Group& g : groups(decls)) {
    const auto run = sublist(decls, g.first, g.count);
    if (!g.head || std::none_of(run.begin(), run.end(), is_sig)) continue;
    std::vector<size_t> positions;
    for (size_t k = g.first; k < g.first + g.count; ++k)
      if (is_equation(decls[k])) positions.push_back(k);
    for (size_t k = 0; k + 1 < positions.size(); ++k) {
      const size_t i = positions[k];
      // A signature standing between two equations separates them, and that pair is skipped.
      if (positions[k + 1] != i + 1) continue;
      const std::string label =
          strf("T3b %s : équations %zu ↔ %zu", g.head->c_str(), i - g.first + 1, i - g.first + 2);
      out.push_back(
          fixed_candidate(touches({decls[i]->span, decls[i + 1]->span}, seed->primaries), label, [seed, i, label] {
            const auto& ds = seed->program.decls;
            SurfaceProgram tree = seed->program;
            tree.decls = swap_list(ds, i, i + 1);
            return exchanged(*seed, label, MetaTransformation::T3b, range_of(seed->source, {ds[i]}),
                            range_of(seed->source, {ds[i + 1]}), std::move(tree));
          }));
    }
  }
  return out;
}

// Does for the declarations of each `where` what T3a does at top level, but a `where` with an
// unsigned equation is skipped on its own, and no group is held back as a namespace member.
Candidates t3c_candidates(const Seed_ptr& seed, Seed_walks& walks) {
  Candidates out;
  const std::vector<Meta_walk::Expr_site>& sites = walks.exprs();
  const std::vector<uint8_t>& kinds = walks.kinds();
  for (size_t k = 0; k < sites.size(); ++k) {
    if (kinds[k] != Seed_walks::site_where) continue;
    const Meta_walk::Expr_site& site = sites[k];
    const auto* where = std::get_if<EWhere>(&site.expr->desc);
    if (!all_value_groups_signed(where->decls)) continue;
    const std::vector<Group> gs = groups(where->decls);
    // This `k` hides the outer one, which goes on counting sites undisturbed.
    for (size_t k = 0; k + 1 < gs.size(); ++k) {
      const Group g1 = gs[k], g2 = gs[k + 1];
      std::vector<Span> spans = spans_of(sublist(where->decls, g1.first, g1.count));
      for (const Span& s : spans_of(sublist(where->decls, g2.first, g2.count))) spans.push_back(s);
      const std::string label = strf("T3c where : %s ↔ %s", g1.head.value_or("?").c_str(), g2.head.value_or("?").c_str());
      // Keeps the expression alive for the builder, which reads the `where` again from it instead
      // of holding the `where` pointer.
      const SurfaceExpr node = site.expr;
      out.push_back(fixed_candidate(touches(spans, seed->primaries), label, [seed, node, g1, g2, label] {
        const auto& w = std::get<EWhere>(node->desc);
        // Only the order of the declarations changes; the body and the span are reused, and the
        // new node takes the old one's place in the program.
        const SurfaceExpr swapped =
            mk_expr(EWhere{w.body, swap_sublists(w.decls, {g1.first, g1.count}, {g2.first, g2.count})}, node->span);
        return exchanged(*seed, label, MetaTransformation::T3c, range_of(seed->source, sublist(w.decls, g1.first, g1.count)),
                        range_of(seed->source, sublist(w.decls, g2.first, g2.count)),
                        Meta_walk::replace(node, swapped, seed->program));
      }));
    }
  }
  return out;
}

}  // namespace zorv::Meta_family
