// Queries over the Unicode tables: class membership, class names and case mapping.
// All are pure bisections over constant data.
#pragma once

#include <cstdint>
#include <string_view>

#include "unicode/unicode_tables.h"

namespace zorv::Unicode {

bool mem(Range_table table, int32_t cp);

bool is_letter(int32_t cp);
bool is_nd(int32_t cp);
bool is_number(int32_t cp);
bool is_pc(int32_t cp);
bool is_white_space(int32_t cp);
bool is_alphabetic(int32_t cp);

// The class table of an id; the empty table for an id outside 0..35.
Range_table table_of_id(int id);
bool mem_class(int id, int32_t cp);
// The id of a class name (case-sensitive), or -1.
int id_of_name(std::string_view name);

// c + delta of the range holding c, or c itself.
int32_t map_cp(Case_table table, int32_t cp);
int32_t to_upper(int32_t cp);
int32_t to_lower(int32_t cp);

}  // namespace zorv::Unicode
