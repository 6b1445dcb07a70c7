// Names of transformations and relations, and the offset image of a variant.
#include "metamorph/meta_variant.h"

#include <algorithm>
#include <array>

namespace zorv::Meta_variant {

namespace {
// Names the transformations and relations, and computes where a range of the seed's text lands in
// a variant. edit_table orders the edits and gives each its start in the variant; sigma_in uses
// that table to map one offset, and image() maps a range byte by byte. matches() then accepts a
// variant range that equals the image or exceeds it by the slack that slack_of allows. The name
// tables are indexed by enumerator value, so their order must follow the enums.
constexpr std::array<std::string_view, 15> transformation_names = {
    "T1", "T1'", "T2a", "T2d", "T3a", "T3b", "T3c", "T4a", "T4b", "T4c", "T4d", "T4e", "T4f", "T5", "T6"};
constexpr std::array<std::string_view, 8> relation_names = {"R-N", "R-K", "R-S", "R-S2", "R-Σ", "R-T", "R-L", "R-U"};

int64_t length(const std::string& s) { return static_cast<int64_t>(s.size()); }
}  // namespace

std::string_view transformation_name(MetaTransformation t) { return transformation_names[static_cast<size_t>(t)]; }
std::string_view relation_name(MetaRelation r) { return relation_names[static_cast<size_t>(r)]; }

// Accepts "T1p" as a second spelling of "T1'"; any other text must equal a table entry exactly,
// case included.
std::optional<MetaTransformation> transformation_of_string(std::string_view text) {
  if (text == "T1p") return MetaTransformation::T1p;
  for (size_t i = 0; i < transformation_names.size(); ++i)
    if (transformation_names[i] == text) return static_cast<MetaTransformation>(i);
  return std::nullopt;
}

SlotTranslation identity() { return SlotTranslation{}; }

// The entries point into v.edits, so the variant must outlive the table and its edits must not
// change meanwhile.
std::vector<Edit_entry> edit_table(const MetaVariant& v) {
  std::vector<const VariantEdit*> sorted;
  for (const VariantEdit& e : v.edits) sorted.push_back(&e);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const VariantEdit* a, const VariantEdit* b) { return a->edit.start < b->edit.start; });
  std::vector<Edit_entry> out;
  int64_t growth = 0;
  for (const VariantEdit* e : sorted) {
    // An edit starts in the variant at its seed offset plus the growth of the edits before it.
    // Replacing [4, 6) with 4 bytes grows the text by 2, so an edit at 10 starts at 12.
    out.push_back(Edit_entry{e, e->edit.start + growth});
    growth += length(e->edit.text) - (e->edit.stop - e->edit.start);
  }
  return out;
}

namespace {
// Tries the most precise answer first: a byte carried along by a move follows it, a byte in text
// replaced without moves gets a place in the new text, and map_offset decides for the rest.
std::optional<int64_t> sigma_in(const MetaVariant& v, const std::vector<Edit_entry>& table, int64_t o) {
  for (const Edit_entry& entry : table)
    for (const Move& m : entry.edit->moves)
      if (m.from_start <= o && o < m.from_stop) return entry.variant_start + m.to_offset + (o - m.from_start);
  // Offsets past the end of a shorter replacement are held at its last byte: with [4, 9) replaced
  // by "ab", offset 7 maps to the second byte.
  for (const Edit_entry& entry : table) {
    const Metamorph::SourceEdit& e = entry.edit->edit;
    if (entry.edit->moves.empty() && e.stop > e.start && !e.text.empty() && e.start <= o && o < e.stop)
      return entry.variant_start + std::min(o - e.start, length(e.text) - 1);
  }
  std::vector<Metamorph::SourceEdit> edits;
  for (const VariantEdit& e : v.edits) edits.push_back(e.edit);
  return Metamorph::map_offset(edits, o);
}
}  // namespace

std::optional<int64_t> sigma(const MetaVariant& v, int64_t offset) { return sigma_in(v, edit_table(v), offset); }

std::optional<std::pair<int64_t, int64_t>> image(const MetaVariant& v, std::pair<int64_t, int64_t> range) {
  // (plain locals: clang 14 lets no lambda capture a structured binding)
  const int64_t s = range.first, e = range.second;
  std::vector<Edit_entry> table = edit_table(v);
  // An empty range has no bytes to walk, so its start is mapped as a point and the image is empty
  // too.
  if (e <= s) {
    auto at = sigma_in(v, table, s);
    if (!at) return std::nullopt;
    return std::make_pair(*at, *at);
  }
  std::optional<int64_t> lo, hi;
  // Takes the smallest range around the images of the single bytes, which may land apart or in
  // another order. Bytes without an image are skipped; if none has one, there is no image.
  for (int64_t k = s; k < e; ++k)
    if (auto at = sigma_in(v, table, k)) {
      lo = lo ? std::min(*lo, *at) : *at;
      hi = hi ? std::max(*hi, *at + 1) : *at + 1;
    }
  if (!lo) return std::nullopt;
  // Bytes alone miss the tail of a replacement longer than the original: [4, 9) replaced by 8
  // bytes maps to [4, 9) and is widened here to [4, 12). Edits that move text in from outside the
  // range are left out, as they would stretch the image over foreign text.
  for (const Edit_entry& entry : table) {
    const Metamorph::SourceEdit& ed = entry.edit->edit;
    if (ed.stop <= ed.start || ed.start < s || ed.stop > e) continue;
    bool moves_inside = std::all_of(entry.edit->moves.begin(), entry.edit->moves.end(),
                                    [&](const Move& m) { return s <= m.from_start && m.from_stop <= e; });
    if (!moves_inside) continue;
    lo = std::min(*lo, entry.variant_start);
    hi = std::max(*hi, entry.variant_start + length(ed.text));
  }
  return std::make_pair(*lo, *hi);
}

// Extra bytes a variant range may cover on the left and right of the image. Only wraps and edits
// that end exactly at the range's own ends count, and the largest one is taken, not the sum.
std::pair<int64_t, int64_t> slack_of(const MetaVariant& v, std::pair<int64_t, int64_t> range) {
  auto [a, b] = range;
  int64_t l = 0, r = 0;
  for (const Wrap& w : v.wraps) {
    if (w.start == a) l = std::max(l, w.left);
    if (w.stop == b) r = std::max(r, w.right);
  }
  for (const VariantEdit& e : v.edits)
    if (e.moves.empty() && e.edit.stop > e.edit.start && e.edit.stop == b && !e.edit.text.empty())
      r = std::max(r, length(e.edit.text) - (e.edit.stop - e.edit.start));
  return {l, r};
}

bool matches(const MetaVariant& v, std::pair<int64_t, int64_t> base, std::pair<int64_t, int64_t> variant) {
  auto img = image(v, base);
  if (!img) return false;
  auto [l, r] = slack_of(v, base);
  auto [lo, hi] = *img;
  auto [vs, ve] = variant;
  // The variant range may be wider than the image by the slack, not narrower. With the image [10,
  // 15) and a slack of 1 on both sides, [9, 16) matches and [11, 15) does not.
  return lo - l <= vs && vs <= lo && hi <= ve && ve <= hi + r;
}

bool permutes(const SlotTranslation& t, const Metamorph::DiagnosticView& v) {
  return std::any_of(t.permuted_calls.begin(), t.permuted_calls.end(), [&](const Span& s) {
    return s.start.offset == v.primary.start.offset && s.stop.offset == v.primary.stop.offset;
  });
}

std::vector<Cited_item> cited_items(const Metamorph::DiagnosticView& v) {
  // The primary comes first with an empty label; a secondary without one is marked "?", which
  // keeps the two apart. All items carry the diagnostic's own key.
  std::vector<Cited_item> out{{v.key, {v.primary.start.offset, v.primary.stop.offset}, ""}};
  for (const auto& [span, chrome, slots] : v.secondaries)
    out.push_back({v.key, {span.start.offset, span.stop.offset}, chrome ? *chrome : "?"});
  return out;
}

}  // namespace zorv::Meta_variant
