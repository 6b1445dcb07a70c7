/*
 * Runs hand-written computations under different handlers and prints each result. The computations
 * are chains of zorv_bind whose operations reach a clause along with a resume closure. The clauses
 * cover the main ways to use that closure: resume as the last step, resume and then work on the
 * result, drop it, or return a function that resumes later.
 */
#include "kit.h"
static zorv ask(void){ return kit_op("Ask", "ask", 0); }
static zorv say(zorv n){ return kit_op("Log", "say", 1, n); }

/* twice _ = a <- ask; b <- ask; a + b */
static zorv twice_2(zorv a, zorv b){ return zorv_add(a, b); }
static zorv twice_1(zorv a){ return zorv_bind(ask(), kit_fn(twice_2, 2, 1, a)); }
static zorv twice(void){ return zorv_bind(ask(), kit_fn(twice_1, 1, 0)); }

/* chatty _ = a <- ask; say a; b <- ask; say b; a * b */
static zorv chatty_4(zorv a, zorv b, zorv u){ zorv_dec(u); return zorv_mul(a, b); }
static zorv chatty_3(zorv a, zorv b){ return zorv_bind(say(b), kit_fn(chatty_4, 3, 2, a, b)); }
static zorv chatty_2(zorv a, zorv u){ zorv_dec(u); return zorv_bind(ask(), kit_fn(chatty_3, 2, 1, a)); }
static zorv chatty_1(zorv a){ return zorv_bind(say(a), kit_fn(chatty_2, 2, 1, a)); }
static zorv chatty(void){ return zorv_bind(ask(), kit_fn(chatty_1, 1, 0)); }

/* count n = s <- get; put (s + 1); if n == 0 then (\_ -> s) else count (n - 1) */
static zorv konst(zorv s, zorv x){ zorv_dec(x); return s; }
static zorv count(zorv n);
static zorv count_2(zorv n, zorv s, zorv u){
  zorv_dec(u);
  /* The body must end in a function, because get_st and put_st apply what the resumed body gives
     to a state. This one ignores the final state 1001 and gives the last s, 1000. */
  if(GET_INT(n)==0) return kit_fn(konst, 2, 1, s);
  return count(zorv_sub(n, MK_INT(1)));
}
static zorv count_1(zorv n, zorv s){ return zorv_bind(kit_op("State", "put", 1, zorv_add(s, MK_INT(1))), kit_fn(count_2, 3, 2, n, s)); }
static zorv count(zorv n){ return zorv_bind(kit_op("State", "get", 0), kit_fn(count_1, 2, 1, n)); }

static zorv ask10(zorv rk){ return zorv_resume_q(rk, MK_INT(10)); }
static zorv ask3(zorv rk){ return zorv_resume_q(rk, MK_INT(3)); }
/* Dropping rk abandons the rest of the body, so 42 becomes the handler's answer and plus1000,
   meant for a body that returns, is not applied. */
static zorv ask42(zorv rk){ zorv_dec(rk); return MK_INT(42); }
static zorv cons1(zorv x){ return kit_cons(MK_INT(1), x); }
/* Work is left after the resume: each ask puts a 1 in front of the list made by the rest. Two asks
   answered with 5 give [1, 1, 10]. */
static zorv ask_around(zorv rk){ return zorv_bind(zorv_resume_q(rk, MK_INT(5)), kit_fn(cons1, 1, 0)); }
static zorv cons_n(zorv n, zorv x){ return kit_cons(n, x); }
static zorv say_around(zorv n, zorv rk){ return zorv_bind(zorv_resume_q(rk, kit_unit()), kit_fn(cons_n, 2, 1, n)); }
static zorv singleton(zorv v){ return kit_cons(v, zorv_inc(S_Nil)); }
static zorv plus1000(zorv v){ return zorv_add(v, MK_INT(1000)); }
/* The state clauses give functions of the state that resume from outside the clause. */
static zorv get_st(zorv rk, zorv st){ return zorv_apply(zorv_apply(rk, zorv_inc(st)), st); }
static zorv get_clause(zorv rk){ return kit_fn(get_st, 2, 1, rk); }
/* The old state is dropped and the rest of the body runs with v as its state. */
static zorv put_st(zorv v, zorv rk, zorv st){ zorv_dec(st); return zorv_apply(zorv_apply(rk, kit_unit()), v); }
static zorv put_clause(zorv v, zorv rk){ return kit_fn(put_st, 3, 2, v, rk); }

int main(void){
  KIT_START();
  kit_line(kit_show(zorv_top_resolve(zorv_handle(twice(), kit_clauses(1, kit_clause("Ask", "ask", ask10, 0)), 0))));
  kit_print(&kit_list_int, zorv_top_resolve(
      zorv_handle(twice(), kit_clauses(1, kit_clause("Ask", "ask", ask_around, 0)), kit_fn(singleton, 1, 0))));
  /* This handler knows only Ask, so each say passes through it to the Log handler below. The
     result is [3, 3, 9]: the two logged values, then 3 * 3. */
  zorv inner=zorv_handle(chatty(), kit_clauses(1, kit_clause("Ask", "ask", ask3, 0)), 0);
  kit_print(&kit_list_int, zorv_top_resolve(
      zorv_handle(inner, kit_clauses(1, kit_clause("Log", "say", say_around, 1)), kit_fn(singleton, 1, 0))));
  kit_line(kit_show(zorv_top_resolve(
      zorv_handle(twice(), kit_clauses(1, kit_clause("Ask", "ask", ask42, 0)), kit_fn(plus1000, 1, 0)))));
  zorv f=zorv_handle(count(MK_INT(1000)), kit_clauses(2, kit_clause("State", "get", get_clause, 0),
                                                      kit_clause("State", "put", put_clause, 1)), 0);
  /* The handled count is a function of the state, and applying it to 0 supplies the initial state. */
  kit_line(kit_show(zorv_apply(zorv_top_resolve(f), MK_INT(0))));
  return 0;
}
