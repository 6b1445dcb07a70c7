// Exhaustiveness and redundancy of case rows, on hand-built rows and data environments.
#include <gtest/gtest.h>

#include "core/guard_cascade.h"
#include "typechecker/checking/checker.h"
#include "typechecker/resolution/constructors.h"
#include "tc4_test_support.h"

namespace zorv {
namespace {

using namespace Typechecker;
using namespace tc4_test;

// A data environment with the types the cases below scrutinise.
DataEnv ex_data_env() {
  // Declaration order matters here: the missing texts list absent constructors in the order given
  // to add_type, so Color covered only by Green is reported as "Red, Blue".
  DataEnv env = Core::empty_data_env();
  // The type variable and the parameter list of Opt must use the same name; that link is what
  // gives J a field of the applied type, so Opt (Opt Int) can be split a second time below J.
  CoreType a = Core::ty_var(Sym("a"));
  add_type(env, "Color", {}, {{"Red", {}}, {"Green", {}}, {"Blue", {}}});
  add_type(env, "Opt", {"a"}, {{"N", {}}, {"J", {a}}});
  add_type(env, "B", {}, {{"T", {}}, {"F", {}}});
  // S holds a Nat again, which lets integer literals stand for constructor chains: 0 covers Z and
  // 1 covers S Z, leaving S (S _) open.
  add_type(env, "Nat", {}, {{"Z", {}}, {"S", {Core::ty_named(Sym("Nat"))}}});
  // The core string type is passed explicitly and is also the tail of Cons, so string literals and
  // Cons patterns split one and the same type.
  add_type(env, "String", {}, {{"Empty", {}}, {"Cons", {Core::ty_char(), Core::ty_string()}}}, Core::ty_string());
  // A refining type: each constructor fixes the index.
  add_gadt(env, "G", {{"GI", Core::ty_int()}, {"GB", Core::ty_named(Sym("Bool"))}});
  return env;
}

// Builds a bare type constructor from the name without consulting a data environment, so it also
// serves for names that are not declared there, such as "$sk99".
Ity ex_named(const char* n) { return Itys::con(Sym(n)); }

// Holds no expected answer, because its user runs the same table twice and compares the two
// outcomes with each other.
struct RedCaseLike {
  const char* what;
  std::vector<Ity> types;
  std::vector<std::vector<PatDesc>> rows;
  // May be shorter than rows, usually empty; the runner pads it with false, so a row without an
  // entry counts as unguarded.
  std::vector<bool> guarded;
};

// Each inner vector of rows is one case row and needs one pattern per entry of types, in the same
// column order.
struct ExCase {
  const char* what;
  std::vector<Ity> types;
  std::vector<std::vector<PatDesc>> rows;
  const char* missing;  // "" when exhaustive
};

TEST(Exhaustiveness, MissingTexts) {
  PatDesc w = Pat::Wild{};
  Ity opt2 = Itys::app(ex_named("Opt"), Itys::app(ex_named("Opt"), Itys::int_ty()));
  // The expected text describes a value no row matches. With rows (T, _) and (_, T) only (F, F) is
  // left. For G applied to Int, GI alone suffices because GB fixes the index to Bool; with the
  // unknown index "$sk99" GB stays possible and is reported. In the string case "" covers Empty
  // and Cons 'a' _ covers one first character, so a Cons with some other head remains.
  std::vector<ExCase> cases = {
      {"absent constructor", {ex_named("Color")}, {{con("Red")}, {con("Green")}}, "Blue"},
      {"two absent constructors", {ex_named("Color")}, {{con("Green")}}, "Red, Blue"},
      {"literals only", {Itys::int_ty()}, {{int_lit(1)}, {int_lit(2)}}, "_ (catch-all)"},
      {"characters only", {Itys::char_ty()}, {{Pat::CharLit{'a'}}}, "_ (catch-all)"},
      {"nested option", {opt2}, {{con("N")}, {con("J", {con("N")})}}, "J (J _)"},
      {"two columns", {ex_named("B"), ex_named("B")}, {{con("T"), w}, {w, con("T")}}, "(F, F)"},
      {"nat zero only", {ex_named("Nat")}, {{Pat::Zero{}}}, "S _"},
      {"nat successor only", {ex_named("Nat")}, {{Pat::Succ{pat(w)}}}, "Z"},
      {"nat literals", {ex_named("Nat")}, {{int_lit(0)}, {int_lit(1)}}, "S (S _)"},
      {"nat literals and successor", {ex_named("Nat")}, {{int_lit(0)}, {int_lit(1)}, {Pat::Succ{pat(w)}}}, ""},
      {"variable row", {ex_named("Color")}, {{Pat::Var{Core::written(Sym("c"))}}}, ""},
      {"all colours", {ex_named("Color")}, {{con("Blue")}, {con("Red")}, {con("Green")}}, ""},
      {"refined to one constructor", {Itys::app(ex_named("G"), Itys::int_ty())}, {{con("GI")}}, ""},
      {"open index", {Itys::app(ex_named("G"), ex_named("$sk99"))}, {{con("GI")}}, "GB"},
      {"strings", {Itys::string_ty()}, {{Pat::StringLit{""}}, {Pat::Cons{pat(Pat::CharLit{'a'}), pat(w)}}}, "Cons _ \"\""},
  };
  for (const ExCase& c : cases) {
    // A new context per case keeps fresh variable numbers, warnings and kept signatures of one
    // case from influencing the next.
    Tcx ctx = Tcx::create(ex_data_env(), Core::empty_iface_env());
    TC4_SKIP_STUBS({
      auto r = check_exhaustiveness(true, ctx, Span::none, c.types, rows_of(c.rows));
      if (*c.missing == 0) {
        EXPECT_TRUE(r.ok()) << c.what << ": " << (r.ok() ? "" : *Diagnostic::slot(r.error()[0].slots, "missing"));
      } else {
        // Fatal instead of a plain expectation, because the lines after it index the first error,
        // which an ok result does not have.
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error()[0].key, "non_exhaustive_case") << c.what;
        // Compares the optional itself, so an absent slot shows up as a mismatch and is not
        // dereferenced.
        EXPECT_EQ(Diagnostic::slot(r.error()[0].slots, "missing"), std::optional<std::string>(c.missing)) << c.what;
      }
    });
  }
}

TEST(Exhaustiveness, ErrorSpansTheRowsPatterns) {
  Tcx ctx = Tcx::create(ex_data_env(), Core::empty_iface_env());
  TC4_SKIP_STUBS({
    auto r = check_exhaustiveness(false, ctx, Span::none, {ex_named("Color")}, rows_of({{con("Red")}, {con("Green")}}));
    ASSERT_FALSE(r.ok());
    const Span& s = r.error()[0].primary.span;
    EXPECT_EQ(s.start.line, 1);
    EXPECT_EQ(s.stop.line, 2);
    EXPECT_EQ(s.fabricated, 0);
  });
}

// The cases of one check share the signatures of types without variables: every case
// asked again answers as in a check of its own, and takes as many fresh variables.
TEST(Exhaustiveness, SharedSignaturesAnswerAndNumberAsComputedOnes) {
  PatDesc w = Pat::Wild{};
  Ity opt = Itys::app(ex_named("Opt"), Itys::int_ty());
  Ity opt2 = Itys::app(ex_named("Opt"), opt);
  Ity g_int = Itys::app(ex_named("G"), Itys::int_ty());
  // Order and repetition matter: Opt Int is also the field type of Opt (Opt Int), and later
  // entries ask again for types already seen, with the same rows or with others. That gives the
  // kept signatures something to answer from.
  std::vector<ExCase> cases = {
      {"nested option", {opt2}, {{con("N")}, {con("J", {con("N")})}}, "J (J _)"},
      {"option", {opt}, {{con("J", {w})}}, "N"},
      {"nested option again", {opt2}, {{con("N")}, {con("J", {con("N")})}}, "J (J _)"},
      {"nested option exhaustive", {opt2}, {{con("N")}, {con("J", {w})}}, ""},
      {"refined", {g_int}, {{con("GI")}}, ""},
      {"refined again", {g_int}, {{con("GI")}}, ""},
      {"two columns", {opt, ex_named("B")}, {{con("N"), w}, {w, con("T")}}, "(J _, F)"},
  };
  // Runs the whole table in one context and returns one string per case, the missing text followed
  // by the counter value reached after it.
  auto run = [&](bool shared) {
    Tcx ctx = Tcx::create(ex_data_env(), Core::empty_iface_env());
    std::vector<std::string> out;
    for (const ExCase& c : cases) {
      // Dropping the signatures before each case forces them to be computed again, while the id
      // counter runs on as in the shared run, so the two outputs stay comparable.
      if (!shared) ctx->exhaust_signatures.reset();
      auto r = check_exhaustiveness(true, ctx, Span::none, c.types, rows_of(c.rows));
      // An exhaustive case yields an empty text; the "?" keeps an error without a "missing" slot
      // from looking like one.
      out.push_back(r.ok() ? "" : Diagnostic::slot(r.error()[0].slots, "missing").value_or("?"));
      // next_id accumulates over the cases, so taking one variable more or fewer in a single case
      // alters its entry and shifts those after it.
      out.back() += "@" + std::to_string(ctx->next_id);
    }
    return out;
  };
  const std::vector<std::string> alone = run(false);
  EXPECT_EQ(run(true), alone);
  ASSERT_EQ(alone.size(), cases.size());
  // Two equal runs could still be wrong in the same way, so the text before '@' is also checked
  // against the table.
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(alone[i].substr(0, alone[i].find('@')), cases[i].missing) << cases[i].what;
}

// Plain cases (one column, each constructor once with wildcards below, a last wildcard; one
// row of single constructors and wildcards) are answered without the matrix search: each answer, warning and count of fresh variables is
// the search's, case after case in one check (the signatures kept between cases included),
// and for the shapes just outside (a constructor twice, a wildcard too many, a field whose
// type has no constructor, a row the compiler made).
TEST(Exhaustiveness, PlainCasesAnswerAsTheSearch) {
  PatDesc w = Pat::Wild{};
  PatDesc x = Pat::Var{Core::written(Sym("x"))};
  Ity opt = Itys::app(ex_named("Opt"), Itys::int_ty());
  Ity opt2 = Itys::app(ex_named("Opt"), opt);
  // J would carry a value of a type declared with no constructors, which puts this shape outside
  // the shortcut although its rows look plain.
  Ity opt_void = Itys::app(ex_named("Opt"), ex_named("Void"));
  Ity color = ex_named("Color");
  Ity nat = ex_named("Nat");
  Ity g_int = Itys::app(ex_named("G"), Itys::int_ty());
  // Applies Pr to one argument at a time, so pairs nest simply by passing one result in as an
  // argument of another call.
  auto pair_of = [](Ity a, Ity b) { return Itys::app(Itys::app(ex_named("Pr"), std::move(a)), std::move(b)); };
  // Positions count: entries 0 and 5 are checked by index at the end of the test, so a new case
  // belongs after them or those indices must move along.
  std::vector<RedCaseLike> cases = {
      {"every constructor", {color}, {{con("Blue")}, {con("Red")}, {con("Green")}}, {}},
      {"fields bound", {opt}, {{con("N")}, {con("J", {x})}}, {}},
      {"a field with constructors of its own", {opt2}, {{con("J", {x})}, {con("N")}}, {}},
      {"one left out, then a catch-all", {color}, {{con("Red")}, {x}}, {}},
      {"one left out", {color}, {{con("Red")}, {con("Green")}}, {}},
      {"a constructor twice", {color}, {{con("Red")}, {con("Red")}, {w}}, {}},
      {"catch-all after every constructor", {opt}, {{con("J", {w})}, {con("N")}, {w}}, {}},
      {"catch-all in the middle", {color}, {{con("Red")}, {w}, {con("Blue")}}, {}},
      {"guarded, then again", {color}, {{con("Red")}, {con("Green")}, {con("Blue")}}, {true, false, false}},
      {"successor and zero", {nat}, {{Pat::Succ{pat(x)}}, {Pat::Zero{}}}, {}},
      {"field without constructors", {opt_void}, {{con("N")}, {con("J", {x})}}, {}},
      {"field without constructors, catch-all", {opt_void}, {{con("J", {x})}, {w}}, {}},
      {"ruled-out constructor", {g_int}, {{con("GI")}, {con("GB")}}, {}},
      {"refined to one constructor", {g_int}, {{con("GI")}}, {}},
      {"nested pattern", {opt}, {{con("J", {int_lit(1)})}, {con("N")}}, {}},
      {"one row, pairs within a pair", {pair_of(pair_of(opt, color), opt2), color},
       {{con("P", {con("P", {x, w}), x}), w}}, {}},
      {"one row, a pair of a field type without constructors", {opt, pair_of(ex_named("Void"), color)},
       {{x, con("P", {x, w})}}, {}},
      {"one row, a constructor not alone in its type", {opt, color}, {{x, con("Red")}}, {}},
      {"one row, a literal", {pair_of(opt, Itys::int_ty())}, {{con("P", {w, int_lit(2)})}}, {}},
      {"one row over a type without constructors", {color, ex_named("Void")}, {{w, x}}, {}},
  };
  // Extends the common environment with two types only this test needs: Void, which has no
  // constructors, and Pr, whose single constructor P makes the one-row cases possible.
  auto data = [] {
    DataEnv env = ex_data_env();
    add_type(env, "Void", {}, {});
    add_type(env, "Pr", {"a", "b"}, {{"P", {Core::ty_var(Sym("a")), Core::ty_var(Sym("b"))}}});
    return env;
  };
  auto run = [&](bool plain) {
    // The switch is set without reference to a context, so it outlives this run; the previous
    // value is kept here and put back before returning, otherwise later checks would inherit it.
    const bool before = set_plain_case_shortcut(plain);
    Tcx ctx = Tcx::create(data(), Core::empty_iface_env());
    std::vector<std::string> out;
    for (const RedCaseLike& c : cases) {
      std::vector<bool> guarded = c.guarded;
      guarded.resize(c.rows.size(), false);
      auto r = check_exhaustiveness(true, ctx, Span::none, c.types, rows_of(c.rows, guarded));
      std::string line = std::string(c.what) + ": " +
                         (r.ok() ? "exhaustive" : Diagnostic::slot(r.error()[0].slots, "missing").value_or("?"));
      for (const Diagnostic& d : warnings_in_order(ctx)) line += " W@" + std::to_string(d.primary.span.start.line);
      // The context is shared by all cases, so warnings are emptied after each one; left in place
      // they would be repeated in the line of every later case. The id counter is deliberately not
      // reset.
      ctx->warnings = PList<Diagnostic>();
      out.push_back(line + " ids " + std::to_string(ctx->next_id));
    }
    set_plain_case_shortcut(before);
    return out;
  };
  // The run with the shortcut off is the reference, and the shortcut must reproduce it line by
  // line, including warning lines and counter values.
  const std::vector<std::string> searched = run(false);
  EXPECT_EQ(run(true), searched);
  ASSERT_EQ(searched.size(), cases.size());
  EXPECT_EQ(searched[0].substr(0, searched[0].find(" ids")), "every constructor: exhaustive");
  EXPECT_EQ(searched[5].substr(0, searched[5].find(" ids")), "a constructor twice: exhaustive W@2");
}

// Only warnings are compared for these cases; whether the rows are exhaustive is ignored, so a
// table entry need not cover its type.
struct RedCase {
  const char* what;
  std::vector<Ity> types;
  std::vector<std::vector<PatDesc>> rows;
  std::vector<bool> guarded;
  std::vector<int> reported;  // lines of the W0002 warnings
};

TEST(Redundancy, UnreachableRows) {
  PatDesc w = Pat::Wild{};
  PatDesc x = Pat::Var{Core::written(Sym("x"))};
  Ity color = ex_named("Color");
  // Two bytes in UTF-8 but a single code point, U+00E9, which lets the string cases tell splitting
  // by character from splitting by byte.
  std::string e_acute = "\xC3\xA9";
  // A guard can fail, so a guarded Red does not make the next Red unreachable, yet a guarded row
  // after a catch-all is itself reported. Equal literals count as repeats on Int and Char but not
  // on Double. GB on G Int is impossible rather than covered and stays unreported, whereas a
  // wildcard after GI has nothing left to match and is reported.
  std::vector<RedCase> cases = {
      {"repeated row", {color}, {{con("Red")}, {con("Red")}, {w}}, {}, {2}},
      {"after a guarded copy", {color}, {{con("Red")}, {con("Red")}, {w}}, {true, false, false}, {}},
      {"after a catch-all, guarded itself", {color}, {{x}, {con("Red")}}, {false, true}, {2}},
      {"same integer", {Itys::int_ty()}, {{int_lit(3)}, {int_lit(3)}, {w}}, {}, {2}},
      {"same integer on Double", {Itys::double_ty()}, {{int_lit(3)}, {int_lit(3)}, {w}}, {}, {}},
      {"same decimal", {Itys::double_ty()}, {{Pat::DecimalLit{1.5}}, {Pat::DecimalLit{1.5}}, {w}}, {}, {}},
      {"same character", {Itys::char_ty()}, {{Pat::CharLit{'c'}}, {Pat::CharLit{'c'}}, {w}}, {}, {2}},
      {"ruled-out constructor", {Itys::app(ex_named("G"), Itys::int_ty())}, {{con("GI")}, {con("GB")}}, {}, {}},
      {"wildcard after the only constructor", {Itys::app(ex_named("G"), Itys::int_ty())}, {{con("GI")}, {w}}, {}, {2}},
      // Strings split by code point: 'Ã' (U+00C3) is not the first character of "é".
      {"string by code point", {Itys::string_ty()},
       {{Pat::Cons{pat(Pat::CharLit{0xC3}), pat(w)}}, {Pat::StringLit{e_acute}}, {w}}, {}, {}},
      {"string covered by its code point", {Itys::string_ty()},
       {{Pat::Cons{pat(Pat::CharLit{0xE9}), pat(w)}}, {Pat::StringLit{e_acute}}, {w}}, {}, {2}},
      // A lone lead byte is one character of its own value.
      {"invalid byte", {Itys::string_ty()},
       {{Pat::Cons{pat(Pat::CharLit{0xC3}), pat(w)}}, {Pat::StringLit{"\xC3"}}, {w}}, {}, {2}},
  };
  for (const RedCase& c : cases) {
    Tcx ctx = Tcx::create(ex_data_env(), Core::empty_iface_env());
    std::vector<bool> guarded = c.guarded;
    guarded.resize(c.rows.size(), false);
    TC4_SKIP_STUBS({
      (void)check_exhaustiveness(true, ctx, Span::none, c.types, rows_of(c.rows, guarded));
      std::vector<int> lines;
      for (const Diagnostic& d : warnings_in_order(ctx)) {
        EXPECT_EQ(d.code, "W0002");
        // Whole lists are compared afterwards, so a missed row, an extra one and a different order
        // all fail.
        lines.push_back(d.primary.span.start.line);
      }
      EXPECT_EQ(lines, c.reported) << c.what;
    });
  }
}

// The same rows stay silent for two separate reasons: first the scan is not requested, then it is,
// but the repeated Red has lost its source span. The wildcard in row three still matches Green and
// Blue, so it gives no warning of its own.
TEST(Redundancy, OnlyWhenAskedAndOnlyOnWrittenRows) {
  Tcx ctx = Tcx::create(ex_data_env(), Core::empty_iface_env());
  TC4_SKIP_STUBS({
    auto rows = rows_of({{con("Red")}, {con("Red")}, {Pat::Wild{}}});
    (void)check_exhaustiveness(false, ctx, Span::none, {ex_named("Color")}, rows);
    EXPECT_TRUE(warnings_in_order(ctx).empty());
    rows[1].patterns[0]->span = Span::none;  // a row the compiler made
    (void)check_exhaustiveness(true, ctx, Span::none, {ex_named("Color")}, rows);
    EXPECT_TRUE(warnings_in_order(ctx).empty());
  });
}

// The scan reads the signatures the search for a missing value computed: a case that is both
// redundant and not exhaustive gets its warning and its error. The Prelude's rows are not
// scanned (its warnings are never shown); its error stays.
TEST(Redundancy, BesideAMissingConstructorAndNotInThePrelude) {
  for (bool prelude : {false, true}) {
    Tcx ctx = Tcx::create(ex_data_env(), Core::empty_iface_env());
    ctx->checking_prelude = prelude;
    TC4_SKIP_STUBS({
      auto r = check_exhaustiveness(true, ctx, Span::none, {ex_named("Color")}, rows_of({{con("Red")}, {con("Red")}}));
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(Diagnostic::slot(r.error()[0].slots, "missing"), std::optional<std::string>("Green, Blue"));
      std::vector<int> lines;
      for (const Diagnostic& d : warnings_in_order(ctx)) lines.push_back(d.primary.span.start.line);
      EXPECT_EQ(lines, prelude ? std::vector<int>{} : std::vector<int>{2}) << prelude;
    });
  }
}

// Measures the ids taken by a check without the scan, rewinds the counter, and repeats the check
// with it from the same start. The single warning, for the wildcard after N and J _, proves the
// scan really ran; the equal difference shows that it left no trace in the numbering. Reusing the
// context is fine, since kept signatures take as many ids as computed ones.
TEST(Redundancy, TheScanRestoresTheIdCounter) {
  Tcx ctx = Tcx::create(ex_data_env(), Core::empty_iface_env());
  TC4_SKIP_STUBS({
    Ity opt = Itys::app(ex_named("Opt"), Itys::int_ty());
    auto rows = rows_of({{con("N")}, {con("J", {Pat::Wild{}})}, {Pat::Wild{}}});
    int before = ctx->next_id;
    (void)check_exhaustiveness(false, ctx, Span::none, {opt}, rows);
    int search_only = ctx->next_id - before;
    ctx->next_id = before;
    (void)check_exhaustiveness(true, ctx, Span::none, {opt}, rows);
    EXPECT_EQ(warnings_in_order(ctx).size(), 1u);
    EXPECT_EQ(ctx->next_id - before, search_only);
  });
}

}  // namespace
}  // namespace zorv
