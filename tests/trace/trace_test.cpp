// The tracer's terms: printing, built-in arithmetic, cells, the changed-subtree finder,
// sites and the environment built from the real Prelude.
#include <gtest/gtest.h>

#include "cli/prelude_files.h"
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

}  // namespace
}  // namespace zorv
