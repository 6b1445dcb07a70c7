// The parts of a program other than its declarations, for a pass that rebuilds the
// declaration list: copying the whole program and then replacing the list would raise and
// then drop the count of every declaration node, two walks over cold nodes.
#pragma once

#include <tuple>

#include "surface/surface.h"

namespace zorv::Program_parts {

// A copy of p with no declarations.
inline Surface::SurfaceProgram all_but_decls(const Surface::SurfaceProgram& p) {
  static_assert(std::tuple_size_v<decltype(p.parts())> == 9, "copy every new part of SurfaceProgram here");
  Surface::SurfaceProgram out;
  out.entry = p.entry;
  out.marks = p.marks;
  out.specs = p.specs;
  out.entry_head = p.entry_head;
  out.keyword_hints = p.keyword_hints;
  out.infix_uses = p.infix_uses;
  out.sections = p.sections;
  out.modifier_words = p.modifier_words;
  return out;
}

}  // namespace zorv::Program_parts
