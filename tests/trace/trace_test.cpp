// The tracer's terms: printing, built-in arithmetic, cells, the changed-subtree finder,
// sites and the environment built from the real Prelude.
#include <gtest/gtest.h>

#include "loader/prelude_files.h"
#include "loader/prelude_load.h"
#include "core/env.h"
#include "errors/catalog.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "support/big_stack.h"
#include "syntax_def/syntax_toml_embedded.h"
#include "test_support/test_support.h"
#include "trace/trace.h"

namespace zorv {
namespace {

using namespace Surface;
using testing_support::read_text;
using testing_support::source_path;

const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  return *s;
}

// The real Prelude, its parts assembled as the driver reads it.
Trace::TraceSource prelude_source() {
  const std::string path = source_path("lib/Prelude.zorv");
  return {"Prelude", path, Cli::assemble_prelude(path).value()};
}

const Trace::TraceEnv& prelude_env() {
  static Trace::TraceEnv env = Trace::env_of_sources(syntax(), {prelude_source()});
  return env;
}

SurfaceExpr int_lit(const char* digits) { return Trace::ghost(ELit{LInt{*Big_int::parse(digits)}}); }

// The right-hand side of `it = text` as the tracer prepares it.
SurfaceExpr prepared(const std::string& text, const Trace::TraceEnv& env = prelude_env()) {
  auto decls = Trace::parse_decls_of_source(syntax(), "<t>", "it = " + text + "\n");
  auto resolved = Fixity::resolve_decls(env.fixity, decls);
  EXPECT_TRUE(resolved.ok()) << text;
  for (const auto& d : resolved.value())
    if (const auto* eq = std::get_if<DEquation>(&d->desc)) return Trace::conify(env, eq->body);
  ADD_FAILURE() << "no equation in " << text;
  return Trace::ghost(EHole{});
}

std::string show(const std::string& text) { return Trace::pp_expr(prelude_env(), prepared(text)); }

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace::state().reset_for_tests();
    Trace::set_sites({});
  }
  // Values are made on this thread: the collector must see its stack.
  Gc_heap::Thread_scope collector_sees_this_thread;
};

TEST_F(TraceTest, PrinterKeepsOnlyNeededParentheses) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"1 + 2 * 3", "1 + 2 * 3"},
      {"(1 + 2) * 3", "(1 + 2) * 3"},
      {"1 + (2 * 3)", "1 + 2 * 3"},
      {"10 - (3 - 2)", "10 - (3 - 2)"},
      {"10 - 3 - 2", "10 - 3 - 2"},
      {"f (g x)", "f (g x)"},
      {"f x y", "f x y"},
      {"(\\x -> x) 1", "(\\x -> x) 1"},
      {"f (-1)", "f (-1)"},
      {"-1", "-1"},
      {"2.0", "2.0"},
      {"0.5", "0.5"},
      {"1e20", "1e+20"},
      {"\"a\\nb\\\"c\\\\\"", "\"a\\nb\\\"c\\\\\""},
      {"'\\n'", "'\\n'"},
      {"'é'", "'\\u00e9'"},
      {"[1, 2, 3]", "[1, 2, 3]"},
      {"[]", "Nil"},
      {"(1 +)", "(1 +)"},
      {"(+ 1)", "(+ 1)"},
      {"if a then b else c", "if a then b else c"},
      {"(1, f x)", "(1, f x)"},
      {"f (x :: xs)", "f (x :: xs)"},
      {"case x of { Just y -> y ; Nothing -> 0 }", "case x of (Just y) -> y ; Nothing -> 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.in), c.out) << c.in;
}

TEST_F(TraceTest, PrinterListSugarAndCells) {
  Trace::state().list_sugar = false;
  EXPECT_EQ(show("[1, 2]"), "1 :: 2 :: Nil");
  Trace::state().list_sugar = true;
  // A chain whose rest is still suspended prints with the operator.
  const auto& env = prelude_env();
  SurfaceExpr cons = Trace::ghost(ECon{"::"});
  SurfaceExpr lit1 = Trace::ghost(ELit{LInt{Big_int(1)}});
  SurfaceExpr tail = Trace::mk_thunk(Trace::ghost(ECon{"Nil"}));
  SurfaceExpr l = Trace::mk_app(cons, {lit1, tail});
  EXPECT_EQ(Trace::pp_expr(env, l), "1 :: Nil");
  // Colour off: no escape byte, even with a cell; on: the cell is tinted.
  EXPECT_EQ(Trace::pp_expr(env, l).find('\x1b'), std::string::npos);
  Trace::state().colour = true;
  EXPECT_EQ(Trace::pp_expr(env, l), "1 :: \x1b[36mNil\x1b[0m");
  // The marked node is highlighted by identity, with its own parentheses inside.
  Trace::state().marked = lit1;
  EXPECT_EQ(Trace::pp_expr(env, Trace::mk_app(Trace::ghost(EVar{"f"}), {lit1, lit1})),
            "f \x1b[1;33m1\x1b[0m \x1b[1;33m1\x1b[0m");
}

TEST_F(TraceTest, BuiltinArithmetic) {
  struct Case {
    const char* op;
    const char* a;
    const char* b;
    const char* out;  // nullptr: no reduction
  };
  const Case cases[] = {
      {"div", "-7", "2", "-4"},   {"mod", "-7", "2", "1"},  {"div", "7", "-2", "-3"},
      {"mod", "7", "-2", "1"},    {"div", "-7", "-2", "4"}, {"mod", "-7", "-2", "1"},
      {"div", "1", "0", nullptr}, {"monus", "3", "5", "0"}, {"monus", "5", "3", "2"},
      {"min", "2", "2", "2"},     {"max", "2", "3", "3"},   {"*", "123456789012345678901", "10", "1234567890123456789010"},
      {"<", "1", "2.5", nullptr}, {"<=", "2", "2", "True"}, {"+", "(3)", "4", nullptr},
      {"&&", "True", "False", "False"}, {"||", "False", "True", "True"},
      {"++", "\"ab\"", "\"c\"", "\"abc\""}, {"++", "[1]", "[2]", nullptr},
  };
  for (const auto& c : cases) {
    const auto operand = [](const char* t) { return t[0] == '-' ? int_lit(t) : prepared(t); };
    auto r = Trace::delta2(c.op, operand(c.a), operand(c.b));
    if (!c.out) {
      EXPECT_FALSE(r) << c.op << " " << c.a << " " << c.b;
    } else {
      ASSERT_TRUE(r) << c.op << " " << c.a << " " << c.b;
      EXPECT_EQ(Trace::pp_expr(prelude_env(), *r), c.out) << c.op;
    }
  }
  EXPECT_EQ(Trace::pp_expr(prelude_env(), *Trace::delta1("abs", int_lit("-5"))), "5");
  EXPECT_EQ(Trace::pp_expr(prelude_env(), *Trace::delta1("not", prepared("True"))), "False");
  // A user's True of another key is no boolean.
  EXPECT_FALSE(Trace::as_bool(Trace::ghost(ECon{"Bool2,True"})));
}

TEST_F(TraceTest, CellUpdatesReachEveryCopy) {
  const auto& env = prelude_env();
  SurfaceExpr inner = Trace::mk_thunk(prepared("1 + 2"));
  SurfaceExpr outer = Trace::mk_thunk(Trace::mk_app(Trace::ghost(EVar{"f"}), {inner}));
  SurfaceExpr e = Trace::ghost(ETuple{{inner, outer}});
  const std::string name = Trace::thunk_of(inner)->first;
  EXPECT_EQ(name, "⟨lazy⟩1");
  // Two updates in one step: the older wins.
  Trace::note_thunk(name, prepared("3"));
  Trace::note_thunk(name, prepared("4"));
  SurfaceExpr stepped = Trace::apply_thunk_news(e);
  EXPECT_EQ(Trace::pp_expr(env, stepped), "(3, f 3)");
  EXPECT_TRUE(Trace::is_thunk(std::get<ETuple>(stepped->desc).elems[0]));
  EXPECT_TRUE(Trace::state().pending.empty());
  // A finished cell disappears from every copy, inside other cells too.
  Trace::note_thunk(name, std::nullopt);
  SurfaceExpr done = Trace::apply_thunk_news(stepped);
  const auto& items = std::get<ETuple>(done->desc).elems;
  EXPECT_FALSE(Trace::is_thunk(items[0]));
  EXPECT_FALSE(Trace::is_thunk(Trace::spine(Trace::un_thunk(items[1])).second[0]));
  EXPECT_EQ(Trace::pp_expr(env, done), "(3, f 3)");
}

TEST_F(TraceTest, ChangedSubtree) {
  const auto& env = prelude_env();
  struct Case {
    const char* before;
    const char* after;
    const char* old_part;  // nullptr: no difference
    const char* new_part;
  };
  const Case cases[] = {
      {"f (1 + 2)", "f 3", "1 + 2", "3"},
      {"(a + b) + (c + d)", "3 + (c + d)", "a + b", "3"},
      {"f x y", "f x y", nullptr, nullptr},
      {"f (x)", "f x", nullptr, nullptr},
      {"g a a", "g b b", "g a a", "g b b"},
      {"(x : Int)", "(x : Int)", "x", "x"},
  };
  for (const auto& c : cases) {
    auto a = prepared(c.before), b = prepared(c.after);
    auto o = Trace::diff_subtree(Trace::Side::Old, a, b);
    auto n = Trace::diff_subtree(Trace::Side::New, a, b);
    if (!c.old_part) {
      EXPECT_FALSE(o) << c.before;
      EXPECT_FALSE(n) << c.before;
      continue;
    }
    ASSERT_TRUE(o && n) << c.before;
    EXPECT_EQ(Trace::pp_expr(env, *o), c.old_part) << c.before;
    EXPECT_EQ(Trace::pp_expr(env, *n), c.new_part) << c.before;
  }
}

TEST_F(TraceTest, StructuralJustifications) {
  const std::pair<Trace::Justification, bool> cases[] = {
      {Trace::Just::Eq{"f", 1}, true},      {Trace::Just::Case{"Just y"}, true}, {Trace::Just::If{true}, true},
      {Trace::Just::Demand{"x"}, true},     {Trace::Just::EqInst{"show", 1, "Int"}, true},
      {Trace::Just::Arith{}, false},        {Trace::Just::Beta{}, false},        {Trace::Just::Suspend{}, false},
      {Trace::Just::Share{"x"}, false},     {Trace::Just::Prim{"sqrt"}, false},
  };
  for (const auto& [j, structural] : cases) EXPECT_EQ(Trace::just_structural(j), structural) << j.index();
}

TEST_F(TraceTest, SitesAreKeyedBySpanThroughParentheses) {
  const auto& env = prelude_env();
  SurfaceExpr e = prepared("f ((x))");
  auto [head, args] = Trace::spine(e);
  SurfaceExpr inner = std::get<EParen>(std::get<EParen>(args[0]->desc).inner->desc).inner;
  Trace::TraceSites s;
  s.lazy_args.push_back({Trace::site_key(head), Trace::site_key(inner)});
  s.forced.push_back(Trace::site_key(inner));
  Trace::set_sites(s);
  EXPECT_TRUE(Trace::pending_arg(head, args[0]));
  EXPECT_TRUE(Trace::is_forcing_site(args[0]));
  // A ghost node is at no site; a ghost parenthesis around a real node is at its site.
  EXPECT_FALSE(Trace::is_forcing_site(Trace::ghost(EVar{"x"})));
  EXPECT_TRUE(Trace::is_forcing_site(Trace::ghost(EParen{inner})));
  // Installing another record drops the first; con_key falls back to registered keys.
  Trace::set_sites({});
  EXPECT_FALSE(Trace::is_forcing_site(args[0]));
  EXPECT_EQ(Trace::con_key(env, inner->span, "Just"), "Just");
  EXPECT_EQ(Trace::con_key(env, inner->span, "Nope"), "Nope");
}

TEST_F(TraceTest, EnvironmentFromSources) {
  const std::string lib =
      "data Shape = Circle Int | Square Int\n"
      "data T = Just Int\n"
      "area : Shape -> Int\n"
      "area (Circle r) = r\n"
      "area (Square s) = s * s\n"
      "twice x = area x + area x\n"
      "shadow area = area\n"
      "filter f xs = xs\n";
  const std::string user = "import Geo\nlength xs = 0\nlength ys = 1\nz = 0\nlength zs = 2\n";
  Trace::TraceEnv env = Trace::env_of_sources(
      syntax(), {prelude_source(),
                 {"t.zorv", "<trace>", user},
                 {"Geo", "geo.zorv", lib}});
  EXPECT_GT(prelude_env().functions.size(), 100u);
  // The file redefining a Prelude name takes the bare key; only its first group counts.
  ASSERT_TRUE(env.functions.count("length"));
  EXPECT_EQ(env.functions.at("length").equations.size(), 2u);
  EXPECT_EQ(std::count(env.order.begin(), env.order.end(), "length"), 1);
  // An imported module's name is qualified; a bare name stays the Prelude's.
  ASSERT_TRUE(env.functions.count("Geo.filter"));
  EXPECT_NE(env.functions.at("filter").equations.front().second->span.file.str(), "geo.zorv");
  EXPECT_TRUE(env.functions.count("area"));
  EXPECT_EQ(env.functions.at("Geo.area").signature, "Shape -> Int");
  // Own names are qualified in the module's bodies, but not under a local binder.
  EXPECT_EQ(Trace::pp_expr(env, env.functions.at("Geo.twice").equations[0].second), "Geo.area x + Geo.area x");
  EXPECT_EQ(Trace::pp_expr(env, env.functions.at("Geo.shadow").equations[0].second), "area");
  // Constructor keys: the Prelude's bare, the module's qualified, both listed under a name.
  EXPECT_EQ(env.con_keys.at("Circle"), std::vector<std::string>{"Shape,Circle"});
  EXPECT_EQ(env.con_keys.at("Just"), (std::vector<std::string>{"Just", "T,Just"}));
  EXPECT_EQ(env.con_type.at("Shape,Square"), "Shape");
  EXPECT_EQ(env.alias_to_module.at("Geo"), "Geo");
}

TEST_F(TraceTest, DeepTreesThrowInsteadOfCrashing) {
  const auto& env = prelude_env();
  SurfaceExpr e = Trace::ghost(EVar{"x"});
  for (int i = 0; i < 100000; ++i) e = Trace::ghost(ENeg{e});
  // On a small stack every walk stops cleanly.
  const auto throws_too_deep = [&](const std::function<void()>& walk) {
    return Big_stack::run(
        [&] {
          try {
            walk();
          } catch (const Trace::Too_deep&) {
            return 1;
          }
          return 0;
        },
        size_t(8) << 20);
  };
  EXPECT_EQ(throws_too_deep([&] { Trace::pp_expr(env, e); }), 1);
  EXPECT_EQ(throws_too_deep([&] { Trace::occurs_var("y", e); }), 1);
  EXPECT_EQ(throws_too_deep([&] { Trace::conify(env, e); }), 1);
  EXPECT_EQ(throws_too_deep([&] { Trace::rewrite_thunks({{"c", std::nullopt}}, e); }), 1);
  EXPECT_EQ(throws_too_deep([&] { Trace::diff_subtree(Trace::Side::Old, e, e); }), 1);
  // On the driver's stack the same tree prints.
  EXPECT_EQ(Trace::pp_expr(env, e).size(), 299999u);  // -(-(...(x)...))
}


// ---- Values, substitution and matching

// A program compiled as the trace command compiles it, its sites installed, and its
// declarations read back from the same text so that spans agree.
struct Compiled_fixture {
  std::string text;
  std::vector<SurfaceDecl> decls;
  Trace::TraceSites sites;
};

const CompileEnv& compile_env() {
  static const CompileEnv* e = [] {
    testing_support::ScopedEnv prelude("ZORV_PRELUDE", source_path("lib/Prelude.zorv"));
    auto catalog = errors::Catalog::load_from_file(source_path("data/errors/en.toml"));
    return new CompileEnv(Cli::load_env(catalog.value(), {}));
  }();
  return *e;
}

Compiled_fixture compile_traced(const std::string& file_text, const std::string& expr) {
  Compiled_fixture f;
  f.text = file_text + "\nzorvTraceIt = " + expr + "\n";
  auto r = Pipeline::compile_evaluated_line(compile_env(), "<trace>", f.text, "zorvTraceIt");
  Pipeline::take_warnings();
  EXPECT_TRUE(r.ok()) << f.text;
  if (r.ok()) f.sites = Trace_sites::of_term(r.value().program);
  Trace::set_sites(f.sites);
  auto decls = Trace::parse_decls_of_source(syntax(), "<trace>", f.text);
  f.decls = Fixity::resolve_decls(prelude_env().fixity, decls).value();
  return f;
}

// The right-hand side of a top-level equation of the fixture, prepared.
SurfaceExpr rhs_of(const Compiled_fixture& f, const std::string& name) {
  for (const auto& d : f.decls)
    if (const auto* eq = std::get_if<DEquation>(&Trace::strip_pub(d)->desc))
      if (eq->name.text == name) return Trace::conify(prelude_env(), eq->body);
  ADD_FAILURE() << "no " << name;
  return Trace::ghost(EHole{});
}

// The case branches of a right-hand side (through parentheses).
const std::vector<Branch>& branches_of(const SurfaceExpr& e) {
  SurfaceExpr x = e;
  while (const auto* p = std::get_if<EParen>(&x->desc)) x = p->inner;
  return std::get<ECase>(x->desc).branches;
}

TEST_F(TraceTest, Substitution) {
  const auto& env = prelude_env();
  const Trace::Subst five{{"x", prepared("5")}};
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"\\x -> x", "\\x -> x"},
      {"(x, \\y -> x)", "(5, \\y -> 5)"},
      {"let x = x + 1 in x", "let x = 5 + 1 in x"},
      {"case x of { x -> x }", "case 5 of x -> x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trace::pp_expr(env, Trace::subst(five, prepared(c.in))), c.out) << c.in;
  // A where equation named in the substitution shadows it in the body and every right-hand side.
  SurfaceExpr w = Trace::subst({{"x", prepared("5")}, {"y", prepared("7")}}, prepared("x + y where y = x"));
  const auto& wd = std::get<EWhere>(w->desc);
  EXPECT_EQ(Trace::pp_expr(env, wd.body), "5 + y");
  EXPECT_EQ(Trace::pp_expr(env, std::get<DEquation>(wd.decls[0]->desc).body), "5");
  // The replacement takes the occurrence's span.
  SurfaceExpr occ = prepared("f x");
  SurfaceExpr arg = Trace::spine(occ).second[0];
  SurfaceExpr done = Trace::subst(five, occ);
  EXPECT_EQ(Trace::spine(done).second[0]->span, arg->span);
}

TEST_F(TraceTest, ValuesGoThroughTheBridgeAndBack) {
  Trace::Bridge b;
  SurfaceExpr two = prepared("S (S Z)");
  Value v = Trace::to_value(b, two);
  ASSERT_TRUE(v.is(VKind::Nat));
  EXPECT_EQ(v.small(), 2);
  EXPECT_EQ(Trace::back(b, v).get(), two.get());
  // The constructor's field comes back as the very sub-expression it was made from.
  Trace::Bridge b2;
  SurfaceExpr j = prepared("Just (1, \"a\")");
  Value jv = Trace::to_value(b2, j);
  SurfaceExpr field = Trace::spine(j).second[0];
  while (const auto* p = std::get_if<EParen>(&field->desc)) field = p->inner;
  EXPECT_EQ(Trace::back(b2, jv.con_args()[0]).get(), field.get());
  // S of a negative number stays a constructor; tuples nest as pairs; the unit is Unit.
  Trace::Bridge b3;
  Value neg = Trace::to_value(b3, Trace::mk_app(Trace::ghost(ECon{"S"}), {int_lit("-1")}));
  EXPECT_TRUE(neg.is(VKind::Con));
  EXPECT_EQ(Trace::to_value(b3, prepared("()")).con_key().str(), "Unit");
  EXPECT_EQ(Trace::to_value(b3, prepared("(1, 2, 3)")).con_args()[1].con_key().str(), "Pair");
  // Readback of a list value gives cons applications.
  Value list = Value::cons(Value::int_(1), Value::nil());
  EXPECT_EQ(Trace::pp_expr(prelude_env(), *Trace::readback(list)), "[1]");
  EXPECT_FALSE(Trace::readback(Value::thunk(nullptr, Eval::empty_env(), ThunkState::Delay_idle)));
  // Structural equality: naturals by number, functions undecided.
  EXPECT_EQ(Trace::struct_eq(prepared("S Z"), int_lit("1")), true);
  EXPECT_EQ(Trace::struct_eq(prepared("Just 1"), prepared("Just 2")), false);
  EXPECT_EQ(Trace::struct_eq(prepared("\\x -> x"), prepared("\\x -> x")), std::nullopt);
  auto eq = Trace::delta2("==", prepared("S (S Z)"), int_lit("2"), Trace::struct_eq);
  ASSERT_TRUE(eq);
  EXPECT_EQ(Trace::pp_expr(prelude_env(), *eq), "True");
}

TEST_F(TraceTest, MatchingUsesTheInterpretersPatterns) {
  auto f = compile_traced("g m = case m of { Just 3 -> 1 ; Just y -> y ; Nothing -> 0 }", "g (Just 4)");
  const SurfaceExpr g = rhs_of(f, "g");
  const auto& bs = branches_of(g);
  ASSERT_EQ(bs.size(), 3u);
  SurfaceExpr cell = Trace::mk_thunk(prepared("1 + 2"));
  SurfaceExpr just_cell = Trace::mk_app(Trace::ghost(ECon{"Just"}), {cell});
  // Just y binds the cell itself; Just 3 needs it forced.
  auto bound = Trace::match_pat(bs[1].pat, just_cell);
  ASSERT_TRUE(std::holds_alternative<Trace::Bound>(bound));
  ASSERT_EQ(std::get<Trace::Bound>(bound).binds.size(), 1u);
  EXPECT_EQ(std::get<Trace::Bound>(bound).binds[0].first, "y");
  EXPECT_EQ(std::get<Trace::Bound>(bound).binds[0].second.get(), cell.get());
  auto force = Trace::match_pat(bs[0].pat, just_cell);
  ASSERT_TRUE(std::holds_alternative<Trace::NeedsForce>(force));
  EXPECT_EQ(std::get<Trace::NeedsForce>(force).cell.get(), cell.get());
  EXPECT_TRUE(std::holds_alternative<Trace::Mismatch>(Trace::match_pat(bs[2].pat, just_cell)));
  EXPECT_TRUE(std::holds_alternative<Trace::Bound>(Trace::match_pat(bs[0].pat, prepared("Just 3"))));
  // A pattern without a site is decided only when it is a variable or a wildcard.
  auto other = Trace::parse_decls_of_source(syntax(), "<other>", "h (Just z) = z\nk _ = 0\n");
  const auto& h = std::get<DEquation>(other[0]->desc);
  const auto& k = std::get<DEquation>(other[1]->desc);
  EXPECT_TRUE(std::holds_alternative<Trace::Undecided>(Trace::match_pat(h.params[0], prepared("Just 1"))));
  EXPECT_TRUE(std::holds_alternative<Trace::Bound>(Trace::match_pat(k.params[0], prepared("Just 1"))));
  EXPECT_TRUE(std::holds_alternative<Trace::Mismatch>(Trace::match_list({k.params[0]}, {int_lit("1"), int_lit("2")})));
}

TEST_F(TraceTest, SitesOfTheTypedProgram) {
  auto f = compile_traced(
      "data Box = Box (Lazy Int)\n"
      "pick : Int -> Lazy Int -> Int\n"
      "pick k n = if k == 0 then n else pick (k - 1) n\n"
      "fst3 p = case p of { (Just (x :: _)) -> x ; _ -> 0 }\n",
      "(Box (1 + 2), pick 2 (3 + 4), fst3 (Just [5]))");
  const auto& s = f.sites;
  // Nothing made up by the compiler (line 0, outside any file) is a site.
  EXPECT_FALSE(Trace_sites::real(Span::none));
  const auto real = [](const Trace::Site_key& k) { return k.file != "<none>"; };
  for (const auto& [h, a] : s.lazy_args) EXPECT_TRUE(real(h) && real(a));
  for (const auto& k : s.lazy_fields) EXPECT_TRUE(real(k));
  for (const auto& [k, v] : s.cons) EXPECT_TRUE(real(k.first));
  // The lazy field and the lazy parameter are found at their written arguments.
  const auto at = [&](const std::string& piece) {
    const size_t pos = f.text.rfind(piece);
    return Trace::Site_key{"<trace>", int64_t(pos), int64_t(pos + piece.size())};
  };
  EXPECT_NE(std::find(s.lazy_fields.begin(), s.lazy_fields.end(), at("1 + 2")), s.lazy_fields.end());
  bool lazy_param = false;
  for (const auto& [h, a] : s.lazy_args) lazy_param |= a == at("3 + 4");
  EXPECT_TRUE(lazy_param);
  // The nested constructor inside a cons inside the pattern has its site; only the arm's
  // outermost pattern is compiled.
  bool inner_con = false;
  for (const auto& [k, v] : s.cons) inner_con |= k.second == "Just" && k.first.start > int64_t(f.text.find("fst3 p"));
  EXPECT_TRUE(inner_con);
  int fst3_patterns = 0;
  for (const auto& [k, p] : s.patterns)
    if (k.start > int64_t(f.text.find("fst3 p")) && k.start < int64_t(f.text.find("zorvTraceIt"))) ++fst3_patterns;
  EXPECT_EQ(fst3_patterns, 2);
}

// ---- Names and values

TEST_F(TraceTest, NameResolution) {
  const std::string lib = "import Data.Thing as L\nfoo x = x\nbar = 1\n";
  const std::string thing = "foo y = 2\nonly z = z\n";
  Trace::TraceEnv env = Trace::env_of_sources(
      syntax(), {prelude_source(), {"t.zorv", "<trace>", lib}, {"Data.Thing", "thing.zorv", thing}});
  // L.foo is the aliased module's foo before anything literally named L.
  auto q = Trace::resolve_fn(env, {}, Trace::Ref{{"L"}, "foo"});
  ASSERT_TRUE(q);
  EXPECT_EQ(q->first, "Data.Thing.foo");
  // A where definition shadows every global of its name.
  Trace::FunctionDef local;
  auto l = Trace::resolve_fn(env, {{"foo", &local}}, Trace::Ref{{}, "foo"});
  ASSERT_TRUE(l);
  EXPECT_EQ(l->second, &local);
  // A name only a module defines resolves through the type-directed choice, unless two
  // different choices were made for it (then it stays out, whatever follows).
  env.functions["M.q"] = Trace::FunctionDef{};
  Trace::set_tdnr({"M.q"});
  EXPECT_EQ(Trace::resolve_fn_pure(env, Trace::Ref{{}, "q"}), &env.functions.at("M.q"));
  Trace::set_tdnr({"Data.Thing.gone", "Other.gone"});
  EXPECT_EQ(Trace::state().tdnr.count("gone"), 0u);
  Trace::set_tdnr({"A.x", "B.x", "A.x"});
  EXPECT_EQ(Trace::state().tdnr.count("x"), 0u);
  Trace::set_tdnr({"Data.Thing.foo", "Data.Thing.foo", "plain"});
  EXPECT_EQ(Trace::state().tdnr.at("foo"), "Data.Thing.foo");
  EXPECT_EQ(Trace::state().tdnr.count("plain"), 0u);
}

TEST_F(TraceTest, ValueTest) {
  const auto& env = prelude_env();
  struct Case {
    const char* expr;
    bool value;
  };
  const Case cases[] = {
      {"1", true},        {"Just", true},       {"Just 1", true},  {"Just (1 + 2)", false},
      {"\\x -> x", true}, {"(1, 2)", true},     {"(1, f)", false}, {"(+)", true},
      {"1 + 2", false},   {"filter", true},     {"filter odd", true}, {"filter odd [1]", false},
      {"[1, 2]", true},   {"if True then 1 else 2", false}, {"let x = 1 in x", false},
      {"-1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Trace::is_value(env, prepared(c.expr)), c.value) << c.expr;
  // A cell is a value, except at a forcing site.
  SurfaceExpr real = prepared("x");
  SurfaceExpr cell = Trace::mk_thunk(real);
  EXPECT_TRUE(Trace::is_value(env, cell));
  SurfaceExpr sited = mk_expr(cell->desc, real->span);
  Trace::TraceSites s;
  s.forced.push_back(Trace::site_key(real));
  Trace::set_sites(s);
  EXPECT_FALSE(Trace::is_value(env, sited));
}

TEST_F(TraceTest, ConstructorKeysAreTheCompiledProgramsKeys) {
  const std::string file = "data Shape = Circle Int | Square Int Int\ndata Tree a = Leaf | Node (Tree a) a (Tree a)\n";
  auto compiled = Pipeline::compile_evaluated_line(compile_env(), "<trace>", file + "\nzorvTraceIt = Leaf\n",
                                                   "zorvTraceIt");
  Pipeline::take_warnings();
  ASSERT_TRUE(compiled.ok());
  const DataEnv& data = compiled.value().data_env;
  Trace::TraceEnv env = Trace::env_of_sources(syntax(), {prelude_source(), {"t.zorv", "<trace>", file}});
  // Every key the tracer registers (the built-in ones included) is a compiled key of the
  // same arity.
  for (const auto& [key, arity] : env.con_arity) {
    const ConstructorInfo* info = data.constructors_by_key.find(Sym(key));
    ASSERT_NE(info, nullptr) << key;
    EXPECT_EQ(static_cast<int>(info->fields.size()), arity) << key;
  }
  EXPECT_EQ(env.con_keys.at("Node"), std::vector<std::string>{"Tree,Node"});
}

}  // namespace
}  // namespace zorv
