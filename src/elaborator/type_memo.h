// Written types that elaborate alike, elaborated once. A written type made only of names,
// variables, applications, arrows and parentheses, every part in one file, comes out as the
// same Core type wherever it is written: Core types hold no places and are shared freely.
// A memo is for one run of elaborations under the same settings and registries (every
// group's signature, or every constructor field of a declaration list). It keeps the type of
// a first success under a text of the written type's shape and file; a failure is not kept,
// so each faulty type still reports at its own place. The only effect of such an
// elaboration, noting a type name an import took over, would note the same entry again.
#pragma once

#include <string>
#include <unordered_map>

#include "core/core_type.h"
#include "surface/surface.h"

namespace zorv::Elaborator {

class Type_memo {
 public:
  // The type kept for a type written like `t`, or null; `keep` then keeps the type made for it.
  const CoreType* find(const SurfaceType& t);
  void keep(const CoreType& made);

 private:
  bool shape_of(const SurfaceType& t);
  std::unordered_map<std::string, CoreType> kept_;
  std::string shape_;  // of the last `find`; empty when that type is not kept
};

}  // namespace zorv::Elaborator
