// The effect-operation registry (operation name -> its effect) and the Core binding through
// which a program performs each declared operation.

#include "common/qname.h"
#include "core/core_term.h"
#include "elaborator/elaborator.h"
#include "support/strf.h"

namespace zorv::Elaborator {
namespace {

using namespace Surface;

// The operation's declared type with the effect added to its final result.
SurfaceType with_effect_result(const SurfaceType& t, const SurfaceType& effect) {
  SurfaceType u = ungroup_ty(t);
  if (const auto* a = std::get_if<TArrow>(&u->desc))
    return mk_type(TArrow{a->domain, with_effect_result(a->codomain, effect)}, u->span);
  return mk_type(TWith{u, {effect}}, Span::none);
}

int arrow_count(const SurfaceType& t) {
  int n = 0;
  SurfaceType u = ungroup_ty(t);
  while (const auto* a = std::get_if<TArrow>(&u->desc)) {
    ++n;
    u = ungroup_ty(a->codomain);
  }
  return n;
}

}  // namespace

void register_effect_ops(const std::vector<SurfaceDecl>& decls) {
  auto& regs = registries();
  regs.effect_ops.clear();
  for (const auto& [op, effect] : regs.prelude_effect_ops) regs.effect_ops.set(op, effect);
  for (const auto& [decl, span] : effect_decls_of(decls))
    for (const auto& [op, ty] : decl.ops) regs.effect_ops.set(Sym(op), Sym(decl.name.text));
}

Elab<std::vector<TopBinding>> effect_op_bindings(const Known_types* known, const IfaceEnv* ifaces,
                                                 const std::vector<SurfaceDecl>& decls) {
  return effect_op_bindings(known, ifaces, effect_decls_of(decls));
}

Elab<std::vector<TopBinding>> effect_op_bindings(const Known_types* known, const IfaceEnv* ifaces,
                                                 const std::vector<std::pair<Surface::EffectDecl, Span>>& effects) {
  std::vector<TopBinding> out;
  for (const auto& [decl, span] : effects) {
    SurfaceType effect = mk_type(TCon{decl.name.text}, Span::none);
    for (const auto& p : decl.params) effect = mk_type(Surface::TApp{effect, mk_type(TVar{p}, Span::none)}, Span::none);
    for (const auto& [op, written] : decl.ops) {
      Ty_settings s;
      s.known = known;
      s.ifaces = ifaces;
      if (decl.region_params.size() == 1) s.scope = decl.region_params.front();
      ZORV_TRY(type, elaborate_ty(s, with_effect_result(written, effect)));
      const int n = arrow_count(written);
      // The primitive carries the place of the operation's declared type: a Prelude
      // operation's body is then a wrapper body like any other, and an error it raises
      // (an array index out of bounds) is reported at the call in the user's file.
      const Span& at = written->span;
      std::vector<CoreTerm> args;
      for (int i = 0; i < n; ++i) args.push_back(Core::mk(Kind::Var{Sym(strf("$eff%d", i))}, Span::none));
      CoreTerm rhs =
          Core::mk(Kind::Prim{Prim::Perform{Sym(decl.name.text), Sym(Qname::bare_of(op)), n}, std::move(args)}, at);
      for (int i = n - 1; i >= 0; --i)
        rhs = Core::mk(Kind::Lam{Core::fab(Sym(strf("$eff%d", i))), std::nullopt, rhs}, Span::none);
      out.push_back(TopBinding{Sym(op), type, rhs, Span::none});
    }
  }
  return out;
}

}  // namespace zorv::Elaborator
