
/* ---- the fiber scheduler --------------------------------------------------------------- */
/* runConcur takes the Concur operations of the computation it runs and schedules its
   fibres cooperatively, first in first out, on a flat trampoline: every suspension puts a
   task on the run's queue and returns to the driver loop, so the C stack stays the same
   however many fibres switch. The order is the interpreter's, task for task: a finished
   fibre wakes its awaiters through tasks of their own, groups list their newest member
   first. An operation of another effect suspends the whole run, which resumes intact when
   its continuation is given a value; runs nest. Every value a run stores holds its own
   reference, released when the run is done. */
#define ZORV_FIB_RUNNING 0
#define ZORV_FIB_DONE 1
#define ZORV_FIB_FAILED 2
#define ZORV_FIB_CANCELLED 3
/* A parked fibre's waker: the fibre and the number of its park; a waker of an earlier park
   (or of a park already woken) wakes nothing. */
typedef struct { long fib, park; } CWaker;
typedef struct {
  int st, cancel, parked;
  long group, owned, park;
  zorv val, k;           /* the result (done) or the error (failed); the parked continuation */
  CWaker* waiters;
  long nw, cw;
} CFib;
typedef struct {
  long* members;         /* oldest first; walked newest first */
  long nm, cm, pending, body;
  int has_fail, has_body, resolved, has_caller, has_race;
  zorv fail, body_val;
  CWaker caller, race;
} CGrp;
#define ZORV_TASK_RUN 0
#define ZORV_TASK_RESUME 1
#define ZORV_TASK_WAITER 2
typedef struct { int kind, check; long fib; zorv a, b; CWaker w; } CTask;
typedef struct CRun {
  CFib* fib; long nfib, cfib;
  CGrp* grp; long ngrp, cgrp;
  CTask* q; long qh, qn, qc;
  long gen;
  int64_t t_go, t_ok, t_err, t_fib, t_grp;
  zorv stop, unit;
} CRun;
static long zorv_concur_gen;

#ifdef ZORV_BOEHM
#define ZORV_GROW(p, n) GC_REALLOC((p), (n))
#define ZORV_RUN_ALLOC(n) GC_MALLOC_UNCOLLECTABLE(n)
#define ZORV_RUN_FREE(p) GC_FREE(p)
#else
#define ZORV_GROW(p, n) realloc((p), (n))
#define ZORV_RUN_ALLOC(n) calloc(1, (n))
#define ZORV_RUN_FREE(p) free(p)
#endif
/* Room for one more element of an array of values. */
#define ZORV_ROOM(arr, n, cap, first) do{ \
    if((n)==(cap)){ long _c=(cap) ? (cap)*2 : (first); \
      void* _p=ZORV_GROW((arr), (size_t)_c*sizeof *(arr)); \
      if(!_p) zorv_rt_oom("zorv scheduler"); \
      memset((char*)_p+(size_t)(cap)*sizeof *(arr), 0, (size_t)(_c-(cap))*sizeof *(arr)); \
      (arr)=_p; (cap)=_c; } }while(0)
/* The same for arrays of plain numbers. */
#define ZORV_ROOM_PLAIN(arr, n, cap, first) do{ \
    if((n)==(cap)){ long _c=(cap) ? (cap)*2 : (first); \
      void* _p=realloc((arr), (size_t)_c*sizeof *(arr)); \
      if(!_p) zorv_rt_oom("zorv scheduler"); \
      (arr)=_p; (cap)=_c; } }while(0)

/* Handles carry the fibre's or group's number in their low 32 bits and the run's
   generation above them, in the one Int field of MkFiber and MkGroup. */
static zorv crun_handle(CRun* r, int64_t tag, long id){ return zorv_con1(tag, MK_INT(((int64_t)r->gen << 32) | id)); }
ZORV_COLD ZORV_ONCE __attribute__((noreturn)) static void crun_bad_fiber(void){
  zorv_unwind_brackets();
  fprintf(stderr, ZORV_EF_concur_bad_fiber);
  exit(1);
}
static long crun_handle_id(CRun* r, zorv h, int64_t tag, long count){
  h=zorv_force(h);
  if(!(IS_HEAP(h) && h && TAGOF(h)==tag)) crun_bad_fiber();
  zorv n=zorv_force(CELL(h)->f[0]);
  if(!IS_INT(n) || GET_INT(n) < 0) crun_bad_fiber();
  int64_t v=GET_INT(n);
  long id=(long)(v & 0xffffffff);
  if((v >> 32)!=r->gen || id >= count) crun_bad_fiber();
  return id;
}

static long cfib_new(CRun* r, long group){
  ZORV_ROOM(r->fib, r->nfib, r->cfib, 16);
  CFib* f=&r->fib[r->nfib];
  memset(f, 0, sizeof *f);
  f->group=group; f->owned=-1;
  return r->nfib++;
}
static void cq_push(CRun* r, CTask t){
  if(r->qn==r->qc && r->qh > 4096 && r->qh*2 > r->qn){
    memmove(r->q, r->q+r->qh, (size_t)(r->qn-r->qh)*sizeof *r->q);
    memset(r->q+(r->qn-r->qh), 0, (size_t)r->qh*sizeof *r->q);
    r->qn-=r->qh; r->qh=0;
  }
  ZORV_ROOM(r->q, r->qn, r->qc, 32);
  r->q[r->qn++]=t;
}
static void cq_run(CRun* r, long fib, zorv fn, zorv arg){
  CTask t={ZORV_TASK_RUN, 0, fib, fn, arg, {0, 0}};
  cq_push(r, t);
}
static void cq_resume(CRun* r, long fib, zorv k, zorv v, int check){
  CTask t={ZORV_TASK_RESUME, check, fib, k, v, {0, 0}};
  cq_push(r, t);
}
/* Parks the fibre with its continuation; its waker. */
static CWaker cfib_park(CRun* r, long fib, zorv k){
  CFib* f=&r->fib[fib];
  f->park++;
  f->parked=1;
  f->k=k;
  CWaker w={fib, f->park};
  return w;
}
/* Resumes a parked fibre with the reply (owned) once; Stop when it was cancelled by then. */
static void crun_wake(CRun* r, CWaker w, zorv reply){
  CFib* f=&r->fib[w.fib];
  if(!f->parked || f->park!=w.park){ zorv_dec(reply); return; }
  f->parked=0;
  zorv k=f->k;
  f->k=0;
  cq_resume(r, w.fib, k, reply, 1);
}
static zorv crun_go(CRun* r, zorv v){ return zorv_con1(r->t_go, v); }
static zorv crun_stop(CRun* r){ return zorv_inc(r->stop); }

static void crun_cancel_group(CRun* r, long g);
static void crun_cancel_fiber(CRun* r, long fib){
  CFib* f=&r->fib[fib];
  if(f->cancel || f->st!=ZORV_FIB_RUNNING) return;
  f->cancel=1;
  if(f->owned >= 0) crun_cancel_group(r, f->owned);
  f=&r->fib[fib];
  if(f->parked){ CWaker w={fib, f->park}; crun_wake(r, w, crun_stop(r)); }
}
static void crun_cancel_group(CRun* r, long g){
  for(long i=r->grp[g].nm; i-- > 0;) crun_cancel_fiber(r, r->grp[g].members[i]);
}
static void crun_cancel_losers(CRun* r, long g, long winner){
  for(long i=r->grp[g].nm; i-- > 0;){
    long m=r->grp[g].members[i];
    if(m!=winner && m!=r->grp[g].body) crun_cancel_fiber(r, m);
  }
}
static void crun_resolve_group(CRun* r, long g){
  CGrp* p=&r->grp[g];
  if(p->resolved) return;
  p->resolved=1;
  zorv res=p->has_fail ? zorv_con1(r->t_err, zorv_inc(p->fail))
                       : zorv_con1(r->t_ok, p->has_body ? zorv_inc(p->body_val) : zorv_inc(r->unit));
  if(p->has_caller){
    p->has_caller=0;
    crun_wake(r, p->caller, crun_go(r, res));
  } else zorv_dec(res);
}
/* The fibre ends: done with v, failed with the error v, or cancelled (v is 0); v is owned. */
static void cfib_settle(CRun* r, long fib, int st, zorv v){
  CFib* f=&r->fib[fib];
  if(f->st!=ZORV_FIB_RUNNING){ zorv_dec(v); return; }
  f->st=st;
  f->val=v;
  if(st==ZORV_FIB_DONE)
    for(long i=0; i<f->nw; i++){
      CTask t={ZORV_TASK_WAITER, 0, 0, 0, zorv_inc(v), f->waiters[i]};
      cq_push(r, t);
      f=&r->fib[fib];
    }
  free(f->waiters);
  f->waiters=0; f->nw=f->cw=0;
  long g=f->group;
  if(g < 0) return;
  CGrp* p=&r->grp[g];
  if(fib==p->body && st==ZORV_FIB_DONE){ p->body_val=zorv_inc(v); p->has_body=1; }
  p->pending--;
  if(st==ZORV_FIB_FAILED && !p->has_fail){
    p->fail=zorv_inc(v); p->has_fail=1;
    crun_cancel_group(r, g);
    p=&r->grp[g];
  }
  if(p->has_race && st==ZORV_FIB_DONE && fib!=p->body){
    CWaker w=p->race;
    p->has_race=0;
    crun_cancel_losers(r, g, fib);
    crun_wake(r, w, crun_go(r, zorv_inc(v)));
    p=&r->grp[g];
  }
  if(p->pending==0) crun_resolve_group(r, g);
}

ZORV_COLD ZORV_ONCE __attribute__((noreturn)) static void crun_unknown_op(zorv op){
  zorv_unwind_brackets();
  fprintf(stderr, "zorv concur: unknown op %s\n", STRPTR(op));
  exit(1);
}
static int zorv_name_is(zorv s, const char* t){ size_t n=strlen(t); return STRLEN(s)==(int64_t)n && !memcmp(STRPTR(s), t, n); }
/* One Concur operation of the fibre: its continuation is queued or parked. */
static void cfib_handleop(CRun* r, long fib, zorv node){
  Cell* c=CELL(node);
  zorv op=zorv_inc(c->f[1]), args=zorv_inc(c->f[2]), k=zorv_inc(c->f[3]);
  zorv_dec(node);
  long n=(long)CELL(args)->f[0];
  zorv* a=&CELL(args)->f[1];
  if((zorv_name_is(op, "spawn") && n==1) || (zorv_name_is(op, "spawnIn") && n==2)){
    long g=-1;
    if(n==2) g=crun_handle_id(r, a[0], r->t_grp, r->ngrp);
    long child=cfib_new(r, g);
    if(g >= 0){
      CGrp* p=&r->grp[g];
      ZORV_ROOM_PLAIN(p->members, p->nm, p->cm, 4);
      p->members[p->nm++]=child;
      p->pending++;
    }
    cq_run(r, child, zorv_inc(a[n-1]), zorv_inc(r->unit));
    cq_resume(r, fib, k, crun_handle(r, r->t_fib, child), 0);
  } else if(zorv_name_is(op, "__yield") && n==0){
    CWaker w=cfib_park(r, fib, k);
    crun_wake(r, w, r->fib[fib].cancel ? crun_stop(r) : crun_go(r, zorv_inc(r->unit)));
  } else if(zorv_name_is(op, "__await") && n==1){
    long t=crun_handle_id(r, a[0], r->t_fib, r->nfib);
    CWaker w=cfib_park(r, fib, k);
    CFib* tf=&r->fib[t];
    if(r->fib[fib].cancel) crun_wake(r, w, crun_stop(r));
    else if(tf->st==ZORV_FIB_RUNNING){
      ZORV_ROOM_PLAIN(tf->waiters, tf->nw, tf->cw, 4);
      tf->waiters[tf->nw++]=w;
    } else if(tf->st==ZORV_FIB_DONE) crun_wake(r, w, crun_go(r, zorv_inc(tf->val)));
    else crun_wake(r, w, crun_stop(r));
  } else if(zorv_name_is(op, "runGroup") && n==1){
    ZORV_ROOM(r->grp, r->ngrp, r->cgrp, 8);
    long g=r->ngrp++;
    long body=cfib_new(r, g);
    CGrp* p=&r->grp[g];
    memset(p, 0, sizeof *p);
    ZORV_ROOM_PLAIN(p->members, p->nm, p->cm, 4);
    p->members[p->nm++]=body;
    p->body=body;
    p->pending=1;
    r->fib[fib].owned=g;
    CWaker w=cfib_park(r, fib, k);
    p->caller=w; p->has_caller=1;
    if(r->fib[fib].cancel){
      crun_cancel_group(r, g);
      crun_wake(r, w, crun_stop(r));
    } else cq_run(r, body, zorv_inc(a[0]), crun_handle(r, r->t_grp, g));
  } else if(zorv_name_is(op, "firstOf") && n==1){
    long g=crun_handle_id(r, a[0], r->t_grp, r->ngrp);
    CWaker w=cfib_park(r, fib, k);
    if(r->fib[fib].cancel) crun_wake(r, w, crun_stop(r));
    else {
      int won=0;
      for(long i=r->grp[g].nm; i-- > 0 && !won;){
        long m=r->grp[g].members[i];
        if(m!=r->grp[g].body && r->fib[m].st==ZORV_FIB_DONE){
          crun_cancel_losers(r, g, m);
          crun_wake(r, w, crun_go(r, zorv_inc(r->fib[m].val)));
          won=1;
        }
      }
      if(!won){ r->grp[g].race=w; r->grp[g].has_race=1; }
    }
  } else crun_unknown_op(op);
  zorv_dec(op);
  zorv_dec(args);
}

static zorv zorv_concur_fk(zorv box, zorv fib, zorv k, zorv v);
/* Runs a fibre's computation until it ends or performs an operation; an operation of
   another effect suspends the whole run and is returned, else 0. */
static zorv cfib_runfiber(CRun* r, long fib, zorv c){
  c=zorv_run_comp(c);
  if(ZORV_IS_TAG(c, TAG_CANCEL)){ zorv_dec(c); cfib_settle(r, fib, ZORV_FIB_CANCELLED, 0); return 0; }
  if(ZORV_IS_TAG(c, TAG_PERF) && zorv_name_is(CELL(c)->f[0], "Concur")){ cfib_handleop(r, fib, c); return 0; }
  if(ZORV_IS_TAG(c, TAG_PERF) && zorv_is_throw(c) && CELL(CELL(c)->f[2])->f[0]==1){
    zorv e=zorv_inc(CELL(CELL(c)->f[2])->f[1]);
    zorv_dec(c);
    cfib_settle(r, fib, ZORV_FIB_FAILED, e);
    return 0;
  }
  if(ZORV_IS_TAG(c, TAG_PERF) || ZORV_IS_TAG(c, TAG_RESUME)){
    zorv k;
    c=zorv_node_own(c, &k);
    zorv box=MK_INT((intptr_t)r >> 1);
    zorv_node_set_k(c, zorv_mkk((void*)zorv_concur_fk, ZORV_CLOS_ARITY_4, 3, box, MK_INT(fib), k));
    return c;
  }
  cfib_settle(r, fib, ZORV_FIB_DONE, c);
  return 0;
}

static void zorv_crun_free(CRun* r){
  ZORV_LXR_UNREGISTER_ROOTS(&r->fib);
  ZORV_LXR_UNREGISTER_ROOTS(&r->grp);
  ZORV_LXR_UNREGISTER_ROOTS(&r->q);
  for(long i=0; i<r->nfib; i++){ zorv_dec(r->fib[i].val); zorv_dec(r->fib[i].k); free(r->fib[i].waiters); }
  for(long i=0; i<r->ngrp; i++){ zorv_dec(r->grp[i].fail); zorv_dec(r->grp[i].body_val); free(r->grp[i].members); }
  for(long i=r->qh; i<r->qn; i++){ zorv_dec(r->q[i].a); zorv_dec(r->q[i].b); }
#ifdef ZORV_BOEHM
  GC_FREE(r->fib); GC_FREE(r->grp); GC_FREE(r->q);
#else
  free(r->fib); free(r->grp); free(r->q);
#endif
  ZORV_RUN_FREE(r);
}
/* Runs queued tasks until the queue is empty (the root fibre's value, or its error as a
   throw) or the run suspends (the operation that suspends it). */
static zorv zorv_crun_drive(CRun* r){
  while(r->qh < r->qn){
    CTask t=r->q[r->qh];
    memset(&r->q[r->qh], 0, sizeof t);
    r->qh++;
    zorv out=0;
    if(t.kind==ZORV_TASK_RUN) out=cfib_runfiber(r, t.fib, zorv_apply(t.a, t.b));
    else if(t.kind==ZORV_TASK_RESUME){
      zorv reply=t.b;
      if(t.check && r->fib[t.fib].cancel){ zorv_dec(reply); reply=crun_stop(r); }
      out=cfib_runfiber(r, t.fib, zorv_cont_apply(t.a, reply));
    } else crun_wake(r, t.w, crun_go(r, t.b));
    if(out) return out;
  }
  CFib* root=&r->fib[0];
  if(root->st==ZORV_FIB_DONE){
    zorv v=zorv_inc(root->val);
    zorv_crun_free(r);
    return v;
  }
  if(root->st==ZORV_FIB_FAILED){
    zorv args=zorv_alloc(TAG_ARR, 2);
    CELL(args)->f[0]=1; CELL(args)->f[1]=zorv_inc(root->val);
    zorv_crun_free(r);
    return zorv_perform(zorv_str("Throw"), zorv_str("throw"), args);
  }
  zorv_unwind_brackets();
  fprintf(stderr, ZORV_EF_concur_deadlock);
  exit(1);
}
/* The continuation of a suspended run: the value goes to the fibre that suspended it. */
static zorv zorv_concur_fk(zorv box, zorv fib, zorv k, zorv v){
  CRun* r=(CRun*)(intptr_t)(GET_INT(box) << 1);
  zorv out=cfib_runfiber(r, (long)GET_INT(fib), zorv_cont_apply(k, v));
  return out ? out : zorv_crun_drive(r);
}

ZORV_UNUSED static zorv zorv_run_concur(zorv thunk, zorv unit, int64_t go, zorv stop, int64_t ok, int64_t err,
                                        int64_t fib_tag, int64_t grp_tag){
  CRun* r=(CRun*)ZORV_RUN_ALLOC(sizeof(CRun));
  if(!r) zorv_rt_oom("zorv scheduler");
  memset(r, 0, sizeof *r);
  r->gen=++zorv_concur_gen;
  r->t_go=go; r->t_ok=ok; r->t_err=err; r->t_fib=fib_tag; r->t_grp=grp_tag;
  r->stop=stop; r->unit=unit;
  ZORV_LXR_REGISTER_ROOTS(&r->fib, &r->nfib, sizeof(CFib));
  ZORV_LXR_REGISTER_ROOTS(&r->grp, &r->ngrp, sizeof(CGrp));
  ZORV_LXR_REGISTER_ROOTS(&r->q, &r->qn, sizeof(CTask));
  cfib_new(r, -1);
  zorv out=cfib_runfiber(r, 0, zorv_apply(thunk, zorv_inc(unit)));
  return out ? out : zorv_crun_drive(r);
}
/* The cancellation marker: the fibre that meets it ends, cancelled, after its releases. One
   immortal cell serves every cancellation (its releases are no-ops), so a program that
   cancels many fibres allocates it once and loses nothing. */
ZORV_UNUSED static zorv zorv_concur_cancel(void){
  static zorv marker;
  if(!marker){ marker=zorv_alloc(TAG_CANCEL, 0); ZORV_IMM(marker); }
  return marker;
}
