/*
 * Subtracts one through the sub primitive for successor patterns on big numbers; an Int comes back
 * as a Nat too.
 */
#include "eval/matcher.h"

#include <vector>

#include "core/prim.h"
#include "eval/prims.h"

namespace zorv::Matcher {

Value big_predecessor(Value v) {
  auto r = Prims::exec_prim(Span::none, Core::prim(Prim::Op::sub), std::vector<Value>{v, Value::int_(1)});
  Big_num::Z z(r.value());
  return Big_num::to_value(VKind::Nat, z.z);
}

}  // namespace zorv::Matcher
