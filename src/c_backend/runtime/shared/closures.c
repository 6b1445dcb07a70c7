
/* ---- closures, thunks and computations ---------------------------------------------- */
/* Closure (TAG_FUN): f[0] code, f[1] arity, f[2] captured count, then the captures; always
   3 + arity fields, so a partial application fills the next slot of a fresh copy.
   Thunk (TAG_THUNK): f[0] state (0 pending, 1 computed, 2 being computed), f[1] the code
   while pending and the value once computed, f[2] captured count, then the captures.
   Computation (TAG_COMP): f[0] code, f[1] captured count, then the captures. */
typedef zorv (*zorv_fn0)(void);
typedef zorv (*zorv_fn1)(zorv);
typedef zorv (*zorv_fn2)(zorv, zorv);
typedef zorv (*zorv_fn3)(zorv, zorv, zorv);
typedef zorv (*zorv_fn4)(zorv, zorv, zorv, zorv);
typedef zorv (*zorv_fn5)(zorv, zorv, zorv, zorv, zorv);
typedef zorv (*zorv_fn6)(zorv, zorv, zorv, zorv, zorv, zorv);
typedef zorv (*zorv_fn7)(zorv, zorv, zorv, zorv, zorv, zorv, zorv);
typedef zorv (*zorv_fn8)(zorv, zorv, zorv, zorv, zorv, zorv, zorv, zorv);

/* The arity marks. A unit names ZORV_CLOS_ARITY_n where it makes a closure of n parameters,
   and ZORV_CALL_ARITY_n where it makes a thunk or a computation of n captures; the calls by
   arity below keep only the cases of the marks the program reaches. */
#define ZORV_CLOS_ARITY_1 1
#define ZORV_CLOS_ARITY_2 2
#define ZORV_CLOS_ARITY_3 3
#define ZORV_CLOS_ARITY_4 4
#define ZORV_CLOS_ARITY_5 5
#define ZORV_CLOS_ARITY_6 6
#define ZORV_CLOS_ARITY_7 7
#define ZORV_CLOS_ARITY_8 8
#define ZORV_CALL_ARITY_0 0
#define ZORV_CALL_ARITY_1 1
#define ZORV_CALL_ARITY_2 2
#define ZORV_CALL_ARITY_3 3
#define ZORV_CALL_ARITY_4 4
#define ZORV_CALL_ARITY_5 5
#define ZORV_CALL_ARITY_6 6
#define ZORV_CALL_ARITY_7 7
#define ZORV_CALL_ARITY_8 8

static int zorv_no_thunk_clear=0;
static const char* zorv_thunk_name(void* fp);

ZORV_COLD ZORV_ONCE __attribute__((noreturn)) static void zorv_too_large(const char* fmt, long n){
  zorv_unwind_brackets();
  fprintf(stderr, fmt, n);
  exit(1);
}
/* Calls code with the n values of a (0 to 8 of them); a larger n stops with fmt. */
static zorv zorv_call_n(void* code, const zorv* a, long n, const char* fmt){
  switch(n){
#if ZORV_REACHED(ZORV_CALL_ARITY_0)
    case 0: return ((zorv_fn0)code)();
#endif
#if ZORV_REACHED(ZORV_CALL_ARITY_1)
    case 1: return ((zorv_fn1)code)(a[0]);
#endif
#if ZORV_REACHED(ZORV_CALL_ARITY_2)
    case 2: return ((zorv_fn2)code)(a[0], a[1]);
#endif
#if ZORV_REACHED(ZORV_CALL_ARITY_3)
    case 3: return ((zorv_fn3)code)(a[0], a[1], a[2]);
#endif
#if ZORV_REACHED(ZORV_CALL_ARITY_4)
    case 4: return ((zorv_fn4)code)(a[0], a[1], a[2], a[3]);
#endif
#if ZORV_REACHED(ZORV_CALL_ARITY_5)
    case 5: return ((zorv_fn5)code)(a[0], a[1], a[2], a[3], a[4]);
#endif
#if ZORV_REACHED(ZORV_CALL_ARITY_6)
    case 6: return ((zorv_fn6)code)(a[0], a[1], a[2], a[3], a[4], a[5]);
#endif
#if ZORV_REACHED(ZORV_CALL_ARITY_7)
    case 7: return ((zorv_fn7)code)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
#endif
#if ZORV_REACHED(ZORV_CALL_ARITY_8)
    case 8: return ((zorv_fn8)code)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
#endif
    default: zorv_too_large(fmt, n);
  }
}

/* ---- the busy stack: definitions and thunks being computed ---------------------------- */
static int64_t** zorv_busy;
static long zorv_busy_n, zorv_busy_cap;
static void zorv_busy_push(int64_t* flag){
  if(zorv_busy_n==zorv_busy_cap){
    long cap=zorv_busy_cap ? zorv_busy_cap*2 : 64;
    int64_t** p=(int64_t**)realloc(zorv_busy, (size_t)cap*sizeof *p);
    if(!p){ fputs("zorv: out of memory\n", stderr); exit(1); }
    zorv_busy=p; zorv_busy_cap=cap;
  }
  zorv_busy[zorv_busy_n++]=flag;
}
/* A lazy cons cell in progress: its tag word, marked by bit 0. */
ZORV_UNUSED static void zorv_busy_push_cell(Cell* c){ zorv_busy_push((int64_t*)((intptr_t)&c->tag | 1)); }
static inline void zorv_busy_pop(void){ zorv_busy_n--; }
/* Abandons every computation above height h: each is pending again. */
ZORV_UNUSED static void zorv_busy_reset(long h){
  while(zorv_busy_n > h){
    int64_t* p=zorv_busy[--zorv_busy_n];
    if((intptr_t)p & 1) (*(int64_t*)((intptr_t)p & ~(intptr_t)1))--;
    else if(*p==2) *p=0;
  }
}
ZORV_COLD ZORV_ONCE __attribute__((noreturn)) static void zorv_self_read(const char* name){
  zorv_unwind_brackets();
  if(name) fprintf(stderr, ZORV_EF_self_read_runtime, name);
  else fprintf(stderr, ZORV_EF_self_read_runtime_value);
  exit(1);
}

ZORV_UNUSED static zorv zorv_mkclos(void* code, int arity){
  zorv v=zorv_alloc(TAG_FUN, 3+arity);
  Cell* c=CELL(v);
  c->f[0]=(zorv)(intptr_t)code; c->f[1]=arity; c->f[2]=0;
  for(int i=0; i<arity; i++) c->f[3+i]=0;
  return v;
}
/* Every thunk is made through this name: the forcing of thunks is written only into a program
   that makes some. */
#define ZORV_NEW_THUNK(n) zorv_alloc(TAG_THUNK, (n))
/* Every cell of a lazy cons site is made through this name (its tag is the site's). */
#define ZORV_NEW_LAZY(tag, n) zorv_alloc((tag), (n))
ZORV_UNUSED static zorv zorv_mkthunk(void* code, int ncap){
  zorv v=ZORV_NEW_THUNK(3+ncap);
  Cell* c=CELL(v);
  c->f[0]=0; c->f[1]=(zorv)(intptr_t)code; c->f[2]=ncap;
  for(int i=0; i<ncap; i++) c->f[3+i]=0;
  return v;
}
ZORV_UNUSED static zorv zorv_mkcomp(void* code, int ncap){
  zorv v=zorv_alloc(TAG_COMP, 2+ncap);
  Cell* c=CELL(v);
  c->f[0]=(zorv)(intptr_t)code; c->f[1]=ncap;
  for(int i=0; i<ncap; i++) c->f[2+i]=0;
  return v;
}

#define ZORV_IS_THUNK(v) (IS_HEAP(v) && (v) && TAGOF(v)==TAG_THUNK)
/* The forcing loop: v is borrowed, the result is borrowed from the last thunk. */
static zorv zorv_force_slow(zorv v){
  while(ZORV_IS_THUNK(v)){
    Cell* c=CELL(v);
    if(c->f[0]==1){ v=c->f[1]; continue; }
    if(c->f[0]==2) zorv_self_read(zorv_thunk_name((void*)(intptr_t)c->f[1]));
    long nc=(long)c->f[2];
    zorv args[8];
    if(nc > 8) zorv_too_large("zorv: thunk arity %ld too large\n", nc);
    for(long i=0; i<nc; i++) args[i]=zorv_inc(c->f[3+i]);
    c->f[0]=2;
    zorv_busy_push(&c->f[0]);
    zorv r=zorv_call_n((void*)(intptr_t)c->f[1], args, nc, "zorv: thunk arity %ld too large\n");
    zorv_busy_pop();
    c->f[0]=1; c->f[1]=r;
    ZORV_LXR_WRITE_BARRIER(c, 1, r);
    if(!zorv_no_thunk_clear){
      for(long i=0; i<nc; i++){ zorv k=c->f[3+i]; c->f[3+i]=0; zorv_dec(k); }
      c->f[2]=0;
    }
    v=r;
  }
  return v;
}
static inline zorv zorv_force(zorv v){
  if(ZORV_FAST(!ZORV_IS_THUNK(v))) return v;
  return zorv_force_slow(v);
}
/* Owned force: consumes v, returns one owned reference to its normal form. */
static inline zorv zorv_force_field(zorv v){
  if(ZORV_FAST(!ZORV_IS_THUNK(v))) return v;
  zorv r=zorv_inc(zorv_force_slow(v));
  zorv_dec(v);
  return r;
}

/* Applies a closure (owned) to one argument (owned). */
ZORV_UNUSED static zorv zorv_apply(zorv f, zorv arg){
  f=zorv_force_field(f);
  Cell* c=CELL(f);
  long arity=(long)c->f[1], nc=(long)c->f[2];
  if(nc+1==arity){
    /* Each call is in tail position with no local whose address escapes, so that the
       compiler makes it a jump: a chain of closures calling each other last runs in
       constant C stack. */
    ZORV_UNUSED void* code=(void*)(intptr_t)c->f[0];
    ZORV_UNUSED zorv* k=&c->f[3];
    switch(arity){
#if ZORV_REACHED(ZORV_CLOS_ARITY_1)
      case 1: zorv_dec(f); return ((zorv_fn1)code)(arg);
#endif
#if ZORV_REACHED(ZORV_CLOS_ARITY_2)
      case 2: {
        zorv a0=zorv_inc(k[0]); zorv_dec(f);
        return ((zorv_fn2)code)(a0, arg);
      }
#endif
#if ZORV_REACHED(ZORV_CLOS_ARITY_3)
      case 3: {
        zorv a0=zorv_inc(k[0]); zorv a1=zorv_inc(k[1]); zorv_dec(f);
        return ((zorv_fn3)code)(a0, a1, arg);
      }
#endif
#if ZORV_REACHED(ZORV_CLOS_ARITY_4)
      case 4: {
        zorv a0=zorv_inc(k[0]); zorv a1=zorv_inc(k[1]); zorv a2=zorv_inc(k[2]); zorv_dec(f);
        return ((zorv_fn4)code)(a0, a1, a2, arg);
      }
#endif
#if ZORV_REACHED(ZORV_CLOS_ARITY_5)
      case 5: {
        zorv a0=zorv_inc(k[0]); zorv a1=zorv_inc(k[1]); zorv a2=zorv_inc(k[2]); zorv a3=zorv_inc(k[3]); zorv_dec(f);
        return ((zorv_fn5)code)(a0, a1, a2, a3, arg);
      }
#endif
#if ZORV_REACHED(ZORV_CLOS_ARITY_6)
      case 6: {
        zorv a0=zorv_inc(k[0]); zorv a1=zorv_inc(k[1]); zorv a2=zorv_inc(k[2]); zorv a3=zorv_inc(k[3]); zorv a4=zorv_inc(k[4]); zorv_dec(f);
        return ((zorv_fn6)code)(a0, a1, a2, a3, a4, arg);
      }
#endif
#if ZORV_REACHED(ZORV_CLOS_ARITY_7)
      case 7: {
        zorv a0=zorv_inc(k[0]); zorv a1=zorv_inc(k[1]); zorv a2=zorv_inc(k[2]); zorv a3=zorv_inc(k[3]); zorv a4=zorv_inc(k[4]); zorv a5=zorv_inc(k[5]); zorv_dec(f);
        return ((zorv_fn7)code)(a0, a1, a2, a3, a4, a5, arg);
      }
#endif
#if ZORV_REACHED(ZORV_CLOS_ARITY_8)
      case 8: {
        zorv a0=zorv_inc(k[0]); zorv a1=zorv_inc(k[1]); zorv a2=zorv_inc(k[2]); zorv a3=zorv_inc(k[3]); zorv a4=zorv_inc(k[4]); zorv a5=zorv_inc(k[5]); zorv a6=zorv_inc(k[6]); zorv_dec(f);
        return ((zorv_fn8)code)(a0, a1, a2, a3, a4, a5, a6, arg);
      }
#endif
      default: zorv_too_large("zorv: closure arity %ld too large\n", arity);
    }
  }
  zorv v=zorv_alloc(TAG_FUN, (int)(3+arity));
  Cell* d=CELL(v);
  d->f[0]=c->f[0]; d->f[1]=arity; d->f[2]=nc+1;
  for(long i=0; i<nc; i++) d->f[3+i]=zorv_inc(c->f[3+i]);
  d->f[3+nc]=arg;
  for(long i=nc+1; i<arity; i++) d->f[3+i]=0;
  zorv_dec(f);
  return v;
}

/* Runs thunks and computations until the value is neither; consumes v. Written once, always
   inlined: into zorv_run_comp_slow, optimised, and into zorv_top_run, unoptimised. */
static inline __attribute__((always_inline)) zorv zorv_run_comp_loop(zorv v){
  for(;;){
    v=zorv_force_field(v);
    if(!(IS_HEAP(v) && v && TAGOF(v)==TAG_COMP)) return v;
    Cell* c=CELL(v);
    long nc=(long)c->f[1];
    zorv args[8];
    if(nc > 8) zorv_too_large("zorv: computation arity %ld too large\n", nc);
    for(long i=0; i<nc; i++) args[i]=zorv_inc(c->f[2+i]);
    void* code=(void*)(intptr_t)c->f[0];
    zorv_dec(v);
    v=zorv_call_n(code, args, nc, "zorv: computation arity %ld too large\n");
  }
}
static zorv zorv_run_comp_slow(zorv v){ return zorv_run_comp_loop(v); }
static inline zorv zorv_run_comp(zorv v){
  if(ZORV_FAST(!(IS_HEAP(v) && v && (TAGOF(v)==TAG_THUNK || TAGOF(v)==TAG_COMP)))) return v;
  return zorv_run_comp_slow(v);
}

/* ---- references ----------------------------------------------------------------------- */
ZORV_UNUSED static zorv zorv_ref_new(zorv v){ zorv r=zorv_alloc(TAG_REF, 1); CELL(r)->f[0]=v; return r; }
