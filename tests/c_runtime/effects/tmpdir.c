/*
 * Runs echo with "hi" and prints the result as a String paired with a String and an Int.
 */
#include "kit.h"
int main(void){
  KIT_START();
  static const TyD str={"String", 0, 0, 0}, in={"Int", 0, 0, 0};
  static const TyD inner[]={str, in};
  static const TyD outer[]={str, {"Pair", 0, inner, 2}};
  static const TyD ty={"Pair", 0, outer, 2};
  zorv prog=zorv_str("echo"), args=kit_cons(zorv_str("hi"), zorv_inc(S_Nil));
  kit_print(&ty, zorv_run_process(prog, args, CTAG_Pair, CTAG_Cons));
  zorv_dec(prog); zorv_dec(args);
  return 0;
}
