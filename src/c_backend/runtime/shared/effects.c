
/* ---- exceptions, brackets and effect handlers --------------------------------------- */
/* Direct mode (no handler in the program): throw and catch are non-local jumps, and a
   bracket keeps its release on the bracket stack while its use runs. Monadic mode: a
   computation ends in a value or in an operation node carrying the rest of the computation;
   handlers fold such nodes with the step engine below and one-shot continuations.
   Every run-time failure first runs the pending releases (zorv_unwind_brackets), innermost
   first and each once, then prints its text and exits with status 1. */

/* A pending release: it borrows its release and resource from the bracket activation
   below it on the C stack. */
typedef struct ZorvBracketF { zorv release, r; struct ZorvBracketF* prev; } ZorvBracketF;
static ZorvBracketF* zorv_bracket_stack;
/* Every push goes through this name: the unwinding below runs releases only in a program
   that can push one. */
#define ZORV_PUSH_BRACKET(bf) (zorv_bracket_stack=&(bf))
/* Under reference counting, code that may throw in direct mode lists the C locals that hold
   its references while it runs (a hold frame on its C stack, pushed and popped by the
   generated code); a throw releases the locals of every frame it leaves, innermost first,
   before it jumps to its catch. Each listed local holds an owned reference or 0. */
typedef struct ZorvHold { zorv* const* slots; int n; struct ZorvHold* prev; } ZorvHold;
static ZorvHold* zorv_hold_top;
/* Every push goes through this name: a throw releases held locals only in a program that
   can push a hold frame. */
#define ZORV_PUSH_HOLD(h) (zorv_hold_top=&(h))
typedef struct ZorvCatch { jmp_buf jb; ZorvHold* hold; struct ZorvCatch* prev; } ZorvCatch;
static ZorvCatch* zorv_catch_top;
static zorv zorv_thrown;
/* The innermost monadic catch running its computation on the C stack (zorv_catch_run); each
   jump to a frame below it puts back the one that frame saw. */
ZORV_UNUSED static struct ZorvMCatch* zorv_mcatch_top;
/* A handler clause in progress: a first-class resume of this clause whose result is an
   operation that the clause cannot take jumps back here with it. Each call has its own
   serial, which the clause's capture keeps (a resume called after its clause returned, or
   from a clause of another handler, finds no frame of its own and returns the operation). */
typedef struct ZorvHFrame { jmp_buf jb; zorv node; int64_t serial; struct ZorvHFrame* prev; } ZorvHFrame;
static ZorvHFrame* zorv_hframe_top;
static int64_t zorv_hframe_serial;

/* Runs every pending release, innermost first, each frame removed before its release runs
   (a release that fails unwinds the rest itself). A throw from a release during a failure
   has no catch to reach: the failure is final. Only the fatal stops call it. */
ZORV_COLD ZORV_ONCE static void zorv_unwind_brackets(void){
  zorv_catch_top=0;
#if ZORV_REACHED(ZORV_PUSH_BRACKET)
  while(zorv_bracket_stack){
    ZorvBracketF* f=zorv_bracket_stack;
    zorv_bracket_stack=f->prev;
    zorv_dec(zorv_run_comp(zorv_apply(zorv_inc(f->release), zorv_inc(f->r))));
  }
#endif
}

ZORV_COLD ZORV_ONCE __attribute__((noreturn)) static void zorv_unhandled(const char* eff, const char* op){
  zorv_unwind_brackets();
  fprintf(stderr, ZORV_EF_unhandled_effect, eff, op);
  exit(1);
}
ZORV_COLD ZORV_ONCE __attribute__((noreturn)) static void zorv_resume_twice(void){
  zorv_unwind_brackets();
  fprintf(stderr, ZORV_EF_resume_twice);
  exit(1);
}
/* A resume of a clause that answered an operation in place (zorv_answer_general), called
   as a closure: its body goes on on the C stack below the clause, which only the clause's
   own sequenced resume reaches. */
ZORV_COLD __attribute__((noreturn)) ZORV_UNUSED static void zorv_resume_after_answer(void){
  zorv_unwind_brackets();
  fprintf(stderr, ZORV_EF_resume_after_answer);
  exit(1);
}
/* The library's own stops: a panic message "E0100.<key>" followed by ";name=value" for each
   slot, with a key of this table, is written as that run-time error, its slots filled (a
   slot the message does not give stays "{name}"); a last ";name:=value" gives a value that
   runs to the end of the message and may hold ";". In a message of the table a slot is the
   byte 1, its name and the byte 2. Answers 0, having written nothing, for any other
   message, or when a part after the key has no "=". */
/* The end of the part that starts after p: the next ";", or the end when the part is
   "name:=value". */
static const char* zorv_stop_part_end(const char* p, const char* end){
  const char* q=memchr(p+1, ';', (size_t)(end-p-1));
  if(!q) q=end;
  const char* eq=memchr(p+1, '=', (size_t)(q-p-1));
  return eq && eq > p+1 && eq[-1]==':' ? end : q;
}
static const char* const zorv_lib_stops[][2]={ZORV_LIB_STOPS};
static int zorv_library_stop(const char* m, size_t n){
  const char* end=m+n;
  if(n < 6 || memcmp(m, "E0100.", 6)!=0) return 0;
  const char* key=m+6;
  const char* semi=memchr(key, ';', (size_t)(end-key));
  const char* key_end=semi ? semi : end;
  const char* text=0;
  for(size_t i=0; i < sizeof zorv_lib_stops / sizeof zorv_lib_stops[0]; i++)
    if(strlen(zorv_lib_stops[i][0])==(size_t)(key_end-key) && memcmp(zorv_lib_stops[i][0], key, (size_t)(key_end-key))==0)
      text=zorv_lib_stops[i][1];
  if(!text) return 0;
  for(const char* p=key_end; p < end; ){
    const char* q=zorv_stop_part_end(p, end);
    if(!memchr(p+1, '=', (size_t)(q-p-1))) return 0;
    p=q;
  }
  for(const char* t=text; *t; ){
    if(*t!='\1'){ const char* u=t; while(*u && *u!='\1') u++; fwrite(t, 1, (size_t)(u-t), stderr); t=u; continue; }
    const char* name=t+1;
    const char* name_end=strchr(name, '\2');
    size_t len=(size_t)(name_end-name);
    const char* value=0;
    size_t vlen=0;
    /* The first part of that name gives the value. */
    for(const char* p=key_end; p < end && !value; ){
      const char* q=zorv_stop_part_end(p, end);
      const char* eq=memchr(p+1, '=', (size_t)(q-p-1));
      size_t nlen=(size_t)(eq-(p+1)) - (q==end && eq > p+1 && eq[-1]==':' ? 1 : 0);
      if(nlen==len && memcmp(p+1, name, len)==0){ value=eq+1; vlen=(size_t)(q-eq-1); }
      p=q;
    }
    if(value) fwrite(value, 1, vlen, stderr);
    else { fputc('{', stderr); fwrite(name, 1, len, stderr); fputc('}', stderr); }
    t=name_end+1;
  }
  fputc('\n', stderr);
  return 1;
}
/* panic: the message (a String, borrowed) after the catalogue's prefix, unless it names one
   of the library's own stops. Typed as a value: the generated code calls it where a value
   is expected. */
ZORV_COLD ZORV_ONCE __attribute__((noreturn)) ZORV_UNUSED static zorv zorv_panic(zorv msg){
  zorv_unwind_brackets();
  if(!zorv_library_stop(STRPTR(msg), (size_t)STRLEN(msg))){
    fputs(ZORV_EF_panic_pre, stderr);
    fwrite(STRPTR(msg), 1, (size_t)STRLEN(msg), stderr);
    fputc('\n', stderr);
  }
  exit(1);
}
/* A hole reached at run time (no guard held, a declaration that did not compile): msg is the
   whole message, written in the catalogue's language when the program was generated. */
ZORV_COLD ZORV_ONCE __attribute__((noreturn)) ZORV_UNUSED static zorv zorv_hole(const char* msg){
  zorv_unwind_brackets();
  fputs(msg, stderr);
  fputc('\n', stderr);
  exit(1);
}

/* A one-field constructor cell (Ok, Error, Just...). */
static inline zorv zorv_con1(int64_t tag, zorv v){ zorv c=zorv_alloc(tag, 1); CELL(c)->f[0]=v; return c; }

/* ---- direct mode -------------------------------------------------------------------- */
/* Typed as a value: the generated code throws where a value is expected. */
ZORV_UNUSED __attribute__((noreturn)) static zorv zorv_do_throw(zorv e){
  if(!zorv_catch_top) zorv_unhandled("Throw", "throw");
  zorv_thrown=e;
#if ZORV_REACHED(ZORV_PUSH_HOLD)
  /* The frames left are still on the C stack: their locals are read before the jump. */
  while(zorv_hold_top!=zorv_catch_top->hold){
    ZorvHold* h=zorv_hold_top;
    zorv_hold_top=h->prev;
    for(int i=0; i<h->n; i++){ zorv v=*h->slots[i]; *h->slots[i]=0; zorv_dec(v); }
  }
#endif
  _longjmp(zorv_catch_top->jb, 1);
}

/* Runs the thunk's computation under a catch frame: 1 and *out its value, or 0 and *out
   the thrown value. Kept apart so that no local of the caller lives across the jump. */
static __attribute__((noinline)) int zorv_try(zorv thunk, zorv arg, zorv* out){
  ZorvCatch fr;
  fr.prev=zorv_catch_top;
#if ZORV_REACHED(ZORV_PUSH_HOLD)
  fr.hold=zorv_hold_top;
#endif
  long h=zorv_busy_n;
  struct ZorvMCatch* volatile mc=zorv_mcatch_top;
  if(_setjmp(fr.jb)){
    zorv_catch_top=fr.prev;
#if ZORV_REACHED(ZORV_PUSH_HOLD)
    zorv_hold_top=fr.hold;
#endif
    zorv_mcatch_top=mc;
    zorv_busy_reset(h);
    *out=zorv_thrown;
    zorv_thrown=0;
    return 0;
  }
  zorv_catch_top=&fr;
  zorv v=zorv_run_comp(zorv_apply(thunk, arg));
  zorv_catch_top=fr.prev;
  *out=v;
  return 1;
}

ZORV_UNUSED static zorv zorv_catch(zorv thunk, zorv unit, int64_t ok, int64_t err){
  zorv v;
  int done=zorv_try(thunk, unit, &v);
  return zorv_con1(done ? ok : err, v);
}

ZORV_UNUSED static zorv zorv_bracket(zorv acquire, zorv release, zorv use, zorv unit){
  zorv r=zorv_run_comp(zorv_apply(acquire, unit));
  ZorvBracketF bf={release, r, zorv_bracket_stack};
  ZORV_PUSH_BRACKET(bf);
  zorv v;
  int done=zorv_try(use, zorv_inc(r), &v);
  zorv_bracket_stack=bf.prev;
  zorv_dec(zorv_run_comp(zorv_apply(release, r)));
  if(!done) zorv_do_throw(v);
  return v;
}

/* ---- monadic mode: nodes, clauses and continuations -------------------------------- */
/* Operation node (TAG_PERF): f[0] effect name, f[1] operation name, f[2] the arguments
   (TAG_ARR), f[3] the continuation or 0. Clause (TAG_CLAUSE): effect name, operation name,
   the clause function (the arguments, then the resume closure), 1 when the clause keeps its
   resume for after it returns (zorv_clause_kept). Capture (TAG_CONT): f[0]
   the handler's clause array, f[1] a raw word: bit 0 the used flag, above it the serial of
   the clause call, f[2] the body continuation, f[3] the value clause or 0. Resume node (TAG_RESUME): f[0] capture, f[1] value, f[2] the rest of
   the clause or 0. Clause rests (TAG_KS): f[0] rest or 0, f[1] the next entry or 0. */
#define ZORV_IS_TAG(v, t) (IS_HEAP(v) && (v) && TAGOF(v)==(t))

/* Effect and operation names written at perform and clause sites: one immortal string per
   name for the whole run (ZORV_NAME keeps it in a static of the site), so that the names of
   a performed operation and of its clause are the same cell. Past the table's room a name is
   still made once per site; the comparison below falls back to the bytes. */
#define ZORV_INTERN_MAX 512
static zorv zorv_interned[ZORV_INTERN_MAX];
static int zorv_ninterned;
ZORV_COLD ZORV_ONCE ZORV_UNUSED static zorv zorv_intern(const char* s){
  size_t n=strlen(s);
  for(int i=0; i<zorv_ninterned; i++){
    zorv v=zorv_interned[i];
    if((size_t)STRLEN(v)==n && !memcmp(STRPTR(v), s, n)) return v;
  }
  zorv v=zorv_str_n(s, (int64_t)n);
  ZORV_IMM(v);
  if(zorv_ninterned<ZORV_INTERN_MAX) zorv_interned[zorv_ninterned++]=v;
  return v;
}
#define ZORV_NAME(s) ({ static zorv _zn; if(!ZORV_FAST(_zn)) _zn=zorv_intern(s); _zn; })

/* Effect and operation names: the same cell, or the same bytes. */
static inline int zorv_name_eq(zorv a, zorv b){
  if(a==b) return 1;
  int64_t n=STRLEN(a);
  return n==STRLEN(b) && (n==0 || (STRPTR(a)[0]==STRPTR(b)[0] && !memcmp(STRPTR(a), STRPTR(b), (size_t)n)));
}
/* A continuation closure of the given arity with up to three captures moved in. No local
   array here: inlined into a function that then calls last (zorv_resume_ap, zorv_bind), an
   array in memory gives that function a sanitizer-instrumented frame under ASan, and gcc
   then keeps the last call a call, so a chain of resumes grows the C stack. */
static zorv zorv_mkk(void* code, int arity, int captured, zorv c0, zorv c1, zorv c2){
  zorv k=zorv_mkclos(code, arity);
  Cell* c=CELL(k);
  c->f[2]=captured;
  if(captured>0) c->f[3]=c0;
  if(captured>1) c->f[4]=c1;
  if(captured>2) c->f[5]=c2;
  return k;
}

ZORV_UNUSED static zorv zorv_perform(zorv eff, zorv op, zorv args){
  zorv n=zorv_alloc(TAG_PERF, 4);
  Cell* c=CELL(n);
  c->f[0]=eff; c->f[1]=op; c->f[2]=args; c->f[3]=0;
  return n;
}
ZORV_UNUSED static zorv zorv_clause(zorv eff, zorv op, zorv fn){
  zorv n=zorv_alloc(TAG_CLAUSE, 4);
  Cell* c=CELL(n);
  c->f[0]=eff; c->f[1]=op; c->f[2]=fn; c->f[3]=MK_INT(0);
  return n;
}
/* A clause whose body is a function (`get -> \s -> resume s s`): it keeps its resume for
   after it returns, so it never answers an operation in place (zorv_answer_general). */
ZORV_UNUSED static zorv zorv_clause_kept(zorv eff, zorv op, zorv fn){
  zorv n=zorv_clause(eff, op, fn);
  CELL(n)->f[3]=MK_INT(1);
  return n;
}
/* The shell of a node whose fields were moved out. */
static void zorv_free_node(zorv n){
  Cell* c=CELL(n);
#ifdef ZORV_BOEHM
  (void)c;
#else
  if(c->rc < ZORV_IMMORTAL_MIN){ zorv_live--; ZORV_FREECELL(c, c->tag==TAG_PERF ? 4 : c->tag==TAG_KS ? 2 : 3); }
#endif
}
/* The node n (owned) with its continuation slot ready to be replaced: n itself when it is
   uniquely owned, else a copy holding its own references (n is released). The old
   continuation is handed over in *k. */
static zorv zorv_node_own(zorv n, zorv* k){
  Cell* c=CELL(n);
  int nf=c->tag==TAG_PERF ? 4 : 3, slot=nf-1;
  if(ZORV_UNIQ(c)){ *k=c->f[slot]; c->f[slot]=0; return n; }
  zorv m=zorv_alloc(c->tag, nf);
  for(int i=0; i<slot; i++) CELL(m)->f[i]=zorv_inc(c->f[i]);
  *k=zorv_inc(c->f[slot]);
  CELL(m)->f[slot]=0;
  zorv_dec(n);
  return m;
}
static inline void zorv_node_set_k(zorv n, zorv k){
  Cell* c=CELL(n);
  int slot=c->tag==TAG_PERF ? 3 : 2;
  c->f[slot]=k;
  ZORV_LXR_WRITE_BARRIER(c, slot, k);
}
/* Applies a continuation (owned, or 0 for the identity) to v. */
static inline zorv zorv_cont_apply(zorv k, zorv v){ return k ? zorv_apply(k, v) : v; }

/* ---- bind ---------------------------------------------------------------------------- */
static zorv zorv_bind(zorv m, zorv g);
static zorv zorv_bind_k(zorv k, zorv g, zorv v){ return zorv_bind(zorv_cont_apply(k, v), g); }
/* Runs m; an operation (or a resume of a clause) carries g on in its continuation, the
   cancellation marker abandons g, a value is given to g. */
static zorv zorv_bind(zorv m, zorv g){
  m=zorv_run_comp(m);
  if(IS_HEAP(m) && m){
    int64_t t=TAGOF(m);
    if(t==TAG_CANCEL){ zorv_dec(g); return m; }
    if(t==TAG_PERF || t==TAG_RESUME){
      zorv k;
      m=zorv_node_own(m, &k);
      zorv_node_set_k(m, zorv_mkk((void*)zorv_bind_k, ZORV_CLOS_ARITY_3, 2, k, g, 0));
      return m;
    }
  }
  return zorv_apply(g, m);
}

/* zorv_bind of an operation node that zorv_perform has just made: no one else holds it, so
   its continuation (the identity) is replaced in place. */
ZORV_UNUSED static zorv zorv_bind_op(zorv n, zorv g){
  zorv_node_set_k(n, zorv_mkk((void*)zorv_bind_k, ZORV_CLOS_ARITY_3, 2, 0, g, 0));
  return n;
}

/* ---- handler frames -------------------------------------------------------------------- */
/* While a handled body runs, its handler has a frame on this stack: the step engine's
   (box 0) and the state handlers' (box: the state's reference cell), whose operations a
   perform site may answer on the spot (zorv_perform_try). A frame records where the C stack
   and the bracket stack stood when it was pushed. A barrier (cl 0) under the body a resume
   runs hides the frames around the resume: an operation that body does not handle goes back
   as a node, to the clause call that made the resume. */
typedef struct ZorvHCtx { zorv cl, box; const char* sp; ZorvBracketF* br; struct ZorvHCtx* prev; unsigned long gen; struct ZorvHEng* eng; } ZorvHCtx;
/* The step engine's side of its frame, where a clause answers in place an operation that a
   function a clause returned performs after its handler returned (zorv_answer_general): the
   engine's list of clause rests, which a resume with a rest joins, and the point a clause
   that does not resume returns to with its value, the stack above it abandoned. */
typedef struct ZorvHEng { void* jb[5]; zorv* ks; zorv v; } ZorvHEng;
static ZorvHCtx* zorv_hctx;
/* A catch running its computation: where a throw that a function called after its handler
   returned performs, coming out as a node into code that waits for the function's value
   (`f 0 + 1`), which cannot be suspended, is taken (zorv_awaited_throw). The jump back here
   restores what the frames above it had changed; under rc the references those frames held
   are left behind. */
typedef struct ZorvMCatch {
  void* jb[5]; zorv e; ZorvHCtx* hctx; ZorvBracketF* br; ZorvHFrame* hf; ZorvCatch* ct; long nd, busy;
  struct ZorvMCatch* prev;
} ZorvMCatch;
/* Each frame pushed gets the next number (a barrier has 0): a frame at the same address and
   with the same number is the same push, so what a perform site found under it still holds. */
static unsigned long zorv_hgen;
/* State-handler frames on the stack: while there is none, no perform site looks further. */
static long zorv_ndirect;
/* How deep the C stack may grow above a state handler's frame before its operations go back
   to it as nodes instead, which unwinds the stack to the engine's loop. */
#define ZORV_DIRECT_STACK ((ptrdiff_t)256*1024)

/* Whether the C stack stands at most ZORV_DIRECT_STACK deeper than frame f. */
#define ZORV_NEAR(f) ((f)->sp-(const char*)__builtin_frame_address(0) <= ZORV_DIRECT_STACK)

/* e evaluated under a barrier: no operation it performs is answered on the spot. */
#define ZORV_UNANSWERED(e) ({ ZorvHCtx _bar={0, 0, 0, 0, zorv_hctx, 0, 0}; zorv_hctx=&_bar; zorv _uv=(e); zorv_hctx=_bar.prev; _uv; })

/* The clause of array cl for operation op of effect eff, or 0. The names are nearly always
   the interned cells: they are compared as such first, then by their bytes. Not inlined:
   its two loops, copied into each handler search (five of them), were a tenth of gcc's
   work on a program with a handler, and a search does more than this call. */
static __attribute__((noinline)) Cell* zorv_clause_for(zorv cl, zorv eff, zorv op){
  int64_t nc=CELL(cl)->f[0];
  for(int64_t i=0; i<nc; i++){
    Cell* q=CELL(CELL(cl)->f[1+i]);
    if(q->f[1]==op && q->f[0]==eff) return q;
  }
  for(int64_t i=0; i<nc; i++){
    Cell* q=CELL(CELL(cl)->f[1+i]);
    if(zorv_name_eq(q->f[1], op) && zorv_name_eq(q->f[0], eff)) return q;
  }
  return 0;
}

/* The arguments of operation node c (consumed) and, in *body, its continuation. */
static zorv zorv_node_take(zorv c, zorv* body){
  Cell* n=CELL(c);
  zorv args;
  if(ZORV_UNIQ(n)){
    args=n->f[2]; *body=n->f[3];
    zorv_dec(n->f[0]); zorv_dec(n->f[1]);
    zorv_free_node(c);
  } else {
    args=zorv_inc(n->f[2]); *body=zorv_inc(n->f[3]);
    zorv_dec(c);
  }
  return args;
}

/* Runs k applied to v (v itself when k is 0) to its value or an operation, under the frame
   of the handler whose clause array is cl. */
static zorv zorv_under(zorv cl, zorv box, zorv k, zorv v){
  ZorvHCtx fr={cl, box, (const char*)__builtin_frame_address(0), zorv_bracket_stack, zorv_hctx, ++zorv_hgen, 0};
  zorv_hctx=&fr;
  if(box) zorv_ndirect++;
  zorv c=zorv_run_comp(zorv_cont_apply(k, v));
  if(box) zorv_ndirect--;
  zorv_hctx=fr.prev;
  return c;
}

/* The same for the step engine's body, with the engine's side of the frame: ks is the
   engine's list of rests; a clause answering in place without resuming comes back here with
   its value, and *mode becomes 1 (clause code). */
static __attribute__((noinline)) zorv zorv_under_eng(zorv cl, zorv k, zorv v, zorv* ks, int* mode){
  ZorvHEng e;
  e.ks=ks;
  e.v=0;
  ZorvHCtx fr={cl, 0, (const char*)__builtin_frame_address(0), zorv_bracket_stack, zorv_hctx, ++zorv_hgen, &e};
  long h=zorv_busy_n;
  volatile long nd=zorv_ndirect;
  struct ZorvHFrame* volatile ht=zorv_hframe_top;
  ZorvCatch* volatile ct=zorv_catch_top;
  struct ZorvMCatch* volatile mc=zorv_mcatch_top;
  /* The compiler's own setjmp: it keeps only the frame, stack and resume addresses, which is
     all a jump back into this frame needs, at the cost of a few stores per run. */
  if(__builtin_setjmp(e.jb)){
    zorv_hctx=fr.prev;
    zorv_ndirect=nd;
    zorv_hframe_top=ht;
    zorv_catch_top=ct;
    zorv_mcatch_top=mc;
    zorv_busy_reset(h);
    *mode=1;
    return e.v;
  }
  zorv_hctx=&fr;
  zorv c=zorv_run_comp(zorv_cont_apply(k, v));
  zorv_hctx=fr.prev;
  return c;
}

/* ---- the step engine ------------------------------------------------------------------ */
/* Resume node c (consumed) of a capture: marks it used, gives its value in *v and its body
   continuation as the result, and puts its rest (the clause's code after the resume) in
   front of the rests *ks. */
static inline zorv zorv_take_resume(zorv c, zorv* v, zorv* ks){
  Cell* n=CELL(c);
  zorv cap=n->f[0];
  Cell* kc=CELL(cap);
  /* The node is let go before the failure ends the run, so that no leak is reported. */
  if(kc->f[1]&1){ zorv_dec(c); zorv_resume_twice(); }
  kc->f[1]|=1;
  zorv body=kc->f[2];
  kc->f[2]=0;
  zorv rest;
  if(ZORV_UNIQ(n)){ *v=n->f[1]; rest=n->f[2]; zorv_dec(cap); zorv_free_node(c); }
  else { *v=zorv_inc(n->f[1]); rest=zorv_inc(n->f[2]); zorv_dec(c); }
  /* A resume in tail position leaves no rest: nothing waits for the body's value. */
  if(rest){
    zorv e=zorv_alloc(TAG_KS, 2);
    CELL(e)->f[0]=rest; CELL(e)->f[1]=*ks;
    *ks=e;
  }
  return body;
}
static zorv zorv_hstep(zorv cl, zorv vc, int mode, zorv ks, zorv k, zorv c);
static zorv zorv_hsusp(zorv cl, zorv vc, zorv mode, zorv ks, zorv k, zorv v){
  return zorv_hstep(cl, vc, (int)GET_INT(mode), ks, k, v);
}
/* Forwards a node past this handler: its continuation re-enters the engine with the same
   state once the enclosing handler delivers a value. */
static zorv zorv_hforward(zorv cl, zorv vc, int mode, zorv ks, zorv n){
  zorv k;
  n=zorv_node_own(n, &k);
  zorv s=zorv_mkclos((void*)zorv_hsusp, ZORV_CLOS_ARITY_6);
  Cell* c=CELL(s);
  c->f[2]=5; c->f[3]=cl; c->f[4]=vc; c->f[5]=MK_INT(mode); c->f[6]=ks; c->f[7]=k;
  zorv_node_set_k(n, s);
  return n;
}
static zorv zorv_resume_legacy(zorv R, zorv v);
/* Argument i of a performed operation, in its arguments array. */
#define ZORV_ARG(args, i) (CELL(args)->f[(i)+1])
/* Calls the clause function with the arguments array and then the resume closure under a
   handler frame; a node propagated by a first-class resume comes back as the result. */
static __attribute__((noinline)) zorv zorv_call_clause(zorv fn, zorv args, zorv rk, int64_t serial){
  ZorvHFrame fr;
  fr.prev=zorv_hframe_top;
  fr.node=0;
  fr.serial=serial;
  long h=zorv_busy_n;
  ZorvHCtx* volatile hc=zorv_hctx;
  volatile long nd=zorv_ndirect;
  struct ZorvMCatch* volatile mc=zorv_mcatch_top;
  if(_setjmp(fr.jb)){
    zorv_hframe_top=fr.prev;
    zorv_busy_reset(h);
    zorv_hctx=hc;
    zorv_ndirect=nd;
    zorv_mcatch_top=mc;
    return fr.node;
  }
  zorv_hframe_top=&fr;
  zorv r;
  Cell* f=CELL(fn);
  if(TAGOF(fn)==TAG_FUN && f->f[2]==0 && f->f[1]==2){
    /* A clause function without captures: one direct call. */
    zorv (*code)(zorv, zorv)=(zorv (*)(zorv, zorv))(intptr_t)f->f[0];
    zorv_dec(fn);
    r=code(args, rk);
  } else r=zorv_apply(zorv_apply(fn, args), rk);
  zorv_hframe_top=fr.prev;
  return r;
}
/* Mode 0 runs the handled body (c applied to k, under the handler's frame), mode 1 a clause,
   the value clause or a clause's rest. */
static zorv zorv_hstep(zorv cl, zorv vc, int mode, zorv ks, zorv k, zorv c){
  for(;;){
    if(mode!=0) c=zorv_run_comp(zorv_cont_apply(k, c));
#if ZORV_REACHED(zorv_resume_fc)
    else if(1) c=zorv_under_eng(cl, k, c, &ks, &mode);
#endif
    else c=zorv_under(cl, 0, k, c);
    k=0;
    int64_t t=IS_HEAP(c) && c ? TAGOF(c) : 0;
    if(t==TAG_CANCEL){ zorv_dec(cl); zorv_dec(vc); zorv_dec(ks); return c; }
    if(t==TAG_RESUME){
      Cell* n=CELL(c);
      zorv cap=n->f[0];
      if(CELL(cap)->f[0]!=cl) return zorv_hforward(cl, vc, mode, ks, c);
      mode=0;
      k=zorv_take_resume(c, &c, &ks);
      continue;
    }
    if(t==TAG_PERF){
      Cell* q=mode==0 ? zorv_clause_for(cl, CELL(c)->f[0], CELL(c)->f[1]) : 0;
      if(!q) return zorv_hforward(cl, vc, mode, ks, c);
      zorv fn=zorv_inc(q->f[2]), body;
      zorv args=zorv_node_take(c, &body);
      int64_t serial=++zorv_hframe_serial;
      zorv cap=zorv_alloc(TAG_CONT, 4);
      Cell* kc=CELL(cap);
      kc->f[0]=zorv_inc(cl); kc->f[1]=serial<<1; kc->f[2]=body; kc->f[3]=zorv_inc(vc);
      zorv rk=zorv_mkk((void*)zorv_resume_legacy, ZORV_CLOS_ARITY_2, 1, cap, 0, 0);
      mode=1;
      c=zorv_call_clause(fn, args, rk, serial);
      continue;
    }
    /* A value. */
    if(mode==0){
      mode=1;
      if(vc){ zorv f=vc; vc=0; c=zorv_apply(f, c); continue; }
    }
    if(ks){
      Cell* e=CELL(ks);
      zorv rest=e->f[0], nx=e->f[1];
      if(ZORV_UNIQ(e)) zorv_free_node(ks);
      else { zorv_inc(rest); zorv_inc(nx); zorv_dec(ks); }
      ks=nx;
      c=zorv_cont_apply(rest, c);
      continue;
    }
    zorv_dec(cl);
    zorv_dec(vc);
    return c;
  }
}

ZORV_UNUSED static zorv zorv_handle(zorv m, zorv clauses, zorv vc){ return zorv_hstep(clauses, vc, 0, 0, 0, m); }

/* ---- state handlers ---------------------------------------------------------------------- */
/* A handler applied at once to its first state whose every clause is `\s -> resume a b`: the
   clause gives a back to the body at once and b is the state from then on. The state lives in
   a reference cell (box); a clause function takes the operation's arguments array and borrows
   the box (the handler holds it), replaces the state and returns the value to resume with. The body's value v ends it with
   (value clause of v, or v itself) applied to the last state. */
static inline zorv zorv_sh_clause(zorv fn, zorv args, zorv box){
  Cell* f=CELL(fn);
  if(TAGOF(fn)==TAG_FUN && f->f[2]==0 && f->f[1]==2){
    zorv (*code)(zorv, zorv)=(zorv (*)(zorv, zorv))(intptr_t)f->f[0];
    return code(args, box);
  }
  return zorv_apply(zorv_apply(zorv_inc(fn), args), box);
}
static zorv zorv_sh_step(zorv cl, zorv vc, zorv box, zorv k, zorv v);
static zorv zorv_sh_susp(zorv cl, zorv vc, zorv box, zorv k, zorv v){ return zorv_sh_step(cl, vc, box, k, v); }
static zorv zorv_sh_step(zorv cl, zorv vc, zorv box, zorv k, zorv v){
  for(;;){
    zorv c=zorv_under(cl, box, k, v);
    int64_t t=IS_HEAP(c) && c ? TAGOF(c) : 0;
    if(t==TAG_CANCEL){ zorv_dec(cl); zorv_dec(vc); zorv_dec(box); return c; }
    if(t==TAG_PERF){
      Cell* q=zorv_clause_for(cl, CELL(c)->f[0], CELL(c)->f[1]);
      if(q){
        zorv args=zorv_node_take(c, &k);
        v=zorv_sh_clause(q->f[2], args, box);
        continue;
      }
    }
    if(t==TAG_PERF || t==TAG_RESUME){
      /* Not this handler's: it goes on outwards, and comes back here with the same state. */
      zorv nk;
      c=zorv_node_own(c, &nk);
      zorv s=zorv_mkclos((void*)zorv_sh_susp, ZORV_CLOS_ARITY_5);
      Cell* sc=CELL(s);
      sc->f[2]=4; sc->f[3]=cl; sc->f[4]=vc; sc->f[5]=box; sc->f[6]=nk;
      zorv_node_set_k(c, s);
      return c;
    }
    zorv r=vc ? zorv_apply(vc, c) : c;
    zorv st=zorv_inc(CELL(box)->f[0]);
    zorv_dec(box);
    zorv_dec(cl);
    return zorv_apply(r, st);
  }
}
ZORV_UNUSED static zorv zorv_handle_state(zorv m, zorv clauses, zorv vc, zorv st){
  return zorv_sh_step(clauses, vc, zorv_ref_new(st), 0, m);
}
/* The state of a clause call (borrowed from its box) and the replacement of it. */
#define ZORV_SH_STATE(box) (CELL(box)->f[0])
ZORV_UNUSED static void zorv_sh_set(zorv box, zorv st){
  Cell* b=CELL(box);
  zorv o=b->f[0];
  b->f[0]=st;
  ZORV_LXR_WRITE_BARRIER(b, 0, st);
  zorv_dec(o);
}

/* What a perform site found the last time it was answered on the spot: under the innermost
   frame h (pushed as number gen), the state handler whose frame stood at sp with bracket
   stack br, its state's box and its clause (code, when it is a function of two parameters
   without captures). The frames under h are h's, so while h is innermost the same clause
   answers; only the bracket stack and the depth of the C stack are checked again.
   A site that calls a clause of its own on a hit keeps only the answers of the functions of
   its list want (compilations of that clause, the list ending in 0). */
typedef zorv (*ZorvClauseCode)(zorv, zorv);
typedef struct { ZorvHCtx* h; unsigned long gen; const char* sp; ZorvBracketF* br; zorv box, fn; ZorvClauseCode code; const ZorvClauseCode* want; } ZorvSite;
/* The frame a site's cache starts at: never innermost, so a fresh site looks the handler up. */
ZORV_UNUSED static ZorvHCtx zorv_hnone;
#define ZORV_SITE_INIT {&zorv_hnone, 0, 0, 0, 0, 0, 0, 0}
#define ZORV_SITE_WANT(w) {&zorv_hnone, 0, 0, 0, 0, 0, 0, (w)}
#define ZORV_SITE_HIT(s) ({ ZorvHCtx* _sh=zorv_hctx; _sh==(s)->h && _sh->gen==(s)->gen && (s)->br==zorv_bracket_stack \
  && (s)->sp-(const char*)__builtin_frame_address(0) <= ZORV_DIRECT_STACK; })

/* The cached clause of site s called (ZORV_SITE_HIT holds). */
static inline zorv zorv_site_clause(const ZorvSite* s, zorv args){
  if(ZORV_FAST(s->code)) return s->code(args, s->box);
  return zorv_apply(zorv_apply(zorv_inc(s->fn), args), s->box);
}

/* An operation performed where the innermost handler that takes it is a state handler whose
   frame is near on the C stack, with no bracket opened since: its clause runs here and its
   value is the answer (args consumed), and the site s (when given) remembers the clause.
   Else 0, args untouched: the operation becomes a node. Only a site's miss calls it: one
   copy, not one inlined into each miss function. */
static __attribute__((noinline)) zorv zorv_perform_try(ZorvSite* s, zorv eff, zorv op, zorv args){
  if(ZORV_FAST(!zorv_ndirect)) return 0;
  for(ZorvHCtx* f=zorv_hctx; f && f->cl; f=f->prev){
    Cell* q=zorv_clause_for(f->cl, eff, op);
    if(!q) continue;
    if(!f->box || f->br!=zorv_bracket_stack || !ZORV_NEAR(f)) return 0;
    if(s){
      zorv fn=q->f[2];
      Cell* c=CELL(fn);
      ZorvClauseCode code=TAGOF(fn)==TAG_FUN && c->f[2]==0 && c->f[1]==2 ? (ZorvClauseCode)(intptr_t)c->f[0] : 0;
      int keep=!s->want;
      for(const ZorvClauseCode* w=s->want; w && *w && !keep; w++) keep=*w==code;
      if(keep){
        s->h=zorv_hctx; s->gen=zorv_hctx->gen; s->sp=f->sp; s->br=f->br; s->box=f->box; s->fn=fn; s->code=code;
      }
    }
    return zorv_sh_clause(q->f[2], args, f->box);
  }
  return 0;
}

/* Whether the C stack is less than ZORV_DIRECT_STACK deeper than the innermost handler's
   frame: a block's last statement may then run the block it calls at once instead of
   returning it as a computation (the loop that runs computations keeps the stack flat). */
ZORV_UNUSED static inline int zorv_near(void){
  return zorv_hctx && zorv_hctx->sp && ZORV_NEAR(zorv_hctx);
}

/* An operation a do-block statement binds: its fresh node (zorv_answered 0), or its answer,
   evaluated (1), or, when the answer is a computation, that computation for zorv_bind to run
   (2), as the node's continuation would. zorv_bind_d binds what is not a value. */
static int zorv_answered;
static inline zorv zorv_answer(zorv v){
  v=zorv_force_field(v);
  int64_t t=IS_HEAP(v) && v ? TAGOF(v) : 0;
  zorv_answered=t==TAG_COMP || t==TAG_PERF || t==TAG_RESUME || t==TAG_CANCEL ? 2 : 1;
  return v;
}
/* The operation of a perform site s not answered from its cache: looked up, and answered on
   the spot when it can be (the site then remembers the clause), else a node. */
ZORV_UNUSED static __attribute__((noinline)) zorv zorv_perform_miss(ZorvSite* s, zorv eff, zorv op, zorv args){
  zorv v=zorv_perform_try(s, eff, op, args);
  if(!v){ zorv_answered=0; return zorv_perform(eff, op, args); }
  return zorv_answer(v);
}
/* The arguments array of an operation without arguments, shared by its perform sites. */
#define ZORV_NOARGS ({ static zorv _na; if(!ZORV_FAST(_na)){ _na=zorv_alloc(TAG_ARR, 1); CELL(_na)->f[0]=0; ZORV_IMM(_na); } _na; })
/* An operation a do-block statement binds, at its own perform site (effect and operation
   names as C strings): a site answered by the same clause as last time calls it at once. */
#define ZORV_PERFORM_D(eff, op, args) ({ static ZorvSite _ps=ZORV_SITE_INIT; zorv _pa=(args); \
  ZORV_FAST(ZORV_SITE_HIT(&_ps)) ? zorv_answer(zorv_site_clause(&_ps, _pa)) : zorv_perform_miss(&_ps, ZORV_NAME(eff), ZORV_NAME(op), _pa); })
/* The same with one or two arguments, which an answering clause reads from one immortal
   array (a clause takes its own references to its arguments at entry, before anything else
   can perform); an operation that becomes a node gets its own array. */
static zorv zorv_scratch_args[3];
static zorv zorv_scratch(int n){
  if(!ZORV_FAST(zorv_scratch_args[n])){
    zorv a=zorv_alloc(TAG_ARR, 3);
    CELL(a)->f[0]=n; CELL(a)->f[1]=0; CELL(a)->f[2]=0;
    ZORV_IMM(a);
    zorv_scratch_args[n]=a;
  }
  return zorv_scratch_args[n];
}
static inline zorv zorv_perform_dn(ZorvSite* ps, int hit, zorv eff, zorv op, int n, zorv a0, zorv a1){
  zorv s=zorv_scratch(n);
  Cell* c=CELL(s);
  c->f[1]=a0; ZORV_LXR_WRITE_BARRIER(c, 1, a0);
  if(n>1){ c->f[2]=a1; ZORV_LXR_WRITE_BARRIER(c, 2, a1); }
  zorv v=hit ? zorv_site_clause(ps, s) : zorv_perform_try(ps, eff, op, s);
  c->f[1]=0; c->f[2]=0;
  if(v){
    zorv_dec(a0);
    if(n>1) zorv_dec(a1);
    return zorv_answer(v);
  }
  zorv args=zorv_alloc(TAG_ARR, n+1);
  CELL(args)->f[0]=n; CELL(args)->f[1]=a0;
  if(n>1) CELL(args)->f[2]=a1;
  zorv_answered=0;
  return zorv_perform(eff, op, args);
}
ZORV_UNUSED static __attribute__((noinline)) zorv zorv_perform_miss1(ZorvSite* s, zorv eff, zorv op, zorv a0){
  return zorv_perform_dn(s, 0, eff, op, 1, a0, 0);
}
ZORV_UNUSED static __attribute__((noinline)) zorv zorv_perform_miss2(ZorvSite* s, zorv eff, zorv op, zorv a0, zorv a1){
  return zorv_perform_dn(s, 0, eff, op, 2, a0, a1);
}
#define ZORV_PERFORM_D1(eff, op, a0) ({ static ZorvSite _ps=ZORV_SITE_INIT; zorv _p0=(a0); \
  ZORV_FAST(ZORV_SITE_HIT(&_ps)) ? zorv_perform_dn(&_ps, 1, 0, 0, 1, _p0, 0) : zorv_perform_miss1(&_ps, ZORV_NAME(eff), ZORV_NAME(op), _p0); })
#define ZORV_PERFORM_D2(eff, op, a0, a1) ({ static ZorvSite _ps=ZORV_SITE_INIT; zorv _p0=(a0), _p1=(a1); \
  ZORV_FAST(ZORV_SITE_HIT(&_ps)) ? zorv_perform_dn(&_ps, 1, 0, 0, 2, _p0, _p1) : zorv_perform_miss2(&_ps, ZORV_NAME(eff), ZORV_NAME(op), _p0, _p1); })
/* The perform sites of an operation of at most two arguments (ZORV_PERFORM_K0, _K1, _K2): w and
   k are the site's pair of macros, which the unit defines for its operation. When one
   clause of the program answers it on the spot, a hit calls that clause's direct form, a
   function of the arguments and the state's box that gcc may inline (ZORV_K_DIRECT*); else
   the clause the site remembers (ZORV_K_CACHED*), as ZORV_PERFORM_D* do. */
#define ZORV_PERFORM_K0(w, k, eff, op) ({ static ZorvSite _ps=ZORV_SITE_WANT(w); \
  ZORV_FAST(ZORV_SITE_HIT(&_ps)) ? k(&_ps) : zorv_perform_miss(&_ps, ZORV_NAME(eff), ZORV_NAME(op), ZORV_NOARGS); })
#define ZORV_PERFORM_K1(w, k, eff, op, a0) ({ static ZorvSite _ps=ZORV_SITE_WANT(w); zorv _p0=(a0); \
  ZORV_FAST(ZORV_SITE_HIT(&_ps)) ? k(&_ps, _p0) : zorv_perform_miss1(&_ps, ZORV_NAME(eff), ZORV_NAME(op), _p0); })
#define ZORV_PERFORM_K2(w, k, eff, op, a0, a1) ({ static ZorvSite _ps=ZORV_SITE_WANT(w); zorv _p0=(a0), _p1=(a1); \
  ZORV_FAST(ZORV_SITE_HIT(&_ps)) ? k(&_ps, _p0, _p1) : zorv_perform_miss2(&_ps, ZORV_NAME(eff), ZORV_NAME(op), _p0, _p1); })
#define ZORV_K_CACHED0(s) zorv_answer(zorv_site_clause((s), ZORV_NOARGS))
#define ZORV_K_CACHED1(s, a0) zorv_perform_dn((s), 1, 0, 0, 1, (a0), 0)
#define ZORV_K_CACHED2(s, a0, a1) zorv_perform_dn((s), 1, 0, 0, 2, (a0), (a1))
/* The direct form consumes the arguments. */
#define ZORV_K_DIRECT0(fn, box) zorv_answer(fn(box))
#define ZORV_K_DIRECT1(fn, a0, box) zorv_answer(fn((a0), (box)))
#define ZORV_K_DIRECT2(fn, a0, a1, box) zorv_answer(fn((a0), (a1), (box)))
ZORV_UNUSED static zorv zorv_bind_d(zorv n, zorv g){ return zorv_answered ? zorv_bind(n, g) : zorv_bind_op(n, g); }

/* `resume v` written in a clause body: a resume node for the engine that runs the clause. */
ZORV_UNUSED static zorv zorv_resume_q(zorv rk, zorv v){
  zorv n=zorv_alloc(TAG_RESUME, 3);
  Cell* c=CELL(n);
  c->f[0]=zorv_inc(CELL(rk)->f[3]); c->f[1]=v; c->f[2]=0;
  zorv_dec(rk);
  return n;
}
/* Set by a compiled program, each of whose handled bodies runs under its handler's frame, or
   under a barrier when it is evaluated before its handler is applied: there, an operation
   that meets neither a running handler that takes it nor a barrier has no handler at all. */
static int zorv_bodies_framed;
/* Whether the clause call of serial s is still in progress. */
static int zorv_clause_running(int64_t s){
  for(ZorvHFrame* fr=zorv_hframe_top; fr; fr=fr->prev)
    if(fr->serial==s) return 1;
  return 0;
}
/* An operation r that the rest of a handled body performs for an enclosing handler, resumed
   after the clause that made the resume returned: a function a clause returns may be called
   after its handler returned, from code that is no computation (`f 0 + 1`), which would take
   the node for a value. When the innermost running handler with a clause for it is a state
   handler with no bracket opened since, its clause answers it here, as at a perform site,
   and the body goes on; in a compiled program, with no running handler and no barrier that
   may hide one, it is unhandled. Otherwise r goes on as a node, to the step engine of that
   handler (a clause of the engine may do anything once it resumes: only the engine can run
   it). */
static int zorv_is_throw(zorv n);
static zorv zorv_escaped_op(zorv r);
/* Operation r (consumed) answered in place by clause q of the step engine whose frame is f:
   the clause runs outside its handler (under the frames below f), with a resume whose body is
   the node's continuation. When it resumes, the value goes to that continuation here, the
   clause's rest (when the resume was not its last act) joining the engine's rests, which wait
   for the handler's value: what is returned is the continuation's result. When it ends
   without resuming, its value is the handler's: the engine goes on with it from f, the stack
   above f abandoned. Its own operations for handlers below f are answered in the same way.
   The capture's serial is negative: it cannot be resumed outside this call. */
static zorv zorv_answer_general(ZorvHCtx* f, Cell* q, zorv r){
  zorv k;
  zorv args=zorv_node_take(r, &k);
  int64_t serial=-(++zorv_hframe_serial);
  zorv cap=zorv_alloc(TAG_CONT, 4);
  Cell* kc=CELL(cap);
  kc->f[0]=zorv_inc(f->cl); kc->f[1]=serial*2; kc->f[2]=k; kc->f[3]=0;
  zorv_inc(cap);
  zorv rk=zorv_mkk((void*)zorv_resume_legacy, ZORV_CLOS_ARITY_2, 1, cap, 0, 0);
  ZorvHCtx* at=zorv_hctx;
  zorv_hctx=f->prev;
  zorv c=zorv_call_clause(zorv_inc(q->f[2]), args, rk, serial);
  for(;;){
    c=zorv_run_comp(c);
    if(ZORV_IS_TAG(c, TAG_PERF)){
      c=zorv_escaped_op(c);
      if(!ZORV_IS_TAG(c, TAG_PERF)) continue;
      break;
    }
    if(ZORV_IS_TAG(c, TAG_RESUME) && CELL(c)->f[0]==cap){
      zorv v;
      zorv body=zorv_take_resume(c, &v, f->eng->ks);
      zorv_dec(cap);
      zorv_hctx=at;
      return zorv_run_comp(zorv_cont_apply(body, v));
    }
    if(IS_HEAP(c) && c && (TAGOF(c)==TAG_RESUME || TAGOF(c)==TAG_CANCEL)) break;
    /* The clause's value, without a resume: the handler's value. */
    zorv_dec(cap);
    f->eng->v=c;
    __builtin_longjmp(f->eng->jb, 1);
  }
  zorv_dec(cap);
  zorv_hctx=at;
  return c;
}
static zorv zorv_escaped_op(zorv r){
  while(ZORV_IS_TAG(r, TAG_PERF)){
    zorv eff=CELL(r)->f[0], op=CELL(r)->f[1];
    if(zorv_is_throw(r)){
#if ZORV_REACHED(zorv_resume_fc)
      /* A throw goes to the innermost of the running catch and the running handlers with a
         clause for it: a step engine's clause answers it in place, as any other operation. */
      ZorvHCtx* stop=zorv_mcatch_top ? zorv_mcatch_top->hctx : 0;
      ZorvHCtx* f=zorv_hctx;
      Cell* q=0;
      while(f && f!=stop && f->cl && !(q=zorv_clause_for(f->cl, eff, op))) f=f->prev;
      if(f && f!=stop && q && !f->box && f->eng && q->f[3]!=MK_INT(1) && f->br==zorv_bracket_stack){
        r=zorv_answer_general(f, q, r);
        continue;
      }
#endif
      return r;
    }
    if((STRLEN(eff)==6 && !memcmp(STRPTR(eff), "Concur", 6)) ||
       (STRLEN(eff)==3 && !memcmp(STRPTR(eff), "Mut", 3))) return r;
    ZorvHCtx* f=zorv_hctx;
    Cell* q=0;
    while(f && f->cl && !(q=zorv_clause_for(f->cl, eff, op))) f=f->prev;
    if(!f){
      if(zorv_bodies_framed) zorv_unhandled(STRPTR(eff), STRPTR(op));
      return r;
    }
    if(!q || f->br!=zorv_bracket_stack) return r;
#if ZORV_REACHED(zorv_resume_fc)
    if(!f->box && f->eng && q->f[3]!=MK_INT(1)){ r=zorv_answer_general(f, q, r); continue; }
#endif
    if(!f->box) return r;
    zorv k;
    zorv args=zorv_node_take(r, &k);
    zorv a=zorv_sh_clause(q->f[2], args, f->box);
    r=zorv_run_comp(zorv_cont_apply(k, a));
  }
  return r;
}
/* The rest of the handled body of capture R (consumed), run under a fresh engine with the
   handler's clauses, up to its value or an operation for an enclosing handler. */
static zorv zorv_resume_run(zorv R, zorv v){
  Cell* k=CELL(R);
#if ZORV_REACHED(zorv_resume_fc)
  if((k->f[1]>>1) < 0) zorv_resume_after_answer();
#endif
  if(k->f[1]&1) zorv_resume_twice();
  k->f[1]|=1;
  zorv body=k->f[2];
  k->f[2]=0;
  zorv r=ZORV_UNANSWERED(zorv_hstep(zorv_inc(k->f[0]), zorv_inc(k->f[3]), 0, 0, body, v));
  zorv_dec(R);
  return r;
}
/* The resume closure's code. An operation that comes back goes to the clause call that made
   this resume, when it is still in progress (control passes to the enclosing handler, as in
   the interpreter); otherwise it is the result. */
static zorv zorv_resume_legacy(zorv R, zorv v){
  int64_t serial=CELL(R)->f[1]>>1;
  zorv r=zorv_resume_run(R, v);
  if(ZORV_IS_TAG(r, TAG_PERF) || ZORV_IS_TAG(r, TAG_RESUME))
    for(ZorvHFrame* fr=zorv_hframe_top; fr; fr=fr->prev)
      if(fr->serial==serial){
        fr->node=r;
        _longjmp(fr->jb, 1);
      }
  return zorv_escaped_op(r);
}
/* A resume whose result the generated code binds itself (`resume v st`): the computation is
   returned, never jumped with. rk is the resume closure (consumed). */
ZORV_UNUSED static zorv zorv_resume_fc(zorv rk, zorv v){
  rk=zorv_force_field(rk);
  zorv cap=zorv_inc(CELL(rk)->f[3]);
  zorv_dec(rk);
  int64_t serial=CELL(cap)->f[1]>>1;
  zorv r=zorv_resume_run(cap, v);
  return zorv_clause_running(serial) ? r : zorv_escaped_op(r);
}

/* `resume v a` whose result the generated code would bind only to apply it to a (consumed):
   a plain value is applied at once; an operation on the way carries the application in its
   continuation, as zorv_bind does. */
static zorv zorv_ap_k(zorv a, zorv f){ return zorv_apply(f, a); }
ZORV_UNUSED static zorv zorv_resume_ap(zorv rk, zorv v, zorv a){
  zorv r=zorv_run_comp(zorv_resume_fc(rk, v));
  if(IS_HEAP(r) && r){
    int64_t t=TAGOF(r);
    if(t==TAG_PERF || t==TAG_RESUME || t==TAG_CANCEL) return zorv_bind(r, zorv_mkk((void*)zorv_ap_k, ZORV_CLOS_ARITY_2, 1, a, 0, 0));
  }
  return zorv_apply(r, a);
}

/* ---- monadic catch and bracket -------------------------------------------------------- */
static int zorv_is_throw(zorv n){
  Cell* c=CELL(n);
  return STRLEN(c->f[0])==5 && !memcmp(STRPTR(c->f[0]), "Throw", 5) && STRLEN(c->f[1])==5 &&
         !memcmp(STRPTR(c->f[1]), "throw", 5);
}
/* Runs k applied to v (v itself when k is 0) up to its value (`ok` of it) or its throw (`err`
   of the thrown value); any other operation passes to the enclosing handlers, and its
   continuation comes back here. */
static zorv zorv_catch_drive(int64_t ok, int64_t err, zorv k, zorv v);
static zorv zorv_catch_k(zorv ok, zorv err, zorv k, zorv v){
  return zorv_catch_drive(GET_INT(ok), GET_INT(err), k, v);
}
/* k applied to v (v itself when k is 0) run to its value or an operation under a catch frame;
   when a throw was taken on the way, *thrown is 1 and the thrown value is returned. */
ZORV_UNUSED static __attribute__((noinline)) zorv zorv_catch_run(zorv k, zorv v, int* thrown){
  ZorvMCatch fr;
  fr.e=0; fr.hctx=zorv_hctx; fr.br=zorv_bracket_stack; fr.hf=zorv_hframe_top; fr.ct=zorv_catch_top;
  fr.nd=zorv_ndirect; fr.busy=zorv_busy_n; fr.prev=zorv_mcatch_top;
  if(__builtin_setjmp(fr.jb)){
    zorv_hctx=fr.hctx; zorv_ndirect=fr.nd; zorv_hframe_top=fr.hf; zorv_catch_top=fr.ct;
    zorv_busy_reset(fr.busy);
    zorv_mcatch_top=fr.prev;
    *thrown=1;
    return fr.e;
  }
  zorv_mcatch_top=&fr;
  zorv c=zorv_run_comp(zorv_cont_apply(k, v));
  zorv_mcatch_top=fr.prev;
  return c;
}
/* v (borrowed), a value that code waiting for a number found to be no number: when it is a
   throw node and the innermost running catch takes it (no running handler since has a clause
   for it), the pending releases opened since run and the catch gets the thrown value. */
static void zorv_awaited_throw(zorv v){
  ZorvMCatch* m=zorv_mcatch_top;
  if(!m || !ZORV_IS_TAG(v, TAG_PERF) || !zorv_is_throw(v)) return;
  ZorvHCtx* f=zorv_hctx;
  for(; f && f!=m->hctx; f=f->prev)
    if(f->cl && zorv_clause_for(f->cl, CELL(v)->f[0], CELL(v)->f[1])) return;
  if(f!=m->hctx) return;
  for(ZorvBracketF* b=zorv_bracket_stack; b!=m->br; b=b->prev)
    if(!b) return;
  m->e=zorv_inc(CELL(CELL(v)->f[2])->f[1]);
#if ZORV_REACHED(ZORV_PUSH_BRACKET)
  while(zorv_bracket_stack!=m->br){
    ZorvBracketF* b=zorv_bracket_stack;
    zorv_bracket_stack=b->prev;
    zorv_dec(zorv_run_comp(zorv_apply(zorv_inc(b->release), zorv_inc(b->r))));
  }
#endif
  __builtin_longjmp(m->jb, 1);
}
/* The end of a catch's run c: `err` of a throw, `ok` of a value; another operation carries
   the catch on in its continuation. */
static zorv zorv_catch_end(int64_t ok, int64_t err, zorv c){
  if(ZORV_IS_TAG(c, TAG_PERF) && zorv_is_throw(c)){
    zorv e=zorv_inc(CELL(CELL(c)->f[2])->f[1]);
    zorv_dec(c);
    return zorv_con1(err, e);
  }
  if(ZORV_IS_TAG(c, TAG_PERF) || ZORV_IS_TAG(c, TAG_RESUME)){
    zorv k;
    c=zorv_node_own(c, &k);
    zorv_node_set_k(c, zorv_mkk((void*)zorv_catch_k, ZORV_CLOS_ARITY_4, 3, MK_INT(ok), MK_INT(err), k));
    return c;
  }
  if(ZORV_IS_TAG(c, TAG_CANCEL)) return c;
  return zorv_con1(ok, c);
}
static zorv zorv_catch_drive(int64_t ok, int64_t err, zorv k0, zorv v){
#if ZORV_REACHED(zorv_escaped_op)
  int thrown=0;
  zorv c=zorv_catch_run(k0, v, &thrown);
  return thrown ? zorv_con1(err, c) : zorv_catch_end(ok, err, c);
#endif
  return zorv_catch_end(ok, err, zorv_run_comp(zorv_cont_apply(k0, v)));
}
ZORV_UNUSED static zorv zorv_catch_m(zorv thunk, zorv unit, int64_t ok, int64_t err){
  return zorv_catch_drive(ok, err, thunk, unit);
}

static zorv zorv_bm_const(zorv result, zorv ignored){ zorv_dec(ignored); return result; }
/* Runs k applied to v (v itself when k is 0) with the release pending; once the
   computation ends (a value, a throw, the cancellation marker) the release runs and the
   outcome continues; an operation on the way carries the bracket in its continuation, so
   that what runs after it is resumed runs with the release pending again. */
static zorv zorv_bm_step(zorv release, zorv r, zorv k, zorv v){
  ZorvBracketF bf={release, r, zorv_bracket_stack};
  ZORV_PUSH_BRACKET(bf);
  zorv c=zorv_run_comp(zorv_cont_apply(k, v));
  zorv_bracket_stack=bf.prev;
  if(ZORV_IS_TAG(c, TAG_RESUME) || (ZORV_IS_TAG(c, TAG_PERF) && !zorv_is_throw(c))){
    zorv nk;
    c=zorv_node_own(c, &nk);
    zorv s=zorv_mkclos((void*)zorv_bm_step, ZORV_CLOS_ARITY_4);
    Cell* q=CELL(s);
    q->f[2]=3; q->f[3]=release; q->f[4]=r; q->f[5]=nk;
    zorv_node_set_k(c, s);
    return c;
  }
  return zorv_bind(zorv_apply(release, r), zorv_mkk((void*)zorv_bm_const, ZORV_CLOS_ARITY_2, 1, c, 0, 0));
}
/* use applied to the resource runs with the release pending. */
static zorv zorv_bm_acquired(zorv release, zorv use, zorv r){ return zorv_bm_step(release, r, use, zorv_inc(r)); }
ZORV_UNUSED static zorv zorv_bracket_m(zorv acquire, zorv release, zorv use, zorv unit){
  return zorv_bind(zorv_apply(acquire, unit), zorv_mkk((void*)zorv_bm_acquired, ZORV_CLOS_ARITY_3, 2, release, use, 0));
}

/* At the top of main: an operation that no handler took is a failure. */
ZORV_ONCE ZORV_UNUSED static zorv zorv_top_resolve(zorv r){
  if(ZORV_IS_TAG(r, TAG_PERF)) zorv_unhandled(STRPTR(CELL(r)->f[0]), STRPTR(CELL(r)->f[1]));
  return r;
}
/* The program's result, run (as zorv_run_comp does) and resolved. A program whose code runs
   no computation then has no optimised copy of the run loop to compile. zorv_main calls it
   once; a main whose every step hands the next one back to it as a computation pays a few
   instructions a step for the unoptimised loop. */
ZORV_ONCE ZORV_UNUSED static zorv zorv_top_run(zorv v){ return zorv_top_resolve(zorv_run_comp_loop(v)); }
