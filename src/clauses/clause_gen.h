// Typed values for the concrete tier of the clause analysis: argument types from a
// function's type, the types of a meet's variables, patterns annotated with their types, a
// small repeatable random generator, random values of a type and smaller candidates of a
// value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_term.h"
#include "core/env.h"

namespace zorv::Clause_gen {

// A linear congruential generator on the low 30 bits.
struct Rnd {
  uint64_t state = 0;
};

std::pair<CoreType, std::vector<CoreType>> ty_spine(const CoreType& t);
bool is_dict_ty(const CoreType& t);
std::optional<std::vector<CoreType>> arg_types(int n, const CoreType& fn_type);
CoreType subst_ty(const std::vector<std::pair<Sym, CoreType>>& s, const CoreType& t);
std::optional<std::vector<CoreType>> con_field_types(const DataEnv& env, Sym key, const CoreType& value_type);
std::optional<std::vector<std::pair<Sym, CoreType>>> var_types(const DataEnv& env, const std::vector<CoreType>& types,
                                                               const std::vector<CorePattern>& ps);
std::vector<CorePattern> annotate(const DataEnv& env, const std::vector<CoreType>& types,
                                  const std::vector<CorePattern>& ps);

Rnd rnd(uint64_t seed);
// The seed of the trials of equations i and j of a function: FNV-1a (64 bits) over the
// name, a zero byte, i, a zero byte and j (decimal), low 30 bits. Fixed on every build.
uint64_t pair_seed(std::string_view fn, int i, int j);
// Steps once; the new state modulo `bound`, or 0 when the bound is 0 or less.
int64_t next(Rnd& g, int64_t bound);
int64_t scaled_int(Rnd& g);
int32_t scaled_char(Rnd& g);
std::optional<std::vector<Sym>> ctors_of(const DataEnv& env, const CoreType& t);
std::optional<CoreTerm> gen(const DataEnv& env, Rnd& g, int size, const CoreType& t);
std::vector<CoreTerm> shrinks(const CoreTerm& v);

}  // namespace zorv::Clause_gen
