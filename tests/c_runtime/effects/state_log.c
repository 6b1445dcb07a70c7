#include "kit.h"
/* prog n = s <- get; say s; put (s + 10); if n == 0 then (\_ -> s) else prog (n - 1) */
static zorv konst(zorv s, zorv x){ zorv_dec(x); return s; }
static zorv prog(zorv n);
static zorv prog_3(zorv n, zorv s, zorv u){
  zorv_dec(u);
  if(GET_INT(n)==0) return kit_fn(konst, 2, 1, s);
  zorv_dec(s);
  return prog(zorv_sub(n, MK_INT(1)));
}
static zorv prog_2(zorv n, zorv s, zorv u){
  zorv_dec(u);
  return zorv_bind(kit_op("State", "put", 1, zorv_add(s, MK_INT(10))), kit_fn(prog_3, 3, 2, n, s));
}
static zorv prog_1(zorv n, zorv s){ return zorv_bind(kit_op("Log", "say", 1, zorv_inc(s)), kit_fn(prog_2, 3, 2, n, s)); }
static zorv prog(zorv n){ return zorv_bind(kit_op("State", "get", 0), kit_fn(prog_1, 2, 1, n)); }

/* The functions of the state resume the body, whose result (a function, or an operation
   of the outer handler on its way) is bound before it is applied. */
static zorv app_to(zorv x, zorv f){ return zorv_apply(f, x); }
static zorv get_st(zorv rk, zorv st){ return zorv_bind(zorv_apply(rk, zorv_inc(st)), kit_fn(app_to, 2, 1, st)); }
static zorv get_clause(zorv rk){ return kit_fn(get_st, 2, 1, rk); }
static zorv put_st(zorv v, zorv rk, zorv st){ zorv_dec(st); return zorv_bind(zorv_apply(rk, kit_unit()), kit_fn(app_to, 2, 1, v)); }
static zorv put_clause(zorv v, zorv rk){ return kit_fn(put_st, 3, 2, v, rk); }
static zorv run(zorv n){
  zorv cl=kit_clauses(2, kit_clause("State", "get", get_clause, 0), kit_clause("State", "put", put_clause, 1));
  return zorv_bind(zorv_handle(prog(n), cl, 0), kit_fn(app_to, 2, 1, MK_INT(1)));
}

static zorv cons_n(zorv n, zorv x){ return kit_cons(n, x); }
static zorv say_clause(zorv n, zorv rk){ return zorv_bind(zorv_resume_q(rk, kit_unit()), kit_fn(cons_n, 2, 1, n)); }
static zorv singleton(zorv v){ return kit_cons(v, zorv_inc(S_Nil)); }
int main(void){
  KIT_START();
  zorv r=zorv_handle(run(MK_INT(3)), kit_clauses(1, kit_clause("Log", "say", say_clause, 1)), kit_fn(singleton, 1, 0));
  kit_print(&kit_list_int, zorv_top_resolve(r));
  return 0;
}
