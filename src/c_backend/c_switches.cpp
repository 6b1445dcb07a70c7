// Reading the generator's switches, in the order they are consulted.
#include "c_backend/c_switches.h"

#include <cstdlib>

namespace zorv::C_backend {

namespace {

// Only the presence of the variable counts, not its value: ZORV_C_NO_TRMC=0 still switches the
// feature off.
bool set(const char* name) { return std::getenv(name) != nullptr; }
bool unset(const char* name) { return !set(name); }

}  // namespace

// Takes one snapshot of the environment. Later switches are computed from fields set earlier, so
// the assignments must keep their order.
Switches Switches::read() {
  Switches s;
  const char* mem = std::getenv("ZORV_C_MEM");
  // getenv returns null for a missing variable, and a std::string must not be built from null.
  std::string m = mem ? mem : "";
  // The match is exact, so a missing variable, an empty one or RC in capitals selects boehm.
  s.mem = m == "rc" || m == "lxr" ? m : "boehm";
  s.rc_mode = s.mem != "boehm";
  s.lxr_mode = s.mem == "lxr";
  s.trmc_on = unset("ZORV_C_NO_TRMC");
  s.builder_trmc_on = s.rc_mode && s.trmc_on && unset("ZORV_C_NO_BUILDER_TRMC");
  // ZORV_C_NO_LAZYCONS switches off this feature as well as lazycons_on below.
  s.lazyspec_on = unset("ZORV_C_NO_LAZYCONS") && unset("ZORV_C_NO_LAZYSPEC");
  s.native_loops_on = unset("ZORV_C_NO_NATIVE_LOOPS");
  // Starts a chain: without native loops there are no raw loops, and without those the guard
  // switches and boolcond_version_on are off too.
  s.raw_loops_on = s.native_loops_on && unset("ZORV_C_NO_RAW_LOOPS");
  s.guard_memo_on = s.raw_loops_on && unset("ZORV_C_NO_GUARD_MEMO");
  s.arr_imm_guard_on = s.raw_loops_on && unset("ZORV_C_NO_ARR_IMM_GUARD");
  s.boolcond_version_on = s.arr_imm_guard_on && unset("ZORV_C_NO_BOOLCOND_VERSION");
  s.fix_lane_on = unset("ZORV_C_NO_FIX_LANE") && unset("ZORV_NO_FIX64");
  s.lane_borrow_arg_on = unset("ZORV_C_NO_LANE_BORROW_ARG");
  s.rc_bool_scrut_elide_on = s.rc_mode && unset("ZORV_C_NO_RC_BOOL_SCRUT_ELIDE");
  s.rc_bool_cell_elide_on = s.rc_mode && unset("ZORV_C_NO_RC_BOOL_CELL_ELIDE");
  s.match_tree_on = unset("ZORV_C_NO_MATCH_TREE");
  s.sum_unbox_on = unset("ZORV_C_NO_SUM_UNBOX");
  s.enum_field_unbox_on = unset("ZORV_C_NO_ENUM_FIELD_UNBOX");
  s.reuse_ext_on = s.rc_mode && unset("ZORV_C_NO_REUSE_EXT");
  // This and the next two build on reuse_ext_on, which needs a reference-counting mode, so under
  // boehm they are all off.
  s.reuse_letrec_move_on = s.reuse_ext_on && unset("ZORV_C_NO_REUSE_LETREC_MOVE");
  s.husk_cross_on = s.reuse_ext_on && unset("ZORV_C_NO_HUSK_CROSS");
  s.claim_argsite_on = s.reuse_ext_on && unset("ZORV_C_NO_CLAIM_ARGSITE");
  s.borrow_on = s.rc_mode && unset("ZORV_C_NO_BORROW");
  s.lazycons_on = unset("ZORV_C_NO_LAZYCONS");
  s.rc_diag_on = s.rc_mode && !s.lxr_mode && set("ZORV_C_RC_DIAG");
  // Off while diagnostics run, and off under lxr, so it applies to plain rc only.
  s.dec_inline_on = s.rc_mode && !s.lxr_mode && !s.rc_diag_on && unset("ZORV_C_NO_DEC_INLINE");
  s.rc_drop_elide_on = s.rc_mode && unset("ZORV_C_NO_RC_DROP_ELIDE");
  s.whnf_elide_on = unset("ZORV_C_NO_WHNF_ELIDE");
  s.operand_force_elide_on = s.whnf_elide_on && unset("ZORV_C_NO_OPERAND_FORCE_ELIDE");
  s.int_params_on = unset("ZORV_C_NO_INT_PARAMS");
  s.run_case_on = unset("ZORV_C_NO_RUN_CASE");
  s.state_handlers_on = unset("ZORV_C_NO_STATE_HANDLERS");
  s.tail_block_on = s.state_handlers_on && unset("ZORV_C_NO_TAIL_BLOCK");
  s.tail_resume_on = s.state_handlers_on && unset("ZORV_C_NO_TAIL_RESUME");
  // Lets cc_prim emit the ZORV_PERFORM_K forms; when it is off, the ZORV_PERFORM_D forms are used.
  s.direct_clause_on = s.state_handlers_on && unset("ZORV_C_NO_DIRECT_CLAUSE");
  s.bool_cond_on = unset("ZORV_C_NO_BOOL_COND");
  s.debug_loops = set("ZORV_C_DEBUG_LOOPS");
  s.no_mimalloc = set("ZORV_C_NO_MIMALLOC");
  return s;
}

}  // namespace zorv::C_backend
