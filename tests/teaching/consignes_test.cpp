// Definition facts of small programs and the structural checks read from them; the gate.
#include "teaching/consignes.h"

#include <gtest/gtest.h>

#include "teaching/consignes_gate.h"
#include "teaching_fixture.h"

namespace zorv::Consignes {
namespace {

namespace B = Consignes_banque;
using Files = std::vector<std::pair<std::string, std::string>>;

// Extracts facts about each definition from small programs and checks instructions against them:
// recursion, patterns, number of clauses, names used or avoided, helpers. of parses the files into
// ProgramFacts, run looks up one function and evaluates one check, and shown writes the outcome as
// a short string that the tables compare. An outcome is respected, not respected with a witness,
// waiting, or undetermined with a reason. Later tests look at the facts themselves: name
// resolution between files, unreadable files, homonyms and cycles. The last test covers the gate
// computed from test counts.
std::string names(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// A failed Result and an outcome end up in the same string space, so a row can expect either one.
// The witness or reason is part of the string, which means a right verdict with the wrong names
// still fails.
std::string shown(const Result<Outcome, std::string>& r) {
  if (!r.ok()) return "error: " + r.error();
  struct V {
    std::string operator()(const Respected&) const { return "respected"; }
    std::string operator()(const Waiting&) const { return "waiting"; }
    std::string operator()(const Not_respected& n) const {
      return "not " + std::visit(
                          [](const auto& w) -> std::string {
                            using T = std::decay_t<decltype(w)>;
                            // The final else reads `names` from whatever witness is left. A new
                            // witness type with such a member would be printed as "helpers", and
                            // one without it would not compile, so give it a branch of its own.
                            if constexpr (std::is_same_v<T, No_self_call>) return "no_self_call";
                            else if constexpr (std::is_same_v<T, No_pattern>) return "no_pattern";
                            else if constexpr (std::is_same_v<T, Clause_report>) return "clause_report";
                            else if constexpr (std::is_same_v<T, Cycle_via>) return "cycle " + names(w.names);
                            else if constexpr (std::is_same_v<T, Clause_count_found>)
                              return "count " + std::to_string(w.n);
                            else if constexpr (std::is_same_v<T, Missing>) return "missing " + names(w.names);
                            else if constexpr (std::is_same_v<T, Present>) return "present " + names(w.names);
                            else return "helpers " + names(w.names);
                          },
                          n.witness);
    }
    std::string operator()(const Undetermined& u) const {
      return "undetermined " + std::visit(
                                   [](const auto& r) -> std::string {
                                     using T = std::decay_t<decltype(r)>;
                                     if constexpr (std::is_same_v<T, No_reason>) return "none";
                                     else if constexpr (std::is_same_v<T, Infix>) return "infix " + names(r.names);
                                     else if constexpr (std::is_same_v<T, Out_of_file>)
                                       return "elsewhere " + names(r.names);
                                     else return "unreadable " + names(r.files);
                                   },
                                   u.reason);
    }
  };
  return std::visit(V{}, r.value());
}

ProgramFacts of(const Files& files) { return facts(teaching_test::syntax_ptr(), files); }

const std::string fact_src =
    "fact : Int -> Int\n"
    "fact 0 = 1\n"
    "fact n = n * fact (n - 1)\n"
    "  examples\n"
    "    fact 3 === 6\n";

// Neither function calls itself directly; each reaches itself only through the other. This
// separates the direct test of Recursive from the cycle search of Not_recursive.
const std::string parity_src =
    "even : Int -> Bool\n"
    "even 0 = True\n"
    "even n = odd (n - 1)\n"
    "\n"
    "odd : Int -> Bool\n"
    "odd 0 = False\n"
    "odd n = even (n - 1)\n";

// f reaches map and inc only through g, h keeps its helper in a where block, `later` still holds a
// hole, and `unwritten` has a signature and no equation. The other functions vary the clauses and
// the places where a pattern may stand. Changing a call here can move the expected result of
// several rows.
const std::string helpers_src =
    "f : List Int -> List Int\n"
    "f xs = g xs\n"
    "  examples\n"
    "    f [] === []\n"
    "\n"
    "g : List Int -> List Int\n"
    "g xs = map inc xs\n"
    "\n"
    "inc : Int -> Int\n"
    "inc x = x + 1\n"
    "\n"
    "h : List Int -> Int\n"
    "h xs = go xs 0\n"
    "  where\n"
    "    go ys acc = acc\n"
    "    k = 3\n"
    "\n"
    "later : Int -> Int\n"
    "later x = ?\n"
    "\n"
    "unwritten : Int -> Int\n"
    "\n"
    "cnt : List Int -> Int\n"
    "cnt xs = length xs + later 1\n"
    "\n"
    "three : Int -> Int\n"
    "three 0 = 0\n"
    "three 1 = 1\n"
    "three n = n\n"
    "\n"
    "plain : Int -> Int\n"
    "plain x = x\n"
    "\n"
    "named : (x : Int) -> Int\n"
    "named x = x\n"
    "\n"
    "asp : List Int -> Int\n"
    "asp whole@(y :: ys) = y\n"
    "asp _ = 0\n"
    "\n"
    "cased : Maybe Int -> Int\n"
    "cased m = case m of\n"
    "  Just v -> v\n"
    "  Nothing -> 0\n";

struct RunCase {
  Files files;
  std::string fn;
  B::StructuralCheck check;
  std::string want;
};

TEST(Consignes, RunTable) {
  const Files fact{{"fact.zorv", fact_src}};
  const Files parity{{"p.zorv", parity_src}};
  const Files helpers{{"h.zorv", helpers_src}};
  // Use and Without look through auxiliaries: f calls g, and g calls map, so `Use map` holds for
  // f. Recursive wants a direct self call, so even fails it, while Not_recursive follows even to
  // odd and back and names both. The cnt rows show what an unfinished callee does: the length
  // already written breaks Without at once, yet Use still waits because `later` has a hole. A
  // plain or named parameter is no pattern; a case expression or an as-pattern counts as one.
  const std::vector<RunCase> cases = {
      {fact, "fact", B::Recursive{}, "respected"},
      {fact, "fact", B::Not_recursive{}, "not cycle fact"},
      {fact, "fact", B::Clause_count{2}, "respected"},
      {fact, "fact", B::Pattern_matching{}, "respected"},
      {fact, "nope", B::Recursive{}, "error: la consigne vise « nope », qui n'est définie dans aucun fichier lu"},
      {parity, "even", B::Recursive{}, "not no_self_call"},
      {parity, "even", B::Not_recursive{}, "not cycle even,odd"},
      {helpers, "f", B::Use{{"map"}}, "respected"},
      {helpers, "f", B::Use{{"List.map"}}, "respected"},
      {helpers, "f", B::Use{{"filter"}}, "not missing filter"},
      {helpers, "f", B::Without{{"map", "inc"}}, "not present map,inc"},
      {helpers, "f", B::No_helpers{}, "not helpers g"},
      {helpers, "f", B::Not_recursive{}, "respected"},
      {helpers, "h", B::No_helpers{}, "not helpers go"},
      {helpers, "later", B::Recursive{}, "waiting"},
      {helpers, "unwritten", B::Pattern_matching{}, "waiting"},
      {helpers, "unwritten", B::Use{{"map"}}, "waiting"},
      {helpers, "cnt", B::Without{{"length"}}, "not present length"},
      {helpers, "cnt", B::Use{{"length"}}, "waiting"},
      {helpers, "three", B::Clause_count{2}, "not count 3"},
      {helpers, "plain", B::Pattern_matching{}, "not no_pattern"},
      {helpers, "named", B::Pattern_matching{}, "not no_pattern"},
      {helpers, "asp", B::Pattern_matching{}, "respected"},
      {helpers, "cased", B::Pattern_matching{}, "respected"},
      {helpers, "plain", B::No_helpers{}, "respected"},
  };
  for (const auto& c : cases) {
    const ProgramFacts f = of(c.files);
    EXPECT_EQ(shown(run(f, c.fn, c.check)), c.want) << c.fn << " in " << c.files.front().first;
  }
}

TEST(Consignes, SpecItemsStopTheExploration) {
  // g has its own examples: it is part of the exercise, not an auxiliary of f.
  const std::string src =
      "f : List Int -> List Int\n"
      "f xs = g xs\n"
      "\n"
      "g : List Int -> List Int\n"
      "g xs = map (\\x -> x) xs\n"
      "  examples\n"
      "    g [] === []\n";
  const ProgramFacts f = of({{"s.zorv", src}});
  // f does call g and g does call map, but the search stops at g, so map counts as missing. Remove
  // the examples under g and this becomes the situation of helpers_src, where the same check is
  // respected.
  EXPECT_EQ(shown(run(f, "f", B::Use{{"map"}})), "not missing map");
  EXPECT_EQ(shown(run(f, "f", B::No_helpers{})), "respected");
}

TEST(Consignes, FactsOfFilesAndResolution) {
  // Three readable files followed by two broken ones. b imports a under an alias, c uses g without
  // importing anything, and the last two fail at different stages, the lexer and the parser.
  const Files files = {
      {"a.zorv", "module Outils\n\ng : Int -> Int\ng x = x\n"},
      {"b.zorv",
       "module Main\nimport Outils as O\n\nf : Int -> Int\nf x = O.g x + h x\n\nh : Int -> Int\nh x = x\n"},
      {"c.zorv", "k : Int -> Int\nk x = g x\n"},
      {"bad.zorv", "x = \"open\n"},
      {"worse.zorv", "f x = = =\n"},
  };
  const ProgramFacts f = of(files);
  // c.zorv has no module line and gets no entry here, so positions in this list do not match
  // positions in the file list.
  EXPECT_EQ(f.modules, (std::vector<std::pair<std::string, std::string>>{{"a.zorv", "Outils"}, {"b.zorv", "Main"}}));
  // The imports do have one entry for each of the five files, the unreadable ones included, which
  // is why index 1 below is b.zorv.
  ASSERT_EQ(f.imports.size(), 5u);
  // An import with an alias can be reached under both names, hence two pairs leading to the same
  // module.
  EXPECT_EQ(f.imports[1].second,
            (std::vector<std::pair<std::string, std::string>>{{"Outils", "Outils"}, {"O", "Outils"}}));
  ASSERT_EQ(f.failed_files.size(), 2u);
  EXPECT_EQ(f.failed_files[0], "bad.zorv (lexe)");
  // Only the prefix is compared, because the parser's own message follows it. The checks at the
  // end of this test reuse the stored string and so do not depend on its wording.
  EXPECT_EQ(f.failed_files[1].rfind("worse.zorv (parse : ", 0), 0u) << f.failed_files[1];
  const DefFacts* fd = find_def(f, "f");
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(fd->file, "b.zorv");
  // Uses keep the name as written, qualifier included, and operators count as uses. The parameter
  // x is not listed.
  EXPECT_EQ(names(fd->uses), "+,O.g,h");
  const DefFacts* via = resolve_use(f, *fd, "O.g");
  ASSERT_NE(via, nullptr);
  EXPECT_EQ(via->file, "a.zorv");
  const DefFacts* kd = find_def(f, "k");
  ASSERT_NE(kd, nullptr);
  // g exists in a.zorv, but c.zorv does not import that module, so the use has no target. It is
  // still reported as a name defined elsewhere, which keeps it apart from a name no file defines.
  EXPECT_EQ(resolve_use(f, *kd, "g"), nullptr);
  EXPECT_EQ(cross_file_names(f, *kd), (std::vector<std::string>{"g"}));
  // Unreadable files leave what the readable ones decide, then make the rest undetermined.
  EXPECT_EQ(shown(run(f, "k", B::Not_recursive{})), "undetermined unreadable bad.zorv (lexe)," + f.failed_files[1]);
  EXPECT_EQ(shown(run(f, "k", B::No_helpers{})), "undetermined unreadable bad.zorv (lexe)," + f.failed_files[1]);
}

TEST(Consignes, FactsOfOneDefinition) {
  const std::string src =
      "infixl 6 <+>\n"
      "(<+>) : Int -> Int -> Int\n"
      "a <+> b = a + b\n"
      "\n"
      "f : (n : Int) -> Int -> Int\n"
      "f n m = n <+> m <.> 1\n"
      "  where\n"
      "    x <.> y = x\n"
      "    twice = \\z -> z\n"
      "\n"
      "sig : Int -> Int\n";
  const ProgramFacts f = of({{"o.zorv", src}});
  const DefFacts* d = find_def(f, "f");
  ASSERT_NE(d, nullptr);
  // One entry per parameter of the signature, empty when the parameter has no name. The result
  // type is not counted, so two arrows give two entries and not three.
  EXPECT_EQ(d->signature_params, (std::vector<std::optional<std::string>>{"n", std::nullopt}));
  EXPECT_EQ(names(d->local_operators), "<.>");
  // A local operator is a helper too and appears in both lists. `twice` takes no parameter on its
  // left side but is bound to a lambda, and that is enough to count.
  EXPECT_EQ(names(d->local_helpers), "<.>,twice");
  EXPECT_TRUE(std::find(d->uses.begin(), d->uses.end(), "<+>") != d->uses.end());
  const DefFacts* s = find_def(f, "sig");
  ASSERT_NE(s, nullptr);
  // A signature without equations still produces a definition, marked unfinished, so find_def does
  // not return null for it.
  EXPECT_EQ(s->equation_count, 0);
  EXPECT_TRUE(unfinished(*s));
}

TEST(Consignes, HomonymsInTwoFiles) {
  const Files files = {{"one.zorv", "f : Int -> Int\nf x = x\n"},
                       {"two.zorv", "f : Int -> Int\nf x = f x\n\ng : Int -> Int\ng x = f x\n"}};
  const ProgramFacts f = of(files);
  // A lookup by bare name takes the first file in the given order.
  EXPECT_EQ(find_def(f, "f")->file, "one.zorv");
  const DefFacts* g = find_def(f, "g");
  ASSERT_NE(g, nullptr);
  // Resolving from a use is different: g sits in two.zorv, so the f of its own file comes before
  // the one in one.zorv.
  EXPECT_EQ(resolve_use(f, *g, "f")->file, "two.zorv");
  // run starts from the lookup by name and therefore judges the f of one.zorv, which is not
  // recursive, although its homonym in two.zorv calls itself.
  EXPECT_EQ(shown(run(f, "f", B::Recursive{})), "not no_self_call");
}

TEST(Consignes, CyclesAreFoundOnlyThroughTheStart) {
  const std::string src =
      "f : Int -> Int\nf x = g x\n\n"
      "g : Int -> Int\ng x = h x\n\n"
      "h : Int -> Int\nh x = g x\n";
  const ProgramFacts f = of({{"c.zorv", src}});
  // f leads into the loop between g and h but is not part of it, so no cycle is reported for f.
  // Starting from g gives g,h: the starting name comes first and is not repeated at the end.
  EXPECT_EQ(find_cycle(f, false, *find_def(f, "f")), std::nullopt);
  EXPECT_EQ(find_cycle(f, false, *find_def(f, "g")), (std::vector<std::string>{"g", "h"}));
}

TEST(ConsignesGate, OfCounts) {
  using namespace Consignes_gate;
  auto shown_gate = [](const Gate& g) {
    return std::visit(
        [](const auto& x) -> std::string {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, No_tests>) return "no tests";
          else if constexpr (std::is_same_v<T, Failing>)
            return "failing " + std::to_string(x.failed) + "/" + std::to_string(x.total);
          else if constexpr (std::is_same_v<T, Pending>)
            return "pending " + std::to_string(x.pending) + "/" + std::to_string(x.total);
          else return "open " + std::to_string(x.passed);
        },
        g);
  };
  // The arguments are passed, pending, failed, a fourth count, and the total: 10 passed and 2
  // pending out of 12 give "pending 2/12".
  EXPECT_EQ(shown_gate(of_counts(10, 2, 0, 0, 12)), "pending 2/12");
  // Tests that fall only under the fourth count neither fail nor wait, so the gate opens with 0
  // passed. It is the total of 0 on the next line that means there are no tests.
  EXPECT_EQ(shown_gate(of_counts(0, 0, 0, 3, 3)), "open 0");
  EXPECT_EQ(shown_gate(of_counts(0, 0, 0, 0, 0)), "no tests");
  // Failures come before pending tests: with 5 pending and 1 failed out of 10, only the failure is
  // reported.
  EXPECT_EQ(shown_gate(of_counts(4, 5, 1, 0, 10)), "failing 1/10");
  EXPECT_EQ(shown_gate(of_reports({})), "no tests");
}

}  // namespace
}  // namespace zorv::Consignes
