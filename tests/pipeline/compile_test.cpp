// The stage driver, import loading, type-scope facts and the session helpers, on in-memory
// modules served by the environment's source resolver.
#include <gtest/gtest.h>

#include <map>

#include "loader/prim_table.h"
#include "pipeline/clause_sites.h"
#include "pipeline/compile.h"
#include "errors/render.h"
#include "optimiser/fuse_general.h"
#include "pipeline/import_loader.h"
#include "pipeline/middle_end.h"
#include "pipeline/pipeline.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "support/guard.h"

namespace zorv {
namespace {

using Sources = std::map<std::string, std::string>;

// An environment without a Prelude whose modules live under "/m/"; every read is counted.
struct World {
  Sources sources;
  // Shared rather than held by value: the resolver built in env() keeps its own pointer to this
  // map, so reads through each environment of one World add up here and can be checked after the
  // environment is gone.
  std::shared_ptr<std::map<std::string, int>> reads = std::make_shared<std::map<std::string, int>>();
  // Runs after the read is counted and before the text is handed back; left empty, it is skipped.
  std::function<void(const std::string&)> on_read;

  // Each call builds a new environment from the sources as they stand, so a module added to the
  // World afterwards is not served by an environment made earlier.
  CompileEnv env(Profile profile = Profile::full) const {
    CompileEnv e = Pipeline::env_without_prelude(Syntax_def::load_default().value(), Cli::primitive_table());
    e.profile = std::make_shared<const Profile>(profile);
    Sources s = sources;
    auto reads_ = reads;
    auto hook = on_read;
    // Captures copies and not `this`, so an environment stays usable when its World has gone out
    // of scope.
    e.source_resolver = std::make_shared<const Source_resolver>([s, reads_, hook](const std::string& p) {
      auto it = s.find(p);
      // An unknown path gives no text and is not counted: `reads` holds successful reads only.
      if (it == s.end()) return std::optional<std::string>();
      ++(*reads_)[p];
      if (hook) hook(p);
      return std::optional<std::string>(it->second);
    });
    return e;
  }
};

// Parses `main` as /m/main.zorv and loads its imports with /m as the root, so `import A.B` looks
// for /m/A/B.zorv. The environment is new on each call; only the World's sources and read counts
// carry over.
Result<Pipeline::Loaded_imports, std::vector<Diagnostic>> load(const World& w, const std::string& main,
                                                              Pipeline::Import_options opts = {}) {
  CompileEnv env = w.env();
  auto decls = Pipeline::parse_decls_only(env, "/m/main.zorv", main);
  return Pipeline::load_imported_modules(env, opts, "/m", decls);
}

// The first slot of that name wins. A missing slot gives "", which a comparison cannot tell from a
// slot that is present and empty.
std::string slot(const Diagnostic& d, const std::string& name) {
  for (const auto& [k, v] : d.slots)
    if (k == name) return v;
  return "";
}

TEST(ImportLoading, ModuleUnderTwoQualifiersIsReadOnceAndAliased) {
  World w;
  w.sources["/m/A/B.zorv"] = "module A.B\n\npub f : Int -> Int\nf x = x\n";
  auto r = load(w, "import A.B\nimport A.B as X\n\nmain = 1\n");
  ASSERT_TRUE(r.ok());
  // Two imports name the module, so 2 would mean it was read again; a path never read would show
  // as 0, since operator[] inserts it.
  EXPECT_EQ((*w.reads)["/m/A/B.zorv"], 1);
  const auto& facts = r.value().facts;
  ASSERT_EQ(facts.registered, (Pipeline::Names{"X", "A.B"}));
  std::vector<std::string> aliases;
  for (const auto& a : facts.aliases) aliases.push_back(a.name + "=" + a.target);
  // B.f comes from the last segment of A.B, X.f from the `as` clause; both point at the full name
  // A.B.f.
  EXPECT_EQ(aliases, (std::vector<std::string>{"B.f=A.B.f", "X.f=A.B.f"}));
  // X.f carries A.B.f's signature, then its equation.
  int x_decls = 0;
  for (const auto& d : r.value().decls) {
    if (auto* s = std::get_if<Surface::DSig>(&d->desc); s && s->name.text == "X.f") ++x_decls;
    if (auto* e = std::get_if<Surface::DEquation>(&d->desc); e && e->name.text == "X.f") ++x_decls;
  }
  EXPECT_EQ(x_decls, 2);
}

// A.B and C.B both end in B, so a short B.f or B.g would not say which module is meant. Neither
// import has an `as` clause, hence no aliases at all.
TEST(ImportLoading, ShortAliasOnlyForAnUnambiguousLastSegment) {
  World w;
  w.sources["/m/A/B.zorv"] = "module A.B\n\npub f = 1\n";
  w.sources["/m/C/B.zorv"] = "module C.B\n\npub g = 1\n";
  auto r = load(w, "import A.B\nimport C.B\n\nmain = 1\n");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().facts.aliases.empty());
}

TEST(ImportLoading, ErrorsOfTheImportStage) {
  World w;
  // Only c is public. The list (a, c, b, zz) below therefore gives three diagnostics: a and b are
  // private, zz does not exist, and c passes.
  w.sources["/m/P.zorv"] = "module P\n\na = 1\n\nb = 2\n\npub c = 3\n";
  w.sources["/m/Cy/A.zorv"] = "module Cy.A\n\nimport Cy.B\n\npub a = 1\n";
  w.sources["/m/Cy/B.zorv"] = "module Cy.B\n\nimport Cy.A\n\npub b = 1\n";
  w.sources["/m/D.idr"] = "module D\n";
  // X1 and X2 each define their own f, so R would export two different definitions under one name.
  w.sources["/m/R.zorv"] = "module R\n\nexport X1\nexport X2\n";
  // X1b only passes X1 on, so the f that reaches S twice is the single definition in X1.
  w.sources["/m/S.zorv"] = "module S\n\nexport X1\nexport X1b\n";
  w.sources["/m/X1.zorv"] = "module X1\n\npub f = 1\n";
  w.sources["/m/X1b.zorv"] = "module X1b\n\nexport X1\n";
  w.sources["/m/X2.zorv"] = "module X2\n\npub f = 2\n";
  struct Case {
    const char* main;
    const char* key;
    std::vector<std::pair<std::string, std::string>> slots;  // of the first diagnostic
    // The number of diagnostics expected in total; `key` and `slots` describe the first one alone.
    size_t count;
  };
  const Case cases[] = {
      {"import Nope\n", "module_not_found", {{"module", "Nope"}, {"path", "/m/Nope.zorv"}}, 1},
      {"import Prelude as P\n", "prelude_virtual_module", {}, 1},
      {"import Cy.A\n", "circular_import", {{"module", "Cy.A"}}, 1},
      {"import D\n", "module_not_found", {{"module", "D"}}, 1},  // no .idr outside the dialect
      {"import P exposing (a, c, b, zz)\n", "exposing_private", {{"name", "a"}, {"module", "P"}}, 3},
      {"import R\n", "reexport_conflict", {{"name", "f"}, {"first", "X1"}, {"second", "X2"}}, 1},
  };
  for (const Case& c : cases) {
    auto r = load(w, std::string(c.main) + "\nmain = 1\n");
    ASSERT_FALSE(r.ok()) << c.main;
    // Must stop the test on a mismatch: the lines after it index the error list.
    ASSERT_EQ(r.error().size(), c.count) << c.main;
    EXPECT_EQ(r.error()[0].key, c.key) << c.main;
    for (const auto& [k, v] : c.slots) EXPECT_EQ(slot(r.error()[0], k), v) << c.main << " " << k;
  }
  // every failing exposed name, in list order
  auto r = load(w, "import P exposing (a, c, b, zz)\n\nmain = 1\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(slot(r.error()[1], "name"), "b");
  EXPECT_EQ(r.error()[2].key, "exposing_unknown");
  // one definition re-exported along two roads is no conflict
  EXPECT_TRUE(load(w, "import S\n\nmain = 1\n").ok());
  // Prelude without alias or list loads nothing
  auto p = load(w, "import Prelude hiding (map)\n\nmain = 1\n");
  ASSERT_TRUE(p.ok());
  // No declarations come in, yet the hidden names must still be recorded, because type scoping
  // takes them as an input of its own.
  EXPECT_TRUE(p.value().decls.empty());
  EXPECT_EQ(p.value().facts.hidden_names[0].second, (Pipeline::Names{"map"}));
}

TEST(ImportLoading, ResumedLoadRefusesACollidingLastSegment) {
  World w;
  w.sources["/m/A/B.zorv"] = "module A.B\n\npub f = 1\n";
  w.sources["/m/C/B.zorv"] = "module C.B\n\npub g = 1\n";
  Pipeline::Import_options keep;
  // Asks the loader to keep its state, which the second load then starts from.
  keep.keep_snapshot = true;
  ASSERT_TRUE(load(w, "import A.B\n\nmain = 1\n", keep).ok());
  Pipeline::Import_options resume;
  resume.resume = Pipeline::loader_snapshot_of_last();
  // In a single load these two imports are accepted and simply get no short alias. Here A.B was
  // loaded alone and the resumed load cannot add C.B beside it, so it is refused with E0098.
  auto r = load(w, "import C.B\n\nmain = 1\n", resume);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()[0].code, "E0098");
  EXPECT_EQ(slot(r.error()[0], "module"), "C.B");
}

TEST(TypeScope, DisputedTypesAndHiddenPreludeNames) {
  // Maybe is declared by M and by the Prelude table passed in below, Tree by M and by main. Bool
  // has one declaration only, so hiding it does not make it disputed.
  World w;
  w.sources["/m/M.zorv"] = "module M\n\npub data Maybe a = None | Some a\n\npub data Tree = Leaf\n";
  CompileEnv env = w.env();
  auto decls = Pipeline::parse_decls_only(env, "/m/main.zorv", "import M\nimport Prelude hiding (Bool)\n\ndata Tree = T\n");
  auto loaded = Pipeline::load_imported_modules(env, {}, "/m", decls);
  ASSERT_TRUE(loaded.ok());
  // The loaded modules' declarations come first, then main's own without its import lines, which
  // have already been turned into facts.
  std::vector<SurfaceDecl> all = loaded.value().decls;
  for (const auto& d : decls)
    if (!std::holds_alternative<Surface::DImport>(d->desc)) all.push_back(d);
  const auto& f = loaded.value().facts;
  // The environment has no Prelude, so its types are given here by hand, each with its
  // constructors.
  auto facts = Type_scope::compute({{"Maybe", {"Nothing", "Just"}}, {"Bool", {"True", "False"}}}, f.direct_imports,
                                   f.hidden_names, "/m/main.zorv", {}, {}, all);
  EXPECT_EQ(facts.disputed, (std::vector<std::string>{"Maybe", "Tree"}));
  // Looks up the identity a type name has when written in a given file; "" means there is no
  // entry, and the last entry wins if there are several.
  auto id = [&](const std::string& file, const std::string& name) {
    std::string found;
    for (const auto& [fl, n, i] : facts.type_identities)
      if (fl == file && n == name) found = i;
    return found;
  };
  EXPECT_EQ(id("/m/main.zorv", "Tree"), "main.Tree");
  EXPECT_EQ(id("/m/M.zorv", "Tree"), "M.Tree");
  EXPECT_EQ(id("/m/main.zorv", "M.Maybe"), "M.Maybe");
  // A Prelude type keeps its bare name as identity, while a module's type carries the module's
  // name.
  EXPECT_EQ(id("/m/main.zorv", "Prelude.Bool"), "Bool");
  ASSERT_FALSE(facts.hidden.empty());
  EXPECT_EQ(facts.hidden.back().name, "Bool");
  ASSERT_EQ(facts.captures.size(), 1u);  // M's Maybe takes the Prelude's over in main
  EXPECT_EQ(facts.captures[0].identity, "M.Maybe");
}

TEST(Session, TextHelpers) {
  // An empty session adds no blank line in front; a session that already ends in a newline, as in
  // the third case, gets no second one.
  EXPECT_EQ(Pipeline::session_text("", "x"), "x\n");
  EXPECT_EQ(Pipeline::session_text("s", "x"), "s\nx\n");
  EXPECT_EQ(Pipeline::session_text("s\n", "x"), "s\nx\n");
  // Offsets outside the text are clamped: -4 counts as 0, and 99 as the end, whose line starts at
  // 3, just after the newline at 2.
  EXPECT_EQ(Pipeline::line_start_of("ab\ncd", -4), 0);
  EXPECT_EQ(Pipeline::line_start_of("ab\ncd", 99), 3);
  // The end of a line is one past its newline, so the newline at 2 gives 3. The last line has none
  // and ends at the text's length, 5.
  EXPECT_EQ(Pipeline::line_end_of("ab\ncd", 0), 3);
  EXPECT_EQ(Pipeline::line_end_of("ab\ncd", 4), 5);
  const std::vector<int32_t> starts{3, 10, 20};
  // 15 lies between the starts 10 and 20. Past the last start the upper bound is absent, and
  // before the first there is no owner.
  EXPECT_EQ(Pipeline::owner_bounds(starts, 15), (std::pair<int32_t, std::optional<int32_t>>{10, 20}));
  EXPECT_EQ(Pipeline::owner_bounds(starts, 25), (std::pair<int32_t, std::optional<int32_t>>{20, std::nullopt}));
  EXPECT_FALSE(Pipeline::owner_bounds(starts, 2));
}

TEST(Session, DeclarationParseIsMemoisedAndImportsSplit) {
  World w;
  CompileEnv env = w.env();
  const std::string text = "import A.B exposing (f)\n\nx = 1\n";
  // The counter does not belong to this environment, so the test compares against its value here
  // instead of against zero.
  const int64_t before = Pipeline::decl_memo_parses();
  EXPECT_EQ(Pipeline::parse_decls_only(env, "a.zorv", text).size(), 2u);
  Pipeline::parse_decls_only(env, "a.zorv", text);
  EXPECT_EQ(Pipeline::decl_memo_parses(), before + 1);
  // The same text under another file name is parsed anew: the name is part of what the memo goes
  // by.
  Pipeline::parse_decls_only(env, "b.zorv", text);
  EXPECT_EQ(Pipeline::decl_memo_parses(), before + 2);
  // A text with an error gives no declarations, not even the sound `x = 1` before the bad byte.
  EXPECT_TRUE(Pipeline::parse_decls_only(env, "c.zorv", "x = 1\n\x01\n").empty());
  auto slices = Pipeline::split_imports_each(env, "a.zorv", text);
  ASSERT_TRUE(slices);
  ASSERT_EQ(slices->size(), 1u);
  // The slice stops before the line's newline.
  EXPECT_EQ((*slices)[0].first, "import A.B exposing (f)");
  EXPECT_FALSE(Pipeline::split_imports_each(env, "d.zorv", "x = 1\n"));
}

TEST(StageDriver, ImportErrorsStopAfterParsingAndBufferIsFresh) {
  World w;
  CompileEnv env = w.env();
  // Puts a warning in the buffer before compiling; if compile_program did not start with a fresh
  // buffer, it would still be there for take_warnings below.
  Pipeline::replay_warnings({Diagnostic::make("W0001", "stale", Severity::Warning, Span::none, {})});
  auto r = Pipeline::compile_program(env, "/m/main.zorv", "import Nope\n\nmain = 1\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()[0].key, "module_not_found");
  EXPECT_EQ(Pipeline::trace_of_last().phases, (std::vector<std::string>{"lex+parse+reparateur"}));
  EXPECT_TRUE(Pipeline::take_warnings().empty());
  auto parse = Pipeline::compile_program(env, "/m/main.zorv", "main = (\n");
  ASSERT_FALSE(parse.ok());
  // The parse itself failed, so not even the first phase was recorded.
  EXPECT_TRUE(Pipeline::trace_of_last().phases.empty());
}

// Each warning belongs to the stage that buffered it: parentheses while parsing, an unused
// local once the program is typed.
TEST(StageDriver, StageMarksCountTheWarningsEachStageLeft) {
  World w;
  CompileEnv env = w.env();
  // The unread `unused` gives W0015 and the needless parentheses around "b" give I0002.
  auto r = Pipeline::compile_program(env, "/m/main.zorv", "main : String\nmain = let unused = \"a\" in (\"b\")\n");
  ASSERT_TRUE(r.ok()) << r.error()[0].key;
  const std::vector<Diagnostic> warnings = Pipeline::take_warnings();
  const auto& marks = Pipeline::stage_marks_of_last();
  ASSERT_EQ(marks.size(), Pipeline::trace_of_last().phases.size());
  // A mark holds the number of warnings buffered by the end of its stage, so warning i belongs to
  // the first mark whose count exceeds i. With counts 1, 1, 2, warning 0 falls to the first stage
  // and warning 1 to the third.
  auto stage_of = [&](const std::string& code) {
    for (size_t i = 0; i < warnings.size(); ++i)
      if (warnings[i].code == code) {
        size_t k = 0;
        while (k < marks.size() && marks[k].warnings <= i) ++k;
        // Buffered after the last mark, which is not the same as "none", where the code was never
        // reported.
        return k < marks.size() ? marks[k].stage : std::string("after");
      }
    return std::string("none");
  };
  EXPECT_EQ(stage_of("I0002"), "lex+parse+reparateur");
  EXPECT_NE(stage_of("W0015"), "lex+parse+reparateur");
  // Without this check a W0015 that was never reported would satisfy the line above.
  EXPECT_NE(stage_of("W0015"), "none");
  for (size_t k = 1; k < marks.size(); ++k) EXPECT_LE(marks[k - 1].warnings, marks[k].warnings);
}

TEST(StageDriver, KeepContextKeepsWhatAContextNeeds) {
  World w;
  w.sources["/m/A.zorv"] = "module A\n\npub f = 1\n";
  CompileEnv env = w.env();
  Pipeline::Compile_settings keep;
  keep.keep_context = true;
  // elaboration fails (unknown type) after the parts are kept
  auto r = Pipeline::compile_program(env, "/m/main.zorv", "import A\n\ndata Box = Box Missing\n\nmain = A.f\n", keep);
  ASSERT_FALSE(r.ok());
  auto parts = Pipeline::context_parts_of_last();
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->imports.registered, (Pipeline::Names{"A"}));
  EXPECT_FALSE(parts->loader.file_of_key.empty());
  ASSERT_TRUE(Pipeline::loader_snapshot_of_last());
  EXPECT_TRUE(parts->fixity && parts->notations);
}

// Compiles through type checking; skipped while the type checker still has stubs.
#define COMPILE_OR_SKIP(result, env, text)                                                    \
  Pipeline::CompileResult result = Err(std::vector<Diagnostic>{});                             \
  try {                                                                                       \
    result = Pipeline::compile_program(env, "/m/main.zorv", text);                             \
  } catch (const InternalError& e) {                                                          \
    if (std::string(e.what()).find("not built yet") == std::string::npos) throw;              \
    GTEST_SKIP() << "needs the type checker: " << e.what();                                   \
  }

// Without a Prelude, literals are not overloaded: a String program is the clean one.
// A clean program reaches the eleven labelled points; a type error stops after the sixth.
TEST(StageDriver, PhasesReached) {
  World w;
  CompileEnv env = w.env();
  // Each program is paired with the number of phases it must record; a character literal for a
  // declared String is the type error.
  const std::pair<const char*, size_t> cases[] = {{"main : String\nmain = \"a\"\n", 11}, {"main : String\nmain = 'c'\n", 6}};
  for (const auto& [text, count] : cases) {
    // A skip returns from the whole test, so a stub met by the first program leaves the second
    // untried.
    COMPILE_OR_SKIP(r, env, text);
    EXPECT_EQ(r.ok(), count == 11) << text;
    const auto& phases = Pipeline::trace_of_last().phases;
    ASSERT_EQ(phases.size(), count) << text;
    EXPECT_EQ(phases.back(), count == 11 ? "fin (R2, dict, optim)" : "R2 + preuve W0011");
  }
}

// The clause sites are recorded for the clause analysis, which reads the tables of its own
// compilation: one read for its diagnostics alone records none and leaves none of an earlier one.
TEST(StageDriver, ClauseSitesOnlyWhereTheCompilationIsRead) {
  World w;
  CompileEnv env = w.env();
  // f has two clauses and makes the one group expected.
  const std::string text = "data B = T | F\n\nf : B -> B\nf T = F\nf x = x\n\nmain : String\nmain = \"a\"\n";
  struct Case {
    bool diagnostics_only, keep_for_queries;
    size_t groups;
  };
  // The order matters: the second case follows one that recorded a group, so its 0 also shows that
  // the old table was cleared. In the third, keep_for_queries brings the recording back.
  for (const Case& c : {Case{false, false, 1}, Case{true, false, 0}, Case{true, true, 1}}) {
    Pipeline::Compile_settings settings;
    settings.diagnostics_only = c.diagnostics_only;
    settings.keep_for_queries = c.keep_for_queries;
    ASSERT_TRUE(Pipeline::compile_program(env, "/m/main.zorv", text, settings).ok());
    EXPECT_EQ(Clause_sites::of_last().size(), c.groups) << c.diagnostics_only << c.keep_for_queries;
  }
}

TEST(StageDriver, OwnListTurnsListSpecialisationOff) {
  World w;
  CompileEnv env = w.env();
  COMPILE_OR_SKIP(r, env, "data List a = Nil | Cons a (List a)\n\nmain : String\nmain = \"a\"\n");
  ASSERT_TRUE(r.ok());
  // The setting is global and is read after the compilation that set it.
  EXPECT_TRUE(Fuse_general::settings().user_defines_list);
}

// A list literal is flat in the source and nested in Core: on a small stack a Core walk runs
// out, and the compilation ends in E0020 instead of taking the process down.
TEST(StageDriver, CoreTooDeepForTheStackEndsInE0020) {
  World w;
  CompileEnv env = w.env();
  std::string text = "data List a = Nil | Cons a (List a)\n\nmain : List String\nmain = [";
  for (int i = 0; i < 20000; ++i) text += i ? ", \"a\"" : "\"a\"";
  text += "]\n";
  // Filled inside the lambda and checked outside it; a compilation that succeeds leaves it empty
  // and fails the size check.
  std::vector<Diagnostic> ds;
  // Runs the compilation on a stack of 2 << 20 bytes, 2 MiB, which 20000 nested list cells are
  // meant to exhaust.
  Big_stack::run(
      [&] {
        auto r = Pipeline::compile_program(env, "/m/main.zorv", text);
        if (!r.ok()) ds = r.error();
        return 0;
      },
      size_t(2) << 20);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].code + " " + ds[0].key, "E0020 nesting_too_deep");
}

TEST(StageDriver, OnlyExactlyOneSwitchesOptimisationOff) {
  World w;
  CompileEnv env = w.env();
  const char* saved = std::getenv("ZORV_NO_OPT");
  // Copied at once, since setenv below may invalidate the pointer getenv returned. No value means
  // the variable was unset, which differs from set but empty.
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  // Restores the variable on each way out, including a failed ASSERT or a skip, so later tests in
  // the process see the value they started with.
  ScopeExit restore([&] {
    if (old)
      setenv("ZORV_NO_OPT", old->c_str(), 1);
    else
      unsetenv("ZORV_NO_OPT");
  });
  for (const char* value : {"yes", "1"}) {
    setenv("ZORV_NO_OPT", value, 1);
    COMPILE_OR_SKIP(r, env, "main : String\nmain = \"a\"\n");
    ASSERT_TRUE(r.ok());
    // "yes" leaves the optimiser on and "1" turns it off, within one process, so the variable has
    // to be read again for each compilation.
    EXPECT_EQ(Pipeline::trace_of_last().optimized, std::string(value) != "1") << value;
  }
}

}  // namespace
}  // namespace zorv
