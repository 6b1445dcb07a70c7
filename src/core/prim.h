// Primitive operations of Core: the fixed set every back end dispatches on, their printed
// names (also what the Prelude writes after "prim.") and their arities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/core_type.h"
#include "support/sym.h"

namespace zorv {

namespace Prim {

// The 111 primitives without fields, in declared order (the number is the primitive's
// constant number). Operators get spelled-out identifiers; `Core::prim_name` gives the text.
enum class Op : uint8_t {
  add, sub, mul, div, mod, negate, eq, ne, lt, gt, le, ge,
  Z, S, natAdd, natMul, natDiv, natMod, toInt, toNat,
  dblAdd, dblSub, dblMul, dblDiv, dblNeg, dblEq, dblNe, dblLt, dblGt, dblLe, dblGe,
  dblPow, dblSqrt, dblExp, dblLn, dblSin, dblCos, dblTan, toDouble, ratToDouble,
  round, floor, ceiling, truncate,
  strLength, strIsEmpty, strHead, strTail, strCons, strAppend, strEq, strLt, strLe,
  strToList, strFromList, showInt, showDouble, parseDouble, readInt, readDouble, doubleShortest,
  chrEq, chrLt, chrLe, ord, chr, chrToUpper, chrToLower, chrIsAlpha, chrIsDigit,
  uClassMem, uClassId, natEq, natLt, natLe, intCmp, dblCmp, chrCmp, natCmp, strCmp,
  randNext, printLine, putStr, readLine, getArgs, clockMillis, renderScene, runUniverse,
  catch_, runAtBind, runMut, runConcur, bracket, concurCancel,
  arrOfList, arrToList, arrLookup, arrLen, marrLen, panic, claimEqual, claimShow, once,
  loopWhile, forList, intAnd, intOr, intXor, intComplement, intShiftL, intShiftR,
};
inline constexpr size_t op_count = 111;

// The field-less primitives as one case; then the twenty with fields, in declared order.
struct Basic { Op op; };
// A host System operation called by its name (readFile, not the Prelude's key for it).
struct Sys { Sym name; int arity; };
// An operation of a declared effect.
struct Perform { Sym effect; Sym op; int arity; };
// An array of unboxed elements.
struct ArrOfList { ArrayRepr repr; };

// The seventeen fixed-width operations share their fields; the tag keeps them distinct.
template <int Tag>
struct Fixed {
  bool is_signed;
  int width;  // 8, 16, 32 or 64
};
using Wrap = Fixed<0>;
using Val = Fixed<1>;
using Popcount = Fixed<2>;
using Clz = Fixed<3>;
using Ctz = Fixed<4>;
using FixAdd = Fixed<5>;
using FixSub = Fixed<6>;
using FixMul = Fixed<7>;
using FixNeg = Fixed<8>;
using FixAnd = Fixed<9>;
using FixOr = Fixed<10>;
using FixXor = Fixed<11>;
using FixComplement = Fixed<12>;
using FixShl = Fixed<13>;
using FixShr = Fixed<14>;
using FixDiv = Fixed<15>;
using FixMod = Fixed<16>;

}  // namespace Prim

using CorePrim = std::variant<Prim::Basic, Prim::Sys, Prim::Perform, Prim::ArrOfList, Prim::Wrap, Prim::Val,
                              Prim::Popcount, Prim::Clz, Prim::Ctz, Prim::FixAdd, Prim::FixSub, Prim::FixMul,
                              Prim::FixNeg, Prim::FixAnd, Prim::FixOr, Prim::FixXor, Prim::FixComplement,
                              Prim::FixShl, Prim::FixShr, Prim::FixDiv, Prim::FixMod>;

namespace Core {

inline CorePrim prim(Prim::Op op) { return Prim::Basic{op}; }
// The field-less primitive printed so, if any ("+", "natAdd", "arrOfList", ...).
std::optional<Prim::Op> prim_op_of_name(std::string_view name);
std::string_view prim_op_name(Prim::Op op);

// The printed name: the table text for a field-less primitive; the operation name for Sys
// and Perform; "arrOfList<Int8>"; the fixed-width word, "Int" or "Word", the width.
std::string prim_name(const CorePrim& p);
int prim_arity(const CorePrim& p);
// The declared number of the primitive: 0-110 for the field-less ones, then 111-130.
int prim_number(const CorePrim& p);
bool prim_equal(const CorePrim& a, const CorePrim& b);

// "Mut" for runMut, "Concur" for runConcur.
std::optional<std::string_view> native_runner_discharges(const CorePrim& p);

}  // namespace Core

}  // namespace zorv
