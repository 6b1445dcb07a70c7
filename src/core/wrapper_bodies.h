// The Prelude's primitive wrapper bodies marked so far (Wrapper_body in core/core_term.h),
// as a list and one by one: what the Prelude's image keeps of them and puts back.
#pragma once

#include <vector>

#include "common/span.h"

namespace zorv::Wrapper_body {

// Every body marked so far, in no particular order.
std::vector<Span> bodies();
void mark_body(const Span& s);

}  // namespace zorv::Wrapper_body
