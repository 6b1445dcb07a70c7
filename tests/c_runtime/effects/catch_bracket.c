/*
 * Throws "boom" from the use of a bracket that acquired 5 and catches it outside the bracket, so
 * that main can print the outcome by its Ok or Error tag.
 */
#include "kit.h"
static zorv acq(zorv u){ zorv_dec(u); return MK_INT(5); }
static zorv rel(zorv x){ zorv_dec(x); kit_say("release"); return kit_unit(); }
static zorv use(zorv x){ zorv_dec(x); kit_say("use"); zorv_do_throw(zorv_str("boom")); }
static zorv body(zorv u){ return zorv_bracket(kit_fn(acq, 1, 0), kit_fn(rel, 1, 0), kit_fn(use, 1, 0), u); }
int main(void){
  KIT_START();
  zorv r=zorv_catch(kit_fn(body, 1, 0), kit_unit(), CTAG_Ok, CTAG_Error);
  if(kit_is(r, CTAG_Ok)) kit_line(kit_cat(zorv_str("ok "), kit_show(kit_field(r, 0))));
  else kit_line(kit_cat(zorv_str("err "), kit_field(r, 0)));
  return 0;
}
