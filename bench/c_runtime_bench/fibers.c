/* Fibres: the root spawns n fibres that each yield 10 times, for n = 10^4, 2*10^4, 4*10^4
   and 10^5 in turn (argv[1] = the largest n), one run each. Prints n and the processor
   nanoseconds per fibre, which must stay flat (linear time); run.sh runs it under a 1 MiB
   stack, which a stack growing with the fibres would overflow. */
#include <time.h>
static zorv s_concur, s_spawn, s_yield, no_args;
static zorv lit(const char* s){ zorv v=zorv_str(s); ZORV_IMM(CELL(v)); return v; }
static zorv fn(void* code, int arity, int ncap, zorv a){
  zorv f=zorv_mkclos(code, arity);
  if(ncap) CELL(f)->f[3]=a;
  CELL(f)->f[2]=ncap;
  return f;
}
static zorv reply(zorv r){
  if(IS_HEAP(r) && TAGOF(r)==CTAG_Go){ zorv v=zorv_inc(CELL(r)->f[0]); zorv_dec(r); return v; }
  zorv_dec(r);
  return zorv_concur_cancel();
}
static zorv yield(void){ return zorv_bind(zorv_perform(s_concur, s_yield, no_args), fn((void*)reply, 1, 0, 0)); }
static zorv spin(zorv n);
static zorv spin_k(zorv n, zorv u){ zorv_dec(u); return spin(zorv_sub(n, MK_INT(1))); }
static zorv spin(zorv n){ return GET_INT(n)==0 ? n : zorv_bind(yield(), fn((void*)spin_k, 2, 1, n)); }
static zorv fibre(zorv u){ zorv_dec(u); return spin(MK_INT(10)); }
static zorv spawn_all(zorv n);
static zorv spawn_k(zorv n, zorv h){ zorv_dec(h); return spawn_all(zorv_sub(n, MK_INT(1))); }
static zorv spawn_all(zorv n){
  if(GET_INT(n)==0) return n;
  zorv a=zorv_alloc(TAG_ARR, 2);
  CELL(a)->f[0]=1; CELL(a)->f[1]=fn((void*)fibre, 1, 0, 0);
  return zorv_bind(zorv_perform(s_concur, s_spawn, a), fn((void*)spawn_k, 2, 1, n));
}
static zorv root(zorv n, zorv u){ zorv_dec(u); return spawn_all(n); }
static double now(void){ struct timespec t; clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t); return t.tv_sec + t.tv_nsec*1e-9; }
int main(int argc, char** argv){
  zorv_test_start();
  zorv_install_stack_guard();
  long top=argc > 1 ? atol(argv[1]) : 100000;
  s_concur=lit("Concur"); s_spawn=lit("spawn"); s_yield=lit("__yield");
  no_args=zorv_alloc(TAG_ARR, 1);
  CELL(no_args)->f[0]=0;
  ZORV_IMM(CELL(no_args));
  long sizes[]={top/10, top/5, top*2/5, top};
  for(int i=0; i<4; i++){
    double t0=now();
    zorv r=zorv_run_concur(fn((void*)root, 2, 1, MK_INT(sizes[i])), S_Unit, CTAG_Go, S_Stop, CTAG_Ok, CTAG_Error,
                           CTAG_MkFiber, CTAG_MkGroup);
    double t=now()-t0;
    zorv_dec(r);
    printf("%ld %.0f\n", sizes[i], t*1e9/sizes[i]);
  }
  return 0;
}
