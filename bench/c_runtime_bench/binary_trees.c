/* Binary trees: a long-lived tree of depth 20 while trees of depth 4 to 20 are built,
   checked and dropped, 2^(20-d) of each depth (argv[1] = the maximal depth). */
static zorv node(zorv l, zorv r){ zorv c = zorv_alloc(CTAG_Pair, 2); CELL(c)->f[0] = l; CELL(c)->f[1] = r; return c; }
static zorv make(int d){ return d == 0 ? node(S_Leaf, S_Leaf) : node(make(d - 1), make(d - 1)); }
static long check(zorv t){
  if(!IS_HEAP(t) || TAGOF(t) != CTAG_Pair) return 0;
  return 1 + check(CELL(t)->f[0]) + check(CELL(t)->f[1]);
}

int main(int argc, char** argv){
  zorv_test_start();
  int max = argc > 1 ? atoi(argv[1]) : 20;
  zorv stretch = make(max + 1);
  printf("stretch tree of depth %d\t check: %ld\n", max + 1, check(stretch));
  zorv_dec(stretch);
  zorv long_lived = make(max);
  for(int d = 4; d <= max; d += 2){
    long iters = 1L << (max - d), total = 0;
    for(long i = 0; i < iters; i++){ zorv t = make(d); total += check(t); zorv_dec(t); }
    printf("%ld\t trees of depth %d\t check: %ld\n", iters, d, total);
  }
  printf("long lived tree of depth %d\t check: %ld\n", max, check(long_lived));
  zorv_dec(long_lived);
  return 0;
}
