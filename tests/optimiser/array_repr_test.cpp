// Array representation selection: which array constructions name an unboxed element
// representation, read from the construction's own node type.
#include <gtest/gtest.h>

#include "opt_builders.h"
#include "optimiser/array_repr.h"

namespace zorv {
namespace array_repr_test {

using namespace opt_test;

// The type goes on the construction node itself, which is where the selection reads it. An nargs
// other than 1 builds a shape that the selection must leave as it is.
CoreTerm arr_of(std::optional<CoreType> ty, CorePrim p = Core::prim(Prim::Op::arrOfList), size_t nargs = 1) {
  std::vector<CoreTerm> args(nargs, var("xs"));
  auto t = Core::mk(Kind::Prim{p, std::move(args)});
  t->node_type = std::move(ty);
  return t;
}
CoreType vec(const char* elem) { return Core::ty_app(tnamed("Vector"), tnamed(elem)); }
CoreType marr(CoreType elem) { return Core::mutable_array_ty(std::move(elem)); }

// The printed name includes any chosen representation, so one string checks both. std::get throws
// if the term is not a primitive.
std::string prim_of(const CoreTerm& t) { return Core::prim_name(std::get<Kind::Prim>(t->kind).prim); }

TEST(ArrayRepr, ChoiceByNodeType) {
  const CoreType comp = Core::ty(Ty::Comp{CoreEffectRow{}, vec("Int16")});
  struct Case {
    std::optional<CoreType> type;
    std::string prim;
  };
  // Among these rows a Vector gets a representation for Int8, Int16, Word64 and Double, but not
  // for Int, Bool or Int12. A mutable array gets one for Double, while Int32 and Word8 stay plain.
  // Computation and lazy types are looked through to the Vector inside, and a node without a type
  // is left alone.
  const Case cases[] = {
      {vec("Int8"), "arrOfList<Int8>"},
      {vec("Word64"), "arrOfList<Word64>"},
      {Core::ty_app(tnamed("Vector"), Core::ty_double()), "arrOfList<Double>"},
      {marr(Core::ty_double()), "arrOfList<Double>"},
      {marr(tnamed("Int32")), "arrOfList"},
      {marr(tnamed("Word8")), "arrOfList"},
      {Core::ty_app(tnamed("Vector"), Core::ty_int()), "arrOfList"},
      {vec("Bool"), "arrOfList"},
      {vec("Int12"), "arrOfList"},
      {comp, "arrOfList<Int16>"},
      {Core::ty_lazy(vec("Int16")), "arrOfList<Int16>"},
      {std::nullopt, "arrOfList"},
  };
  for (const Case& c : cases) {
    const CoreTerm out = Js_simplify::select_array_repr(arr_of(c.type));
    EXPECT_EQ(prim_of(out), c.prim) << (c.type ? Core::pp_ty(*c.type) : "none");
  }
}

TEST(ArrayRepr, OtherShapesOnlyHaveTheirArgumentsProcessed) {
  const CoreTerm inner = arr_of(vec("Int8"));
  // given already names Word8 and must keep it although its type says Double; its argument is
  // still processed and becomes Int8. two has one argument too many, so it stays plain.
  const CoreTerm given = Core::mk(Kind::Prim{Prim::ArrOfList{ArrayRepr::Word8}, {inner}});
  given->node_type = vec("Double");
  const CoreTerm two = arr_of(vec("Double"), Core::prim(Prim::Op::arrOfList), 2);
  for (const CoreTerm& t : {given, two}) {
    const CoreTerm out = Js_simplify::select_array_repr(lam("x", t));
    const auto& p = std::get<Kind::Lam>(out->kind).body;
    EXPECT_EQ(prim_of(p), prim_of(t));
  }
  const CoreTerm out = Js_simplify::select_array_repr(given);
  EXPECT_EQ(prim_of(std::get<Kind::Prim>(out->kind).args[0]), "arrOfList<Int8>");
  // The changed argument forces a new outer node, which must carry over the same type.
  EXPECT_EQ(out->node_type->get(), given->node_type->get());
  // Without an array made from a list anywhere, the program itself comes back; with one deep
  // inside, only the nodes above it are new.
  const CoreTerm plain = lam("x", Core::mk(Kind::App{var("f"), Core::mk(Kind::Prim{Prim::ArrOfList{ArrayRepr::Word8}, {var("xs")}})}));
  // The array in plain already names its representation, so there is nothing to choose and the
  // same pointer returns. In deep, the lambda and the application are rebuilt around the Word64
  // array, while plain is shared as it stands.
  EXPECT_EQ(Js_simplify::select_array_repr(plain).get(), plain.get());
  const CoreTerm deep = lam("y", Core::mk(Kind::App{plain, arr_of(vec("Word64"))}));
  const CoreTerm deep_out = Js_simplify::select_array_repr(deep);
  const auto& app = std::get<Kind::App>(std::get<Kind::Lam>(deep_out->kind).body->kind);
  EXPECT_EQ(app.fn.get(), plain.get());
  EXPECT_EQ(prim_of(app.arg), "arrOfList<Word64>");
}

}  // namespace array_repr_test
}  // namespace zorv
