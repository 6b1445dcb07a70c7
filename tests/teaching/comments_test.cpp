// Comments left where a stripped solution was, which the teacher must classify.
#include <gtest/gtest.h>

#include "teaching/sujet_plan.h"
#include "teaching_fixture.h"

namespace zorv::Sujet_plan {
namespace {

// Runs a teacher's source through the stripping step and checks which comments are handed back for
// classification, with their line and exercise. classify computes the plan first and then passes
// the same text with that plan to commentaires_a_classer. A Refusal is thrown as an exception, so
// it fails the test and cannot pass for an empty list. show flattens the items into one string,
// which lets each table row state its whole expected result, "" meaning that nothing is asked.
std::vector<CommentToClassify> classify(const std::string& text) {
  Outcome o = strip_plan({}, no_masking, teaching_test::syntax(), "C.zorv", text);
  if (auto* r = std::get_if<Refusal>(&o)) throw std::runtime_error(refusal_message(*r));
  return commentaires_a_classer(teaching_test::syntax_ptr(), "C.zorv", text, std::get<Plan>(o));
}

std::string show(const std::vector<CommentToClassify>& items) {
  std::string out;
  for (const auto& c : items)
    out += std::to_string(c.line) + " " + c.exercise + (c.no_body ? " (no body)" : "") + ": " + c.text + "\n";
  return out;
}

TEST(CommentsToClassify, Table) {
  const std::string head = "exercises\nexercise\nf : Int -> Int\n";
  struct Case {
    std::string name, text, want;
  };
  const std::vector<Case> cases = {
      {"no exercise", "f : Int\n-- kept\nf = 1\n", ""},
      {"indented under an equation: removed with it", head + "f 0 = 0\n  -- inside\nf n = n\ngiven\ng = 1\n", ""},
      {"between two equations", head + "f 0 = 0\n-- between\nf n = n\n\ngiven\ng = 1\n", "5 f: -- between\n"},
      {"after the last equation, a blank line before the next declaration",
       head + "f n = n\n-- trailing\n\ngiven\ng = 1\n", "5 f: -- trailing\n"},
      {"glued above the next declaration", head + "f n = n\n\n-- about g\ngiven\ng = 1\n", ""},
      {"a heading ends the region", head + "f n = n\n# Part two\n-- under the heading\n\ngiven\ng = 1\n", ""},
      {"private notes and ||| lines are not asked about",
       head + "f 0 = 0\n--! mine\n||| alt doc\nf n = n\n\ngiven\ng = 1\n", ""},
      {"a -- | comment is", head + "f 0 = 0\n-- | doc\nf n = n\n\ngiven\ng = 1\n", "5 f: -- | doc\n"},
      {"consecutive comments make one item",
       head + "f 0 = 0\n-- first\n-- second\nf n = n\n\ngiven\ng = 1\n", "5 f: -- first\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(classify(c.text)), c.want) << c.name;
}

}  // namespace
}  // namespace zorv::Sujet_plan
