// The fixed Prelude names that desugarings, the type checker, the optimiser and the back
// ends refer to directly, without looking them up by text. Each binds "Prelude.<name>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

struct Known_names {
  // Constant order matters: `all()` lists them in this order and lookups take the first
  // match. Operators get spelled-out identifiers; `name` gives the Prelude's text.
  enum Id : uint8_t {
    fromNat,
    fromDecimal,
    negate,
    iterate,
    op_bind,  // >>=
    pure,
    empty,
    op_and,  // &&
    op_eq,   // ==
    compare,
    showsPrec,
    op_append,  // ++
    showParen,
    op_gt,  // >
    map,
    foldr,
    traverse,
    op_ap,  // <*>
    parseParen,
    parseName,
    parseOrElse,
    parsesPrec,
    forRange,
    forRangeExcl,
    forRangeStep,
    forRangeStepExcl,
    newRef,
    readRef,
    writeRef,
    result,
    throw_,
    interpolate,
    setArr,
    fromListLit,
    ifThenElse,
    concatMap,
    filter,
    list_map,     // List.map
    list_concat,  // List.concat
    op_plus,      // +
    op_minus,     // -
    op_times,     // *
    op_ne,        // /=
    op_lt,        // <
    op_le,        // <=
    op_ge,        // >=
    op_or,        // ||
    not_,
    op_then,  // >>
    id,
    const_,
    flip,
    fst,
    snd,
    pair,
  };
  static constexpr size_t count = 55;

  Id which;
  constexpr Known_names(Id i) : which(i) {}
  constexpr operator Id() const { return which; }

  // All 55 constants in declared order.
  static const std::vector<Known_names>& all();
  static std::string_view owner() { return "Prelude"; }
  static std::string_view name(Known_names k);
  // The name qualified with the owner: Prelude.fromNat, Prelude.List.map.
  static std::string binding(Known_names k);
  static std::optional<Known_names> of_binding(std::string_view qualified);
  // Only the owner "Prelude" has known names.
  static std::optional<Known_names> of_name(std::string_view owner, std::string_view name);
  // Code of the Prelude itself refers to its own definitions unqualified.
  static std::string core_name(bool inside_prelude, Known_names k);
  static std::string debug(Known_names k);
};

}  // namespace zorv
