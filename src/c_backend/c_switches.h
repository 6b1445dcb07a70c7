// The C generator's switches, read from the environment at every call of `C_backend::emit`.
// Every `ZORV_C_NO_` switch, `ZORV_C_RC_DIAG`, `ZORV_C_DEBUG_LOOPS`, `ZORV_NO_FIX64` and
// `ZORV_C_NO_MIMALLOC` act on presence alone (any value, also "" and "0"); `ZORV_C_MEM` is
// the strategy, and only the exact words "rc" and "lxr" select reference counting.
#pragma once

#include <string>

namespace zorv::C_backend {

struct Switches {
  std::string mem = "boehm";  // "boehm", "rc" or "lxr"
  bool rc_mode = false;       // "rc" or "lxr": precise reference counting
  bool lxr_mode = false;      // "lxr": reference counting over the mark-region heap

  // Each flag holds when its own switch is unset and its prerequisites hold; a switch
  // behind a false prerequisite is not consulted. Those tied to rc_mode are off under boehm.
  bool trmc_on = false;
  bool builder_trmc_on = false;
  bool lazyspec_on = false;
  bool native_loops_on = false;
  bool raw_loops_on = false;
  bool guard_memo_on = false;
  bool arr_imm_guard_on = false;
  bool boolcond_version_on = false;
  bool fix_lane_on = false;
  bool lane_borrow_arg_on = false;
  bool rc_bool_scrut_elide_on = false;
  bool rc_bool_cell_elide_on = false;
  bool match_tree_on = false;
  bool sum_unbox_on = false;
  bool enum_field_unbox_on = false;
  bool reuse_ext_on = false;
  bool reuse_letrec_move_on = false;
  bool husk_cross_on = false;
  bool claim_argsite_on = false;
  bool borrow_on = false;
  bool lazycons_on = false;
  bool rc_diag_on = false;
  bool dec_inline_on = false;
  bool rc_drop_elide_on = false;
  bool whnf_elide_on = false;
  bool operand_force_elide_on = false;
  bool int_params_on = false;
  bool run_case_on = false;
  bool state_handlers_on = false;
  bool tail_block_on = false;
  bool tail_resume_on = false;
  bool direct_clause_on = false;
  // The initial value of the generator's mutable cell (`Generator::bool_cond_on`).
  bool bool_cond_on = false;

  // Read by others: the loop planners' trace switch, and the define copied into the unit.
  bool debug_loops = false;
  bool no_mimalloc = false;

  static Switches read();
};

}  // namespace zorv::C_backend
