// Bisection over the constant range tables.
#include "unicode/unicode.h"

namespace zorv::Unicode {

bool mem(Range_table table, int32_t cp) {
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(table.size()) - 1;
  while (lo <= hi) {
    int64_t mid = (lo + hi) / 2;
    const Unicode_range& r = table[static_cast<size_t>(mid)];
    if (cp < r.lo)
      hi = mid - 1;
    else if (cp > r.hi)
      lo = mid + 1;
    else
      return true;
  }
  return false;
}

bool is_letter(int32_t cp) { return mem(Unicode_tables::letter, cp); }
bool is_nd(int32_t cp) { return mem(Unicode_tables::nd, cp); }
bool is_number(int32_t cp) { return mem(Unicode_tables::number, cp); }
bool is_pc(int32_t cp) { return mem(Unicode_tables::pc, cp); }
bool is_white_space(int32_t cp) { return mem(Unicode_tables::white_space, cp); }
bool is_alphabetic(int32_t cp) { return mem(Unicode_tables::alphabetic, cp); }

Range_table table_of_id(int id) {
  if (id < 0 || id >= Unicode_tables::class_count) return {};
  return Unicode_tables::classes[static_cast<size_t>(id)];
}

bool mem_class(int id, int32_t cp) { return mem(table_of_id(id), cp); }

int id_of_name(std::string_view name) {
  for (const auto& [n, id] : Unicode_tables::class_names)
    if (n == name) return id;
  return -1;
}

int32_t map_cp(Case_table table, int32_t cp) {
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(table.size()) - 1;
  while (lo <= hi) {
    int64_t mid = (lo + hi) / 2;
    const Unicode_case_range& r = table[static_cast<size_t>(mid)];
    if (cp < r.lo)
      hi = mid - 1;
    else if (cp > r.hi)
      lo = mid + 1;
    else
      return cp + r.delta;
  }
  return cp;
}

int32_t to_upper(int32_t cp) { return map_cp(Unicode_tables::upper_case, cp); }
int32_t to_lower(int32_t cp) { return map_cp(Unicode_tables::lower_case, cp); }

}  // namespace zorv::Unicode
