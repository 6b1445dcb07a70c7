// The checker's argument and side-table records: their copies and destruction, compiled once.
#include "typechecker/checker.h"

namespace zorv {

ZORV_SPECIAL_MEMBERS_DEFAULTED(TypingSideTables)
ZORV_SPECIAL_MEMBERS_DEFAULTED(TypecheckArgs)

}  // namespace zorv
