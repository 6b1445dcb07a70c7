/* Sum immediates: a constructor without fields, or with one Int field whose value fits
   46 bits, is a tagged word that is neither an Int nor a heap cell. */
#define CHECK(c) do{ if(!(c)){ fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); exit(1); } }while(0)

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
  zorv_dec(c);
#endif
#ifndef ZORV_BOEHM
  CHECK(zorv_live == 0);
#endif
  return 0;
}
