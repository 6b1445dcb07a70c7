/* Closures, partial application, by-need thunks (computed once, captures dropped after),
   computations run at every run, the busy stack after an abandoned computation, arrays of
   both representations, and twelve captures travelling in one environment cell: a TAG_ARR
   array of the captured values, each taken with zorv_inc, read back by the code at entry. */
#define CHECK(c) do{ if(!(c)){ fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); exit(1); } }while(0)

static zorv sub3(zorv a, zorv b, zorv c){ zorv t=zorv_sub(a, b); zorv r=zorv_sub(t, c); zorv_dec(t); zorv_dec(a); zorv_dec(b); zorv_dec(c); return r; }

static int runs;
static zorv square_code(zorv x){ runs++; zorv r=zorv_mul(x, x); zorv_dec(x); return r; }
static zorv effect_code(zorv n){ runs++; return n; }

/* The environment cell of twelve captures, and the code that unpacks it at entry. */
static zorv env_of(const zorv* vals, int n){
  zorv a=zorv_alloc(TAG_ARR, n+1);
  CELL(a)->f[0]=n;
  for(int i=0; i<n; i++) CELL(a)->f[1+i]=zorv_inc(vals[i]);
  return a;
}
static zorv weighted_sum(zorv env, zorv x){
  zorv c[12];
  for(int i=0; i<12; i++) c[i]=zorv_inc(CELL(env)->f[1+i]);
  zorv_dec(env);
  zorv acc=x;
  for(int i=0; i<12; i++){
    zorv p=zorv_mul(c[i], MK_INT(i+1)); zorv s=zorv_add(acc, p);
    zorv_dec(p); zorv_dec(acc); zorv_dec(c[i]); acc=s;
  }
  return acc;
}
static zorv weighted_thunk(zorv env){ runs++; return weighted_sum(env, MK_INT(0)); }

static zorv thunk_of(void* code, zorv cap){ zorv t=zorv_mkthunk(code, 1); CELL(t)->f[3]=cap; return t; }

int main(void){
  zorv_test_start();

  /* Partial application fills a fresh copy; the partial closure stays usable. */
  zorv f=zorv_mkclos((void*)sub3, 3);
  zorv g=zorv_apply(zorv_inc(f), MK_INT(100));
  zorv h=zorv_apply(zorv_inc(g), MK_INT(30));
  CHECK(TAGOF(h)==TAG_FUN && CELL(h)->f[2]==2 && CELL(g)->f[2]==1);
  zorv r1=zorv_apply(zorv_inc(h), MK_INT(5));
  zorv r2=zorv_apply(h, zorv_big_lit("100000000000000000000"));
  CHECK(GET_INT(r1)==65);
  zorv want=zorv_big_lit("-99999999999999999930");
  CHECK(zorv_ieq(r2, want));
  zorv_dec(r2); zorv_dec(want); zorv_dec(g); zorv_dec(f);

  /* A thunk forced twice is computed once; its capture is dropped after. */
  zorv big=zorv_big_lit("12345678901234567890");
  zorv t=thunk_of((void*)square_code, zorv_inc(big));
  zorv a=zorv_force(t), b=zorv_force(t);
  zorv sq=zorv_mul(big, big);
  CHECK(runs==1 && a==b && zorv_ieq(a, sq) && CELL(t)->f[2]==0 && CELL(t)->f[0]==1);
  zorv owned=zorv_force_field(zorv_inc(t));
  CHECK(owned==a && runs==1);
  zorv_dec(owned); zorv_dec(t); zorv_dec(sq); zorv_dec(big);

  /* A computation performs at every run, never memoised. */
  runs=0;
  zorv c=zorv_mkcomp((void*)effect_code, 1);
  CELL(c)->f[2]=MK_INT(7);
  zorv x1=zorv_run_comp(zorv_inc(c)), x2=zorv_run_comp(zorv_inc(c));
  CHECK(runs==2 && GET_INT(x1)==7 && GET_INT(x2)==7);
  /* A thunk whose value is a computation: forcing gives the computation, running performs. */
  zorv tc=thunk_of((void*)effect_code, zorv_inc(c));
  zorv ran=zorv_run_comp(tc);
  CHECK(runs==4 && GET_INT(ran)==7);
  zorv_dec(c);

  /* An abandoned computation is pending again. */
  long h0=zorv_busy_n;
  int64_t flag=2;
  zorv tb=zorv_mkthunk((void*)square_code, 1);
  CELL(tb)->f[3]=MK_INT(3);
  zorv_busy_push(&flag);
  CELL(tb)->f[0]=2;
  zorv_busy_push(&CELL(tb)->f[0]);
  zorv_busy_reset(h0);
  CHECK(zorv_busy_n==h0 && flag==0 && CELL(tb)->f[0]==0);
  CHECK(GET_INT(zorv_force(tb))==9);
  zorv_dec(tb);

  /* Twelve captures in one environment cell, for a closure and for a thunk. */
  zorv vals[12];
  for(int i=0; i<12; i++) vals[i]=i%3==0 ? zorv_big_lit("10000000000000000000000") : MK_INT(i);
  zorv clo=zorv_mkclos((void*)weighted_sum, 2);
  clo=zorv_apply(clo, env_of(vals, 12));
  zorv got=zorv_apply(clo, MK_INT(1));
  /* 1 + sum (i+1)*v_i: the big ones at i = 0, 3, 6, 9 weigh 1+4+7+10 = 22, the others add 428. */
  zorv exp=zorv_big_lit("220000000000000000000429");
  CHECK(zorv_ieq(got, exp));
  runs=0;
  zorv th=zorv_mkthunk((void*)weighted_thunk, 1);
  CELL(th)->f[3]=env_of(vals, 12);
  zorv e1=zorv_force(th);
  zorv exp0=zorv_sub(exp, MK_INT(1));
  CHECK(zorv_ieq(e1, exp0) && zorv_force(th)==e1 && runs==1);
  zorv_dec(th); zorv_dec(got); zorv_dec(exp); zorv_dec(exp0);
  for(int i=0; i<12; i++) zorv_dec(vals[i]);

  /* Arrays: both representations copy, convert and bound. */
  zorv xs=zorv_arr_new(zorv_arr_size(MK_INT(3)), zorv_str("s"));
  zorv cp=zorv_arr_copy(xs);
  CHECK(CELL(cp)->f[0]==3 && CELL(cp)->f[3]==CELL(xs)->f[3]);
  zorv l=zorv_arr_to_list(cp, CTAG_Cons, S_Nil);
  zorv back=zorv_arr_of_list(l, CTAG_Cons);
  CHECK(CELL(back)->f[0]==3 && zorv_streq(CELL(back)->f[2], CELL(xs)->f[1]));
  CHECK(zorv_arr_idx(MK_INT(2), 3)==2 && zorv_arr_size(MK_INT(2147483646))==2147483646);
  zorv_dec(xs); zorv_dec(cp); zorv_dec(l); zorv_dec(back);
  zorv ds=zorv_arrd_new(4, 0.5);
  ARRD_SET(ds, 2, -2.25);
  zorv dl=zorv_arr_to_list(ds, CTAG_Cons, S_Nil);
  zorv dd=zorv_arrd_of_list(dl, CTAG_Cons);
  zorv dc=zorv_arr_copy(dd);
  CHECK(TAGOF(dc)==TAG_ARRD && zorv_marr_get_d_ix(dc, 2)==-2.25 && zorv_marr_get_d(dc, MK_INT(3))==0.5);
  zorv ints=zorv_arr_new(5, MK_INT(1));
  CHECK(zorv_arr_imm_all(CELL(ints)));
  CELL(ints)->f[3]=zorv_str("x");
  CHECK(!zorv_arr_imm_all(CELL(ints)));
  zorv_dec(ds); zorv_dec(dl); zorv_dec(dd); zorv_dec(dc); zorv_dec(ints);
  zorv_dec(zorv_ref_new(zorv_str("in a reference")));
#ifndef ZORV_BOEHM
  CHECK(zorv_live==0);
#endif
  return 0;
}
