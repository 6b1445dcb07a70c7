// Generated claim code as segments that remember where each piece of the user's text came
// from, so that an error in the generated text can be placed back in the user's file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "common/span.h"

namespace zorv {
namespace Spec_claim_text {

// How a labelled piece relates to another one, for explaining type errors.
struct PropertyTruth {
  friend bool operator==(const PropertyTruth&, const PropertyTruth&) = default;
};
struct GuardTruth {
  friend bool operator==(const GuardTruth&, const GuardTruth&) = default;
};
struct Comparison {
  std::string connector;  // as written
  friend bool operator==(const Comparison&, const Comparison&) = default;
};
}  // namespace Spec_claim_text
using OriginKind = std::variant<Spec_claim_text::PropertyTruth, Spec_claim_text::GuardTruth, Spec_claim_text::Comparison>;

struct ClaimOrigin {
  OriginKind kind;
  std::string related;  // the label of the related piece
  friend bool operator==(const ClaimOrigin&, const ClaimOrigin&) = default;
};

struct ClaimSegment {
  std::string text;
  std::optional<std::string> label;  // "lhs", "rhs", "prop", "guard"; none for tool text
  std::optional<ClaimOrigin> origin;
  std::optional<Position> pos;  // of the first character of `text` in the user's file
  friend bool operator==(const ClaimSegment&, const ClaimSegment&) = default;
};

using ClaimText = std::vector<ClaimSegment>;
using Claim_anchors = std::vector<std::pair<std::string, Position>>;

namespace Spec_claim_text {

ClaimText lit(std::string text);
ClaimText stu(std::optional<ClaimOrigin> origin, std::string label, std::string text);
ClaimText src(const Position& pos, std::string text);
ClaimText guard(std::string text);

// ((lhs, rhs) : Prelude.Pair a a)
ClaimText equiv_pair(const std::string& conn, std::string lhs, std::string rhs);
// (prop : Bool)
ClaimText prop_bool(std::string prop);
// ((prop : Bool), True)
ClaimText prop_pair(std::string prop);

// Concatenation.
ClaimText cat(std::initializer_list<ClaimText> parts);
void append(ClaimText& to, const ClaimText& more);

// The pieces of a text between its line feeds: a text with k line feeds has k + 1 pieces.
std::vector<std::string_view> split_lines(std::string_view text);

std::string text(const ClaimText& segs);
int64_t length(const ClaimText& segs);
ClaimText anchor(const Claim_anchors& anchors, ClaimText segs);

// pos moved over the first n bytes of text: columns count characters.
Position advance(const Position& pos, std::string_view text, int64_t n);
// The position of byte n of text: columns count bytes.
Position pos_in(std::string_view text, int64_t n);

ClaimText indent_lines(int n, const ClaimText& segs);

using Byte_range = std::pair<int64_t, int64_t>;
// One (label, range) per label, in order of first appearance.
std::vector<std::pair<std::string, Byte_range>> ranges(const ClaimText& segs);
std::optional<Byte_range> range(std::string_view label, const ClaimText& segs);

std::optional<Position> source_pos(const ClaimText& segs, int64_t offset);

// (span of a piece, its origin kind, span of the related piece), sorted, no duplicates.
using Origin_site = std::tuple<Span, OriginKind, Span>;
std::vector<Origin_site> origins(Sym file, int64_t base, std::string_view program, const ClaimText& segs);

}  // namespace Spec_claim_text
}  // namespace zorv
