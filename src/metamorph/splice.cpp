// Applying and validating the harness's text edits.
#include "metamorph/splice.h"

#include <algorithm>

#include "support/failure.h"
#include "support/strf.h"

namespace zorv::Metamorph {

std::vector<SourceEdit> sorted_edits(const std::vector<SourceEdit>& edits) {
  std::vector<SourceEdit> out = edits;
  std::stable_sort(out.begin(), out.end(), [](const SourceEdit& a, const SourceEdit& b) { return a.start < b.start; });
  // Every malformed edit is reported before any overlap.
  for (const SourceEdit& e : out)
    if (e.start < 0 || e.stop < e.start)
      throw InternalError(strf("Metamorph.splice: édit mal formé (%lld-%lld)", static_cast<long long>(e.start),
                               static_cast<long long>(e.stop)));
  for (size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i].stop > out[i + 1].start)
      throw InternalError(strf("Metamorph.splice: édits qui se chevauchent (%lld-%lld, %lld-%lld)",
                               static_cast<long long>(out[i].start), static_cast<long long>(out[i].stop),
                               static_cast<long long>(out[i + 1].start), static_cast<long long>(out[i + 1].stop)));
  return out;
}

std::string splice(std::string_view text, const std::vector<SourceEdit>& edits) {
  if (edits.empty()) return std::string(text);
  std::vector<SourceEdit> sorted = sorted_edits(edits);
  for (const SourceEdit& e : sorted)
    if (e.stop > static_cast<int64_t>(text.size())) throw InternalError("Metamorph.splice: édit hors de la source");
  std::string out;
  out.reserve(text.size() + 64);
  int64_t at = 0;
  for (const SourceEdit& e : sorted) {
    out.append(text.substr(at, e.start - at));
    out += e.text;
    at = e.stop;
  }
  out.append(text.substr(at));
  return out;
}

std::optional<int64_t> map_offset(const std::vector<SourceEdit>& edits, int64_t offset) {
  int64_t shift = 0;
  for (const SourceEdit& e : sorted_edits(edits)) {
    if (offset < e.start) return offset + shift;
    if (offset < e.stop) return std::nullopt;
    shift += static_cast<int64_t>(e.text.size()) - (e.stop - e.start);
  }
  return offset + shift;
}

std::string pp_span(const Span& s) {
  if (s.start.line == s.stop.line) return strf("%d:%d-%d", s.start.line, s.start.col, s.stop.col);
  return strf("%d:%d-%d:%d", s.start.line, s.start.col, s.stop.line, s.stop.col);
}

}  // namespace zorv::Metamorph
