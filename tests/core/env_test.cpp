// Constructor keys and pins, native representations, the environments and the
// constructor-lookup diagnostics.
#include "core/env.h"

#include <gtest/gtest.h>

#include "core/con_key.h"
#include "core/con_unknown.h"
#include "core/core_dump.h"
#include "core_builders.h"
#include "support/failure.h"

namespace zorv {
namespace {

using namespace core_test;

// The key is taken as given, so a caller chooses between a bare key and a `Type,Ctor` one. The
// fields are placeholders, all of type Int: a test that passes a number sets how many there are,
// nothing more.
ConstructorInfo ctor(const char* type, const char* key, size_t fields = 0) {
  ConstructorInfo c;
  c.type_name = Sym(type);
  c.key = Sym(key);
  c.fields.assign(fields, Core::ty_int());
  return c;
}

// A qualified key is the type, a comma, then the constructor, and `display` and `type_of` split it
// again. A bare key has no type part, so `type_of("Just")` is nullopt, while `make` with true
// drops the type it was given.
TEST(ConKey, KeysAndTheirParts) {
  EXPECT_EQ(Con_key::qualified("Key", "KeyEnter"), Sym("Key,KeyEnter"));
  EXPECT_EQ(Con_key::display("Key,KeyEnter"), "KeyEnter");
  EXPECT_EQ(Con_key::display("Just"), "Just");
  EXPECT_EQ(Con_key::type_of("Just"), std::nullopt);
  EXPECT_EQ(Con_key::type_of("Key,KeyEnter"), "Key");
  EXPECT_EQ(Con_key::make(true, "Anything", "Nil"), Sym("Nil"));
  EXPECT_TRUE(Con_key::is_dict_con(Con_key::dict_con("Eq")));
  EXPECT_EQ(Con_key::dict_type("Eq"), "$Dict_Eq");
  // The comma separates the two halves of a key, so a name holding one could not be split back
  // unambiguously. `qualified` must throw on it; `FAIL()` is reached only if it returns.
  try {
    Con_key::qualified("T", "A,B");
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_EQ(std::string(e.what()),
              "zorv INVARIANT Con_key : ',' dans un nom (type=\"T\" ctor=\"A,B\") — le lexeur ne peut pas produire "
              "ça ; la clé ne serait plus relisible.");
  }
}

TEST(ConKey, RuntimePinsAndTheirGuard) {
  const auto& pins = Con_key::runtime_pins();
  // The order of the table matters here as well as its size: the checks below read positions 0, 18
  // and 44, the last one. A pin added or moved means updating these numbers.
  ASSERT_EQ(pins.size(), 45u);
  EXPECT_EQ(pins[0].ctor, Sym("Unit"));
  EXPECT_EQ(Con_key::key(pins[18]), Sym("GT"));
  EXPECT_EQ(Con_key::key(pins[44]), Sym("Key,KeyOther"));

  // A Prelude declaring exactly the bare-pinned types, each owning its keys, passes.
  auto declared = [](Sym t) {
    // The first pin of the type answers for the whole type, which takes for granted that pins of
    // one type agree on `bare`. A type without pins counts as undeclared.
    for (const auto& p : Con_key::runtime_pins())
      if (p.type_name == t) return p.bare;
    return false;
  };
  auto owner = [](Sym k) -> std::optional<Sym> {
    for (const auto& p : Con_key::runtime_pins())
      if (Con_key::key(p) == k) return p.type_name;
    return std::nullopt;
  };
  EXPECT_NO_THROW(Con_key::verify_pins(declared, owner));

  // The owner lookup stays the correct one, so only the declarations differ from the passing call
  // above. Unit and Bool remain declared, and the error expected is the one for Nat.Z.
  try {
    Con_key::verify_pins([](Sym t) { return t.view() == "Bool" || t.view() == "Unit"; }, owner);
    FAIL();
  } catch (const InternalError& e) {
    // Nat is pinned bare but not declared: the second guard.
    EXPECT_NE(std::string(e.what()).find("le constructeur Nat.Z est inventorié comme codé en dur sous la clé \"Z\", "
                                         "mais le type \"Nat\" n'est PAS déclaré dans le Prélude"),
              std::string::npos)
        << e.what();
  }
  // This lookup is wrong in two ways: Cons belongs to another type, and every other key has no
  // owner. Unit is the first pin and has no owner, so the message names Unit.Unit and not the Cons
  // mismatch.
  try {
    Con_key::verify_pins(declared, [](Sym k) -> std::optional<Sym> {
      return k.view() == "Cons" ? std::optional<Sym>(Sym("MyList")) : std::nullopt;
    });
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_EQ(std::string(e.what()),
              "zorv INVARIANT Con_key (garde G2) : le constructeur Unit.Unit est inventorié sous la clé NUE "
              "\"Unit\", mais le Prélude ne déclare aucun constructeur sous cette clé — le littéral du runtime (ou "
              "Native_repr.form) désignerait, EN SILENCE, un autre constructeur ou aucun.  Recaler la déclaration, "
              "ou l'inventaire de Con_key.runtime_pins.");
  }
}

TEST(NativeRepr, LowersByKeyInPlace) {
  // The key decides, not the constructor's short name: `Cons` under String has a native form,
  // while `MyList,Cons` shows the same short name and stays ordinary.
  EXPECT_EQ(Native_repr::form(ctor("String", "Cons")), NativeForm::StrCons);
  EXPECT_EQ(Native_repr::form(ctor("MyList", "MyList,Cons")), NativeForm::Ordinary);

  // The parent is built before the lowering and dumped after it. It shows the Prim only because
  // `lower_con` rewrites the shared node itself; putting a new node in `succ` would leave the
  // parent with the old one.
  CoreTerm succ = con("S", {num(1)});
  CoreTerm parent = app(var("f"), succ);
  Native_repr::lower_con(succ, Sym("S"), {}, ctor("Nat", "S"));
  EXPECT_EQ(Core_dump::dump(parent), "(App (Var f) (Prim S (IntLit 1)))");

  // S becomes a Prim with exactly one argument. With two it stays a Con, but its written name
  // `Succ` is still replaced by the key `S`. The count comes from the term, as the info passed
  // here lists no fields.
  CoreTerm two = con("Succ", {num(1), num(2)});
  Native_repr::lower_con(two, Sym("Succ"), {}, ctor("Nat", "S"));
  EXPECT_EQ(Core_dump::dump(two), "(Con S (IntLit 1) (IntLit 2))");
  CoreTerm same = con("S", {num(1), num(2)});
  Native_repr::lower_con(same, Sym("S"), {}, ctor("Nat", "S"));
  EXPECT_EQ(Core_dump::dump(same), "(Con S (IntLit 1) (IntLit 2))");

  CoreTerm empty = con("Empty");
  Native_repr::lower_con(empty, Sym("Empty"), {}, ctor("String", "Empty"));
  EXPECT_EQ(Core_dump::dump(empty), "(StringLit \"\")");

  CorePattern p = pcon("Cons", {pvar("c"), pvar("rest")});
  Native_repr::lower_con_pat(p, Sym("Cons"), std::get<Pat::Con>(p->desc).args, ctor("String", "Cons"));
  EXPECT_EQ(Core_dump::dump(p), "(PCons (PVar c) (PVar rest))");
  // The name written in the pattern carries a module prefix, yet it lowers to PZero because the
  // info's key is `Z`.
  CorePattern z = pcon("Prelude.Z");
  Native_repr::lower_con_pat(z, Sym("Prelude.Z"), {}, ctor("Nat", "Z"));
  EXPECT_EQ(Core_dump::dump(z), "PZero");
}

TEST(Env, KeysSignaturesAndLookups) {
  EXPECT_EQ(Core::impl_key("Eq", {}), "Eq:");
  EXPECT_EQ(Core::impl_key("Show", {"List"}), "Show:List");
  // Arguments that are all variables are left out, so `List a` gives `List`. Once one argument is
  // concrete, the variables keep their place as `v`, as in `Pair_v_Maybe_Int` below.
  EXPECT_EQ(Core::impl_sig(Core::ty_app(tnamed("List"), tvar("a"))), "List");
  EXPECT_EQ(Core::impl_sig(Core::ty_app(tnamed("List"), Core::ty_int())), "List_Int");
  // An arrow is `->` as the head itself but `fun` as an argument, without its own two types. A
  // variable likewise is `_` at the top and `v` inside; the lazy wrapper leaves no trace.
  EXPECT_EQ(Core::impl_sig(Core::ty_arrow(tvar("a"), tvar("b"))), "->");
  EXPECT_EQ(Core::impl_sig(Core::ty_lazy(tvar("a"))), "_");
  EXPECT_EQ(Core::impl_sig(Core::ty_apps(tnamed("Pair"), {tvar("a"), Core::ty_app(tnamed("Maybe"), Core::ty_int())})),
            "Pair_v_Maybe_Int");
  // Arguments in order at every level, through lazy types and dictionary types.
  CoreType pair_ic = Core::ty_apps(tnamed("Pair"), {Core::ty_int(), Core::ty_lazy(Core::ty_char())});
  CoreType dict = Core::ty(Ty::Dict{Sym("Show"), {tvar("a"), Core::ty_string()}});
  EXPECT_EQ(Core::impl_sig(Core::ty_apps(tnamed("Three"), {pair_ic, dict, Core::ty_arrow(tvar("a"), tvar("b"))})),
            "Three_Pair_Int_Char_$Dict_Show_v_String_fun");
  // A type nested 100,000 deep: its text is built in one pass, without recursion.
  CoreType deep = Core::ty_int();
  for (int i = 0; i < 100000; ++i) deep = Core::ty_app(tnamed("List"), deep);
  std::string sig = Core::impl_sig(deep);
  // Each of the 100,000 levels adds `List_`, five characters, and the innermost `Int` adds three:
  // 500,003 in all.
  EXPECT_EQ(sig.size(), 100000 * 5 + 3);
  EXPECT_EQ(sig.substr(0, 10), "List_List_");
  EXPECT_EQ(sig.substr(sig.size() - 8), "List_Int");
  // Bounded, the text stops once it passes the bound.
  EXPECT_EQ(Core::impl_sig_within(deep, sig.size()), sig);
  // The bound is inclusive: a text of exactly that length is returned, and one character less
  // gives nullopt, not a shortened text.
  EXPECT_EQ(Core::impl_sig_within(deep, sig.size() - 1), std::nullopt);
  EXPECT_EQ(Core::impl_sig_within(deep, 64), std::nullopt);

  DataEnv env = Core::empty_data_env();
  Core::add_constructor_by_name(env, ctor("A", "A,Node"));
  ConstructorInfo view = ctor("String", "B,Node");
  view.view_type = Core::ty_string();
  Core::add_constructor_by_name(env, view);
  Core::add_constructor_by_name(env, ctor("B", "B2,Node"));
  // All three constructors display as `Node`. The one with a `view_type` is left out, and the
  // others come back with the latest added first.
  auto cells = Core::cell_constructors(env, Sym("Node"));
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].key, Sym("B2,Node"));
  EXPECT_EQ(cells[1].key, Sym("A,Node"));

  ConstructorInfo just = ctor("Maybe", "Just", 1);
  just.result_args = {tvar("a")};
  EXPECT_EQ(Core::pp_ty(Core::con_result_ty(just)), "Maybe a");
  // With `dict_of` set, the head becomes the dictionary type of that interface in place of
  // `type_name`; the result arguments are kept.
  just.dict_of = Sym("Eq");
  EXPECT_EQ(Core::pp_ty(Core::con_result_ty(just)), "$Dict_Eq a");

  IfaceEnv ifaces = Core::empty_iface_env();
  ifaces.impls.set(Sym("Show:List"), ImplInfo{Sym("Show"), {Sym("List")}, Sym("$dict_Show_List"), false, {}, {},
                                              Sym("Data.List"), {}, {}});
  ifaces.impls.set(Sym("Eq:Int"), ImplInfo{Sym("Eq"), {Sym("Int")}, Sym("$dict_Eq_Int"), false, {}, {}, Sym(""), {}, {}});
  ifaces.library_defaults.set(Sym("$dm_Eq_op1"), Sym("Prelude"));
  // Key texts of heads, unless one is longer than every key (then no implementation has it).
  EXPECT_EQ(Core::impl_sigs_keyed(ifaces, {Core::ty_app(tnamed("List"), Core::ty_int()), tvar("a")}),
            (std::vector<std::string>{"List_Int", "_"}));
  // The longest key here is `Show:List`, nine characters, so the 500,003 of `deep` cannot match. A
  // returned text only means it was short enough: `List_Int` above is returned though no
  // implementation has it.
  EXPECT_EQ(Core::impl_sigs_keyed(ifaces, {deep}), std::nullopt);
  auto homes = Core::binding_homes(ifaces);
  EXPECT_EQ(homes.size(), 2u);
  // A recorded home wins. For a name without one, the namespace is what precedes the last dot, so
  // `Data.Map.insert` gives `Data.Map`.
  EXPECT_EQ(Core::binding_namespace(homes, Sym("$dict_Show_List")), "Data.List");
  EXPECT_EQ(Core::binding_namespace(homes, Sym("Data.Map.insert")), "Data.Map");
  EXPECT_EQ(Core::binding_namespace(homes, Sym("plain")), "");

  // A copy keeps the order; replacing keeps a key's position.
  IfaceEnv copy = Core::copy_iface_env(ifaces);
  copy.impls.set(Sym("Show:List"), ImplInfo{});
  copy.impls.set(Sym("Ord:Int"), ImplInfo{});
  EXPECT_EQ(copy.impls.at_index(0).first, Sym("Show:List"));
  // The copy has gained `Ord:Int` by now, so a count still at two shows that the tables are
  // separate.
  EXPECT_EQ(ifaces.impls.size(), 2u);

  env.type_scope_params.set(Sym("Array"), {0});
  ScopeTables scopes = Core::scope_tables(env, ifaces);
  EXPECT_EQ(scopes.type_scopes(Sym("Array")), (Positions{0}));
  // A type or effect without recorded positions gives nullopt, which callers can tell apart from
  // an empty list of positions.
  EXPECT_EQ(scopes.effect_scopes(Sym("State")), std::nullopt);
  EXPECT_EQ(Core::empty_scope_tables().type_scopes(Sym("Array")), std::nullopt);
}

TEST(ConUnknown, ShadowedNamesThenCorrections) {
  DataEnv env;
  Core::add_constructor_by_name(env, ctor("Maybe", "Just", 1));
  Core::add_constructor_by_name(env, ctor("Maybe", "Nothing"));
  Span use = line_span(3);
  Span elsewhere = line_span(1);
  elsewhere.file = Sym("other.zorv");

  auto one = [](const Con_unknown::Errors& e) {
    EXPECT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, "E0200");
    return e[0];
  };
  // `just` differs from the known `Just` only in case, which has its own key and suggests the
  // declared spelling.
  Diagnostic d = one(Con_unknown::unknown_constructor_error({}, true, env, use, "just"));
  EXPECT_EQ(d.key, "unknown_constructor_case");
  ASSERT_EQ(d.suggestions.size(), 1u);
  EXPECT_EQ(d.suggestions[0].replacement, "Just");

  // The flag changes the answer for the same unknown name. With false, `Foo` gets the pattern key
  // and its lowercase form as replacement; with true, nothing known is close enough to suggest.
  d = one(Con_unknown::unknown_constructor_error({}, false, env, use, "Foo"));
  EXPECT_EQ(d.key, "unknown_constructor_pattern");
  EXPECT_EQ(d.suggestions[0].replacement, "foo");
  d = one(Con_unknown::unknown_constructor_error({}, true, env, use, "Foo"));
  EXPECT_EQ(d.key, "unknown_constructor");
  EXPECT_TRUE(d.suggestions.empty());
  d = one(Con_unknown::unknown_constructor_error({}, true, env, use, "Jusst"));
  EXPECT_EQ(d.key, "unknown_constructor");
  EXPECT_EQ(d.suggestions[0].replacement, "Just");

  // The type comes from the redeclared table, and the `file` slot from where that type was
  // declared, hence the span in another file.
  env.redeclared_constructors.set(Sym("Left"), Sym("Either"));
  env.type_decls.set(Sym("Either"), elsewhere);
  d = one(Con_unknown::unknown_constructor_error({}, true, env, use, "Left"));
  EXPECT_EQ(d.key, "unbound_shadowed_ctor_import");
  EXPECT_EQ(d.slots, (Slots{{"name", "Left"}, {"type", "Either"}, {"file", "other.zorv"}}));

  // A hidden constructor is reported under a different key, with its type but no `file` slot; no
  // declaration of Box is recorded here.
  env.hidden_constructors.set(Sym("Wrap"), Sym("Box"));
  d = one(Con_unknown::unknown_constructor_error({}, true, env, use, "Wrap"));
  EXPECT_EQ(d.key, "unbound_shadowed_value");
  EXPECT_EQ(d.slots, (Slots{{"name", "Wrap"}, {"type", "Box"}}));
}

}  // namespace
}  // namespace zorv
