// The constructor tag tables of the unit: the tag constants, each tag's field count, the tag
// count of the mark-region heap, the constructor names the printers show, and the enum value
// names of packed constructors' combined tags. All of them are indexed by tag.
#include <algorithm>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "c_backend/unicode_tables.h"
#include "core/con_key.h"

namespace zorv::C_backend {

// Tags sorted by number (then key bytes), each packed constructor spread over one combined
// tag per enum value. Made on first use, after compilation has registered every tag.
const std::vector<Generator::Tag_entry>& Generator::tag_entries() {
  if (!tag_list.empty()) return tag_list;
  std::vector<std::pair<int, Sym>> pairs;
  pairs.reserve(con_tags.size());
  for (const auto& [key, tag] : con_tags) pairs.emplace_back(tag, key);
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.view() < b.second.view();
  });
  for (const auto& [tag, key] : pairs) {
    const Packed_con* p = packed_cons.find(key);
    if (!p) {
      tag_list.push_back({tag, key, std::nullopt});
      continue;
    }
    for (size_t i = 0; i < p->enum_keys.size(); ++i)
      tag_list.push_back({tag + static_cast<int>(i), key, std::make_pair(p->enum_keys[i], static_cast<int>(i))});
  }
  return tag_list;
}

std::string Generator::tag_constant(const Tag_entry& e) const {
  return e.packing ? ctag_comb(e.key, e.packing->second) : C_emit::ctag(e.key.view());
}

namespace {

// "HEAD" then the entries' texts joined by ", " then " };\n".
template <class F>
void tag_row(std::string& out, std::string_view head, const std::vector<Generator::Tag_entry>& tags, F text) {
  out += head;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i) out += ", ";
    out += text(tags[i]);
  }
  out += " };\n";
}

}  // namespace

void Generator::unit_tag_enum(std::string& out) {
  tag_row(out, "enum { ", tag_entries(), [&](const Tag_entry& e) { return tag_constant(e) + "=" + num(e.tag); });
}

// The lazy band's thunk key carries -1: a thunk's field count is in the cell itself.
void Generator::unit_tag_arity(std::string& out) {
  tag_row(out, "const signed char TAG_ARITY[] = { ", tag_entries(), [&](const Tag_entry& e) {
    auto a = con_arity.find(e.key);
    const int arity = a == con_arity.end() ? 0 : a->second;
    return num(e.packing ? arity - 1 : arity);
  });
}

void Generator::unit_ntags(std::string& out) {
  if (sw.lxr_mode) out += fill("const int ZORV_NTAGS = %d;\n", {num(static_cast<int64_t>(tag_entries().size()))});
}

void Generator::unit_cons_name(std::string& out) {
  tag_row(out, "const char* CONS_NAME[] = { ", tag_entries(),
          [](const Tag_entry& e) { return cstr(Con_key::display(e.key.view())); });
}

void Generator::unit_pack_enum(std::string& out) {
  if (packed_cons.empty()) return;
  tag_row(out, "const char* const ZORV_PACK_ENUM[] = { ", tag_entries(), [](const Tag_entry& e) {
    return e.packing ? cstr(Con_key::display(e.packing->first.view())) : std::string("0");
  });
}

}  // namespace zorv::C_backend
