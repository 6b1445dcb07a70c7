// Clause groups: splitting, the contiguity check with its labels, the variant checks, and
// the small helpers over wrapped equations.
#include "desugar/clause_groups.h"

#include "decl_pass_fixture.h"

namespace zorv {
namespace {

using namespace decl_pass_test;
namespace CG = Clause_groups;

// Each item as "name#index[label]:equations" or "-" for a single declaration.
std::string items_of(std::string_view text) {
  std::string out;
  for (const CG::ClauseItem& item : CG::split(parse(text).decls)) {
    // The separator goes before each item but the first, so the text has no trailing space.
    if (!out.empty()) out += " ";
    if (const auto* g = std::get_if<CG::Group>(&item)) {
      out += g->group.name + "#" + std::to_string(g->group.variant.index);
      // Tells three cases apart: a labelled marker gives "[fast]", a marker without a label gives
      // "[]", and a group opened without a marker gets no brackets.
      if (g->group.variant.label) out += "[" + g->group.variant.label->text + "]";
      else if (g->group.variant.marker) out += "[]";
      out += ":" + std::to_string(g->group.equations.size());
    } else {
      out += "-";
    }
  }
  return out;
}

// An empty string means the check passed; otherwise it holds one line per diagnostic, with its
// labels after it.
std::string check_of(std::string_view text) {
  auto r = CG::check(parse(text).decls);
  return r.ok() ? "" : diag_lines(r.error());
}

TEST(ClauseGroups, Split) {
  struct Row {
    const char* src;
    const char* items;
  };
  // The index counts the groups of one name from 1, in source order, whatever opened them: a
  // variant marker and an interruption both move it on. In the last row `f` therefore reaches 3
  // while `g` and `h` stay at 1.
  const Row rows[] = {
      {"f 0 = 1\nf n = n\n", "f#1:2"},
      // A signature between two equations ends the group.
      {"f 0 = 1\nf : Int\nf n = n\n", "f#1:1 - f#2:1"},
      {"f 0 = 1\nvariant fast\nf n = n\nvariant\nf n = 2\n", "f#1:1 f#2[fast]:1 f#3[]:1"},
      // A marker before a name's first group opens it; an orphan marker is single.
      {"variant\ng = 1\nvariant\n", "g#1[]:1 -"},
      {"pub f 0 = 1\nf n = n\n", "f#1:2"},
      {"f 0 = 1\ng = 2\nf n = n\nh = 0\nf m = m\n", "f#1:1 g#1:1 f#2:1 h#1:1 f#3:1"},
  };
  for (const Row& r : rows) EXPECT_EQ(items_of(r.src), r.items) << r.src;
}

TEST(ClauseGroups, SeparatedEquationsAreOneViolationWithTwoLabels) {
  EXPECT_EQ(check_of("f 0 = 1\ng = 2\nf n = n\n"),
            "E0099 clauses_not_contiguous 3:0 name=f other=g +first_clause_here@1:0(name=f) "
            "+separating_declaration@2:0(name=f other=g)");
  // A type signature of another name separates the equations just as a definition does.
  EXPECT_EQ(check_of("f 0 = 1\ng : Int\nf n = n\n"),
            "E0099 clauses_not_contiguous 3:0 name=f other=g +first_clause_here@1:0(name=f) "
            "+separating_declaration@2:0(name=f other=g)");
  // A separator without a shown name.
  EXPECT_EQ(check_of("f 0 = 1\nnotation \"twice\" x => x\nf n = n\n"),
            "E0099 clauses_not_contiguous_anon 3:0 name=f +first_clause_here@1:0(name=f) "
            "+separating_declaration_anon@2:0(name=f)");
  // Three groups: both later ones, always against the first equation, each with the
  // declaration right after the group before it.
  EXPECT_EQ(check_of("f 0 = 1\ng = 2\nf 1 = 1\nh = 3\nf n = n\n"),
            "E0099 clauses_not_contiguous 3:0 name=f other=g +first_clause_here@1:0(name=f) "
            "+separating_declaration@2:0(name=f other=g)\n"
            "E0099 clauses_not_contiguous 5:0 name=f other=h +first_clause_here@1:0(name=f) "
            "+separating_declaration@4:0(name=f other=h)");
  // A variant group right after the previous group is no violation.
  EXPECT_EQ(check_of("f 0 = 1\nvariant fast\nf n = n\n"), "");
}

TEST(ClauseGroups, DisplayNames) {
  struct Row {
    const char* src;
    const char* shown;
  };
  // An implementation shows the name of its interface, a fixity declaration lists its operators
  // joined by commas, and `pub` is looked through. A notation has no name to show, which is the
  // case that needs the anonymous message above.
  const Row rows[] = {
      {"x : Int\n", "x"},
      {"data T = A\n", "T"},
      {"type S = Int\n", "S"},
      {"record R = { a : Int }\n", "R"},
      {"interface Sized a where\n  size : a -> Int\n", "Sized"},
      {"effect Log where\n  log : String -> Unit\n", "Log"},
      {"implementation Sized Int where\n  size x = x\n", "Sized"},
      {"infixl 6 +., -.\n", "+., -."},
      {"import Data.Gen\n", "Data.Gen"},
      {"pub x = 1\n", "x"},
      {"notation \"twice\" x => x\n", "#none"},
  };
  for (const Row& r : rows) {
    auto decls = parse(r.src).decls;
    // Fatal on purpose: taking the front of an empty list is undefined behaviour.
    ASSERT_FALSE(decls.empty()) << r.src;
    EXPECT_EQ(CG::display_name(decls.front()).value_or("#none"), r.shown) << r.src;
  }
}

TEST(ClauseGroups, VariantChecks) {
  auto diags = [](std::string_view text) { return diag_lines(CG::variant_diagnostics(parse(text).decls)); };
  // Column 8 is the label itself, just past the eight characters of "variant ", so the diagnostic
  // does not point at the marker's start.
  EXPECT_EQ(diags("f 0 = 1\nvariant fast\nf n = n\nvariant fast\nf n = 2\n"),
            "E0099 variant_label_duplicate 4:8 name=f label=fast +first_variant_here@2:8(label=fast)");
  // Labels need to be unique per function name only, so `f` and `g` may both have one called fast.
  EXPECT_EQ(diags("f 0 = 1\nvariant fast\nf n = n\ng = 1\nvariant fast\ng = 2\n"), "");
  // Orphan markers come first, then duplicates.
  EXPECT_EQ(diags("f 0 = 1\nvariant a\nf n = n\nvariant a\nf n = 2\nvariant\nx : Int\nvariant\n"),
            "E0099 variant_without_equations 6:0\nE0099 variant_without_equations 8:0\n"
            "E0099 variant_label_duplicate 4:8 name=f label=a +first_variant_here@2:8(label=a)");
  // Markers without a label may repeat for one name, since there is no label to collide.
  EXPECT_TRUE(CG::variant_check(parse("f 0 = 1\nvariant\nf n = n\nvariant\nf n = 2\n").decls).ok());
}

TEST(ClauseGroups, WrappersAreLookedThroughAndKept) {
  auto decls = parse("pub f 0 = 1\nf n = n\n").decls;
  // The result keeps the declaration as written, wrapper included, beside the equation found
  // inside it.
  auto eq = CG::equation_of(decls[0]);
  ASSERT_TRUE(eq);
  EXPECT_EQ(eq->decl, decls[0]);
  EXPECT_EQ(eq->name.text, "f");
  EXPECT_EQ(dump(CG::bare(*eq)), "(DEquation f [(PInt 0)] (ELit (LInt 1)))");
  // Column 4 is where `f` starts after "pub ", so the head span leaves the wrapper out.
  EXPECT_EQ(at(CG::head_span(*eq)), "1:4");
  EXPECT_FALSE(CG::equation_of(parse("f : Int\n").decls[0]));

  Surface::DeclDesc replaced = Surface::DEquation{Surface::ln_syn("g"), {}, eq->body};
  // Puts a new equation inside the old wrapper. The `pub` and the original span survive, so later
  // messages still point at the source declaration.
  SurfaceDecl rewrapped = CG::rewrap(decls[0], replaced);
  EXPECT_EQ(dump(rewrapped), "(DPub (DEquation g [] (ELit (LInt 1))))");
  EXPECT_EQ(rewrapped->span, decls[0]->span);

  // The first group keeps the plain name and later ones add their index, so group 3 of `f` becomes
  // f$variant$3.
  EXPECT_EQ(CG::variant_binding_name("f", 1), "f");
  EXPECT_EQ(CG::variant_binding_name("f", 3), "f$variant$3");
}

}  // namespace
}  // namespace zorv
