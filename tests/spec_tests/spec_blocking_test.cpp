// Why an item could not run: owners of source lines, the run's settings, the reading of
// stubs, holes and unbound names, the explanation texts, and the probes of items.
#include "spec_tests/spec_blocking.h"

#include <gtest/gtest.h>

#include "loader/prelude_load.h"
#include "errors/catalog.h"
#include "errors/render.h"
#include "pipeline/degraded.h"
#include "pipeline/pipeline.h"
#include "syntax_def/syntax_def.h"

namespace zorv {
namespace {

namespace SB = Spec_blocking;

// The built-in texts: a catalogue without templates.
const errors::Catalog& bare() {
  // The catalogue is built on the first call and kept until the process ends, so the returned
  // reference stays valid in every test that passes it on.
  static const errors::Catalog c = errors::Catalog::load_from_string("").value();
  return c;
}

// The byte offsets are 0 and 1 whatever the line, so two spans made here differ by file and line
// alone. A check that depends on offsets needs a span of its own.
Span at(const std::string& file, int32_t line) {
  Span s;
  s.file = Sym(file);
  s.start = Position{0, line, 0};
  s.stop = Position{1, line, 1};
  return s;
}

// An empty name leaves the slot out instead of adding an empty one. The code matters as much as
// the key: the same key under E0200 is expected to read as no stub at all.
Diagnostic stub(const std::string& name, const std::string& file, int32_t line) {
  Slots slots;
  if (!name.empty()) slots.emplace_back("name", name);
  return Diagnostic::make("E0100", "undefined_declaration", Severity::Error, at(file, line), slots);
}

TEST(SpecBlocking, SitesAndTitles) {
  struct {
    const char* line;
    // The first field is the name of a binding, the second the title of a construct line. nullopt
    // marks a line that opens no top-level item, such as an indented one or a comment.
    std::optional<SB::Site> site;
  } cases[] = {
      {"pub  total x = 1", SB::Site{"total", ""}},
      {"private", std::nullopt},
      {"pub 3", std::nullopt},
      {"pub data Shape = Circle", SB::Site{"data", ""}},
      {"  indented = 1", std::nullopt},
      {"-- a comment", std::nullopt},
      {"f' x = 1", SB::Site{"f'", ""}},
      {"M.f x = 1", SB::Site{"M.f", ""}},
      {"data Shape\t=  Circle | Square where", SB::Site{"", "data Shape = Circle | Square"}},
      {"data Shape = Aaaaaaaaaa | Bbbbbbbbbb | Cccccccccc | Dddddddddd | Eeeeeeeeee",
       SB::Site{"", "data Shape = Aaaaaaaaaa | Bbbbbbbbbb | Cccccccccc | D\xE2\x80\xA6"}},
  };
  // After pub the next word is taken as the name, even when it is data. In a title, runs of blanks
  // shrink to one, a trailing where is dropped, and a long text is cut and closed with an
  // ellipsis.
  for (const auto& c : cases) EXPECT_EQ(SB::site_of(c.line), c.site) << c.line;
  const auto sites = SB::toplevel_owners("\n\nf x = 1\n  where y = 2\ng = 3\n");
  EXPECT_EQ(SB::owner_lookup(sites, 1), SB::Site{});
  EXPECT_EQ(SB::owner_lookup(sites, 4), (SB::Site{"f", ""}));
  EXPECT_EQ(SB::owner_lookup(sites, 9), (SB::Site{"g", ""}));
}

TEST(SpecBlocking, SettingsComeBackOnEveryExit) {
  EXPECT_FALSE(SB::run_scope());
  SB::with_run_scope(true, [] {
    EXPECT_TRUE(SB::run_scope());
    // The two settings nest independently: when the inner call returns, the targets are empty
    // again while the run scope is still open.
    SB::with_gesture_targets({"f"}, [] { EXPECT_EQ(SB::gesture_targets(), std::vector<std::string>{"f"}); });
    EXPECT_TRUE(SB::gesture_targets().empty());
  });
  // Leaving by an exception must restore the setting as well. Otherwise later tests in this
  // process would read their stubs as if they were inside a run.
  EXPECT_THROW(SB::with_run_scope(true, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_FALSE(SB::run_scope());
}

// Each reading of an undefined declaration, inside the run scope, for the function f whose
// file holds f, its helper g (a stub f reaches), h and a construct line.
TEST(SpecBlocking, ReadingStubs) {
  const std::string file = "/b/Main.zorv";
  const std::string text =
      "f : Int -> Int\nf x = g x\n\ng : Int -> Int\n\nh : Int\nh = g 1\n\ndata T = A | B where\n  x = 1\n";
  // The stub tables outlive a single test, so they are emptied first; an entry left by an earlier
  // compilation could change the readings below.
  Pipeline::stub_tables_reset();
  auto owners = SB::owner_resolver(file, text);
  // The argument is a predicate that selects the roots. g is reported as reached only if that
  // predicate accepts f, so this also checks that the reading asks about the tested function.
  auto reach_g = [](const std::function<bool(Sym)>& root) {
    return root(Sym("f")) ? std::vector<Sym>{Sym("g")} : std::vector<Sym>{};
  };
  // The subject is built from the inside out: the function under test, then the owners of the
  // file's lines, then what the function reaches.
  const SB::TestSubject of_f = SB::with_reach(reach_g, SB::with_owners(file, owners, SB::subject_fn("f")));
  struct Case {
    const char* what;
    Diagnostic d;
    // Selects the checks made in the loop: pending compares message and scope, blocked compares
    // the message, and any other text expects Not_a_stub.
    const char* kind;  // "pending", "blocked", "none"
    std::string message;
    SB::Scope scope;
  } cases[] = {
      {"f itself", stub("f", file, 2), "pending", "f: not implemented yet", SB::Scope::Definition},
      {"g reached, inside f", stub("g", file, 2), "blocked", "g: not implemented yet", SB::Scope::Item},
      {"a hole inside h", stub("?", file, 7), "pending", "a \xE2\x80\x9C?\xE2\x80\x9D hole remains in h", SB::Scope::Item},
      {"not a stub", Diagnostic::make("E0200", "undefined_declaration", Severity::Error, at(file, 2), {{"name", "f"}}),
       "none", "", SB::Scope::Item},
  };
  SB::with_run_scope(true, [&] {
    for (const Case& c : cases) {
      const SB::StubReading r = SB::read_stub(bare(), of_f, c.d);
      if (std::string(c.kind) == "pending") {
        const auto* p = std::get_if<SB::Pending_stub>(&r);
        // A failed ASSERT returns from the enclosing function, which has to return void. Here that
        // is the lambda, so the checks after the run scope still execute.
        ASSERT_TRUE(p) << c.what;
        EXPECT_EQ(p->message, c.message) << c.what;
        EXPECT_EQ(p->scope, c.scope) << c.what;
      } else if (std::string(c.kind) == "blocked") {
        const auto* b = std::get_if<SB::Blocked_stub>(&r);
        ASSERT_TRUE(b) << c.what;
        EXPECT_EQ(b->message, c.message) << c.what;
      } else {
        EXPECT_TRUE(std::holds_alternative<SB::Not_a_stub>(r)) << c.what;
      }
    }
  });
  // Outside the run scope every stub waits.
  EXPECT_TRUE(std::holds_alternative<SB::Pending_stub>(SB::read_stub(bare(), of_f, stub("g", file, 2))));
  // With an empty function name and no uses, a stub inside the run scope is blocked; a hole
  // whose owner is not found is blocked too.
  SB::with_run_scope(true, [&] {
    EXPECT_TRUE(std::holds_alternative<SB::Blocked_stub>(SB::read_stub(bare(), SB::subject_fn(""), stub("g", file, 2))));
    EXPECT_TRUE(std::holds_alternative<SB::Blocked_stub>(SB::read_stub(bare(), SB::subject_fn("f"), stub("?", file, 2))));
  });
}

// The keys and their slots, through a catalogue that shows them.
TEST(SpecBlocking, KeysOfBlockedStubs) {
  const std::string file = "/b/Keys.zorv";
  const std::string text = "f : Int -> Int\nf x = g x\n\nh : Int\nh = g 1\n\ndata T = A | B where\n  x = g 2\n";
  // The templates print their slots, so the resulting text shows both which key was chosen and
  // what filled it.
  auto shown = errors::Catalog::load_from_string(
                   "[T0001.blocked_stub_here.full]\ntemplate = \"here {name} {fn}\"\n\n"
                   "[T0001.blocked_stub_via.full]\ntemplate = \"via {name} {via}\"\n")
                   .value();
  Pipeline::stub_tables_reset();
  const SB::TestSubject s = SB::with_reach(
      [](const std::function<bool(Sym)>&) { return std::vector<Sym>{Sym("g")}; },
      SB::with_owners(file, SB::owner_resolver(file, text), SB::subject_fn("f")));
  SB::with_run_scope(true, [&] {
    // std::get throws if the reading is another alternative, which fails the test without a
    // separate check of the kind.
    auto message = [&](int32_t line) { return std::get<SB::Blocked_stub>(SB::read_stub(shown, s, stub("g", file, line))).message; };
    EXPECT_EQ(message(2), "here g f");
    EXPECT_EQ(message(5), "via g h");
    EXPECT_EQ(message(8), "via g data T = A | B");
  });
}

// A declaration the degraded compilation left out is read with its rejection, also outside
// the run scope; its scope is the definition when it is the tested function.
TEST(SpecBlocking, RejectedDeclarationsCarryTheirDiagnostics) {
  auto catalog = errors::Catalog::load(errors::Locale::En);
  // The compilation below is run for what it leaves behind. Its result is discarded, and read_stub
  // later finds the rejection of f, which adds a string to an Int, in state the pipeline keeps.
  const CompileEnv env = Cli::load_env(catalog.value(), {});
  const std::string file = "/b/Rejected.zorv";
  (void)Pipeline::compile_program_degraded(env, file, "f : Int -> Int\nf x = x + \"a\"\n\ng : Int\ng = 2\n");
  (void)Pipeline::take_warnings();
  const SB::StubReading r = SB::read_stub(bare(), SB::subject_fn("f"), stub("f", file, 2));
  const auto* rejected = std::get_if<SB::Rejected_stub>(&r);
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->scope, SB::Scope::Definition);
  EXPECT_FALSE(rejected->rejection.empty());
  // Forgets the rejection of f, so that tests running later in this process do not meet it.
  Pipeline::stub_tables_reset();
}

TEST(SpecBlocking, UnboundNamesAndOracles) {
  auto unbound = [](std::vector<std::string> names) {
    std::vector<Diagnostic> ds;
    for (const std::string& n : names)
      ds.push_back(Diagnostic::make("E0200", "unbound_variable", Severity::Error, Span::none, {{"name", n}}));
    return ds;
  };
  // Ref becomes the module of reference answers for f. A missing name inside it (Ref.size) means
  // there is no reference, while a missing Ref itself blocks the item.
  const SB::TestSubject graded = SB::with_oracle("Ref", SB::subject_fn("f"));
  EXPECT_TRUE(std::holds_alternative<SB::Other>(SB::classify_unbound(graded, {})));
  EXPECT_TRUE(std::holds_alternative<SB::No_reference>(SB::classify_unbound(graded, unbound({"Ref.size"}))));
  EXPECT_TRUE(std::holds_alternative<SB::Blocked>(SB::classify_unbound(graded, unbound({"Ref"}))));
  // M.f counts as the tested f, and one such name is enough to make the item pending, even beside
  // the unrelated zz.
  EXPECT_TRUE(std::holds_alternative<SB::Pending>(SB::classify_unbound(graded, unbound({"M.f", "zz"}))));
  // The names come back sorted and without duplicates.
  EXPECT_EQ(SB::unbound_names(unbound({"b", "a", "b"})), (std::vector<std::string>{"a", "b"}));
  // A qualifier on one side only is ignored; when both names carry one, the qualifiers must agree.
  EXPECT_TRUE(SB::same_decl("M.f", "f"));
  EXPECT_FALSE(SB::same_decl("M.f", "N.f"));
  EXPECT_TRUE(SB::same_decl("f", "f"));
}

TEST(SpecBlocking, Messages) {
  EXPECT_FALSE(SB::pending_message(bare(), {}));
  EXPECT_EQ(SB::pending_text(bare(), {}), "waiting: this test uses code that is not written yet");
  // The literals are split after \x9C because a hex escape takes in every hex digit that follows:
  // unsplit, the letters a and b would become part of the escape.
  EXPECT_EQ(SB::pending_text(bare(), {"a", "b"}),
            "\xE2\x80\x9C" "a\xE2\x80\x9D, \xE2\x80\x9C" "b\xE2\x80\x9D is not written yet \xE2\x80\x94 this test is waiting for it");
  EXPECT_EQ(SB::rejected_message(bare(), "alone", {}), "alone");
  auto shown = errors::Catalog::load_from_string(
                   "[T0001.budget_time_hint.full]\ntemplate = \"time {suggest}\"\n\n"
                   "[T0001.budget_steps_hint.full]\ntemplate = \"steps {suggest}\"\n")
                   .value();
  struct {
    const char* ms;
    // The suggestion is ten times the budget, in the largest unit that divides it evenly: 6000 ms
    // gives 60000 ms, hence 1min, and 125 ms gives 1250ms. Zero divides evenly by a minute, hence
    // 0min. An unreadable budget falls back to 30s.
    const char* want;
  } budgets[] = {{"6000", "time 1min"}, {"2500", "time 25s"}, {"125", "time 1250ms"}, {"0", "time 0min"}, {"x", "time 30s"}};
  for (const auto& b : budgets) {
    const Diagnostic limit = Diagnostic::make("E0100", "budget_time", Severity::Error, Span::none, {{"budget_ms", b.ms}});
    EXPECT_EQ(SB::timeout_hint(shown, limit, SB::Limit_kind::time), b.want) << b.ms;
  }
  // Without a budget slot the fallback of 30s applies too, and the limit kind selects the steps
  // template.
  const Diagnostic steps = Diagnostic::make("E0100", "budget_steps", Severity::Error, Span::none, {});
  EXPECT_EQ(SB::timeout_hint(shown, steps, SB::Limit_kind::other), "steps 30s");
}

TEST(SpecUses, ProbesAndTheirNames) {
  SpecProperty p;
  p.binders = {PropertyBinder{"x", std::nullopt, std::nullopt, {}}, PropertyBinder{"y", std::nullopt, std::nullopt, {}}};
  p.shape = Spec_block::Holds{"f x y"};
  EXPECT_EQ(Spec_uses::probe_of_property(p), "\\x -> \\y -> (f x y)");
  // The bounds of a range join the body in a tuple, so the names they use are part of the probe.
  // The blank guard set next adds no component.
  p.binders[0].range = Spec_block::Range{"lo", "hi"};
  p.guard = " ";
  EXPECT_EQ(Spec_uses::probe_of_property(p), "\\x -> \\y -> (lo, hi, f x y)");
  SpecExample e;
  e.lhs = "g 1";
  e.rhs = "2";
  EXPECT_EQ(Spec_uses::probe_of_example(e), "__sonde = ((g 1), (2))");
  // A bare example has no right side to compare, so the rhs still set from above is left out of
  // the probe.
  e.bare = true;
  EXPECT_EQ(Spec_uses::probe_of_example(e), "__sonde = (g 1)");
  EXPECT_EQ(Spec_uses::probe_of_do({"a <- b", "c"}, ""), "__sonde = do\n    a <- b\n    c");
  const auto syntax = Syntax_def::load_default().value();
  // The result is sorted and mixes operators with names. The literal 1 and the probe's own __sonde
  // are not in it.
  EXPECT_EQ(Spec_uses::probe_uses(*syntax, "__sonde = ((g 1 + h), (k))"), (std::vector<std::string>{"+", "g", "h", "k"}));
  // a probe the analysis cannot read still gives its operators
  const std::vector<std::string> broken = Spec_uses::probe_uses(*syntax, "__sonde = ((g 1 +* ), (k");
  EXPECT_NE(std::find(broken.begin(), broken.end(), "+*"), broken.end());
}

}  // namespace
}  // namespace zorv
