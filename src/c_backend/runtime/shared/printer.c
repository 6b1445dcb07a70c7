
/* ---- the typed value printer --------------------------------------------------------------- */
/* A program's final value printed in the language's syntax, directed by its static type:
   list and tuple notation only for the real list-like and pair types, fields at their
   declared types; a structural printer where the type is unknown. */
typedef struct TyD { const char* c; const char* v; const struct TyD* a; int na; } TyD;
typedef struct ConInfo { const char* tn; const char* const* tp; int ntp; const TyD* at; int nat; } ConInfo;
typedef struct ConEnt { const char* cn; const ConInfo* infos; int ninfos; } ConEnt;
extern const ConEnt ZORV_CONS[];
extern const int ZORV_CONS_N;
extern const char* const ZORV_LISTLIKE[];
extern const int ZORV_LISTLIKE_N;
extern const char* CONS_NAME[];
#define OB_IS_CON(v) (IS_HEAP(v) && (v) && TAGOF(v) >= 0)
#define OB_TAG(v) (TAGOF(v))

typedef struct OBuf { char* p; size_t n, cap; } OBuf;
static void ob_need(OBuf* b, size_t n){
  if(b->n+n+1 <= b->cap) return;
  size_t cap=b->cap ? b->cap : 128;
  while(cap < b->n+n+1) cap*=2;
  char* p=(char*)realloc(b->p, cap);
  if(!p) zorv_rt_oom("zorv_print");
  b->p=p; b->cap=cap;
}
static void ob_sn(OBuf* b, const char* s, size_t n){ ob_need(b, n); memcpy(b->p+b->n, s, n); b->n+=n; b->p[b->n]=0; }
static void ob_s(OBuf* b, const char* s){ ob_sn(b, s, strlen(s)); }
/* A negative Int is always parenthesised. */
static void ob_int(OBuf* b, zorv v){
  int64_t n; char* t=zorv_int_text(v, &n);
  if(t[0]=='-'){ ob_s(b, "("); ob_sn(b, t, (size_t)n); ob_s(b, ")"); }
  else ob_sn(b, t, (size_t)n);
  zorv_strbuf_free(t);
}
static void ob_qstr(OBuf* b, const char* s, int64_t len){ ob_need(b, (size_t)len*4+3); b->n+=zorv_qstr_into(s, len, b->p+b->n); }
static void ob_qchar(OBuf* b, int64_t cp){ ob_need(b, 16); b->n+=zorv_qchar_into(cp, b->p+b->n); }
static void ob_dbl(OBuf* b, double x){ ob_need(b, 48); b->n+=(size_t)zorv_dbl_value_text(x, b->p+b->n); }
/* The text printed since at needs no parentheses. */
static int ob_atomic(OBuf* b, size_t at){
  if(at==b->n) return 1;
  char c=b->p[at];
  return c=='[' || c=='(' || c=='"' || !memchr(b->p+at, ' ', b->n-at);
}
static void ob_wrap(OBuf* b, size_t at){
  ob_need(b, 2);
  memmove(b->p+at+1, b->p+at, b->n-at);
  b->p[at]='(';
  b->n++;
  b->p[b->n++]=')';
  b->p[b->n]=0;
}
static int ob_is_op_ctor(const char* name){
  unsigned char c=(unsigned char)name[0];
  return c && c!='_' && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}
static int ob_con_is(zorv v, const char* name, int arity){
  return OB_IS_CON(v) && TAG_ARITY[OB_TAG(v)]==arity && strcmp(CONS_NAME[OB_TAG(v)], name)==0;
}
static int ob_listlike(const TyD* t){
  if(!t || !t->c || t->na!=1) return 0;
  if(strcmp(t->c, "List")==0) return 1;
  for(int i=0; i < ZORV_LISTLIKE_N; i++) if(strcmp(t->c, ZORV_LISTLIKE[i])==0) return 1;
  return 0;
}

/* Descriptors made by substitution stay allocated to the end, listed here. */
static void** ob_kept;
static size_t ob_nkept, ob_kept_cap;
static void* ob_keep(size_t bytes){
  void* p=malloc(bytes ? bytes : 1);
  if(!p) zorv_rt_oom("zorv_print");
  if(ob_nkept==ob_kept_cap){
    size_t cap=ob_kept_cap ? ob_kept_cap*2 : 64;
    void** q=(void**)realloc(ob_kept, cap*sizeof *q);
    if(!q) zorv_rt_oom("zorv_print");
    ob_kept=q; ob_kept_cap=cap;
  }
  ob_kept[ob_nkept++]=p;
  return p;
}
/* The descriptor with the type parameters tp replaced by targs; new descriptors are
   allocated and kept. */
static const TyD* ob_subst(const TyD* t, const char* const* tp, int ntp, const TyD* targs){
  if(!t->c){
    for(int i=0; i < ntp; i++) if(t->v && strcmp(t->v, tp[i])==0) return &targs[i];
    return t;
  }
  if(t->na==0) return t;
  TyD* args=(TyD*)ob_keep((size_t)t->na*sizeof *args);
  TyD* r=(TyD*)ob_keep(sizeof *r);
  for(int i=0; i < t->na; i++) args[i]=*ob_subst(&t->a[i], tp, ntp, targs);
  r->c=t->c; r->v=0; r->a=args; r->na=t->na;
  return r;
}
/* The field types of constructor cname with arity fields at the type tn applied to targs,
   or 0 when the table does not know it. */
static const TyD* ob_field_tys(const char* tn, const TyD* targs, int ntargs, const char* cname, int arity, int* out_n){
  for(int i=0; i < ZORV_CONS_N; i++){
    if(strcmp(ZORV_CONS[i].cn, cname)!=0) continue;
    const ConEnt* e=&ZORV_CONS[i];
    for(int j=0; j < e->ninfos; j++){
      const ConInfo* ci=&e->infos[j];
      if(strcmp(ci->tn, tn)!=0 || ci->nat!=arity) continue;
      *out_n=ci->nat;
      if(ci->ntp!=ntargs || ci->nat==0) return ci->at;
      TyD* fs=(TyD*)ob_keep((size_t)ci->nat*sizeof *fs);
      for(int k=0; k < ci->nat; k++) fs[k]=*ob_subst(&ci->at[k], ci->tp, ci->ntp, targs);
      return fs;
    }
    return 0;
  }
  return 0;
}
static int ob_is_infix(const TyD* t, zorv v){
  v=zorv_force(v);
  if(!t || !t->c || !OB_IS_CON(v) || TAG_ARITY[OB_TAG(v)]!=2 || !ob_is_op_ctor(CONS_NAME[OB_TAG(v)])) return 0;
  if(strcmp(t->c, "Unit")==0 || ob_listlike(t) || strcmp(t->c, "Vector")==0 || strcmp(t->c, "Array")==0) return 0;
  if(strcmp(t->c, "Pair")==0 && ob_con_is(v, "Pair", 2)) return 0;
  int n;
  return ob_field_tys(t->c, t->a, t->na, CONS_NAME[OB_TAG(v)], 2, &n)!=0;
}

static void ob_struct(OBuf* b, zorv v);
static void ob_typed(OBuf* b, const TyD* t, zorv v);
/* A field printed after a space or as an operand: at a known type parenthesised when it is
   infix or its text is not atomic; without a type when it is a constructor with fields. */
static void ob_arg(OBuf* b, const TyD* t, zorv v){
  size_t at=b->n;
  if(!t){
    v=zorv_force(v);
    ob_struct(b, v);
    if(OB_IS_CON(v) && TAG_ARITY[OB_TAG(v)] > 0) ob_wrap(b, at);
    return;
  }
  ob_typed(b, t, v);
  if(ob_is_infix(t, v) || !ob_atomic(b, at)) ob_wrap(b, at);
}
static void ob_arr(OBuf* b, const TyD* et, zorv v){
  int64_t n=CELL(v)->f[0];
  ob_s(b, "[");
  for(int64_t i=0; i < n; i++){
    if(i) ob_s(b, ", ");
    if(TAGOF(v)==TAG_ARRD) ob_dbl(b, ARRD_GET(v, i));
    else if(et) ob_typed(b, et, CELL(v)->f[1+i]);
    else ob_struct(b, CELL(v)->f[1+i]);
  }
  ob_s(b, "]");
}

static void ob_struct(OBuf* b, zorv v){
  v=zorv_force(v);
  if(IS_INT(v)){ ob_int(b, v); return; }
  if(!OB_IS_CON(v)){
    if(!IS_HEAP(v) || !v){ ob_s(b, "<?>"); return; }
    switch(TAGOF(v)){
      case TAG_BIG: ob_int(b, v); return;
      case TAG_STR: ob_qstr(b, STRPTR(v), STRLEN(v)); return;
      case TAG_CHAR: ob_qchar(b, CHRCP(v)); return;
      case TAG_DBL: ob_dbl(b, DBLV(v)); return;
      case TAG_FUN: ob_s(b, "<function>"); return;
      case TAG_REF: ob_s(b, "<ref>"); return;
      case TAG_COMP: ob_s(b, "<computation>"); return;
      case TAG_ARR: case TAG_ARRD: ob_arr(b, 0, v); return;
      default: ob_s(b, "<?>"); return;
    }
  }
  const char* name=CONS_NAME[OB_TAG(v)];
  int n=TAG_ARITY[OB_TAG(v)];
  if(n==0 && strcmp(name, "Nil")==0){ ob_s(b, "[]"); return; }
  if(n==0 && strcmp(name, "Unit")==0){ ob_s(b, "()"); return; }
  if(n==2 && strcmp(name, "::")==0){
    zorv p=v;
    while(ob_con_is(p, "::", 2)) p=zorv_force(CELL(p)->f[1]);
    if(ob_con_is(p, "Nil", 0)){
      ob_s(b, "[");
      for(p=v; ob_con_is(p, "::", 2); p=zorv_force(CELL(p)->f[1])){
        if(p!=v) ob_s(b, ", ");
        ob_struct(b, CELL(p)->f[0]);
      }
      ob_s(b, "]");
      return;
    }
  }
  if(n==2 && strcmp(name, "Pair")==0){
    ob_s(b, "(");
    ob_struct(b, CELL(v)->f[0]);
    zorv p=zorv_force(CELL(v)->f[1]);
    while(ob_con_is(p, "Pair", 2)){ ob_s(b, ", "); ob_struct(b, CELL(p)->f[0]); p=zorv_force(CELL(p)->f[1]); }
    ob_s(b, ", ");
    ob_struct(b, p);
    ob_s(b, ")");
    return;
  }
  ob_s(b, name);
  for(int i=0; i < n; i++){ ob_s(b, " "); ob_arg(b, 0, CELL(v)->f[i]); }
}

static void ob_list(OBuf* b, const TyD* et, zorv v){
  v=zorv_force(v);
  if(ob_con_is(v, "Nil", 0)){ ob_s(b, "[]"); return; }
  if(!ob_con_is(v, "::", 2)){ ob_struct(b, v); return; }
  ob_s(b, "[");
  zorv p=v;
  for(; ob_con_is(p, "::", 2); p=zorv_force(CELL(p)->f[1])){
    if(p!=v) ob_s(b, ", ");
    ob_typed(b, et, CELL(p)->f[0]);
  }
  if(!ob_con_is(p, "Nil", 0)){ ob_s(b, " :: "); ob_struct(b, p); }
  ob_s(b, "]");
}
/* The rest of a tuple, after its first component and ", ". */
static void ob_tuple_tail(OBuf* b, const TyD* t, zorv v){
  v=zorv_force(v);
  while(t && t->c && strcmp(t->c, "Pair")==0 && t->na==2 && ob_con_is(v, "Pair", 2)){
    ob_typed(b, &t->a[0], CELL(v)->f[0]);
    ob_s(b, ", ");
    t=&t->a[1];
    v=zorv_force(CELL(v)->f[1]);
  }
  ob_typed(b, t, v);
}
static void ob_con(OBuf* b, const TyD* t, zorv v){
  const char* name=CONS_NAME[OB_TAG(v)];
  int n=TAG_ARITY[OB_TAG(v)];
  if(n==0){ ob_s(b, name); return; }
  int nf=0;
  const TyD* fts=ob_field_tys(t->c, t->a, t->na, name, n, &nf);
  if(n==2 && fts && ob_is_op_ctor(name)){
    ob_arg(b, &fts[0], CELL(v)->f[0]);
    ob_s(b, " "); ob_s(b, name); ob_s(b, " ");
    ob_arg(b, &fts[1], CELL(v)->f[1]);
    return;
  }
  ob_s(b, name);
  for(int i=0; i < n; i++){ ob_s(b, " "); ob_arg(b, fts ? &fts[i] : 0, CELL(v)->f[i]); }
}
static void ob_typed(OBuf* b, const TyD* t, zorv v){
  v=zorv_force(v);
  if(!t || !t->c){ ob_struct(b, v); return; }
  if((strcmp(t->c, "Vector")==0 || strcmp(t->c, "Array")==0) && IS_HEAP(v) && v &&
     (TAGOF(v)==TAG_ARR || TAGOF(v)==TAG_ARRD)){
    ob_arr(b, t->na > 0 ? &t->a[0] : 0, v);
    return;
  }
  if(!OB_IS_CON(v)){ ob_struct(b, v); return; }
  if(strcmp(t->c, "Unit")==0){ ob_s(b, "()"); return; }
  if(ob_listlike(t)){ ob_list(b, &t->a[0], v); return; }
  if(strcmp(t->c, "Pair")==0 && t->na==2 && ob_con_is(v, "Pair", 2)){
    ob_s(b, "(");
    ob_typed(b, &t->a[0], CELL(v)->f[0]);
    ob_s(b, ", ");
    ob_tuple_tail(b, &t->a[1], CELL(v)->f[1]);
    ob_s(b, ")");
    return;
  }
  ob_con(b, t, v);
}
/* The text of v at type t (0: structural), followed by a newline, on standard output. */
ZORV_UNUSED static void zorv_print_typed(const TyD* t, zorv v){
  OBuf b={0, 0, 0};
  ob_need(&b, 0);
  ob_typed(&b, t, v);
  ob_sn(&b, "\n", 1);
  fwrite(b.p, 1, b.n, stdout);
  free(b.p);
}
