// The JavaScript generator's frame: names and literals, the program tables, the ZORV_E
// texts run under node, the journal of layered compilation, and the whole-program form run
// under node with deep recursion.
#include "js_backend/js_backend.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "errors/catalog.h"
#include "errors/runtime_emit.h"
#include "js_backend/js_runtime.h"
#include "js_builders.h"
#include "test_support/test_support.h"
#include "unicode/unicode_tables.h"

namespace zorv {
namespace {

using errors::Catalog;
using errors::Locale;
namespace JB = Js_backend;

// Runs a node script written to a temporary file: (stdout, exit status).
std::pair<std::string, int> node(const testing_support::TempDir& dir, const std::string& script,
                                 const std::string& env = "") {
  // The script's error output goes to a file named err beside it, so the returned text is standard
  // output alone. Each call overwrites both files, so a test that wants the error text must read
  // it before its next run.
  const std::string path = dir.write("prog.js", script);
  // The env text is pasted in front of the command as shell assignments, for example N=1000000.
  auto r = testing_support::run_command(env + " node '" + path + "' 2>'" + dir.path() + "/err'");
  // A run that did not exit normally gives -1, which equals no exit code a test expects.
  return {r.out, WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1};
}

// A name gets a leading $, and a character that JavaScript or the scheme itself can't take becomes
// $, its decimal byte value and an underscore. So a_b turns into $a$95_b, and a two-byte UTF-8
// letter gives two such groups, one for each byte.
TEST(JsNames, MangledNamesAndStringLiterals) {
  struct Case {
    std::string_view in, want;
  } names[] = {
      {"x", "$x"},           {"map'", "$map$39_"},       {"a_b", "$a$95_b"}, {"Prelude.map", "$Prelude$46_map"},
      {"$arg0", "$$36_arg0"}, {"", "$"},                  {"_", "$$95_"},     {"t1", "$t1"},
      {"\xc3\xa9", "$$195_$169_"},
  };
  for (const Case& c : names) EXPECT_EQ(JB::jsname(c.in), c.want) << c.in;
  // The suffixes 1 and 2 expected below count from a fresh start, so the state is reset first.
  JB::reset_for_tests();
  // A wildcard gets a new name at each call. The start $_ can't clash with a mangled name, since
  // an underscore in a source name comes out as $95_.
  EXPECT_EQ(JB::binder("_"), "$_t1");
  EXPECT_EQ(JB::binder("_"), "$_t2");
  EXPECT_EQ(JB::binder("t1"), "$t1");  // never a fresh name
  Case strings[] = {
      {std::string_view("a\0b", 3), "\"a\\u0000b\""},
      {"\x0b\x0c\x7f", "\"\\u000b\\u000c\x7f\""},
      {"q\"\\\t\n\r", "\"q\\\"\\\\\\t\\n\\r\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},
  };
  for (const Case& c : strings) EXPECT_EQ(JB::jstr(c.in), c.want);
}

TEST(JsNames, NumbersAndWrapsEvaluateAsTheyShould) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(JB::js_dbl_lit(1.0), "(1)");
  // Seventeen significant digits are enough for any double to read back as the same value, so 0.1
  // is written longer than it was typed.
  EXPECT_EQ(JB::js_dbl_lit(0.1), "(0.10000000000000001)");
  // The sign of a negative zero has to survive, since 1 divided by it gives -Infinity in
  // JavaScript.
  EXPECT_EQ(JB::js_dbl_lit(-0.0), "(-0)");
  EXPECT_EQ(JB::js_dbl_lit(inf), "Infinity");
  EXPECT_EQ(JB::js_dbl_lit(-inf), "(-Infinity)");
  EXPECT_EQ(JB::js_dbl_lit(std::nan("")), "NaN");
  // Ints within 2^53 - 1 of zero are Number literals, any other a BigInt literal.
  struct Lit {
    const char* in;
    const char* want;
  } lits[] = {
      {"-5", "(-5)"},
      {"0", "0"},
      {"9007199254740991", "9007199254740991"},
      {"9007199254740992", "9007199254740992n"},
      {"-9007199254740991", "(-9007199254740991)"},
      {"-9007199254740992", "(-9007199254740992n)"},
      {"9223372036854775808", "9223372036854775808n"},
      {"-100000000000000000000000", "(-100000000000000000000000n)"},
  };
  for (const Lit& l : lits) EXPECT_EQ(JB::js_int_lit(*Big_int::parse(l.in)), l.want) << l.in;
  // Elements of this array type are BigInts; a Number can't hold every 64-bit value exactly.
  EXPECT_EQ(JB::typed_array_ctor(ArrayRepr::Word64), "BigUint64Array");
  // Every wrap, run by node on values past both ends of its range.
  struct Wrap {
    // A result is the input modulo 2^width, moved down by 2^width when a signed type's top bit is
    // set. So 200 in 8 signed bits is 200 - 256 = -56, and 2048 in 12 signed bits is 2048 - 4096 =
    // -2048.
    bool is_signed;
    int width;
    std::string in, want;
  } wraps[] = {
      {true, 8, "200", "-56"},           {false, 32, "-1", "4294967295"}, {true, 16, "40000", "-25536"},
      {false, 16, "-1", "65535"},        {true, 32, "2147483648", "-2147483648"},
      {false, 8, "256", "0"},            {true, 12, "2048", "-2048"},     {false, 12, "-1", "4095"},
  };
  std::string script;
  for (const Wrap& w : wraps) script += "console.log(String(" + JB::fix_wrap_num(w.is_signed, w.width, w.in) + "));\n";
  // Width 64 goes through the BigInt form. 2^64 - 1 has all bits set and so reads as -1 when
  // signed; the next line takes -1 back to 2^64 - 1.
  script += "console.log(String(" + JB::fix_wrap_big(true, 64, "18446744073709551615n") + "));\n";
  script += "console.log(String(" + JB::fix_wrap_big(false, 64, "(-1n)") + "));\n";
  // The call on -5 gives a string, so + joins the two and prints 0.1-5. Without the parentheses
  // the dot would be read as part of the number 5 and the script would not parse.
  script += "console.log(String(" + JB::js_dbl_lit(0.1) + " + " + JB::js_int_lit(*Big_int::parse("-5")) + ".toString()));\n";
  testing_support::TempDir dir;
  auto [out, status] = node(dir, script);
  ASSERT_EQ(status, 0);
  // The expected lines must stand in the order in which the script prints them: the table first,
  // then the two 64-bit wraps, then the joined literals.
  std::string want;
  for (const Wrap& w : wraps) want += w.want + "\n";
  want += "-1\n18446744073709551615\n0.1-5\n";
  EXPECT_EQ(out, want);
}

// A descriptor holds a head name c and its arguments a, or just v for a type variable. Nested
// applications are flattened into one argument list, Forall and Lazy disappear, and a computation
// keeps its result type but drops its effects. An arrow keeps no argument types, and an
// application headed by a variable becomes $?.
TEST(JsTables, TypeDescriptors) {
  using namespace Core;
  CoreType a = ty_var(Sym("a"));
  CoreType list_a = ty_app(ty_named(Sym("List")), a);
  struct Case {
    CoreType t;
    std::string want;
  } cases[] = {
      {ty_int(), "{c:\"Int\",a:[]}"},
      {ty_app(ty_named(Sym("Maybe")), list_a), "{c:\"Maybe\",a:[{c:\"List\",a:[{v:\"a\"}]}]}"},
      {ty(Ty::Comp{CoreEffectRow{{ty_named(Sym("Console"))}, Sym("r"), false}, ty_int()}),
       "{c:\"$Comp\",a:[{c:\"Int\",a:[]}]}"},
      {ty_app(a, ty_int()), "{c:\"$?\",a:[]}"},
      {ty(Ty::Arrow{ty_int(), ty_int()}), "{c:\"$Fn\",a:[]}"},
      {ty(Ty::Forall{{Sym("a")}, ty(Ty::Lazy{list_a})}), "{c:\"List\",a:[{v:\"a\"}]}"},
      {ty_apps(ty(Ty::Lazy{ty_named(Sym("Pair"))}), {ty_char(), ty_string()}),
       "{c:\"Pair\",a:[{c:\"Char\",a:[]},{c:\"String\",a:[]}]}"},
      {ty(Ty::Dict{Sym("Show"), {ty_double()}}), "{c:\"$Dict_Show\",a:[{c:\"Double\",a:[]}]}"},
  };
  for (const Case& c : cases) EXPECT_EQ(JB::ty_to_js(c.t), c.want) << Core::pp_ty(c.t);
}

TEST(JsTables, ConstructorTablesOfAHandMadeEnvironment) {
  using namespace Core;
  DataEnv env;
  // Registers one constructor whose result is its type applied to its own parameters. Fields are
  // given as Core types, so a recursive field, like the tail of Stack, has to be spelled out by
  // the caller.
  auto add = [&](const char* type, const char* key, std::vector<Sym> params, std::vector<CoreType> fields) {
    ConstructorInfo c;
    c.type_name = Sym(type);
    c.key = Sym(key);
    c.type_params = params;
    c.fields = fields;
    for (Sym p : params) c.result_args.push_back(ty_var(p));
    Core::register_constructor(env, c);
    // Stack comes through here twice, once per constructor, and its parameter list is set the
    // first time.
    if (!env.type_params.find(Sym(type))) env.type_params.set(Sym(type), params);
  };
  CoreType a = ty_var(Sym("a"));
  // A key is the type and the constructor joined by a comma, except for Just, which stands bare. T
  // and U both declare E on purpose, and the table lists U, the later one, first.
  add("T", "T,E", {}, {});
  add("U", "U,E", {}, {});
  add("Stack", "Stack,Nil", {Sym("a")}, {});
  add("Stack", "Stack,::", {Sym("a")}, {a, ty_app(ty_named(Sym("Stack")), a)});
  add("Maybe", "Just", {Sym("a")}, {a});
  std::string text = JB::cons_table_js(env);
  // Two types declaring E share one entry; the bare Prelude key has no CDISP entry.
  EXPECT_NE(text.find("\"E\":[{tn:\"U\",tp:[],at:[]},{tn:\"T\",tp:[],at:[]}],"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Just\":[{tn:\"Maybe\",tp:[\"a\"],at:[{v:\"a\"}]}],"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"Just\":\"Just\""), std::string::npos) << text;
  EXPECT_NE(text.find("var CDISP={\"U,E\":\"E\",\"T,E\":\"E\",\"Stack,Nil\":\"Nil\",\"Stack,::\":\"::\",};"),
            std::string::npos)
      << text;
  // Stack is the one type here whose constructors show as Nil and ::, and it is the one entry
  // expected.
  EXPECT_NE(text.find("var LISTLIKE={\"Stack\":1,};"), std::string::npos) << text;
  std::string more = JB::cons_table_gen(true, env);
  // With true the text adds to tables that already exist instead of declaring them, so it has to
  // run after the declaring form. Comparing rfind from position 0 with 0 tests that the text
  // starts this way.
  EXPECT_EQ(more.rfind("Object.assign(CONS,{", 0), 0u);
  EXPECT_NE(more.find("});Object.assign(CDISP,{"), std::string::npos);
  // The text is JavaScript: node evaluates both forms one after the other.
  testing_support::TempDir dir;
  // CONS.E still has two entries after both texts have run, because Object.assign replaces the
  // array under a key and does not append to it.
  auto [out, status] = node(dir, text + "\n" + more + "\nconsole.log(CONS.E.length, CDISP['Stack,::'], LISTLIKE.Stack);\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "2 :: 1\n");
}

TEST(JsTables, UnicodeTablesMatchTheCompiledOnes) {
  // The emitted text fills in fields of RT, so the script has to declare that object first.
  std::string script = "const RT = {};\n" + JB::unicode_tables_js() +
                       "const n = (rs) => rs.length;\n"
                       "console.log(RT.U_classes.map(n).join(','));\n"
                       "console.log(Object.keys(RT.U_class_ids).map((k) => k + '=' + RT.U_class_ids[k]).join(','));\n"
                       "console.log(n(RT.U_upper), n(RT.U_lower));\n"
                       "console.log(JSON.stringify(RT.U_upper.find((r) => r[0] <= 97 && 97 <= r[1])));\n";
  // Builds the same four lines from the compiled tables: the size of each class, the name=id
  // pairs, the two case table sizes, and the upper-case range that holds 97. The pairs match only
  // if the names are emitted in table order, since Object.keys follows insertion order for such
  // keys.
  std::string want;
  for (size_t i = 0; i < Unicode_tables::classes.size(); ++i)
    want += (i ? "," : "") + std::to_string(Unicode_tables::classes[i].size());
  want += "\n";
  for (size_t i = 0; i < Unicode_tables::class_names.size(); ++i)
    want += (i ? "," : "") + std::string(Unicode_tables::class_names[i].first) + "=" +
            std::to_string(Unicode_tables::class_names[i].second);
  want += "\n" + std::to_string(Unicode_tables::upper_case.size()) + " " +
          std::to_string(Unicode_tables::lower_case.size()) + "\n";
  // The script prints the first range that holds 97, while this loop adds every one, so the two
  // agree only when exactly one range covers it.
  for (const Unicode_case_range& r : Unicode_tables::upper_case)
    if (r.lo <= 97 && 97 <= r.hi) want += "[" + std::to_string(r.lo) + "," + std::to_string(r.hi) + "," +
                                          std::to_string(r.delta) + "]\n";
  testing_support::TempDir dir;
  auto [out, status] = node(dir, script);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, want);
  // Pins the row for a to z, where 97 - 32 = 65 is the code of A. It also shows that the loop
  // above did add a line.
  EXPECT_NE(want.find("[97,122,-32]"), std::string::npos);
}

// Every entry, called by node with the values the runtime passes, gives the catalogue's
// own message with each value in its slot.
TEST(JsErrors, EveryEntryGivesTheCataloguesMessageInBothLanguages) {
  for (Locale locale : {Locale::En, Locale::Fr}) {
    Catalog cat = Catalog::load(locale).value();
    std::string script = JB::js_runtime_error_defs(cat);
    std::string want;
    for (const JB::Error_key& k : JB::runtime_error_keys()) {
      // The expected text is put together from the catalogue's pieces and its own interpolate,
      // apart from the JavaScript that the generator writes, so the two routes check each other.
      auto [prefix, pieces] = Runtime_emit::core_line(cat, "E0100", k.key);
      Slots slots;
      std::string args;
      for (size_t i = 0; i < k.slots.size(); ++i) {
        // Each value is its slot's own name in angle brackets, such as <op>, so two swapped slots
        // change the output.
        std::string v = "<" + std::string(k.slots[i]) + ">";
        slots.push_back({std::string(k.slots[i]), v});
        // Arguments are passed by position, in the order of the key's slot list, whatever order
        // the message text uses.
        args += (i ? "," : "") + JB::jstr(v);
      }
      // Turns the pieces back into template text, with {name} for a slot, because that is the form
      // interpolate reads.
      std::string tmpl;
      for (const TemplatePiece& p : pieces) {
        if (const auto* l = std::get_if<TemplatePiece::Lit>(&p.v)) tmpl += l->text;
        else tmpl += "{" + std::get<TemplatePiece::Slot>(p.v).name + "}";
      }
      want += prefix + Catalog::interpolate(tmpl, slots) + "\n";
      // An entry without slots is a plain string property, so it is printed without a call.
      script += "console.log(ZORV_E." + std::string(k.key) + (k.slots.empty() ? "" : "(" + args + ")") + ");\n";
    }
    testing_support::TempDir dir;
    auto [out, status] = node(dir, script);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, want);
    // The catalogue's own unhandled-effect text names the operation before the effect.
    EXPECT_NE(out.find("<op>"), std::string::npos);
    EXPECT_LT(out.find("<op>"), out.find("<effect>"));
  }
}

TEST(JsErrors, SlotsAreParametersByPositionAndUnknownNamesStayText) {
  Catalog c = Catalog::load(Locale::En).value();
  // Parameters follow the key's slot list and not the template: index is s0 and length is s1.
  // Called with 7n and 3, the template gives 3/7/3, and a slot used twice repeats its parameter.
  c.templates["E0100.array_index_out_of_bounds.full"] = "{length}/{index}/{length}";
  // The first braces hold no slot name of this message, so they must come out as text. If they
  // were pasted in as code, the script would end with status 3 and not 0.
  c.templates["E0100.panic.full"] = "{x);process.exit(3);//} {message}";
  // A template may leave out a slot. The entry is still called with its argument, which then has
  // no effect on the message.
  c.templates["E0100.byte_out_of_range.full"] = "no slot at all";
  std::string defs = JB::js_runtime_error_defs(c);
  EXPECT_NE(defs.find("  array_index_out_of_bounds: (s0,s1) => \"error[E0100]: \"+s1+\"/\"+s0+\"/\"+s1,\n"),
            std::string::npos)
      << defs;
  testing_support::TempDir dir;
  auto [out, status] = node(dir, defs +
                                     "console.log(ZORV_E.array_index_out_of_bounds(7n, 3));\n"
                                     "console.log(ZORV_E.panic('boom'));\n"
                                     "console.log(ZORV_E.byte_out_of_range(300n));\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "error[E0100]: 3/7/3\nerror[E0100]: {x);process.exit(3);//} boom\nerror[E0100]: no slot at all\n");
}

// ---- layers --------------------------------------------------------------------------------------

using namespace js_test;

// Compiles small programs as layers and looks at what is left in the shared generator tables.
// Since that state outlives a test, it is reset before and after each one.
class JsLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZORV_NO_LAYER_JOURNAL");
    JB::reset_for_tests();
    // Every term translates to 0n and every binding to a plain var line, because these tests look
    // at the tables and not at the code that comes out.
    JB::state().translation = {[](const CoreTerm&) { return std::string("0n"); },
                               [](Sym x, const CoreTerm&) { return "var " + JB::jsname(x.view()) + "=0n;"; }};
  }
  void TearDown() override {
    JB::state().translation = {};
    unsetenv("ZORV_NO_LAYER_JOURNAL");
    JB::reset_for_tests();
  }
  Catalog cat = Catalog::load(Locale::En).value();
  // Compiles p as a loaded layer on top of base, where null means the bottom of a chain. The
  // returned reference is what a later call passes as its base.
  JB::LayerRef layer(const JB::LayerRef& base, CoreTerm p) {
    return JB::emit_gen(JB::Loader, base, nullptr, std::nullopt, false, cat, p).layer;
  }
  // Compiles p as an expression on base. It yields no layer to build on, but its table writes stay
  // in place until another chain is asked for.
  void expr(const JB::LayerRef& base, CoreTerm p) { JB::emit_gen(JB::Expression, base, nullptr, std::nullopt, false, cat, p); }
  // The simplifier gives binders unique names ("fa" becomes "fa$u1").
  bool knows(const char* x) {
    // The arity table stands in for all the tables here. A key counts when it is the name itself
    // or starts with the name and $u, so knows("fa") also finds fa$u1.
    for (const auto& [k, v] : JB::state().tables.arity)
      if (k.view() == x || k.view().rfind(std::string(x) + "$u", 0) == 0) return true;
    return false;
  }
};

TEST_F(JsLayers, TablesFollowTheChainOfTheRequestedLayer) {
  JB::LayerRef a = layer(nullptr, program({{"fa", lam("p", var("p"))}}, lit(0)));
  JB::LayerRef b = layer(a, program({{"gb", lam("q", Core::mk(Kind::App{var("fa"), var("q")}))}}, lit(0)));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(knows("fa") && knows("gb"));
  // Compiling a layer also leaves it applied, so A and B are both in place before any expression
  // runs.
  EXPECT_EQ(JB::state().applied.size(), 2u);
  // An expression on A pops B: its writes are undone.
  expr(a, program({{"e1", lam("r", var("fa"))}}, Core::mk(Kind::App{var("e1"), lit(1)})));
  EXPECT_TRUE(knows("fa"));
  EXPECT_FALSE(knows("gb"));
  EXPECT_TRUE(knows("e1"));
  // A second expression on A reuses the tables and keeps the first one's writes.
  expr(a, program({{"e2", lam("r", var("fa"))}}, Core::mk(Kind::App{var("e2"), lit(1)})));
  // The base is unchanged, so nothing is undone between the two expressions and e1 is still there
  // beside e2.
  EXPECT_TRUE(knows("e1") && knows("e2"));
  // On B again: B's writes are replayed, both expressions' undone through the scratch frame.
  expr(b, program({}, Core::mk(Kind::App{var("gb"), lit(1)})));
  EXPECT_TRUE(knows("fa") && knows("gb"));
  EXPECT_FALSE(knows("e1") || knows("e2"));
  EXPECT_EQ(JB::state().applied.size(), 2u);
  // The applied list runs from the base upwards, so index 1 is B on top of A.
  EXPECT_EQ(JB::state().applied[1].first.get(), b.get());
  EXPECT_EQ(JB::state().applied[1].second.get() != nullptr, true);
  // A whole program in between leaves the tables unclean: the next layered compilation
  // starts from empty tables and replays its chain.
  JB::emit_gen(JB::Whole, nullptr, nullptr, std::nullopt, false, cat, program({{"w", lit(3)}}, var("w")));
  EXPECT_TRUE(knows("w"));
  EXPECT_FALSE(JB::state().tables_clean);
  // The compiled layers a and b are still held by the test, so their recorded writes can be
  // replayed even though the tables are started again from empty.
  expr(b, program({}, Core::mk(Kind::App{var("gb"), lit(2)})));
  EXPECT_FALSE(knows("w"));
  EXPECT_TRUE(knows("fa") && knows("gb"));
  // A free name that no layer of the chain defines.
  EXPECT_THROW(expr(a, program({}, var("gb"))), JB::Not_layerable);
}

TEST_F(JsLayers, ReplaceRecordsChangesOnly) {
  Layer_journal::Table<int> t;
  Layer_journal::FrameRef f = Layer_journal::frame();
  // Writes made through replace are recorded in the current frame. It is set back to null before
  // the undo, so that no later write lands in this frame.
  Layer_journal::set_current(f);
  Layer_journal::replace(t, Sym("x"), 1);
  Layer_journal::replace(t, Sym("x"), 1);  // same value: nothing recorded
  Layer_journal::replace(t, Sym("x"), 2);
  Layer_journal::set_current(nullptr);
  // Three writes make two changes: absent to 1, then 1 to 2.
  EXPECT_EQ(f->undo.size(), 2u);
  // The entries have to be undone newest first: 2 goes back to 1, then x is removed. In the other
  // order x would end up as 1.
  Layer_journal::undo(*f);
  EXPECT_EQ(t.count(Sym("x")), 0u);
  // Redo gives the last value again after the undo has emptied the table.
  for (const auto& a : Layer_journal::redo_list(*f)) a();
  EXPECT_EQ(t.at(Sym("x")), 2);
}

TEST_F(JsLayers, WithoutTheJournalEveryLoadReplaysTheWholeChain) {
  setenv("ZORV_NO_LAYER_JOURNAL", "1", 1);
  JB::reset_for_tests();
  JB::LayerRef a = layer(nullptr, program({{"fa", lam("p", var("p"))}}, lit(0)));
  JB::LayerRef b = layer(a, program({{"gb", lam("q", var("fa"))}}, lit(0)));
  EXPECT_FALSE(b->redo.empty());  // the layer's own writes are still recorded
  // Only A is in the chain of this expression, so the tables are rebuilt from A's writes and gb is
  // absent.
  expr(a, program({}, var("fa")));
  EXPECT_FALSE(knows("gb"));
  // The tables are never marked clean in this mode, so the next load can't build on what is there
  // and starts over.
  EXPECT_FALSE(JB::state().tables_clean);
  // Both layers come back through their recorded writes, A first and then B.
  expr(b, program({}, var("gb")));
  EXPECT_TRUE(knows("fa") && knows("gb"));
}

// ---- the whole program under node ------------------------------------------------------------------

TEST(JsFrame, DeepRecursionRunsOnTheWorkerAndOverflowEndsWithStatus70) {
  JB::reset_for_tests();
  // The translation of main is a deep non-tail recursion written by hand.
  JB::state().translation = {
      [](const CoreTerm&) {
        // The addition waits for the inner call, so every step keeps a stack frame. N comes from
        // the environment, which lets one emitted text serve both the run that fits and the run
        // that overflows.
        return std::string("((function d(n){ return n === 0 ? 0n : 1n + d(n - 1); })(Number(process.env.N)))");
      },
      [](Sym, const CoreTerm&) { return std::string(); }};
  Catalog cat = Catalog::load(Locale::En).value();
  std::string text = JB::emit_inner(nullptr, Core::ty_int(), false, cat, lit(0));
  // The translation functions live in global state, so they are cleared as soon as the text
  // exists.
  JB::state().translation = {};
  EXPECT_EQ(text.back(), '\n');
  // Without a data environment the constructor tables are still declared, as empty objects, ahead
  // of the error texts.
  EXPECT_NE(text.find("var CONS={};var CDISP={};var LISTLIKE={};\nconst ZORV_E = {\n"), std::string::npos);
  testing_support::TempDir dir;
  // A million frames must finish and print the count, one for each 1n that was added.
  auto [deep, status] = node(dir, text, "N=1000000");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(deep, "1000000\n");
  // A billion frames are too many for the worker as well. The run must end with status 70 and not
  // crash.
  auto [over, over_status] = node(dir, text, "N=1000000000");
  EXPECT_EQ(over_status, 70);
  // The second run has overwritten the err file, so this is the message of the overflow.
  std::string err = testing_support::run_command("cat '" + dir.path() + "/err'").out;
  auto [prefix, pieces] = Runtime_emit::core_line(cat, "E0100", "max_depth_compiled_js");
  // Only the start of the error output is compared, with the catalogue's prefix for this message.
  EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
}

// What the worker thread takes over from the process: standard input, arguments, the exit
// status of an explicit exit, output written before an error. A program runs first on the
// main thread and again from the start on the worker when that trial runs out of stack or is
// about to read input or write more than its buffer: what it printed before comes out once,
// and input is read once.
TEST(JsFrame, TheWorkerReadsInputAndForwardsItsExit) {
  // A million nested calls run out of stack in the first trial on the main thread, so a row that
  // ends with this finishes on the worker.
  const std::string deep = "String((function d(n){ return n === 0 ? 0 : 1 + d(n - 1); })(1000000))";
  // Gives the name of the thread that produced the final result, which shows whether the trial was
  // enough.
  const std::string thread = "(require(\"worker_threads\").isMainThread ? \"main\" : \"worker\")";
  // main_js stands for the translated main. Its result has type String and is printed in quotes,
  // while text from RT.print and RT.putStr comes out bare. The rows that print and then recurse
  // would show their first line twice if the trial's output were not dropped before the second
  // run.
  struct Case {
    std::string main_js, input, out;
    int status;
  } cases[] = {
      {"RT.readLine() + \"!\"", "hello\nrest\n", "\"hello!\"\n", 0},
      {"String(process.argv.slice(2))", "", "\"a,b\"\n", 0},
      {"(RT.print(\"before\"), RT.flush(), process.exit(5), \"\")", "", "before\n", 5},
      {"(RT.print(\"partial\"), RT.panic(\"stop\"))", "", "partial\n", 1},
      {thread, "", "\"main\"\n", 0},
      {"(RT.print(\"before\"), " + deep + ")", "", "before\n\"1000000\"\n", 0},
      {"(RT.putStr(\"x\".repeat(1100000)), RT.print(\"\"), " + deep + ")", "", std::string(1100000, 'x') + "\n\"1000000\"\n", 0},
      {"(RT.print(RT.readLine()), RT.print(RT.readLine()), " + deep + ")", "one\ntwo\n", "one\ntwo\n\"1000000\"\n", 0},
      {"(RT.print(RT.readLine()), " + thread + ")", "one\n", "one\n\"worker\"\n", 0},
  };
  Catalog cat = Catalog::load(Locale::En).value();
  for (const Case& c : cases) {
    JB::reset_for_tests();
    // The translation captures this copy by reference, so it must be cleared before the loop body
    // ends and the string goes away.
    std::string main_js = c.main_js;
    JB::state().translation = {[&](const CoreTerm&) { return main_js; }, [](Sym, const CoreTerm&) { return std::string(); }};
    std::string text = JB::emit_inner(nullptr, Core::ty_string(), false, cat, lit(0));
    JB::state().translation = {};
    testing_support::TempDir dir;
    const std::string path = dir.write("prog.js", text);
    const std::string in = dir.write("in.txt", c.input);
    // The words a and b are the program's own arguments, which the second row expects back as a,b.
    // Error output is dropped, so the panic row is judged by its status and by what it printed
    // before.
    auto r = testing_support::run_command("node '" + path + "' a b <'" + in + "' 2>/dev/null");
    const std::string what = c.main_js.substr(0, 80);
    ASSERT_TRUE(WIFEXITED(r.status)) << what;
    EXPECT_EQ(WEXITSTATUS(r.status), c.status) << what;
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print more than a million
    // characters when the long row fails. The size and the first 80 bytes are shown instead.
    EXPECT_TRUE(r.out == c.out) << what << ": " << r.out.size() << " bytes, " << r.out.substr(0, 80);
  }
}

TEST(JsFrame, AnEntryWithoutTypeAndTheExpressionForm) {
  JB::reset_for_tests();
  JB::state().translation = {[](const CoreTerm&) { return std::string("41n + 1n"); },
                             [](Sym, const CoreTerm&) { return std::string(); }};
  Catalog cat = Catalog::load(Locale::En).value();
  // No entry type is given, so runMain receives null where a type descriptor would stand.
  std::string whole = JB::emit_inner(nullptr, std::nullopt, false, cat, lit(0));
  std::string value = JB::emit_inner(nullptr, std::nullopt, true, cat, lit(0));
  JB::state().translation = {};
  EXPECT_NE(whole.find("return RT.runMain(41n + 1n,null);\n"), std::string::npos);
  // The expression form ends by calling its own function, so the text is one value that can stand
  // on the right of an assignment, as the script below uses it.
  EXPECT_EQ(value.substr(value.size() - 6), "}})()\n");
  testing_support::TempDir dir;
  // The value comes back under v, here 41n + 1n = 42n, next to a function under f.
  auto [out, status] = node(dir, "const r = " + value + ";console.log(String(r.v), typeof r.f);\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "42 function\n");
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

// js-dump on the fixtures of tests/js_backend/dump: what each analysis decided for the
// user's own names (Prelude entries come and go with the Prelude, so lines are searched).
TEST(JsDumpTool, AnalysesOfSmallPrograms) {
  struct Case {
    std::string file;
    // Texts that must appear somewhere in the dump. Their spaces and newlines count: " early=no "
    // can't match inside a longer name, and a closing newline means that nothing more follows on
    // that line.
    std::vector<std::string> holds;
    // Texts that must appear nowhere. Members of a group are joined by commas, so "count," would
    // mean that count had been put into a group with others.
    std::vector<std::string> lacks;
  } cases[] = {
      {"groups_and_pruning.zorv",
       {"groups: 0:isEven,isOdd 1:ping,pong\n", " count partial walk mainValue main\n", " isEven=1 ",
        " pong=2 ", "monadic: no\n", "chain runs: 1\n"},
       {"unused", "helper", "count,", "short,"}},
      {"modes.zorv",
       {"by-need: ask asked early ones\n", " late=yes ", " early=no ", " ones=no ", "monadic: yes\n"},
       {"later", "groups: 0"}},
  };
  for (const Case& c : cases) {
    // Error output is merged into the text, so a failed run shows its message in the test log, and
    // the unwanted texts are looked for there too.
    auto r = testing_support::run_command(std::string(ZORV_BINARY_DIR) + "/tools/js-dump '" +
                                          std::string(ZORV_SOURCE_DIR) + "/tests/js_backend/dump/" + c.file +
                                          "' 2>&1");
    ASSERT_TRUE(WIFEXITED(r.status)) << c.file;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << c.file << "\n" << r.out;
    for (const std::string& h : c.holds) EXPECT_NE(r.out.find(h), std::string::npos) << c.file << ": " << h << "\n" << r.out;
    for (const std::string& l : c.lacks) EXPECT_EQ(r.out.find(l), std::string::npos) << c.file << ": " << l;
  }
}

}  // namespace
}  // namespace zorv
