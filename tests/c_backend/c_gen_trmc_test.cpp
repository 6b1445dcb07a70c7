// Tail recursion modulo constructor: which functions the generator may compile as a
// destination-passing loop, and which builder groups it accepts, over programs built by hand.
#include <gtest/gtest.h>

#include "c_backend/c_gen.h"
#include "c_backend/c_gen_kit.h"
#include "c_backend/c_gen_support.h"

namespace zorv::C_backend::trmc_gen_test {

using namespace gen_test;
using namespace gen_kit;

CorePattern cons_p(const char* h, const char* t) { return pcon("::", {pvar(h), pvar(t)}); }
CoreTerm cons(CoreTerm h, CoreTerm t) { return con("::", {std::move(h), std::move(t)}); }
CoreTerm nil() { return con("Nil"); }
CoreTerm if_(CoreTerm c, CoreTerm t, CoreTerm e) {
  return case_of(std::move(c), {{pcon("True"), std::move(t)}, {pcon("False"), std::move(e)}});
}

// The bodies are those of a function f of two parameters, g and xs.
TEST(C_gen_trmc, Eligibility) {
  errors::Catalog cat = catalog();
  auto f = [](std::vector<CoreTerm> args) { return call("f", args); };
  auto on_xs = [](CoreTerm nil_arm, CoreTerm cons_arm) {
    return case_of(var("xs"), {{pcon("Nil"), std::move(nil_arm)}, {cons_p("y", "ys"), std::move(cons_arm)}});
  };
  const CoreTerm gy = call("g", {var("y")});
  struct Case {
    const char* what;
    CoreTerm body;
    bool trmc;
  } cases[] = {
      {"map", on_xs(nil(), cons(gy, f({var("g"), var("ys")}))), true},
      {"filter", on_xs(nil(), if_(gy, cons(var("y"), f({var("g"), var("ys")})), f({var("g"), var("ys")}))), true},
      {"append in a let", let_in("z", var("g"), on_xs(var("z"), cons(var("y"), f({var("z"), var("ys")})))), true},
      {"the hole not last", on_xs(nil(), con("Pair", {f({var("g"), var("ys")}), var("y")})), true},
      {"the scrutinee again in an arm", on_xs(nil(), cons(gy, f({var("g"), call("tail", {var("xs")})}))), true},
      // A merge: each arm of the inner case passes one scrutinee on whole and the other's tail.
      {"a merge naming both scrutinees",
       on_xs(var("g"), case_of(var("g"), {{pcon("Nil"), var("xs")},
                                          {cons_p("z", "zs"), if_(call("le", {var("y"), var("z")}),
                                                                  cons(var("y"), f({var("g"), var("ys")})),
                                                                  cons(var("z"), f({var("zs"), var("xs")})))}})),
       true},
      {"only plain tail calls", on_xs(var("g"), f({var("g"), var("ys")})), false},
      {"two self calls in one cell", on_xs(nil(), cons(f({var("g"), var("ys")}), f({var("g"), var("ys")}))), false},
      {"a self call passed its own result", on_xs(nil(), cons(gy, f({var("g"), f({var("g"), var("ys")})}))), false},
      {"a self call under another call", on_xs(nil(), cons(gy, call("g", {f({var("g"), var("ys")})}))), false},
      {"a self call in an arithmetic leaf", on_xs(int_lit(0), prim("+", {int_lit(1), f({var("g"), var("ys")})})), false},
      {"a scrutinee that is a call",
       case_of(call("g", {var("xs")}), {{pcon("Nil"), nil()}, {cons_p("y", "ys"), cons(var("y"), f({var("g"), var("ys")}))}}),
       false},
      {"a Bool scrutinee that is a call", if_(call("g", {var("xs")}), nil(), cons(var("g"), f({var("g"), var("xs")}))), true},
      {"a let calling f", let_in("r", f({var("g"), var("xs")}), cons(var("g"), var("r"))), false},
      {"a self call of the wrong arity", on_xs(nil(), cons(gy, f({var("ys")}))), false},
      {"a nested pattern", case_of(var("xs"), {{pcon("::", {pvar("y"), cons_p("z", "zs")}), cons(var("y"), f({var("g"), var("zs")}))},
                                              {pwild(), nil()}}),
       false},
      {"an annotated leaf", on_xs(nil(), annot(cons(gy, f({var("g"), var("ys")})))), true},
      {"a delayed leaf", on_xs(nil(), delay(cons(gy, f({var("g"), var("ys")})))), true},
  };
  for (const Case& c : cases) {
    for (const std::string mem : {"rc", "lxr", "boehm"}) {
      Generator g(nullptr, std::nullopt, cat);
      set_strategy(g, mem);
      EXPECT_EQ(g.is_trmc(Sym("f"), 2, c.body), c.trmc) << c.what << " " << mem;
    }
    // Any value of the switch turns TRMC off, under every strategy.
    for (const char* value : {"0", "", "1"})
      for (const std::string mem : {"rc", "boehm"}) {
        Generator g(nullptr, std::nullopt, cat);
        set_switches(g, mem, {{"ZORV_C_NO_TRMC", value}});
        EXPECT_FALSE(g.is_trmc(Sym("f"), 2, c.body)) << c.what << " " << mem << " NO_TRMC=" << value;
      }
  }
  Generator g(nullptr, std::nullopt, cat);
  set_strategy(g, "rc");
  EXPECT_FALSE(g.is_trmc(Sym("f"), 0, cons(int_lit(1), var("f"))));
  // Without the match tree a Bool case is an ordinary case on a non-variable: refused.
  const CoreTerm filter = cases[1].body;
  set_switches(g, "rc", {{"ZORV_C_NO_MATCH_TREE", "1"}});
  EXPECT_FALSE(g.is_trmc(Sym("f"), 2, filter));
}

// Two functions a and b of one parameter each (named pa and pb unless shared), the entry
// calling a: which builder groups the generator accepts, or the internal error a fused group
// that fails the check stops with.
struct Pair_case {
  const char* what;
  const char* a;
  const char* b;
  CoreTerm a_body;  // over pa
  CoreTerm b_body;  // over pb
  bool shared_param = false;
};

std::string groups_of(const Pair_case& c, const std::string& mem, const Vars& more = {}) {
  errors::Catalog cat = catalog();
  Generator g(nullptr, std::nullopt, cat);
  set_switches(g, mem, more);
  g.prepare_passed(program({{Sym(c.a), std::nullopt, lam({c.shared_param ? "xs" : "pa"}, c.a_body)},
                            {Sym(c.b), std::nullopt, lam({c.shared_param ? "xs" : "pb"}, c.b_body)}},
                           call(c.a, {nil()})));
  std::string out;
  for (const char* m : {c.a, c.b}) {
    out += std::string(out.empty() ? "" : "; ") + m + ":";
    if (const std::vector<Sym>* group = g.trmc_group(Sym(m)))
      for (Sym x : *group) out += " " + std::string(x.view());
  }
  return out;
}

// The groups, or the text of the internal error.
std::string outcome(const Pair_case& c, const std::string& mem) {
  std::string groups;
  const std::string failure = ice_text([&] { groups = groups_of(c, mem); });
  return failure == "no failure" ? groups : failure;
}

TEST(C_gen_trmc, BuilderGroups) {
  // evens keeps the elements at even positions, odds those at odd ones.
  auto alternate = [](const char* p, const char* other, bool keep) {
    return case_of(var(p), {{pcon("Nil"), nil()},
                            {cons_p("y", "ys"), keep ? cons(var("y"), call(other, {var("ys")})) : call(other, {var("ys")})}});
  };
  auto pass = [](const char* p, const char* other) {
    return case_of(var(p), {{pcon("Nil"), nil()}, {cons_p("y", "ys"), call(other, {var("ys")})}});
  };
  struct Row {
    Pair_case c;
    const char* groups;  // under rc, or the internal error's text
  } rows[] = {
      {{"evens and odds", "evens", "odds", alternate("pa", "odds", true), alternate("pb", "evens", false)},
       "evens: evens odds; odds: evens odds"},
      {{"named so that the search starts at b", "zed", "abe", alternate("pa", "abe", true), alternate("pb", "zed", false)},
       "zed: abe zed; abe: abe zed"},
      {{"no constructor leaf", "ping", "pong", pass("pa", "pong"), pass("pb", "ping")}, "ping:; pong:"},
      {{"a shared parameter name", "evens", "odds", alternate("xs", "odds", true), alternate("xs", "evens", false), true},
       "evens:; odds:"},
      {{"a member call in a let", "evens", "odds", let_in("r", call("odds", {var("pa")}), cons(int_lit(1), var("r"))),
        alternate("pb", "evens", true)},
       "evens:; odds:"},
      {{"a member call as scrutinee", "evens", "odds",
        case_of(call("odds", {var("pa")}), {{pcon("Nil"), nil()}, {cons_p("y", "ys"), cons(var("y"), nil())}}),
        alternate("pb", "evens", true)},
       "evens:; odds:"},
      {{"fused, no constructor leaf", "$cf_go1", "$cf_go2", pass("pa", "$cf_go2"), pass("pb", "$cf_go1")},
       "builder-trmc: comp_fuse in-order group failed backend validation (lock-step breach): $cf_go1,$cf_go2 — no "
       "cons-tail in group"},
      {{"fused, a shared parameter name", "$cf_go1", "$cf_go2", alternate("xs", "$cf_go2", true),
        alternate("xs", "$cf_go1", false), true},
       "builder-trmc: comp_fuse in-order group failed backend validation (lock-step breach): $cf_go1,$cf_go2 — param "
       "C-name collision"},
      {{"fused, a member as scrutinee", "$cf_go1", "$cf_go2",
        case_of(var("$cf_go2"), {{pwild(), cons(int_lit(1), call("$cf_go2", {var("pa")}))}}),
        alternate("pb", "$cf_go1", true)},
       "builder-trmc: comp_fuse in-order group failed backend validation (lock-step breach): $cf_go1,$cf_go2 — "
       "$cf_go1: member as case-scrut"},
      {{"fused, a call as scrutinee", "$cf_go1", "$cf_go2", alternate("pa", "$cf_go2", true),
        case_of(call("g", {var("pb")}), {{pcon("Nil"), nil()}, {cons_p("y", "ys"), call("$cf_go1", {var("ys")})}})},
       "builder-trmc: comp_fuse in-order group failed backend validation (lock-step breach): $cf_go1,$cf_go2 — "
       "$cf_go2: case scrut not a Var: App g/1"},
  };
  for (const Row& r : rows) {
    for (const std::string mem : {"rc", "lxr"}) EXPECT_EQ(outcome(r.c, mem), r.groups) << r.c.what << " " << mem;
    // Off: no group and no failure.
    const std::string none = std::string(r.c.a) + ":; " + r.c.b + ":";
    EXPECT_EQ(groups_of(r.c, "boehm"), none) << r.c.what;
    EXPECT_EQ(groups_of(r.c, "rc", {{"ZORV_C_NO_TRMC", "0"}}), none) << r.c.what;
    EXPECT_EQ(groups_of(r.c, "rc", {{"ZORV_C_NO_BUILDER_TRMC", ""}}), none) << r.c.what;
  }
}

// A chain of functions each tail-calling the next and the last the first: one group of every
// member, found without recursing once per member.
TEST(C_gen_trmc, LongCycle) {
  errors::Catalog cat = catalog();
  const int n = 10000;
  auto name = [](int i) { return "f" + std::to_string(100000 + i); };
  std::vector<CoreBinding> defs;
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back(name(i));
  std::vector<std::string> params;
  for (int i = 0; i < n; ++i) params.push_back("p" + std::to_string(i));
  for (int i = 0; i < n; ++i) {
    const char* next = names[static_cast<size_t>((i + 1) % n)].c_str();
    const char* p = params[static_cast<size_t>(i)].c_str();
    defs.push_back({Sym(names[static_cast<size_t>(i)]), std::nullopt,
                    lam({p}, case_of(var(p), {{pcon("Nil"), nil()}, {cons_p("y", "ys"), cons(var("y"), call(next, {var("ys")}))}}))});
  }
  Generator g(nullptr, std::nullopt, cat);
  set_strategy(g, "rc");
  g.prepare_passed(program(std::move(defs), call(names[0].c_str(), {nil()})));
  ASSERT_EQ(g.trmc_group_list.size(), 1u);
  ASSERT_EQ(g.trmc_groups.size(), static_cast<size_t>(n));
  const std::vector<Sym>& group = *g.trmc_group(Sym(names[n - 1]));
  ASSERT_EQ(group.size(), static_cast<size_t>(n));
  EXPECT_EQ(group.front(), Sym(names[0]));
  EXPECT_EQ(group[1], Sym(names[1]));
}

}  // namespace zorv::C_backend::trmc_gen_test

namespace zorv::C_backend::trmc_gen_test {

// "o" for an owned parameter, "b" for a borrowed one.
std::string flags_of(const Generator& g, const char* f) {
  std::string out;
  const std::vector<bool>* flags = g.param_flags.find(Sym(f));
  if (!flags) return "unreached";
  for (bool owned : *flags) out += owned ? "o" : "b";
  return out;
}

// f x = BODY beside h u = u + 1, k p = p + 1 (neither consumes its parameter) and evens and odds (a builder group); the entry calls f with a local of its own, so x stays
// borrowed unless BODY consumes it (the entry also calls k with that local). Under rc, the mode
// that k's parameter ends with.
TEST(C_gen_tail_owned, TailCallSites) {
  errors::Catalog cat = catalog();
  auto local_y = [](CoreTerm body) { return let_in("y", call("h", {int_lit(1)}), std::move(body)); };
  auto evens = [&](CoreTerm nil_arm) {
    return case_of(var("es"), {{pcon("Nil"), std::move(nil_arm)}, {cons_p("y", "ys"), cons(var("y"), call("odds", {var("ys")}))}});
  };
  struct Case {
    const char* what;
    CoreTerm f_body;
    CoreTerm evens_body;
    const char* k;          // under rc
    const char* k_no_trmc;  // with ZORV_C_NO_TRMC set
  } cases[] = {
      {"a borrowed parameter passed on", call("k", {var("x")}), evens(nil()), "b", "b"},
      {"a let-bound local passed on", local_y(call("k", {var("y")})), evens(nil()), "o", "o"},
      {"too many arguments", local_y(call("k", {var("y"), var("y")})), evens(nil()), "b", "b"},
      {"a call of a local function", local_y(call("y", {var("y")})), evens(nil()), "b", "b"},
      {"in a case arm", case_of(var("x"), {{pwild(), local_y(call("k", {var("y")}))}}), evens(nil()), "o", "o"},
      {"not in tail position", local_y(con("Just", {call("k", {var("y")})})), evens(nil()), "b", "b"},
      {"inside a lambda", con("Just", {lam({"u"}, call("k", {var("x")}))}), evens(nil()), "o", "o"},
      {"inside a delayed field", con("Just", {delay(call("k", {var("x")}))}), evens(nil()), "o", "o"},
      {"a delay in tail position", delay(call("k", {var("x")})), evens(nil()), "b", "b"},
      {"under a force", force(local_y(call("k", {var("y")}))), evens(nil()), "b", "b"},
      {"an annotated local", local_y(call("k", {annot(var("y"))})), evens(nil()), "o", "o"},
      // In a TRMC function only its self calls are sites; in a group member only member calls.
      {"another call in a TRMC function",
       case_of(var("x"), {{pcon("Nil"), local_y(call("k", {var("y")}))}, {cons_p("z", "zs"), cons(var("z"), call("f", {var("zs")}))}}),
       evens(nil()), "b", "o"},
      {"another call in a group member", int_lit(0), evens(local_y(call("k", {var("y")}))), "b", "o"},
  };
  for (const Case& c : cases) {
    for (const std::string mem : {"rc", "lxr", "boehm"})
      for (const bool trmc : {true, false}) {
        Generator g(nullptr, std::nullopt, cat);
        set_switches(g, mem, trmc ? Vars{} : Vars{{"ZORV_C_NO_TRMC", "1"}});
        g.prepare_passed(program(
            {{Sym("h"), std::nullopt, lam({"u"}, prim("+", {var("u"), int_lit(1)}))},
             {Sym("k"), std::nullopt, lam({"p"}, prim("+", {var("p"), int_lit(1)}))},
             {Sym("f"), std::nullopt, lam({"x"}, c.f_body)},
             {Sym("evens"), std::nullopt, lam({"es"}, c.evens_body)},
             {Sym("odds"), std::nullopt,
              lam({"os"}, case_of(var("os"), {{pcon("Nil"), nil()}, {cons_p("w", "ws"), call("evens", {var("ws")})}}))}},
            case_of(nil(), {{pvar("v"), con("T", {call("f", {var("v")}), call("evens", {var("v")}), call("k", {var("v")})})}})));
        const std::string expected = mem == "boehm" ? "b" : trmc ? c.k : c.k_no_trmc;
        EXPECT_EQ(flags_of(g, "k"), expected) << c.what << " " << mem << (trmc ? "" : " NO_TRMC");
      }
  }
}

// Fields read without a reference from a cell the caller borrows outlive the caller's call,
// so a tail call lends them: f x = BODY, with k as above, called by the entry with a local.
// Under rc, k's mode: a field lent keeps it borrowed; with ZORV_C_NO_BORROW, or when the cell
// is the caller's own, the field is passed owned.
TEST(C_gen_tail_owned, LentFields) {
  errors::Catalog cat = catalog();
  auto on = [](const char* scrutinee, CoreTerm cons_arm) {
    return case_of(var(scrutinee), {{pcon("Nil"), int_lit(0)}, {cons_p("y", "ys"), std::move(cons_arm)}});
  };
  struct Case {
    const char* what;
    CoreTerm f_body;
    const char* k;  // under rc, then with ZORV_C_NO_BORROW
    const char* k_no_borrow;
  } cases[] = {
      {"a field of a borrowed parameter", on("x", call("k", {var("ys")})), "b", "o"},
      {"a field of such a field",
       on("x", case_of(var("ys"), {{pcon("Nil"), int_lit(0)}, {cons_p("z", "zs"), call("k", {var("zs")})}})), "b",
       "o"},
      {"a field of a let-bound local", let_in("l", call("h", {int_lit(1)}), on("l", call("k", {var("ys")}))), "o",
       "o"},
      {"a field of a parameter the body consumes",
       on("x", let_in("q", con("Just", {var("x")}), call("k", {var("ys")}))), "o", "o"},
      {"a nested pattern (no flat case)",
       case_of(var("x"), {{pcon("::", {pvar("y"), cons_p("z", "zs")}), call("k", {var("zs")})}, {pwild(), int_lit(0)}}),
       "o", "o"},
      {"a field lent outside tail position", on("x", con("Just", {call("k", {var("ys")})})), "b", "b"},
  };
  for (const Case& c : cases)
    for (const bool borrow : {true, false}) {
      Generator g(nullptr, std::nullopt, cat);
      set_switches(g, "rc", borrow ? Vars{} : Vars{{"ZORV_C_NO_BORROW", "1"}});
      g.prepare_passed(program(
          {{Sym("h"), std::nullopt, lam({"u"}, prim("+", {var("u"), int_lit(1)}))},
           {Sym("k"), std::nullopt, lam({"p"}, prim("+", {var("p"), int_lit(1)}))},
           {Sym("f"), std::nullopt, lam({"x"}, c.f_body)}},
          case_of(nil(), {{pvar("v"), con("T", {call("f", {var("v")}), call("k", {var("v")})})}})));
      EXPECT_EQ(flags_of(g, "k"), borrow ? c.k : c.k_no_borrow) << c.what << (borrow ? "" : " NO_BORROW");
      g.compile();
    }
}

// A promotion can make a caller's body consume its own parameter: link_i hands x to
// link_(i+1) inside a cell, the last link to take, which stores it. Written callers first,
// whole-program rounds needed one round per link; the worklist walks a function again only
// when a callee it names has changed, so each link is walked a bounded number of times.
TEST(C_gen_tail_owned, ConsumptionChain) {
  errors::Catalog cat = catalog();
  const int links = 40;
  for (const std::string mem : {"rc", "boehm"}) {
    std::vector<CoreBinding> defs;
    for (int i = 0; i < links; ++i) {
      const std::string next = i + 1 < links ? "link" + std::to_string(i + 1) : "take";
      defs.push_back(CoreBinding{Sym("link" + std::to_string(i)), std::nullopt,
                                 lam({"x"}, con("Pair", {call(next.c_str(), {var("x")}), int_lit(0)}))});
    }
    defs.push_back(CoreBinding{Sym("take"), std::nullopt, lam({"p"}, con("Just", {var("p")}))});
    Generator g(nullptr, std::nullopt, cat);
    set_strategy(g, mem);
    g.prepare_passed(program(defs, case_of(nil(), {{pvar("v"), call("link0", {var("v")})}})));
    std::string all = flags_of(g, "take");
    for (int i = 0; i < links; ++i) all += flags_of(g, ("link" + std::to_string(i)).c_str());
    EXPECT_EQ(all, std::string(links + 1, mem == "rc" ? 'o' : 'b')) << mem;
    // Each function walked for its consumption once, then once more after its callee's
    // promotion, and for its sites once; the entry once.
    if (mem == "rc") {
      EXPECT_LE(g.tail_visits, 3 * (links + 1) + 1);
    }
  }
}

}  // namespace zorv::C_backend::trmc_gen_test

namespace zorv::C_backend::trmc_gen_test {

// A list type whose tail field is declared as the list itself, or as a suspension of it.
DataEnv lists(bool lazy_tail) {
  DataEnv env = Core::empty_data_env();
  const CoreType list_a = Core::ty_app(Core::ty_named(Sym("List")), Core::ty_var(Sym("a")));
  auto con = [&](const char* key, std::vector<CoreType> fields) {
    ConstructorInfo info;
    info.type_name = Sym("List");
    info.key = Sym(key);
    info.type_params = {Sym("a")};
    info.fields = std::move(fields);
    Core::register_constructor(env, info);
  };
  con("Nil", {});
  con("::", {Core::ty_var(Sym("a")), lazy_tail ? Core::ty_lazy(list_a) : list_a});
  return env;
}

// The parameter of f g xs whose force a TRMC loop may hoist, for bodies like map's.
TEST(C_gen_trmc, HoistTarget) {
  errors::Catalog cat = catalog();
  auto map_arm = [](CoreTerm rest) { return cons(call("g", {var("y")}), call("f", {var("g"), std::move(rest)})); };
  auto on = [](CoreTerm scrutinee, CoreTerm cons_arm) {
    return case_of(std::move(scrutinee), {{pcon("Nil"), nil()}, {cons_p("y", "ys"), std::move(cons_arm)}});
  };
  CoreTerm lazy_xs = Core::mk(Kind::Var{Sym("xs")});
  lazy_xs->node_type = Core::ty_lazy(Core::ty_named(Sym("List")));
  struct Case {
    const char* what;
    CoreTerm body;
    const char* strict_tail;  // the tail field declared List a
    const char* lazy_tail;    // declared Lazy (List a)
  } cases[] = {
      {"map", on(var("xs"), map_arm(var("ys"))), "o_xs", "-"},
      {"map under a let", let_in("z", int_lit(1), on(var("xs"), map_arm(var("ys")))), "o_xs", "-"},
      {"a fresh cell passed on", on(var("xs"), map_arm(cons(var("y"), nil()))), "o_xs", "o_xs"},
      {"a plain self call", on(var("xs"), call("f", {var("g"), var("ys")})), "o_xs", "-"},
      {"the tail of the tail passed on", on(var("xs"), map_arm(call("tail", {var("ys")}))), "-", "-"},
      {"the field name rebound", on(var("xs"), let_in("ys", call("tail", {var("xs")}), map_arm(var("ys")))), "-", "-"},
      {"a delayed leaf", on(var("xs"), delay(map_arm(call("tail", {var("ys")})))), "-", "-"},
      {"a lazy parameter", on(lazy_xs, map_arm(var("ys"))), "-", "-"},
      {"a local scrutinee", let_in("zs", var("xs"), on(var("zs"), map_arm(var("ys")))), "-", "-"},
      {"a call as scrutinee", on(call("tail", {var("xs")}), map_arm(var("ys"))), "-", "-"},
      {"a Bool parameter", if_(var("xs"), nil(), cons(int_lit(1), call("f", {var("g"), var("xs")}))), "-", "-"},
  };
  const std::vector<std::string> cparams = {"o_g", "o_xs"};
  for (const bool lazy : {false, true}) {
    const DataEnv env = lists(lazy);
    for (const Case& c : cases) {
      for (const Vars& off : {Vars{}, Vars{{"ZORV_C_NO_OPERAND_FORCE_ELIDE", "0"}}, Vars{{"ZORV_C_NO_WHNF_ELIDE", ""}}}) {
        Generator g(&env, std::nullopt, cat);
        set_switches(g, "rc", off);
        const std::optional<std::string> target = g.trmc_hoist_target(Sym("f"), 2, cparams, c.body);
        const std::string expected = !off.empty() ? "-" : lazy ? c.lazy_tail : c.strict_tail;
        EXPECT_EQ(target.value_or("-"), expected) << c.what << (lazy ? " (lazy tail)" : "") << (off.empty() ? "" : " off");
      }
    }
  }
}

}  // namespace zorv::C_backend::trmc_gen_test
