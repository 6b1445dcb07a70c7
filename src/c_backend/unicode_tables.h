// The Unicode tables of a generated program: the case mappings, the letter ranges, the
// class ranges and the class names of the tool's own tables, as constant C arrays that the
// runtime's Unicode lookups read.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "unicode/unicode_tables.h"

namespace zorv::C_backend {

// "static const int NAME[] = {lo,hi,delta,...};" and "static const int NAME_n = count;";
// an empty table holds the single element 0 with a count of 0.
std::string runs(std::string_view name, std::span<const Unicode_case_range> triples);
// The same with pairs lo,hi.
std::string ivals(std::string_view name, std::span<const Unicode_range> pairs);
// A C string literal: double quotes and backslashes escaped, every other byte as it is.
std::string cstr(std::string_view text);
// Every table, in the order the lookups expect: U_upper, U_lower, U_letter, the class
// tables U_class_<id>, U_class_tab, U_class_len, U_nclass, U_cid_name, U_cid_id, U_ncid.
std::string unicode_tables();

}  // namespace zorv::C_backend
