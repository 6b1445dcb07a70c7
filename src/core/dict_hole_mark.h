// The process-wide dictionary-hole counter's position (core_term.cpp holds the counter), for
// a stage that is skipped to leave it where running the stage would have.
#pragma once

#include <cstdint>

namespace zorv::Core {

// The number fresh_dict_hole gives next.
int64_t dict_hole_mark();
void restore_dict_hole_mark(int64_t next);

}  // namespace zorv::Core
