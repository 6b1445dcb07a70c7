// The text of a value as `show` writes it, built in Core from the value's type, for the
// run-time stops that name the values a failed guard let through. The text is made of
// primitives, constructor matches and a few Prelude functions only, so that the
// interpreter and both generated programs write the same characters, and it never calls
// an implementation the program wrote: it cannot fail, loop or force a lazy value.
//
// Whole and decimal numbers, characters, texts, lists, tuples, vectors and values of data
// types (the Prelude's and the program's, records included) are written as the Prelude's
// `show` and derived implementations write them: `[1, 2]`, `(1, "a")`, `Just (-3)`,
// `Circle 2.0`. Functions, lazy values, values of a type variable, types without
// constructors and types whose constructors the program cannot see are written `_`.
//
// Each text stops growing once it holds more characters than the cut: the printers take a
// budget and walk no further than it (a list of a million elements costs a few of them),
// and the result is cut after `shown_limit` characters followed by "…".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/core_term.h"
#include "core/env.h"

namespace zorv::Shown_value {

// What the printers read types with: the data types' constructors, and the types whose
// constructors the program does not see (opaque types of imported modules).
struct Types {
  const DataEnv* data = nullptr;
  std::unordered_set<Sym> hidden;
};

// Characters of a value's text kept before "…".
inline constexpr int64_t shown_limit = 200;

// The printers of one top-level definition: a compound type gets a function of its own
// (`<prefix>$show<N>`, written once per type and handed to `add`), which the texts call.
class Printer {
 public:
  using Add = std::function<void(CoreBinding)>;
  Printer(const Types* types, std::string prefix, Add add);

  // The text of the variable `var` of type `type`, cut after `shown_limit` characters.
  CoreTerm text(Sym var, const std::optional<CoreType>& type);

 private:
  CoreTerm gen(const CoreType& t, bool arg, Sym budget, Sym x);
  std::optional<Sym> printer_of(const CoreType& t);
  CoreTerm printer_body(const CoreType& t, Sym self, Sym arg, Sym budget, Sym x);
  CoreTerm list_body(const CoreType& t, const CoreType& elem, Sym self, Sym budget, Sym x);
  CoreTerm tuple_body(const CoreType& t, Sym budget, Sym x);
  CoreTerm data_body(const CoreType& t, Sym arg, Sym budget, Sym x);
  CoreTerm more(Sym budget, CoreTerm acc, const std::function<CoreTerm(Sym)>& piece);
  Sym fresh();

  const Types* types_;
  std::string prefix_;
  Add add_;
  std::unordered_map<std::string, std::optional<Sym>> printers_;
  int count_ = 0;
  int binders_ = 0;
};

}  // namespace zorv::Shown_value
