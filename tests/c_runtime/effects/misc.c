/*
 * Prints the random generator's result for several seeds, then tries sleep, a temporary directory,
 * the home directory and line input. Values that depend on the machine are reduced to True or
 * False.
 */
#include "kit.h"
static void step(zorv seed){
  static const TyD in={"Int", 0, 0, 0};
  static const TyD ints[]={in, in};
  static const TyD ty={"Pair", 0, ints, 2};
  kit_print(&ty, zorv_randnext(seed, CTAG_Pair));
  zorv_dec(seed);
}
int main(void){
  KIT_START();
  step(MK_INT(0));
  step(MK_INT(42));
  step(MK_INT(-1));
  /* This seed is too large for 64 bits. */
  step(zorv_big_lit("123456789012345678901234567890"));
  zorv_dec(zorv_sys_sleep(MK_INT(0), S_Unit));
  zorv d=zorv_mktempdir(CTAG_Ok, CTAG_Error);
  int there=kit_is(d, CTAG_Ok) && zorv_path_is(STRPTR(CELL(d)->f[0]), 1, 0);
  zorv_dec(d);
  printf("temp dir %s\n", there ? "True" : "False");
  zorv h=zorv_home_dir(CTAG_Just, S_Nothing);
  printf("%s\n", kit_is(h, CTAG_Just) ? "True" : "False");
  zorv_dec(h);
  kit_line(kit_cat(kit_cat(zorv_str("line ["), zorv_read_line()), zorv_str("]")));
  return 0;
}
