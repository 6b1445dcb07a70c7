// Record desugaring: declaration expansion, literals, updates, patterns, annotations, the
// searches with their visibility test, and the order of the diagnostics.
#include "desugar/records.h"

#include "decl_pass_fixture.h"
#include "parser/parse_options.h"
#include "support/big_stack.h"

namespace zorv {
namespace {

using namespace decl_pass_test;

const char* const point = "record P = { x : Int, y : Int }\n";

std::string decls(std::string_view text) {
  auto r = Record_desugar::desugar_program(parse(text));
  if (!r.ok()) return diag_lines(r.error());
  return decls_of(r.value().decls);
}

std::string errors(std::string_view text, const Record_desugar::Scope& scope = nullptr) {
  auto r = Record_desugar::desugar_program(parse(text), scope);
  return r.ok() ? "" : diag_lines(r.error());
}

// The right-hand side of the equation on the last line.
std::string last_body(std::string_view text) {
  auto r = Record_desugar::desugar_program(parse(text));
  if (!r.ok()) return diag_lines(r.error());
  const auto& eq = std::get<Surface::DEquation>(r.value().decls.back()->desc);
  return dump(eq.body);
}

TEST(Records, DeclarationBecomesDataAndAccessors) {
  EXPECT_EQ(decls(point),
            "(DData P [] [(ConDef P [(TCon Int) (TCon Int)] [] [] #none)] [] false [])\n"
            "(DSig P.x (TArrow (TCon P) (TCon Int)))\n"
            "(DEquation P.x [(PCon P [(PVar $f{fabricated}) PWild])] (EVar $f))\n"
            "(DSig P.y (TArrow (TCon P) (TCon Int)))\n"
            "(DEquation P.y [(PCon P [PWild (PVar $f{fabricated})])] (EVar $f))");
  // Parameters, a lazy field (its accessor returns the inner type), the deriving list.
  EXPECT_EQ(decls("record Box a = { v : (Lazy a) } deriving (Show)\n"),
            "(DData Box [a] [(ConDef Box [(TParen (TApp (TCon Lazy) (TVar a)))] [] [] #none)] [Show] false [])\n"
            "(DSig Box.v (TArrow (TApp (TCon Box) (TVar a)) (TVar a)))\n"
            "(DEquation Box.v [(PCon Box [(PVar $f{fabricated})])] (EVar $f))");
  // A wrapped record is neither expanded nor collected.
  EXPECT_EQ(decls("pub record Q = { q : Int }\n"), "(DPub (DRecord (RecordDecl Q [] [(q . (TCon Int))] [])))");
}

TEST(Records, LiteralsUpdatesAndPatterns) {
  struct Row {
    const char* src;
    const char* body;
  };
  const Row rows[] = {
      {"v = { y = 2, x = 1 }\n", "(EApp (EApp (ECon P) (ELit (LInt 1))) (ELit (LInt 2)))"},
      {"u p = p { x := 1 }\n",
       "(ELet $rec{fabricated} #none (EVar p) (EApp (EApp (ECon P) (ELit (LInt 1))) "
       "(EApp (EQualVar [P] y) (EVar $rec))))"},
      {"w = ({ y = 2, x = 1 } : P)\n",
       "(EParen (EAnnot (EApp (EApp (ECon P) (ELit (LInt 1))) (ELit (LInt 2))) (TCon P)))"},
      {"n = case v of\n  { y = q } -> q\n", "(ECase (EVar v) [(Branch (PCon P [PWild (PVar q)]) (EVar q))] written)"},
      // Nested: the inner literal is rewritten first.
      {"z p = p { y := { x = 1, y = 2 } }\n",
       "(ELet $rec{fabricated} #none (EVar p) (EApp (EApp (ECon P) (EApp (EQualVar [P] x) (EVar $rec))) "
       "(EApp (EApp (ECon P) (ELit (LInt 1))) (ELit (LInt 2)))))"},
  };
  for (const Row& r : rows) EXPECT_EQ(last_body(std::string(point) + r.src), r.body) << r.src;
  EXPECT_EQ(last_body("record E = {}\ne = {}\n"), "(ECon E)");
}

// What holds no record form comes back as the very nodes parsed: an application, a let, an
// annotation and an equation are rebuilt only around a rewritten part.
TEST(Records, PartsWithoutRecordFormsAreShared) {
  const std::string text = std::string(point) +
                           "f a b = let c = g (a : Int) b in h c\n"
                           "k p = let q = f 1 2 in f q ({ x = 1, y = 2 })\n";
  const SurfaceProgram before = parse(text);
  auto r = Record_desugar::desugar_program(before);
  ASSERT_TRUE(r.ok());
  const SurfaceProgram& after = r.value();
  const SurfaceDecl& f = before.decls[before.decls.size() - 2];
  const SurfaceDecl& k = before.decls.back();
  EXPECT_EQ(after.decls[after.decls.size() - 2].get(), f.get());
  EXPECT_NE(after.decls.back().get(), k.get());
  // In k, the let's bound part holds no record form, its body does.
  const auto& k_let = std::get<Surface::ELet>(std::get<Surface::DEquation>(k->desc).body->desc);
  const auto& k_let_after = std::get<Surface::ELet>(std::get<Surface::DEquation>(after.decls.back()->desc).body->desc);
  EXPECT_EQ(k_let_after.bound.get(), k_let.bound.get());
  EXPECT_NE(k_let_after.body.get(), k_let.body.get());
}

TEST(Records, EveryFaultOfTheProgramInOneRun) {
  // Line 2: a literal must give exactly the declared fields (the record that has them is
  // named); line 3: no search after a duplicate.
  EXPECT_EQ(errors(std::string(point) + "a = { x = 1 }\nb p = p { x := 1, x := 2 }\n"),
            "E0099 record_literal_missing_fields 2:4 fields=x type=P missing=y\n"
            "E0099 record_field_updated_twice 3:6 field=x");
  // A literal after the type's name, or after a value (an update written with `=`).
  EXPECT_EQ(errors(std::string(point) + "a = P { x = 1, y = 2 }\nb p = p { x = 1 }\nc = P { z = 1 }\n"),
            "E0099 record_literal_after_type_name 2:4 type=P literal={ x = \xe2\x80\xa6, y = \xe2\x80\xa6 }\n"
            "E0099 record_update_written_as_literal 3:8 fields=x type=P missing=y target=p update={ x := \xe2\x80\xa6 }\n"
            "E0099 record_unknown_fields 4:6 fields=z");
  EXPECT_EQ(errors(std::string(point) + "a = { x = 1, x = 2 }\n"), "E0099 record_unknown_fields 2:4 fields=x, x");
  EXPECT_EQ(errors(std::string(point) + "f { z = q } = q\n"), "E0099 record_unknown_fields 2:2 fields=z");
}

TEST(Records, SearchesAmongSeveralRecords) {
  const std::string two = "record P = { x : Int, y : Int }\nrecord Q = { x : Int, y : Int }\n";
  EXPECT_EQ(errors(two + "a = { x = 1, y = 2 }\n"), "E0099 record_ambiguous_fields 3:4 fields=x, y");
  EXPECT_EQ(last_body(two + "a = ({ x = 1, y = 2 } : Q)\n"),
            "(EParen (EAnnot (EApp (EApp (ECon Q) (ELit (LInt 1))) (ELit (LInt 2))) (TCon Q)))");

  const std::string sub = "record P = { x : Int, y : Int }\nrecord R = { x : Int, y : Int, z : Int }\n";
  EXPECT_EQ(errors(sub + "a p = p { x := 0 }\n"), "E0099 record_ambiguous_fields 3:6 fields=x");
  EXPECT_EQ(last_body(sub + "a p = p { z := 0 }\n"),
            "(ELet $rec{fabricated} #none (EVar p) (EApp (EApp (EApp (ECon R) (EApp (EQualVar [R] x) (EVar $rec))) "
            "(EApp (EQualVar [R] y) (EVar $rec))) (ELit (LInt 0))))");
  EXPECT_EQ(last_body(sub + "a { x = u, y = v } = u\n"), "(EVar u)");
  auto r = Record_desugar::desugar_program(parse(sub + "a { x = u, y = v } = u\n"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(dump(std::get<Surface::DEquation>(r.value().decls.back()->desc).params[0]),
            "(PCon P [(PVar u) (PVar v)])");
}

TEST(Records, TheScopeTestChoosesAmongCandidates) {
  const std::string two = "record P = { x : Int, y : Int }\nrecord Q = { x : Int, y : Int }\na = { x = 1, y = 2 }\n";
  auto refuse_all = [](std::string_view, std::string_view) { return false; };
  // A single refused candidate is still used; two refused candidates are unknown.
  EXPECT_EQ(errors(std::string(point) + "a = { x = 1, y = 2 }\n", refuse_all), "");
  EXPECT_EQ(errors(two, refuse_all), "E0099 record_unknown_fields 3:4 fields=x, y");
  EXPECT_EQ(errors(two, [](std::string_view use, std::string_view decl) { return use == decl; }),
            "E0099 record_ambiguous_fields 3:4 fields=x, y");
}

TEST(Records, AnnotatedForms) {
  // The annotation names the record: a literal must give its exact fields.
  EXPECT_EQ(errors(std::string(point) + "a = ({ x = 1 } : P)\n"), "E0099 record_unknown_fields 2:5 fields=x");
  EXPECT_EQ(errors(std::string(point) + "a p = (p { x := 1, x := 2 } : P)\n"),
            "E0099 record_field_updated_twice 2:7 field=x");
  // A field the named record lacks is reported, not dropped: a misspelt update would
  // otherwise change nothing.
  EXPECT_EQ(errors(std::string(point) + "a p = (p { z := 0 } : P)\n"), "E0099 record_unknown_fields 2:7 fields=z");
  EXPECT_EQ(errors(std::string(point) + "a p = (p { x := 0, zz := 1 } : P)\n"),
            "E0099 record_unknown_fields 2:7 fields=x, zz");
  EXPECT_EQ(last_body(std::string(point) + "a p = (p { y := 0 } : P)\n"),
            "(EParen (EAnnot (ELet $rec{fabricated} #none (EVar p) (EApp (EApp (ECon P) (EApp (EQualVar [P] x) "
            "(EVar $rec))) (ELit (LInt 0)))) (TCon P)))");
  // An annotation that names no record leaves the literal to the ordinary search.
  EXPECT_EQ(errors(std::string(point) + "a = ({ x = 1 } : Int)\n"),
            "E0099 record_literal_missing_fields 2:5 fields=x type=P missing=y");
}

TEST(Records, DiagnosticsFollowTheFixedVisitingOrder) {
  const std::string p = point;
  // An application's argument before its function.
  EXPECT_EQ(errors(p + "a = f { a = 1 } { b = 2 }\n"),
            "E0099 record_unknown_fields 2:16 fields=b\nE0099 record_unknown_fields 2:6 fields=a");
  // A let's body before its bound value.
  EXPECT_EQ(errors(p + "a = let v = { a = 1 } in { b = 2 }\n"),
            "E0099 record_unknown_fields 2:25 fields=b\nE0099 record_unknown_fields 2:12 fields=a");
  // An equation's right-hand side before its parameters.
  EXPECT_EQ(errors(p + "f { a = q } = { b = 2 }\n"),
            "E0099 record_unknown_fields 2:14 fields=b\nE0099 record_unknown_fields 2:2 fields=a");
  // An update's base before its fields, both before the update itself.
  EXPECT_EQ(errors(p + "a = { a = 1 } { x := { b = 2 }, z := 3 }\n"),
            "E0099 record_unknown_fields 2:4 fields=a\nE0099 record_unknown_fields 2:21 fields=b\n"
            "E0099 record_unknown_fields 2:4 fields=x, z");
  // Declarations in order, the entry last.
  EXPECT_EQ(errors(p + "a = { a = 1 }\nb = { b = 1 }\n{ c = 1 }\n"),
            "E0099 record_unknown_fields 2:4 fields=a\nE0099 record_unknown_fields 3:4 fields=b\n"
            "E0099 record_unknown_fields 4:0 fields=c");
}

TEST(Records, TooDeepEndsWithADiagnostic) {
  const Uncapped_nesting uncapped;  // the nest reaches the record walk
  // Under the address sanitizer frames are larger and the usable stack smaller.
  const bool limited = Big_stack::depth_limited();
  const int depth = limited ? 1000 : 100000;
  std::string text = std::string(point) + "a = ";
  for (int i = 0; i < depth; ++i) text += "(";
  text += "{ q = 1 }";
  for (int i = 0; i < depth; ++i) text += ")";
  SurfaceProgram program = parse(text + "\n");
  std::vector<Diagnostic> ds;
  // On a small stack, the walk runs out before it reaches the literal.
  Big_stack::run(
      [&] {
        auto r = Record_desugar::desugar_program(program);
        if (!r.ok()) ds = r.error();
        return 0;
      },
      limited ? size_t(512) << 10 : size_t(4) << 20);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].code + " " + ds[0].key, "E0020 nesting_too_deep");
  // On the big stack it is read whole.
  EXPECT_EQ(errors(text + "\n"), "E0099 record_unknown_fields 2:" + std::to_string(depth + 4) + " fields=q");
}

}  // namespace
}  // namespace zorv
