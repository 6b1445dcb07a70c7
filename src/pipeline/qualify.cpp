// Qualification of an imported module's declarations, exposing maps, global names, the
// public effect surface and the warnings for visibility words that change nothing.
#include <algorithm>

#include "common/qname.h"
#include "desugar/notation_expand.h"
#include "surface/walk_depth.h"
#include "pipeline/pipeline.h"

namespace zorv::Pipeline {

using namespace Surface;

namespace {

// Rewrites the declarations of an imported module so that the names it defines carry its
// qualifier, and gathers the name lists used around imports and exposing. qualify_decls works in
// two passes: it collects the module's own value and effect names, then rebuilds each declaration
// from those lists. Types go through qual_eff_labels and qualify_label, which call each other so
// that only labels in a `with` list are renamed and other type constructors stay bare. Input nodes
// are not changed: a renamed declaration is a new node with the old span, and an unaffected one is
// passed on as it is.
bool qualify_is_builtin_label(const std::string& n) { return n == "Mut" || n == "Concur"; }

// Takes one entry of a `with` list. A bare constructor is renamed only when it is in `own`; in an
// application the head is treated as a label again and the argument as an ordinary type. With own
// = {State}, the label `State Log` becomes qualify("State") applied to an unchanged `Log`, even if
// `Log` is an effect too.
SurfaceType qualify_label(const std::vector<std::string>& own,
                          const std::function<std::string(const std::string&)>& qualify, const SurfaceType& label) {
  const SurfaceType u = ungroup_ty(label);
  if (auto* c = std::get_if<TCon>(&u->desc)) {
    // The new node takes the span of `label`, not of `u`, so parentheses written around the label
    // stay inside its place.
    if (std::find(own.begin(), own.end(), c->name) != own.end()) return mk_type(TCon{qualify(c->name)}, label->span);
    return label;
  }
  // Applications nest to the left, so `E a b` is (E a) b: the recursion on the head has to go down
  // twice before it meets the constructor E.
  if (auto* a = std::get_if<TApp>(&u->desc))
    return mk_type(TApp{qualify_label(own, qualify, a->head), qual_eff_labels(own, qualify, a->arg)}, u->span);
  // Any other shape is not a label by itself, but may hold a nested `with` list, so it gets the
  // ordinary walk.
  return qual_eff_labels(own, qualify, label);
}

// The name is qualified without a test, so call this only for a signature the module itself
// defines. The labels in its type are still checked against `own`. Copying the LocatedName keeps
// its span, so messages still point at the written name.
DSig qualify_sig(const std::vector<std::string>& own, const std::function<std::string(const std::string&)>& qualify,
                 const DSig& s) {
  LocatedName n = s.name;
  n.text = qualify(n.text);
  return DSig{n, qual_eff_labels(own, qualify, s.ty)};
}

}  // namespace

// Rebuilds the type bottom-up and returns constructors untouched: the renaming happens only where
// TWith hands its effects to qualify_label. With own = {Log}, in `Log -> a with Log` the first Log
// stays and the second is qualified. The constraints of a TQual and the variables of a TForall are
// copied as they are.
SurfaceType qual_eff_labels(const std::vector<std::string>& own,
                            const std::function<std::string(const std::string&)>& qualify, const SurfaceType& t) {
  check_walk_depth(t->span);
  auto rec = [&](const SurfaceType& x) { return qual_eff_labels(own, qualify, x); };
  return std::visit(
      overloaded{
          [&](const TWild&) { return t; },
          [&](const TCon&) { return t; },
          [&](const TVar&) { return t; },
          [&](const TApp& a) { return mk_type(TApp{rec(a.head), rec(a.arg)}, t->span); },
          [&](const TArrow& a) { return mk_type(TArrow{rec(a.domain), rec(a.codomain)}, t->span); },
          [&](const TTuple& a) {
            std::vector<SurfaceType> es;
            for (const auto& e : a.elems) es.push_back(rec(e));
            return mk_type(TTuple{es}, t->span);
          },
          [&](const TParen& a) { return mk_type(TParen{rec(a.inner)}, t->span); },
          [&](const TKinded& a) { return mk_type(TKinded{a.var, rec(a.kind)}, t->span); },
          [&](const TQual& a) { return mk_type(TQual{a.constraints, rec(a.body)}, t->span); },
          [&](const TForall& a) { return mk_type(TForall{a.vars, rec(a.body)}, t->span); },
          [&](const TWith& a) {
            std::vector<SurfaceType> es;
            // Effects go to qualify_label and not to `rec`, which would return a bare constructor
            // unchanged and leave the label unqualified.
            for (const auto& e : a.effects) es.push_back(qualify_label(own, qualify, e));
            return mk_type(TWith{rec(a.ty), es}, t->span);
          },
      },
      static_cast<const Surface::TypeDesc::Base&>(t->desc));
}

// Only signatures count as methods. An equation in the body, such as a default definition, adds
// nothing, so a method with both is listed once.
std::vector<std::string> interface_method_names(const std::vector<SurfaceDecl>& members) {
  std::vector<std::string> out;
  for (const auto& m : members)
    if (auto* s = std::get_if<DSig>(&unwrap_pub(m)->desc)) out.push_back(s->name.text);
  return out;
}

// The names must be complete before the first declaration is rebuilt, because a notation or a
// signature may mention something declared further down. Expects declarations already taken out of
// their DPub wrapper: one still wrapped adds no names and is left out of the result, as are
// modules, imports, exports and derives. The rest keep their order.
Result<std::vector<SurfaceDecl>> qualify_decls(const std::string& q, const Exposing_map& exposing,
                                               const std::vector<SurfaceDecl>& ds) {
  // own_names may hold a name twice, once from its signature and once per equation. That does no
  // harm, since it is only searched for membership.
  std::vector<std::string> own_effects, own_names;
  for (const auto& d : ds) {
    if (auto* e = std::get_if<DEffect>(&d->desc)) {
      // Mut and Concur stay out of the list, so `with Mut` keeps its plain label. The DEffect case
      // below makes the same exception for the declared name; the two must agree, or labels and
      // declaration would no longer match.
      if (!qualify_is_builtin_label(e->decl.name.text)) own_effects.push_back(e->decl.name.text);
      for (const auto& op : e->decl.ops) own_names.push_back(op.first);
    } else if (auto* s = std::get_if<DSig>(&d->desc)) {
      own_names.push_back(s->name.text);
    } else if (auto* eq = std::get_if<DEquation>(&d->desc)) {
      own_names.push_back(eq->name.text);
    } else if (auto* i = std::get_if<DInterface>(&d->desc)) {
      for (auto& n : interface_method_names(i->decl.body)) own_names.push_back(n);
    } else if (auto* o = std::get_if<DOnce>(&d->desc)) {
      // decl_value_name looks through the wrappers and gives nothing for an inner declaration that
      // is neither a signature nor an equation.
      if (auto n = decl_value_name(o->inner)) own_names.push_back(*n);
    }
  }
  auto qualify = [&](const std::string& n) { return Qname::qualify(q, n); };
  auto is_own = [&](const std::string& n) { return std::find(own_names.begin(), own_names.end(), n) != own_names.end(); };
  // Tells the notation code what a name stands for. The module's own definition wins over an
  // exposed one, and among several exposed entries for a name the first in the map wins. An empty
  // answer means that the name is neither.
  Notation::Designate designate = [&](const std::string& n) -> std::optional<ExprDesc> {
    if (is_own(n)) return ExprDesc(EVar{qualify(n)});
    for (const auto& [e, qn] : exposing)
      if (e == n) return ExprDesc(EVar{qn});
    return std::nullopt;
  };
  // An empty result drops the declaration; returning `d` shares the original node. Data types,
  // records, aliases and fixities take the second way, so their type and constructor names stay
  // unqualified.
  auto qualify_one = [&](const SurfaceDecl& d) -> std::optional<SurfaceDecl> {
    return std::visit(
        overloaded{
            [&](const DSig& s) -> std::optional<SurfaceDecl> { return mk_decl(qualify_sig(own_effects, qualify, s), d->span); },
            [&](const DEquation& e) -> std::optional<SurfaceDecl> {
              // Works on a copy, as the node may be shared with the caller's list. Only the
              // defined name changes here; parameters and body are carried over unrenamed.
              DEquation x = e;
              x.name.text = qualify(x.name.text);
              return mk_decl(std::move(x), d->span);
            },
            [&](const DNotation& n) -> std::optional<SurfaceDecl> {
              return mk_decl(DNotation{Notation::hygienic(designate, n.decl)}, d->span);
            },
            [&](const DInterface& i) -> std::optional<SurfaceDecl> {
              // Methods get qualified names, while the interface keeps its own plain name and
              // carries the module's qualifier in `note` instead. The body is cleared and refilled
              // in the same order, with members other than signatures and equations passed on.
              DInterface x = i;
              x.decl.body.clear();
              for (const auto& m : i.decl.body) {
                if (auto* s = std::get_if<DSig>(&m->desc)) {
                  x.decl.body.push_back(mk_decl(qualify_sig(own_effects, qualify, *s), m->span));
                } else if (auto* e = std::get_if<DEquation>(&m->desc)) {
                  DEquation y = *e;
                  y.name.text = qualify(y.name.text);
                  x.decl.body.push_back(mk_decl(std::move(y), m->span));
                } else {
                  x.decl.body.push_back(m);
                }
              }
              x.decl.note = q;
              return mk_decl(std::move(x), d->span);
            },
            [&](const DEffect& e) -> std::optional<SurfaceDecl> {
              DEffect x = e;
              if (!qualify_is_builtin_label(x.decl.name.text)) x.decl.name.text = qualify(x.decl.name.text);
              // Operations are qualified even under Mut and Concur, whose own names stay plain: an
              // operation `op` of Mut becomes qualify("op").
              for (auto& op : x.decl.ops) op.first = qualify(op.first);
              return mk_decl(std::move(x), d->span);
            },
            [&](const DImpl& i) -> std::optional<SurfaceDecl> {
              // An implementation is only marked with the qualifier of its module; its interface
              // name and its body are not rewritten here.
              DImpl x = i;
              x.decl.note = q;
              return mk_decl(std::move(x), d->span);
            },
            [&](const DNamespace& n) -> std::optional<SurfaceDecl> {
              DNamespace x = n;
              // Every member listed is renamed without checking own_names.
              for (auto& m : x.members) m = qualify(m);
              return mk_decl(std::move(x), d->span);
            },
            [&](const DOnce& o) -> std::optional<SurfaceDecl> {
              // The inner declaration and its DOnce wrapper are both rebuilt, each with its own
              // span. Anything but a signature or an equation inside is returned with the wrapper
              // it came in.
              if (auto* s = std::get_if<DSig>(&o.inner->desc))
                return mk_decl(DOnce{mk_decl(qualify_sig(own_effects, qualify, *s), o.inner->span)}, d->span);
              if (auto* e = std::get_if<DEquation>(&o.inner->desc)) {
                DEquation x = *e;
                x.name.text = qualify(x.name.text);
                return mk_decl(DOnce{mk_decl(std::move(x), o.inner->span)}, d->span);
              }
              return d;
            },
            [&](const DModule&) -> std::optional<SurfaceDecl> { return std::nullopt; },
            [&](const DImport&) -> std::optional<SurfaceDecl> { return std::nullopt; },
            [&](const DExport&) -> std::optional<SurfaceDecl> { return std::nullopt; },
            [&](const DPub&) -> std::optional<SurfaceDecl> { return std::nullopt; },
            [&](const DDerive&) -> std::optional<SurfaceDecl> { return std::nullopt; },
            [&](const DVariant&) -> std::optional<SurfaceDecl> { return d; },
            [&](const DData&) -> std::optional<SurfaceDecl> { return d; },
            [&](const DFixity&) -> std::optional<SurfaceDecl> { return d; },
            [&](const DRecord&) -> std::optional<SurfaceDecl> { return d; },
            [&](const DTypeAlias&) -> std::optional<SurfaceDecl> { return d; },
            [&](const DAssocType&) -> std::optional<SurfaceDecl> { return d; },
            [&](const DAssocEffect&) -> std::optional<SurfaceDecl> { return d; },
        },
        static_cast<const Surface::DeclDesc::Base&>(d->desc));
  };
  std::vector<SurfaceDecl> out;
  for (const auto& d : ds)
    if (auto x = qualify_one(d)) out.push_back(*x);
  return out;
}

// Gives one (plain name, qualified name) pair per exposed name, in source order and without
// removing duplicates. qualify_decls takes the first match, so the earlier import wins when two
// expose the same name. An import with no exposing list adds nothing.
Exposing_map exposing_map_of(const std::vector<SurfaceDecl>& decls) {
  Exposing_map out;
  for (const auto& d : decls)
    if (auto* i = std::get_if<DImport>(&d->desc); i && i->decl.exposing)
      for (const auto& n : *i->decl.exposing) out.emplace_back(n, Qname::qualify(qualifier_of_import(i->decl), n));
  return out;
}

namespace {
// `pub` records whether a DPub was passed on the way down, and survives a DOnce below it. It
// matters only for effects: a public effect adds its name and operations, a private one adds
// nothing. Data, records, aliases and interfaces are collected either way, and plain signatures
// and equations fall through to the empty case.
void collect_global_names(const SurfaceDecl& d, bool pub, std::vector<std::string>& acc) {
  std::visit(overloaded{
                 [&](const DPub& p) { collect_global_names(p.inner, true, acc); },
                 [&](const DOnce& o) { collect_global_names(o.inner, pub, acc); },
                 [&](const DData& x) {
                   acc.push_back(x.name.text);
                   for (const auto& c : x.cons) acc.push_back(c.name.text);
                 },
                 [&](const DRecord& x) { acc.push_back(x.decl.name.text); },
                 [&](const DTypeAlias& x) { acc.push_back(x.name.text); },
                 [&](const DInterface& x) {
                   acc.push_back(x.decl.name.text);
                   for (auto& n : interface_method_names(x.decl.body)) acc.push_back(n);
                 },
                 [&](const DEffect& x) {
                   if (!pub) return;
                   acc.push_back(x.decl.name.text);
                   for (const auto& op : x.decl.ops) acc.push_back(op.first);
                 },
                 [&](const auto&) {},
             },
             static_cast<const Surface::DeclDesc::Base&>(d->desc));
}
}  // namespace

// The reversal puts the latest declaration first, and reverses the names inside each one too. A
// data type T with constructors A and B followed by a record R is collected as T, A, B, R and
// returned as R, B, A, T.
std::vector<std::string> module_global_names(const std::vector<SurfaceDecl>& decls) {
  std::vector<std::string> acc;
  for (const auto& d : decls) collect_global_names(d, false, acc);
  std::reverse(acc.begin(), acc.end());
  return acc;
}

Diagnostic exposing_diag(const Span& span, bool is_private, const std::string& name, const std::string& module) {
  return mk_module_diag(span, is_private ? "exposing_private" : "exposing_unknown", {{"name", name}, {"module", module}});
}

// An environment without a profile counts as one where visibility words work; only the beginner
// profile turns them off.
bool visibility_applies(const CompileEnv& env) { return !env.profile || *env.profile != Profile::beginner; }

// Gives one warning per modifier word, and none unless the beginner profile is active and the file
// is the user's own.
std::vector<Diagnostic> inert_visibility_warnings(const CompileEnv& env, const std::string& file,
                                                  const SurfaceProgram& program) {
  std::vector<Diagnostic> out;
  if (visibility_applies(env) || !Provenance::is_user_file(Sym(file))) return out;
  for (const auto& [span, word] : program.modifier_words)
    out.push_back(Diagnostic::make("W0018", "visibility_inert", Severity::Warning, span, {{"word", word}}));
  return out;
}

// The first list holds effect names and operations as written, the second the operations alone in
// qualified form. A public effect Log with operation write gives {Log, write} and {qualify(q,
// write)}. Effects without DPub are skipped, so this needs the declarations before their wrappers
// are removed, unlike qualify_decls.
std::pair<std::vector<std::string>, std::vector<std::string>> pub_effect_surface(const std::string& q,
                                                                                 const std::vector<SurfaceDecl>& ds) {
  std::vector<std::string> names, ops;
  for (const auto& d : ds) {
    auto* p = std::get_if<DPub>(&d->desc);
    if (!p) continue;
    auto* e = std::get_if<DEffect>(&p->inner->desc);
    if (!e) continue;
    names.push_back(e->decl.name.text);
    for (const auto& op : e->decl.ops) {
      names.push_back(op.first);
      ops.push_back(Qname::qualify(q, op.first));
    }
  }
  return {names, ops};
}

// Peels DPub and DOnce in any order and depth. `cur` holds its own reference, so the node being
// looked at stays alive while the loop moves inward. Declarations that define no value, such as
// data types, give an empty result.
std::optional<std::string> decl_value_name(const SurfaceDecl& d) {
  SurfaceDecl cur = d;
  for (;;) {
    if (auto* p = std::get_if<DPub>(&cur->desc)) cur = p->inner;
    else if (auto* o = std::get_if<DOnce>(&cur->desc)) cur = o->inner;
    else break;
  }
  if (auto* s = std::get_if<DSig>(&cur->desc)) return s->name.text;
  if (auto* e = std::get_if<DEquation>(&cur->desc)) return e->name.text;
  return std::nullopt;
}

}  // namespace zorv::Pipeline
