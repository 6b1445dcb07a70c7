/* Sum immediates: a constructor without fields, or with one Int field whose value fits
   46 bits, is a tagged word that is neither an Int nor a heap cell. */
#define CHECK(c) do{ if(!(c)){ fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); exit(1); } }while(0)

#ifdef ZORV_SUM_MACROS
/* The printer, through the generator's sum-immediate patches. */
static void check_print(const TyD* t, zorv v, const char* want){
  OBuf b={0, 0, 0};
  ob_need(&b, 0);
  if(t) ob_typed(&b, t, v); else ob_struct(&b, v);
  if(strcmp(b.p, want) != 0){ fprintf(stderr, "printed \"%s\", want \"%s\"\n", b.p, want); exit(1); }
  free(b.p);
}
#endif

int main(void){
  zorv_test_start();
#ifdef ZORV_SUM_MACROS
  static const int64_t pays[] = {0, 1, -1, 35184372088831LL, -35184372088832LL};
  for(unsigned i = 0; i < sizeof pays / sizeof pays[0]; i++){
    CHECK(ZORV_SUMPAY_FITS(pays[i]));
    zorv v = MK_SUM_PAY(CTAG_Box, pays[i]);
    CHECK(IS_SUM(v) && !IS_HEAP(v) && !IS_INT(v));
    CHECK(SUM_TAG(v) == CTAG_Box && SUM_PAY(v) == pays[i]);
  }
  CHECK(!ZORV_SUMPAY_FITS(35184372088832LL) && !ZORV_SUMPAY_FITS(-35184372088833LL));
  zorv n = MK_SUM(0xFFFF);
  CHECK(IS_SUM(n) && SUM_TAG(n) == 0xFFFF && SUM_PAY(n) == 0);
  CHECK(S_Nil == MK_SUM(CTAG_Nil) && MK_BOOL(1) == MK_SUM(CTAG_True));
  /* release and increment ignore sum immediates and Ints */
  zorv_dec(n); zorv_inc(n); zorv_dec(MK_INT(5));
  zorv c = zorv_alloc(CTAG_Pair, 2);
  CHECK(IS_HEAP(c) && !IS_SUM(c) && ((intptr_t)c & 3) == 0);
  CELL(c)->f[0] = MK_SUM_PAY(CTAG_Box, -3); CELL(c)->f[1] = S_Nil;
  check_print(0, c, "(Box (-3), [])");
  static const TyD int_t = {"Int", 0, 0, 0};
  static const TyD maybe_int = {"Maybe", 0, &int_t, 1};
  check_print(&maybe_int, MK_SUM_PAY(CTAG_Just, 7), "Just 7");
  check_print(&maybe_int, MK_SUM_PAY(CTAG_Just, -7), "Just (-7)");
  check_print(&maybe_int, S_Nothing, "Nothing");
  check_print(0, S_Unit, "()");
  check_print(0, MK_SUM_PAY(CTAG_Box, 12), "Box 12");
  zorv_dec(c);
#endif
#ifndef ZORV_BOEHM
  CHECK(zorv_live == 0);
#endif
  return 0;
}
