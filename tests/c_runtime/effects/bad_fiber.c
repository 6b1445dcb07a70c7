/*
 * Takes a fiber out of the zorv_run_concur call that spawned it and awaits it in a second call,
 * where the program is meant to end in failure.
 */
#include "kit.h"
static zorv reply(zorv r){
  if(kit_is(r, CTAG_Go)) return kit_field(r, 0);
  zorv_dec(r);
  return zorv_concur_cancel();
}
static zorv idle(zorv u){ zorv_dec(u); return MK_INT(1); }
static zorv spawn_idle(void){ return kit_op("Concur", "spawn", 1, kit_fn(idle, 1, 0)); }
static zorv second(zorv a, zorv b){ zorv_dec(a); return b; }
/* The first fiber travels as a capture and `second` drops it, so the one that leaks is the second
   spawned. */
static zorv first(zorv a){ return zorv_bind(spawn_idle(), kit_fn(second, 2, 1, a)); }
static zorv leak(zorv u){ zorv_dec(u); return zorv_bind(spawn_idle(), kit_fn(first, 1, 0)); }
static zorv wait_for(zorv f, zorv u){ zorv_dec(u); return zorv_bind(kit_op("Concur", "__await", 1, f), kit_fn(reply, 1, 0)); }
static zorv run(zorv f){ return zorv_run_concur(f, S_Unit, CTAG_Go, S_Stop, CTAG_Ok, CTAG_Error, CTAG_MkFiber, CTAG_MkGroup); }
/* Live to the failure that ends the program. */
static zorv leaked;
int main(void){
  KIT_START();
  leaked=zorv_top_resolve(run(kit_fn(leak, 1, 0)));
  kit_say("leaked");
  kit_line(kit_show(zorv_top_resolve(run(kit_fn(wait_for, 2, 1, zorv_inc(leaked))))));
  return 0;
}
