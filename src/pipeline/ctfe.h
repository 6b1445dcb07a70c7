// Compile-time evaluation, the last step of the optimised middle end: pure, typed,
// non-function top-level values (and the bindings named in ZORV_CTFE_REQUIRE) are evaluated
// by the interpreter under a small budget, and a first-order result replaces the binding's
// right-hand side by the equivalent literal. Failures are silent for the bindings the
// compiler picks and fatal (`Ctfe_error`, reported as E0420) for required ones.
//
// The program is never written in place (the prepared Prelude's Core is shared): the spine
// above a folded binding is rebuilt and the new program returned. Optional probes run in a
// child process under a processor-time limit, so a few steps on huge integers cannot stall
// the compilation.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/core_term.h"
#include "core/env.h"

namespace zorv {

// A required binding could not be computed; the message is the whole French text. Not an
// internal failure: the entry prints it as E0420 and exits 1.
class Ctfe_error : public std::runtime_error {
 public:
  explicit Ctfe_error(const std::string& message) : std::runtime_error(message) {}
};

namespace Ctfe {

struct SpineBinding {
  Sym name;
  std::optional<CoreType> type;
  CoreTerm rhs;
};

// A first-order result of a probe: what a literal can express, and "other" for the rest.
struct Const;
using ConstList = std::vector<Const>;
struct Const {
  enum class Kind : uint8_t { Int, Nat, Double, Char, String, Con, Other };
  Kind kind = Kind::Other;
  std::string text;  // decimal digits, the string's bytes, or the constructor key
  double dbl = 0.0;
  int32_t chr = 0;
  ConstList args;
};

CoreTerm fold(const DataEnv& data, const CoreTerm& program);

std::vector<SpineBinding> spine_bindings(const CoreTerm& t);
std::set<Sym> rand_tainted(const std::vector<SpineBinding>& bindings);
bool mentions_rand(const CoreTerm& t);
std::optional<CoreTerm> probe_for(const CoreTerm& program, Sym name, const CoreTerm& probe);
std::optional<CoreTerm> reify(const DataEnv& data, const Span& span, const std::optional<CoreType>& type,
                              const Const& value);

bool is_required(Sym name);
bool is_main(Sym name);
bool already_const(const CoreTerm& t);
bool is_value(const CoreTerm& t);
// A binding whose value is a function, or a constructor with a function among its fields (a
// class's dictionary): its result always holds a closure, which no literal expresses, so
// probing it could only fail to fold (and would cost a child process for nothing).
bool never_literal(const std::optional<CoreType>& type, const CoreTerm& rhs);
CoreType strip_ty(const CoreType& t);
std::optional<std::pair<bool, int>> fixed_width_of_ty(const CoreType& t);
std::optional<std::pair<std::string, std::vector<CoreType>>> ty_spine(const CoreType& t);

// The required names, read from ZORV_CTFE_REQUIRE on first use; tests reset them (and the
// setting below).
void reset_for_tests();

// Runs the probes in this process instead of a child: the fuzz targets set it, so that the
// probes' coverage and sanitizer reports reach the fuzzer. An optional probe is then stopped
// by its step budget and a wall-clock budget of the same length as the child's processor-time
// timer, checked between steps: a single long step (arithmetic on a huge integer) runs to
// its end.
void set_probes_in_process(bool on);

}  // namespace Ctfe
}  // namespace zorv
