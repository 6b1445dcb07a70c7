// Laziness checks: flow and agreement, Delay/Force types, lazy fields, arguments, blocks,
// and the report text.
#include "core/lazy_lint.h"

#include <gtest/gtest.h>

#include "core_builders.h"

namespace zorv::lazy_lint_test {
namespace {

using namespace core_test;

// Writes the type into the node behind the handle and returns that same handle. A term passed here
// twice keeps only the last type, and all its other holders see the change.
CoreTerm typed(CoreTerm t, std::optional<CoreType> ty) {
  t->node_type = std::move(ty);
  return t;
}
CoreType I() { return Core::ty_int(); }
CoreType L(CoreType t) { return Core::ty_lazy(std::move(t)); }

// Keeps only the message texts, in the order the check returned them. The tests compare the whole
// list, so an extra violation fails just like a missing one.
std::vector<std::string> messages(const CoreTerm& t, const DataEnv& data = Core::empty_data_env()) {
  std::vector<std::string> out;
  for (const auto& v : Lazy_lint::check(std::nullopt, std::nullopt, data, t)) out.push_back(v.message);
  return out;
}

// Flow has a direction: a function that accepts a lazy argument may stand where a strict parameter
// is declared, but not the reverse. `same` has no such tolerance and tells Lazy Int from Int.
TEST(LazyLint, FlowOfArrows) {
  auto lazy_in = Core::ty_arrow(L(I()), I());
  auto strict_in = Core::ty_arrow(I(), I());
  EXPECT_TRUE(Lazy_lint::flows(lazy_in, strict_in));
  EXPECT_FALSE(Lazy_lint::flows(strict_in, lazy_in));
  EXPECT_FALSE(Lazy_lint::same(L(I()), I()));
}

TEST(LazyLint, Violations) {
  // The operand is Lazy Int in both uses and only the type claimed for the result varies. Int is
  // what forcing it yields; a result still marked Lazy Int is the violation.
  auto force = [](CoreType t) { return typed(Core::mk(Kind::Force{typed(var("x"), L(I()))}), t); };
  EXPECT_TRUE(messages(force(I())).empty());
  EXPECT_EQ(messages(force(L(I()))), std::vector<std::string>{"un `Force` de type Lazy Int"});

  // A strict value may go to a lazy parameter, while a lazy value given to a strict parameter is
  // reported.
  auto call = [](CoreType param, CoreType arg) {
    return typed(app(typed(var("f"), Core::ty_arrow(param, I())), typed(var("a"), arg)), I());
  };
  EXPECT_TRUE(messages(call(L(I()), I())).empty());
  EXPECT_EQ(messages(call(I(), L(I()))),
            std::vector<std::string>{"valeur de type Lazy Int dans une position stricte (argument)"});

  DataEnv data = Core::empty_data_env();
  // Describes a constructor with a single lazy field. It is registered under the same key,
  // "Box,Box", that `boxed` uses to build its terms.
  ConstructorInfo box;
  box.type_name = Sym("Box");
  box.key = Sym("Box,Box");
  box.fields = {L(I())};
  data.constructors_by_key.set(Sym("Box,Box"), box);
  auto boxed = [](CoreTerm field) { return typed(con("Box,Box", {std::move(field)}), tnamed("Box")); };
  // The field is refused although the variable already has type Lazy Int: what counts is the shape
  // of the term, a Delay or a lambda, not its type.
  EXPECT_EQ(messages(boxed(typed(var("v"), L(I()))), data),
            std::vector<std::string>{"champ de Box,Box : un champ `Lazy` re\xc3\xa7oit autre chose qu'un `Delay` ou une lambda"});
  EXPECT_TRUE(messages(boxed(typed(Core::mk(Kind::Delay{typed(num(1), I())}), L(I()))), data).empty());

  // Only the last line of a block is held to the block's type.
  auto block = typed(Core::mk(Kind::Do{{Stmt::Line{typed(var("s"), tnamed("S"))}, Stmt::Line{typed(var("t"), tnamed("S"))}}}),
                     Core::ty_int());
  EXPECT_TRUE(messages(block).empty());  // named types agree with anything but laziness
  // The one line is also the last, so its Lazy Int is compared with the block's Int and reported
  // under the block-line position.
  auto lazy_line = typed(Core::mk(Kind::Do{{Stmt::Line{typed(var("s"), L(I()))}}}), I());
  EXPECT_EQ(messages(lazy_line),
            std::vector<std::string>{"valeur de type Lazy Int dans une position stricte (ligne d'un bloc)"});
}

TEST(LazyLint, ReportText) {
  Span a = line_span(1), b = line_span(2);
  std::vector<Lazy_lint::Violation> vs = {{a, "m1"}, {b, "m2"}};
  EXPECT_EQ(Lazy_lint::report(vs), "m1 at " + Span::pp(a) + " ; m2 at " + Span::pp(b));
  EXPECT_EQ(Lazy_lint::after_typing_failure(vs),
            "ZORV_CORE_LINT: lazy invariant violated (compiler bug) after typing: " + Lazy_lint::report(vs));
  // An empty list still yields the full heading, with its trailing space and nothing after it.
  EXPECT_EQ(Lazy_lint::after_mid_end_failure({}), "ZORV_CORE_LINT: lazy invariant violated (compiler bug) after the mid-end: ");
  EXPECT_TRUE(messages(num(1)).empty());
}

}  // namespace
}  // namespace zorv::lazy_lint_test
