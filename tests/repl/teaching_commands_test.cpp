// The session's teaching commands (`:trace`, `:calls`, `:def`, `:doc`, `:search`,
// `:clauses`) over the shipped Prelude, tracer and interpreter.
#include <gtest/gtest.h>

#include "repl/repl_fixture.h"

namespace zorv::Repl {
namespace {

using testing_fixture::count;
using testing_fixture::Output;
using testing_fixture::run_inputs;

const std::string fact_source = "fact : Int -> Int\nfact 0 = 1\nfact n = n * fact (n - 1)\n";

// The shape of the arguments alone decides between help and running. `:trace on` runs but `:trace
// on fact` does not, `:def` takes one name with or without `all`, and trailing spaces after `:s`
// count as no argument.
TEST(ReplTeaching, CommandShapes) {
  Session session = testing_fixture::session();
  // Set directly instead of entered as inputs, so the commands have to work from the session's
  // text alone.
  session.session_source = fact_source;
  // (input, the command whose help it prints, or "" when it runs)
  const std::pair<const char*, const char*> cases[] = {
      {":trace", "trace"},       {":tr full", "trace"},     {":trace on fact", "trace"},
      {":calls fact", "calls"},  {":c", "calls"},           {":def", "def"},
      {":def a b", "def"},       {":def all a b", "def"},   {":doc", "doc"},
      {":doc pub fact", "doc"},  {":search", "search"},     {":s    ", "search"},
      {":trace fact 1", ""},     {":trace on", ""},         {":calls fact fact 1", ""},
      {":def all", ""},          {":doc all fact", ""},     {":d fact", ""},
  };
  for (const auto& [input, help] : cases) {
    Output o = run_inputs(session, {input});
    // An empty string marks a command that runs; its exact output is left open, and an error
    // message also counts as an answer.
    if (*help) {
      EXPECT_EQ(o.out, *command_help(session, help) + "\n") << input;
      EXPECT_EQ(o.err, "") << input;
    } else {
      EXPECT_NE(o.out + o.err, *command_help(session, "trace") + "\n") << input;
      EXPECT_FALSE(o.out.empty() && o.err.empty()) << input;
    }
  }
}

// A trace ends with the value it reached, and the interpreter's result for the same expression
// decides whether a note is added. For `fact 3` both give 3 * 2 * 1 * 1 = 6.
TEST(ReplTeaching, TraceIsCheckedAgainstTheInterpreter) {
  Session session = testing_fixture::session();
  session.session_source = fact_source;
  Output ok = run_inputs(session, {":trace fact 3"});
  EXPECT_EQ(ok.err, "");
  ASSERT_FALSE(ok.out.empty());
  EXPECT_TRUE(ok.out.ends_with("6\n")) << ok.out;
  // The session's notes open with this bracket, so its absence means the two results agreed and no
  // note was printed.
  EXPECT_EQ(ok.out.find("⟨"), std::string::npos) << ok.out;

  // The first word names the function to watch and the rest is the expression. `fact 3` calls
  // itself down to the base case, giving four lines: for 3, 2, 1 and 0.
  Output calls = run_inputs(session, {":calls fact fact 3"});
  EXPECT_EQ(count(calls.out, "fact "), 4u) << calls.out;

  // Functions cannot be compared: the lines, then the unchecked note.
  Output fn = run_inputs(session, {":trace (\\x -> x + 1)"});
  EXPECT_TRUE(fn.out.ends_with("⟨result not checked⟩\n")) << fn.out;
}

TEST(ReplTeaching, UnfaithfulTraceShowsOnlyTheNote) {
  // The tracer reads the Prelude's text while the interpreter runs the compiled Prelude: a
  // text whose `id` answers 0 makes the two disagree on `id 5`.
  for (bool with_labels : {true, false}) {
    Session session = testing_fixture::session();
    // Only the text changes; the compiled environment from the fixture stays as it was, so the
    // tracer gets 0 and the interpreter 5.
    session.prelude_text = "id : Int -> Int\nid x = 0\n";
    // With an empty English catalogue the label is missing, and the note falls back to a fixed
    // French text without the two values.
    if (!with_labels) session.catalog_en = errors::Catalog{};
    Output o = run_inputs(session, {":trace id 5"});
    // The whole output is compared, so no line of the wrong trace may come before the note.
    EXPECT_EQ(o.out, with_labels ? "⟨unfaithful trace: the trace gives `0`, the interpreter `5`⟩\n"
                                 : "⟨trace infidèle⟩\n");
  }
}

// A name can have several versions at once. `:def` shows all of them, while `:doc` shows one and
// counts the others unless `all` is given.
TEST(ReplTeaching, DefinitionsAndDocumentationOfVersions) {
  Session session = testing_fixture::session();
  session.prelude_text = "namespace List\n  -- | Applies a function to every element.\n"
                         "  map : (a -> b) -> List a -> List b\n"
                         "  map _ Nil = Nil\n  map f (x :: xs) = f x :: List.map f xs\n";
  Output redefined = run_inputs(session, {"map f xs = xs"});
  ASSERT_EQ(redefined.err, "");
  // List.map, String.map and the session's: three titled blocks between empty lines.
  Output def = run_inputs(session, {":def map"});
  EXPECT_EQ(count(def.out, "── "), 3u) << def.out;
  // Three blocks have two gaps. `count` sees overlaps, so one extra empty line anywhere would also
  // raise this number.
  EXPECT_EQ(count(def.out, "\n\n"), 2u) << def.out;
  EXPECT_NE(def.out.find("map f xs = xs"), std::string::npos) << def.out;

  Output doc = run_inputs(session, {":doc map"});
  EXPECT_NE(doc.out.find("Applies a function to every element."), std::string::npos) << doc.out;
  // Three versions less the one shown leave two.
  EXPECT_TRUE(doc.out.ends_with("⟨2 more versions: :doc all NAME shows them all⟩\n")) << doc.out;
  Output all = run_inputs(session, {":doc all map"});
  // The newline put in front lets a title on the very first line match as well.
  EXPECT_EQ(count("\n" + all.out, "\n-- "), 3u) << all.out;  // one title line a version
  EXPECT_EQ(all.out.find("more version"), std::string::npos) << all.out;

  // An unknown name is answered with a note on standard output, not with an error.
  Output unknown = run_inputs(session, {":def nowhere", ":doc nowhere"});
  EXPECT_EQ(unknown.out,
            "⟨no definition of `nowhere`⟩\n"
            "⟨`nowhere` is not declared in the session, the Prelude or the loaded modules⟩\n");
}

// The header line goes and its body moves left by two columns; a line at column zero ends the
// block, and indentation outside a namespace is kept. Every piece between newlines is written back
// with its own newline, including the empty one after a final newline, so "" becomes "\n".
TEST(ReplTeaching, NamespacesAreFlattened) {
  const std::pair<const char*, const char*> cases[] = {
      {"namespace A\n  f : Int\n  f = 1\n\ng = 2\n", "f : Int\nf = 1\n\ng = 2\n\n"},
      {"namespace A\n  f = 1\nnamespace B\n  g = 2", "f = 1\ng = 2\n"},
      {"x = 1\n  y\n", "x = 1\n  y\n\n"},
      {"", "\n"},
  };
  for (const auto& [text, flat] : cases) EXPECT_EQ(flatten_namespaces(text), flat) << text;

  // The short name finds a declaration inside a namespace, and its documentation is printed
  // without the comment marker.
  Session session = testing_fixture::session();
  session.session_source = "namespace Geo\n  -- | The area.\n  area : Int -> Int\n  area x = x * x\n";
  Output o = run_inputs(session, {":doc area"});
  EXPECT_EQ(o.out, "area : Int -> Int\n  The area.\n");
}

// `f` and `g` are all that the session declares, so naming both must print the same as naming
// none, and naming one must print less.
TEST(ReplTeaching, ClausesOfTheSessionRestrictedByName) {
  Session session = testing_fixture::session();
  session.session_source = "f : Int -> Int\nf 0 = 1\nf n = 2\n\ng : Int -> Int\ng 0 = 0\ng n = n\n";
  Output every = run_inputs(session, {":clauses"});
  Output two_words = run_inputs(session, {":clauses f g"});
  Output one = run_inputs(session, {":clauses g"});
  EXPECT_EQ(every.out, two_words.out);
  EXPECT_NE(every.out.find("f"), std::string::npos);
  EXPECT_LT(one.out.size(), every.out.size()) << one.out;

  // The text has to type-check before clauses can be shown; otherwise the errors go to standard
  // error and nothing is printed on standard output.
  Session broken = testing_fixture::session();
  broken.session_source = "h : Int\nh = \"no\"\n";
  Output failed = run_inputs(broken, {":clauses"});
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("error"), std::string::npos);
}

}  // namespace
}  // namespace zorv::Repl
