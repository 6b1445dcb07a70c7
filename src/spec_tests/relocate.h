// The relocation of diagnostics raised in generated claim code back onto the lines of the file
// under test, and the guard that gives a file's registered source text back after a claim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/diagnostic.h"
#include "spec_block/spec_block.h"

namespace zorv::Spec_runner {

// Runs body; afterwards (also when it throws) the renderer's registered text of `file` is what
// it was before, or absent when it was absent.
template <typename F>
auto with_file_source_restored(const std::string& file, F&& body) -> decltype(body());

// The span of a source line's text after its leading blanks (columns count bytes).
std::optional<Span> line_span(const std::string& file, int32_t line);

// Diagnostics of one example's claim, moved onto its two sides (lhs and rhs offsets are the
// sides' starts inside the claim).
Diagnostic relocate_example_diag(const std::string& file, int64_t claim_offset, int64_t lhs_offset,
                                 int64_t rhs_offset, const SpecExample& example, const Diagnostic& d);
// Through the source anchors of a claim's copied segments, else onto the item's line.
Diagnostic relocate_in_text(const std::string& file, int64_t claim_offset, const ClaimText& claim, int32_t line,
                            const Diagnostic& d);
// Everything in the claim onto the item's line.
Diagnostic relocate_to_line(const std::string& file, int64_t claim_offset, int32_t line, const Diagnostic& d);
// Positions inside a scope text back to the lines it was copied from.
Diagnostic relocate_scope(const std::string& file, int64_t scope_offset, const SpecScope& scope, const Diagnostic& d);

// ---- implementation of the template

struct Source_keeper {
  explicit Source_keeper(std::string f);
  ~Source_keeper();
  Source_keeper(const Source_keeper&) = delete;
  Source_keeper& operator=(const Source_keeper&) = delete;
  std::string file;
  std::optional<std::string> saved;
};

template <typename F>
auto with_file_source_restored(const std::string& file, F&& body) -> decltype(body()) {
  Source_keeper keep(file);
  return body();
}

}  // namespace zorv::Spec_runner
