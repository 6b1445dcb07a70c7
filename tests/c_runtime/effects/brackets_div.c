/*
 * Runs two nested brackets around a division by zero. The outer one acquires 1, and its use opens
 * an inner one that acquires 2. The innermost use computes 2 - 2 and divides 1 by that 0 with both
 * brackets still open.
 */
#include "kit.h"
static zorv acq_outer(zorv u){ zorv_dec(u); kit_say("acquire outer"); return MK_INT(1); }
static zorv rel_outer(zorv x){ zorv_dec(x); kit_say("release outer"); return kit_unit(); }
static zorv rel_inner(zorv x){ zorv_dec(x); kit_say("release inner"); return kit_unit(); }
static zorv acq_inner(zorv u){ zorv_dec(u); return MK_INT(2); }
static zorv use_inner(zorv x, zorv y){
  kit_say("use");
  zorv d=zorv_sub(y, MK_INT(2));
  kit_line(kit_show(zorv_div(x, d)));
  return kit_unit();
}
static zorv use_outer(zorv x){
  return zorv_bracket(kit_fn(acq_inner, 1, 0), kit_fn(rel_inner, 1, 0), kit_fn(use_inner, 2, 1, x), kit_unit());
}
int main(void){
  KIT_START();
  zorv_dec(zorv_bracket(kit_fn(acq_outer, 1, 0), kit_fn(rel_outer, 1, 0), kit_fn(use_outer, 1, 0), kit_unit()));
  kit_say("not reached");
  return 0;
}
