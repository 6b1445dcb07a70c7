// Qualified names and compiler-made names.
#include "common/qname.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

// Checks how dotted names are split, joined and printed, how names made by the compiler are marked
// and turned back into what the user wrote, and how binder spans are recorded. The split into
// namespace and bare name comes first, because the suffix, prefix and operator checks follow the
// same segment boundaries. Most of the calls are plain functions from strings to strings. Binders
// is different: it keeps its records between calls until reset.
TEST(Qname, NamespaceDotSplits) {
  // A dot splits only after a capitalised segment, so a.b stays whole. Once the rest is an
  // operator, its dots belong to it: Prelude.<.> gives Prelude and <.>, and A..B gives A and .B.
  struct Case {
    const char* name;
    const char* ns;
    const char* bare;
  } cases[] = {
      {"List.map", "List", "map"},       {"Data.Map.insert", "Data.Map", "insert"},
      {"Prelude.+", "Prelude", "+"},     {"Prelude..", "Prelude", "."},
      {"<.>", "", "<.>"},                {".", "", "."},
      {"map", "", "map"},                {"Just", "", "Just"},
      {"a.b", "", "a.b"},                {"A..B", "A", ".B"},
      {"Prelude.<.>", "Prelude", "<.>"}, {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Qname::namespace_of(c.name), c.ns) << c.name;
    EXPECT_EQ(Qname::bare_of(c.name), c.bare) << c.name;
    // An empty expected namespace starts with the terminating zero, so the name must then count as
    // unqualified.
    EXPECT_EQ(Qname::is_qualified(c.name), *c.ns != 0) << c.name;
  }
  EXPECT_EQ(Qname::namespace_dot("List.map"), 4u);
  // The result is a byte index. The dots here stand at 4 and 8, and the last one splits.
  EXPECT_EQ(Qname::namespace_dot("Data.Map.insert"), 8u);
  // The dots stand at 7 and 8; the first splits, since the second is the operator itself.
  EXPECT_EQ(Qname::namespace_dot("Prelude.."), 7u);
}

TEST(Qname, Spellings) {
  // An empty namespace must not leave a leading dot.
  EXPECT_EQ(Qname::qualify("", "f"), "f");
  EXPECT_EQ(Qname::qualify("A.B", "f"), "A.B.f");
  EXPECT_EQ(Qname::path({"A", "B", "c"}), "A.B.c");
  EXPECT_EQ(Qname::type_bare_of("A.B.T"), "T");
  EXPECT_EQ(Qname::op_spelling("div"), "`div`");
  EXPECT_EQ(Qname::op_spelling("+"), "+");
  EXPECT_EQ(Qname::op_spelling(""), "");
  EXPECT_EQ(Qname::op_spelling("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");  // byte >= 128 counts as symbol
  EXPECT_EQ(Qname::qualified_spelling("Prelude", "+"), "Prelude.(+)");
  EXPECT_EQ(Qname::qualified_spelling("Prelude", "map"), "Prelude.map");
  // The bare part decides, so Prelude.<.> is an operator although it starts with a letter.
  for (const char* op : {"<.>", "Prelude.<.>", "..", "+"}) EXPECT_TRUE(Qname::is_operator_name(op)) << op;
  for (const char* id : {"", "map", "List.map"}) EXPECT_FALSE(Qname::is_operator_name(id)) << id;
}

TEST(Qname, ExtendsUnderQualifies) {
  EXPECT_TRUE(Qname::extends("Data.Map.insert", "insert"));
  EXPECT_TRUE(Qname::extends("Data.Map.insert", "Map.insert"));
  // The dot inside <.> is no segment boundary, so the > after it does not count as a suffix.
  EXPECT_FALSE(Qname::extends("Prelude.<.>", ">"));
  EXPECT_FALSE(Qname::extends("insert", "insert"));
  EXPECT_FALSE(Qname::extends("A.f", ""));
  EXPECT_EQ(Qname::under("Data", "Data.Map.insert"), "Map.insert");
  EXPECT_EQ(Qname::under("Data.Map", "Data.Map.insert"), "insert");
  EXPECT_EQ(Qname::under("Prelude", "Prelude.<.>"), "<.>");
  // Dat is a prefix of the text but not a whole segment, so nothing matches.
  EXPECT_EQ(Qname::under("Dat", "Data.Map.insert"), std::nullopt);
  EXPECT_EQ(Qname::under("", "A.f"), std::nullopt);
  EXPECT_EQ(Qname::under("A", "A."), std::nullopt);
  EXPECT_TRUE(Qname::qualifies("Data.Map.insert", "insert"));
  // Map.insert is a proper suffix, which extends accepts, but qualifies wants the exact bare name.
  EXPECT_FALSE(Qname::qualifies("Data.Map.insert", "Map.insert"));
  EXPECT_TRUE(Qname::qualifies("Prelude.<.>", "<.>"));
  EXPECT_FALSE(Qname::qualifies("Prelude.<.>", ">"));
}

// The flag picks the kind of first letter: true wants a capital, false a small letter or an
// underscore.
TEST(Qname, PlainIdentifier) {
  EXPECT_TRUE(Qname::plain_identifier(false, "x'"));
  EXPECT_TRUE(Qname::plain_identifier(false, "_tmp"));
  EXPECT_TRUE(Qname::plain_identifier(true, "Just"));
  EXPECT_FALSE(Qname::plain_identifier(false, "x-y"));
  EXPECT_FALSE(Qname::plain_identifier(false, ""));
  EXPECT_FALSE(Qname::plain_identifier(true, "map"));
  EXPECT_FALSE(Qname::plain_identifier(false, "Map"));
}

TEST(Qname, MadeUpNames) {
  EXPECT_EQ(Qname::fabricated("arg"), "$arg");
  EXPECT_FALSE(Qname::writable("$arg"));
  EXPECT_TRUE(Qname::writable("arg"));
  EXPECT_EQ(Qname::unique_binder("x", 12), "x$u12");
  // A suffix is $u followed by digits up to the end. x$u has no digits and x$u1a ends in a letter,
  // so both stay whole, while $u7 is all suffix and leaves nothing.
  const std::pair<const char*, const char*> written[] = {
      {"x$u12", "x"}, {"x$u", "x$u"}, {"$u7", ""}, {"x$u1a", "x$u1a"}, {"y", "y"}};
  for (auto [in, want] : written) EXPECT_EQ(Qname::written_binder(in), want) << in;
  EXPECT_EQ(Qname::pattern_binder(3, "xs"), "$pat$3#xs");
  // A hint that is empty or holds a dot or a dollar sign is dropped, and the number alone names
  // the binder.
  EXPECT_EQ(Qname::pattern_binder(3, ""), "$pat$3");
  EXPECT_EQ(Qname::pattern_binder(3, "a.b"), "$pat$3");
  EXPECT_EQ(Qname::pattern_binder(3, "a$b"), "$pat$3");
  // $pat$3#xs$u2 loses $u2 and then shows the hint after the #. A.f$u3 loses both suffix and
  // namespace. A made-up name without a hint shows as empty.
  const std::pair<const char*, const char*> shown[] = {
      {"$pat$3#xs", "xs"}, {"$pat$3", ""}, {"$pat$3#xs$u2", "xs"}, {"A.f$u3", "f"},
      {"$arg", ""},        {"plain", "plain"}};
  for (auto [in, want] : shown) EXPECT_EQ(Qname::shown_name(in), want) << in;
  EXPECT_EQ(Forward_param::field(2), "$field2");
}

TEST(BinderOrigin, DebugAndMutCells) {
  EXPECT_EQ(Binder_origin::debug(Binder_origin::field_param(2)), "field_param 2");
  EXPECT_EQ(Binder_origin::debug({Binder_origin::Kind::Mut_read, 0}), "mut_read");
  EXPECT_TRUE(Binder_origin::is_forward({Binder_origin::Kind::Section_param, 0}));
  EXPECT_TRUE(Binder_origin::is_forward(Binder_origin::field_param(1)));
  EXPECT_FALSE(Binder_origin::is_forward({Binder_origin::Kind::Section_arg, 0}));
  EXPECT_TRUE(Binder_origin::is_written(Binder_origin::written()));
  EXPECT_EQ(Binder_origin::mut_cell_name("x"), "$mut$x");
  EXPECT_EQ(Binder_origin::var_of_mut_cell("$mut$x"), "x");
  // The prefix alone names no variable, so the answer is absent rather than an empty name.
  EXPECT_EQ(Binder_origin::var_of_mut_cell("$mut$"), std::nullopt);
  EXPECT_TRUE(Case_origin::branches_are_written(Case_origin::Kind::Equations));
  EXPECT_FALSE(Case_origin::branches_are_written(Case_origin::Kind::Fabricated));
  EXPECT_EQ(Case_origin::debug(Case_origin::Kind::Equations), "equations");
}

TEST(BuiltinNames, CapitalizedOf) {
  EXPECT_EQ(Builtin_names::capitalized_of("float"), "Double");
  EXPECT_EQ(Builtin_names::capitalized_of("unit"), "()");
  // Int is already the capitalised form and is not looked up as a source spelling.
  EXPECT_EQ(Builtin_names::capitalized_of("Int"), std::nullopt);
  EXPECT_EQ(Builtin_names::list().size(), 8u);
}

TEST(Binders, RecordFindReset) {
  Span lam{Sym("a.zorv"), {0, 1, 0}, {10, 1, 10}, 0};
  Span x1{Sym("a.zorv"), {1, 1, 1}, {2, 1, 2}, 0};
  Span x2{Sym("a.zorv"), {3, 1, 3}, {4, 1, 4}, 0};
  Binders::record(lam, "x", x1);
  // Recording the same lambda and name again replaces the earlier span, so x2 is found below.
  Binders::record(lam, "x", x2);
  EXPECT_EQ(Binders::find(lam, "x"), x2);
  EXPECT_EQ(Binders::find(lam, "y"), std::nullopt);
  // Every part of the lambda's key tells lambdas apart.
  Span other_file = lam, other_start = lam, other_stop = lam, fabricated = lam;
  other_file.file = Sym("b.zorv");
  other_start.start.offset = 1;
  other_stop.stop.offset = 11;
  fabricated.fabricated = 7;
  // Each variant differs from lam in one field. It must miss at first, then hold its own x1
  // without disturbing the x2 kept for lam.
  for (const Span& other : {other_file, other_start, other_stop, fabricated}) {
    EXPECT_EQ(Binders::find(other, "x"), std::nullopt);
    Binders::record(other, "x", x1);
    EXPECT_EQ(Binders::find(other, "x"), x1);
    EXPECT_EQ(Binders::find(lam, "x"), x2);
  }
  Binders::reset();
  EXPECT_EQ(Binders::find(lam, "x"), std::nullopt);
}

}  // namespace
}  // namespace zorv
