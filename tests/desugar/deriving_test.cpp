// The deriving pass: placement of the generated implementations, refusals, the Read
// marker's warning, derive directives, homes and the module's state. The generated code
// itself is checked by the golden cases (golden/decl_passes).
#include "desugar/deriving.h"

#include "decl_pass_fixture.h"

namespace zorv {
namespace {

using namespace decl_pass_test;

struct Outcome {
  std::string result;  // the declarations, or the diagnostics
  std::vector<Diagnostic> warnings;
};

Outcome derive(std::string_view text, const Deriving::Homes& homes = {}, std::string_view file = "t.zorv") {
  Outcome o;
  const bool idris = file.size() > 4 && file.substr(file.size() - 4) == ".idr";
  LexResult lexed = Lexer::lex_full(syntax(), file, text, idris, false);
  auto [program, diags] = Parser::parse_program(Layout::apply(syntax(), *lexed.tokens),
                                                idris ? Parser::idris_options() : Parser::default_options());
  for (const Diagnostic& d : diags) ADD_FAILURE() << "parser: " << d.code << " " << d.key;
  auto r = Deriving::desugar_program(program, homes, [&](const Diagnostic& w) { o.warnings.push_back(w); });
  if (!r.ok()) {
    o.result = diag_lines(r.error());
    return o;
  }
  for (const SurfaceDecl& d : r.value().decls) {
    if (!o.result.empty()) o.result += "\n";
    if (const auto* impl = std::get_if<Surface::DImpl>(&d->desc)) {
      o.result += "impl " + impl->decl.iface.text + " " + dump(impl->decl.types.front());
      if (!impl->decl.note.empty()) o.result += " home=" + impl->decl.note;
    } else {
      o.result += dump(d);
    }
  }
  return o;
}

TEST(Deriving, ImplementationsAreAppendedInRequestOrder) {
  EXPECT_EQ(derive("data T = A | B deriving (Eq, Show)\nf = 1\ndata U = U deriving (Ord)\n").result,
            "(DData T [] [(ConDef A [] [] [] #none) (ConDef B [] [] [] #none)] [] false [])\n"
            "(DEquation f [] (ELit (LInt 1)))\n"
            "(DData U [] [(ConDef U [] [] [] #none)] [] false [])\n"
            "impl Eq (TCon T)\nimpl Show (TCon T)\nimpl Ord (TCon U)");
  // Homes reach the implementations of their type only.
  EXPECT_EQ(derive("data T = A deriving (Eq)\ndata U = U deriving (Eq)\n", {{"U", "Lib"}}).result,
            "(DData T [] [(ConDef A [] [] [] #none)] [] false [])\n"
            "(DData U [] [(ConDef U [] [] [] #none)] [] false [])\nimpl Eq (TCon T)\nimpl Eq (TCon U) home=Lib");
  // A data declaration inside a wrapper keeps its requests unprocessed.
  EXPECT_EQ(derive("pub data T = A deriving (Eq)\n").result,
            "(DPub (DData T [] [(ConDef A [] [] [] #none)] [Eq] false []))");
}

TEST(Deriving, RefusalsAreReportedAtTheRequestingDeclaration) {
  struct Row {
    const char* src;
    const char* diags;
  };
  const Row rows[] = {
      {"data T = A\ndata H = H deriving (Eq, Hash)\n", "E0099 deriving_unsupported 2:0 class=Hash"},
      {"data C = C Int deriving (Functor)\n", "E0099 deriving_unsupported 1:0 class=Functor"},
      {"data C = C Int deriving (Foldable)\n", "E0099 deriving_unsupported 1:0 class=Foldable"},
      {"data C = C Int deriving (Traversable)\n", "E0099 deriving_unsupported 1:0 class=Traversable"},
      {"data F a = F (a -> Int) deriving (Functor)\n", "E0099 deriving_unsupported 1:0 class=Functor"},
      {"data F a = F (a, Int) deriving (Foldable)\n", "E0099 deriving_unsupported 1:0 class=Foldable"},
      {"data F a = F (Either a a) deriving (Traversable)\n", "E0099 deriving_unsupported 1:0 class=Traversable"},
      {"data F = F (List (Int -> Int)) deriving (Parse)\n", "E0099 deriving_unsupported 1:0 class=Parse"},
      // A failure in a later declaration discards everything generated before it.
      {"data T = A deriving (Eq)\ndata F = F (Int -> Int) deriving (Show, Parse)\n",
       "E0099 deriving_unsupported 2:0 class=Parse"},
  };
  for (const Row& r : rows) EXPECT_EQ(derive(r.src).result, r.diags) << r.src;
  // The current file is back to "<none>" after a refusal.
  EXPECT_EQ(Deriving::state().current_file, Sym("<none>"));
}

TEST(Deriving, ReadWarnsThenGivesParseAndTheMarker) {
  Outcome o = derive("data B = B Int deriving (Read)\n");
  EXPECT_EQ(o.result, "(DData B [] [(ConDef B [(TCon Int)] [] [] #none)] [] false [])\nimpl Parse (TCon B)\nimpl Read (TCon B)");
  ASSERT_EQ(o.warnings.size(), 1u);
  EXPECT_EQ(diag_line(o.warnings[0]), "W0005 deprecated_name 1:25 old=Read new=Parse");
  ASSERT_EQ(o.warnings[0].suggestions.size(), 1u);
  EXPECT_EQ(o.warnings[0].suggestions[0].replacement, "Parse");

  // The warning is given before the Parse implementation is built: every node of it has a
  // span made after the warning.
  int64_t mark_at_warning = -1;
  SurfaceProgram program = parse("data B = B deriving (Read)\n");
  auto r = Deriving::desugar_program(program, {}, [&](const Diagnostic&) { mark_at_warning = Span::fabrication_mark(); });
  ASSERT_TRUE(r.ok());
  const SurfaceDecl& parse_impl = r.value().decls[1];
  EXPECT_GT(parse_impl->span.start.offset, mark_at_warning);
  EXPECT_EQ(parse_impl->span.file, Sym("t.zorv"));

  // Read beside Parse (either order) adds only the marker: one Parse implementation.
  for (const char* src : {"data B = B deriving (Parse, Read)\n", "data B = B deriving (Read, Parse)\n"}) {
    Outcome both = derive(src);
    EXPECT_EQ(both.result.find("impl Parse"), both.result.rfind("impl Parse")) << src;
    EXPECT_NE(both.result.find("impl Read (TCon B)"), std::string::npos) << src;
    EXPECT_EQ(both.warnings.size(), 1u) << src;
  }

  // Refused: the warning stays given.
  Outcome refused = derive("data F = F (Int -> Int) deriving (Read)\n");
  EXPECT_EQ(refused.result, "E0099 deriving_unsupported 1:0 class=Parse");
  EXPECT_EQ(refused.warnings.size(), 1u);
}

TEST(Deriving, DeriveDirectives) {
  // The directive uses the last declaration of the name; each data declaration its own list.
  EXPECT_EQ(derive("data T = A\n\n%runElab derive \"T\" [Eq]\n\ndata T = A | B\n", {}, "t.idr").result,
            "(DData T [] [(ConDef A [] [] [] #none)] [] false [])\n"
            "(DData T [] [(ConDef A [] [] [] #none) (ConDef B [] [] [] #none)] [] false [])\nimpl Eq (TCon T)");
  EXPECT_EQ(derive("%runElab derive \"Nowhere\" [Eq]\n", {}, "t.idr").result,
            "E0099 deriving_unknown_type 1:0 type=Nowhere");
}

TEST(Deriving, FreshNamesKeepGrowing) {
  auto fresh_name = [] {
    SurfaceProgram p = parse("data M a = M (List (Maybe a)) deriving (Functor)\n");
    auto r = Deriving::desugar_program(p);
    return dump(r.value().decls.back());
  };
  int64_t before = Deriving::state().fresh_counter;
  std::string first = fresh_name();
  std::string second = fresh_name();
  EXPECT_NE(first.find("y" + std::to_string(before + 1)), std::string::npos) << first;
  EXPECT_NE(second.find("y" + std::to_string(before + 2)), std::string::npos) << second;
}

TEST(Deriving, DiagnosticBuildersDefaultToThePlaceholderSpan) {
  EXPECT_EQ(Deriving::mk_diag(std::nullopt, "Hash").primary.span, Span::none);
  EXPECT_EQ(diag_line(Deriving::unknown_type_diag(std::nullopt, "T")), "E0099 deriving_unknown_type 0:0 type=T");
}

}  // namespace
}  // namespace zorv
