// Value uses and module header of a program the caller has already parsed (the instruction
// tools parse each file once and read both from that parse).
#pragma once

#include "analysis/analysis.h"

namespace zorv::Analysis {

// As `value_uses`; throws Surface::Walk_too_deep on a program too deep to walk.
Value_uses value_uses_of_program(const SurfaceProgram& program);
Module_header module_header_of_program(const SurfaceProgram& program);

}  // namespace zorv::Analysis
