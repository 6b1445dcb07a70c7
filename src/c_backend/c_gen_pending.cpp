// The section calls of the driver and the compilers whose parts are not written yet. Each
// does nothing, answers the neutral value, or stops with an internal error naming what is
// missing; a part that arrives removes its definitions from here and defines them in its own
// file.
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "c_backend/c_match.h"

namespace zorv::C_backend {

}  // namespace zorv::C_backend
