// The `[sujet]` section of a correction project's zorv.toml: which files are tests (visible or
// sealed), for the teacher only, hidden support or read-only, what the subject masks, and the
// manifest the subject ships with. The section is read line by line from the raw text, apart
// from the TOML reader, so a project whose other sections do not load still strips.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace zorv::Sujet_manifest {

enum class TestVisibility { Visible, Scelle };
enum class ReferencePolicy { Aucune, Privee, Interrogeable };
enum class GesteValue { Tous, SansScelles };

struct SujetPolicy {
  std::vector<std::pair<std::string, TestVisibility>> tests;  // in order of appearance
  ReferencePolicy reference = ReferencePolicy::Privee;
  bool proprietes_masquees = false;
  bool exemples_masques = false;
  std::vector<std::pair<std::string, GesteValue>> geste;  // (scope, value) in order of appearance
};

// Each list holds the names the last one written first.
struct SubjectFileLists {
  std::vector<std::string> exclude;
  std::vector<std::string> hidden;
  std::vector<std::string> readonly;
};

enum class FileRole { Livre, Exclu, SupportScelle, TestsLisibles, TestsScelles, ManifesteReecrit };

struct SubjectRoles {
  std::vector<std::pair<std::string, FileRole>> files;  // as the caller listed them
  std::vector<std::pair<std::string, TestVisibility>> tests;
  SujetPolicy policy;
};

Result<std::string> read_file(const std::string& path);

SubjectFileLists subject_file_lists_of_string(std::string_view text);
// Three empty lists when the file does not exist.
SubjectFileLists subject_file_lists(const std::string& path);

// The policy, or the text of the first error of the section.
Result<SujetPolicy, std::string> sujet_policy_of_string(std::string_view text);
// The default policy when the file does not exist.
Result<SujetPolicy, std::string> sujet_policy(const std::string& path);

// Whether the subject leaves sealed suites out of a student's tests (`geste = { "*" =
// "sans-scelles" }`); a section with an error is scanned leniently for that very pair.
bool geste_excludes_sealed_of_string(std::string_view text);

// The role of one file from its base name.
FileRole sort_de(const SubjectFileLists& lists, const std::vector<std::pair<std::string, TestVisibility>>& tests,
                 std::string_view path);
// Every file with its role; `dir` only names the project in messages.
Result<SubjectRoles, std::string> sorts_of_string(std::string_view dir, const std::optional<std::string>& manifest,
                                                  const std::vector<std::string>& files);
// The same with the zorv.toml of `dir`, when there is one.
Result<SubjectRoles, std::string> sorts(const std::string& dir, const std::vector<std::string>& files);

// The subject's manifest: the `[sujet]` section dropped, the project name given "-sujet",
// and a new section holding the read-only list and the geste that leaves sealed suites out.
std::string rewrite_manifest(std::string_view text, const std::vector<std::string>& readonly = {},
                             bool sans_scelles = false);

// The words of the section, exactly as written (no trimming, case kept).
std::optional<TestVisibility> visibility_of_string(std::string_view s);
std::optional<ReferencePolicy> reference_policy_of_string(std::string_view s);
std::optional<GesteValue> geste_v_of_string(std::string_view s);
std::optional<bool> properties_visibility_of_string(std::string_view s);  // true: masked
std::optional<bool> examples_visibility_of_string(std::string_view s);    // true: masked
std::string string_of_reference_policy(ReferencePolicy p);
std::string string_of_geste_v(GesteValue g);
std::string nom_du_sort(FileRole role);
// Trimmed, then one pair of surrounding double quotes removed.
std::string unquote_value(std::string_view s);

}  // namespace zorv::Sujet_manifest
