// Every benchmark program starts with the tool's allocator settings, so that it measures
// the compiler's passes as the tool runs them.
#include "support/allocator.h"

namespace {
const bool allocator_set = (zorv::Allocator::set_up(), true);
}  // namespace
