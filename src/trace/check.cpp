// What a trace is checked with: the interpreter's value of the traced line and the verdict
// on the traced result, and the quick way a primitive applied to literals is evaluated.
#include "core/prim.h"
#include "eval/eval.h"
#include "eval/prims.h"
#include "eval/spec_equal.h"
#include "support/overloaded.h"
#include "trace/trace.h"

namespace zorv::Trace {

// Takes only a qualified variable applied to as many literals as the primitive's arity. Another
// shape, or a primitive that reports an error, gives nullopt.
std::optional<SurfaceExpr> prim_on_literals(const std::vector<std::pair<std::string, CorePrim>>& table,
                                            const SurfaceExpr& e) {
  auto [head, args] = spine(e);
  const auto* q = std::get_if<Surface::EQualVar>(&head->desc);
  if (!q) return std::nullopt;
  const CorePrim* prim = nullptr;
  // The loop does not stop at a match, so with duplicate names the last entry of the table wins.
  for (const auto& [name, p] : table)
    if (name == q->name) prim = &p;
  // The arity must match exactly: a two-argument primitive given one or three literals is refused.
  if (!prim || !std::holds_alternative<Prim::Basic>(*prim) || Core::prim_arity(*prim) != int(args.size()))
    return std::nullopt;
  Bridge bridge = new_bridge();
  Gc_vector<Value> vals;
  for (const auto& a : args) {
    if (!std::holds_alternative<Surface::ELit>(a->desc)) return std::nullopt;
    vals.push_back(to_value(bridge, a));
  }
  auto r = Prims::exec_prim(Span::none, *prim, std::span<const Value>(vals.data(), vals.size()));
  if (!r.ok()) return std::nullopt;
  return readback(r.value());
}

// Evaluation alone may leave unevaluated parts inside the value, so it is forced deeply under the
// same limits. A failure in either step gives nullopt, which verdict turns into Unknown.
std::optional<Value> interpreter_value(const CoreTerm& program, const RunLimits& limits) {
  auto v = Eval::eval(program, limits, nullptr, true);
  if (!v.ok()) return std::nullopt;
  auto deep = Eval::deep_force_value(limits, v.value());
  if (!deep.ok()) return std::nullopt;
  return deep.value();
}

// Differ needs two values that were really compared; a missing value on either side, or an
// incomparable pair, stays Unknown.
Verdict verdict(const Outcome::Traced& traced, const std::optional<Value>& want) {
  if (!want || traced.final_value.empty()) return Verdict::Unknown;
  return std::visit(overloaded{[](const Spec_equal::Same&) { return Verdict::Same; },
                               [](const Spec_equal::Different&) { return Verdict::Differ; },
                               [](const Spec_equal::Incomparable&) { return Verdict::Unknown; }},
                    Spec_equal::val_equal(traced.final_value.front(), *want));
}

}  // namespace zorv::Trace
