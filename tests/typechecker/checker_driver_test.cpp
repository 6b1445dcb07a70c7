// The checker's driver, its side tables and queries, and the ladder of unbound-name
// diagnostics, on hand-built Core and contexts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "elaborator/name_scope.h"
#include "errors/false_friends.h"
#include "support/failure.h"
#include "typechecker/checking/checker.h"
#include "typechecker/resolution/constructors.h"
#include "checker_test_support.h"

namespace zorv {
namespace {

using namespace Typechecker;
using namespace checker_test;

// ---- unbound names -------------------------------------------------------------------------------

TEST(UnboundName, Ladder) {
  // A row pairs a context setup with the diagnostic it must lead to. To add a case, write a setup
  // that makes only its own condition true.
  struct Row {
    const char* name;
    std::function<void(const Tcx&, const CoreTerm&)> setup;
    const char* code;
    // An empty key means the expected one is looked up with name_variant_of for the row's name, as
    // the "return" row does; "?" is the fallback, so a name with no entry there fails the
    // comparison.
    const char* key;
    // Only the slots listed here are compared, so an extra slot in the diagnostic goes unnoticed.
    Slots slots;
    const char* suggestion;  // "" for none
  };
  // Every row's node carries this span, and both the diagnostic and its suggestion must point at
  // exactly it.
  Span s = chk_span(10, 13);
  std::vector<Row> rows = {
      {"Foo", [](const Tcx& c, const CoreTerm&) { c->data_env.redeclared_constructors.set(Sym("Foo"), Sym("T")); },
       "E0200", "unbound_shadowed_ctor", {{"name", "Foo"}, {"type", "T"}}, ""},
      {"old", [](const Tcx& c, const CoreTerm&) {
         // Static because the context keeps a plain pointer to the map, and the diagnostic is
         // built after this lambda has returned.
         static OrderedMap<Sym, std::shared_ptr<const Eviction>> evicted;
         evicted.set(Sym("old"), std::make_shared<const Eviction>(Eviction{Sym("M")}));
         c->evicted_values = &evicted;
       },
       "E0200", "unbound_shadowed_value", {{"name", "old"}, {"type", "M"}}, ""},
      {"main", [&](const Tcx& c, const CoreTerm&) { c->entry_names = {{Sym("main"), s}}; }, "E0200", "forgot_equals",
       {{"name", "main"}}, ""},
      {"print", [](const Tcx& c, const CoreTerm&) {
         OrderedSet<Sym> hidden;
         hidden.set(Sym("print"), Unit{});
         c->hidden_names.set(Sym(""), hidden);
       },
       "E0200", "hidden_by_import", {{"name", "print"}, {"module", "Prelude"}}, ""},
      // A top-level name of a unit this one does not import, spelled as written.
      {"helper", [](const Tcx& c, const CoreTerm&) { c->top_units.set(Sym("helper"), Sym("Other")); }, "E0200",
       "qualified_not_imported_here", {{"name", "helper"}, {"modules", "`Other`"}}, ""},
      // A qualified homonym in a namespace that needs an import.
      {"map", [](const Tcx& c, const CoreTerm&) {
         // The bare name `map` matches the last part of `List.map`; the owner recorded here and
         // the import gate on the next line supply the candidates and modules slots.
         c->top_units.set(Sym("List.map"), Sym("List"));
         c->import_gated_modules.set(Sym("List"), Unit{});
       },
       "E0200", "unbound_not_visible_here", {{"name", "map"}, {"candidates", "`List.map`"}, {"modules", "`List`"}}, ""},
      {"secret", [](const Tcx& c, const CoreTerm&) {
         c->top_units.set(Sym("Secret.secret"), Sym("Secret"));
         // Private names live in Name_scope, outside the context, so a fresh context does not
         // clear them; the loop's scope guard does.
         Name_scope::set_private_names({"Secret.secret"});
       },
       "E0030", "private_name", {{"name", "Secret.secret"}, {"module", "Secret"}}, ""},
      {"return", [](const Tcx&, const CoreTerm&) {}, "E0200", "", {{"name", "return"}}, ""},
      {"hello", [](const Tcx& c, const CoreTerm&) {
         // push returns the grown stack and leaves the old one as it was, so the result is
         // assigned back. The expected String is what turns a plain unbound variable into this
         // more specific key.
         c->expect_origins =
             c->expect_origins.push(ExpectOrigin{Span::none, Reason::Annotation{}, Itys::string_ty()});
       },
       "E0200", "unbound_expected_string", {{"name", "hello"}}, ""},
      {"lenth", [](const Tcx& c, const CoreTerm&) { c->top_level_names.set(Sym("length"), Unit{}); }, "E0200",
       "unbound_variable", {{"name", "lenth"}}, "length"},
  };
  // Collected and not skipped at once, so that one such row does not keep the rows after it from
  // being checked.
  std::string waiting;  // rows that reach an operation not built yet
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new context for each row, so what one setup records cannot decide the next row's message.
    Tcx ctx = chk_ctx();
    CoreTerm node = chk_var(row.name, s);
    row.setup(ctx, node);
    // Runs at the end of each iteration, also when the row leaves early through continue, a failed
    // ASSERT or an exception.
    ScopeExit forget([] { Name_scope::reset(); });
    TcEnv env;
    // These names have a type in the environment in every row, so being bound is not enough to be
    // visible: the rows about them depend on what their setup records about units.
    for (const char* q : {"helper", "List.map", "Secret.secret"}) env = env.push({Sym(q), chk_mono(Itys::int_ty())});
    Diagnostics ds;
    try {
      ds = unbound_name_error(ctx, env, node, Sym(row.name));
    } catch (const InternalError& e) {
      // Only this one message is tolerated; any other InternalError is thrown on and fails the
      // test.
      if (std::string(e.what()).find("not built yet") == std::string::npos) throw;
      waiting += std::string(" ") + row.name + " (" + e.what() + ")";
      continue;
    }
    // ASSERT and not EXPECT, since front() on an empty list would be undefined behaviour.
    ASSERT_EQ(ds.size(), 1u);
    const Diagnostic& d = ds.front();
    if (*row.code) {
      EXPECT_EQ(d.code, row.code);
    }
    EXPECT_EQ(d.key, *row.key ? std::string(row.key) : False_friends::name_variant_of(row.name).value_or("?"));
    EXPECT_EQ(d.primary.span, s);
    for (const auto& [k, v] : row.slots) EXPECT_EQ(chk_slot(d, k), v) << k;
    // A suggestion must replace the whole name and nothing around it; rows without one require the
    // list to be empty, not merely different.
    if (*row.suggestion) {
      ASSERT_EQ(d.suggestions.size(), 1u);
      EXPECT_EQ(d.suggestions[0].replacement, row.suggestion);
      EXPECT_EQ(d.suggestions[0].span, s);
    } else {
      EXPECT_TRUE(d.suggestions.empty());
    }
  }
  // Skipping comes last: a failure recorded by an earlier row still makes the test fail, because a
  // failed test is never reported as skipped.
  if (!waiting.empty()) GTEST_SKIP() << "rows waiting for other operations:" << waiting;
}

// ---- side tables and queries ---------------------------------------------------------------------

TEST(SideTables, NodeTypesAndQueries) {
  Tcx ctx = chk_ctx();
  // Both narrow spans have width 3 and overlap at offset 4, which gives the tie queried below; the
  // wide one covers them both.
  Span wide = chk_span(0, 10), narrow_a = chk_span(2, 5), narrow_b = chk_span(4, 7);
  ctx->node_types.set(wide, Itys::int_ty());
  ctx->node_types.set(narrow_a, Itys::char_ty());
  ctx->node_types.set(narrow_b, Itys::string_ty());
  // This entry and the next must be left out of the table. This one covers offset 4 with width 1,
  // so if it were kept, the query at 4 would answer Double instead of Char.
  ctx->node_types.set(chk_span(4, 5, 0), Itys::double_ty());     // synthetic
  ctx->node_types.set(chk_span(4, 4, 1, 3), Itys::double_ty());  // fabricated
  // narrow_a gets no resolution, so offset 5 is answered by narrow_b and offset 9 falls back to
  // the wide span.
  ctx->resolutions.set(wide, Sym("M.f"));
  ctx->resolutions.set(narrow_b, Sym("M.g"));
  TypingSideTables t = assemble_side_tables(ctx, nullptr);
  ASSERT_EQ(t.node_types.texts().size(), 3u);
  EXPECT_EQ(type_at_query(t, 4), "Char");  // equal widths: the first listed wins
  EXPECT_EQ(type_at_query(t, 6), "String");
  EXPECT_EQ(type_at_query(t, 0), "Int");
  EXPECT_EQ(type_at_query(t, 11), std::nullopt);
  EXPECT_EQ(tdnr_resolution_at(t, 5), Sym("M.g"));
  EXPECT_EQ(tdnr_resolution_at(t, 9), Sym("M.f"));
  EXPECT_EQ(type_at_dump(t).size(), 3u);
}

// A compilation also types the modules it imports: asked about one file, entries at the same
// offsets in another file never answer.
TEST(SideTables, QueriesKeepToTheFileAskedAbout) {
  Tcx ctx = chk_ctx();
  Span here = chk_span(0, 10), there = chk_span(2, 5);
  // chk_span places its spans in t.zv; moving this one makes the narrower entry belong to another
  // file.
  there.file = Sym("Lib.zv");
  ctx->node_types.set(here, Itys::int_ty());
  ctx->node_types.set(there, Itys::char_ty());
  ctx->resolutions.set(there, Sym("Lib.g"));
  TypingSideTables t = assemble_side_tables(ctx, nullptr);
  // Without a file the entries of both files compete, and the narrower one wins although it is
  // from Lib.zv.
  EXPECT_EQ(type_at_query(t, 3), "Char");
  EXPECT_EQ(type_at_query(t, 3, "t.zv"), "Int");
  EXPECT_EQ(type_at_query(t, 3, "Lib.zv"), "Char");
  EXPECT_EQ(type_at_query(t, 3, "other.zv"), std::nullopt);
  EXPECT_EQ(tdnr_resolution_at(t, 3), Sym("Lib.g"));
  // Nothing in t.zv has a resolution, so the answer is empty even though Lib.zv has one covering
  // offset 3.
  EXPECT_EQ(tdnr_resolution_at(t, 3, "t.zv"), std::nullopt);
}

// Types built apart that print alike are printed once; each entry must still read as its own
// type printed alone (unsolved variables keep their own names, rows and dictionaries too).
TEST(SideTables, NodeTypesBuiltApartPrintAsAlone) {
  Tcx ctx = chk_ctx();
  // Each call builds new nodes, so equal lists here share no pointer and can only be matched by
  // their structure.
  auto list_int = [] { return Itys::app(Itys::con(Sym("List")), Itys::int_ty()); };
  // Two unsolved variables with different ids: a -> a and b -> b have the same shape but must not
  // share a text.
  Ity a = Itys::var(Itys::unbound_cell(1, 1)), b = Itys::var(Itys::unbound_cell(2, 1));
  std::vector<Ity> types = {
      list_int(),
      list_int(),
      Itys::var(Itys::link_cell(list_int())),
      Itys::arrow(a, a),
      Itys::arrow(b, b),
      Itys::arrow(Itys::var(Itys::link_cell(a)), a),
      Itys::lazy(list_int()),
      Itys::arrow(Itys::gen(0), Itys::gen(0)),
      Itys::comp(Itys::extend(Itys::con(Sym("Stdout")), Itys::empty_row()), list_int()),
      Itys::comp(Itys::extend(Itys::con(Sym("Stdin")), Itys::empty_row()), list_int()),
      Itys::arrow(Itys::dict(Sym("Show"), {a}), a),
      Itys::arrow(Itys::dict(Sym("Eq"), {a}), a),
  };
  // Type i gets the span from i to i + 1, so no two entries collide and the texts can be compared
  // by index.
  for (size_t i = 0; i < types.size(); ++i) ctx->node_types.set(chk_span(int64_t(i), int64_t(i) + 1), types[i]);
  TypingSideTables t = assemble_side_tables(ctx, nullptr);
  const auto& texts = t.node_types.texts();
  ASSERT_EQ(texts.size(), types.size());
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(texts[i].second, pp_ity(ctx, types[i])) << i;
  // These three pairs differ only in a variable, a row label or a dictionary's class, so a cache
  // key that left one of them out would give both entries the same text.
  EXPECT_NE(texts[3].second, texts[4].second);
  EXPECT_NE(texts[8].second, texts[9].second);
  EXPECT_NE(texts[10].second, texts[11].second);
}

// The texts are printed when first read, as they would have printed when the check ended,
// even if the display settings changed meanwhile (another unit's check).
TEST(SideTables, NodeTypesPrintUnderTheSettingsOfTheCheck) {
  Tcx ctx = chk_ctx();
  ctx->node_types.set(chk_span(0, 3), Itys::app(Itys::con(Sym("List")), Itys::int_ty()));
  Core::set_disputed_type_names({"List"});
  // The order matters: the settings are changed before the tables are assembled and reset before
  // the first text is read, so the prefix below can only come from settings kept with the table.
  TypingSideTables t = assemble_side_tables(ctx, nullptr);
  Core::reset_type_display_for_tests();
  EXPECT_EQ(type_at_query(t, 1), "Prelude.List Int");
  EXPECT_EQ(Core::pp_ty(Core::ty(Ty::Named{Sym("List")})), "List");  // the settings are restored
}

// A top-level type keeps which of its generalised rows are rest rows: the unit that
// instantiates it (the Prelude's runners, for one) needs tails that still close to nothing.
TEST(SideTables, TopTypesKeepTheirRestRows) {
  Tcx ctx = chk_ctx();
  // Builds a -> Comp r a with one generalised type and one generalised row; `rest` lists the
  // indices of the rows that are rest rows, so {0} marks the only one.
  auto runner = [](std::vector<int> rest) {
    Scheme s;
    s.n_vars = 1;
    s.n_rows = 1;
    s.rest_rows = std::move(rest);
    s.body = Itys::arrow(Itys::gen(0), Itys::comp(Itys::rgen(0), Itys::gen(0)));
    return s;
  };
  ctx->top_types = ctx->top_types.push({Sym("rest"), runner({0})});
  ctx->top_types = ctx->top_types.push({Sym("plain"), runner({})});
  TypingSideTables t = assemble_side_tables(ctx, nullptr);
  ASSERT_EQ(t.top_types.size(), 2u);
  std::vector<std::pair<std::string, bool>> flags;
  for (const TopTypeEntry& e : t.top_types) {
    // std::get throws if the exported type is no longer an arrow ending in an action, so a change
    // of shape fails here too.
    const auto& arrow = std::get<Ty::Arrow>(e.type->desc);
    flags.emplace_back(e.name.str(), std::get<Ty::Comp>(arrow.result->desc).row.flag);
  }
  EXPECT_EQ(flags, (std::vector<std::pair<std::string, bool>>{{"rest", true}, {"plain", false}}));
}

// The answer for the unit last asked is kept: units asked in turn, a unit no name anywhere
// spells, and a table grown after a question must each get their own answer.
TEST(SideTables, HiddenNamesFollowTheUnitAsked) {
  Tcx ctx = chk_ctx();
  OrderedSet<Sym> in_a;
  in_a.set(Sym("print"), Unit{});
  ctx->hidden_names.set(Sym("A"), in_a);
  // A, B and A again: an answer kept for the previous unit and not replaced would show up in the
  // second or third question.
  EXPECT_TRUE(hidden_from(ctx, "A", Sym("print")));
  EXPECT_FALSE(hidden_from(ctx, "B", Sym("print")));
  EXPECT_TRUE(hidden_from(ctx, "A", Sym("print")));
  EXPECT_FALSE(hidden_from(ctx, "A", Sym("show")));
  EXPECT_FALSE(hidden_from(ctx, "Unit spelled by no name of this test", Sym("print")));
  EXPECT_FALSE(hidden_from(ctx, "B", Sym("print")));
  OrderedSet<Sym> in_b;
  in_b.set(Sym("print"), Unit{});
  // B has already been asked about and answered false, so growing the table must make that kept
  // answer invalid.
  ctx->hidden_names.set(Sym("B"), in_b);
  EXPECT_TRUE(hidden_from(ctx, "B", Sym("print")));
  EXPECT_TRUE(hidden_from(ctx, "A", Sym("print")));
}

TEST(SideTables, HoleRecordQueries) {
  EXPECT_TRUE(original_instance_holes({}).empty());
  // The two records differ in kind and in every field after it, so each list below that holds a
  // single entry shows that the query tells them apart.
  DictHoleRecord ev{1, DictHoleRecord::Evidence{Sym("d")}, {}, false, true, std::nullopt};
  DictHoleRecord inst{2, DictHoleRecord::Instance{Core::ty_int()}, {{Sym("Eq"), {Core::ty_int()}, Sym("e")}}, true,
                      false, std::pair{std::vector<Sym>{Sym("a")}, std::optional<Sym>{}}};
  SplitResolutions s = split_resolutions({ev, inst});
  EXPECT_EQ(s.evidence.size(), 1u);
  EXPECT_EQ(s.instances.size(), 1u);
  EXPECT_EQ(s.scoped.size(), 1u);
  EXPECT_EQ(s.undetermined.size(), 1u);
  EXPECT_EQ(s.c_style, std::vector<int64_t>{1});
  EXPECT_EQ(original_instance_holes({ev, inst}), std::vector<int64_t>{2});
}

// ---- the driver ----------------------------------------------------------------------------------

TEST(Driver, PhaseLinesStopAtAFailedInference) {
  TypecheckArgs args;
  args.data_env = Core::empty_data_env();
  args.program = chk_var("nowhere", chk_span(0, 7));
  // Set before typecheck and removed straight after, since the environment is shared by every test
  // in the process.
  setenv("ZORV_PHASES", "1", 1);
  testing::internal::CaptureStderr();
  std::optional<TypingOutcome> out;
  std::string skipped;
  try {
    out = typecheck(args);
  } catch (const InternalError& e) {
    // The message is only stored here; skipping inside the handler would return with stderr still
    // captured and the variable still set.
    skipped = e.what();
  }
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("ZORV_PHASES");
  if (skipped.find("not built yet") != std::string::npos) GTEST_SKIP() << "needs " << skipped;
  // Also catches an InternalError of any other kind, which leaves `out` empty.
  ASSERT_TRUE(out);
  ASSERT_FALSE(out->result);
  EXPECT_EQ(out->result.error().front().key, "unbound_variable");
  // Exactly the first two lines.
  ASSERT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  // rfind with position 0 is a prefix test. In the next check the leading newline does the same
  // for the second line.
  EXPECT_EQ(err.rfind("[tc] contexte tcx construit     ", 0), 0u) << err;
  EXPECT_NE(err.find("\n[tc] prelude_types -> schemas   "), std::string::npos) << err;
  EXPECT_NE(err.find(" ms\n"), std::string::npos);
  // The failed outcome still carries its side tables.
  EXPECT_EQ(out->tables.resolutions.size(), 0u);
}

TEST(Driver, PhaseLinesOnlyUnderTheSwitch) {
  // The timer lives entirely between setenv and unsetenv, so it sees the value whether it reads it
  // when built or when marked.
  auto lines = [](const char* value) {
    setenv("ZORV_PHASES", value, 1);
    testing::internal::CaptureStderr();
    PhaseTimer timer;
    timer.mark("infer (LetTop)");
    unsetenv("ZORV_PHASES");
    return testing::internal::GetCapturedStderr();
  };
  // The variable being set is not enough: "yes" prints nothing, while "1" does.
  EXPECT_EQ(lines("yes"), "");
  std::string line = lines("1");
  // "[tc] %-28s %8.1f ms\n"
  ASSERT_EQ(line.size(), 46u) << line;
  // The columns add up: 5 for the tag, 28 for the padded name and a space make 34, the number
  // takes 8 more up to 42, and the unit with its newline makes 46. The time itself varies, so only
  // its decimal point is checked.
  EXPECT_EQ(line.substr(0, 34), "[tc] infer (LetTop)               ");
  EXPECT_EQ(line.substr(42), " ms\n");
  EXPECT_NE(line.find('.'), std::string::npos);
}

}  // namespace
}  // namespace zorv
