/* Builds a list of the Ints 1..n, sums it and drops it (argv[1] = n). */
static zorv cons(zorv h, zorv t){ zorv c = zorv_alloc(CTAG_Cons, 2); CELL(c)->f[0] = h; CELL(c)->f[1] = t; return c; }

int main(int argc, char** argv){
  zorv_test_start();
  long n = argc > 1 ? atol(argv[1]) : 10000000;
  zorv l = S_Nil;
  for(long i = n; i > 0; i--) l = cons(MK_INT(i), l);
  int64_t s = 0;
  for(zorv p = l; IS_HEAP(p) && p && TAGOF(p) == CTAG_Cons; p = CELL(p)->f[1]) s += GET_INT(CELL(p)->f[0]);
  zorv_dec(l);
  printf("%lld\n", (long long)s);
  return 0;
}
