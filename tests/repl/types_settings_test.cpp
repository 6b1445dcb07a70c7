// Constraint contexts shown by `:type`, and what `:set` and `:lang` keep in the personal
// settings of an interactive session.
#include <gtest/gtest.h>

#include "core/core_type.h"
#include "repl/repl_fixture.h"

namespace zorv::Repl {
namespace {

CoreType var(const char* name) { return Core::ty_var(Sym(name)); }
// A predicate pairs an interface with its argument types; here there is one argument, a variable.
Predicate pred(const char* iface, const char* arg) { return {Sym(iface), {var(arg)}}; }

// Keeps the order it is given, so the expected strings also check the order that
// `minimize_predicates` returns. An empty context gives "".
std::string shown(const std::vector<Predicate>& cs) {
  std::string out;
  for (const Predicate& p : cs) out += (out.empty() ? "" : ", ") + Core::pp_predicate(p.first, p.second);
  return out;
}

// A predicate is dropped only if a duplicate or a subinterface on the same variable covers it: `Eq
// a` goes beside `Ord a` but stays beside `Ord b`. In the longest case both `Eq a` fall to `Ord
// a`, leaving "Ord a, Show b".
TEST(ReplTypes, ContextsDropWhatASuperclassImplies) {
  const IfaceEnv& ifaces = *testing_fixture::prelude_env().iface_env;
  // The candidate superclass comes first, the interface whose ancestors are searched second. The
  // table below depends on this relation in the Prelude, hence the ASSERT.
  ASSERT_TRUE(is_super(ifaces, Sym("Eq"), Sym("Ord")));
  EXPECT_FALSE(is_super(ifaces, Sym("Ord"), Sym("Eq")));
  EXPECT_FALSE(is_super(ifaces, Sym("Eq"), Sym("NoSuchInterface")));
  struct Case {
    std::vector<Predicate> in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{pred("Eq", "a"), pred("Ord", "a")}, "Ord a"},
      {{pred("Ord", "b"), pred("Eq", "a")}, "Eq a, Ord b"},
      {{pred("Show", "a"), pred("Show", "a")}, "Show a"},
      {{pred("Show", "b"), pred("Eq", "a"), pred("Ord", "a"), pred("Eq", "a")}, "Ord a, Show b"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(minimize_predicates(ifaces, c.in)), c.out);
}

// `:type` shows the type with the interfaces its variables need, not the one defaulting would
// give a value: a definition without signature keeps its variables open, and so does a line.
TEST(ReplTypes, TypesKeepTheirConstraints) {
  struct Case {
    std::vector<std::string> inputs;
    std::string out;
  };
  // Running `square 2.5` after `:type square` shows that asking for the type did not fix the
  // variable: the result is 6.25. In `\x -> x + 1` the literal adds FromNat to the Additive of the
  // sum, and two constraints take parentheses where one does not.
  const std::vector<Case> cases = {
      {{"square x = x * x", ":type square", "square 2.5"}, "Multiplicative a => a -> a\n6.25\n"},
      {{":type \\x -> x == x"}, "Eq a => a -> Bool\n"},
      {{":type \\x -> x + 1"}, "(Additive a, FromNat a) => a -> a\n"},
      {{"twice : Int -> Int", "twice x = 2 * x", ":type twice"}, "Int -> Int\n"},
      {{":type show"}, "Show a => a -> String\n"},
      {{":type String.length \"abc\""}, "Int\n"},
  };
  for (const Case& c : cases) {
    // A fresh session for each case keeps definitions apart; `reset_state` below does the same for
    // the state that sessions share.
    Session session = testing_fixture::session();
    const testing_fixture::Output o = testing_fixture::run_inputs(session, c.inputs);
    EXPECT_EQ(o.out, c.out) << c.inputs.back();
    EXPECT_EQ(o.err, "") << c.inputs.back();
    reset_state();
  }
}

// A and B each name the other as superclass. Looking for C from A goes to B and back to A, so the
// search must stop at an interface it has already visited or it would never return.
TEST(ReplTypes, SuperclassCycleEnds) {
  IfaceEnv ifaces;
  ifaces.interfaces.set(Sym("A"), InterfaceInfo{Sym("A"), {}, {Sym("B")}, {}, {}, {}});
  ifaces.interfaces.set(Sym("B"), InterfaceInfo{Sym("B"), {}, {Sym("A")}, {}, {}, {}});
  EXPECT_FALSE(is_super(ifaces, Sym("C"), Sym("A")));
  EXPECT_TRUE(is_super(ifaces, Sym("B"), Sym("A")));
}

// Both kinds of session apply the settings, but only an interactive one writes them, and then only
// some: the run limit, `search.all` and `:lang both` leave no entry.
TEST(ReplSettings, InteractiveSessionsKeepDisplaySettingsAndLanguage) {
  for (const bool interactive : {true, false}) {
    Session session = testing_fixture::session();
    session.interactive = interactive;
    std::vector<std::pair<std::string, std::string>> written;
    // Takes the place of the settings writer and records the calls in order.
    session.write_setting = [&](std::string_view key, const std::string& value) {
      written.emplace_back(std::string(key), value);
    };
    testing::internal::CaptureStdout();
    // The order matters: `:lang FR` sets the locale, then `:lang both` clears `display_lang` but
    // leaves the locale French. Words such as `ON` and `FR` are accepted in capitals and written
    // in lower case.
    for (const char* line : {":set trace.sugar on", ":set search.all ON", ":set run.max_depth 9", ":lang FR",
                             ":lang both", ":set printer display"})
      handle_input(session, line);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(session.trace_sugar);
    EXPECT_EQ(session.locale, errors::Locale::Fr);
    EXPECT_FALSE(session.display_lang.has_value());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"trace_sugar", "on"}, {"locale", "fr"}, {"printer", "display"}};
    EXPECT_EQ(written, interactive ? expected : decltype(written){});
    // The depth limit set above is held outside the session, so without this it would carry over
    // into the next round and later tests.
    reset_state();
  }
}

}  // namespace
}  // namespace zorv::Repl
