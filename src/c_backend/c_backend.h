// The C code generator seen from outside: `C_backend::emit` turns a checked Core program
// into one self-contained C translation unit, and the two ways it can fail.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "common/span.h"
#include "core/core_term.h"
#include "core/env.h"
#include "errors/catalog.h"

namespace zorv::C_backend {

// An inconsistency inside the generator: the command line reports an internal compiler error
// (status 70). Raised only through `spike_fail`.
struct Backend_ice : std::exception {
  explicit Backend_ice(std::string t) : text(std::move(t)) {}
  const char* what() const noexcept override { return text.c_str(); }
  std::string text;
};

// A construct the generator cannot compile; the command line renders E0430 at the span.
struct Backend_unsupported : std::exception {
  Backend_unsupported(Span s, std::string t) : span(std::move(s)), text(std::move(t)) {}
  const char* what() const noexcept override { return text.c_str(); }
  Span span;
  std::string text;
};

[[noreturn]] void spike_fail(std::string text);

// The unit for the program, its entry's type and data environment (both optional), with
// the run-time error texts of the catalogue. Switches are read from the environment at each
// call and nothing survives from one call to the next. Besides the two exceptions above, a
// walk that runs out of stack throws `Core_too_deep` (E0020 for the caller to report).
std::string emit(const DataEnv* data_env, std::optional<CoreType> entry_type, const errors::Catalog& catalog,
                 CoreTerm program);

// (signed, width) of the fixed-width integer types Int8 ... Word64, none for any other type.
std::optional<std::pair<bool, int>> fix_ty_of(const CoreType& t);
// (signed, width) carried by `wrap` and the fixed-width arithmetic primitives; none for the
// others (`val`, the bit counts, `arrOfList` and every constant primitive).
std::optional<std::pair<bool, int>> fix_prim_kind(const CorePrim& p);

}  // namespace zorv::C_backend
