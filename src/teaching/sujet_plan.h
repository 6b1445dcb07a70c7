// The strip plan: the byte edits that turn a marked correction into a student subject,
// their order, their application and the checks that refuse a plan that cannot be trusted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "errors/diagnostic.h"
#include "syntax_def/syntax_def.h"
#include "teaching/exercise_markers.h"

namespace zorv::Sujet_plan {

struct Nature {
  enum class Kind { LigneMarqueur, CommentairePrive, Trou, EnTete, Equations, Constructeurs, BlocMasque, MotVisibilite };
  Kind kind;
  std::string payload;  // function, type or section word, when the kind has one
};

struct Edit {
  int64_t de = 0;
  int64_t a = 0;
  int64_t de16 = 0;
  int64_t a16 = 0;
  std::string remplacement;
  Nature nature;
};

struct Plan {
  std::string sujet;
  std::vector<Edit> edits;  // in edit order
};

struct Refusal {
  std::vector<std::string> messages;
  std::vector<Diagnostic> diagnostics;
};

// What the subject leaves out besides the solutions: masked spec sections, and the visibility
// words of a subject whose profile makes them inert (beginner), so that the student is not
// warned about the teacher's `pub`s.
struct Masking {
  bool properties = false;
  bool examples = false;
  bool visibility = false;
};
inline constexpr Masking no_masking{};
bool masque_le_genre(const Masking& m, std::string_view word);

Refusal named_refusal(std::vector<std::string> messages);
Refusal diag_refusal(std::vector<Diagnostic> diagnostics);
std::string refusal_message(const Refusal& r);
std::string string_of_nature(const Nature& n);

// Three-way edit order: by start; at one start an insertion first, then the longer edit.
int ordre(const Edit& e1, const Edit& e2);
// The first pair (outer, inner) that overlaps without nesting.
std::optional<std::pair<Edit, Edit>> chevauchement(const std::vector<Edit>& edits);
// The text with the edits applied; an edit nested in a kept one has no effect. Throws
// std::invalid_argument on an edit that straddles the end of another.
std::string appliquer(std::string_view text, const std::vector<Edit>& edits);

using Outcome = std::variant<Plan, Refusal>;
Outcome strip_plan(const Exercise_markers::Name_set& keep, const Masking& masking, const Syntax_def& syntax,
                   std::string_view file, std::string_view text);
// The refusal of a subject that still defines an exercise's solution; none when it reads
// without one (or does not read at all).
std::optional<std::string> survivants(const Syntax_def& syntax, std::string_view file,
                                      const Exercise_markers::MarkedCorrection& correction, std::string_view sujet);

// The whole lines of a definition piece with its deeper continuation lines.
std::pair<int64_t, int64_t> eqn_range(std::string_view text, const std::vector<Exercise_markers::SpecExtent>& extents,
                                      const Span& span);
bool line_touches_spec(std::string_view text, const std::vector<Exercise_markers::SpecExtent>& extents, int64_t pos);
// The start of the comment block standing right above the line of `pos`.
int64_t doc_block_start(std::string_view text, int64_t pos);
bool a_un_trou(const Exercise_markers::MarkedCorrection& marked, const std::string& name);

struct Removal {
  int64_t start;
  int64_t end;
  std::string replacement;
  Nature nature;
};
std::vector<Removal> blocs_masques(const Masking& masking, std::string_view text);

// Ordinary comments left standing where a stripped solution was.
struct CommentToClassify {
  int32_t line = 0;
  std::string text;
  std::string exercise;
  bool no_body = false;
};
std::vector<CommentToClassify> commentaires_a_classer(const std::shared_ptr<const Syntax_def>& syntax,
                                                      std::string_view file, std::string_view text, const Plan& plan);

}  // namespace zorv::Sujet_plan
