/*
 * Runs a bracket whose use asks a handler for a number and throws if the answer exceeds the
 * resource. The answer is 7: with resource 5 the use throws "too big", and with 9 it gives 7 + 9 =
 * 16.
 */
#include "kit.h"
static zorv rel(zorv r){ kit_line(kit_cat(zorv_str("release "), kit_show(r))); return kit_unit(); }
static zorv use_1(zorv r, zorv a){
  kit_line(kit_cat(zorv_str("asked "), kit_show(zorv_inc(a))));
  int big=zorv_icmp(a, r) > 0;
  zorv v=big ? kit_op("Throw", "throw", 1, zorv_str("too big")) : zorv_add(a, r);
  zorv_dec(a); zorv_dec(r);
  return v;
}
static zorv use(zorv r){ return zorv_bind(kit_op("Ask", "ask", 0), kit_fn(use_1, 2, 1, r)); }
static zorv acquire(zorv r, zorv u){ zorv_dec(u); return r; }
static zorv body(zorv r, zorv u){ return zorv_bracket_m(kit_fn(acquire, 2, 1, zorv_inc(r)), kit_fn(rel, 1, 0), kit_fn(use, 1, 0), u); }
static zorv ask7(zorv rk){ return zorv_resume_q(rk, MK_INT(7)); }
static void report(zorv r){
  if(kit_is(r, CTAG_Ok)) kit_line(kit_cat(zorv_str("ok "), kit_show(kit_field(r, 0))));
  else kit_line(kit_cat(zorv_str("error "), kit_field(r, 0)));
}
static zorv run(int64_t r){
  /* The catch sits inside the Ask handler, so the ask leaves both bracket and catch and resumes
     within them. */
  zorv c=zorv_catch_m(kit_fn(body, 2, 1, MK_INT(r)), kit_unit(), CTAG_Ok, CTAG_Error);
  return zorv_top_resolve(zorv_handle(c, kit_clauses(1, kit_clause("Ask", "ask", ask7, 0)), 0));
}
int main(void){
  KIT_START();
  report(run(5));
  report(run(9));
  return 0;
}
