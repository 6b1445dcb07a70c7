// Text edits of the metamorphic harness: replacements in a base text, their application,
// and where a base offset lands in the edited text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/span.h"

namespace zorv::Metamorph {

// One replacement; offsets refer to the text before any edit of the same list is applied.
// start == stop is a pure insertion.
struct SourceEdit {
  int64_t start = 0;
  int64_t stop = 0;
  std::string text;
};

// Sorted by start (stably). A malformed edit (negative start, stop before start) or two
// overlapping ones are faults of the calling code: InternalError with the offsets.
std::vector<SourceEdit> sorted_edits(const std::vector<SourceEdit>& edits);
// The text with the edits applied; an edit past the end of the text is a fault too.
std::string splice(std::string_view text, const std::vector<SourceEdit>& edits);
// Where a base offset lands: none inside a replaced region; an insertion point maps to just
// after the inserted text.
std::optional<int64_t> map_offset(const std::vector<SourceEdit>& edits, int64_t offset);
// "line:col-col" on one line, "line:col-line:col" across lines; never the file.
std::string pp_span(const Span& s);

}  // namespace zorv::Metamorph
