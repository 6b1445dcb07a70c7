// `exercise strip` of one correction file, the checks of a produced subject, and the
// decision, per `exercise` data type, whether the subject keeps its constructors.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "errors/catalog.h"
#include "errors/diagnostic.h"
#include "syntax_def/syntax_def.h"
#include "teaching/exercise_markers.h"
#include "teaching/sujet_plan.h"

namespace zorv::Exercise {

// The subject text of a source, or the refusal of its strip plan (no masking).
std::variant<std::string, Sujet_plan::Refusal> strip_source_keeping(const Exercise_markers::Name_set& keep,
                                                                    const Syntax_def& syntax, std::string_view path,
                                                                    std::string_view source);
std::variant<std::string, Sujet_plan::Refusal> strip_source(const Syntax_def& syntax, std::string_view path,
                                                            std::string_view source);

struct SubjectFault {
  std::string message;
  std::vector<Diagnostic> diagnostics;
};
// A subject must read, hold no marker, and strip again to itself.
std::optional<SubjectFault> verify_subject_text(const Syntax_def& syntax, std::string_view path, std::string_view text);

// The refusal text of comments left where a solution was; none without any.
std::optional<std::string> refus_commentaires(std::string_view path,
                                              const std::vector<Sujet_plan::CommentToClassify>& items);

void render_errors(const errors::Catalog& catalog, const std::vector<Diagnostic>& diagnostics);

// --- kept and student-designed data types ------------------------------------------------

struct DataDecision {
  std::string path;
  std::string type_name;
  bool keep = false;
  std::vector<std::string> still_referenced;  // constructors the subject still names
};
struct ModuleFace {
  std::optional<std::string> module_name;
  std::vector<std::string> imports;
  Exercise_markers::Name_set constructors;  // of the data types not marked `exercise`
};
std::vector<std::pair<std::string, std::vector<std::string>>> exercise_data_ctors(const Syntax_def& syntax,
                                                                                  std::string_view path,
                                                                                  std::string_view source);
Exercise_markers::Name_set kept_upper_refs(const Syntax_def& syntax, std::string_view path, std::string_view text);
// `texts`: (path, source, subject text) triples.
std::vector<DataDecision> data_decisions(const Syntax_def& syntax,
                                         const std::vector<std::tuple<std::string, std::string, std::string>>& texts);
std::map<std::string, Exercise_markers::Name_set> keep_sets(const std::vector<DataDecision>& decisions);
// The `exercise` data types of a project, given as (name, source) pairs, that lose their
// constructors in the subject: the student designs them.
Exercise_markers::Name_set student_designed_types_of_project(
    const Syntax_def& syntax, const std::vector<std::pair<std::string, std::string>>& sources);

// The `exercise strip` command; `out` names the output file of a correction file.
int run_strip(bool audit, const Syntax_def& syntax, const errors::Catalog& catalog, const std::string& path,
              const std::optional<std::string>& out);

}  // namespace zorv::Exercise
