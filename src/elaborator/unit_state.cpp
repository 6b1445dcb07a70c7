// The state one unit leaves for the next: its copies and destruction, compiled once.
#include "elaborator/elaborator.h"

namespace zorv {

ZORV_SPECIAL_MEMBERS_DEFAULTED(UnitState)

}  // namespace zorv
