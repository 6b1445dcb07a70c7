
/* ---- arrays: TAG_ARR (length, then the elements) and TAG_ARRD (length, then raw
   doubles), mutated in place by the local-mutation operations ------------------------- */
#define ZORV_ARR_MAX 2147483646
#define ARRD_GET(a, i) (((double*)(void*)&CELL(a)->f[1])[(i)])
#define ARRD_SET(a, i, d) (((double*)(void*)&CELL(a)->f[1])[(i)]=(d))

ZORV_COLD ZORV_ONCE __attribute__((noreturn)) static void zorv_arr_oob(int64_t i, int64_t n){
  zorv_unwind_brackets();
  fprintf(stderr, ZORV_EF_array_index_out_of_bounds, (long long)i, (long long)n);
  exit(1);
}
ZORV_COLD ZORV_ONCE __attribute__((noreturn)) static void zorv_arr_oob_big(zorv i, int64_t n){
  int64_t len; char* b=zorv_int_text(i, &len);
  zorv_unwind_brackets();
  fprintf(stderr, ZORV_EF_array_index_out_of_bounds_big, b, (long long)n);
  exit(1);
}
/* The size of a new array, checked. */
ZORV_UNUSED static int64_t zorv_arr_size(zorv v){
  if(!IS_INT(v)){
    if(mpz_sgn(ZBIG(v)) < 0) zorv_arr_oob_big(v, 0);
    zorv_fail_int(ZORV_EF_array_size_too_large, v);
  }
  int64_t n=GET_INT(v);
  if(n < 0) zorv_arr_oob(n, 0);
  if(n > ZORV_ARR_MAX) zorv_fail_int(ZORV_EF_array_size_too_large, v);
  return n;
}
static inline void zorv_arr_bound(int64_t i, int64_t n){ if(!ZORV_FAST(i >= 0 && i < n)) zorv_arr_oob(i, n); }
/* An Int index (borrowed) checked against the length n. */
static inline int64_t zorv_arr_idx(zorv v, int64_t n){
  if(!ZORV_FAST(IS_INT(v))) zorv_arr_oob_big(v, n);
  int64_t i=GET_INT(v);
  zorv_arr_bound(i, n);
  return i;
}

/* init is owned: every slot holds its own reference. */
ZORV_UNUSED static zorv zorv_arr_new(int64_t n, zorv init){
  zorv a=zorv_alloc(TAG_ARR, (int)(n+1));
  CELL(a)->f[0]=n;
  for(int64_t i=0; i<n; i++) CELL(a)->f[1+i]=zorv_inc(init);
  zorv_dec(init);
  return a;
}
ZORV_UNUSED static zorv zorv_arrd_new(int64_t n, double init){
  zorv a=zorv_alloc_arrd(n);
  CELL(a)->f[0]=n;
  for(int64_t i=0; i<n; i++) ARRD_SET(a, i, init);
  return a;
}
/* A copy of either representation (a borrowed). */
ZORV_UNUSED static zorv zorv_arr_copy(zorv a){
  int64_t n=CELL(a)->f[0];
  if(TAGOF(a)==TAG_ARRD){
    zorv b=zorv_alloc_arrd(n);
    memcpy(&CELL(b)->f[0], &CELL(a)->f[0], (size_t)(n+1)*sizeof(zorv));
    return b;
  }
  zorv b=zorv_alloc(TAG_ARR, (int)(n+1));
  CELL(b)->f[0]=n;
  for(int64_t i=0; i<n; i++) CELL(b)->f[1+i]=zorv_inc(CELL(a)->f[1+i]);
  return b;
}
/* The length of a list (borrowed), its spine forced. */
static int64_t zorv_list_len(zorv xs, int64_t cons){
  int64_t n=0;
  for(zorv p=zorv_force(xs); IS_HEAP(p) && p && TAGOF(p)==cons; p=zorv_force(CELL(p)->f[1])) n++;
  return n;
}
ZORV_UNUSED static zorv zorv_arr_of_list(zorv xs, int64_t cons){
  int64_t n=zorv_list_len(xs, cons);
  if(n > ZORV_ARR_MAX) zorv_fail_int(ZORV_EF_array_size_too_large, zorv_int64(n));
  zorv a=zorv_alloc(TAG_ARR, (int)(n+1));
  CELL(a)->f[0]=n;
  int64_t i=0;
  for(zorv p=zorv_force(xs); i < n; p=zorv_force(CELL(p)->f[1])) CELL(a)->f[1+i++]=zorv_inc(CELL(p)->f[0]);
  return a;
}
ZORV_UNUSED static zorv zorv_arrd_of_list(zorv xs, int64_t cons){
  int64_t n=zorv_list_len(xs, cons);
  if(n > ZORV_ARR_MAX) zorv_fail_int(ZORV_EF_array_size_too_large, zorv_int64(n));
  zorv a=zorv_alloc_arrd(n);
  CELL(a)->f[0]=n;
  int64_t i=0;
  for(zorv p=zorv_force(xs); i < n; p=zorv_force(CELL(p)->f[1])) { ARRD_SET(a, i, DBLV(zorv_force(CELL(p)->f[0]))); i++; }
  return a;
}
/* The list of the elements in order (a borrowed); nil is the program's empty list. */
ZORV_UNUSED static zorv zorv_arr_to_list(zorv a, int64_t cons, zorv nil){
  int64_t n=CELL(a)->f[0];
  int flat=TAGOF(a)==TAG_ARRD;
  zorv xs=zorv_inc(nil);
  for(int64_t i=n-1; i >= 0; i--){
    zorv c=zorv_alloc(cons, 2);
    CELL(c)->f[0]=flat ? zorv_dbl(ARRD_GET(a, i)) : zorv_inc(CELL(a)->f[1+i]);
    CELL(c)->f[1]=xs;
    xs=c;
  }
  return xs;
}
/* A Double element as a raw double, with a tagged or a raw index (already checked). */
ZORV_UNUSED static inline double zorv_marr_get_d_ix(zorv a, int64_t i){
  if(TAGOF(a)==TAG_ARRD) return ARRD_GET(a, i);
  return DBLV(zorv_force(CELL(a)->f[1+i]));
}
ZORV_UNUSED static inline double zorv_marr_get_d(zorv a, zorv iv){ return zorv_marr_get_d_ix(a, GET_INT(iv)); }
/* Whether every slot of a boxed array is an immediate. */
ZORV_UNUSED static int zorv_arr_imm_all(Cell* c){
  zorv acc=1;
  for(int64_t i=0; i<c->f[0]; i++) acc &= c->f[1+i];
  return (int)(acc & 1);
}
