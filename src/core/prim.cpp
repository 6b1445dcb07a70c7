// Primitive operations: the name and arity tables.
#include "core/prim.h"

#include "support/overloaded.h"

namespace zorv::Core {

namespace {

// One row of the table below. The name is a view of a string literal, so it stays valid for the
// whole run and can be handed out without a copy.
struct Prim_entry {
  std::string_view name;
  // Operand count, which `prim_arity` returns unchanged: 0 for "Z", 3 for "bracket".
  int arity;
};

// Indexed by Prim::Op, in declared order.
constexpr Prim_entry prim_table[Prim::op_count] = {
    {"+", 2},
    {"-", 2},
    {"*", 2},
    {"/", 2},
    {"mod", 2},
    {"negate", 1},
    {"==", 2},
    {"/=", 2},
    {"<", 2},
    {">", 2},
    {"<=", 2},
    {">=", 2},
    {"Z", 0},
    {"S", 1},
    {"natAdd", 2},
    {"natMul", 2},
    {"natDiv", 2},
    {"natMod", 2},
    {"toInt", 1},
    {"toNat", 1},
    {"dblAdd", 2},
    {"dblSub", 2},
    {"dblMul", 2},
    {"dblDiv", 2},
    {"dblNeg", 1},
    {"dblEq", 2},
    {"dblNe", 2},
    {"dblLt", 2},
    {"dblGt", 2},
    {"dblLe", 2},
    {"dblGe", 2},
    {"dblPow", 2},
    {"dblSqrt", 1},
    {"dblExp", 1},
    {"dblLn", 1},
    {"dblSin", 1},
    {"dblCos", 1},
    {"dblTan", 1},
    {"toDouble", 1},
    {"ratToDouble", 2},
    {"round", 1},
    {"floor", 1},
    {"ceiling", 1},
    {"truncate", 1},
    {"strLength", 1},
    {"strIsEmpty", 1},
    {"strHead", 1},
    {"strTail", 1},
    {"strCons", 2},
    {"strAppend", 2},
    {"strEq", 2},
    {"strLt", 2},
    {"strLe", 2},
    {"strToList", 1},
    {"strFromList", 1},
    {"showInt", 1},
    {"showDouble", 1},
    {"parseDouble", 1},
    {"readInt", 1},
    {"readDouble", 1},
    {"doubleShortest", 1},
    {"chrEq", 2},
    {"chrLt", 2},
    {"chrLe", 2},
    {"ord", 1},
    {"chr", 1},
    {"chrToUpper", 1},
    {"chrToLower", 1},
    {"chrIsAlpha", 1},
    {"chrIsDigit", 1},
    {"uClassMem", 2},
    {"uClassId", 1},
    {"natEq", 2},
    {"natLt", 2},
    {"natLe", 2},
    {"intCmp", 2},
    {"dblCmp", 2},
    {"chrCmp", 2},
    {"natCmp", 2},
    {"strCmp", 2},
    {"randNext", 1},
    {"printLine", 1},
    {"putStr", 1},
    {"readLine", 0},
    {"getArgs", 0},
    {"clockMillis", 0},
    {"renderScene", 2},
    {"runUniverse", 2},
    {"catch", 1},
    {"runAtBind", 1},
    {"runMut", 1},
    {"runConcur", 1},
    {"bracket", 3},
    {"concurCancel", 0},
    {"arrOfList", 1},
    {"arrToList", 1},
    {"arrLookup", 2},
    {"arrLen", 1},
    {"marrLen", 1},
    {"panic", 1},
    {"claimEqual", 3},
    {"claimShow", 1},
    {"once", 1},
    {"loopWhile", 2},
    {"forList", 2},
    {"intAnd", 2},
    {"intOr", 2},
    {"intXor", 2},
    {"intComplement", 1},
    {"intShiftL", 2},
    {"intShiftR", 2},
};

// The operation words of the fixed-width primitives, in declared order.
constexpr std::string_view fixed_words[17] = {"wrap",   "val",    "popcount", "clz",    "ctz",   "fixAdd",
                                              "fixSub", "fixMul", "fixNeg",   "fixAnd", "fixOr", "fixXor",
                                              "fixComplement", "fixShl", "fixShr", "fixDiv", "fixMod"};

// Which fixed-width operations take one operand (the others take two).
constexpr bool fixed_unary[17] = {true,  true,  true,  true,  true,  false, false, false, true,
                                  false, false, false, true,  false, false, false, false};

// Recovers the tag from the argument's type alone, giving the index into `fixed_words` and
// `fixed_unary`. A FixAdd yields 5, whose word is "fixAdd" and whose unary flag is false.
template <int Tag>
constexpr int fixed_tag(const Prim::Fixed<Tag>&) {
  return Tag;
}

}  // namespace

// Indexes the table by the enumerator's value, so rows and enumerators must stay in the same
// order; a row out of place shifts the names and arities after it. The table's text can differ
// from the identifier: `catch_` gives "catch".
std::string_view prim_op_name(Prim::Op op) { return prim_table[size_t(op)].name; }

// Linear scan for an exact match. Names built from fields, such as "fixAddInt8" or
// "arrOfList<Int8>", are not in the table and give nullopt, while plain "arrOfList" gives the
// field-less operation.
std::optional<Prim::Op> prim_op_of_name(std::string_view name) {
  for (size_t i = 0; i < Prim::op_count; ++i)
    if (prim_table[i].name == name) return Prim::Op(i);
  return std::nullopt;
}

// The text does not identify a primitive: Perform leaves out its effect, so two effects with an
// operation of the same name print alike. Use `prim_equal` to tell them apart.
std::string prim_name(const CorePrim& p) {
  return std::visit(overloaded{
                        [](const Prim::Basic& b) { return std::string(prim_op_name(b.op)); },
                        [](const Prim::Sys& s) { return s.name.str(); },
                        [](const Prim::Perform& s) { return s.op.str(); },
                        [](const Prim::ArrOfList& a) {
                          return "arrOfList<" + std::string(array_repr_name(a.repr)) + ">";
                        },
                        [](const auto& f) {
                          // Takes the fixed-width cases, since overload resolution prefers the
                          // exact non-template lambdas above. A signed FixAdd of width 8 gives
                          // "fixAddInt8", an unsigned Popcount of width 32 "popcountWord32".
                          return std::string(fixed_words[fixed_tag(f)]) + (f.is_signed ? "Int" : "Word") +
                                 std::to_string(f.width);
                        },
                    },
                    p);
}

// Sys and Perform carry their own arity; the other cases get theirs from the operation, whatever
// the width, signedness or element representation.
int prim_arity(const CorePrim& p) {
  return std::visit(overloaded{
                        [](const Prim::Basic& b) { return prim_table[size_t(b.op)].arity; },
                        [](const Prim::Sys& s) { return s.arity; },
                        [](const Prim::Perform& s) { return s.arity; },
                        [](const Prim::ArrOfList&) { return 1; },
                        [](const auto& f) { return fixed_unary[fixed_tag(f)] ? 1 : 2; },
                    },
                    p);
}

int prim_number(const CorePrim& p) {
  if (const auto* b = std::get_if<Prim::Basic>(&p)) return int(b->op);
  // Basic is alternative 0 of the variant, so the others start at index 1 and the subtraction
  // closes the gap: Sys gives 111 + 1 - 1 = 111, Wrap (index 4) 114 and FixMod (index 20) 130.
  // Fields do not count, so a Wrap of any width gives 114. Reordering the variant's alternatives
  // changes these numbers.
  return int(Prim::op_count) + int(p.index()) - 1;
}

bool prim_equal(const CorePrim& a, const CorePrim& b) {
  // Must come first: each `std::get` below asks `b` for the alternative held by `a` and would
  // throw on a mismatch.
  if (a.index() != b.index()) return false;
  return std::visit(overloaded{
                        [&](const Prim::Basic& x) { return x.op == std::get<Prim::Basic>(b).op; },
                        [&](const Prim::Sys& x) {
                          const auto& y = std::get<Prim::Sys>(b);
                          return x.name == y.name && x.arity == y.arity;
                        },
                        [&](const Prim::Perform& x) {
                          const auto& y = std::get<Prim::Perform>(b);
                          return x.effect == y.effect && x.op == y.op && x.arity == y.arity;
                        },
                        [&](const Prim::ArrOfList& x) { return x.repr == std::get<Prim::ArrOfList>(b).repr; },
                        [&](const auto& x) {
                          // `decltype(x)` is a const reference, so it is decayed to name the
                          // variant's alternative. The tags already agree here, leaving only
                          // signedness and width to compare.
                          const auto& y = std::get<std::decay_t<decltype(x)>>(b);
                          return x.is_signed == y.is_signed && x.width == y.width;
                        },
                    },
                    a);
}

// Every other primitive, including those with fields, gives nullopt. The returned views refer to
// string literals and do not depend on `p`.
std::optional<std::string_view> native_runner_discharges(const CorePrim& p) {
  const auto* b = std::get_if<Prim::Basic>(&p);
  if (!b) return std::nullopt;
  if (b->op == Prim::Op::runMut) return "Mut";
  if (b->op == Prim::Op::runConcur) return "Concur";
  return std::nullopt;
}

}  // namespace zorv::Core
