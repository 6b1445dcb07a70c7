/*
 * Makes a root fibre await a child that yields once and then throws, so the child never returns a
 * value. The root prints "waiting" before it awaits, and main prints a number only if the run
 * resolves to one.
 */
#include "kit.h"
static zorv reply(zorv r){
  if(kit_is(r, CTAG_Go)) return kit_field(r, 0);
  zorv_dec(r);
  return zorv_concur_cancel();
}
static zorv child_1(zorv u){ zorv_dec(u); return kit_op("Throw", "throw", 1, zorv_str("child failed")); }
static zorv child(zorv u){
  zorv_dec(u);
  return zorv_bind(zorv_bind(kit_op("Concur", "__yield", 0), kit_fn(reply, 1, 0)), kit_fn(child_1, 1, 0));
}
static zorv root_1(zorv c){ kit_say("waiting"); return zorv_bind(kit_op("Concur", "__await", 1, c), kit_fn(reply, 1, 0)); }
static zorv root(zorv u){ zorv_dec(u); return zorv_bind(kit_op("Concur", "spawn", 1, kit_fn(child, 1, 0)), kit_fn(root_1, 1, 0)); }
int main(void){
  KIT_START();
  zorv v=zorv_run_concur(kit_fn(root, 1, 0), S_Unit, CTAG_Go, S_Stop, CTAG_Ok, CTAG_Error, CTAG_MkFiber, CTAG_MkGroup);
  kit_line(kit_show(zorv_top_resolve(v)));
  return 0;
}
