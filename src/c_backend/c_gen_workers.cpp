// Workers and world primitives: which primitives denote actions on the world, and which
// top-level functions get a second C function whose parameters or result travel unboxed.
#include "c_backend/c_gen.h"

namespace zorv::C_backend {

bool Generator::world_prim(const CorePrim& p) const {
  if (const auto* b = std::get_if<Prim::Basic>(&p)) {
    using Prim::Op;
    return b->op == Op::printLine || b->op == Op::putStr || b->op == Op::readLine || b->op == Op::getArgs ||
           b->op == Op::clockMillis;
  }
  if (std::holds_alternative<Prim::Sys>(p)) return true;
  if (const auto* e = std::get_if<Prim::Perform>(&p)) {
    if (e->effect.view() == "Mut") return true;
    // With handlers in the program a throw is an ordinary operation that they may catch.
    return e->effect.view() == "Throw" && e->op.view() == "throw" && !uses_effects;
  }
  return false;
}

std::optional<Lane> Generator::kind_of_ty(const CoreType& t) const {
  if (std::holds_alternative<Ty::Double>(t->desc)) return Lane{true, false, 0};
  if (auto fix = fix_ty_of(t); fix && sw.fix_lane_on) return Lane{false, fix->first, fix->second};
  return std::nullopt;
}

std::optional<std::pair<std::vector<CoreType>, CoreType>> Generator::arrow_spine(int n, const CoreType& t) {
  std::vector<CoreType> params;
  CoreType rest = t;
  for (; n > 0; --n) {
    const auto* a = std::get_if<Ty::Arrow>(&rest->desc);
    if (!a) return std::nullopt;
    params.push_back(a->arg);
    rest = a->result;
  }
  return std::make_pair(std::move(params), rest);
}

void Generator::analyse_workers() {
  // A program with handlers or concurrency has no workers: its calls may be resumed.
  if (uses_effects) return;
  for (const auto& [f, rhs] : defs) {
    if (!is_reachable(f) || worker_params.contains(f)) continue;
    const int n = C_ownership::arity_of(rhs);
    if (n < 1) continue;
    auto declared = top_types.find(f);
    if (declared == top_types.end() || !declared->second) continue;
    const CoreType& t = *declared->second;
    if (std::holds_alternative<Ty::Forall>(t->desc)) continue;
    auto sp = arrow_spine(n, t);
    if (!sp) continue;
    std::vector<std::optional<Lane>> lanes;
    bool any = false;
    for (const CoreType& p : sp->first) {
      lanes.push_back(kind_of_ty(p));
      any = any || lanes.back().has_value();
    }
    std::optional<Lane> res = kind_of_ty(sp->second);
    if (!res && !any) continue;
    worker_params.insert(f, std::move(lanes));
    worker_result[f] = res;
  }
}

std::optional<Worker> Generator::worker_of(Sym f) const {
  const auto* lanes = worker_params.find(f);
  if (!lanes) return std::nullopt;
  auto r = worker_result.find(f);
  return Worker{*lanes, r == worker_result.end() ? std::nullopt : r->second};
}

}  // namespace zorv::C_backend
