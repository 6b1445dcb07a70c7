/* Release under reference counting: a long list in constant C stack without the worklist,
   deep chains through the worklist on a small stack, arrays of long lists, immortal cells,
   and the freelist budget. Under Boehm release does nothing and only the shapes are built. */
#include <pthread.h>
#define CHECK(c) do{ if(!(c)){ fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); exit(1); } }while(0)

static int quick;

static zorv cons(zorv h, zorv t){ zorv c = zorv_alloc(CTAG_Cons, 2); CELL(c)->f[0] = h; CELL(c)->f[1] = t; return c; }
static zorv list_of(long n){ zorv l = S_Nil; for(long i = n; i > 0; i--) l = cons(MK_INT(i), l); return l; }
static zorv pair(zorv a, zorv b){ zorv c = zorv_alloc(CTAG_Pair, 2); CELL(c)->f[0] = a; CELL(c)->f[1] = b; return c; }

/* A chain nested through the first field: release cannot loop on it, so it nests up to
   the depth bound and defers the rest. */
static zorv left_chain(long n){ zorv v = S_Nil; for(long i = 0; i < n; i++) v = pair(v, zorv_str("x")); return v; }

#ifndef ZORV_BOEHM
static void* release_on_small_stack(void* arg){ zorv_dec(*(zorv*)arg); return 0; }
#endif
/* Releases v on a thread with a 1 MiB stack (2 MiB under the address sanitizer, whose
   frames are larger): an unbounded recursion over the chains built here would overflow it. */
static void release_small_stack(zorv v){
#ifdef ZORV_BOEHM
  zorv_dec(v);
#else
  pthread_attr_t a; pthread_t t;
  pthread_attr_init(&a);
#ifdef ZORV_ASAN
  pthread_attr_setstacksize(&a, 2u << 20);
#else
  pthread_attr_setstacksize(&a, 1u << 20);
#endif
  CHECK(pthread_create(&t, &a, release_on_small_stack, &v) == 0);
  pthread_join(t, 0);
  pthread_attr_destroy(&a);
#endif
}

int main(int argc, char** argv){
  /* Under valgrind and the address sanitizer the sizes shrink: they look for faulty
     accesses, not for the stack depth. */
  quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
  int rerun = !quick;  /* valgrind's --quick run cannot re-execute itself */
  (void)rerun;
#ifdef ZORV_ASAN
  quick = 1;
#endif
  zorv_test_start();
  long live0 = zorv_live;

  /* 0, Ints and singletons are never released */
  zorv_dec(0); zorv_dec(MK_INT(7)); zorv_dec(S_Nil); zorv_dec(S_Nil);

  /* a 15-million-element list: the spine is a loop, the worklist stays unused */
  long n = quick ? 200000 : 15000000;
  zorv l = list_of(n);
#ifndef ZORV_BOEHM
  CHECK(zorv_live == live0 + n);
#endif
  release_small_stack(l);
#ifndef ZORV_BOEHM
  CHECK(zorv_live == live0);
  CHECK(zorv_dec_wl_cap == 0);
#endif

  /* a chain through non-last fields goes through the worklist */
  long depth = quick ? 20000 : 100000;
  release_small_stack(left_chain(depth));
#ifndef ZORV_BOEHM
  CHECK(zorv_live == live0);
  CHECK(zorv_dec_wl_cap > 0 && zorv_dec_wl_n == 0);
#endif

  /* an array of 10,000 long lists, itself at the bottom of a deep chain */
  long nl = quick ? 1000 : 10000, len = quick ? 50 : 500;
  zorv arr = zorv_alloc(TAG_ARR, (int)(nl + 1));
  CELL(arr)->f[0] = nl;
  for(long i = 0; i < nl; i++) CELL(arr)->f[1 + i] = list_of(len);
  zorv deep = arr;
  for(long i = 0; i < 5000; i++) deep = pair(deep, MK_INT(i));
  release_small_stack(deep);
#ifndef ZORV_BOEHM
  CHECK(zorv_live == live0);
#endif

  /* an immortal cell survives any number of releases and is not counted live */
  zorv imm = pair(MK_INT(1), MK_INT(2));
  ZORV_IMM(CELL(imm));
  CHECK(zorv_live == live0);
  for(int i = 0; i < 100; i++) zorv_dec(imm);
  zorv_inc(imm);
  CHECK(GET_INT(CELL(imm)->f[1]) == 2);

#ifndef ZORV_BOEHM
  /* the freelist budget: parked cells never exceed a class's cap */
  const char* fl = getenv("ZORV_RC_FREELIST_MB");
  zorv many = list_of(300000);
  zorv_dec(many);
#if !defined(ZORV_LXR) && !defined(ZORV_NO_FREELIST) && !defined(ZORV_ASAN) /* ASan: dead cells go back to malloc */
  long parked = 0;
  for(Cell* c = zorv_free[2]; c; c = (Cell*)(intptr_t)c->rc) parked++;
  CHECK(parked <= (long)zorv_fl_cap[2]);
  if(fl && strcmp(fl, "0") == 0){
    for(int k = 0; k < NSC; k++) CHECK(zorv_free[k] == 0);
  } else {
    CHECK(zorv_fl_cap[0] == 131072 && zorv_fl_cap[15] == 15420 && parked == (long)zorv_fl_cap[2]);
  }
#endif
  /* the same program with no freelist budget: every dead cell goes back to the allocator */
  if(!fl && rerun){
    char* quick_argv[] = {argv[0], "--quick", 0};
    setenv("ZORV_RC_FREELIST_MB", "0", 1);
    execv("/proc/self/exe", quick_argv);
    perror("execv");
    return 1;
  }
#endif
  return 0;
}
