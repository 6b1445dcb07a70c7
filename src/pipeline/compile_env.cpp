// The compilation environment's copies and destruction, compiled once.
#include "pipeline/compile_env.h"

namespace zorv {

ZORV_SPECIAL_MEMBERS_DEFAULTED(CompileEnv)

}  // namespace zorv
