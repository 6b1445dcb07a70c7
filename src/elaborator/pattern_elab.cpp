// Pattern elaboration: surface patterns to Core patterns (with the dictionaries a
// constrained constructor carries), case branches, and the checks every pattern-binding
// construct shares (linearity, irrefutability of do-binds).
// diag-keys: E0099 nonlinear_pattern unexpanded_notation do_bind_refutable.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_term.h"
#include "elaborator/core_nodes.h"
#include "elaborator/elaborator.h"
#include "elaborator/pattern_shapes.h"
#include "support/strf.h"

namespace zorv::Elaborator {

using namespace Surface;

namespace {

// Where elaborate_pattern ends for tuple, list and record patterns: it has no Core pattern to give
// for them, so one that is still present is reported at its own span.
ErrValue<Diags> unexpanded_pattern(const SurfacePattern& p) { return elab_error(p->span, "unexpanded_notation"); }

// One Var pattern per constraint of the newest entry of the name (`key` is its Sym),
// numbered from the dictionary-hole counter.
std::vector<CorePattern> dict_binders(const DataEnv& data, Sym key, const std::string& name, const Span& span) {
  std::vector<CorePattern> out;
  // An unknown name gives the same empty list as a constructor without constraints, so the caller
  // needs no separate case.
  const auto* entries = data.constructors_by_name.find(key);
  if (!entries || entries->empty()) return out;
  for (size_t i = 0; i < entries->front().constraints.size(); ++i) {
    // Each binder draws its own number, so two uses of one constructor do not share names: with
    // numbers 7 and 8, a constructor C with two constraints yields $dict_C_7 and $dict_C_8.
    // Elaborating the same pattern again draws new ones.
    int64_t n = Core::fresh_dict_hole();
    CoreBinder b{Sym(strf("$dict_%s_%lld", name.c_str(), static_cast<long long>(n))),
                 Binder_origin{Binder_origin::Kind::Evidence, 0}};
    out.push_back(pat_at(Pat::Var{b}, span));
  }
  return out;
}

}  // namespace

// Looks through any depth of parentheses in a loop. The result refers into the tree of `p`, so it
// is good only while that tree lives, and neither `p` nor a parenthesised inner pattern may be
// null.
const Surface::PatternDesc& bare_pat_desc(const SurfacePattern& p) {
  const Surface::Located<Surface::PatternDesc>* n = p.get();
  while (const auto* g = std::get_if<PParen>(&n->desc)) n = g->inner.get();
  return n->desc;
}

Elab<CorePattern> elaborate_pattern(const SurfacePattern& p, const DataEnv* data) {
  Core::check_depth(p->span);
  // The span is that of `p` as written, parentheses included, while the visit below sees the
  // pattern inside them: the variable in ((x)) carries the span of the whole.
  const Span& span = p->span;
  return std::visit(
      overloaded{
          [&](const PWild&) -> Elab<CorePattern> { return pat_at(Pat::Wild{}, span); },
          [&](const PInt& i) -> Elab<CorePattern> { return pat_at(Pat::IntLit{i.value}, span); },
          [&](const PFloat& f) -> Elab<CorePattern> { return pat_at(Pat::DecimalLit{f.value}, span); },
          [&](const PVar& v) -> Elab<CorePattern> {
            return pat_at(Pat::Var{CoreBinder{Sym(v.name), v.origin}}, span);
          },
          [&](const PCon& c) -> Elab<CorePattern> {
            std::vector<CorePattern> args;
            // The arguments go first, so constructors nested in them draw their dictionary numbers
            // before this one does.
            for (const SurfacePattern& a : c.args) {
              ZORV_TRY(a2, elaborate_pattern(a, data));
              args.push_back(std::move(a2));
            }
            const Sym key(c.con.text);
            std::vector<CorePattern> sub;
            // Dictionary binders stand before the written arguments: two constraints and the
            // arguments x and y give four subpatterns, with x third. Without `data` no constraint
            // can be looked up, and only the written arguments remain.
            if (data) sub = dict_binders(*data, key, c.con.text, span);
            // Most constructors bind no dictionary: their arguments are the fields as they are.
            if (sub.empty()) sub = std::move(args);
            else sub.insert(sub.end(), args.begin(), args.end());
            return pat_at(Pat::Con{key, std::move(sub)}, span);
          },
          [&](const PTuple&) -> Elab<CorePattern> { return unexpanded_pattern(p); },
          [&](const PList&) -> Elab<CorePattern> { return unexpanded_pattern(p); },
          [&](const PParen& g) -> Elab<CorePattern> { return elaborate_pattern(g.inner, data); },
          [&](const PString& s) -> Elab<CorePattern> { return pat_at(Pat::StringLit{s.text}, span); },
          [&](const PChar& c) -> Elab<CorePattern> { return pat_at(Pat::CharLit{c.code_point}, span); },
          [&](const PAs& a) -> Elab<CorePattern> {
            ZORV_TRY(inner, elaborate_pattern(a.inner, data));
            return pat_at(Pat::As{Sym(a.name), std::move(inner)}, span);
          },
          [&](const PAnnot& a) -> Elab<CorePattern> {
            ZORV_TRY(inner, elaborate_pattern(a.pat, data));
            Ty_settings s;
            s.lazy_pos = Lazy_pos::Pattern;
            s.scope = "$region";
            ZORV_TRY(ty, elaborate_ty(s, a.ty));
            return pat_at(Pat::Annot{std::move(inner), std::move(ty)}, span);
          },
          [&](const PRecord&) -> Elab<CorePattern> { return unexpanded_pattern(p); },
      },
      static_cast<const PatternDesc::Base&>(bare_pat_desc(p)));
}

Elab<std::vector<CaseArm>> elaborate_branches(const PrimTable& prims, const DataEnv& data,
                                              const std::vector<Surface::Branch>& branches, const IfaceEnv* ifaces) {
  std::vector<CaseArm> arms;
  for (const Surface::Branch& b : branches) {
    // Each branch is checked by itself, so two branches may bind the same name. Linearity comes
    // before the shape check and elaboration, so a repeated name is the error reported first.
    std::vector<SurfacePattern> one{b.pat};
    ZORV_CHECK(check_pattern_linearity(one));
    ZORV_CHECK(Pattern_shapes::check(data, 1, one));
    ZORV_TRY(pat, elaborate_pattern(b.pat, &data));
    ZORV_TRY(body, elaborate(prims, data, b.body, ifaces));
    arms.push_back(CaseArm{std::move(pat), std::move(body)});
  }
  return arms;
}

// The patterns are taken together as one binding group: a name bound once in each of two patterns
// is a repeat. For binders x, y and x, sorting gives x, x, y, and the equal neighbours show it.
Checked check_pattern_linearity(const std::vector<SurfacePattern>& patterns) {
  // Most patterns bind each name once: that is settled on the names in place, and only a
  // repeat goes through the walk that finds the reported binder and its span.
  std::vector<std::string_view> names;
  for (const SurfacePattern& p : patterns) surface_pat_binders(p, names);
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) == names.end()) return {};
  // Sorting lost the source order, hence the second walk over the patterns. If it finds no repeat,
  // they are accepted, so both walks must agree on what counts as a binder.
  if (auto rep = first_nonlinear_binder(patterns))
    return elab_error(rep->second, "nonlinear_pattern", {{"name", rep->first}});
  return {};
}

// Tells whether matching on the constructor can never fail for want of another one. An unknown
// name gives false, and so does a name with several entries, even if each of their types has a
// single constructor, since the name alone does not pick the type.
bool con_is_sole(const DataEnv& data, std::string_view name) {
  const auto* entries = data.constructors_by_name.find(Sym(name));
  if (!entries || entries->size() != 1) return false;
  const auto* keys = data.type_constructors.find(entries->front().type_name);
  return keys && keys->size() == 1;
}

// Holds when no part of the pattern can reject a value. With a sole constructor C, C x _ passes
// and C x 0 does not, because of the literal. A list pattern fails whatever its elements, as the
// length may differ.
bool pat_is_irrefutable(const DataEnv& data, const SurfacePattern& p) {
  Core::check_depth(p->span);
  // True for an empty list, so a sole constructor without arguments is irrefutable.
  auto all = [&](const std::vector<SurfacePattern>& ps) {
    for (const SurfacePattern& e : ps)
      if (!pat_is_irrefutable(data, e)) return false;
    return true;
  };
  return std::visit(
      overloaded{
          [](const PWild&) { return true; },
          [](const PVar&) { return true; },
          [](const PInt&) { return false; },
          [](const PFloat&) { return false; },
          [](const PString&) { return false; },
          [](const PChar&) { return false; },
          [](const PList&) { return false; },
          [&](const PTuple& t) { return all(t.elems); },
          [&](const PRecord& r) {
            // Only the fields written in the pattern are tested.
            for (const auto& [label, fp] : r.fields)
              if (!pat_is_irrefutable(data, fp)) return false;
            return true;
          },
          [&](const PAs& a) { return pat_is_irrefutable(data, a.inner); },
          [&](const PAnnot& a) { return pat_is_irrefutable(data, a.pat); },
          [&](const PParen& g) { return pat_is_irrefutable(data, g.inner); },
          [&](const PCon& c) { return con_is_sole(data, c.con.text) && all(c.args); },
      },
      static_cast<const PatternDesc::Base&>(bare_pat_desc(p)));
}

// The error points at the whole pattern, not at the part that can fail.
Checked check_do_bind_irrefutable(const DataEnv& data, const SurfacePattern& p) {
  if (pat_is_irrefutable(data, p)) return {};
  return elab_error(p->span, "do_bind_refutable");
}

}  // namespace zorv::Elaborator
