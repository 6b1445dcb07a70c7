// The meet of two equations' argument patterns: one pattern per position matching exactly
// the values both match, with what each equation's variables stand for in it; patterns as
// Core terms and as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_term.h"
#include "support/ordered_map.h"

namespace zorv::Clause_meet {

// A variable of one equation (or an alias name) to the part of the meet it matched. Its
// order is the order the meet met them in, which shows in the readable names of a report.
using Table = OrderedMap<Sym, CorePattern>;

enum class Outcome { Disjoint, Undecided, Meets };

struct Rows {
  Outcome outcome = Outcome::Undecided;
  std::vector<CorePattern> meets;  // one per position when the rows meet
  Table left;
  Table right;
};

// "$m1", "$m2", ...: the process-wide counter only grows.
Sym fresh_var();
// Tests only: the next fresh name ends in 1 again.
void reset_for_tests();

CorePattern freshen(Table& table, const CorePattern& p);
Rows rows(const std::vector<CorePattern>& left, const std::vector<CorePattern>& right);

bool closed(const CorePattern& p);
bool closed_all(const std::vector<CorePattern>& ps);
bool is_nat_ty(const std::optional<CoreType>& t);
CoreTerm int_term(const std::optional<CoreType>& t, const Big_int& n);
CoreTerm pat_term(const CorePattern& p);
std::vector<std::pair<Sym, CoreTerm>> subst_of(const Table& table);

bool is_operator(std::string_view name);
std::string render(const CorePattern& p);
std::string atom(const CorePattern& p);
std::string call(std::string_view fn, const std::vector<CorePattern>& ps);

}  // namespace zorv::Clause_meet
