// Written types that elaborate alike, elaborated once. A written type made only of names,
// variables, applications, arrows and parentheses, every part in one file, comes out as the
// same Core type wherever it is written: Core types hold no places and are shared freely.
// A memo is for one run of elaborations under the same settings and registries (every
// group's signature, or every constructor field of a declaration list). It keeps the type of
// a first success under the written type's shape and file (a list of interned names and part
// tags, hashed and compared by address, never by bytes); a failure is not kept,
// so each faulty type still reports at its own place. The only effect of such an
// elaboration, noting a type name an import took over, would note the same entry again.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "core/core_type.h"
#include "surface/surface.h"

namespace zorv::Elaborator {

class Type_memo {
 public:
  // The type kept for a type written like `t`, or null; `keep` then keeps the type made for it.
  const CoreType* find(const SurfaceType& t);
  void keep(const CoreType& made);

 private:
  // One part of a shape, in pre-order: the file first, then a name (of a type or a variable)
  // or the tag of an application, an arrow or parentheses.
  struct Part {
    char tag;
    Sym name;  // the file, or the part's name; the empty name for the others
    friend bool operator==(const Part& a, const Part& b) { return a.tag == b.tag && a.name == b.name; }
  };
  using Shape = std::vector<Part>;
  struct Shape_hash {
    size_t operator()(const Shape& s) const noexcept;
  };

  bool shape_of(const SurfaceType& t);
  std::unordered_map<Shape, CoreType, Shape_hash> kept_;
  Shape shape_;  // of the last `find`; empty when that type is not kept
  std::vector<const Surface::Located<Surface::TypeDesc>*> todo_;  // shape_of's stack, kept for its room
  const Sym none_;  // the name of a part without one
};

}  // namespace zorv::Elaborator
