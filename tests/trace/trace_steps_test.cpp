// The reducer, the step runner, the rendered trace, the call tree and the definition lines,
// on programs compiled as the trace command compiles them (their sites installed).
#include <gtest/gtest.h>

#include <cstring>

#include "loader/prelude_files.h"
#include "loader/prelude_load.h"
#include "errors/catalog.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "support/big_stack.h"
#include "syntax_def/syntax_toml_embedded.h"
#include "test_support/test_support.h"
#include "trace/trace.h"

namespace zorv {
namespace trace_steps_test {

using namespace Surface;
using testing_support::source_path;

const Syntax_def& steps_syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  return *s;
}

const CompileEnv& steps_compile_env() {
  static const CompileEnv* e = [] {
    testing_support::ScopedEnv prelude("ZORV_PRELUDE", source_path("lib/Prelude.zorv"));
    auto catalog = errors::Catalog::load_from_file(source_path("data/errors/en.toml"));
    return new CompileEnv(Cli::load_env(catalog.value(), {}));
  }();
  return *e;
}

const std::string& prelude_text() {
  static const std::string t = Cli::assemble_prelude(source_path("lib/Prelude.zorv")).value();
  return t;
}

// No chrome label: every text is the tracer's own French fallback.
const errors::Catalog& no_labels() {
  static errors::Catalog c = errors::Catalog::load_from_string("").value();
  return c;
}

const errors::Catalog& french() {
  static errors::Catalog c = errors::Catalog::load_from_file(source_path("data/errors/fr.toml")).value();
  return c;
}

// A file and an expression prepared as the trace command prepares them: the line compiled
// after the file for its sites, the environment of the Prelude and the file, the expression
// read back from the compiled text.
struct Traced {
  Trace::TraceEnv env;
  Trace::TraceSites sites;
  SurfaceExpr expr;
};

Traced prepare(const std::string& file, const std::string& expr) {
  Traced t;
  const std::string text = file + "\nzorvTraceIt = " + expr + "\n";
  auto compiled = Pipeline::compile_evaluated_line(steps_compile_env(), "<trace>", text, "zorvTraceIt", false);
  Pipeline::take_warnings();
  if (compiled.ok()) t.sites = Trace_sites::of_term(compiled.value().program);
  Trace::set_sites(t.sites);
  std::vector<Trace::TraceSource> sources{{"Prelude", source_path("lib/Prelude.zorv"), prelude_text()}};
  if (!file.empty()) sources.push_back({"fixture.zorv", "<trace>", file});
  t.env = Trace::env_of_sources(steps_syntax(), sources);
  auto b = Trace::parse_binding(steps_syntax(), t.env, text, "<trace>", "zorvTraceIt");
  if (b.ok()) {
    t.expr = b.value();
  } else {
    auto p = Trace::parse_expr(steps_syntax(), t.env, expr);
    EXPECT_TRUE(p.ok()) << expr;
    t.expr = p.ok() ? p.value() : Trace::ghost(EHole{});
  }
  return t;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// The lines of a trace, or the reason it gave up after "untraceable: ".
std::string render(const Traced& t, const Trace::TraceView& view = Trace::View::Plain{},
                   const errors::Catalog& cat = no_labels(), Trace::Trace_options opts = {}) {
  opts.sites = t.sites;
  Trace::TraceOutcome out = Trace::trace(cat, false, view, opts, t.env, t.expr);
  return std::visit(overloaded{[](const Trace::Outcome::Traced& x) { return joined(x.lines); },
                               [](const Trace::Outcome::Lines& x) { return joined(x.lines); },
                               [](const Trace::Outcome::Untraceable& x) { return "untraceable: " + x.reason; }},
                    out);
}

// The justification lines only, each label list on one line.
std::vector<std::string> labels(const std::string& rendered) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < rendered.size()) {
    const size_t end = rendered.find('\n', at);
    const std::string line = rendered.substr(at, end - at);
    if (line.starts_with("= { ")) out.push_back(line.substr(4, line.size() - 6));
    at = end + 1;
  }
  return out;
}

std::string calls(const Traced& t, const std::string& f) {
  Trace::Trace_options opts;
  opts.sites = t.sites;
  Trace::TraceOutcome out = Trace::calls(no_labels(), false, f, opts, t.env, t.expr);
  return std::visit(overloaded{[](const Trace::Outcome::Traced& x) { return joined(x.lines); },
                               [](const Trace::Outcome::Lines& x) { return joined(x.lines); },
                               [](const Trace::Outcome::Untraceable& x) { return "untraceable: " + x.reason; }},
                    out);
}

const char* const fact_file =
    "fact : Int -> Int\n"
    "fact 0 = 1\n"
    "fact n = n * fact (n - 1)\n";

class TraceSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace::state().reset_for_tests();
    Trace::set_sites({});
  }
  Gc_heap::Thread_scope collector_sees_this_thread;
};

TEST_F(TraceSteps, JustificationsOfEachRule) {
  struct Case {
    const char* file;
    const char* expr;
    std::vector<std::string> labels;
    const char* last_line;
  };
  const Case cases[] = {
      // The sum is computed once, inside the binding, then shared.
      {"", "let x = 1 + 2 in x * x", {"demande de x ; arithmétique", "partage de x", "arithmétique"}, "  9"},
      // A value body: the unevaluated binding goes into a cell.
      {"", "let x = 1 + 2 in \\y -> x", {"partage de x"}, "  \\y -> 1 + 2"},
      // A section's hidden binding is resolved silently.
      {fact_file, "(fact 1 *) 2",
       {"équation 2 de fact", "arithmétique", "équation 1 de fact", "arithmétique", "arithmétique"}, "  2"},
      // Parentheses go with the sum they held.
      {"", "(1 + 2) * 3", {"arithmétique", "arithmétique"}, "  9"},
      // Arguments from the left, then the equation; a third argument goes to the result.
      {"f : Int -> Int -> Int\nf a b = a - b\n", "f (1 + 2) (3 + 4)",
       {"arithmétique", "arithmétique", "équation 1", "arithmétique"}, "  -4"},
      {"k : Int -> Int -> Int\nk a = \\b -> a + b\n", "k 1 2", {"équation 1", "fonction anonyme appliquée", "arithmétique"}, "  3"},
      {"g : Int -> Int\ng 0 = 0\ng n = n\n", "g 5", {"équation 2"}, "  5"},
      {"", "if 1 < 2 then 10 else 20", {"arithmétique", "condition vraie"}, "  10"},
      {"", "case Just 3 of { Nothing -> 0 ; Just y -> y }", {"case : (Just y)"}, "  3"},
      // Simple bindings of a where in one step, the local function left in a smaller where;
      // the binding's cell is reduced where it is used.
      {"h : Int -> Int\nh n = a + sq n where\n  a = n + 1\n  sq k = k * k\n", "h 2",
       {"équation 1", "partage de where", "arithmétique", "équation 1 de sq", "arithmétique", "arithmétique",
        "partage de where"},
       "  7"},
      // A lazy field is suspended; the strict one is reduced first.
      {"data Box = Box Int (Lazy Int)\nfirst : Box -> Int\nfirst (Box a b) = a\n", "first (Box (1 + 1) (2 + 2))",
       {"arithmétique", "champ Lazy suspendu (évalué à la demande)", "équation 1"}, "  2"},
      // A default method names the argument's type head.
      {"interface Named a where\n  nm : a -> Int\n  nm x = 7\ndata T = T\nimpl Named T\n", "nm T",
       {"équation 1 de nm — instance T"}, "  7"},
  };
  for (const auto& c : cases) {
    Trace::state().reset_for_tests();
    const std::string out = render(prepare(c.file, c.expr), Trace::View::Full{});
    std::vector<std::string> ls = labels(out);
    // Full labels spell out the equations of functions other than the subject at first use.
    for (auto& l : ls)
      if (auto p = l.find(" : "); p != std::string::npos && !l.starts_with("case")) l = l.substr(p + 3);
    EXPECT_EQ(ls, c.labels) << c.expr << "\n" << out;
    EXPECT_TRUE(out.ends_with(std::string(c.last_line) + "\n")) << c.expr << "\n" << out;
  }
}

TEST_F(TraceSteps, FailuresEndTheTraceWithTheirReason) {
  struct Case {
    const char* expr;
    const char* reason;
  };
  // Read without compiling: the tracer meets what the type checker would refuse.
  const Case cases[] = {
      {"foo 1", "libre:foo"},
      {"?h + 1", "libre:?h"},
      {"if 3 then 1 else 2", "trace_bad_if"},
      {"- True", "trace_bad_neg"},
      {"prim.intAdd 1 2", "trace_unsupported"},
      {"{ a = 1 }", "trace_unsupported"},
  };
  for (const auto& c : cases) {
    Traced t = prepare("", "0");
    auto p = Trace::parse_expr(steps_syntax(), t.env, c.expr);
    ASSERT_TRUE(p.ok()) << c.expr;
    Trace::Run_result r = Trace::run_steps(t.env, p.value(), 500);
    const auto* s = std::get_if<Trace::Status::Stuck>(&r.status);
    ASSERT_NE(s, nullptr) << c.expr;
    EXPECT_EQ(s->reason, c.reason) << c.expr;
  }
  // Patterns are decided by the compiled program's matchers; a scrutinee no branch takes.
  Traced nb = prepare("", "case Just 3 of { Nothing -> 0 ; Just _ -> 1 }");
  const auto& kase = std::get<ECase>(nb.expr->desc);
  SurfaceExpr odd = Trace::ghost(ECase{Trace::ghost(ECon{"True"}), kase.branches, kase.origin});
  EXPECT_EQ(std::get<Trace::Status::Stuck>(Trace::run_steps(nb.env, odd, 500).status).reason, "trace_no_branch");
  // A primitive callback that cannot read the result back.
  Traced t = prepare("", "0");
  Trace::state().prim = [](const SurfaceExpr&) { return std::optional<SurfaceExpr>(); };
  Trace::Run_result r = Trace::run_steps(t.env, Trace::parse_expr(steps_syntax(), t.env, "prim.intAdd 1 2").value(), 500);
  EXPECT_EQ(std::get<Trace::Status::Stuck>(r.status).reason, "trace_prim_opaque");
  // The rendered reason, through the catalogue with its slot.
  auto e = Trace::parse_expr(steps_syntax(), t.env, "foo 1").value();
  Trace::TraceOutcome out = Trace::trace(french(), false, Trace::View::Plain{}, {}, t.env, e);
  EXPECT_EQ(std::get<Trace::Outcome::Untraceable>(out).reason, "« foo » n'est défini nulle part");
  out = Trace::trace(no_labels(), false, Trace::View::Plain{}, {}, t.env, e);
  EXPECT_EQ(std::get<Trace::Outcome::Untraceable>(out).reason, "construction non traçable");
}

TEST_F(TraceSteps, RunnerBudgets) {
  Traced t = prepare("loop : Int -> Int\nloop n = loop (n + 1)\n", "loop 0");
  for (const auto& [cap, recorded] : {std::pair{500, size_t(10001)}, std::pair{100, size_t(2001)}}) {
    Trace::Run_result r = Trace::run_steps(t.env, t.expr, cap);
    EXPECT_TRUE(std::holds_alternative<Trace::Status::Budget>(r.status));
    EXPECT_EQ(r.steps.size(), recorded);
  }
  // A value: nothing recorded, done.
  Traced v = prepare("", "5");
  Trace::Run_result r = Trace::run_steps(v.env, v.expr, 500);
  EXPECT_TRUE(std::holds_alternative<Trace::Status::Done>(r.status));
  EXPECT_TRUE(r.steps.empty());
  // The rendered cut: the items shown and the closing note; the result is not given.
  Trace::Trace_options opts;
  opts.sites = t.sites;
  Trace::TraceOutcome out = Trace::trace(no_labels(), false, Trace::View::Plain{}, opts, t.env, t.expr);
  const auto& lines = std::get<Trace::Outcome::Lines>(out);
  EXPECT_EQ(lines.shown, 500);
  EXPECT_EQ(lines.lines.back(), "⟨… interrompu — budget⟩");
}

TEST_F(TraceSteps, InstalledPatternsOutliveTheCompilationAndACollection) {
  // The compiled patterns live on the collector's heap; nothing else holds them once the
  // compilation that made them is gone.
  Traced t = prepare(fact_file, "fact 3");
  for (int i = 0; i < 3; ++i) {
    Gc_heap::collect();
    // Whatever the collection freed is taken again and scribbled over.
    for (int k = 0; k < 200000; ++k) std::memset(Gc_heap::alloc(sizeof(Rt_pat)), 0x5a, sizeof(Rt_pat));
    Trace::Trace_options opts;
    opts.sites = t.sites;
    EXPECT_TRUE(render(t, Trace::View::Plain{}, no_labels(), opts).ends_with("\n  6\n"));
  }
}

TEST_F(TraceSteps, DeeperThanTheStackIsABudgetCut) {
  Traced t = prepare("", "0");
  SurfaceExpr e = t.expr;
  for (int i = 0; i < 100000; ++i) e = Trace::ghost(EParen{Trace::mk_app(Trace::ghost(EVar{"+"}), {e, t.expr})});
  const int status = Big_stack::run(
      [&] {
        Trace::Run_result r = Trace::run_steps(t.env, e, 500);
        return std::holds_alternative<Trace::Status::Budget>(r.status) ? 1 : 0;
      },
      size_t(8) << 20);
  EXPECT_EQ(status, 1);
}

TEST_F(TraceSteps, CondensingAndElision) {
  // 24 recorded steps are shown one by one, 25 are grouped (one label for the lot).
  std::string sum24 = "1", sum25 = "1";
  for (int i = 0; i < 24; ++i) sum24 += " + 1";
  for (int i = 0; i < 25; ++i) sum25 += " + 1";
  EXPECT_EQ(labels(render(prepare("", sum24))).size(), 24u);
  EXPECT_EQ(labels(render(prepare("", sum25))), std::vector<std::string>{"arithmétique"});
  EXPECT_EQ(labels(render(prepare("", sum25), Trace::View::Full{})).size(), 25u);

  // Focused on a function never unfolded: its definition, the first line, one elision, the last.
  EXPECT_EQ(render(prepare(fact_file, "1 + 2 * 3"), Trace::View::On{"fact"}),
            "fact : Int -> Int\n"
            "fact 0 = 1                  (1)\n"
            "fact n = n * fact (n - 1)   (2)\n"
            "\n"
            "  1 + 2 * 3\n⋮ { 2 pas }\n  7\n");
  // Focused on fact: its steps only, numbered as in its definition shown first.
  const std::string on = render(prepare(fact_file, "fact 1 + 0"), Trace::View::On{"fact"});
  EXPECT_EQ(on,
            "fact : Int -> Int\n"
            "fact 0 = 1                  (1)\n"
            "fact n = n * fact (n - 1)   (2)\n"
            "\n"
            "  fact 1 + 0\n"
            "= { équation 2 }\n"
            "  1 * fact (1 - 1) + 0\n"
            "⋮ { 1 pas }\n"
            "  1 * fact 0 + 0\n"
            "= { équation 1 }\n"
            "  1 * 1 + 0\n"
            "⋮ { 2 pas }\n"
            "  1\n");

  // A value: the expression and the note.
  EXPECT_EQ(render(prepare("", "5")), "  5\n⟨déjà une valeur — rien à réduire⟩\n");
  // The typed text is shown first only when it reads differently.
  Trace::Trace_options opts;
  opts.source = "  5 \n";
  EXPECT_EQ(render(prepare("", "5"), Trace::View::Plain{}, no_labels(), opts), "  5\n⟨déjà une valeur — rien à réduire⟩\n");
  opts.source = "[1, 2]";
  EXPECT_TRUE(render(prepare("", "[1, 2]"), Trace::View::Plain{}, no_labels(), opts)
                  .starts_with("  [1, 2]\n= { notation }\n  1 :: 2 :: Nil\n"));

  // Five equations: no definition, full labels.
  const std::string five = "p : Int -> Int\np 1 = 1\np 2 = 2\np 3 = 3\np 4 = 4\np n = 0\n";
  EXPECT_EQ(render(prepare(five, "p 4")), "  p 4\n= { équation 4 de p }\n  4\n");
}

TEST_F(TraceSteps, FinalValueGoesToTheCaller) {
  Traced l = prepare("", "[1 + 1, 3]");
  Trace::TraceOutcome out = Trace::trace(no_labels(), false, Trace::View::Plain{}, {}, l.env, l.expr);
  const auto& t = std::get<Trace::Outcome::Traced>(out);
  EXPECT_EQ(t.final_text, "[2, 3]");  // printed with list sugar whatever the trace's setting
  ASSERT_EQ(t.final_value.size(), 1u);
  // A function cannot be checked: no value for the interpreter.
  Traced f = prepare(fact_file, "fact");
  out = Trace::trace(no_labels(), false, Trace::View::Plain{}, {}, f.env, f.expr);
  EXPECT_EQ(std::get<Trace::Outcome::Traced>(out).final_text, "fact");
}

TEST_F(TraceSteps, CallTrees) {
  struct Case {
    const char* file;
    const char* expr;
    const char* tree;
  };
  const std::string f1 = std::string(fact_file) + "add : Int -> Int -> Int\nadd a b = a + b\n";
  const Case cases[] = {
      {fact_file, "fact 2", "fact 2\n│ fact 1\n│ │ fact 0\n│ │ = 1\n│ = 1\n= 2\n"},
      // The inner call first, as its own root, then the outer one with its value.
      {fact_file, "fact (fact 2)", "fact 2\n│ fact 1\n│ │ fact 0\n│ │ = 1\n│ = 1\n= 2\nfact 2\n│ fact 1\n│ │ fact 0\n│ │ = 1\n│ = 1\n= 2\n"},
      // A partial application is drawn when it is applied.
      {f1.c_str(), "map (add 1) [2]", "add 1 2\n= 3\n"},
      {fact_file, "1 + 2", "aucun appel de fact\n"},
      {fact_file, "fact 1 + foo", "untraceable: construction non traçable"},
      {fact_file, "case 3 of { 1 -> fact 0 }", "untraceable: construction non traçable"},
  };
  for (const auto& c : cases) {
    Trace::state().reset_for_tests();
    Traced t = prepare(c.file, c.expr);
    if (std::string(c.expr).find("foo") != std::string::npos || std::string(c.expr).starts_with("case")) {
      auto p = Trace::parse_expr(steps_syntax(), t.env, c.expr);
      ASSERT_TRUE(p.ok());
      t.expr = p.value();
    }
    EXPECT_EQ(calls(t, c.file == fact_file ? "fact" : "add"), c.tree) << c.expr;
  }
  // More arguments than the arity: only the arity's are shown, the result is the whole
  // application's.
  Traced k = prepare("k : Int -> Int -> Int\nk a = \\b -> a + b\n", "k 1 2");
  EXPECT_EQ(calls(k, "k"), "k 1\n= 3\n");
  // A runaway evaluation gives up.
  Traced loop = prepare("loop : Int -> Int\nloop n = loop (n + 1)\n", "loop 0");
  EXPECT_EQ(calls(loop, "fact"), "untraceable: construction non traçable");
  Trace::TraceOutcome out = Trace::calls(french(), false, "loop", {}, loop.env, loop.expr);
  EXPECT_EQ(std::get<Trace::Outcome::Untraceable>(out).reason, "… interrompu — budget");
}

TEST_F(TraceSteps, DefinitionLines) {
  Traced t = prepare("len : List Int -> Int\nlen [] = 0\nlen (x :: xs) = 1 + len xs\n", "0");
  auto d = Trace::definition(false, false, false, t.env, "len");
  ASSERT_TRUE(d.has_value());
  std::vector<std::string> texts;
  for (const auto& l : *d) texts.push_back(std::get<Trace::Def_line::Text>(l).text);
  EXPECT_EQ(texts, (std::vector<std::string>{"len : List Int -> Int", "len [] = 0", "len (x :: xs) = 1 + len xs"}));
  EXPECT_FALSE(Trace::definition(false, false, false, t.env, "nothing_here").has_value());

  // A short name known only qualified: the first key, titled, the others named.
  Trace::TraceEnv env;
  Trace::FunctionDef one;
  one.equations.emplace_back(std::vector<SurfacePattern>{}, Trace::ghost(ELit{LInt{*Big_int::parse("1")}}));
  env.functions["A.f"] = one;
  env.functions["B.f"] = one;
  env.qualified_by_short["f"] = {"A.f", "B.f"};
  auto q = Trace::definition(false, false, false, env, "f");
  ASSERT_TRUE(q.has_value());
  ASSERT_EQ(q->size(), 3u);
  EXPECT_EQ(std::get<Trace::Def_line::Title>((*q)[0]).key, "A.f");
  EXPECT_EQ(std::get<Trace::Def_line::Text>((*q)[1]).text, "f = 1");
  EXPECT_EQ(std::get<Trace::Def_line::Also>((*q)[2]).keys, "B.f");
  EXPECT_EQ(Trace::definition(false, true, false, env, "f")->size(), 4u);
  EXPECT_FALSE(Trace::definition(false, false, true, env, "f").has_value());
}

}  // namespace trace_steps_test
}  // namespace zorv
