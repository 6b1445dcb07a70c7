// Compile-time evaluation: required names, the randomness taint, reification, and whole
// programs through the built binary (folded bindings, the E0420 texts, the traces).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <map>
#include <regex>

#include "core/core_dump.h"
#include "core/core_term.h"
#include "pipeline/ctfe.h"
#include "test_support/test_support.h"

namespace zorv {
namespace ctfe_test {

using testing_support::ScopedEnv;

CoreTerm v(const char* n) { return Core::mk(Kind::Var{Sym(n)}); }
CoreTerm rand_call() { return Core::mk(Kind::Prim{Core::prim(Prim::Op::randNext), {v("seed")}}); }
CoreTerm plus(CoreTerm a, CoreTerm b) { return Core::mk(Kind::Prim{Core::prim(Prim::Op::add), {a, b}}); }
CoreBinding typed(const char* n, CoreTerm rhs) { return CoreBinding{Sym(n), Core::ty_int(), std::move(rhs)}; }

TEST(Ctfe, RequiredNames) {
  ScopedEnv env("ZORV_CTFE_REQUIRE", "  a , ,b  ");
  Ctfe::reset_for_tests();
  const std::pair<const char*, bool> cases[] = {{"a", true},      {"b", true},  {"a$spec$u3", true}, {"a$", true},
                                                {"ab", false},    {"c", false}, {"$a", false},       {"", false}};
  for (const auto& [name, want] : cases) EXPECT_EQ(Ctfe::is_required(Sym(name)), want) << name;
  Ctfe::reset_for_tests();
  const std::pair<const char*, bool> mains[] = {{"main", true}, {"main$u1", true}, {"main$", false}, {"mainly", false}};
  for (const auto& [name, want] : mains) EXPECT_EQ(Ctfe::is_main(Sym(name)), want) << name;
}

TEST(Ctfe, RandomnessTaintsWhatDependsOnIt) {
  // r calls randNext; s uses r through t; u is independent
  const CoreTerm prog = Core::mk(Kind::LetTop{
      {BindingGroup{false, {typed("r", rand_call()), typed("t", plus(v("r"), v("r")))}},
       BindingGroup{false, {typed("s", v("t")), typed("u", plus(v("x"), v("x")))}}},
      v("s")});
  const auto bindings = Ctfe::spine_bindings(prog);
  EXPECT_EQ(Ctfe::rand_tainted(bindings), (std::set<Sym>{Sym("r"), Sym("s"), Sym("t")}));
  // required and tainted: stops before any evaluation
  ScopedEnv env("ZORV_CTFE_REQUIRE", "s");
  Ctfe::reset_for_tests();
  try {
    Ctfe::fold(DataEnv{}, prog);
    ADD_FAILURE() << "no Ctfe_error";
  } catch (const Ctfe_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "la liaison « s » marquée calcul-à-la-compilation dépend d'une primitive divergente inter-backend (p. ex. "
              "rand) — non repliable de façon sûre");
  }
  Ctfe::reset_for_tests();
}

// A probe's program holds the groups its value can read, level by level, and nothing after
// its own group: on a large program a probe must not evaluate every definition above it.
TEST(Ctfe, ProbeKeepsOnlyTheGroupsTheValueReads) {
  auto names = [](const CoreTerm& t) {
    std::vector<std::string> out;
    for (const auto& b : Ctfe::spine_bindings(t)) out.push_back(b.name.str());
    return out;
  };
  auto group = [](const char* n, CoreTerm rhs) { return BindingGroup{false, {typed(n, std::move(rhs))}}; };
  // outer: a (read by c through b), unused; inner: b, noise, c (probed), d (after c), e (reads
  // noise and, through d and c, b: a chain within one level)
  const CoreTerm inner = Core::mk(Kind::LetTop{{group("b", v("a")), group("noise", v("unused")),
                                                group("c", plus(v("b"), v("k"))), group("d", v("c")),
                                                group("e", plus(v("noise"), v("d")))},
                                               v("e")});
  const CoreTerm outer = Core::mk(Kind::LetTop{{group("a", v("z")), group("unused", v("z"))}, inner});
  const CoreTerm prog = Core::mk(Kind::Let{Sym("k"), Core::ty_int(), v("z"), Core::mk(Kind::Let{Sym("skip"), Core::ty_int(), v("z"), outer})});
  const struct {
    const char* name;
    std::vector<std::string> kept;
  } cases[] = {
      {"c", {"k", "a", "b", "c"}},
      {"d", {"k", "a", "b", "c", "d"}},
      {"e", {"k", "a", "unused", "b", "noise", "c", "d", "e"}},
      {"unused", {"unused"}},
      {"k", {"k"}},
  };
  for (const auto& c : cases) {
    const auto probe = Ctfe::probe_for(prog, Sym(c.name), v(c.name));
    ASSERT_TRUE(probe) << c.name;
    EXPECT_EQ(names(*probe), c.kept) << c.name;
  }
  EXPECT_FALSE(Ctfe::probe_for(prog, Sym("absent"), v("absent")));
}

// The fuzz targets probe in their own process: the folds and the failures of a required
// binding must be those of the probing child.
TEST(Ctfe, ProbesInThisProcessAgreeWithTheChild) {
  auto int_of = [](int n) { return Core::mk(Kind::Prim{Core::prim(Prim::Op::toInt), {Core::mk(Kind::IntLit{Big_int(n)})}}); };
  auto div = [](CoreTerm a, CoreTerm b) { return Core::mk(Kind::Prim{Core::prim(Prim::Op::div), {a, b}}); };
  auto program = [&](CoreTerm rhs) {
    return Core::mk(Kind::LetTop{{BindingGroup{false, {typed("k", std::move(rhs))}}}, v("k")});
  };
  const CoreTerm folds = program(plus(int_of(40), int_of(2)));
  const CoreTerm fails = program(div(int_of(10), int_of(0)));
  std::string folded[2], error[2];
  for (int in_process = 0; in_process < 2; ++in_process) {
    ScopedEnv env("ZORV_CTFE_REQUIRE", "k");
    Ctfe::reset_for_tests();
    Ctfe::set_probes_in_process(in_process == 1);
    folded[in_process] = Core_dump::dump(Ctfe::fold(DataEnv{}, folds));
    try {
      Ctfe::fold(DataEnv{}, fails);
    } catch (const Ctfe_error& e) {
      error[in_process] = e.what();
    }
  }
  Ctfe::reset_for_tests();
  EXPECT_NE(folded[0], Core_dump::dump(folds));
  EXPECT_NE(folded[0].find("42"), std::string::npos) << folded[0];
  EXPECT_EQ(folded[1], folded[0]);
  EXPECT_NE(error[0].find("« k »"), std::string::npos) << error[0];
  EXPECT_EQ(error[1], error[0]);
}

// Values that hold a closure whatever they compute to are not probed: a function (also under a
// quantifier or a delay), or a constructor with a function among its fields.
TEST(Ctfe, NeverLiteral) {
  const CoreType fn = Core::ty_arrow(Core::ty_int(), Core::ty_int());
  const CoreTerm lam = Core::mk(Kind::Lam{Core::written(Sym("x")), Core::ty_int(), v("x")});
  const CoreTerm one = Core::mk(Kind::IntLit{Big_int(1)});
  auto con = [](std::vector<CoreTerm> args) { return Core::mk(Kind::Con{Sym("Box"), std::move(args)}); };
  struct Case {
    const char* what;
    std::optional<CoreType> type;
    CoreTerm rhs;
    bool never;
  };
  const Case cases[] = {
      {"function", fn, v("f"), true},
      {"function under forall", Core::ty(Ty::Forall{{Sym("a")}, fn}), v("f"), true},
      {"delayed function", Core::ty_lazy(fn), v("f"), true},
      {"field a lambda", Core::ty_named(Sym("Box")), con({one, lam}), true},
      {"field an annotated, delayed lambda", std::nullopt,
       con({Core::mk(Kind::Delay{Core::mk(Kind::Annot{lam, fn})})}), true},
      {"first-order fields", Core::ty_named(Sym("Box")), con({one, v("y")}), false},
      {"an Int", Core::ty_int(), v("y"), false},
      {"no type, a variable", std::nullopt, v("f"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Ctfe::never_literal(c.type, c.rhs), c.never) << c.what;
}

TEST(Ctfe, Reify) {
  using K = Ctfe::Const::Kind;
  auto c = [](K k, std::string text = "") {
    Ctfe::Const x;
    x.kind = k;
    x.text = std::move(text);
    return x;
  };
  Ctfe::Const pair = c(K::Con, "Pair");
  pair.args = {c(K::Int, "7"), c(K::String, "s")};
  Ctfe::Const closure = c(K::Con, "Pair");
  closure.args = {c(K::Int, "7"), c(K::Other)};
  DataEnv data;
  ConstructorInfo info;
  info.type_name = info.key = Sym("Box");
  info.type_params = {Sym("a")};
  info.fields = {Core::ty_var(Sym("a"))};
  data.constructors_by_key.set(Sym("Box"), info);
  Ctfe::Const box = c(K::Con, "Box");
  box.args = {c(K::Int, "-5")};
  const CoreType int8 = Core::ty_named(Sym("Int8"));
  struct Case {
    Ctfe::Const value;
    std::optional<CoreType> type;
    std::string kind;  // the reified term's kind and first argument, or "none"
  };
  const Case cases[] = {
      {c(K::Int, "3"), Core::ty_int(), "toInt(3)"},
      {c(K::Int, "3"), int8, "wrapInt8(toInt(3)):Int8"},
      {c(K::Nat, "4"), std::nullopt, "4"},
      // a constructor missing from the data environment: its arguments without types
      {pair, Core::ty_app(Core::ty_named(Sym("Pair")), int8), "Pair(toInt(7),\"s\")"},
      {box, Core::ty_app(Core::ty_named(Sym("Box")), int8), "Box(wrapInt8(toInt(-5)):Int8)"},
      {closure, std::nullopt, "none"},
  };
  std::function<std::string(const CoreTerm&)> show = [&](const CoreTerm& t) -> std::string {
    std::string ty = t->node_type ? ":" + Core::pp_ty(*t->node_type) : "";
    if (const auto* p = std::get_if<Kind::Prim>(&t->kind)) return Core::prim_name(p->prim) + "(" + show(p->args[0]) + ")" + ty;
    if (const auto* i = std::get_if<Kind::IntLit>(&t->kind)) return i->value.decimal() + ty;
    if (const auto* s = std::get_if<Kind::StringLit>(&t->kind)) return "\"" + s->value + "\"" + ty;
    if (const auto* k = std::get_if<Kind::Con>(&t->kind)) {
      std::string out = k->key.str() + "(";
      for (size_t i = 0; i < k->args.size(); ++i) out += (i ? "," : "") + show(k->args[i]);
      return out + ")" + ty;
    }
    return "?";
  };
  for (const Case& k : cases) {
    auto t = Ctfe::reify(data, Span::none, k.type, k.value);
    EXPECT_EQ(t ? show(*t) : "none", k.kind);
  }
}

// ---- whole programs --------------------------------------------------------------------

struct Ran {
  std::string out;  // standard output then standard error
  int status = -1;
};
Ran zorv(const testing_support::TempDir& dir, const std::string& env, const std::string& args) {
  auto r = testing_support::run_command("cd '" + dir.path() + "' && env " + env + " " + std::string(ZORV_BINARY_DIR) +
                                        "/bin/zorv " + args + " 2>&1");
  return {r.out, WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1};
}

// The lines of show-core holding a binding of the given source name, with "$uN" removed.
std::string binding_line(const std::string& core, const std::string& name) {
  const std::regex suffix(R"((\$u[0-9]+)+)");
  std::string found;
  size_t at = 0;
  while (at < core.size()) {
    size_t end = core.find('\n', at);
    if (end == std::string::npos) end = core.size();
    std::string line = std::regex_replace(core.substr(at, end - at), suffix, "");
    if (line.find("    " + name + " : ") == 0) found += line.substr(4) + "\n";
    at = end + 1;
  }
  return found;
}

TEST(CtfeProgram, FoldedBindings) {
  testing_support::TempDir dir;
  dir.write("p.zorv",
            "import Data.Int\n\n"
            "k : Int32\nk = 40 + 2\n\n"
            "t : Int\nt = sum [1, 2, 3]\n\n"
            "d : Double\nd = 1.5 * 2.0\n\n"
            "s : String\ns = \"a\" ++ \"b\"\n\n"
            "xs : List Int\nxs = map (\\x -> x + 1) [1, 2]\n\n"
            "f : Int -> Int\nf x = x + t\n\n"
            "main : IO ()\nmain = printLine (show (k, t, d, s, xs, f 1))\n");
  const Ran r = zorv(dir, "", "show-core p.zorv");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::pair<const char*, const char*> cases[] = {
      {"k", "k : Int32 = prim.wrapInt32(prim.toInt(42))\n"},
      {"t", "t : Int = prim.toInt(6)\n"},
      {"d", "d : Double = 3\n"},
      {"s", "s : String = \"ab\"\n"},
      {"xs", "xs : List Int = (:: (prim.toInt(2)) ((:: (prim.toInt(3)) Nil)))\n"},
  };
  for (const auto& [name, line] : cases) EXPECT_EQ(binding_line(r.out, name), line);
  EXPECT_EQ(binding_line(r.out, "f").find("prim.toInt"), std::string::npos);  // a function stays
  EXPECT_EQ(zorv(dir, "", "run p.zorv").out, "(42, 6, 3.0, \"ab\", [2, 3], 7)\n");
}

TEST(CtfeProgram, RequiredBindingsThatCannotBeComputed) {
  testing_support::TempDir dir;
  const std::string f = "f : Int -> Int\nf n = if n == 0 then 1 else n * f (n - 1)\n\n";
  dir.write("p.zorv", f + "main : IO ()\nmain = printLine (show (f 5))\n");
  dir.write("q.zorv", f + "z : Int\nz = 10 `div` (f 0 - 1)\n\nmain : IO ()\nmain = printLine (show z)\n");
  const std::string prefix = "error[E0420]: calcul à la compilation impossible — la liaison « ";
  struct Case {
    std::string env;
    std::string file;
    int status;
    std::string out;  // with "$uN" removed
  };
  const Case cases[] = {
      {"ZORV_CTFE_REQUIRE=f", "p", 1,
       prefix + "f » marquée calcul-à-la-compilation ne se réduit PAS à une constante (résultat fonction / Nat / effet / "
                "non-littéral)\n"},
      {"ZORV_CTFE_REQUIRE=z", "q", 1,
       prefix + "z » marquée calcul-à-la-compilation DIVERGE ou dépasse le budget à la compilation\n"},
      {"ZORV_CTFE_REQUIRE=f ZORV_NO_OPT=1", "p", 0, "120\n"},
      {"ZORV_CTFE_REQUIRE=nothing", "p", 0, "120\n"},
  };
  for (const Case& c : cases) {
    const Ran r = zorv(dir, c.env, "run " + c.file + ".zorv");
    EXPECT_EQ(r.status, c.status) << c.env;
    EXPECT_EQ(std::regex_replace(r.out, std::regex(R"((\$u[0-9]+)+)"), ""), c.out) << c.env;
  }
}

// The traces of the user's bindings (the Prelude's dictionaries left out), with fresh-name
// suffixes removed and the processor time blanked; `show-core` compiles as `run` does (`check`
// does not optimise, so it computes nothing at compile time).
TEST(CtfeProgram, DebugTraces) {
  testing_support::TempDir dir;
  const std::string main_of = "main : IO ()\nmain = do\n  args <- getArgs\n  if length args > 5 then printLine (show ";
  dir.write("p.zorv",
            "sq : Int -> Int -> Int\nsq n x = if n == 0 then x else sq (n - 1) (x * x)\n\n"
            "small : Int\nsmall = sq 2 3\n\n"
            "big : Int\nbig = sq 40 3\n\n"
            "twice : Int -> Int\ntwice = sq 1\n\n"
            "both : (Int -> Int, Int)\nboth = (\\x -> x + 1, 2)\n\n" +
                main_of + "(big, twice 2, fst both 1)) else printLine (show small)\n");
  dir.write("q.zorv", "spin : Int -> Int\nspin n = spin (n + 1)\n\nstuck : Int\nstuck = spin 0\n\n" + main_of +
                          "stuck) else printLine \"\"\n");
  std::string kept;
  const std::regex suffix(R"((\$u[0-9]+)+)"), cpu(R"(cpu=[0-9.]+s)"), counts(R"(probes=[0-9]+ failed=[0-9]+ steps=[0-9]+)");
  for (const char* file : {"p.zorv", "q.zorv"}) {
    const Ran r = zorv(dir, "ZORV_CTFE_DEBUG=1", std::string("show-core ") + file);
    EXPECT_EQ(r.status, 0) << r.out;
    size_t at = 0;
    while (at < r.out.size()) {
      size_t end = r.out.find('\n', at);
      std::string line = r.out.substr(at, end - at);
      at = end == std::string::npos ? r.out.size() : end + 1;
      if (line.rfind("[ctfe]", 0) != 0 || line.find("$dict_") != std::string::npos) continue;
      line = std::regex_replace(std::regex_replace(std::regex_replace(line, suffix, ""), cpu, "cpu=T"), counts, "N");
      kept += line + "\n";
    }
  }
  // the huge integer (a few steps) is stopped by processor time, the loop by its step budget;
  // the function and the pair holding one are not probed
  EXPECT_EQ(kept,
            "[ctfe] consider small (want=false elig=true)\n"
            "[ctfe] probe small steps=19 cpu=T ok\n"
            "[ctfe] FOLD small\n"
            "[ctfe] consider big (want=false elig=true)\n"
            "[ctfe] probe big steps=? cpu=T ERROR cpu_time/1000ms @p.zorv:8:6-13\n"
            "[ctfe] fold END N\n"
            "[ctfe] consider stuck (want=false elig=true)\n"
            "[ctfe] probe stuck steps=100000 cpu=T ERROR E0100/budget_steps @q.zorv:2:9-21\n"
            "[ctfe] fold END N\n");
}

}  // namespace ctfe_test
}  // namespace zorv
