// Annotation variants: writable types, self-contained sites, selection of the outermost
// candidates, the one-pass rewrite, and the probe's parse check against the real syntax.
#include "metamorph/ann_variant.h"

#include <gtest/gtest.h>

#include "cli/ann_variant_cmd.h"
#include "loader/prelude_files.h"

namespace zorv {
namespace {

using Ann_variant::Site;

Span at(int64_t start, int64_t stop, std::string_view file = "a.zorv") {
  Span s;
  s.file = Sym(file);
  s.start = Position{int32_t(start), 1, static_cast<int32_t>(start)};
  s.stop = Position{int32_t(stop), 1, static_cast<int32_t>(stop)};
  return s;
}

CoreTerm typed(CoreKind k, Span s, std::optional<CoreType> t) { return make_rc<TermNode>(std::move(k), s, t); }
CoreTerm int_lit(Span s) { return typed(Kind::IntLit{Big_int(1)}, s, Core::ty_int()); }
CoreType list_of(CoreType t) { return Core::ty_app(Core::ty_named(Sym("List")), t); }

// fromListLit dict inner, the shape a resolved list literal has.
CoreTerm list_lit(Span s, CoreType t) {
  CoreTerm head = typed(Kind::Var{Sym("Prelude.fromListLit")}, s, std::nullopt);
  CoreTerm adapter = typed(Kind::App{head, typed(Kind::DictHole{0}, s, std::nullopt)}, s, std::nullopt);
  return typed(Kind::App{adapter, typed(Kind::Con{Sym("Nil"), {}}, s, t)}, s, t);
}

CoreTerm let(std::string_view name, std::optional<CoreType> ann, CoreTerm rhs, CoreTerm body) {
  Packed_optional<CoreType> type;
  if (ann) type = *ann;
  return typed(Kind::Let{Sym(name), type, rhs, body}, Span::none, std::nullopt);
}

TEST(AnnVariant, WritableTypes) {
  struct Case {
    const char* what;
    CoreType type;
    bool ok;
  };
  CoreType pair = Core::ty_apps(Core::ty_named(Sym("Pair")), {Core::ty_int(), Core::ty_string()});
  const Case cases[] = {
      {"Int", Core::ty_int(), true},
      {"Char", Core::ty_char(), true},
      {"pair of Int and String", pair, true},
      {"qualified name with a prime", Core::ty_named(Sym("Data.Map.T'")), true},
      {"list of a variable", list_of(Core::ty_var(Sym("a"))), false},
      {"arrow", Core::ty_arrow(Core::ty_int(), Core::ty_int()), false},
      {"lazy", Core::ty_lazy(Core::ty_int()), false},
      {"skolem", Core::ty_named(Sym("$sk1$a")), false},
      {"empty name", Core::ty_named(Sym("")), false},
      {"name with a dash", Core::ty_named(Sym("My-Type")), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Ann_variant::ann_ok(c.type), c.ok) << c.what;
}

TEST(AnnVariant, SpliceSafe) {
  struct Case {
    const char* text;
    int64_t start, stop;
    bool ok;
  };
  const Case cases[] = {
      {"x = (f [1, 2]) y", 4, 14, true},
      {"x = f [1, 2] y", 6, 12, true},
      {"x = (f [1, 2]) y", 5, 14, false},  // closes a bracket it did not open
      {"x = (f [1, 2]) y", 4, 12, false},  // leaves one open
      {"x = ) (", 4, 7, false},            // depth below zero, even though it ends at zero
      {"x = foo + 1", 5, 11, false},       // starts after the first letter of a name
      {"x = foo + 1", 4, 6, false},        // stops before the last letter of a name
      {"x = foo", 4, 7, true},             // ends with the text
      {"x = 1", 4, 9, false},              // past the end
      {"x = 1", -1, 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ann_variant::splice_safe(c.text, Site{c.start, c.stop, Core::ty_int()}), c.ok)
        << c.text << " [" << c.start << ", " << c.stop << ")";
}

TEST(AnnVariant, CollectKeepsOutermostNamedBindings) {
  // let xs = [..] (untyped: the binding and the literal share a span, counted once)
  // in let ys : List Int = [..] (typed: only its literal) in let $t = 1 (never)
  // in let n = 1 from another file, let e = an empty span, let g = a function.
  CoreType ints = list_of(Core::ty_int());
  CoreTerm program = let(
      "xs", std::nullopt, list_lit(at(10, 16), ints),
      let("ys", ints, list_lit(at(30, 36), ints),
          let("$t", std::nullopt, int_lit(at(40, 41)),
              let("n", std::nullopt, int_lit(at(50, 51, "b.zorv")),
                  let("e", std::nullopt, int_lit(at(60, 60)),
                      let("g", std::nullopt,
                          typed(Kind::Lam{Core::written(Sym("x")), {}, int_lit(at(75, 76))}, at(70, 76),
                                Core::ty_arrow(Core::ty_int(), Core::ty_int())),
                          int_lit(Span::none)))))));
  std::vector<Site> sites = Ann_variant::collect("a.zorv", program);
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].start, 30);  // last first
  EXPECT_EQ(sites[1].start, 10);
  EXPECT_EQ(Core::pp_ty(sites[1].type), "List Int");
}

TEST(AnnVariant, NestedSiteDroppedEvenWhenOuterRefused) {
  // outer = [inner] with both untyped bindings: the inner literal lies in the outer one.
  const std::string text = "outer = (inner)\n";
  CoreTerm program = let("outer", std::nullopt, int_lit(at(8, 15)), let("inner", std::nullopt, int_lit(at(9, 14)),
                                                                       int_lit(Span::none)));
  auto refuse_all = [](std::string_view) { return false; };
  auto [same, none] = Ann_variant::variant("a.zorv", text, refuse_all, program);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(same, text);
}

TEST(AnnVariant, RewritesEverySiteInOnePass) {
  const std::string text = "a = 1\nb = 22\nc = x+1\n";
  CoreTerm program = let("a", std::nullopt, int_lit(at(4, 5)),
                         let("b", std::nullopt, int_lit(at(10, 12)),
                             let("c", std::nullopt, int_lit(at(17, 20)), int_lit(Span::none))));
  std::vector<std::string> probes;
  auto [out, count] = Ann_variant::variant(
      "a.zorv", text,
      [&](std::string_view probe) {
        probes.emplace_back(probe);
        return probe.find('+') == std::string_view::npos;
      },
      program);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(out, "a = (1 : Int)\nb = (22 : Int)\nc = x+1\n");
  EXPECT_EQ(probes, (std::vector<std::string>{"x = (x+1 : Int)\n", "x = (22 : Int)\n", "x = (1 : Int)\n"}));
}

TEST(AnnVariant, KnownNodeIsAnInternalFailure) {
  CoreTerm program = typed(Kind::Known{Known_names::fromListLit}, at(0, 1), std::nullopt);
  EXPECT_ANY_THROW(Ann_variant::collect("a.zorv", program));
}

TEST(AnnVariant, ValidateProbes) {
  std::shared_ptr<const Syntax_def> syntax = Cli::load_syntax();
  struct Case {
    const char* probe;
    bool ok;
  };
  const Case cases[] = {
      {"x = ([1, 2] : List Int)\n", true},
      {"x = (f (g 1) : Int)\n", true},
      {"x = (y = 1 : Int)\n", false},          // an equation inside the parentheses
      {"x = (f (y == 1) : Bool)\n", true},     // an equals sign deeper down, and ==, are fine
      {"x = (let y = 1 in y : Int)\n", false},  // = at depth 1 even inside a let
      {"x = (1 + : Int)\n", false},            // does not parse
      {"x = (\"open : String)\n", false},      // does not lex
  };
  for (const Case& c : cases) EXPECT_EQ(Cli::validate(*syntax, c.probe), c.ok) << c.probe;
}

}  // namespace
}  // namespace zorv
