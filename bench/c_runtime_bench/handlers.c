/* A state effect through a handler, 10^6 operations (argv[1] = loop rounds, two operations
   each): count n = s <- get; put (s + 1); if n == 0 then (\_ -> s) else count (n - 1),
   handled by get -> \st -> resume st st and put v -> \st -> resume () v. */
/* The names are literals of the program: made once, immortal. */
static zorv s_state, s_get, s_put, no_args;
static zorv lit(const char* s){ zorv v=zorv_str(s); ZORV_IMM(CELL(v)); return v; }
static zorv get_op(void){ return zorv_perform(s_state, s_get, no_args); }
static zorv put_op(zorv x){
  zorv a=zorv_alloc(TAG_ARR, 2);
  CELL(a)->f[0]=1; CELL(a)->f[1]=x;
  return zorv_perform(s_state, s_put, a);
}
static zorv fn(void* code, int arity, int ncap, zorv a, zorv b, zorv c){
  zorv f=zorv_mkclos(code, arity);
  zorv cs[3]={a, b, c};
  for(int i=0; i<ncap; i++) CELL(f)->f[3+i]=cs[i];
  CELL(f)->f[2]=ncap;
  return f;
}
static zorv konst(zorv s, zorv x){ zorv_dec(x); return s; }
static zorv count(zorv n);
static zorv count_2(zorv n, zorv s, zorv u){
  zorv_dec(u);
  if(GET_INT(n)==0) return fn((void*)konst, 2, 1, s, 0, 0);
  zorv_dec(s);
  return count(zorv_sub(n, MK_INT(1)));
}
static zorv count_1(zorv n, zorv s){
  return zorv_bind(put_op(zorv_add(s, MK_INT(1))), fn((void*)count_2, 3, 2, n, s, 0));
}
static zorv count(zorv n){ return zorv_bind(get_op(), fn((void*)count_1, 2, 1, n, 0, 0)); }
static zorv get_st(zorv rk, zorv st){ return zorv_apply(zorv_apply(rk, zorv_inc(st)), st); }
/* Clause functions take the operation's arguments array, then the resume closure. */
static zorv get_clause(zorv args, zorv rk){ zorv_dec(args); return fn((void*)get_st, 2, 1, rk, 0, 0); }
static zorv put_st(zorv v, zorv rk, zorv st){ zorv_dec(st); return zorv_apply(zorv_apply(rk, zorv_inc(S_Unit)), v); }
static zorv put_clause(zorv args, zorv rk){
  zorv v=zorv_inc(ZORV_ARG(args, 0));
  zorv_dec(args);
  return fn((void*)put_st, 3, 2, v, rk, 0);
}
static zorv clause(zorv op, void* code){ return zorv_clause(s_state, op, zorv_mkclos(code, 2)); }
int main(int argc, char** argv){
  zorv_test_start();
  zorv_install_stack_guard();
  long n=argc > 1 ? atol(argv[1]) : 500000;
  s_state=lit("State"); s_get=lit("get"); s_put=lit("put");
  no_args=zorv_alloc(TAG_ARR, 1);
  CELL(no_args)->f[0]=0;
  ZORV_IMM(CELL(no_args));
  zorv cl=zorv_alloc(TAG_ARR, 3);
  CELL(cl)->f[0]=2;
  CELL(cl)->f[1]=clause(s_get, (void*)get_clause);
  CELL(cl)->f[2]=clause(s_put, (void*)put_clause);
  zorv f=zorv_top_resolve(zorv_handle(count(MK_INT(n)), cl, 0));
  zorv r=zorv_apply(f, MK_INT(0));
  printf("%lld\n", (long long)GET_INT(r));
  return 0;
}
