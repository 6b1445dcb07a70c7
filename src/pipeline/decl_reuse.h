// The text side of declaration reuse: slices of declarations, blanking of byte ranges that
// keeps every line and column, interface digests that ignore the equations of signed
// definitions, and the per-file table of reusable declarations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/span.h"
#include "core/core_term.h"
#include "support/ordered_map.h"
#include "support/out_of_line.h"
#include "surface/surface.h"

namespace zorv::Decl_reuse {

struct ReusableDecl {
  Span anchor;
  Position start;
  Position stop;
  std::string text;
  bool definition = true;
};

struct ReuseTable {
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(ReuseTable)

  std::string digest;  // lower-case hexadecimal MD5
  OrderedMap<std::string, ReusableDecl> reusable;
  OrderedMap<int64_t, std::string> impl_offsets;
};

using Decl_parser = std::function<std::vector<SurfaceDecl>(const std::string& file, const std::string& text)>;

std::string blank_ranges(const std::string& text, const std::vector<std::pair<int64_t, int64_t>>& ranges);
std::string blank_range(const std::string& text, int64_t start, int64_t stop);
SurfaceDecl unwrap_pub(const SurfaceDecl& d);
std::optional<std::string> slice(std::string_view text, const SurfaceDecl& d);
std::string interface_of(std::string_view text, const std::vector<SurfaceDecl>& decls);
ReuseTable table_of(const Decl_parser& parse, const std::string& file, const std::string& text);

// The top-level names whose meaning may differ between two texts of one file, given their
// declarations: those an interface item (a signature, an unsigned definition's equation, a
// data type, a type alias) added, removed or changed declares, then, until nothing is added,
// those of every item of the new text that mentions one of them (an unsigned definition, a
// data type or an alias built on it, a signature written with it). The equations of signed
// definitions are no interface item: their edits stay inside them. Nothing when an item of
// another kind (an import, an interface, an implementation, a fixity, ...) differs.
std::optional<std::set<std::string>> touched_names(std::string_view old_text, const std::vector<SurfaceDecl>& old_decls,
                                                   std::string_view new_text, const std::vector<SurfaceDecl>& new_decls);
// The names of the definitions that have no signature.
std::set<std::string> unsigned_names(const std::vector<SurfaceDecl>& decls);
// Whether TEXT mentions one of NAMES as a word: a name (each part of a dotted one) or an operator.
bool mentions_any(std::string_view text, const std::set<std::string>& names);

// The memo of tables (tests).
size_t memo_size();
void reset_memo();

// Lower-case hexadecimal MD5 of a text.
std::string md5_hex(std::string_view text);

// --- Reuse sessions: one compilation attempt of a unit under a reuse key ---

// Reads a module's source (after spec-block extraction), or nothing when it cannot be read.
using Source_reader = std::function<std::optional<std::string>(const std::string& file)>;

// The text the pipeline compiles for FILE in place of TEXT: the blanked text when an open
// session keeps some of its declarations; nothing (TEXT itself, not copied) otherwise.
std::optional<std::string> blanked_view(const std::string& file, const std::string& text);

// Opens a session for KEY. With FRESH false and the same Prelude groups (by identity) as the
// record stored for KEY, that record is reused. Opens nothing when ZORV_NO_DECL_REUSE is "1".
void open_compile(bool fresh, const std::string& key,
                  const std::shared_ptr<const std::vector<BindingGroup>>& prelude_groups,
                  Decl_parser parse, Source_reader read);

// What a successful attempt records: the binding groups to keep (the restored ones put back
// in the recorded order) and how many bindings were restored.
struct Finished {
  std::vector<BindingGroup> groups;
  int restored = 0;
};

// Closes the session. Nothing when the reused declarations do not validate (a refusal: the
// caller compiles again with FRESH true); with no session open, the given groups.
std::optional<Finished> finish(const std::vector<BindingGroup>& own_groups);

// Closes the session without recording anything.
void abandon();

// Whether the last build reused declarations.
bool reused_last_build();

// (bindings restored over all builds, builds that restored at least one); refusals.
std::pair<int64_t, int64_t> stats();
int64_t refusal_stats();

// The elaborator's question for an implementation declaration: whether it is reused.
bool keeps_impl(const Span& span);

// Back to the start-up state: no session, no record, counters at zero (tests).
void reset_sessions();

}  // namespace zorv::Decl_reuse
