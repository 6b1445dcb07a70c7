/*
 * Uses one resume closure twice: the clause resumes with 1, then again passes that outcome to the
 * same closure. The extra count keeps rk alive for the second call.
 */
#include "kit.h"
static zorv ask(void){ return kit_op("Ask", "ask", 0); }
static zorv twice_2(zorv a, zorv b){ return zorv_add(a, b); }
static zorv twice_1(zorv a){ return zorv_bind(ask(), kit_fn(twice_2, 2, 1, a)); }
static zorv twice(void){ return zorv_bind(ask(), kit_fn(twice_1, 1, 0)); }
static zorv again(zorv rk, zorv x){ return zorv_resume_q(rk, x); }
static zorv ask_twice(zorv rk){ return zorv_bind(zorv_resume_q(zorv_inc(rk), MK_INT(1)), kit_fn(again, 2, 1, rk)); }
int main(void){
  KIT_START();
  kit_say("before");
  kit_line(kit_show(zorv_top_resolve(zorv_handle(twice(), kit_clauses(1, kit_clause("Ask", "ask", ask_twice, 0)), 0))));
  return 0;
}
