// Laziness-mode twins: library functions that differ from the one at fault only in laziness
// are named in a laziness mismatch, and the two rigid comparisons that report such mismatches
// for sections and constructor functions.
#include <algorithm>
#include <unordered_map>

#include "core/con_key.h"
#include "support/overloaded.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/name_visibility.h"
#include "typechecker/resolution/resolve.h"

namespace zorv::Typechecker {

namespace explain_twins_detail {

// Compares two types up to renaming of their unbound variables. The two maps hold the renaming in
// both directions and fill up as eq walks, so one value serves one comparison: pairs recorded
// before a mismatch stay recorded.
struct Alpha {
  bool through_lazy;
  std::unordered_map<int, int> left{8};
  std::unordered_map<int, int> right{8};

  // Keeps the renaming one-to-one. After pair(1, 7), a repeated pair(1, 7) holds, while pair(1, 8)
  // and pair(2, 7) both fail because one side is already taken.
  bool pair(int x, int y) {
    auto l = left.find(x);
    auto r = right.find(y);
    if (l == left.end() && r == right.end()) {
      left.emplace(x, y);
      right.emplace(y, x);
      return true;
    }
    return l != left.end() && r != right.end() && l->second == y && r->second == x;
  }

  bool eq(const Ity& a0, const Ity& b0) {
    check_type_depth();
    Ity a = deref(a0);
    Ity b = deref(b0);
    const auto* la = std::get_if<It::ILazy>(&a->desc);
    const auto* lb = std::get_if<It::ILazy>(&b->desc);
    if (la && lb) return eq(la->type, lb->type);
    // Exactly one side is lazy here. With through_lazy the wrapper is peeled and the comparison
    // goes on beneath it; without it the difference in laziness alone makes the types unequal.
    if (la || lb) return through_lazy && (la ? eq(la->type, b) : eq(a, lb->type));
    // Past this test both descriptions hold the same alternative, which is what lets the visitor
    // call std::get on b without checking.
    if (a->desc.index() != b->desc.index()) return false;
    return std::visit(
        overloaded{
            [&](const It::ICon& x) { return x.name == std::get<It::ICon>(b->desc).name; },
            [&](const It::IVar& x) {
              // Relies on deref having followed the links: std::get throws if a cell is not
              // Unbound.
              return pair(std::get<Unbound>(x.cell->state).id,
                          std::get<Unbound>(std::get<It::IVar>(b->desc).cell->state).id);
            },
            [&](const It::IApp& x) {
              const auto& y = std::get<It::IApp>(b->desc);
              return eq(x.head, y.head) && eq(x.arg, y.arg);
            },
            [&](const It::IArrow& x) {
              const auto& y = std::get<It::IArrow>(b->desc);
              // Both halves share the maps, so a -> a does not match b -> c: a is paired with b
              // first, and then refuses c.
              return eq(x.arg, y.arg) && eq(x.result, y.result);
            },
            [&](const It::IDict& x) {
              const auto& y = std::get<It::IDict>(b->desc);
              // The size test must come before the loop, which indexes y.args by the length of
              // x.args.
              if (x.iface != y.iface || x.args.size() != y.args.size()) return false;
              for (size_t i = 0; i < x.args.size(); ++i)
                if (!eq(x.args[i], y.args[i])) return false;
              return true;
            },
            [&](const It::IGen& x) { return x.index == std::get<It::IGen>(b->desc).index; },
            [&](const It::IForall& x) {
              const auto& y = std::get<It::IForall>(b->desc);
              // Binder names are compared literally; the renaming covers unbound variables only.
              return x.names == y.names && eq(x.body, y.body);
            },
            [&](const It::IComp& x) { return eq(x.result, std::get<It::IComp>(b->desc).result); },
            [](const It::ILazy&) { return false; },  // handled above
            [](const auto&) { return true; },        // the four constants
        },
        a->desc);
  }
};

TcResult<Unit> rigid_unify(const Tcx& ctx, const Span& span, const Ity& expected, const Ity& actual) {
  return lazy_fresh(ctx, false, 0, [&] {
    return lazy_rigid(ctx, [&] {
      return unify_go(ctx, span, {expected, actual}, {expected, actual}, {}, {std::nullopt, std::nullopt}, expected,
                      actual);
    });
  });
}

// Gives nothing both when there is no current origin and when its reason is something other than
// an argument position.
std::optional<std::string> arg_callee(const Tcx& ctx) {
  std::optional<ExpectOrigin> o = current_expect_origin(ctx);
  if (!o) return std::nullopt;
  if (const auto* a = std::get_if<Reason::ArgHere>(&o->reason)) return a->callee.str();
  return std::nullopt;
}

}  // namespace explain_twins_detail

bool alpha_equal(bool through_lazy, const Ity& a, const Ity& b) {
  return explain_twins_detail::Alpha{through_lazy}.eq(a, b);
}

std::vector<std::string> mode_twins(const Tcx& ctx, int level, const TcEnv& functions, const std::string& name) {
  // The search draws ids and may flatten family applications into holes; neither may
  // survive it, or two variables would later share an id in the id-keyed tables.
  Restore<int> ids(ctx->next_id);
  Restore<PList<FamilyHole>> holes(ctx->family_holes);
  // A qualified name is also searched by its last part: with the dot at index 4, "List.map" adds
  // "map". A dot at either end adds nothing.
  std::vector<std::string> forms{name};
  if (std::optional<size_t> dot = Qname::namespace_dot(name); dot && *dot > 0 && *dot + 1 < name.size())
    forms.push_back(name.substr(*dot + 1));
  // A name may stand for several functions, so the direct binding and every tdnr candidate, under
  // either form, each contribute a type to compare with.
  std::vector<Ity> candidates;
  for (const std::string& f : forms) {
    std::optional<DirectHit> hit = direct_cell(ctx, functions, Sym(f));
    if (const Scheme* s = direct_binding_of_cell(ctx, Sym(f), hit))
      candidates.push_back(instantiate(ctx, level, *s));
    for (const auto& [qname, scheme] : tdnr_candidates(ctx, functions, Sym(f)))
      candidates.push_back(instantiate(ctx, level, scheme));
  }
  if (candidates.empty()) return {};
  std::function<std::optional<std::string>(bool, Sym, const std::string&, const Scheme&)> twin =
      [&](bool, Sym q, const std::string& w, const Scheme& scheme) -> std::optional<std::string> {
    // Skips whatever goes by the searched name itself, so that a function is not offered as its
    // own twin.
    if (std::find(forms.begin(), forms.end(), q.str()) != forms.end()) return std::nullopt;
    Ity t = instantiate(ctx, level, scheme);
    for (const Ity& c : candidates)
      if (alpha_equal(true, c, t) && !alpha_equal(false, c, t)) return w;
    return std::nullopt;
  };
  std::vector<std::string> out = writable_functions(ctx, functions, twin);
  // std::unique drops only adjacent repeats, so the sort has to come first; it also fixes the
  // order of the names in the message.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Returns the result unchanged unless it is a single E0200 diagnostic with one of the two laziness
// notes, no twins attached yet, and at least one twin to name.
TcResult<Unit> attach_mode_twins(const Tcx& ctx, int level, const TcEnv& functions, const std::string& name,
                                 TcResult<Unit> result) {
  if (result.ok() || result.error().size() != 1) return result;
  const Diagnostic& d = result.error()[0];
  // A missing slot gives an empty optional, which compares unequal to both note keys below.
  std::optional<std::string> mode = Diagnostic::slot(d.slots, "mode_note_key");
  if (d.code != "E0200" || !(mode == "note_lazy_mode" || mode == "note_lazy_mode_lambda") ||
      Diagnostic::slot(d.slots, "mode_twins"))
    return result;
  std::vector<std::string> twins = mode_twins(ctx, level, functions, name);
  if (twins.empty()) return result;
  std::string joined;
  for (const std::string& t : twins) joined += (joined.empty() ? "" : " ") + t;
  // The diagnostic is copied because d refers into result; the copy keeps its other slots and
  // gains the twins as one space-separated string.
  Diagnostic out = d;
  out.slots.emplace_back("mode_twins", joined);
  return Err(Diagnostics{std::move(out)});
}

TcResult<Unit> confront_section(const Tcx& ctx, int level, const TcEnv& functions, const Span& span,
                                const Ity& expected, const Ity& actual) {
  using namespace explain_twins_detail;
  TcResult<Unit> r = rigid_unify(ctx, span, expected, actual);
  if (r.ok()) return r;
  // Twins are looked up only after a failure, and for the function whose argument is being
  // checked, not for the section.
  if (std::optional<std::string> callee = arg_callee(ctx))
    return attach_mode_twins(ctx, level, functions, *callee, std::move(r));
  return r;
}

TcResult<Unit> confront_con_fn(const Tcx& ctx, int level, const TcEnv& functions, const Span& span,
                               const CoreTerm& term, const Ity& first, const Ity& second) {
  using namespace explain_twins_detail;
  TcResult<Unit> r = rigid_unify(ctx, span, first, second);
  const auto* con = std::get_if<Kind::Con>(&term->kind);
  // A failure on a term that is not a constructor goes back as it is, since there is no
  // constructor name to explain it with.
  if (r.ok() || !con) return r;
  std::string name = Con_key::display(con->key.view());
  r = name_var_subject(ctx, Sym(name), second, std::move(r));
  // Each step takes over the result of the one before. The twins come last because
  // attach_mode_twins decides by the slots it finds on the diagnostic.
  r = lazy_mode_lambda(ctx, name, first, second, std::move(r));
  if (std::optional<std::string> callee = arg_callee(ctx))
    return attach_mode_twins(ctx, level, functions, *callee, std::move(r));
  // Consulted only when no argument origin names a callee. The note recorded for this span brings
  // its own function environment, which is searched in place of the one passed in.
  if (const std::shared_ptr<const ConFnNote>* note = ctx->con_fn_notes.find(span); note && *note)
    return attach_mode_twins(ctx, level, (*note)->functions, (*note)->callee, std::move(r));
  return r;
}

}  // namespace zorv::Typechecker
