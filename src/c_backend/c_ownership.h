// Facts about Core terms that the C generator reads before writing C: free variables,
// syntactic arity, cheapness, the variables a body consumes under reference counting, the
// arguments each primitive consumes, immortal types, and the field reads whose value is
// already evaluated (so that no force is needed).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/core_term.h"
#include "core/env.h"
#include "optimiser/name_set.h"

namespace zorv::C_ownership {

// A function's name -> one flag per parameter, true when the function consumes it.
using ParamModes = std::unordered_map<Sym, std::vector<bool>>;
// The C names ("o_" + mangled) of the variables that certainly hold an evaluated value.
using WhnfTable = std::unordered_set<std::string>;

NameSet free(const CoreTerm& t);
// Free-variable sets by node, filled for every lambda and delayed term a walk meets.
using Free_memo = std::unordered_map<const TermNode*, NameSet>;
// The same through the memo: a term asked again, or met inside a later term, is not walked
// again.
const NameSet& free(const CoreTerm& t, Free_memo& memo);
int arity_of(const CoreTerm& t);
std::pair<std::vector<Sym>, CoreTerm> strip_lams(int n, const CoreTerm& t);
bool cheap_prim(const CorePrim& p);
bool is_cheap(const CoreTerm& t);

// The variables that the body consumes (hands over with their reference), given the modes
// of the functions known so far; a variable missing from it is only borrowed.
NameSet owned_vars(const ParamModes& modes, const CoreTerm& body);
// Whether the primitive consumes its argument at each index (from 0).
std::function<bool(int)> prim_consumes(const CorePrim& p);

CoreType ty_head(const CoreType& t);
// Immortal types are keyed by name; a dictionary type by "$Dict_" + its interface.
bool ty_all_immortal(const std::unordered_set<Sym>& immortal, const std::optional<CoreType>& t);
bool ty_head_concrete_nonlazy(const CoreType& t);
// Per leading lambda: its parameter is annotated with a concrete, non-lazy type.
std::vector<bool> param_whnf(const CoreTerm& t);

// Whether field i of a cell built by the constructor is evaluated, for a matched value of
// the given type. ZORV_C_NO_WHNF_ELIDE or ZORV_C_NO_OPERAND_FORCE_ELIDE, set to anything,
// turn the proof off; they are read at each call.
bool field_read_proves_whnf(const DataEnv* env, Sym key, int i, const std::optional<CoreType>& scrutinee_ty);
// The type of field i of a cell built by the constructor, for a matched value of the given
// type (the constructor's own field type when the scrutinee's type does not instantiate it);
// none for an unknown constructor, a field out of range, or one with constraints or
// existentials.
std::optional<CoreType> field_type_at(const DataEnv* env, Sym key, int i, const std::optional<CoreType>& scrutinee_ty);
// Records in `table` every direct variable sub-pattern whose field read is proven evaluated.
void mark_whnf_binds(const DataEnv* env, Sym key, const std::optional<CoreType>& scrutinee_ty,
                     const std::vector<CorePattern>& subs, WhnfTable& table);

}  // namespace zorv::C_ownership
