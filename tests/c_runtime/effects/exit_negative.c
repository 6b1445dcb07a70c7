/*
 * Exits with -1 from the use of a bracket, while the acquired value 1 is still held.
 */
#include "kit.h"
static zorv acq(zorv u){ zorv_dec(u); return MK_INT(1); }
static zorv rel(zorv x){ zorv_dec(x); kit_say("release"); return kit_unit(); }
static zorv use(zorv x){ zorv_dec(x); kit_say("leaving"); zorv_sys_exit(MK_INT(-1)); }
int main(void){
  KIT_START();
  zorv_dec(zorv_bracket(kit_fn(acq, 1, 0), kit_fn(rel, 1, 0), kit_fn(use, 1, 0), kit_unit()));
  return 0;
}
