// Fixity environments, chains and sections, and the fixity pass over programs.
#include "desugar/fixity.h"

#include <gtest/gtest.h>

#include "desugar_fixture.h"
#include "support/big_stack.h"

namespace zorv {
namespace {

using namespace Surface;
using desugar_test::keys;
using desugar_test::prelude_decls;
using desugar_test::program;

FixityEnv prelude() {
  auto env = Fixity::prelude_env(prelude_decls());
  EXPECT_TRUE(env.ok());
  return std::move(env).value();
}

// The program resolved under the test Prelude: the dump of each equation's body, one per
// line as "name = body", then the records; or the diagnostics.
std::string resolved(const std::string& text, const Fixity_keep& keep = nullptr) {
  auto r = Fixity::resolve_program(keep, prelude(), program(text));
  if (!r.ok()) return keys(r.error());
  std::string out;
  for (const SurfaceDecl& d : r.value().decls) {
    if (const auto* eq = std::get_if<DEquation>(&d->desc))
      out += eq->name.text + " = " + Surface_dump::dump(eq->body, Surface_dump::Options{false, 1000}) + "\n";
    else
      out += Surface_dump::dump(d, Surface_dump::Options{false, 1000}) + "\n";
  }
  for (const auto& u : r.value().infix_uses) out += "use " + u.op + " " + std::to_string(u.op_span.start.line) + ":" + std::to_string(u.op_span.start.col) + "\n";
  for (const auto& s : r.value().sections)
    out += std::string("section ") + (s.operand_left ? "left " : "right ") + std::to_string(s.span.start.line) + ":" +
           std::to_string(s.span.start.col) + "\n";
  return out;
}

TEST(FixityEnv, LookupAndExtension) {
  FixityEnv base = Fixity::env_of_list({{"+", {6, Fixity::Assoc::Left}}, {"+", {5, Fixity::Assoc::Right}}});
  EXPECT_EQ(Fixity::lookup(base, "+"), (OperatorFixity{5, Fixity::Assoc::Right}));  // later wins
  EXPECT_EQ(Fixity::lookup(base, "div"), Fixity::default_fixity);
  EXPECT_EQ(Fixity::lookup(base, "="), (OperatorFixity{9, Fixity::Assoc::Left}));

  // No fixity declaration: the very same environment.
  std::vector<SurfaceDecl> none = program("f x = x\n").decls;
  FixityEnv same = Fixity::extend_with_fixity(base, none);
  EXPECT_EQ(same.fixities.get(), base.fixities.get());

  // A declaration: a table of its own, the base unchanged, notations and lists shared.
  std::vector<SurfaceDecl> decls = program("infixr 4 +, <>\npub infixl 1 ?\nf x = x\n").decls;
  FixityEnv ext = Fixity::extend_with_fixity(base, decls);
  EXPECT_EQ(Fixity::lookup(ext, "+"), (OperatorFixity{4, Fixity::Assoc::Right}));
  EXPECT_EQ(Fixity::lookup(ext, "<>"), (OperatorFixity{4, Fixity::Assoc::Right}));
  EXPECT_EQ(Fixity::lookup(base, "+"), (OperatorFixity{5, Fixity::Assoc::Right}));
  EXPECT_EQ(Fixity::lookup(ext, "?"), Fixity::default_fixity);  // under pub: not a fixity declaration
  EXPECT_EQ(ext.infix_notations.get(), base.infix_notations.get());
  EXPECT_EQ(ext.notation_uses.get(), base.notation_uses.get());
  EXPECT_EQ(ext.sections.get(), base.sections.get());
}

TEST(FixityEnv, ExtendForFileFollowsKeep) {
  std::vector<SurfaceDecl> a = program("infixr 2 +\n", "a.zorv").decls;
  std::vector<SurfaceDecl> b = program("infix 3 +\n", "b.zorv").decls;
  std::vector<SurfaceDecl> both = a;
  both.insert(both.end(), b.begin(), b.end());
  FixityEnv base = Fixity::empty_env();
  Fixity_keep own_file = [](Sym user, Sym declarer) { return user == declarer; };
  EXPECT_EQ(Fixity::lookup(Fixity::extend_for_file(own_file, base, both, Sym("a.zorv")), "+").precedence, 2);
  EXPECT_EQ(Fixity::lookup(Fixity::extend_for_file(own_file, base, both, Sym("b.zorv")), "+").precedence, 3);
  EXPECT_EQ(Fixity::lookup(Fixity::extend_for_file(nullptr, base, both, Sym("a.zorv")), "+").precedence, 3);
}

TEST(FixityEnv, PreludeNotations) {
  FixityEnv env = prelude();
  EXPECT_EQ(env.infix_notations->entries.at("$"), false);
  EXPECT_EQ(env.infix_notations->entries.at("|>"), true);
  // The later of two notations for one operator decides.
  auto later = Fixity::prelude_env(program("notation x \"&\" y => x y\nnotation x \"&\" y => y x\n").decls);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later.value().infix_notations->entries.at("&"), true);
  // Every notation that is not an application, in order, and no environment.
  auto bad = Fixity::prelude_env(
      program("notation x \"+\" y => plus x y\nnotation x \"$\" y => x y\npub notation x \"-\" x => x x\n").decls);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(keys(bad.error()), "E0013 infix_notation_not_application 1:0\nE0013 infix_notation_not_application 3:4\n");
  EXPECT_EQ(Diagnostic::slot(bad.error()[0].slots, "op"), "+");
}

TEST(FixityChain, GroupsByPrecedence) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"x = a - b - c", "x = (EApp (EApp (EVar -) (EApp (EApp (EVar -) (EVar a)) (EVar b))) (EVar c))\n"},
      {"x = a :: b :: c", "x = (EApp (EApp (EVar ::) (EVar a)) (EApp (EApp (EVar ::) (EVar b)) (EVar c)))\n"},
      {"x = a + b * c", "x = (EApp (EApp (EVar +) (EVar a)) (EApp (EApp (EVar *) (EVar b)) (EVar c)))\n"},
      {"x = a * b + c", "x = (EApp (EApp (EVar +) (EApp (EApp (EVar *) (EVar a)) (EVar b))) (EVar c))\n"},
      // Undeclared: precedence 9, left; a backquoted function is its bare name.
      {"x = a `div` b `mod` c + d",
       "x = (EApp (EApp (EVar +) (EApp (EApp (EVar mod) (EApp (EApp (EVar div) (EVar a)) (EVar b))) (EVar c))) (EVar d))\n"},
      // A right operator then a left one of the same precedence groups to the right.
      {"infixr 6 <+\nx = a <+ b - c", "x = (EApp (EApp (EVar <+) (EVar a)) (EApp (EApp (EVar -) (EVar b)) (EVar c)))\n"},
      {"x = a = b", "x = (EEqualsOp (EqualsOp (EVar a) (EVar b)))\n"},
      {"main = 1 == 1 == 1", "E0010 ambiguous_precedence 1:14\n"},
      {"infixr 6 <+\nx = a - b <+ c", "E0010 ambiguous_precedence 2:10\n"},
      {"infix 6 <>\nx = a <> b - c", "E0010 ambiguous_precedence 2:11\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(std::string(c.src) + "\n"), c.want) << c.src;

  auto r = Fixity::resolve_program(nullptr, prelude(), program("x = a == b == c\ny = a + b * c +\n  d == e == f\n"));
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().size(), 1u);  // only the first error
  EXPECT_EQ(Diagnostic::slot(r.error()[0].slots, "op1"), "==");
  EXPECT_EQ(Diagnostic::slot(r.error()[0].slots, "op2"), "==");
  auto bq = Fixity::resolve_program(nullptr, prelude(), program("infixr 9 ..>\ny = a `f` b ..> c\n"));
  ASSERT_FALSE(bq.ok());
  EXPECT_EQ(Diagnostic::slot(bq.error()[0].slots, "op1"), "`f`");
  EXPECT_EQ(Diagnostic::slot(bq.error()[0].slots, "op2"), "..>");
}

TEST(FixityChain, MalformedChains) {
  FixityEnv env = prelude();
  auto op = [](const char* t, int col) {
    Span s = Span::none;
    s.start = Position{col, 1, col};
    s.stop = Position{col + 1, 1, col + 1};
    return ChainItem(COperator{OpRef{t, s}});
  };
  auto operand = [](const char* n, int col) {
    Span s = Span::none;
    s.start = Position{col, 1, col};
    return ChainItem(COperand{mk_expr(EVar{n}, s)});
  };
  auto err = [&](const std::vector<ChainItem>& items) {
    auto r = Fixity::resolve_chain(nullptr, env, items);
    return r.ok() ? std::string("ok") : keys({r.error()});
  };
  EXPECT_EQ(err({}), "E0012 empty_expression 0:0\n");
  EXPECT_EQ(err({op("*", 0), operand("a", 2)}), "E0011 no_lhs 1:0\n");
  EXPECT_EQ(err({operand("a", 0), op("+", 2), operand("b", 4), op("*", 6)}), "E0011 no_rhs 1:6\n");
  EXPECT_EQ(err({operand("a", 0), op("+", 2), op("*", 4), operand("b", 6)}), "E0011 no_rhs 1:2\n");
  EXPECT_EQ(err({operand("a", 0), op("+", 2), operand("b", 4), operand("c", 6)}), "E0012 unexpected_operand 1:6\n");
}

TEST(FixitySections, Expansion) {
  EXPECT_EQ(resolved("x = (a +)\n"), "x = (EApp (EVar +) (EVar a))\nsection left 1:4\n");
  EXPECT_EQ(resolved("x = (a * b +)\n"),
            "x = (EApp (EVar +) (EApp (EApp (EVar *) (EVar a)) (EVar b)))\nsection left 1:4\n");
  EXPECT_EQ(resolved("x = (a + b *)\n"), "E0011 section_operand 1:11\n");
  EXPECT_EQ(resolved("x = (+ 1)\n"),
            "x = (ELet $sectionarg{section_arg} #none (ELit (LInt 1)) (ELambda $section{section_param} #none "
            "(EApp (EApp (EVar +) (EVar $section)) (EVar $sectionarg))))\nsection right 1:4\n");
  // (op e) takes the whole chain as its operand, whatever the precedences.
  EXPECT_EQ(resolved("x = (* a + b)\n"),
            "x = (ELet $sectionarg{section_arg} #none (EApp (EApp (EVar +) (EVar a)) (EVar b)) (ELambda "
            "$section{section_param} #none (EApp (EApp (EVar *) (EVar $section)) (EVar $sectionarg))))\n"
            "section right 1:4\n");
  EXPECT_EQ(resolved("x = (= e)\ny = (e =)\n"),
            "x = (EEqualsOp (EqualsOp #none (EVar e)))\ny = (EEqualsOp (EqualsOp (EVar e) #none))\n");
  // A hole the user wrote is an operand like any other.
  EXPECT_EQ(resolved("x = (? +)\n"), "x = (EApp (EVar +) (EHole #none))\nsection left 1:4\n");
}

TEST(FixitySections, SpansOfTheExpansion) {
  auto r = Fixity::resolve_program(nullptr, prelude(), program("x = (+ f y)\n"));
  ASSERT_TRUE(r.ok());
  const auto& let = std::get<ELet>(std::get<DEquation>(r.value().decls[0]->desc).body->desc);
  const auto& lambda = std::get<ELambda>(let.body->desc);
  const auto& outer = std::get<EApp>(lambda.body->desc);
  EXPECT_EQ(let.body->span.start.col, 4);   // the lambda at the section
  EXPECT_EQ(lambda.body->span.start.col, 5);  // the application from the operator ...
  EXPECT_EQ(lambda.body->span.stop.col, 10);  // ... to the end of the operand
  EXPECT_EQ(outer.arg->span.start.col, 7);    // $sectionarg at the operand
  const SectionSite& site = r.value().sections.at(0);
  EXPECT_EQ(site.op_span.start.col, 5);
  EXPECT_EQ(site.operand_span.start.col, 7);
}

TEST(FixityPass, ProgramLevel) {
  // Nothing to do: the same program, empty records.
  auto plain = program("f x = g x\n");
  auto r = Fixity::resolve_program(nullptr, prelude(), plain);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(equal_modulo_spans(r.value(), plain));

  // A top-level fixity applies to the declarations above it too, and is removed.
  EXPECT_EQ(resolved("x = a <+ b <+ c\ninfixr 6 <+\n"),
            "x = (EApp (EApp (EVar <+) (EVar a)) (EApp (EApp (EVar <+) (EVar b)) (EVar c)))\n");
  // Inside an implementation: its members only, and removed there. Inside a where or a let:
  // no effect, and it stays.
  EXPECT_EQ(resolved("implementation Show Int where\n  infixr 6 <+\n  show x = a <+ b <+ c\n"
                     "y = a <+ b <+ c\n"
                     "z = a <+ b <+ c\n  where\n    infixr 6 <+\n"
                     "w = let infixr 6 <+\n        q = 1\n    in a <+ b <+ c\n"),
            "(DImpl (ImplDecl Show [(TCon Int)] [] [(DEquation show [(PVar x)] (EApp (EApp (EVar <+) (EVar a)) (EApp "
            "(EApp (EVar <+) (EVar b)) (EVar c))))] \"\"))\n"
            "y = (EApp (EApp (EVar <+) (EApp (EApp (EVar <+) (EVar a)) (EVar b))) (EVar c))\n"
            "z = (EWhere (EApp (EApp (EVar <+) (EApp (EApp (EVar <+) (EVar a)) (EVar b))) (EVar c)) [(DFixity AssocRight "
            "6 [<+])])\n"
            "w = (EWhere (EApp (EApp (EVar <+) (EApp (EApp (EVar <+) (EVar a)) (EVar b))) (EVar c)) [(DFixity AssocRight "
            "6 [<+]) (DEquation q [] (ELit (LInt 1)))])\n");
  // Two infix notations: two E0013, even though every chain is fine.
  EXPECT_EQ(resolved("notation x \"&\" y => x y\nnotation x \"%\" y => f x y\nz = a + b\n"),
            "E0013 infix_notation_prelude_only 1:0\nE0013 infix_notation_prelude_only 2:0\n");
}

TEST(FixityPass, RecordsNewestFirst) {
  // Within one expression the chain's record comes before its operands'; a later
  // declaration's records before an earlier one's. A use is recorded once per application,
  // never for a section's own operator.
  EXPECT_EQ(resolved("a = f $ (g $ x)\nb = x |> h\nc = ($ 1)\nd = (f $)\n"),
            "a = (EApp (EApp (EVar $) (EVar f)) (EParen (EApp (EApp (EVar $) (EVar g)) (EVar x))))\n"
            "b = (EApp (EApp (EVar |>) (EVar x)) (EVar h))\n"
            "c = (ELet $sectionarg{section_arg} #none (ELit (LInt 1)) (ELambda $section{section_param} #none (EApp "
            "(EApp (EVar $) (EVar $section)) (EVar $sectionarg))))\n"
            "d = (EApp (EVar $) (EVar f))\n"
            "use |> 2:6\nuse $ 1:6\nuse $ 1:11\n"
            "section left 4:4\nsection right 3:4\n");
  // A user's hole is no placeholder: the use is recorded.
  EXPECT_EQ(resolved("g = f $ ?\n"), "g = (EApp (EApp (EVar $) (EVar f)) (EHole #none))\nuse $ 1:6\n");
  // Nested sections: the outer one first.
  const std::string nested = resolved("s = (+ (1 *))\n");
  EXPECT_EQ(nested.substr(nested.find("\nsection") + 1), "section right 1:4\nsection left 1:7\n");
}

TEST(FixityPass, ComprehensionHeadIsResolvedFirst) {
  // In a comprehension the head is written first, so its error is the one reported.
  EXPECT_EQ(resolved("x = [a == b == c | y <- (1 +)]\n"), "E0010 ambiguous_precedence 1:12\n");
}

TEST(FixityPass, ResolveDeclsAppliesItsOwnFixities) {
  auto r = Fixity::resolve_decls(prelude(), program("infixr 6 -\nx = a - b - c\n").decls);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().size(), 1u);
  EXPECT_EQ(Surface_dump::dump(std::get<DEquation>(r.value()[0]->desc).body, Surface_dump::Options{false, 1000}),
            "(EApp (EApp (EVar -) (EVar a)) (EApp (EApp (EVar -) (EVar b)) (EVar c)))");
}

// Long chains and deep nesting resolve in time linear in their size (measured in
// bench/desugar_bench.cpp); here: a deep tree on a small stack ends in E0020, not a crash.
// The chain at the bottom makes the walk go all the way down (a subtree without one is
// given back unread).
TEST(FixityPass, TooDeepIsADiagnostic) {
  SurfaceExpr e = mk_expr(EOpChain{{COperand{mk_expr(EVar{"x"}, Span::none)}, COperator{OpRef{"+", Span::none}},
                                    COperand{mk_expr(EVar{"y"}, Span::none)}}},
                          Span::none);
  for (int i = 0; i < 200000; ++i) e = mk_expr(EParen{e}, Span::none);
  SurfaceProgram p = program("x = 1\n");
  p.entry = e;
  FixityEnv env = prelude();
  std::string got;
  Big_stack::run(
      [&] {
        auto r = Fixity::resolve_program(nullptr, env, p);
        got = r.ok() ? "ok" : keys(r.error());
        return 0;
      },
      4 << 20);
  EXPECT_EQ(got, "E0020 nesting_too_deep 0:0\n");
}

}  // namespace
}  // namespace zorv
