// `exercise strip` of a correction project: the plan of every file (stripped, copied, left out,
// packed as hidden support, or the rewritten manifest), made whole before anything is written,
// and its carrying out into the subject directory.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/catalog.h"
#include "support/result.h"
#include "syntax_def/syntax_def.h"
#include "teaching/exercise_strip.h"
#include "teaching/sujet_manifest.h"
#include "teaching/sujet_plan.h"

namespace zorv::Exercise {

struct FileAction {
  std::string path;  // as walked, starting with the project directory
  Sujet_manifest::FileRole role;
  std::optional<Sujet_plan::Outcome> outcome;
  std::optional<std::string> manifest;
};

struct ProjectPlan {
  Sujet_manifest::SubjectRoles roles;
  std::vector<DataDecision> decisions;
  std::vector<FileAction> actions;  // one per file, in file order
};

using Reader = std::function<Result<std::string>(const std::string& path)>;

// What the policy masks in a delivered source.
Sujet_plan::Masking masquage_du_sort(const Sujet_manifest::SujetPolicy& policy);

// The plan, or the text of the manifest's error (or of a file that cannot be read).
Result<ProjectPlan, std::string> plan_du_projet(const Syntax_def& syntax, const std::string& dir,
                                                const std::optional<std::string>& manifest, const Reader& read,
                                                const std::vector<std::string>& files);

// The comments refusals of a whole project, joined; success when there is none.
Result<void, std::string> commentaires_du_projet(const Syntax_def& syntax, const std::string& dir);

// Project mode of `exercise strip`: `path` is a directory, `out` the subject directory as typed.
// `shown` names the output in the summary line when it is written elsewhere first (gen-sujet
// builds the subject in a staging directory).
int strip_project(bool audit, const Syntax_def& syntax, const errors::Catalog& catalog, const std::string& path,
                  const std::string& out, const std::optional<std::string>& shown = std::nullopt);

}  // namespace zorv::Exercise
