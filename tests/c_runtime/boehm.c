/* The Boehm strategy: a string slice keeps its root's bytes through an interior pointer
   across collections, chained allocation gives cleared cells, and the free-space divisor
   is the user's when GC_FREE_SPACE_DIVISOR is set. */
#define CHECK(c) do{ if(!(c)){ fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); exit(1); } }while(0)

#ifdef ZORV_BOEHM
static zorv slice;
static char* interior;
__attribute__((noinline)) static void make_slices(void){
  zorv root = zorv_str("0123456789abcdefghijklmnopqrstuvwxyz");
  zorv mid = zorv_str_slice(root, STRPTR(root) + 10, 20);
  slice = zorv_str_slice(mid, STRPTR(mid) + 5, 10);
  /* a bare buffer reachable only through a pointer into its middle */
  char* buf = zorv_strbuf(64);
  memset(buf, 'q', 63); buf[63] = 0;
  interior = buf + 40;
}
__attribute__((noinline)) static void churn(void){
  for(int i = 0; i < 200000; i++){
    char* b = zorv_strbuf(100);
    memset(b, 'x', 100);
    zorv c = zorv_alloc(CTAG_Pair, 2);
    CELL(c)->f[0] = MK_INT(i);
  }
}
#endif

int main(int argc, char** argv){
  (void)argc; (void)argv;
  zorv_test_start();
#ifdef ZORV_BOEHM
  CHECK(GC_get_all_interior_pointers());
  make_slices();
  CHECK(CELL(slice)->f[2] != 0 && CELL(CELL(slice)->f[2])->f[2] == 0);
  GC_gcollect();
  churn();
  GC_gcollect();
  churn();
  CHECK(STRLEN(slice) == 10 && memcmp(STRPTR(slice), "fghijklmno", 10) == 0);
  CHECK(interior[-40] == 'q' && strlen(interior) == 23);

  /* a chained cell arrives cleared but for its tag */
  for(int n = 0; n < 16; n++){
    zorv c = zorv_alloc(CTAG_Node, n);
    CHECK(TAGOF(c) == CTAG_Node);
    for(int i = 0; i < n; i++) CHECK(CELL(c)->f[i] == 0);
  }

  /* The second run: the user's divisor stands, and without the fast path (one collector
     call per cell, nothing atomic) every check above still holds. */
  const char* div = getenv("GC_FREE_SPACE_DIVISOR");
  if(div){
    CHECK(GC_get_free_space_divisor() == (unsigned long)atol(div));
    CHECK(zorv_no_alloc_fastpath == 1);
  } else {
    CHECK(GC_get_free_space_divisor() == 1 && zorv_no_alloc_fastpath == 0);
    setenv("GC_FREE_SPACE_DIVISOR", "3", 1);
    setenv("ZORV_C_NO_ALLOC_FASTPATH", "", 1);
    execv("/proc/self/exe", argv);
    perror("execv");
    return 1;
  }
#endif
  return 0;
}
