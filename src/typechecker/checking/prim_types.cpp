// Types of primitives and System operations.
#include "common/effect_labels.h"
#include "support/overloaded.h"
#include "typechecker/checking/prim_types.h"

namespace zorv::Typechecker {

namespace {
// Builds the fixed signatures that the checker gives to Core primitives and System operations, as
// parameter types paired with a result type. prim_type is the entry: it dispatches on the kind of
// primitive to a table for basic operations, a lookup by name for System operations, or a rule for
// fixed-width integers. An effect is never part of the parameters; it shows as a computation type
// around the result, whose row the small helpers build from label names. The last two functions go
// the other way: they read the effects off a type and reject an undeclared effectful top-level
// definition under the strict setting.
Ity named_ty(const char* n) { return Itys::con(Sym(n)); }
Ity nat_ty() { return named_ty("Nat"); }
Ity bool_ty() { return named_ty("Bool"); }
Ity unit_ty() { return named_ty("Unit"); }
Ity ordering_ty() { return named_ty("Ordering"); }
Ity maybe_of(Ity a) { return Itys::app(named_ty("Maybe"), std::move(a)); }
Ity rw_comp(const Ity& r) { return Itys::comp(atomic_row({"FileRead", "FileWrite"}), r); }
// The error side is String, so a System operation that can fail reports its failure as text. For
// fileSize this gives Result String Nat, wrapped in a FileRead computation.
Ity string_result(const Ity& v) { return result_ty(Itys::string_ty(), v); }
}  // namespace

// The tail is the empty row, so the row is closed: it holds the given labels and has no variable
// through which unification could add more.
Irow atomic_row(const std::vector<std::string>& labels) {
  std::vector<Ity> ls;
  ls.reserve(labels.size());
  for (const std::string& l : labels) ls.push_back(Itys::con(Sym(l)));
  return build_row(ls, Itys::empty_row());
}

Ity cap_comp(std::string_view label, const Ity& result) {
  return Itys::comp(atomic_row({std::string(label)}), result);
}
Ity stdin_comp(const Ity& result) { return cap_comp("Stdin", result); }
Ity stdout_comp(const Ity& result) { return cap_comp("Stdout", result); }
Ity env_comp(const Ity& result) { return cap_comp("Env", result); }
Ity clock_comp(const Ity& result) { return cap_comp("Clock", result); }
Ity process_comp(const Ity& result) { return cap_comp("Process", result); }
Ity fread_comp(const Ity& result) { return cap_comp("FileRead", result); }
Ity fwrite_comp(const Ity& result) { return cap_comp("FileWrite", result); }
// The labels come from the shared effect list, so a label added there also widens the type of
// every primitive that uses this helper.
Ity io_comp(const Ity& result) { return Itys::comp(atomic_row(Effect_labels::atomic_labels()), result); }
Ity fs_comp(const Ity& result) { return Itys::comp(atomic_row({"FileRead", "FileWrite"}), result); }
Ity pair_ty(const Ity& a, const Ity& b) { return Itys::apps(named_ty("Pair"), {a, b}); }
// Argument order matters: the error type comes first and the value type second, and both are Ity,
// so a swapped call still compiles.
Ity result_ty(const Ity& error, const Ity& value) { return Itys::apps(named_ty("Result"), {error, value}); }

// Names are matched exactly, one by one. A name without a line here raises no error but falls
// through to the last return, so a new operation needs its own entry. An empty parameter list
// means the result is the computation itself, not a function from Unit.
PrimSig sys_op_type(std::string_view n) {
  const Ity& S = Itys::string_ty();
  const Ity& I = Itys::int_ty();
  if (n == "nowUnixNanos" || n == "monotonicNanos") return {{}, clock_comp(I)};
  if (n == "readFile") return {{S}, fread_comp(string_result(S))};
  if (n == "writeFile" || n == "appendFile") return {{S, S}, fwrite_comp(string_result(unit_ty()))};
  if (n == "readBytes") return {{S}, fread_comp(string_result(Itys::list_of(nat_ty())))};
  if (n == "writeBytes") return {{S, Itys::list_of(nat_ty())}, fwrite_comp(string_result(unit_ty()))};
  // These answer a plain Bool, with no Result, so their type has no place for an error text.
  if (n == "exists" || n == "isFile" || n == "isDir") return {{S}, fread_comp(bool_ty())};
  if (n == "fileSize") return {{S}, fread_comp(string_result(nat_ty()))};
  if (n == "listDir") return {{S}, fread_comp(string_result(Itys::list_of(S)))};
  if (n == "createDir" || n == "createDirAll" || n == "removeFile" || n == "removeDir" || n == "removeDirAll")
    return {{S}, fwrite_comp(string_result(unit_ty()))};
  if (n == "rename") return {{S, S}, fwrite_comp(string_result(unit_ty()))};
  if (n == "copyFile") return {{S, S}, rw_comp(string_result(unit_ty()))};
  if (n == "mkTempFile" || n == "mkTempDir") return {{}, fwrite_comp(string_result(S))};
  // The result nests to the right, Pair String (Pair String Int), because Pair takes two
  // arguments.
  if (n == "runProcess") return {{S, Itys::list_of(S)}, process_comp(pair_ty(S, pair_ty(S, I)))};
  if (n == "lookupEnv") return {{S}, env_comp(maybe_of(S))};
  if (n == "currentDir") return {{}, env_comp(S)};
  if (n == "homeDir") return {{}, env_comp(maybe_of(S))};
  if (n == "sleep") return {{nat_ty()}, clock_comp(unit_ty())};
  // An open file is a plain Int to the checker. The Int inside this Result is what hGetLine,
  // hPutStr and hClose take as their first parameter, so the four entries must change together.
  if (n == "openFile") return {{S, S}, rw_comp(string_result(I))};
  if (n == "hGetLine") return {{I}, rw_comp(string_result(S))};
  if (n == "hPutStr") return {{I, S}, rw_comp(string_result(unit_ty()))};
  if (n == "hClose") return {{I}, rw_comp(unit_ty())};
  // Every other name, exit and pure included: the program checker types those first.
  return {{}, rw_comp(unit_ty())};
}

namespace {

// Each operation maps to one monomorphic signature. The switch has no default, which lets a
// compiler warn when a new Op is left without a case.
PrimSig basic_prim_type(Prim::Op op) {
  using Prim::Op;
  const Ity& I = Itys::int_ty();
  const Ity& D = Itys::double_ty();
  const Ity& C = Itys::char_ty();
  const Ity& S = Itys::string_ty();
  Ity N = nat_ty(), B = bool_ty(), U = unit_ty(), O = ordering_ty();
  switch (op) {
    case Op::add: case Op::sub: case Op::mul: case Op::div: case Op::mod: return {{I, I}, I};
    case Op::negate: return {{I}, I};
    case Op::eq: case Op::ne: case Op::lt: case Op::gt: case Op::le: case Op::ge: return {{I, I}, B};
    case Op::Z: return {{}, N};
    // Op::S is the qualified enumerator and is unrelated to the local S, which is the String type.
    case Op::S: return {{N}, N};
    case Op::natAdd: case Op::natMul: case Op::natDiv: case Op::natMod: return {{N, N}, N};
    case Op::toInt: return {{N}, I};
    // The Maybe makes callers handle an Int that has no Nat, while toInt above needs none.
    case Op::toNat: return {{I}, maybe_of(N)};
    case Op::dblAdd: case Op::dblSub: case Op::dblMul: case Op::dblDiv: return {{D, D}, D};
    case Op::dblNeg: return {{D}, D};
    case Op::dblEq: case Op::dblNe: case Op::dblLt: case Op::dblGt: case Op::dblLe: case Op::dblGe:
      return {{D, D}, B};
    case Op::dblPow: return {{D, D}, D};
    case Op::dblSqrt: case Op::dblExp: case Op::dblLn: case Op::dblSin: case Op::dblCos: case Op::dblTan:
      return {{D}, D};
    case Op::toDouble: return {{I}, D};
    case Op::ratToDouble: return {{I, I}, D};
    case Op::round: case Op::floor: case Op::ceiling: case Op::truncate: return {{D}, I};
    case Op::strLength: return {{S}, I};
    case Op::strIsEmpty: return {{S}, B};
    case Op::strHead: return {{S}, C};
    case Op::strTail: return {{S}, S};
    case Op::strCons: return {{C, S}, S};
    case Op::strAppend: return {{S, S}, S};
    case Op::strEq: case Op::strLt: case Op::strLe: return {{S, S}, B};
    case Op::strToList: return {{S}, Itys::list_of(C)};
    case Op::strFromList: return {{Itys::list_of(C)}, S};
    case Op::showInt: return {{I}, S};
    case Op::showDouble: return {{D}, S};
    case Op::parseDouble: return {{S}, D};
    case Op::readInt: return {{S}, maybe_of(I)};
    case Op::readDouble: return {{S}, maybe_of(D)};
    case Op::doubleShortest: return {{D}, S};
    case Op::chrEq: case Op::chrLt: case Op::chrLe: return {{C, C}, B};
    case Op::ord: return {{C}, I};
    case Op::chr: return {{I}, C};
    case Op::chrToUpper: case Op::chrToLower: return {{C}, C};
    case Op::chrIsAlpha: case Op::chrIsDigit: return {{C}, B};
    case Op::uClassMem: return {{I, I}, B};
    case Op::uClassId: return {{S}, I};
    case Op::natEq: case Op::natLt: case Op::natLe: return {{N, N}, B};
    case Op::intCmp: return {{I, I}, O};
    case Op::dblCmp: return {{D, D}, O};
    case Op::chrCmp: return {{C, C}, O};
    case Op::natCmp: return {{N, N}, O};
    case Op::strCmp: return {{S, S}, O};
    // The result is a bare pair rather than a computation, so a call adds no effect label.
    case Op::randNext: return {{I}, pair_ty(I, I)};
    case Op::printLine: case Op::putStr: return {{S}, stdout_comp(U)};
    case Op::readLine: return {{}, stdin_comp(S)};
    case Op::getArgs: return {{}, env_comp(Itys::list_of(S))};
    case Op::clockMillis: return {{}, clock_comp(I)};
    case Op::renderScene: case Op::runUniverse: return {{B, U}, io_comp(U)};
    case Op::catch_: case Op::runAtBind: case Op::runMut: case Op::runConcur: case Op::bracket:
    case Op::concurCancel: case Op::arrOfList: case Op::arrToList: case Op::arrLookup: case Op::arrLen:
    case Op::marrLen: case Op::panic: case Op::claimEqual: case Op::claimShow: case Op::once:
    case Op::loopWhile: case Op::forList:
      return {{}, U};  // typed by dedicated rules of the program checker
    case Op::intAnd: case Op::intOr: case Op::intXor: return {{I, I}, I};
    case Op::intComplement: return {{I}, I};
    case Op::intShiftL: case Op::intShiftR: return {{I, I}, I};
  }
  // Reached only by a value that matches no case, since each case returns; without it such a value
  // would run off the end of the function.
  return {{}, U};
}

// Tag is a compile-time constant that selects the signature's shape, while signedness and width
// select the type T. A tag not listed falls to the default (T, T) to T, so one with another shape
// needs its own case.
template <int Tag>
PrimSig fixed_prim_type(const Prim::Fixed<Tag>& f) {
  Ity T = Itys::con(Sym(Core::fix_type_name(f.is_signed, f.width)));
  const Ity& I = Itys::int_ty();
  switch (Tag) {
    case 0: return {{I}, T};                           // wrap
    case 1: case 2: case 3: case 4: return {{T}, I};   // val popcount clz ctz
    case 8: case 12: return {{T}, T};                  // fixNeg fixComplement
    // The shift count is an Int, not a T, so these cannot share the default.
    case 13: case 14: return {{T, I}, T};              // fixShl fixShr
    default: return {{T, T}, T};                       // the binary arithmetic and bit operations
  }
}

}  // namespace

PrimSig prim_type(const CorePrim& p) {
  // The generic lambda takes the alternatives not named before it and works only for Prim::Fixed;
  // another new kind of primitive fails to compile until it gets its own lambda. Perform and
  // ArrOfList get the same parameterless Unit signature as the operations typed by dedicated
  // rules.
  return std::visit(overloaded{
                        [](const Prim::Basic& b) { return basic_prim_type(b.op); },
                        [](const Prim::Sys& s) { return sys_op_type(s.name.view()); },
                        [](const Prim::Perform&) { return PrimSig{{}, unit_ty()}; },
                        [](const Prim::ArrOfList&) { return PrimSig{{}, unit_ty()}; },
                        [](const auto& f) { return fixed_prim_type(f); },
                    },
                    p);
}

// Only the outermost type is examined: a function that returns a computation is an arrow here and
// yields nothing.
std::optional<std::string> concrete_effects_of(const Tcx& ctx, const Ity& t) {
  Ity d = deref(t);
  const auto* c = std::get_if<It::IComp>(&d->desc);
  if (!c) return std::nullopt;
  CoreEffectRow row = zonk_row(ctx, c->row);
  // Labels alone decide, so a row without any yields nothing, whatever its tail.
  if (row.labels.empty()) return std::nullopt;
  return pp_effect_labels(ctx, c->row);
}

// It does not look for an annotation itself, so the caller must ask only where one is lacking.
// Nested levels and a disabled setting pass before the type is examined.
TcResult<Unit> require_effect_decl(const Tcx& ctx, int level, Sym name, const Span& span, const Ity& t) {
  if (level != 0 || !ctx->require_effect_annotations) return Unit{};
  auto effects = concrete_effects_of(ctx, t);
  if (!effects) return Unit{};
  return type_error(span, "effect_annotation_required", Slots{{"name", name.str()}, {"effect", *effects}});
}

}  // namespace zorv::Typechecker
