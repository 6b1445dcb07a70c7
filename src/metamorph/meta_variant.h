// Metamorphic variants: transformation and relation names, what a transformation is expected
// to change in messages, and the image of base offsets and ranges in a variant's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/span.h"
#include "metamorph/diagnostic_view.h"
#include "metamorph/splice.h"
#include "surface/surface.h"

namespace zorv::Meta_variant {

enum class MetaTransformation {
  T1, T1p, T2a, T2d, T3a, T3b, T3c, T4a, T4b, T4c, T4d, T4e, T4f, T5, T6
};
enum class MetaRelation { RN, RK, RS, RS2, RSigma, RT, RL, RU };

std::string_view transformation_name(MetaTransformation t);
std::string_view relation_name(MetaRelation r);
// Exactly the fifteen names, plus "T1p" for T1'; nothing else, whatever its case or blanks.
std::optional<MetaTransformation> transformation_of_string(std::string_view text);

// An edit with the base segments [from_start, from_stop) it carries to to_offset inside its text.
struct Move {
  int64_t from_start, from_stop, to_offset;
};
struct VariantEdit {
  Metamorph::SourceEdit edit;
  std::vector<Move> moves;
};
// A base region the variant wrapped in `left` and `right` inserted characters.
struct Wrap {
  int64_t start, stop, left, right;
};
struct SlotTranslation {
  std::optional<std::pair<int64_t, int64_t>> ordinals;
  bool exchange = false;
  std::vector<std::pair<std::string, std::string>> renaming;
  std::vector<std::string> inserted;
  std::optional<std::tuple<std::string, int64_t, int64_t>> transposition;
  std::vector<Span> permuted_calls;
};
SlotTranslation identity();

struct MetaVariant {
  std::string label;
  MetaTransformation transformation;
  std::vector<VariantEdit> edits;
  Surface::SurfaceProgram tree;
  std::vector<Wrap> wraps;
  SlotTranslation translation;
  std::vector<MetaRelation> relations;
};

// The edits sorted by start, each with its start in the variant text.
struct Edit_entry {
  const VariantEdit* edit;
  int64_t variant_start;
};
std::vector<Edit_entry> edit_table(const MetaVariant& v);
// Where a base offset lands in the variant text: through moved text first, then inside a
// plain replacement, else through the edits as a whole.
std::optional<int64_t> sigma(const MetaVariant& v, int64_t offset);
// The variant range of a base range, widened over whole edits that lie inside it.
std::optional<std::pair<int64_t, int64_t>> image(const MetaVariant& v, std::pair<int64_t, int64_t> range);
inline std::optional<std::pair<int64_t, int64_t>> image_span(const MetaVariant& v, std::pair<int64_t, int64_t> range) {
  return image(v, range);
}
// The characters the variant may add at each end of a base range.
std::pair<int64_t, int64_t> slack_of(const MetaVariant& v, std::pair<int64_t, int64_t> range);
bool matches(const MetaVariant& v, std::pair<int64_t, int64_t> base, std::pair<int64_t, int64_t> variant);

// Whether the view's primary span is one of the calls whose arguments were exchanged.
bool permutes(const SlotTranslation& t, const Metamorph::DiagnosticView& v);

// (key, byte range, label) of what a view points at: its primary (empty label), then each
// secondary labelled by its chrome key or "?".
struct Cited_item {
  std::string key;
  std::pair<int64_t, int64_t> range;
  std::string label;
};
std::vector<Cited_item> cited_items(const Metamorph::DiagnosticView& v);

}  // namespace zorv::Meta_variant
