// Bisection over the constant range tables.
#include "unicode/unicode.h"

namespace zorv::Unicode {

namespace {

// The range of a sorted, disjoint table that holds cp, or null.
template <typename Table>
auto find_range(const Table& table, int32_t cp) -> decltype(&table[0]) {
  // The search window is lo up to but not including hi, so an empty table skips the loop and gives
  // null.
  size_t lo = 0, hi = table.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    const auto& r = table[mid];
    if (cp < r.lo)
      hi = mid;
    else if (cp > r.hi)
      lo = mid + 1;
    else
      return &r;
  }
  // Reached when cp falls in a gap. With ranges 65..90 and 97..122, 95 first tests the second
  // range and sets hi to 1, then tests the first and sets lo to 1, which ends the loop.
  return nullptr;
}

}  // namespace

bool mem(Range_table table, int32_t cp) { return find_range(table, cp) != nullptr; }

bool is_letter(int32_t cp) { return mem(Unicode_tables::letter, cp); }
bool is_nd(int32_t cp) { return mem(Unicode_tables::nd, cp); }
bool is_number(int32_t cp) { return mem(Unicode_tables::number, cp); }
bool is_pc(int32_t cp) { return mem(Unicode_tables::pc, cp); }
bool is_white_space(int32_t cp) { return mem(Unicode_tables::white_space, cp); }
bool is_alphabetic(int32_t cp) { return mem(Unicode_tables::alphabetic, cp); }

Range_table table_of_id(int id) {
  // The check precedes the cast, which would turn a negative id into a huge index. The empty table
  // makes mem_class answer false.
  if (id < 0 || id >= Unicode_tables::class_count) return {};
  return Unicode_tables::classes[static_cast<size_t>(id)];
}

bool mem_class(int id, int32_t cp) { return mem(table_of_id(id), cp); }

int id_of_name(std::string_view name) {
  for (const auto& [n, id] : Unicode_tables::class_names)
    if (n == name) return id;
  // Passing -1 on to mem_class is harmless: table_of_id maps it to the empty table, so an unknown
  // class matches nothing.
  return -1;
}

int32_t map_cp(Case_table table, int32_t cp) {
  const auto* r = find_range(table, cp);
  // The delta is signed: a range 97..122 with delta -32 maps 98 to 66.
  return r ? cp + r->delta : cp;
}

int32_t to_upper(int32_t cp) { return map_cp(Unicode_tables::upper_case, cp); }
int32_t to_lower(int32_t cp) { return map_cp(Unicode_tables::lower_case, cp); }

}  // namespace zorv::Unicode
