// The clause-variants pass: later variant groups become "f$variant$n" bindings.
#include "desugar/variants.h"

#include "decl_pass_fixture.h"

namespace zorv {
namespace {

using namespace decl_pass_test;

std::vector<SurfaceDecl> run(std::string_view text) {
  auto r = Variants_desugar::desugar_program(parse(text));
  if (!r.ok()) {
    ADD_FAILURE() << diag_lines(r.error());
    return {};
  }
  return r.value().decls;
}

TEST(VariantsPass, LaterVariantsBecomeBindingsOverALocalCopy) {
  auto decls = run("f : Int -> Int\nf 0 = 1\nvariant fast\nf n = n\nvariant\nf n = 2\n");
  EXPECT_EQ(decls_of(decls),
            "(DSig f (TArrow (TCon Int) (TCon Int)))\n"
            "(DEquation f [(PInt 0)] (ELit (LInt 1)))\n"
            "(DEquation f$variant$2 [] (EWhere (EVar f) [(DSig f (TArrow (TCon Int) (TCon Int))) "
            "(DEquation f [(PVar n)] (EVar n))]))\n"
            "(DEquation f$variant$3 [] (EWhere (EVar f) [(DSig f (TArrow (TCon Int) (TCon Int))) "
            "(DEquation f [(PVar n)] (ELit (LInt 2)))]))");
  ASSERT_EQ(decls.size(), 4u);
  const auto& labelled = std::get<Surface::DEquation>(decls[2]->desc);
  EXPECT_EQ(at(*labelled.name.span), "3:8");  // the label
  EXPECT_EQ(at(decls[2]->span), "3:0");       // from the marker
  EXPECT_EQ(decls[2]->span.stop.line, 4);     // to the last equation
  EXPECT_EQ(at(std::get<Surface::EWhere>(labelled.body->desc).body->span), "4:0");
  EXPECT_EQ(at(*std::get<Surface::DEquation>(decls[3]->desc).name.span), "5:0");  // the marker
}

TEST(VariantsPass, EdgeCases) {
  struct Row {
    const char* src;
    const char* decls;
  };
  const Row rows[] = {
      // A marker before a first definition is dropped.
      {"variant\ng = 1\n", "(DEquation g [] (ELit (LInt 1)))"},
      // Separated groups stay as written (the elaborator reports them).
      {"f 0 = 1\nh = 2\nvariant\nf n = n\n",
       "(DEquation f [(PInt 0)] (ELit (LInt 1)))\n(DEquation h [] (ELit (LInt 2)))\n"
       "(DEquation f [(PVar n)] (EVar n))"},
      // No signature: only the equations; a pub equation loses its pub inside.
      {"f 0 = 1\nvariant\npub f n = n\n",
       "(DEquation f [(PInt 0)] (ELit (LInt 1)))\n"
       "(DEquation f$variant$2 [] (EWhere (EVar f) [(DEquation f [(PVar n)] (EVar n))]))"},
  };
  for (const Row& r : rows) EXPECT_EQ(decls_of(run(r.src)), r.decls) << r.src;
}

TEST(VariantsPass, OrphanMarkersFailTheWholeList) {
  auto r = Variants_desugar::desugar_program(parse("f 0 = 1\nvariant\nf n = n\nvariant\n"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(diag_lines(r.error()), "E0099 variant_without_equations 4:0");
}

}  // namespace
}  // namespace zorv
