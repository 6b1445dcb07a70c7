// Register code: the steps of a Step instruction taken one by one, when one of them reaches
// a check of the budget or the clock. Out of line: the loop's compare and subtraction keep
// nothing for it in registers.
#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

// Each step at its node: a single step's node is the instruction's, several are in `aux`.
void Engine::regs_steps_at(const Rin& in) {
  if (in.cost == 1) {
    step_check(in.node->span);
    return;
  }
  for (uint32_t k = 0; k < in.cost; ++k) step_check(static_cast<const Code* const*>(in.aux)[k]->span);
}

}  // namespace zorv::Eval::machine_detail
