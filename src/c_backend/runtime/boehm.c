/* zorv runtime: Boehm conservative collector (boehm) */
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <gmp.h>
/* The program runs on a thread of its own (its stack, see the stack guard): with GC_THREADS,
   gc.h makes pthread_create the collector's, which registers the thread and scans its stack. */
#define GC_THREADS 1
#include <gc.h>

/* ---- the value word ---------------------------------------------------------------- */
/* An Int is the word with bit 0 set (63-bit payload); any other non-zero word points to a
   cell. The word 0 is "no value". */
typedef int64_t zorv;
typedef struct Cell { int64_t tag; zorv f[]; } Cell;

#define ZORV_BOEHM 1
#define ZORV_UNUSED __attribute__((unused))
#define ZORV_COLD __attribute__((cold, noinline))
/* Code that runs once per run (main, the collector's set-up, the program's own stack, the
   stack guard, the check of its final value), once per site (the interning of a site's name)
   or only on the way to a fatal stop: left unoptimised, it costs gcc the least, and no run is
   the slower. Not cold by itself: gcc would take what it alone calls (the program, from
   zorv_main) for code that seldom runs; the fatal stops add ZORV_COLD. */
#if defined(__GNUC__) && !defined(__clang__)
#define ZORV_ONCE __attribute__((noinline, optimize("O0")))
#else
#define ZORV_ONCE __attribute__((noinline))
#endif
/* `#if ZORV_REACHED(name)` inside a function: lines the unit keeps only when the program
   reaches `name` (the generator drops them otherwise); as written, they are compiled. */
#define ZORV_REACHED(name) 1
#define ZORV_FAST(x) __builtin_expect(!!(x), 1)

#define MK_INT(n) ((zorv)(((uint64_t)(int64_t)(n) << 1) | 1u))
#define GET_INT(v) ((int64_t)(v) >> 1)
#define IS_INT(v) ((int64_t)(v)&1)
#define IS_HEAP(v) (!((int64_t)(v)&1))
#define CELL(v) ((Cell*)(intptr_t)(v))
#define TAGOF(v) (CELL(v)->tag)
#define MK_BOOL(c) ((c) ? zorv_true : zorv_false)

/* ---- reserved tags (TAG_THUNK comes with the shared text) --------------------------- */
#define TAG_STR (-1)
#define TAG_FUN (-2)
#define TAG_CHAR (-3)
#define TAG_DBL (-5)
#define TAG_ARR (-6)
#define TAG_REF (-7)
#define TAG_BIG (-8)
#define TAG_ARRD (-9)
#define TAG_PERF (-10)
#define TAG_CLAUSE (-11)
#define TAG_CANCEL (-12)
#define TAG_COMP (-13)
#define TAG_CONT (-14)
#define TAG_RESUME (-15)
#define TAG_KS (-16)
#define BIG_FIELDS ((int)((sizeof(__mpz_struct) + sizeof(zorv) - 1) / sizeof(zorv)))
#define BIGPTR(v) ((mpz_ptr)(void*)&CELL(v)->f[0])

extern const signed char TAG_ARITY[];
static zorv zorv_true, zorv_false;
ZORV_UNUSED static long zorv_live=0;

/* ---- the collector's set-up ------------------------------------------------------------ */
/* The roots are the program's own data and bss and the threads' stacks: the shared
   libraries' data hold no value (GMP's blocks live in the cells and buffers that own them),
   and their scan at every collection cost more than the marking of a small live heap (a
   list filter spent half its collections there). The heap starts at 2 MiB unless
   GC_INITIAL_HEAP_SIZE says otherwise: with a divisor of 1 a smaller heap is collected every
   few hundred KiB of allocation, a larger one leaves the caches. */
extern char __data_start[], _end[];
ZORV_ONCE ZORV_UNUSED static void zorv_gc_init(void){
  GC_set_no_dls(1);
  GC_init();
  GC_add_roots(__data_start, _end);
  if(!getenv("GC_INITIAL_HEAP_SIZE")) GC_expand_hp((size_t)2 << 20);
}

/* ---- allocation --------------------------------------------------------------------- */
/* Set by main from ZORV_C_NO_ALLOC_FASTPATH: one collector call per cell, nothing atomic. */
static int zorv_no_alloc_fastpath=0;
/* Chains of same-size cells from GC_malloc_many, linked through their first word. Static,
   so the heads are roots and a chain survives a collection whole. */
static void* zorv_manyq[16];

/* Everything but the pop of a chain that holds a cell: refills it, takes raw-bits cells,
   large cells and the one-call-per-cell mode. */
static __attribute__((noinline)) zorv zorv_alloc_slow(int64_t tag, int n){
  size_t bytes=sizeof(Cell)+(size_t)n*sizeof(zorv);
  Cell* c;
  if(ZORV_FAST(!zorv_no_alloc_fastpath)){
    if(tag==TAG_DBL || tag==TAG_CHAR){
      /* The payload is raw bits: atomic, never chained. */
      c=(Cell*)GC_malloc_atomic(bytes);
      if(!c){ perror("zorv_alloc"); exit(1); }
      c->tag=tag; return (zorv)c;
    }
    if(n<16){
      void* q=zorv_manyq[n];
      if(!q) q=zorv_manyq[n]=GC_malloc_many(bytes);
      if(q){
        c=(Cell*)q;
        zorv_manyq[n]=GC_NEXT(q);
        c->tag=tag; return (zorv)c;
      }
    }
  }
  c=(Cell*)GC_malloc(bytes);
  if(!c){ perror("zorv_alloc"); exit(1); }
  c->tag=tag; return (zorv)c;
}
/* Inlined: most allocations are the pop of a non-empty chain (a short string's cell too,
   whose size is not a constant). Only the slow path fills a chain, and never in the
   one-call-per-cell mode, so the pop needs no test of that mode. */
static inline __attribute__((always_inline)) zorv zorv_alloc(int64_t tag, int n){
  void* q;
  if(n>=0 && n<16 && tag!=TAG_DBL && tag!=TAG_CHAR && ZORV_FAST((q=zorv_manyq[n]) != 0)){
    Cell* c=(Cell*)q;
    zorv_manyq[n]=GC_NEXT(q);
    c->tag=tag; return (zorv)c;
  }
  return zorv_alloc_slow(tag, n);
}

ZORV_UNUSED static zorv zorv_alloc_arrd(long n){
  Cell* c=(Cell*)GC_malloc_atomic(sizeof(Cell)+(size_t)(n+1)*sizeof(zorv));
  if(!c){ perror("zorv_alloc_arrd"); exit(1); }
  c->tag=TAG_ARRD; return (zorv)c;
}

/* A function, so that n is evaluated once. Every writer fills all bytes and the final zero. */
ZORV_UNUSED static char* zorv_strbuf(size_t n){
  char* p=(char*)(zorv_no_alloc_fastpath ? GC_malloc(n ? n : 1) : GC_malloc_atomic(n ? n : 1));
  if(!p){ perror("zorv_strbuf"); exit(1); }
  return p;
}
#define zorv_strbuf_free(p) ((void)(p))

/* GMP limbs live in the collected heap too. GMP calls these through pointers, only for values
   outside the immediates, and each is one collector call: unoptimised (ZORV_ONCE), they run
   as fast (a loop of 140-bit products and remainders took the same time), and gcc's
   optimisation of the three was a fiftieth of the compile of a small program. */
ZORV_ONCE ZORV_UNUSED static void* zorv_gmp_alloc(size_t n){
  void* p=zorv_no_alloc_fastpath ? GC_malloc(n) : GC_malloc_atomic(n);
  if(!p){ perror("zorv_gmp_alloc"); exit(1); }
  return p;
}
ZORV_ONCE ZORV_UNUSED static void* zorv_gmp_realloc(void* p, size_t old_size, size_t n){
  (void)old_size;
  void* q=GC_realloc(p, n);
  if(!q){ perror("zorv_gmp_realloc"); exit(1); }
  return q;
}
ZORV_ONCE ZORV_UNUSED static void zorv_gmp_free(void* p, size_t n){ (void)p; (void)n; }

/* ---- ownership: the collector owns every lifetime ----------------------------------- */
/* Always inlined, also into unoptimised code, which would otherwise call compiled copies. */
static inline __attribute__((always_inline)) zorv zorv_inc(zorv v){ return v; }
static inline __attribute__((always_inline)) void zorv_dec(zorv v){ (void)v; }
#define ZORV_IMM(c) ((void)(c))
#define ZORV_FREECELL(c, k) ((void)(c), (void)(k))
#define ZORV_UNIQ(c) 0
#define zorv_lxr_inc(v) (v)
#define zorv_lxr_dec(v) ((void)(v))
#define zorv_lxr_uniq(c) 0
#define ZORV_LXR_WRITE_BARRIER(holder, slot, value) ((void)0)
#define ZORV_LXR_REGISTER_ROOTS(base, count, stride) ((void)0)
#define ZORV_LXR_UNREGISTER_ROOTS(base) ((void)0)
#define ZORV_REUSE_HIT() ((void)0)
#define ZORV_REUSE_MISS() ((void)0)

ZORV_COLD ZORV_ONCE static void zorv_unwind_brackets(void);
ZORV_COLD ZORV_ONCE __attribute__((noreturn)) ZORV_UNUSED static void zorv_nonexhaustive(void){
  zorv_unwind_brackets();
  fprintf(stderr, ZORV_EF_non_exhaustive_case);
  exit(1);
}
