// The Unicode tables written into a generated program.
#include "c_backend/unicode_tables.h"

#include "support/strf.h"

namespace zorv::C_backend {

// Writes the triples flat, so the count is of triples, not ints: one triple 97,122,-32 gives
// {97,122,-32,} with a count of 1.
std::string runs(std::string_view name, std::span<const Unicode_case_range> triples) {
  std::string n(name);
  std::string out = strf("static const int %s[] = {", n.c_str());
  // C before C23 has no empty initializer list, so an empty table still needs an element; the
  // count of 0 keeps a search from reading it.
  if (triples.empty()) out += "0";
  for (const auto& t : triples) out += strf("%d,%d,%d,", t.lo, t.hi, t.delta);
  out += strf("};\nstatic const int %s_n = %d;\n", n.c_str(), static_cast<int>(triples.size()));
  return out;
}

std::string ivals(std::string_view name, std::span<const Unicode_range> pairs) {
  std::string n(name);
  std::string out = strf("static const int %s[] = {", n.c_str());
  if (pairs.empty()) out += "0";
  for (const auto& p : pairs) out += strf("%d,%d,", p.lo, p.hi);
  out += strf("};\nstatic const int %s_n = %d;\n", n.c_str(), static_cast<int>(pairs.size()));
  return out;
}

std::string cstr(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // The backslash goes in before the character it protects, so a"b becomes a\"b between the
    // outer quotes.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string unicode_tables() {
  namespace T = Unicode_tables;
  std::string out = runs("U_upper", T::upper_case);
  out += runs("U_lower", T::lower_case);
  out += ivals("U_letter", T::letter);
  int n = static_cast<int>(T::classes.size());
  // The position in T::classes is the class id: it names the table here and places it in
  // U_class_tab and U_class_len, so these loops must keep one order.
  for (int i = 0; i < n; ++i) out += ivals(strf("U_class_%d", i), T::classes[static_cast<size_t>(i)]);
  out += "static const int* const U_class_tab[] = {";
  for (int i = 0; i < n; ++i) out += strf("U_class_%d,", i);
  out += "};\nstatic const int U_class_len[] = {";
  for (int i = 0; i < n; ++i) out += strf("U_class_%d_n,", i);
  out += strf("};\nstatic const int U_nclass = %d;\n", n);
  out += "static const char* const U_cid_name[] = {";
  for (const auto& [name, id] : T::class_names) out += cstr(name) + ",";
  out += "};\nstatic const int U_cid_id[] = {";
  // Same list and order as the names above, so entry i here is the id of name i.
  for (const auto& [name, id] : T::class_names) out += strf("%d,", id);
  out += strf("};\nstatic const int U_ncid = %d;\n", static_cast<int>(T::class_names.size()));
  return out;
}

}  // namespace zorv::C_backend
