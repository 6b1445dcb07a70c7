// Lookups shared by the two halves of the catalogue (catalog.cpp, catalog_message.cpp).
#pragma once

#include <string>
#include <string_view>

#include "errors/catalog.h"

namespace zorv::errors {

bool has_slot(const Slots& slots, std::string_view name);
// The entry of `key`, or null.
const std::string* find_entry(const Catalog_table& table, const std::string& key);

}  // namespace zorv::errors
