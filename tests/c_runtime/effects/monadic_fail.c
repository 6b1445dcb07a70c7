/*
 * Fails inside a bracket after its use has been suspended and resumed. The resource is 3 and the
 * handler answers 7, so use_1 divides 3 by 7 - 7 = 0 while the bracket is still open.
 */
#include "kit.h"
static zorv rel(zorv r){ kit_line(kit_cat(zorv_str("release "), kit_show(r))); return kit_unit(); }
static zorv use_1(zorv r, zorv a){
  kit_line(kit_cat(zorv_str("asked "), kit_show(zorv_inc(a))));
  zorv d=zorv_sub(a, MK_INT(7));
  zorv q=zorv_div(r, d);
  zorv_dec(a); zorv_dec(r); zorv_dec(d);
  return q;
}
static zorv use(zorv r){ return zorv_bind(kit_op("Ask", "ask", 0), kit_fn(use_1, 2, 1, r)); }
static zorv three(zorv u){ zorv_dec(u); return MK_INT(3); }
static zorv ask7(zorv rk){ return zorv_resume_q(rk, MK_INT(7)); }
int main(void){
  KIT_START();
  zorv b=zorv_bracket_m(kit_fn(three, 1, 0), kit_fn(rel, 1, 0), kit_fn(use, 1, 0), kit_unit());
  kit_line(kit_show(zorv_top_resolve(zorv_handle(b, kit_clauses(1, kit_clause("Ask", "ask", ask7, 0)), 0))));
  return 0;
}
