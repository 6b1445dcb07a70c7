// Why a result is previewed instead of printed through `show`.
#include <gtest/gtest.h>

#include "repl/preview.h"

namespace zorv::Repl {
namespace {

using namespace Core;

// A variable counts as free wherever it sits in the type: under an application, an arrow, a lazy
// type, a computation's result or a dictionary's arguments. `List a` alone is therefore free,
// while the same `List a` under a Forall that binds `a` is not.
TEST(Preview, FreeTypeVariables) {
  CoreType a = ty_var(Sym("a"));
  CoreType list_a = ty_app(ty_named(Sym("List")), a);
  const std::pair<CoreType, bool> cases[] = {
      {ty_int(), false},
      {ty_named(Sym("Unit")), false},
      {a, true},
      {list_a, true},
      {ty_arrow(ty_int(), a), true},
      {ty_lazy(a), true},
      {ty(Ty::Forall{{Sym("a")}, list_a}), false},
      {ty(Ty::Comp{CoreEffectRow{{}, Sym("e"), false}, ty_int()}), false},  // the row does not count
      {ty(Ty::Comp{CoreEffectRow{}, a}), true},
      {ty(Ty::Dict{Sym("Show"), {a}}), true},
  };
  for (const auto& [type, free] : cases) EXPECT_EQ(ty_has_free_var(type), free) << pp_ty(type);
}

// The two diagnostics share code and name and differ only in their `iface` argument, so the cause
// must come from that argument, found even behind an unrelated diagnostic. A free variable in the
// type takes precedence: with the same `Show` diagnostic, `Box` gives No_instance and `a` gives
// Unresolved.
TEST(Preview, CauseOfAPreview) {
  Diagnostic no_show = Diagnostic::make("E0200", "no_instance", Severity::Error, Span::none, {{"iface", "Show"}});
  Diagnostic other = Diagnostic::make("E0200", "no_instance", Severity::Error, Span::none, {{"iface", "Eq"}});
  CoreType box = ty_named(Sym("Box"));
  EXPECT_EQ(preview_cause("Show", box, {other, no_show}), PreviewCause::No_instance);
  EXPECT_EQ(preview_cause("Show", box, {other}), PreviewCause::Unknown);
  EXPECT_EQ(preview_cause(std::nullopt, box, {no_show}), PreviewCause::Unknown);
  EXPECT_EQ(preview_cause("Show", ty_var(Sym("a")), {no_show}), PreviewCause::Unresolved);

  // A printer name that no interface declares as a method yields nullopt, the input that gives
  // Unknown above.
  IfaceEnv ifaces = empty_iface_env();
  ifaces.methods.insert(Sym("show"), Sym("Show"));
  EXPECT_EQ(printer_iface(ifaces, "show"), "Show");
  EXPECT_EQ(printer_iface(ifaces, "display"), std::nullopt);
}

}  // namespace
}  // namespace zorv::Repl
