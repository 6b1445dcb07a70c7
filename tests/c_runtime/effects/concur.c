/*
 * Runs small fibre programs over the runtime's Concur operations and prints what they give. Each
 * program is a chain of numbered functions joined by zorv_bind: values captured by kit_fn come
 * first in a function's parameters and the bound result comes last. Operations that can be told to
 * stop have their answer unwrapped by reply. The main function resolves four runs in turn: two
 * workers, two groups, a throwing root caught from outside, and fibres that ask an outer handler.
 */
#include "kit.h"
static zorv S(const char* s){ return zorv_str(s); }
static zorv concur1(const char* op, zorv a){ return kit_op("Concur", op, 1, a); }
/* Go x gives x; Stop ends the fibre. */
static zorv reply(zorv r){
  /* kit_field releases r itself, so only the path below has to drop it. */
  if(kit_is(r, CTAG_Go)) return kit_field(r, 0);
  zorv_dec(r);
  return zorv_concur_cancel();
}
static zorv yield(void){ return zorv_bind(kit_op("Concur", "__yield", 0), kit_fn(reply, 1, 0)); }
static zorv await_(zorv f){ return zorv_bind(concur1("__await", f), kit_fn(reply, 1, 0)); }
static zorv with_group(zorv body){ return zorv_bind(concur1("runGroup", body), kit_fn(reply, 1, 0)); }
static zorv race(zorv g){ return zorv_bind(concur1("firstOf", g), kit_fn(reply, 1, 0)); }
/* The results of spawn and spawn_in go to the continuation as they are, without the unwrapping by
   reply that the four operations above need. */
static zorv spawn(zorv f){ return concur1("spawn", f); }
static zorv spawn_in(zorv g, zorv f){ return kit_op("Concur", "spawnIn", 2, g, f); }
static zorv throw_(const char* e){ return kit_op("Throw", "throw", 1, S(e)); }
static zorv ask(void){ return kit_op("Ask", "ask", 0); }
static void say_int(zorv pre, zorv n){ kit_line(kit_cat(pre, kit_show(n))); }

/* loop name total n: print, yield, count down; total at 0. */
static zorv loop(zorv name, zorv total, zorv n);
/* The continuation after a yield: it takes back the name, total and n that loop moved into the
   closure and goes on with n - 1. */
static zorv loop_k(zorv name, zorv total, zorv n, zorv u){ zorv_dec(u); return loop(name, total, zorv_sub(n, MK_INT(1))); }
static zorv loop(zorv name, zorv total, zorv n){
  if(GET_INT(n)==0){ zorv_dec(name); return total; }
  /* kit_cat and kit_show release their arguments, while name and n are still needed for the
     closure below, hence the extra counts. */
  kit_line(kit_cat(kit_cat(zorv_inc(name), S(" ")), kit_show(zorv_inc(n))));
  return zorv_bind(yield(), kit_fn(loop_k, 4, 3, name, total, n));
}
/* The starting count doubles as the total, so a worker started with 3 prints 3, 2, 1 and then
   returns 3. */
static zorv worker(zorv name, zorv n, zorv u){ zorv_dec(u); return loop(name, zorv_inc(n), n); }

/* pair: two workers, then their values. */
static zorv pair_4(zorv x, zorv y){ zorv t=zorv_mul(x, MK_INT(10)); zorv r=zorv_add(t, y); zorv_dec(t); return r; }
static zorv pair_3(zorv b, zorv x){ return zorv_bind(await_(b), kit_fn(pair_4, 2, 1, x)); }
static zorv pair_2(zorv a, zorv b){ kit_say("spawned"); return zorv_bind(await_(a), kit_fn(pair_3, 2, 1, b)); }
static zorv pair_1(zorv a){ return zorv_bind(spawn(kit_fn(worker, 3, 2, S("b"), MK_INT(2))), kit_fn(pair_2, 2, 1, a)); }
/* Worker a returns 3 and worker b returns 2, so pair_4 gives 3 * 10 + 2 = 32. Both are spawned
   before either is awaited, which lets their lines interleave. */
static zorv pair(zorv u){ zorv_dec(u); return zorv_bind(spawn(kit_fn(worker, 3, 2, S("a"), MK_INT(3))), kit_fn(pair_1, 1, 0)); }

/* Groups: a race the fast member wins, a member that fails its group. */
static zorv zero(zorv u){ zorv_dec(u); return MK_INT(0); }
static zorv slow_release(zorv r){ zorv_dec(r); kit_say("slow released"); return kit_unit(); }
static zorv slow_use(zorv r){ zorv_dec(r); return loop(S("slow"), MK_INT(100), MK_INT(3)); }
/* The loop runs inside a bracket, so "slow released" shows when the resource is given up if the
   fibre is stopped early. */
static zorv slow(zorv u){ return zorv_bracket_m(kit_fn(zero, 1, 0), kit_fn(slow_release, 1, 0), kit_fn(slow_use, 1, 0), u); }
static zorv fast(zorv u){ zorv_dec(u); return loop(S("fast"), MK_INT(7), MK_INT(1)); }
static zorv racing_2(zorv g, zorv f){ zorv_dec(f); return race(g); }
static zorv racing_1(zorv g, zorv s){ zorv_dec(s); return zorv_bind(spawn_in(zorv_inc(g), kit_fn(fast, 1, 0)), kit_fn(racing_2, 2, 1, g)); }
/* Each spawn_in takes a count of g, and g itself moves on through the closures until race consumes
   it. The slow member needs three rounds to give 100, the fast one a single round to give 7. */
static zorv racing(zorv g){ return zorv_bind(spawn_in(zorv_inc(g), kit_fn(slow, 1, 0)), kit_fn(racing_1, 2, 1, g)); }
static zorv thrower(zorv u){ zorv_dec(u); return throw_("member failed"); }
/* The body's own value is 5, which groups_2 would print only if the group ended in Ok despite the
   throwing member. */
static zorv failing_2(zorv f){ zorv_dec(f); return MK_INT(5); }
static zorv failing_1(zorv g, zorv s){ zorv_dec(s); return zorv_bind(spawn_in(g, kit_fn(thrower, 1, 0)), kit_fn(failing_2, 1, 0)); }
static zorv failing(zorv g){ return zorv_bind(spawn_in(zorv_inc(g), kit_fn(slow, 1, 0)), kit_fn(failing_1, 2, 1, g)); }
static zorv groups_2(zorv q){
  if(kit_is(q, CTAG_Ok)) say_int(S("group "), kit_field(q, 0));
  else kit_line(kit_cat(S("group error "), kit_field(q, 0)));
  return MK_INT(0);
}
static zorv groups_1(zorv r){
  if(kit_is(r, CTAG_Ok)) say_int(S("race "), kit_field(r, 0));
  else { zorv_dec(r); kit_say("race failed"); }
  return zorv_bind(with_group(kit_fn(failing, 1, 0)), kit_fn(groups_2, 1, 0));
}
static zorv groups(zorv u){ zorv_dec(u); return zorv_bind(with_group(kit_fn(racing, 1, 0)), kit_fn(groups_1, 1, 0)); }

static zorv boom(zorv u){ zorv_dec(u); kit_say("root throws"); return throw_("root"); }

/* A fibre and the root ask a handler outside the run. */
static zorv ask2_3(zorv a, zorv b){ return zorv_add(a, b); }
static zorv ask2_2(zorv a, zorv u){ zorv_dec(u); return zorv_bind(ask(), kit_fn(ask2_3, 2, 1, a)); }
static zorv ask2_1(zorv a){ say_int(S("child asked "), zorv_inc(a)); return zorv_bind(yield(), kit_fn(ask2_2, 2, 1, a)); }
static zorv ask_twice(zorv u){ zorv_dec(u); return zorv_bind(ask(), kit_fn(ask2_1, 1, 0)); }
static zorv asking_3(zorv x, zorv y){ return zorv_add(x, y); }
static zorv asking_2(zorv f, zorv x){ say_int(S("root asked "), zorv_inc(x)); return zorv_bind(await_(f), kit_fn(asking_3, 2, 1, x)); }
/* The root asks while the child is also asking. With 5 for every ask, the child gives 5 + 5 = 10
   and the root 5 + 10 = 15. */
static zorv asking_1(zorv f){ return zorv_bind(ask(), kit_fn(asking_2, 2, 1, f)); }
static zorv asking(zorv u){ zorv_dec(u); return zorv_bind(spawn(kit_fn(ask_twice, 1, 0)), kit_fn(asking_1, 1, 0)); }
static zorv ask5(zorv rk){ return zorv_resume_q(rk, MK_INT(5)); }

static zorv run(void* code){
  /* The tags and cells passed here are those the callers test for, such as CTAG_Go in reply and
     CTAG_Ok in groups_1. */
  return zorv_run_concur(kit_fn(code, 1, 0), S_Unit, CTAG_Go, S_Stop, CTAG_Ok, CTAG_Error, CTAG_MkFiber, CTAG_MkGroup);
}
/* Starts the run only when zorv_catch_m calls it, so the run takes place inside the catch. */
static zorv run_boom(zorv u){ zorv_dec(u); return run((void*)boom); }

int main(void){
  KIT_START();
  kit_line(kit_show(zorv_top_resolve(run((void*)pair))));
  kit_line(kit_show(zorv_top_resolve(run((void*)groups))));
  zorv r=zorv_top_resolve(zorv_catch_m(kit_fn(run_boom, 1, 0), kit_unit(), CTAG_Ok, CTAG_Error));
  if(kit_is(r, CTAG_Ok)){ zorv_dec(r); kit_say("no throw"); }
  else kit_line(kit_cat(S("caught "), kit_field(r, 0)));
  /* The Ask handler surrounds the whole run, so an ask from the root or from the child has to
     travel out through the scheduler and back. */
  zorv n=zorv_handle(run((void*)asking), kit_clauses(1, kit_clause("Ask", "ask", ask5, 0)), 0);
  say_int(S("asked "), zorv_top_resolve(n));
  return 0;
}
