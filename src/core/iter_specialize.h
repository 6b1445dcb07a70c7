// List iteration specialisation: `iterate` called through the List implementation's
// dictionary of `Iterable` becomes the primitive `forList`, a loop of the host.
#pragma once

#include <string_view>

#include "core/core_term.h"

namespace zorv::Iter_specialize {

CoreTerm rewrite(const CoreTerm& program);

// The name cut before the first "$u" followed by a digit (the suffix of unit-unique
// binders).
std::string_view base_name(std::string_view s);
bool is_iterate_head(std::string_view name);
bool is_list_instance_dict(std::string_view name);

}  // namespace zorv::Iter_specialize
