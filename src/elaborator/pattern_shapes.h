// Pattern_shapes: before any pattern is elaborated, every constructor pattern must name a
// known constructor and take as many arguments as one of its candidates does. A bare
// constructor whose arguments stand beside it (`f Cons x xs` for `f (Cons x xs)`) is
// reported with those patterns marked as read apart and, when parentheses would make the
// whole list well formed, the parentheses as a suggested fix.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/env.h"
#include "errors/diagnostic.h"
#include "support/result.h"
#include "surface/surface.h"

namespace zorv::Pattern_shapes {

namespace Fault {
struct UnknownCon {
  Span span;
  std::string name;
};
struct ArityFault {
  Span span;
  std::string name;
  std::vector<int> arities;  // ascending, distinct
  int got = 0;
  std::vector<SurfacePattern> read_apart;  // empty unless got is 0
};
}  // namespace Fault
using ShapeFault = std::variant<Fault::UnknownCon, Fault::ArityFault>;

struct ParenInsertion {
  Sym file;
  Position pos;
  std::string text;  // "(" or ")"
};

// One pattern taken from the front of a sequence, regrouped.
struct RegroupUnit {
  SurfacePattern pattern;
  std::vector<ParenInsertion> insertions;
  std::vector<SurfacePattern> rest;
};

// A bare constructor that can take the patterns after it as arguments.
struct Absorber {
  int arity = 0;
  Position open;  // where "(" goes
  std::function<SurfacePattern(const std::vector<SurfacePattern>&)> rebuild;
};

struct Regrouped {
  std::vector<SurfacePattern> patterns;
  std::vector<ParenInsertion> insertions;
};

// The constructor records a written name may denote, first candidate first.
std::vector<ConstructorInfo> con_candidates(const DataEnv& data, std::string_view name);
// The records of the whole name when it has any: then they are all the candidates, read in
// place. Null when the qualifier rule of `con_candidates` has to be applied.
const std::vector<ConstructorInfo>* whole_candidates(const DataEnv& data, std::string_view name);
// The same for a name interned already (a name of the tree): no lookup of its text.
const std::vector<ConstructorInfo>* whole_candidates(const DataEnv& data, Sym name);
// Ascending distinct arities of the candidates; nothing without a candidate.
std::optional<std::vector<int>> arities_of(const DataEnv& data, std::string_view name);
// The later patterns of `after` written at or past the end of `p` in the same file.
std::vector<SurfacePattern> written_after(const SurfacePattern& p, const std::vector<SurfacePattern>& after);

std::optional<ShapeFault> first_fault(const DataEnv& data, const std::vector<SurfacePattern>& patterns);

std::optional<Absorber> absorber(const DataEnv& data, const SurfacePattern& p);
std::optional<Regrouped> regroup_seq(const DataEnv& data, const std::vector<SurfacePattern>& patterns);
SurfacePattern regroup_children(const DataEnv& data, const SurfacePattern& p, std::vector<ParenInsertion>& out);
// The parentheses that make the list well formed (with `expected` patterns when given).
std::vector<ParenInsertion> gesture(const DataEnv& data, std::optional<int> expected,
                                    const std::vector<SurfacePattern>& patterns);
std::vector<Suggestion> edits_of(std::vector<ParenInsertion> insertions);

Result<void, std::vector<Diagnostic>> check(const DataEnv& data, std::optional<int> expected,
                                            const std::vector<SurfacePattern>& patterns);

}  // namespace zorv::Pattern_shapes
