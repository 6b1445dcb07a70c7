// Constant Unicode range tables: the 36 character classes (general categories, their
// unions and White_Space), the simple case mappings and the Alphabetic property. The data
// is generated from the Unicode Character Database by tools/gen_unicode_tables.py.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace zorv {

// Inclusive code-point range. Tables are sorted by `lo`, disjoint and not adjacent.
struct Unicode_range {
  int32_t lo;
  int32_t hi;
};

// Every code point c in lo..hi maps to c + delta. Sorted and disjoint; neighbouring
// ranges may touch when their deltas differ.
struct Unicode_case_range {
  int32_t lo;
  int32_t hi;
  int32_t delta;
};

using Range_table = std::span<const Unicode_range>;
using Case_table = std::span<const Unicode_case_range>;

namespace Unicode_tables {

inline constexpr int class_count = 36;

// The class tables indexed by class id (0 "L", 1 "Nd", 2 "N", 3 "Pc", 4 "White_Space",
// 5 "Lu" ... 35 "Co"); the ids are shared with generated programs.
extern const std::array<Range_table, class_count> classes;
// (name, id) of every class, in id order.
extern const std::array<std::pair<std::string_view, int>, class_count> class_names;

// Shortcuts to classes 0 to 4.
extern const Range_table letter;
extern const Range_table nd;
extern const Range_table number;
extern const Range_table pc;
extern const Range_table white_space;

extern const Case_table upper_case;
extern const Case_table lower_case;

// The Alphabetic property: what may start an identifier beyond ASCII.
extern const Range_table alphabetic;

// The database version the tables were generated from, e.g. "15.0.0".
extern const char* const ucd_version;

}  // namespace Unicode_tables
}  // namespace zorv
