// General list-pipeline fusion: a chain of List.map, filter, concatMap, List.concat and List
// monad binds over one source list becomes one accumulating loop, when every stage function
// is pure and total and the program is compiled for a generator. Also the two process-wide
// settings both fusion passes read. Light on purpose: the stage driver includes it.
#pragma once

#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "common/known_names.h"
#include "core/core_term.h"

namespace zorv::Fuse_general {

// Written by the driver and the pipeline before compiling, read by both fusion passes.
struct Settings {
  // What the program is compiled for: 0 the interpreter (run, test), 1 build-js, 2 build-c
  // with the Boehm collector, 3 build-c with rc or lxr.
  int backend_target = 0;
  // The program (or an import) declares its own `List` at top level: no fusion.
  bool user_defines_list = false;
};
Settings& settings();
void reset();

// ZORV_NO_FUSE_GENERAL is exactly "1" (read at each call).
bool disabled();
// The pass; the program itself when it fuses nothing. Acts only for targets 1 and 2.
CoreTerm run(const CoreTerm& program);

// ---- purity and totality of stage functions ----------------------------------------------
// The known Prelude name a variable denotes where it is examined.
using Lookup = std::function<std::optional<Known_names>(Sym)>;
using Locals = std::unordered_set<Sym>;

bool is_safe_prelude_op(std::optional<Known_names> k);
bool is_dict_name(Sym name);
void collect_pat_vars(Locals& into, const CorePattern& p);
bool is_bool_case(const std::vector<CaseArm>& arms);
bool is_maybe_case(const std::vector<CaseArm>& arms);
bool is_dict_case(const std::vector<CaseArm>& arms);
bool is_exhaustive_case(const std::vector<CaseArm>& arms);
bool is_exhaustive_mcase(const std::vector<CaseRow>& rows);
// Evaluating t performs no effect and cannot fail or diverge (a conservative test).
bool is_pure_and_total(const Lookup& lookup, const Locals& locals, const CoreTerm& t);
// Calling f is pure and total.
bool is_fun_pure_and_total(const Lookup& lookup, const Locals& locals, const CoreTerm& f);

}  // namespace zorv::Fuse_general
