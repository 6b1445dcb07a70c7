// The declaration grammar: data and fixity declarations, the dispatcher and its modifiers,
// signatures and equations, local definitions, interfaces, modules and namespaces; their
// reports with exact places and slots. Whole forms are covered by the golden files.
#include "program_fixture.h"

namespace zorv {
namespace {

using parse_test::program;

// One row of a table test. Places in the texts are written @line:column-line:column, with lines
// counted from 1, columns from 0 and the end exclusive: in `data T = mk Int` the word `mk` fills
// columns 9 and 10, so its place is @1:9-1:11.
struct Decl_case {
  const char* src;
  const char* tree;   // the declarations, one per line ("" to skip the check)
  const char* diags;  // the diagnostics, one per line
};

// Parses each row on its own with the same options. EXPECT rather than ASSERT lets the rows after
// a failed one still run, and the streamed source text tells which row failed.
void check_cases(const std::vector<Decl_case>& cases, ParseOptions options = {}) {
  for (const auto& c : cases) {
    auto r = program(c.src, options);
    // An empty string means different things in the two columns. An empty tree turns the tree
    // check off and does not demand an empty program, whereas an empty diags demands that nothing
    // was reported.
    if (*c.tree) {
      EXPECT_EQ(r.tree, c.tree) << c.src;
    }
    EXPECT_EQ(r.diags, c.diags) << c.src;
  }
}

// A broken data declaration still yields a DData, so the definitions after it keep their place in
// the tree. What could not be read is filled with `_`: `data T = 3` gives a constructor `_`, `data
// = A` a type `_`. The newtype and GADT rows leave the tree empty and so pin the report alone.
TEST(DataDecls, ConstructorsAndTheirReports) {
  check_cases({
      {"data T = mk Int\n", "(DData T [] [(ConDef _ [] [] [] #none)] [] false [])",
       "E0099 lowercase_constructor @1:9-1:11 name=mk suggestion=Mk"},
      {"data T = (Int) Int\n", "(DData T [] [(ConDef _ [] [] [] #none)] [] false [])",
       "E0020 expected_token @1:10-1:13 expected=operator symbol got=Upper(Int) got_kind=name got_value=Int"},
      {"data T = 3\n", "(DData T [] [(ConDef _ [] [] [] #none)] [] false [])",
       "E0020 expected_token @1:9-1:10 expected=constructor name got=Int(3) got_kind=number got_value=3"},
      {"data T = forall a MkT a\n", "(DData T [] [(ConDef MkT [(TVar a)] [] [a] #none)] [] false [])",
       "E0020 expected_token @1:18-1:21 expected='.' after the constructor's `forall` variables got=Upper(MkT) "
       "got_kind=name got_value=MkT"},
      {"data = A\n", "(DData _ [] [(ConDef A [] [] [] #none)] [] false [])",
       "E0020 expected_token @1:5-1:6 expected=type name got=Op(=) got_kind=operator got_value=="},
      {"data S (r : Type) = MkS\n", "(DData S [r] [(ConDef MkS [] [] [] #none)] [] false [])",
       "E0020 unknown_param_sort @1:12-1:16 expected=`Region` got=Upper(Type) got_kind=name got_value=Type"},
      {"data E =\nx = 1\n", "(DData E [] [] [] false [])\n(DEquation x [] (ELit (LInt 1)))",
       "E0021 missing_constructors @1:7-1:8 name=E"},
      // A type without constructors is written with an empty where block; without `=` both
      // the sign and the constructors are reported.
      {"data Void where\nx = 1\n", "(DData Void [] [] [] false [])\n(DEquation x [] (ELit (LInt 1)))", ""},
      {"data Void\nx = 1\n", "(DData Void [] [] [] false [])\n(DEquation x [] (ELit (LInt 1)))",
       "E0020 expected_token @1:9-2:0 expected='=' got=the end of the definition got_kind=eob got_value=\n"
       "E0021 missing_constructors @1:9-2:0 name=Void"},
      {"newtype N = A | B\n", "", "E0020 newtype_one_constructor @1:0-1:9 name=N"},
      {"newtype N = N\n", "", "E0020 newtype_one_arg @1:0-1:9 name=N"},
      {"newtype N = N Int Int\n", "", "E0020 newtype_one_arg @1:0-1:9 name=N"},
      {"data G where\n  C : Int\n  c : Int\n", "",
       "E0020 expected_token @3:2-3:3 expected=a GADT constructor signature (Name : type) got=Ident(c) "
       "got_kind=name got_value=c"},
      {"opaque newtype W = W Int\n", "(DData W [] [(ConDef W [(TCon Int)] [] [] #none)] [] true [])",
       "E0031 opaque_full_only @1:0-1:6"},
  });
}

TEST(DataDecls, DataSpanEndsAtTheLastConstructorOrDeriving) {
  auto r = program("data T = A\n  | B Int\n  deriving Show\ndata U =\n");
  ASSERT_EQ(r.program.decls.size(), 2u);
  EXPECT_EQ(parse_test::at(r.program.decls[0]->span), "@1:0-3:15");
  EXPECT_EQ(parse_test::at(r.program.decls[1]->span), "@4:0-4:4");  // no constructor: the keyword alone
}

// A precedence outside 0-9 and a missing one both fall back to 9, so the operators are still
// declared. The two differ in what is consumed: in `infix 10 ++` the number is reported and passed
// over, in `infixr ++` the reported token is the operator itself and must stay to be read as one.
// A bad item after a comma keeps the operators before it.
TEST(DataDecls, RecordsAndFixities) {
  check_cases({
      {"record R = { a : Int, 3 }\n", "(DRecord (RecordDecl R [] [(a . (TCon Int))] []))",
       "E0020 expected_token @1:22-1:23 expected=field name or '}' got=Int(3) got_kind=number got_value=3"},
      {"record = { }\n", "(DRecord (RecordDecl _ [] [] []))",
       "E0020 expected_token @1:7-1:8 expected=record name got=Op(=) got_kind=operator got_value=="},
      {"infixl 6 +, -\n", "(DFixity AssocLeft 6 [+ -])", ""},
      {"infix 10 ++\n", "(DFixity AssocNone 9 [++])",
       "E0020 expected_token @1:6-1:8 expected=a precedence (0-9) got=Int(10) got_kind=number got_value=10"},
      {"infixr ++\n", "(DFixity AssocRight 9 [++])",
       "E0020 expected_token @1:7-1:9 expected=a precedence (0-9) got=Op(++) got_kind=operator got_value=++"},
      {"infixl 5 `op`\n", "(DFixity AssocLeft 5 [op])", ""},
      {"infixl 5 +, 3\n", "(DFixity AssocLeft 5 [+])",
       "E0020 expected_token @1:12-1:13 expected=an operator got=Int(3) got_kind=number got_value=3"},
  });
  // A record's span takes in its deriving clause as well: the closing brace ends at column 22, and
  // ` deriving Eq` adds 12 more, which gives 34.
  auto r = program("record R = { a : Int } deriving Eq\n");
  ASSERT_FALSE(r.program.decls.empty());
  EXPECT_EQ(parse_test::at(r.program.decls[0]->span), "@1:0-1:34");
}

// Pattern bindings share the where block with ordinary definitions, so the parser has to tell `(a,
// a) = p` from `(x) = q`. A name bound twice is reported at its second occurrence, here column 8.
TEST(DataDecls, PatternBindingsInWhere) {
  auto r = program("f = a\n  where\n    (a, a) = p\n    (x) = q\n    y = r\n");
  EXPECT_EQ(r.diags, "E0099 nonlinear_pattern @3:8-3:9 name=a");
  // (x) = q and y = r are ordinary definitions.
  EXPECT_NE(r.tree.find("(DEquation x [] (EVar q)) (DEquation y [] (EVar r))"), std::string::npos) << r.tree;
  // A pattern that reports while it is read is never a pattern binding.
  ParserState st = parse_test::state("(a, ) = p\n");
  // The attempt must leave no trace when it fails: the position is back at the start and the
  // report about the missing element is gone. Otherwise the next reading of the same tokens would
  // start in the wrong place or report twice.
  EXPECT_FALSE(Parser::try_pattern_binding(st, std::nullopt).has_value());
  EXPECT_EQ(st.pos, 0);
  EXPECT_TRUE(st.diags.empty());
}

// The order in which `pub` and `once` are written does not show in the tree: both orders give DPub
// around DOnce. Words such as `private` and `exercise` are not reserved under the default options,
// so `private f = 1` defines a function `private` with the parameter `f`. The rows for a modifier
// with no declaration after it check the report alone.
TEST(Dispatch, ModifiersAndTheirReports) {
  check_cases({
      {"once pub f = 1\n", "(DPub (DOnce (DEquation f [] (ELit (LInt 1)))))", ""},
      {"pub once f = 1\n", "(DPub (DOnce (DEquation f [] (ELit (LInt 1)))))", ""},
      {"private f = 1\n", "(DEquation private [(PVar f)] (ELit (LInt 1)))", ""},
      {"pub\n", "", "E0020 expected_token @2:0-2:0 expected=a declaration after 'pub' got=Eof got_kind=eof got_value= [eof]"},
      // The segment has reported: the unreadable line gets no second report.
      {"once 3\n", "",
       "E0020 expected_token @1:5-1:6 expected=a declaration after 'once' got=Int(3) got_kind=number got_value=3"},
      {"public\n", "",
       "E0020 expected_token @2:0-2:0 expected=a declaration after the visibility modifier got=Eof got_kind=eof "
       "got_value= [eof]"},
      {"variant 3\nf = 1\n", "(DVariant #none)\n(DEquation f [] (ELit (LInt 1)))",
       "E0020 variant_label_not_a_name @1:8-1:9 got=Int(3) got_kind=number got_value=3"},
      {"exercise x = 1\n", "(DEquation exercise [(PVar x)] (ELit (LInt 1)))", ""},
      {"exercise pub\nf = 1\n", "(DPub (DEquation f [] (ELit (LInt 1))))", ""},
  });
}

// An unknown word in front of a declaration is reported and dropped, and the declaration behind it
// is read as if the word were absent. Only a word close to a real modifier carries a suggestion:
// `pubb` is offered `pub`, `foo` gets none.
TEST(Dispatch, UnknownModifierIsReportedWithASuggestion) {
  auto r = program("pubb data T = A\nfoo bar : Int\n");
  EXPECT_EQ(r.tree, "(DData T [] [(ConDef A [] [] [] #none)] [] false [])\n(DSig bar (TCon Int))");
  EXPECT_EQ(r.diags, "E0020 unknown_modifier @1:0-1:4 word=pubb\nE0020 unknown_modifier @2:0-2:3 word=foo");
  // ASSERT stops the test here, because the lines below index the first suggestion.
  ASSERT_EQ(r.diag_list[0].suggestions.size(), 1u);
  EXPECT_EQ(r.diag_list[0].suggestions[0].replacement, "pub");
  // The replacement covers just the misspelt word, so applying it leaves the rest of the line
  // untouched.
  EXPECT_EQ(parse_test::at(r.diag_list[0].suggestions[0].span), "@1:0-1:4");
  EXPECT_TRUE(r.diag_list[1].suggestions.empty());
}

// Spec items are no declarations of their own. One call of try_parse_decl reads past them, stores
// them in the parser state and returns the declaration that follows.
TEST(Dispatch, SpecItemsBeforeADeclarationAreRecorded) {
  ParserState st = parse_test::state("oracle A.B\nbudget 10 steps\nf = 1\n");
  std::optional<SurfaceDecl> d = Parser::try_parse_decl(st);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(parse_test::dump(*d), "(DEquation f [] (ELit (LInt 1)))");
  std::vector<Surface::SpecItem> specs = st.specs.to_vector_reversed();
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(parse_test::dump(specs[0], true), "(SpecOracleItem @1:0-1:6 A.B @1:7-1:10)");
  // The second place covers the whole amount with its unit: `10 steps` starts at column 7 and is 8
  // characters long, so it ends at 15.
  EXPECT_EQ(parse_test::dump(specs[1], true), "(SpecBudgetItem @2:0-2:6 @2:7-2:15)");
  // At the end of the input the items are kept and there is no declaration.
  ParserState end = parse_test::state("oracle A\n");
  EXPECT_FALSE(Parser::try_parse_decl(end).has_value());
  EXPECT_EQ(end.specs.size(), 1u);
}

// Under the Idris options `%` lines and `total` leave nothing in the tree, `export` becomes DPub,
// and `private` is a modifier that is dropped. Under the default options `private` is an ordinary
// name, as the dispatch test above shows, so these rows depend on the options being passed.
TEST(Dispatch, IdrisDirectivesAndWords) {
  ParseOptions idris = Parser::idris_options();
  check_cases({{"% foo bar\nf = 1\n", "(DEquation f [] (ELit (LInt 1)))", ""},
               {"total\nf = 1\n", "(DEquation f [] (ELit (LInt 1)))", ""},
               {"private f : Int\n", "(DSig f (TCon Int))", ""},
               {"export f : Int\n", "(DPub (DSig f (TCon Int)))", ""}},
              idris);
  EXPECT_TRUE(program("private f : Int\n", idris).program.modifier_words.empty());
}

// The different ways to write a head end in one shape: `(f x) y` gives `f` two parameters, and `x
// <+> y` makes the operator the name with its left operand first. Reports here need not lose the
// declaration: `(=)` is refused as a name but still read, and `f :` without a type gets TWild.
TEST(Signatures, HeadsAndReports) {
  check_cases({
      {"(+) : Int\n", "(DSig + (TCon Int))", ""},
      {"M.f : T\n", "(DSig M.f (TCon T))", ""},
      {"(f x) y = x\n", "(DEquation f [(PVar x) (PVar y)] (EVar x))", ""},
      {"x <+> y = x\n", "(DEquation <+> [(PVar x) (PVar y)] (EVar x))", ""},
      {"(=) x y = z\n", "(DEquation = [(PVar x) (PVar y)] (EVar z))", "E0099 equals_not_definable @1:0-1:1"},
      {"(=) : Int\n", "(DSig = (TCon Int))", "E0099 equals_not_definable @1:0-1:1"},
      {"f :\ng = 1\n", "(DSig f TWild)\n(DEquation g [] (ELit (LInt 1)))", "E0021 missing_type @1:2-1:3 name=f"},
      {"f x | x > 0\n", "", "E0020 expected_eq_in_guard @1:11-2:0 got=Eof got_kind=eof got_value= [eof]\n"
                            "E0021 missing_body @1:11-2:0 [eof]"},
  });
  // The spans of the name and the signature.
  auto r = program("(+) : Int -> Int\n", {}, true, true, true);
  // The name's span is the opening parenthesis alone, columns 0 to 1, while the signature's runs
  // to the end of the type. The reports on `(=)` above are placed in the same way.
  EXPECT_EQ(r.tree, "(DSig@1:0-1:16 +@1:0-1:1 (TArrow@1:6-1:16 (TCon@1:6-1:9 Int) (TCon@1:13-1:16 Int)))");
}

// try_parse_decl may return nothing, and the caller then has to be able to try another reading
// from the same token. That is why the position is checked together with the missing result.
TEST(Signatures, EquationContinuesOnADeeperLineOnly) {
  EXPECT_EQ(program("f x\n  = 1\n").tree, "(DEquation f [(PVar x)] (ELit (LInt 1)))");
  // At the head's column the `=` belongs to nothing: no equation is read.
  ParserState st = parse_test::state("f x\n= 1\n");
  st.fence = 3;  // the first line alone, as its segment would be
  EXPECT_FALSE(Parser::try_parse_decl(st).has_value());
  EXPECT_EQ(st.pos, 0);
  // x :: xs = e has no infix head (a constructor operator).
  ParserState cons = parse_test::state("x :: xs = e\n");
  EXPECT_FALSE(Parser::try_parse_decl(cons).has_value());
}

// A guard on a later line belongs to the equation only when it stands to the right of the head's
// column. The second guard of `f` is at column 4 with the head at 0, so it is taken. The one at
// column 0 is not.
TEST(Signatures, GuardsEndAtTheHeadColumn) {
  auto r = program("f x | x > 0 = 1\n    | otherwise = 0\ng x | a = 1\n| b = 2\n");
  // These searches look for parts of the tree, since the unreadable last line is not what is
  // tested. The closing bracket in the search for `g` matters: it proves that the list holds a
  // single guard.
  EXPECT_NE(r.tree.find("(DEquation f [(PVar x)] (EGuarded [((EOpChain"), std::string::npos) << r.tree;
  EXPECT_NE(r.tree.find("((EVar otherwise) . (ELit (LInt 0)))"), std::string::npos) << r.tree;
  // The second guard of g is at the margin: it starts a new (unreadable) segment.
  EXPECT_NE(r.tree.find("(DEquation g [(PVar x)] (EGuarded [((EVar a) . (ELit (LInt 1)))]"), std::string::npos) << r.tree;
}

// A lone name with a plain value becomes ELet. A type, a parameter or a second definition turns
// the let into EWhere, the same node a where block gives, and `let x : Int = 5` is split into a
// signature and an equation. Where the let cannot be completed, the literal 0 stands in as the
// expression. In the misaligned row the first definition sets the column: `x` is at 4, `y` at 6,
// hence col=6 base=4.
TEST(LocalDefs, LetForms) {
  auto expr = [](ParserState& st) { return Parser::parse_expr(st); };
  struct Case {
    const char* src;
    const char* tree;
    const char* diags;
  };
  const Case cases[] = {
      {"let x : Int = 5 in x", "(EWhere (EVar x) [(DSig x (TCon Int)) (DEquation x [] (ELit (LInt 5)))])", ""},
      {"let x = 1 in x", "(ELet x #none (ELit (LInt 1)) (EVar x))", ""},
      {"let f y = y in f 1", "(EWhere (EApp (EVar f) (ELit (LInt 1))) [(DEquation f [(PVar y)] (EVar y))])", ""},
      {"let x = 1\n    y = 2\nin x + y",
       "(EWhere (EOpChain [(COperand (EVar x)) (COperator +) (COperand (EVar y))]) [(DEquation x [] (ELit (LInt 1))) "
       "(DEquation y [] (ELit (LInt 2)))])",
       ""},
      {"let x = 1\n      y = 2\nin x", "",
       "E0020 decl_misaligned @2:6-2:7 col=6 base=4"},
      {"let x = 1\n x", "", "E0020 let_without_in_before_expr @1:0-1:3"},
      {"let x = 1", "(ELit (LInt 0))",
       "E0020 expected_in_after_let @1:8-1:9 got=Eof got_kind=eof got_value= [eof]"},
      {"let 5", "(ELit (LInt 0))",
       "E0020 expected_ident_after_let @1:4-1:5 got=Int(5) got_kind=number got_value=5"},
      {"let x", "(ELit (LInt 0))", "E0020 expected_eq_in_let @1:4-1:5 got=Eof got_kind=eof got_value= [eof]"},
      {"let x : Int", "(ELit (LInt 0))",
       "E0020 expected_in_after_let @1:8-1:11 got=Eof got_kind=eof got_value= [eof]"},
  };
  for (const auto& c : cases) {
    auto p = parse_test::run(c.src, expr);
    if (*c.tree) {
      EXPECT_EQ(p.tree, c.tree) << c.src;
    }
    EXPECT_EQ(p.diags, c.diags) << c.src;
  }
}

// Where blocks differ from let in one point: `x : Int = 5` is split into two declarations after
// let, but here the signature ends at the type. The `=` at column 12 is reported, the value is
// dropped and the signature is kept.
TEST(LocalDefs, WhereBodies) {
  // A signature with its value on the same line is no combined definition in a where body.
  auto r = program("f = x\n  where\n    x : Int = 5\n");
  EXPECT_EQ(r.diags, "E0020 unexpected_trailing @3:12-3:13 got=Op(=) got_kind=operator got_value==");
  EXPECT_EQ(r.tree, "(DEquation f [] (EWhere (EVar x) [(DSig x (TCon Int))]))");
  // A spec section before any item has an anonymous owner, nested.
  auto s = program("f = x\n  where\n    examples\n      x --> 1\n    x = 1\n");
  ASSERT_EQ(s.program.specs.size(), 1u);
  // std::get throws if the item is of another kind, so this line also checks that a section was
  // recorded.
  const auto& item = std::get<Surface::SpecSectionItem>(s.program.specs[0]);
  EXPECT_EQ(item.owner.name, "");
  EXPECT_TRUE(item.owner.nested);
  // once in a where body; a misaligned deeper item is reported once and still read.
  auto o = program("f = x\n  where\n    once x = big\n      y = 2\n      z = 3\n");
  // The block's column is 4, set by `once`. Both `y` and `z` stand at 6, yet the run of deeper
  // lines gives one report, on its first line, and both are kept as definitions beside `x`.
  EXPECT_EQ(o.diags, "E0020 decl_misaligned @4:6-4:7 col=6 base=4");
  EXPECT_EQ(o.tree,
            "(DEquation f [] (EWhere (EVar x) [(DOnce (DEquation x [] (EVar big))) (DEquation y [] (ELit (LInt 2))) "
            "(DEquation z [] (ELit (LInt 3)))]))");
}

// A fixity declaration stays an item of its block, in the order written, and is not lifted to the
// top level. In these rows it precedes the definition of its operator. The last row shows that the
// fallback to precedence 9 holds inside blocks too, and that a fixity alone is enough to make a
// where body.
TEST(LocalDefs, FixitiesAmongBlockItems) {
  // Interface, implementation and where bodies, and let definitions, take fixity
  // declarations as items, with the top-level reports.
  check_cases({
      {"implementation Semi Int where\n  infixl 6 <+>, <->\n  a <+> b = a\n",
       "(DImpl (ImplDecl Semi [(TCon Int)] [] [(DFixity AssocLeft 6 [<+> <->]) (DEquation <+> [(PVar a) (PVar b)] "
       "(EVar a))] \"\"))",
       ""},
      {"interface Semi a where\n  infixr 5 <>\n  (<>) : a -> a -> a\n",
       "(DInterface (InterfaceDecl Semi [a] [] [(DFixity AssocRight 5 [<>]) (DSig <> (TArrow (TVar a) (TArrow (TVar "
       "a) (TVar a))))] \"\"))",
       ""},
      {"f = x <+> y\n  where\n    infix 4 <+>\n    a <+> b = a\n",
       "(DEquation f [] (EWhere (EOpChain [(COperand (EVar x)) (COperator <+>) (COperand (EVar y))]) [(DFixity "
       "AssocNone 4 [<+>]) (DEquation <+> [(PVar a) (PVar b)] (EVar a))]))",
       ""},
      {"f = let infixr 2 <+>\n        a <+> b = a\n    in x\n",
       "(DEquation f [] (EWhere (EVar x) [(DFixity AssocRight 2 [<+>]) (DEquation <+> [(PVar a) (PVar b)] (EVar "
       "a))]))",
       ""},
      {"f = x\n  where\n    infixl <+>\n", "(DEquation f [] (EWhere (EVar x) [(DFixity AssocLeft 9 [<+>])]))",
       "E0020 expected_token @3:11-3:14 expected=a precedence (0-9) got=Op(<+>) got_kind=operator got_value=<+>"},
  });
}

// A missing part is reported and replaced so that the declaration survives: `_` for a name, an
// empty body for a missing `where`, a hole for a notation's missing right side. In a notation the
// quoted text becomes a fixed word and the bare name a slot.
TEST(Interfaces, BodiesAndReports) {
  check_cases({
      {"interface C a\n", "(DInterface (InterfaceDecl C [a] [] [] \"\"))",
       "E0020 expected_token @1:12-1:13 expected='where' got=Eof got_kind=eof got_value= [eof]"},
      {"interface where\n  f : Int\n", "(DInterface (InterfaceDecl _ [] [] [(DSig f (TCon Int))] \"\"))",
       "E0020 expected_token @1:10-1:15 expected=interface name got=Kw(where) got_kind=keyword got_value=where"},
      {"implementation Show Int where\n  show n = s\n",
       "(DImpl (ImplDecl Show [(TCon Int)] [] [(DEquation show [(PVar n)] (EVar s))] \"\"))", ""},
      {"effect where\n  get : Int\n", "(DEffect (EffectDecl _ [] [] [(get . (TCon Int))]))",
       "E0020 expected_token @1:7-1:12 expected=effect name got=Kw(where) got_kind=keyword got_value=where"},
      {"notation \"twice\" x\n", "(DNotation (NotationDecl [(NWord twice) (NSlot x)] (EHole #none)))",
       "E0020 expected_token @1:17-1:18 expected='=>' got=Eof got_kind=eof got_value= [eof]"},
      {"interface C a where\n  type 3\n", "",
       "E0020 expected_token @2:7-2:8 expected=an associated type family name got=Int(3) got_kind=number "
       "got_value=3"},
  });
  auto r = program("interface C a\n", {}, true, true, true);
  ASSERT_FALSE(r.program.decls.empty());
  // Without any body item the interface's span is its keyword alone, 9 characters, although `C a`
  // follows.
  EXPECT_EQ(parse_test::at(r.program.decls[0]->span), "@1:0-1:9");
  auto i = program("implementation Show where\n", {}, true, true, true);
  ASSERT_FALSE(i.program.decls.empty());
  // An implementation with an empty body ends at its head instead: 14 characters of keyword, a
  // space and `Show` make 19, and `where` is left out.
  EXPECT_EQ(parse_test::at(i.program.decls[0]->span), "@1:0-1:19");
}

// `Map(..)` is recorded as plain `Map`, and lists may be written without parentheses. An `as` with
// no name after it is accepted silently and leaves no alias. A foreign import is reported as E0031
// but still becomes an equation whose body is annotated with the declared type, so uses of the
// name have a definition.
TEST(Modules, ImportsAndPaths) {
  check_cases({
      {"import Data.Map as M exposing (Map(..), insert) hiding (delete)\n",
       "(DImport (ImportDecl [Data Map] M [Map insert] [delete]))", ""},
      {"import A as\n", "(DImport (ImportDecl [A] #none #none #none))", ""},
      {"import B exposing x, y\n", "(DImport (ImportDecl [B] #none [x y] #none))", ""},
      {"module A.B\n", "(DModule [A B])", ""},
      {"import 3\n", "(DImport (ImportDecl [] #none #none #none))",
       "E0020 expected_token @1:7-1:8 expected=module name got=Int(3) got_kind=number got_value=3"},
      {"foreign import c \"puts\" puts : String -> Int\n",
       "(DEquation puts [] (EAnnot (EForeign puts) (TArrow (TCon String) (TCon Int))))",
       "E0031 foreign_full_only @1:0-1:7"},
      {"foreign import c puts : Int\n", "(DEquation puts [] (EAnnot (EForeign \"\") (TCon Int)))",
       "E0031 foreign_full_only @1:0-1:7\nE0020 expected_token @1:17-1:21 expected=the C symbol name in quotes "
       "got=Ident(puts) got_kind=name got_value=puts"},
  });
  auto r = program("import Data.Map as M exposing (Map(..), insert)\n", {}, true, true, true);
  ASSERT_FALSE(r.program.decls.empty());
  const auto& imp = std::get<Surface::DImport>(r.program.decls[0]->desc);
  // The declaration's own span stops after the module path: `import ` and `Data.Map` make 15
  // columns. The true end is kept apart in end_span, which is the last token, here the closing
  // parenthesis at column 46.
  EXPECT_EQ(parse_test::at(r.program.decls[0]->span), "@1:0-1:15");
  EXPECT_EQ(parse_test::at(imp.decl.end_span), "@1:46-1:47");
}

// A signature of type `Type` and its definition are joined into one DTypeAlias, whether the name
// is repeated on the second line or the `=` merely continues the first. No DSig is left over, and
// the right side is read as a type: TApp, not EApp.
TEST(Modules, IdrisAliasOnTwoLines) {
  ParseOptions idris = Parser::idris_options();
  check_cases({{"Vect : Type\nVect = List Int\n", "(DTypeAlias Vect [] (TApp (TCon List) (TCon Int)))", ""},
               {"Vect : Type\n  = Int\n", "(DTypeAlias Vect [] (TCon Int))", ""}},
              idris);
}

// A path is written without spaces. In `namespace A . B` the name ends at `A`, and the dot at
// column 12 stands where the body should open.
TEST(Namespaces, PathsAndMembers) {
  auto r = program("namespace A . B\n  f = 1\n");
  EXPECT_EQ(r.diag_list.empty(), false);
  // Only the first diagnostic is pinned, so later reports on the rest of the text may change
  // without breaking the test.
  EXPECT_EQ(r.diag_list[0].key, "expected_token");
  EXPECT_EQ(parse_test::diag_line(r.diag_list[0]),
            "E0020 expected_token @1:12-1:13 expected='{' got=Op(.) got_kind=operator got_value=.");
  EXPECT_EQ(r.tree.find("DNamespace"), std::string::npos);
  // A namespace without declarations leaves nothing.
  ParserState empty = parse_test::state("namespace N { }");
  EXPECT_TRUE(Parser::parse_namespace_block(empty).empty());
  EXPECT_TRUE(empty.diags.empty());
  // Qualification goes through modifiers; names are sorted without duplicates.
  auto q = program("namespace N\n  pub g = 1\n  b : Int\n  b = 2\n");
  // The members are lifted to the top level under qualified names, and the DNamespace listing them
  // comes last. `N.b` precedes `N.g` although `g` is written first, and it is listed once although
  // it has both a signature and an equation.
  EXPECT_EQ(q.tree,
            "(DPub (DEquation N.g [] (ELit (LInt 1))))\n(DSig N.b (TCon Int))\n(DEquation N.b [] (ELit (LInt 2)))\n"
            "(DNamespace [N.b N.g])");
}

// The trees are built by hand so that the helpers are tested apart from the parser. The signature
// sits inside a DOnce to show that both renaming and name_of look through the modifier to the
// declaration within.
TEST(Namespaces, QualificationHelpers) {
  auto d = Surface::mk_decl(Surface::DOnce{Surface::mk_decl(Surface::DSig{Surface::ln_syn("f"),
                                                                         Surface::mk_type(Surface::TWild{}, Span::none)},
                                                            Span::none)},
                            Span::none);
  SurfaceDecl q = Parser::prefix_decl_name("P", d);
  EXPECT_EQ(parse_test::dump(q), "(DOnce (DSig P.f TWild))");
  EXPECT_EQ(Parser::name_of(q), std::optional<std::string>("P.f"));
  Surface::SpecSectionItem named{Surface::SpecOwner{"f", Span::none, Surface::SpecOwnerKind::Equation, false},
                                 Surface::SpecSectionNode{"examples", Span::none, std::nullopt, {}, {}, Span::none}};
  auto renamed = std::get<Surface::SpecSectionItem>(Parser::prefix_spec("P", named));
  EXPECT_EQ(renamed.owner.name, "P.f");
  // An owner without a name must keep its empty name: with the prefix it would read `P.`, which
  // names no definition.
  named.owner.name = "";
  EXPECT_EQ(std::get<Surface::SpecSectionItem>(Parser::prefix_spec("P", named)).owner.name, "");
}

}  // namespace
}  // namespace zorv
