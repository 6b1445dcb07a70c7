// Readable rendering of message types and the inference-type dumps.
#include <gtest/gtest.h>

#include "inference_types/ity_dump.h"
#include "inference_types/type_render.h"

namespace zorv {
namespace {

// A name starting with "?" makes a placeholder for a type not yet determined; other names count as
// written by the user.
CoreType v(const char* n) { return Core::ty_var(Sym(n)); }
CoreType named(const char* n) { return Core::ty_named(Sym(n)); }

// The written a is kept and blocks that letter, so ?3 becomes b and ?7 becomes c. Both types are
// rendered in one call with one name table, which is why ?3 is b in each.
TEST(TypeRender, WrittenNamesAreReservedAndPlaceholdersShareNames) {
  Rc<Names> names = Names::create();
  auto out = Type_render::render_with(std::nullopt, *names,
                                      {Core::ty_arrow(v("a"), v("?3")), Core::ty_arrow(v("?3"), v("?7"))});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(Core::pp_ty(out[0]), "a -> b");
  EXPECT_EQ(Core::pp_ty(out[1]), "b -> c");
}

TEST(TypeRender, InferredTypeRenumbersVariablesAndConstraints) {
  // No name is reserved here: letters follow the order in the type, so d becomes a and c becomes
  // b. The constraint on c is renamed by the same mapping and must read b.
  auto [cs, t] = Type_render::render_inferred(std::nullopt, {{Sym("Show"), {v("c")}}}, Core::ty_arrow(v("d"), v("c")));
  EXPECT_EQ(Core::pp_ty(t), "a -> b");
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0].first, Sym("Show"));
  EXPECT_EQ(Core::pp_ty(cs[0].second.at(0)), "b");
}

// The generated name occurs as a binder and as a named type in the body; both must change
// together. Comparing with a printed `a` version avoids spelling out how a forall is printed.
TEST(TypeRender, GeneratedForallNameGetsAFreshLetter) {
  Rc<Names> names = Names::create();
  CoreType t = Core::ty(Ty::Forall{{Sym("$t")}, Core::ty_arrow(named("$t"), v("x"))});
  EXPECT_EQ(Core::pp_ty(Type_render::render_with(std::nullopt, *names, {t})[0]),
            Core::pp_ty(Core::ty(Ty::Forall{{Sym("a")}, Core::ty_arrow(v("a"), v("x"))})));
}

ScopeTables region_tables() {
  ScopeTables s = Core::empty_scope_tables();
  // Marks argument 0 of Ref as a scope; for other type names the lookup answers that there is
  // none.
  s.type_scopes = [](Sym n) -> std::optional<Positions> {
    if (n == Sym("Ref")) return Positions{0};
    return std::nullopt;
  };
  return s;
}

TEST(TypeRender, SingleScopeArgumentIsElidedTwoAreNamed) {
  ScopeTables scopes = region_tables();
  Rc<Names> names = Names::create();
  CoreType a = Core::ty_apps(named("Ref"), {v("r"), Core::ty_int()});
  CoreType b = Core::ty_apps(named("Ref"), {v("r"), v("?1")});
  // Both types mention the single scope r, so naming it would tell the reader nothing and it is
  // left out.
  auto out = Type_render::render_with(scopes, *names, {a, b});
  EXPECT_EQ(Core::pp_ty(out[0]), "Ref Int");
  EXPECT_EQ(Core::pp_ty(out[1]), "Ref a");

  // A fresh table, so names given above do not carry over. With two different scopes, leaving them
  // out would print "Ref Int" twice and hide the difference.
  Rc<Names> names2 = Names::create();
  CoreType c = Core::ty_apps(named("Ref"), {v("?4"), Core::ty_int()});
  CoreType d = Core::ty_apps(named("Ref"), {v("?5"), Core::ty_int()});
  auto out2 = Type_render::render_with(scopes, *names2, {c, d});
  EXPECT_EQ(out2[0]->desc.index(), c->desc.index());
  EXPECT_NE(Core::pp_ty(out2[0]), Core::pp_ty(out2[1]));
  // Both lookups must agree on one name for a placeholder, whichever runs first.
  EXPECT_EQ(Names::name(*names2, "?4"), Names::name_scope(*names2, "?4"));
}

// Only a bare placeholder is fully undetermined; `List ?3` already has a known head. written_names
// skips placeholders and keeps the order of appearance, b before a, without sorting.
TEST(TypeRender, PredicatesOnVariables) {
  EXPECT_TRUE(Type_render::is_fully_undetermined(v("?3")));
  EXPECT_FALSE(Type_render::is_fully_undetermined(v("a")));
  EXPECT_FALSE(Type_render::is_fully_undetermined(Core::ty_app(named("List"), v("?3"))));
  EXPECT_EQ(Type_render::written_names(Core::ty_arrow(v("b"), Core::ty_arrow(v("?1"), v("a")))),
            (std::vector<std::string>{"b", "a"}));
}

TEST(ItyDump, TypesSchemesAndLinks) {
  // Both numbers show up in the dump, as ?7@2.
  TypeCell cell = Itys::unbound_cell(7, 2);
  Ity var = Itys::var(cell);
  Irow row = Itys::extend(Itys::con(Sym("L")), Itys::extend(Itys::con(Sym("M")),
                                                              Itys::rvar(Itys::row_cell(5, 0, RowKind::Rest))));
  Ity t = Itys::arrow(Itys::apps(Itys::con(Sym("F")), {var, Itys::lazy(Itys::int_ty())}),
                      Itys::comp(row, Itys::dict(Sym("I"), {Itys::gen(0)})));
  EXPECT_EQ(Ity_dump::type(t), "F ?7@2 (Lazy Int) -> Dict I ['0] with {L, M | ?e5:rest}");
  // Links the cell in place. `var` was built earlier and still holds this cell, so it now dumps as
  // String; the dump of the unbound form has to come before this.
  cell->set(Link{Itys::string_ty()});
  EXPECT_EQ(Ity_dump::type(Itys::forall({Sym("a")}, Itys::arrow(var, Itys::con(Sym("a"))))), "forall a. String -> a");
  EXPECT_EQ(Ity_dump::scheme(Scheme{2, 1, {0}, Itys::gen(1), Binder_origin::written()}), "<2 vars, 1 rows, rest [0]> '1");
}

// A scheme's rest rows are its own: copies and assignments take them whole and share
// nothing with the scheme they came from; none at all is the empty list.
TEST(ItyDump, SchemeCopiesKeepTheirOwnRestRows) {
  Scheme s{2, 2, {1}, Itys::gen(1), Binder_origin::written()};
  Scheme copy = s;
  // Must not reach s, whose list is expected to stay [1].
  copy.rest_rows.push_back(0);
  EXPECT_EQ(Ity_dump::scheme(s), "<2 vars, 2 rows, rest [1]> '1");
  EXPECT_EQ(Ity_dump::scheme(copy), "<2 vars, 2 rows, rest [1, 0]> '1");
  Scheme assigned{1, 0, {}, Itys::gen(0), Binder_origin::written()};
  EXPECT_TRUE(assigned.rest_rows.empty());
  assigned = copy;
  // Replaces the list after it was assigned from: `assigned` must still hold [1, 0].
  copy.rest_rows = std::vector<int>{};
  EXPECT_TRUE(copy.rest_rows.empty());
  EXPECT_EQ(Ity_dump::scheme(assigned), "<2 vars, 2 rows, rest [1, 0]> '1");
  EXPECT_EQ(Ity_dump::scheme(copy), "<2 vars, 2 rows, rest []> '1");
}

TEST(ItyDump, Diagnostic) {
  Span s;
  s.file = Sym("m.zorv");
  // The dump shows the last two numbers as 3:4, the line first, and leaves out the leading 10.
  s.start = {10, 3, 4};
  Diagnostic d = Diagnostic::make("E0200", "occurs_check", Severity::Error, s, {{"type", "a"}, {"in", "List a"}});
  Span t = s;
  t.start.line = 5;
  d.secondary.push_back(Diagnostic::labelled(t, "", std::string("expect_because_arg_here"), {{"name", "f"}, {"n", "2"}}));
  // The main arguments get a line each, while a label's arguments follow its position on one line,
  // separated by commas. File name and severity are not printed.
  EXPECT_EQ(Ity_dump::diagnostic(d),
            "E0200 occurs_check 3:4\n  type = a\n  in = List a\n  label expect_because_arg_here 5:4 name = f, n = 2\n");
}

}  // namespace
}  // namespace zorv
