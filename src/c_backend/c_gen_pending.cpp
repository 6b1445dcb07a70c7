// The section calls of the driver and the compilers whose parts are not written yet. Each
// does nothing, answers the neutral value, or stops with an internal error naming what is
// missing; a part that arrives removes its definitions from here and defines them in its own
// file. One is a stand-in that lets the expression compiler run whole: a term inside a mutable
// region compiles as in value position.
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "c_backend/c_match.h"

namespace zorv::C_backend {

// The mutable-region runner: a computation in a region is run as a packaged computation
// until it comes; a loop goes through the loop lowering.
std::string Generator::cc_run(const Move_set& m, const CoreTerm& t) {
  const auto* p = std::get_if<Kind::Prim>(&strip(t)->kind);
  const auto* b = p ? std::get_if<Prim::Basic>(&p->prim) : nullptr;
  if (b && (b->op == Prim::Op::loopWhile || b->op == Prim::Op::forList))
    return fill("zorv_run_comp(%s)", {cc(m, lower_loop(strip(t)))});
  return fill("zorv_run_comp(%s)", {cc(m, t)});
}

}  // namespace zorv::C_backend
