// Qualification, interface digests, reuse tables, signature rendering, surface lints on
// hand-built trees, the Core-side lints, clause-site recording and environment chaining.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "core/core_type.h"
#include "desugar/fixity.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "pipeline/clause_sites.h"
#include "pipeline/decl_reuse.h"
#include "pipeline/pipeline.h"
#include "pipeline/surface_lints.h"

namespace zorv {
namespace {

using namespace Surface;

// Only the tree is returned and the parser's diagnostics are dropped, so a test that needs a
// faultless text must make sure of that itself. The file name matters to the lints and the reuse
// table, which are given one too.
SurfaceProgram parse_text(const std::string& text, const std::string& file = "T.zorv") {
  static auto syntax = Syntax_def::load_default().value();
  LexResult lexed = Lexer::lex_full(*syntax, file, text);
  return Parser::parse_program(Layout::apply(*syntax, *lexed.tokens, true, {}), Parser::default_options()).first;
}

std::string type_text(const SurfaceType& t) { return Pipeline::render_type(t); }

// `Log` becomes `M.Log` where it is declared and where the signature uses it. `Mut` stays bare in
// both places although this program declares it, but its operation is still qualified, as
// `M.poke`. The declaration of `Mut` comes after `f`, so qualification cannot depend on the order
// of declarations.
TEST(Qualify, OwnEffectsAndOperationsAreQualifiedButMutStays) {
  const auto p = parse_text(
      "effect Log where\n  log : String -> ()\n\nf : Int -> Int with Log, Mut\nf x = x\n\n"
      "effect Mut where\n  poke : Int -> ()\n");
  auto r = Pipeline::qualify_decls("M", {}, p.decls);
  ASSERT_TRUE(r.ok());
  const auto& ds = r.value();
  ASSERT_EQ(ds.size(), 4u);
  const auto& eff = std::get<DEffect>(ds[0]->desc).decl;
  EXPECT_EQ(eff.name.text, "M.Log");
  EXPECT_EQ(eff.ops.at(0).first, "M.log");
  const auto& sig = std::get<DSig>(ds[1]->desc);
  EXPECT_EQ(sig.name.text, "M.f");
  EXPECT_EQ(type_text(sig.ty), "Int -> Int with M.Log, Mut");
  EXPECT_EQ(std::get<DEquation>(ds[2]->desc).name.text, "M.f");
  const auto& mut = std::get<DEffect>(ds[3]->desc).decl;
  EXPECT_EQ(mut.name.text, "Mut");
  EXPECT_EQ(mut.ops.at(0).first, "M.poke");
}

TEST(Qualify, ExposingGlobalNamesAndEffectSurface) {
  const auto p = parse_text(
      "import Data.List as L exposing (map)\nimport Other\n\ndata T = A | B\n\neffect Quiet where\n  hush : () -> ()\n\n"
      "pub effect Loud where\n  shout : () -> ()\n");
  // The exposed name points to the alias `L`, not to `Data.List`; an import without an exposing
  // list adds nothing.
  EXPECT_EQ(Pipeline::exposing_map_of(p.decls), (Pipeline::Exposing_map{{"map", "L.map"}}));
  // The names come in reverse order of declaration, constructors included. The private effect
  // `Quiet` and its operation are left out, while the data type is listed without being public.
  EXPECT_EQ(Pipeline::module_global_names(p.decls), (std::vector<std::string>{"shout", "Loud", "B", "A", "T"}));
  // The surface gives bare names for the effect and its operations, and a second list with the
  // operations qualified by the module.
  const auto [names, ops] = Pipeline::pub_effect_surface("M", p.decls);
  EXPECT_EQ(names, (std::vector<std::string>{"Loud", "shout"}));
  EXPECT_EQ(ops, (std::vector<std::string>{"M.shout"}));
  EXPECT_EQ(Pipeline::exposing_diag(Span::none, true, "x", "M").key, "exposing_private");
}

// Every one-character edit: inside a signed definition's equation, after its head name,
// the digest stays, anywhere else it changes.
TEST(DeclReuse, InterfaceDigestIgnoresOnlySignedEquations) {
  const std::string text = "f : Int -> Int\nf x = x + 12\n\ng y = y + 34\n\nh : Int\nh = 56\n";
  const auto base = parse_text(text);
  const std::string digest = Decl_reuse::interface_of(text, base.decls);
  // What follows the head name of each equation of f and h (g has no signature).
  std::vector<std::pair<int64_t, int64_t>> signed_bodies;
  // The range starts after the head name because renaming an equation changes what the module
  // offers. It runs to the end of the declaration, the stop offset being excluded.
  for (const auto& d : base.decls)
    if (auto* e = std::get_if<DEquation>(&d->desc); e && e->name.text != "g")
      signed_bodies.emplace_back(e->name.span->stop.offset, d->span.stop.offset);
  int inside = 0, outside = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(text[i]))) continue;
    std::string edited = text;
    // A digit becomes 7 or 8 and a letter q or r, never the character already there: 1 becomes 7,
    // and 7 becomes 8. Each edit is thus a real change of the same length, so ranges measured on
    // the base text still hold for the edited one.
    edited[i] = std::isdigit(static_cast<unsigned char>(text[i])) ? (text[i] == '7' ? '8' : '7') : (text[i] == 'q' ? 'r' : 'q');
    const auto p = parse_text(edited);
    const bool in_body = std::any_of(signed_bodies.begin(), signed_bodies.end(), [&](const auto& r) {
      return r.first <= static_cast<int64_t>(i) && static_cast<int64_t>(i) < r.second;
    });
    // The digest needs the edited text and the tree parsed from that same text, since the tree's
    // offsets point into it.
    const bool same = Decl_reuse::interface_of(edited, p.decls) == digest;
    EXPECT_EQ(same, in_body) << "edit at " << i << ": " << edited;
    (in_body ? inside : outside)++;
  }
  // The floors keep the loop from passing without meaningful edits. Inside there are six: x, x, 1,
  // 2 in `f` and 5, 6 in `h`. The other eighteen letters and digits fall outside.
  EXPECT_GT(inside, 3);
  EXPECT_GT(outside, 10);
}

// The names an edit may change the meaning of: those of the interface items it adds, removes
// or changes, then those of every item built on them; nothing for another kind of item.
TEST(DeclReuse, TouchedNamesFollowWhatIsBuiltOnAnEditedItem) {
  const std::string text =
      "import Geo.Util\n\ntype Size = Int\n\ndata Box = Box Size\n\nf : Size -> Int\nf x = x\n\n"
      "g y = f y\n\nh : Int\nh = g 1\n";
  const auto base = parse_text(text);
  struct Case {
    const char* from;
    const char* to;
    // An empty set means that no name is touched, while no value means that the edit cannot be
    // described by names, as when an import goes away.
    std::optional<std::set<std::string>> touched;
  };
  // Changes spread through whatever an item's interface is built on. `Size` reaches `Box` by its
  // constructor's field, `f` by its signature, and `g` because, lacking a signature, it depends on
  // its body, which calls `f`. It stops before `h`: that calls `g`, but its own signature fixes
  // its interface.
  const std::vector<Case> cases = {
      {"h = g 1", "h = g 2", std::set<std::string>{}},                           // a signed body
      {"f x = x", "f x = x + 0", std::set<std::string>{}},
      {"f : Size -> Int", "f : Int -> Int", std::set<std::string>{"f", "g"}},    // g is unsigned
      {"type Size = Int", "type Size = Bool", std::set<std::string>{"Size", "Box", "f", "g"}},
      {"data Box = Box Size", "data Box = Box Size | Empty", std::set<std::string>{"Box", "Empty"}},
      {"g y = f y", "g y = f (y + 1)", std::set<std::string>{"g"}},
      {"h : Int\n", "h : Int\n\nk : Int\nk = 3\n", std::set<std::string>{"k"}},   // added
      {"import Geo.Util\n", "", std::nullopt},                                    // an import
  };
  for (const Case& c : cases) {
    std::string edited = text;
    // Replaces the first occurrence only. Each `from` must be present in the text, since `replace`
    // throws when given the position of a failed search.
    edited.replace(edited.find(c.from), std::string(c.from).size(), c.to);
    const auto p = parse_text(edited);
    EXPECT_EQ(Decl_reuse::touched_names(text, base.decls, edited, p.decls), c.touched) << c.to;
  }
  // A qualified use counts by its last part, operators count as names, and a longer word such as
  // `twiced` does not match `twice`.
  EXPECT_TRUE(Decl_reuse::mentions_any("x = Geo.Util.twice (y <+> z)", {"twice"}));
  EXPECT_TRUE(Decl_reuse::mentions_any("x = y <+> z", {"<+>"}));
  EXPECT_FALSE(Decl_reuse::mentions_any("x = twiced y", {"twice"}));
}

TEST(DeclReuse, TableRunsImplementationsAndMemo) {
  // The memo is shared by the whole process, so entries left by another test would upset the
  // counts below.
  Decl_reuse::reset_memo();
  int parses = 0;
  auto parser = [&](const std::string& file, const std::string& text) {
    ++parses;
    return parse_text(text, file).decls;
  };
  const std::string text =
      "f : Int -> Int\nf 0 = 1\ng y = y\nf n = n\n\nimplementation Show  Int where\n  show x = \"\"\n\n"
      "implementation Show\n  Int where\n  show x = \"a\"\n\nimplementation Eq Int where\n  a == b = True\n";
  const auto t = Decl_reuse::table_of(parser, "a.zorv", text);
  // The equations of `f` are split by `g`, so they form two runs and one name no longer stands for
  // a single piece of text.
  EXPECT_FALSE(t.reusable.contains("f"));
  // The key holds a zero byte, so its length is passed explicitly; a plain C string would end
  // after "implementation". The count is 14 + 1 + 29 = 44. Spacing and line breaks are evened out
  // in the key, so both `Show Int` implementations fall on it and neither can be reused.
  EXPECT_FALSE(t.reusable.contains(std::string("implementation\0implementation Show Int where", 44)));
  EXPECT_TRUE(t.reusable.contains(std::string("implementation\0implementation Eq Int where", 42)));
  EXPECT_EQ(t.impl_offsets.size(), 1u);  // no pub wrapper: both offsets coincide
  Decl_reuse::table_of(parser, "a.zorv", text);
  // The second call with the same file and text is answered from the memo, without running the
  // parser.
  EXPECT_EQ(parses, 1);
  Decl_reuse::table_of(parser, "b.zorv", text);
  // The file is part of the memo's key: the same text under another name makes a second entry.
  EXPECT_EQ(Decl_reuse::memo_size(), 2u);
  // These 255 new files join the two entries already there and make 257, all still kept.
  for (int i = 0; i < 255; ++i) Decl_reuse::table_of(parser, "m" + std::to_string(i), "x = 1\n");
  EXPECT_EQ(Decl_reuse::memo_size(), 257u);
  Decl_reuse::table_of(parser, "last", "x = 1\n");
  // One more entry finds the memo over its limit: the whole table is dropped, not just its oldest
  // entry, and only the new one remains.
  EXPECT_EQ(Decl_reuse::memo_size(), 1u);
  Decl_reuse::reset_memo();
}

// The parameters' and the result's texts are read from the signature's own text: a parameter
// written in parentheses is shown without them, and its place is the written one, with its
// parentheses (`written`: the source under each parameter's span, then the result's).
TEST(SigSpans, Rendering) {
  // Rendered text is normalized while spans keep the source: `((List a))` is shown as `List a` but
  // its span covers both pairs of parentheses. `Unit` becomes `()`, a tuple keeps its parentheses,
  // and a leading `forall` is dropped. A leading constraint stays in the full text but is not a
  // parameter.
  const struct {
    const char* sig;
    const char* text;
    const char* params;  // joined by " | "
    const char* result;
    const char* written;  // joined by " | "
  } cases[] = {
      {"f : (a -> b) -> List a -> List b", "(a -> b) -> List a -> List b", "a -> b | List a", "List b",
       "(a -> b) | List a | List b"},
      {"f : Maybe (List a)", "Maybe (List a)", "", "Maybe (List a)", "Maybe (List a)"},
      {"f : ((List a)) -> (Int,Bool)", "List a -> (Int, Bool)", "List a", "(Int, Bool)", "((List a)) | (Int,Bool)"},
      {"f : Eq a => a -> a -> Bool", "Eq a => a -> a -> Bool", "a | a", "Bool", "a | a | Bool"},
      {"f : (x : Int) -> Int", "Int -> Int", "Int", "Int", "(x : Int) | Int"},
      {"f : forall a. (forall b. b -> b) -> (Eq a => a) -> Unit", "(forall b. b -> b) -> (Eq a => a) -> ()",
       "forall b. b -> b | Eq a => a", "()", "(forall b. b -> b) | (Eq a => a) | Unit"},
      {"f : (Int, Int -> Int) -> ((Maybe Int)) -> Int -> Int with Stdout",
       "(Int, Int -> Int) -> Maybe Int -> Int -> Int with Stdout", "(Int, Int -> Int) | Maybe Int | Int",
       "Int with Stdout", "(Int, Int -> Int) | ((Maybe Int)) | Int | Int with Stdout"},
      {"f : (Maybe Int) -> ((Unit)) -> (Bool)", "Maybe Int -> () -> Bool", "Maybe Int | ()", "Bool",
       "(Maybe Int) | ((Unit)) | (Bool)"},
      {"f : ((a -> b)) -> (List (a))", "(a -> b) -> List a", "a -> b", "List a", "((a -> b)) | (List (a))"},
  };
  for (const auto& c : cases) {
    const std::string source = std::string(c.sig) + "\n";
    const auto p = parse_text(source);
    const auto [top, local] = Pipeline::sig_spans_of_decls(p.decls);
    ASSERT_EQ(top.size(), 1u) << c.sig;
    EXPECT_EQ(top[0].second.text, c.text);
    // Offsets count from the start of the source and the stop is excluded, so their difference is
    // the length.
    auto under = [&](const Span& s) {
      return source.substr(static_cast<size_t>(s.start.offset), static_cast<size_t>(s.stop.offset - s.start.offset));
    };
    std::string params, written;
    for (const auto& [span, text] : top[0].second.params) {
      params += (params.empty() ? "" : " | ") + text;
      // Each parameter leaves a separator behind it and the result closes the list, so a signature
      // without parameters gives the result alone.
      written += under(span) + " | ";
    }
    written += under(top[0].second.result.first);
    EXPECT_EQ(params, c.params) << c.sig;
    EXPECT_EQ(top[0].second.result.second, c.result);
    EXPECT_EQ(written, c.written) << c.sig;
  }
}

// Both signatures mention `string` in the body. With `a` bound it is reported once; with `int`
// bound nothing is, so the binder silences the entire body and not just its own name.
TEST(SurfaceLints, ForallBindingABuiltinNameSilencesItsBody) {
  const Span s = Span::none;
  auto var = [&](const char* n) { return mk_type(TVar{n}, s); };
  auto sig = [&](SurfaceType t) {
    SurfaceProgram p;
    p.decls.push_back(mk_decl(DSig{ln_syn("f"), std::move(t)}, s));
    // The tree is built by hand and has no main expression, so a hole takes the entry's place.
    p.entry = mk_expr(EHole{}, s);
    return Surface_lints::scan(false, "T.zorv", std::nullopt, p);
  };
  EXPECT_TRUE(sig(mk_type(TForall{{"int"}, mk_type(TArrow{var("int"), var("string")}, s)}, s)).empty());
  EXPECT_EQ(sig(mk_type(TForall{{"a"}, mk_type(TArrow{var("a"), var("string")}, s)}, s)).size(), 1u);
}

// Braces around a name in a string literal are found against the program's top-level names
// and the equation's variables. The 100,000 equations of a generated program share one table
// of the top-level names (a copy of their list per equation took minutes).
TEST(SurfaceLints, BracedNamesOfAHugeProgramAreLookedUpInOneTable) {
  const int n = 100000;
  std::string text;
  // Equation i names its own variable and f(n-1-i): `f0` refers to `f99999`, which is declared
  // last. Names must therefore be found whatever their position in the program.
  for (int i = 0; i < n; ++i) text += "f" + std::to_string(i) + " x = \"{x} {f" + std::to_string(n - 1 - i) + "}\"\n";
  text += "g y = \"{nothing} {z}\"\n";
  const std::vector<Diagnostic> out = Surface_lints::scan(false, "T.zorv", std::nullopt, parse_text(text));
  size_t braces = 0;
  for (const Diagnostic& d : out) braces += d.key == "braces_not_interpolated";
  // Each literal holds two known names but gives one warning, about the first, `{x}`. The last
  // equation adds none, as neither `nothing` nor `z` is a known name.
  EXPECT_EQ(braces, size_t(n));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().slots, (Slots{{"name", "x"}, {"braced", "{x}"}, {"escaped", "\\{x}"}}));
}

// The braced-name check is left out only for a text none of whose string literals can hold
// a brace: the scan's warnings are those of the full check on texts with and without braces,
// escapes and interpolations.
TEST(SurfaceLints, BracedNameCheckLeftOutOnlyWithoutBraces) {
  // The quick test may answer yes too often but must not miss a brace. An escaped brace, the code
  // 7B (which is `{`) and a brace in a comment all count, although the last is in no string.
  struct Case {
    std::string text;
    bool may_hold;
  } cases[] = {
      {"f name = \"{name} here\"\n", true},
      {"f name = \"\\{name} here\"\n", true},
      {"f name = \"\\x7Bname} here\"\n", true},
      {"f name = \"name here\" -- {name}\ng x = x\n", true},
      {"f name = \"name here\"\ng x = let y = x in \"y\"\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Surface_lints::may_hold_braces(c.text), c.may_hold) << c.text;
    const SurfaceProgram p = parse_text(c.text);
    const std::vector<Diagnostic> full = Surface_lints::scan(false, "T.zorv", std::nullopt, p);
    // The last argument is the quick test's answer, and false leaves the braces check out. The
    // scan above uses the default, which serves as the full check.
    const std::vector<Diagnostic> judged =
        Surface_lints::scan(false, "T.zorv", std::nullopt, p, nullptr, Surface_lints::may_hold_braces(c.text));
    ASSERT_EQ(judged.size(), full.size()) << c.text;
    for (size_t i = 0; i < full.size(); ++i) {
      EXPECT_EQ(judged[i].key, full[i].key) << c.text;
      EXPECT_EQ(judged[i].slots, full[i].slots) << c.text;
    }
  }
  // Two empty lists would also compare equal, so at least one case has to give a warning.
  EXPECT_FALSE(Surface_lints::scan(false, "T.zorv", std::nullopt, parse_text(cases[0].text)).empty());
}

// The nested clause-name scan is left out only for a program the parentheses read found free
// of nested scopes: a misspelt clause in a where, a do block or a plain block is still found,
// with parentheses in the program and without.
TEST(SurfaceLints, NestedClauseTyposFoundInEachScope) {
  const char* scopes[] = {
      "f x = g x\n  where\n    gg : Int -> Int\n    g y = y\n",
      "f x = do\n  gg : Int -> Int\n  g y = y\n  g x\n",
      "f x =\n  gg : Int -> Int\n  g y = y\n  g x\n",
  };
  // The extra first line puts parentheses in a program that has none, so each scope is tried both
  // ways.
  for (const char* scope : scopes)
    for (const char* before : {"", "h = (1)\n"}) {
      const std::string text = std::string(before) + "f : Int -> Int\n" + scope;
      std::vector<std::string> typos;
      // Other warnings may come with these, so only this code is kept. `g->gg` reads as the name
      // written and the signature it was probably meant for.
      for (const Diagnostic& d : Surface_lints::scan(false, "T.zorv", std::nullopt, parse_text(text)))
        if (d.code == "W0011") typos.push_back(*Diagnostic::slot(d.slots, "written") + "->" + *Diagnostic::slot(d.slots, "sig"));
      EXPECT_EQ(typos, std::vector<std::string>{"g->gg"}) << text;
    }
}

CoreTerm node(CoreKind k, Span s = Span::none, std::optional<CoreType> t = std::nullopt) {
  return CoreTerm(new TermNode(std::move(k), std::move(s), std::move(t)));
}
// Offsets a and b tell nodes apart, while the columns are always 0 and 1 and carry no meaning.
Span at(int line, int64_t a, int64_t b) {
  Span s;
  s.file = Sym("T.zorv");
  s.start = Position{int32_t(a), line, 0};
  s.stop = Position{int32_t(b), line, 1};
  return s;
}

TEST(SurfaceLints, UnusedDefinitionsAreJudgedByTheirNature) {
  const CoreType io = Core::ty(Ty::Comp{CoreEffectRow{{Core::ty_named(Sym("Console"))}, std::nullopt, false}, Core::ty_int()});
  const CoreTerm eff_rhs = node(Kind::IntLit{Big_int(1)}, at(1, 10, 12));
  const CoreTerm pure_rhs = node(Kind::IntLit{Big_int(2)}, at(2, 20, 22));
  // The effectful right side is wrapped in a delay whose span, 9 to 12, is wider than that of the
  // term inside, 10 to 12. The list below uses both spans, so a definition must be recognized by
  // either of them.
  const CoreTerm prog = node(Kind::Let{Sym("a"), io, node(Kind::Delay{eff_rhs}, at(1, 9, 12)),
                                       node(Kind::Let{Sym("b"), Core::ty_int(), pure_rhs, node(Kind::IntLit{Big_int(0)})})});
  using U = Analysis::Unused_definition;
  // An underscore silences a pure definition, so `_b` gives nothing, but not an effectful one:
  // `_a` is reported because its effect never runs. The entry without a name gets a key of its
  // own. Four definitions thus give three warnings.
  const std::vector<U> unused{U{std::string("_a"), at(1, 0, 1), at(1, 10, 12)}, U{std::string("b"), at(2, 0, 1), at(2, 20, 22)},
                              U{std::string("_b"), at(2, 0, 1), at(2, 20, 22)}, U{std::nullopt, at(1, 0, 1), at(1, 9, 12)}};
  const auto ds = Surface_lints::judge_unused(prog, unused);
  ASSERT_EQ(ds.size(), 3u);
  EXPECT_EQ(ds[0].key, "definition_never_executed");
  EXPECT_EQ(ds[1].key, "definition_never_used");
  EXPECT_EQ(ds[2].key, "definition_never_executed_unnamed");
  EXPECT_TRUE(Surface_lints::judge_unused(prog, {}).empty());
}

TEST(SurfaceLints, DiscardedLinesSkipTheLastAndVariableTypedLines) {
  // A computation type with an empty effect row counts as pure, so the line that has it is still
  // reported as discarded.
  const CoreType pure = Core::ty(Ty::Comp{CoreEffectRow{}, Core::ty_int()});
  const CoreTerm l1 = node(Kind::IntLit{Big_int(1)}, at(3, 30, 31), Core::ty_int());
  const CoreTerm l2 = node(Kind::Var{Sym("x")}, at(2, 20, 21), Core::ty_var(Sym("a")));
  const CoreTerm l3 = node(Kind::IntLit{Big_int(3)}, at(1, 10, 11), pure);
  const CoreTerm last = node(Kind::IntLit{Big_int(4)}, at(4, 40, 41), Core::ty_int());
  const CoreTerm prog = node(Kind::Do{{Stmt::Line{l1}, Stmt::Line{l2}, Stmt::Line{l3}, Stmt::Line{last}}});
  const auto ds = Surface_lints::judge_discarded({"T.zorv"}, prog);
  ASSERT_EQ(ds.size(), 2u);
  EXPECT_EQ(ds[0].primary.span.start.line, 1);  // sorted by span
  EXPECT_EQ(ds[1].primary.span.start.line, 3);
  // Only lines whose span lies in one of the given files are judged.
  EXPECT_TRUE(Surface_lints::judge_discarded({"Other.zorv"}, prog).empty());
}

// The two equations of `f` make one group. Recording a program without equations must clear it, or
// the sites of an earlier program would be taken for those of the latest.
TEST(ClauseSites, RecordReplacesTheLastGroups) {
  Clause_sites::record(parse_text("f 0 = 1\nf n = n\n"));
  EXPECT_EQ(Clause_sites::of_last().size(), 1u);
  SurfaceProgram empty;
  empty.entry = mk_expr(EHole{}, Span::none);
  Clause_sites::record(empty);
  EXPECT_TRUE(Clause_sites::of_last().empty());
}

TEST(ChainEnv, WorldEnvironmentOnlyWhenTheSharedFieldsAreTheSame) {
  CompileEnv env;
  env.fixity = std::make_shared<const FixityEnv>(Fixity::empty_env());
  // The copy shares the fixity pointer, which makes the two environments match by identity, and
  // its `stdlib_root` shows which one was returned. It is made before `reference_world` is set, so
  // the world does not hold a pointer back to itself.
  auto world_env = std::make_shared<CompileEnv>(env);
  world_env->stdlib_root = "world";
  auto world = std::make_shared<ReferenceWorld>();
  world->env = world_env;
  env.reference_world = world;
  EXPECT_EQ(Pipeline::chain_env(env).stdlib_root, "world");
  CompileEnv other = env;
  other.profile = std::make_shared<const Profile>(Profile::full);  // equal value, other identity
  // A root other than "world" shows that the caller's environment was returned.
  EXPECT_EQ(Pipeline::chain_env(other).stdlib_root, "");
}

}  // namespace
}  // namespace zorv
