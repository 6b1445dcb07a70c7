/*
 * Runs the spec items of a file, a flat unit, a directory or a sealed suite, and reports them as
 * text or JSON. `test_command` checks the options and picks the road: directories go through
 * `walk_test_dir`, whose callbacks lead to `test_file_core` or `test_file_json`, and suites
 * through `run_ztest_code`. Outside a comparison with a reference, a program is compiled before
 * its items run, with bodies not yet written tolerated. Outcomes travel up as a status of 0 or 1
 * merged with `max`, or leave as an `ExitRequest`. The syntax has to be set in `Spec_block` before
 * these runners extract a source.
 */
#include "cli/test_road.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "cli/driver.h"
#include "loader/flat_unit.h"
#include "loader/prelude_files.h"
#include "loader/prelude_load.h"
#include "cli/targets.h"
#include "cli/test_function.h"
#include "common/io.h"
#include "common/span.h"
#include "errors/render.h"
#include "optimiser/fuse_general.h"
#include "pipeline/compile.h"
#include "spec_tests/render.h"
#include "spec_block/spec_block.h"
#include "spec_tests/harness.h"
#include "spec_tests/oracle_resolve.h"
#include "spec_tests/spec_blocking.h"
#include "spec_tests/spec_check.h"
#include "spec_tests/spec_context.h"
#include "spec_tests/spec_examples_batch.h"
#include "spec_tests/spec_harness.h"
#include "spec_tests/seal.h"
#include "spec_tests/spec_properties.h"
#include "spec_tests/spec_report.h"
#include "spec_tests/spec_variants.h"
#include "spec_tests/spec_verdicts.h"
#include "support/failure.h"
#include "support/strf.h"
#include "teaching/exercise_reference.h"
#include "teaching/sujet.h"

namespace zorv::Cli {

namespace fs = std::filesystem;
namespace SR = Spec_runner;
using SR::TestStatus;

namespace cli_test_road_detail {

bool french() { return driver_state().locale == errors::Locale::Fr; }

// The French rule, where zero is singular too: `0 échoué`, `1 échoué`, `2 échoués`. The English
// summaries do not use it.
const char* plural(int64_t n) { return n > 1 ? "s" : ""; }

bool contains(const std::vector<int32_t>& lines, int32_t line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A bare example is its left side alone. Otherwise `f 2`, `=` and `4` give `f 2 = 4`.
std::string example_label(const SpecExample& ex) {
  return ex.bare ? ex.lhs : ex.lhs + " " + ex.connector + " " + ex.rhs;
}

// Fail, timed out and crashed all land in `failed`, since the examples line shows no separate
// figure for them.
struct Example_counts {
  int64_t passed = 0, failed = 0, pending = 0, untestable = 0;
  void add(TestStatus s) {
    switch (s) {
      case TestStatus::pass: ++passed; break;
      case TestStatus::pending: ++pending; break;
      case TestStatus::untestable: ++untestable; break;
      default: ++failed; break;
    }
  }
};

// A pending property is counted twice, as pending and as untestable, because the summary line has
// no pending figure. One pending and one untestable property give `untestable` 2 and `pending` 1;
// `test_file_core` takes the overlap out again when it fills the totals.
struct Property_counts {
  int64_t passed = 0, failed = 0, untestable = 0, pending = 0;
  void add(TestStatus s) {
    switch (s) {
      case TestStatus::pass: ++passed; break;
      case TestStatus::pending:
        ++pending;
        ++untestable;
        break;
      case TestStatus::untestable: ++untestable; break;
      default: ++failed; break;
    }
  }
};

// Each status has its own counter here and there is no default case, so a new status must be added
// by hand, while the two structs above would count it as failed.
struct Test_counts {
  int64_t passed = 0, failed = 0, pending = 0, timed_out = 0, crashed = 0, untestable = 0;
  void add(TestStatus s) {
    switch (s) {
      case TestStatus::pass: ++passed; break;
      case TestStatus::fail: ++failed; break;
      case TestStatus::pending: ++pending; break;
      case TestStatus::timed_out: ++timed_out; break;
      case TestStatus::crashed: ++crashed; break;
      case TestStatus::untestable: ++untestable; break;
    }
  }
};

// The `c_str()` pointers come from temporaries that live until the end of the whole call
// expression, so the strings have to be built inside the call and not stored as pointers
// beforehand.
std::string examples_summary(int64_t n, const Example_counts& c) {
  if (french())
    return strf("%lld exemple%s : %lld réussi%s, %lld échoué%s%s%s", (long long)n, plural(n), (long long)c.passed,
                plural(c.passed), (long long)c.failed, plural(c.failed),
                c.pending > 0 ? strf(", %lld en attente", (long long)c.pending).c_str() : "",
                c.untestable > 0 ? strf(", %lld intestable%s", (long long)c.untestable, plural(c.untestable)).c_str()
                                 : "");
  return strf("%lld examples: %lld passed, %lld failed%s%s", (long long)n, (long long)c.passed, (long long)c.failed,
              c.pending > 0 ? strf(", %lld pending", (long long)c.pending).c_str() : "",
              c.untestable > 0 ? strf(", %lld untestable", (long long)c.untestable).c_str() : "");
}

// The untestable figure already includes the pending properties.
std::string properties_summary(int64_t n, const Property_counts& c) {
  if (french())
    return strf("%lld propriété%s : %lld réussie%s, %lld échouée%s, %lld intestable%s", (long long)n, plural(n),
                (long long)c.passed, plural(c.passed), (long long)c.failed, plural(c.failed), (long long)c.untestable,
                plural(c.untestable));
  return strf("%lld properties: %lld passed, %lld failed, %lld untestable", (long long)n, (long long)c.passed,
              (long long)c.failed, (long long)c.untestable);
}

// Passed and failed are shown even at zero, the others only when they occur: 3 passed and 1
// crashed give `4 tests: 3 passed · 0 failed · 1 crashed`.
std::string tests_summary(int64_t n, const Test_counts& c) {
  std::vector<std::string> parts{strf("%lld passed", (long long)c.passed), strf("%lld failed", (long long)c.failed)};
  if (c.pending > 0) parts.push_back(strf("%lld pending", (long long)c.pending));
  if (c.timed_out > 0) parts.push_back(strf("%lld timed out", (long long)c.timed_out));
  if (c.crashed > 0) parts.push_back(strf("%lld crashed", (long long)c.crashed));
  if (c.untestable > 0) parts.push_back(strf("%lld untestable", (long long)c.untestable));
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) joined += (i ? " · " : "") + parts[i];
  return strf("%lld tests: %s", (long long)n, joined.c_str());
}

// French typography puts a space before the colon.
void heading(const std::string& word) {
  if (french()) std::printf("%s :\n", tr_section(word).c_str());
  else std::printf("%s:\n", word.c_str());
}

// The world a file's items run in: the environment, the declarations compiled with them, and
// whether the file could not be set up (its status then).
struct File_world {
  SR::Env env;
  // Without an oracle this is the file's own program; with one, it is the text linked with the
  // reference.
  std::string decls;
};

// Gives none only when an oracle is named and its reference cannot be found; the error is then
// already printed, and the caller just returns a failing status.
std::optional<File_world> file_world(const errors::Catalog& catalog, const std::string& file, const SpecBlock& sb,
                                     const std::string& source) {
  // Set up before the oracle is resolved, so an import of `Reference` can be served in both cases
  // below.
  SR::Env env =
      with_correction_reference(std::make_shared<const CompileEnv>(load_env(catalog, command_env_settings())), source);
  if (!sb.oracle) return File_world{Oracle_resolve::sealed_import_env(env, file, sb.code), sb.code};
  const Oracle_resolve::Oracle_resolution resolved = Oracle_resolve::resolve_oracle(env, file, *sb.oracle);
  if (const auto* missing = std::get_if<Oracle_resolve::Missing>(&resolved)) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "error: oracle '%s' names a reference module, but %s was not found and no sibling module carries "
                 "`exercise` markers\n",
                 sb.oracle->c_str(), missing->path.c_str());
    return std::nullopt;
  }
  const auto& found = std::get<Oracle_resolve::Found>(resolved);
  for (const std::string& note : found.notes) std::printf("note: %s\n", note.c_str());
  Harness::Linked linked = Harness::oracle_harness(env, file, *sb.oracle, sb.code, found.source);
  return File_world{linked.env, linked.text};
}

using Json = nlohmann::ordered_json;

// Keeps the key in the object with a null value, so a reader sees the same fields whether or not
// the text exists.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Compact, UTF-8 kept, invalid bytes replaced: a byte string in a value never stops the writer.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// No default case, so the compiler can warn when a kind is added; the final return only serves a
// value outside the enumeration.
const char* kind_word(SR::SectionKind kind) {
  switch (kind) {
    case SR::SectionKind::Examples: return "example";
    case SR::SectionKind::Properties: return "property";
    case SR::SectionKind::Tests: return "test";
  }
  return "";
}

const char* status_word(TestStatus s) {
  switch (s) {
    case TestStatus::pass: return "PASS";
    case TestStatus::fail: return "FAIL";
    case TestStatus::pending: return "PENDING";
    case TestStatus::timed_out: return "TIMED OUT";
    case TestStatus::crashed: return "CRASHED";
    case TestStatus::untestable: return "UNTESTABLE";
  }
  return "";
}

struct Suite_counts {
  int64_t passed = 0, failed = 0, pending = 0, total = 0;
};

// A status that is neither pass, pending nor failing adds to `total` alone, so the three other
// counters need not sum to it.
Suite_counts suite_counts(const SR::SpecReport& report) {
  Suite_counts c;
  for (const auto& section : report.sections)
    for (const SR::TestOutcome& o : section.second) {
      ++c.total;
      if (o.status == TestStatus::pass) ++c.passed;
      if (o.status == TestStatus::pending) ++c.pending;
      if (SR::is_failing(o.status)) ++c.failed;
    }
  return c;
}

// For example `3 / 5 passed · 1 pending`; the pending part disappears at zero.
std::string counts_text(const Suite_counts& c) {
  return strf("%lld / %lld passed%s", (long long)c.passed, (long long)c.total,
              c.pending > 0 ? strf(" · %lld pending", (long long)c.pending).c_str() : "");
}

}  // namespace cli_test_road_detail

using namespace cli_test_road_detail;

// Tries three sources in order: the resolver given, the file on disk, and, for `Reference.zorv`
// alone, a module synthesized from the exercise folder. A real reference file therefore wins over
// a synthesized one.
std::shared_ptr<const Source_resolver> correction_reference_resolver(std::shared_ptr<const Source_resolver> first) {
  // One synthesis per folder: the loader asks for a module more than once.
  auto made = std::make_shared<std::map<std::string, std::optional<std::string>>>();
  return std::make_shared<const Source_resolver>([first, made](const std::string& path) -> std::optional<std::string> {
    // Both cases are allowed: no resolver at all, and a pointer to an empty function, which would
    // throw if called.
    if (first && *first)
      if (auto text = (*first)(path)) return text;
    if (auto text = Io::read_file(path); text.ok()) return std::move(text).value();
    const fs::path p(path);
    if (p.filename() != "Reference.zorv") return std::nullopt;
    const std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
    // The folder is entered with no text first. If the synthesis gives nothing, that answer is
    // kept as well and the work is not repeated.
    auto [it, fresh] = made->emplace(dir, std::nullopt);
    if (fresh) it->second = Exercise::synthesized_reference(*load_syntax(), dir);
    return it->second;
  });
}

// Text that does not import `Reference` gets the same environment back. Otherwise a copy is
// changed, since the original is const and may be shared, and its resolver becomes the first one
// tried.
SR::Env with_correction_reference(const SR::Env& env, const std::string& text) {
  const std::vector<std::string> imported = Sujet::imports_of(text);
  if (std::find(imported.begin(), imported.end(), "Reference") == imported.end()) return env;
  auto copy = std::make_shared<CompileEnv>(*env);
  copy->source_resolver = correction_reference_resolver(env->source_resolver);
  return copy;
}

// Compile errors come back alone: the spec sections are checked only once the program compiles.
// Warnings are taken out and dropped so that they do not remain for a later compilation.
std::vector<Diagnostic> test_file_errors(const errors::Catalog& catalog, const std::string& file,
                                         const std::string& text) {
  const SR::Env env = std::make_shared<const CompileEnv>(
      load_env(catalog, command_env_settings(), correction_reference_resolver(nullptr)));
  errors::Render::register_source(file, text);
  auto compiled = Pipeline::compile_program(*env, file, Spec_block::extract(text)->code);
  (void)Pipeline::take_warnings();
  if (!compiled.ok()) return compiled.error();
  // A test file's items are its spec sections: they are checked as `zorv check` does.
  return SR::spec_diagnostics(env, file, text);
}

// When `source` is given, `file` serves as its name only and is not read. Errors are printed here,
// so a caller that gets false has nothing left to report.
bool test_unit_compiles(const std::optional<Remapper>& remap, const errors::Catalog& catalog,
                        const std::optional<std::string>& source, const std::string& file) {
  const std::string text = source ? *source : read_source_or_exit(file);
  const auto loaded = std::make_shared<const CompileEnv>(load_env(catalog, command_env_settings()));
  // The reference resolver is put on last, around the one that `add_zpack_resolver` installed,
  // which is therefore asked first.
  const SR::Env env = with_correction_reference(Oracle_resolve::add_zpack_resolver(loaded, file), text);
  auto compiled = Pipeline::compile_program(*env, file, Spec_block::extract(text)->code);
  (void)Pipeline::take_warnings();
  if (compiled.ok()) return true;
  // A function declared without its body yet does not stop the unit's other tests.
  const auto& errors = compiled.error();
  // One missing body and one warning still count as compiling. Add a type error and the result is
  // false, and the missing body is then shown too, because the filter below looks at severity
  // only.
  if (std::all_of(errors.begin(), errors.end(), [](const Diagnostic& d) {
        return d.severity != Severity::Error || (d.code == "E0021" && d.key == "missing_body");
      }))
    return true;
  std::vector<Diagnostic> shown;
  // For a flat unit the remapper moves an error from the joined text back to the file it came
  // from.
  for (const Diagnostic& d : errors)
    if (d.severity == Severity::Error) shown.push_back(remap ? (*remap)(d) : d);
  std::fflush(stdout);
  render_diagnostics(catalog, shown);
  return false;
}

// For callers that cannot go on: the errors are already printed, so only the status is left to
// pass up.
void test_unit_compiles_or_die(const std::optional<Remapper>& remap, const errors::Catalog& catalog,
                               const std::optional<std::string>& source, const std::string& file) {
  if (!test_unit_compiles(remap, catalog, source, file)) throw ExitRequest{1};
}

// Words without a translation here, `tests` among them, are returned as they are.
std::string tr_section(const std::string& word) {
  if (!french()) return word;
  if (word == "examples") return "exemples";
  if (word == "properties") return "propriétés";
  return word;
}

// Compares each top-level function shared by the two files, through a property that sets the
// student's definition against the reference. The reference takes the place of the expected
// result, so the spec items of the file are not run.
void run_against(const errors::Catalog& catalog, const RunLimits& limits, const std::string& file,
                 const std::string& reference) {
  const std::string student = read_source_or_exit(file);
  const std::string reference_text = read_source_or_exit(reference);
  const SR::Env env = std::make_shared<const CompileEnv>(load_env(catalog, command_env_settings()));
  const SR::Against against = SR::against_core(env, file, student, reference_text);
  // The count made inside the scope comes back as its result, 0 or 1; the inner `differ` is a
  // separate counter.
  const int differ = SR::with_ctx_scope(against.env, "", [&] {
    auto compiled = Pipeline::compile_program(*against.env, file, against.student);
    if (!compiled.ok()) {
      // A file whose only errors are bodies not written yet is compared anyway.
      bool unfinished = true;
      for (const Diagnostic& d : compiled.error())
        unfinished = unfinished && ((d.code == "E0021" && d.key == "missing_body") || d.code == "H0001");
      if (!unfinished) {
        SR::render_diagnostics(catalog, compiled.error());
        throw ExitRequest{1};
      }
    }
    Pipeline::take_warnings();
    std::printf("comparing %s against %s (reference):\n", file.c_str(), reference.c_str());
    // Not an error: the loop then has nothing to do and the closing line reports zero functions.
    if (against.shared.empty()) std::printf("  (no shared top-level functions to compare)\n");
    // Trials need the generators of the harness imports beside the student's code.
    const std::string header = against.student + SR::harness_imports(against.env, file, against.student);
    const auto owners = Spec_blocking::owner_resolver(file, against.student);
    const auto reach = SR::reach_resolver(against.env, file, against.student);
    int64_t matched = 0, differ = 0, skipped = 0;
    for (const std::string& name : against.shared) {
      // Without an inferred type there is no property to try, so the function is reported and
      // counted as skipped rather than different.
      const std::optional<SpecProperty> property = SR::resolve(name, against.data);
      if (!property) {
        std::printf("  SKIP  %s\n        untestable: could not infer a type for the student's definition\n",
                    name.c_str());
        ++skipped;
        continue;
      }
      // Built from the inside out: the function, then the reference as its oracle, then the
      // owners, then the reach.
      const auto subject = Spec_blocking::with_reach(
          reach, Spec_blocking::with_owners(file, owners,
                                            Spec_blocking::with_oracle("Reference", Spec_blocking::subject_fn(name))));
      SR::Property_options options;
      options.subject = subject;
      const SR::PropertyVerdict verdict = SR::compute_property(against.env, limits, file, header, *property, options);
      SR::Told told = SR::new_told();
      // Pending and untestable prove nothing and count as skipped; fail, timed out and crashed
      // count as a difference. Five functions with 3 passes, 1 crash and 1 pending print `3
      // matched, 1 differ, 1 skipped`.
      switch (SR::print_prop_verdict(catalog, told, subject, name, verdict)) {
        case TestStatus::pass: ++matched; break;
        case TestStatus::pending:
        case TestStatus::untestable: ++skipped; break;
        default: ++differ; break;
      }
    }
    std::printf("\n%lld functions: %lld matched, %lld differ, %lld skipped\n", (long long)against.shared.size(),
                (long long)matched, (long long)differ, (long long)skipped);
    std::fflush(stdout);
    return int(differ > 0);
  });
  // Thrown only after the scope has closed and the counts are printed. `test_file_core` thus
  // returns 0 just for a comparison without differences.
  if (differ > 0) throw ExitRequest{1};
}

// The text runner behind both `zorv test` and its function mode. `selection` limits the items by
// line, in the lines of the text that is run, so a joined unit needs joined lines. `progress` goes
// up by one for each item reported and `totals` is added to, not reset, so a caller can pass the
// same ones for several files. With `against`, all of these are ignored.
int test_file_core(const std::optional<std::string>& source_opt, const std::optional<Test_selection>& selection,
                   const std::optional<std::string>& function_target, int64_t* progress, SR::ReportCounts* totals,
                   const errors::Catalog& catalog, const RunLimits& limits_in, const std::optional<std::string>& against,
                   const std::string& file) {
  if (against) {
    run_against(catalog, limits_in, file, *against);
    return 0;
  }
  const std::string source = source_opt ? *source_opt : read_source_or_exit(file);
  // Has to come before the extraction on the next line.
  Spec_block::set_syntax(load_syntax());
  const std::shared_ptr<const SpecBlock> sb = Spec_block::extract(source);
  errors::Render::register_source(file, source);
  const std::string shown = Span::display_file(file);

  RunLimits limits = limits_in;
  // A file can raise its time limit but not lower it: against a limit of 10 s, `budget 30s` gives
  // 30000 ms, while `budget 5s` leaves the 10 s. An unreadable duration is reported and the run
  // goes on with the limit it had.
  if (const auto* ms = std::get_if<Spec_block::TimeMs>(&sb->budget)) {
    if (ms->ms > limits.budget_ms) limits = SR::with_file_budget(limits, ms->ms);
  } else if (const auto* bad = std::get_if<Spec_block::Invalid>(&sb->budget)) {
    std::printf(
        "error: `budget %s`: unreadable duration — write it with a unit, e.g. `budget 30s`, `budget 10min`, "
        "`budget 500ms`\n",
        bad->text.c_str());
  }

  const std::optional<File_world> world = file_world(catalog, file, *sb, source);
  if (!world) return 1;
  const SR::Env& env = world->env;
  const std::string& decls = world->decls;
  const auto owners = Spec_blocking::owner_resolver(file, sb->code);
  const auto reach = SR::reach_resolver(env, file, decls);
  // The oracle is added first and the reach last, the same nesting as in `run_against`, so both
  // describe a blocked function alike.
  auto decorate = [&](Spec_blocking::TestSubject s) {
    if (sb->oracle) s = Spec_blocking::with_oracle(*sb->oracle, std::move(s));
    s = Spec_blocking::with_owners(file, owners, std::move(s));
    return Spec_blocking::with_reach(reach, std::move(s));
  };

  // Printed before the filtering and whatever the selection is. These notes also replace the
  // message below when nothing else is there to run.
  for (const auto& [line, name] : sb->ignored) std::printf("%s\n", Spec_block::ignored_note(shown, line, name).c_str());

  std::vector<SpecExample> examples;
  std::vector<SpecProperty> properties;
  std::vector<Spec_block::SpecTest> tests;
  // Examples, properties and later the variants share the first line list; named tests use the
  // second. No selection at all means everything, while an empty one means nothing.
  for (const SpecExample& ex : sb->examples)
    if (!selection || contains(selection->first, ex.line)) examples.push_back(ex);
  for (const SpecProperty& p : sb->properties)
    if (!selection || contains(selection->first, p.line)) properties.push_back(p);
  for (const Spec_block::SpecTest& t : sb->tests)
    if (!selection || contains(selection->second, t.line)) tests.push_back(t);

  // Finding nothing is a success, and `progress` and `totals` stay as they were.
  if (examples.empty() && properties.empty() && tests.empty()) {
    if (sb->ignored.empty()) std::printf("no examples, properties, or tests found in %s\n", shown.c_str());
    return 0;
  }

  // A variant declaration that misses its requirement is reported as a failed example, so it can
  // open the examples section.
  std::vector<std::pair<VariantCount, std::string>> variant_failures;
  for (auto& failure : SR::variants_required_failures(catalog, sb->variants))
    if (!selection || contains(selection->first, failure.first.line)) variant_failures.push_back(std::move(failure));

  const bool has_examples = !examples.empty() || !variant_failures.empty();
  const int sections = int(has_examples) + int(!properties.empty()) + int(!tests.empty());
  // A single kind of item needs no heading: properties alone print none, properties with tests
  // print both.
  const bool headings = sections > 1;
  auto count_item = [&] {
    if (progress) ++*progress;
  };

  Example_counts ex_counts;
  Property_counts prop_counts;
  Test_counts test_counts;
  const std::vector<std::string> targets =
      function_target ? std::vector<std::string>{*function_target} : std::vector<std::string>{};

  // The three scopes hold only while the innermost body runs, so everything that computes or
  // prints a verdict has to stay inside. The returned 0 merely gives the scopes a value; results
  // travel through the counters outside.
  Spec_blocking::with_run_scope(selection.has_value(), [&] {
    return Spec_blocking::with_gesture_targets(targets, [&] {
      return SR::with_ctx_scope(env, "", [&] {
        auto owner = [](const auto& it) { return it.fn; };
        if (has_examples) {
          if (headings) heading("examples");
          // Examples are repeated for their variants, run as one batch and folded back to one
          // verdict each. An example held against two variants takes two places in `flat` and one
          // in `folded`, so `folded[i]` still belongs to `examples[i]`.
          const auto expanded = SR::expand(
              sb->variants, owner, [](const SpecExample& e) { return e.scope; },
              [](SpecExample e, const SpecScope& sc) {
                e.scope = sc;
                return e;
              },
              examples);
          const auto flat = SR::compute_examples(env, limits, file, decls, expanded.flat);
          // The fold has to be told what a pass is, since it works on verdicts of any type.
          const auto folded = SR::fold(
              expanded, [](const SR::ExampleVerdict& v) { return std::holds_alternative<SR::Verdict::Pass>(v); },
              flat);
          SR::Told told = SR::new_told();
          for (size_t i = 0; i < examples.size(); ++i) {
            const auto& [verdict, result] = folded[i];
            const auto subject = decorate(Spec_blocking::subject_fn(examples[i].fn));
            ex_counts.add(SR::print_example_verdict(catalog, told, subject,
                                                    SR::variant_label(catalog, example_label(examples[i]), result),
                                                    verdict));
            count_item();
          }
          // These have no verdict to print or count, so the line, the failed counter and the
          // progress are all done by hand to keep the sums right.
          for (const auto& [decl, message] : variant_failures) {
            std::printf("  FAIL  variants %s\n        %s\n", decl.text.c_str(), message.c_str());
            ++ex_counts.failed;
            count_item();
          }
          std::fflush(stdout);
        }
        // Properties and tests need the harness imports after the declarations; the examples above
        // ran with the declarations alone.
        const std::string header = decls + SR::harness_imports(env, file, decls);
        if (!properties.empty()) {
          // A blank line separates this section from the one before, and only if there was one.
          if (has_examples) std::printf("\n");
          if (headings) heading("properties");
          SR::Told told = SR::new_told();
          for (const SpecProperty& p : properties) {
            const auto subject = decorate(Spec_blocking::subject_fn(p.fn));
            // The variants are handled inside this call, one property at a time, not in a common
            // batch as for examples; `result` tells the label which variant the verdict comes
            // from.
            const auto [verdict, result] = SR::property_in_variants(env, limits, file, header, sb->variants, p, subject);
            prop_counts.add(
                SR::print_property_verdict(catalog, told, subject, SR::variant_label(catalog, p.text, result), verdict));
            count_item();
          }
          std::fflush(stdout);
        }
        if (!tests.empty()) {
          if (has_examples || !properties.empty()) std::printf("\n");
          if (headings) heading("tests");
          for (const Spec_block::SpecTest& t : tests) {
            SR::Told told = SR::new_told();
            // The subject is derived from the test and the syntax, since a named test is not tied
            // to one function through an `fn` field as the other items are.
            const auto subject = decorate(Spec_blocking::named_test_subject(*env->syntax, t));
            const auto [verdict, result] = SR::test_in_variants(env, limits, file, header, sb->variants, t, subject);
            test_counts.add(
                SR::print_property_verdict(catalog, told, subject, SR::variant_label(catalog, t.name, result), verdict));
            count_item();
          }
          std::fflush(stdout);
        }
        return 0;
      });
    });
  });

  // Two examples and one failed variant declaration are announced as 3 examples, in line with the
  // counters above.
  const int64_t n_examples = int64_t(examples.size()) + int64_t(variant_failures.size());
  if (!examples.empty()) std::printf("\n%s", examples_summary(n_examples, ex_counts).c_str());
  if (!properties.empty()) std::printf("\n%s", properties_summary(int64_t(properties.size()), prop_counts).c_str());
  if (!tests.empty()) std::printf("\n%s", tests_summary(int64_t(tests.size()), test_counts).c_str());
  std::printf("\n");
  std::fflush(stdout);

  if (totals) {
    SR::ReportCounts add;
    // Brings the three sets of counters to one scheme. Timed out and crashed tests join `failed`,
    // and pending properties are taken out of `untestable`, where they were counted twice. With 1
    // pending and 1 untestable property, the totals get 1 of each and `total` grows by 2.
    add.passed = ex_counts.passed + prop_counts.passed + test_counts.passed;
    add.pending = ex_counts.pending + prop_counts.pending + test_counts.pending;
    add.failed = ex_counts.failed + prop_counts.failed + test_counts.failed + test_counts.timed_out +
                 test_counts.crashed;
    add.untestable = ex_counts.untestable + (prop_counts.untestable - prop_counts.pending) + test_counts.untestable;
    add.total = add.passed + add.pending + add.failed + add.untestable;
    SR::add_counts(*totals, add);
  }
  // Pending and untestable items do not make the run fail.
  const bool failed = ex_counts.failed > 0 || prop_counts.failed > 0 || test_counts.failed > 0 ||
                      test_counts.timed_out > 0 || test_counts.crashed > 0;
  return failed ? 1 : 0;
}

// One object for one item, with its keys in the order they are set here. `file` and `line` come
// from the caller, because the line in the outcome can be one of a joined text.
std::string json_of_outcome(const std::string& file, int32_t line, SR::SectionKind kind, const SR::TestOutcome& o) {
  Json j;
  j["file"] = Span::display_file(file);
  j["name"] = o.name;
  j["fn"] = o.fn;
  j["kind"] = kind_word(kind);
  j["status"] = std::string(SR::status_str(o.status));
  j["line"] = line;
  j["message"] = text_or_null(o.message);
  j["scope"] = o.scope ? "item" : "definition";
  // Null when there is nothing to show: no inputs and neither side. One of them is enough for an
  // object, with the missing sides as null.
  if (o.inputs.empty() && !o.left && !o.right) {
    j["counterexample"] = nullptr;
  } else {
    Json inputs = Json::array();
    // An array of pairs rather than an object, since a binder can be absent:
    // `[["n","3"],[null,"4"]]`.
    for (const auto& [binder, value] : o.inputs) inputs.push_back(Json::array({text_or_null(binder), value}));
    Json c;
    c["inputs"] = std::move(inputs);
    c["left"] = text_or_null(o.left);
    c["right"] = text_or_null(o.right);
    j["counterexample"] = std::move(c);
  }
  return dump(j);
}

// Prints one JSON line for each outcome. It does not check the compilation first; its callers in
// this command do that before they come here.
int test_file_json(const std::optional<std::string>& source_opt, const std::optional<std::vector<FlatSegment>>& segments,
                   const errors::Catalog& catalog, const RunLimits& limits, const std::string& file) {
  const std::string source = source_opt ? *source_opt : read_source_or_exit(file);
  Spec_block::set_syntax(load_syntax());
  const SR::Env env =
      with_correction_reference(std::make_shared<const CompileEnv>(load_env(catalog, command_env_settings())), source);
  const SR::SpecReport report = SR::report_of_source({}, env, limits, catalog, file, source);
  bool failing = false;
  for (const auto& [kind, outcomes] : report.sections)
    for (const SR::TestOutcome& o : outcomes) {
      failing = failing || SR::is_failing(o.status);
      std::string where = file;
      int32_t line = o.line;
      if (segments)
        if (auto at = Flat_unit::remap_line(*segments, o.line)) std::tie(where, line) = *at;
      std::printf("%s\n", json_of_outcome(where, line, kind, o).c_str());
    }
  std::fflush(stdout);
  return failing ? 1 : 0;
}

// The directory walk of the test command, text or JSON: a flat unit is checked, then runs as
// one file; a directory of module files runs file by file; then what runs beside them (the
// sealed suites of a text report), then the subdirectories of the directory whose files ran,
// so that a project's source directory is not run a second time as a subdirectory.
struct Dir_walk {
  std::function<int(const Flat_target&)> unit;
  std::function<int(const std::string& file)> file;
  // May be left empty, in which case nothing runs beside the files.
  std::function<int(const std::string& base)> beside;
};

// Returns the highest status of all the callbacks, so one failure is enough for 1 and a later
// success cannot hide it.
int walk_test_dir(const std::string& dir, const errors::Catalog& catalog, const Dir_walk& walk) {
  int status = 0;
  walk_units(dir, [&](const std::string& reached, const Directory_target* t) {
    std::string base = reached;
    // `t` is null for a directory without sources. Both branches are then passed over, and
    // `beside` still gets the directory that was reached.
    if (const auto* flat = t ? std::get_if<Flat_target>(t) : nullptr) {
      // Leaves by exception when the unit does not compile, which ends the walk. The files of a
      // module directory are checked by the `file` callback instead, which can return 1 and let
      // the walk go on.
      test_unit_compiles_or_die(remapper_of(flat->unit.segments), catalog, flat->unit.text, unit_name(flat->dir));
      status = std::max(status, walk.unit(*flat));
      base = flat->dir;
    } else if (t) {
      // For a project this is its source directory, so the files and the suites beside them are
      // looked up in the same place.
      base = std::get<Dir_target>(*t).dir;
      for (const std::string& f : dir_zorv_files(base)) status = std::max(status, walk.file(f));
    }
    if (walk.beside) status = std::max(status, walk.beside(base));
  });
  return status;
}

// No `beside` callback: a directory's sealed suites are not run in JSON output.
int test_dir_json(const std::string& dir, const errors::Catalog& catalog, const RunLimits& limits) {
  return walk_test_dir(dir, catalog,
                       {[&](const Flat_target& flat) {
                          return test_file_json(flat.unit.text, flat.unit.segments, catalog, limits,
                                                unit_name(flat.dir));
                        },
                        [&](const std::string& f) {
                          // A file that does not compile fails with its errors, its items unrun.
                          if (!test_unit_compiles(std::nullopt, catalog, std::nullopt, f)) return 1;
                          return test_file_json(std::nullopt, std::nullopt, catalog, limits, f);
                        },
                        nullptr});
}

// Hides the expected side of an item: `f 2 ≡ 4` becomes `f 2 ≡ …`. The glyphs are tried in the
// order listed, not by position in the name. A name without one of them between its ends, such as
// that of a named test, is returned whole.
std::string masked_name(const std::string& name) {
  for (const char* glyph : {"≡", "↝", "↠"}) {
    const std::string g = glyph;
    // The first occurrence that is neither at the very start nor at the very end.
    size_t at = name.find(g);
    while (at != std::string::npos && (at == 0 || at + g.size() == name.size())) at = name.find(g, at + 1);
    if (at == std::string::npos) continue;
    std::string left = name.substr(0, at);
    const size_t b = left.find_first_not_of(" \t");
    // Trims blanks at both ends so exactly one space stands before the glyph; a left side of
    // blanks alone becomes empty.
    const size_t e = left.find_last_not_of(" \t");
    left = b == std::string::npos ? "" : left.substr(b, e - b + 1);
    return left + " " + g + " …";
  }
  return name;
}

// Builds the report step by step up to what the reveal level allows and returns early at the lower
// levels, so details never enter the object instead of being removed later. The flag tells the
// caller whether an item failed, at every level.
std::pair<std::string, bool> json_of_ztest_report(Seal::RevealLevel level, const SR::SpecReport& report) {
  const Suite_counts c = suite_counts(report);
  Json j;
  if (level == Seal::RevealLevel::Nothing) {
    // At this level `sealed` carries the verdict, at the others the name of the level. Pending
    // items do not turn it to `fail`.
    j["sealed"] = c.failed == 0 ? "pass" : "fail";
    return {dump(j), c.failed > 0};
  }
  j["sealed"] = Seal::string_of_reveal(level);
  j["passed"] = c.passed;
  j["failed"] = c.failed;
  j["pending"] = c.pending;
  j["total"] = c.total;
  if (level == Seal::RevealLevel::Summary) return {dump(j), c.failed > 0};
  const bool full = level == Seal::RevealLevel::Full;
  Json tests = Json::array();
  for (const auto& section : report.sections)
    for (const SR::TestOutcome& o : section.second) {
      Json t;
      t["status"] = std::string(SR::status_str(o.status));
      t["name"] = full ? o.name : masked_name(o.name);
      // Passing, pending and untestable items show a status and a name only, unless `is_failing`
      // counts them as failures.
      if (SR::is_failing(o.status)) {
        Json inputs = Json::array();
        for (const auto& [binder, value] : o.inputs) {
          // Objects with `binder` and `value`, not the pairs that `json_of_outcome` writes.
          Json in;
          in["binder"] = text_or_null(binder);
          in["value"] = value;
          inputs.push_back(std::move(in));
        }
        t["inputs"] = std::move(inputs);
        if (full) {
          t["left"] = text_or_null(o.left);
          t["right"] = text_or_null(o.right);
          t["message"] = text_or_null(o.message);
          t["scope"] = o.scope ? "item" : "definition";
        } else {
          // Below full, only what the code produced is given. The right side and the message are
          // left out, as the name above is masked.
          t["got"] = text_or_null(o.left);
        }
      }
      tests.push_back(std::move(t));
    }
  j["tests"] = std::move(tests);
  return {dump(j), c.failed > 0};
}

// The text form of the same levels, which has to withhold the same things as
// `json_of_ztest_report`: a change to one calls for the same change in the other.
int print_ztest_report(Seal::RevealLevel level, const SR::SpecReport& report) {
  const Suite_counts c = suite_counts(report);
  if (level == Seal::RevealLevel::Summary) {
    std::printf("sealed suite: %s\n", counts_text(c).c_str());
  } else if (level == Seal::RevealLevel::Nothing) {
    // Only failing items make this `FAIL`, so a suite with 4 passes and 1 pending prints `PASS`.
    std::printf("sealed suite: %s\n", c.failed == 0 ? "PASS" : "FAIL");
  } else {
    const bool full = level == Seal::RevealLevel::Full;
    for (const auto& section : report.sections)
      for (const SR::TestOutcome& o : section.second) {
        std::printf("  %-9s %s\n", status_word(o.status), (full ? o.name : masked_name(o.name)).c_str());
        if (!SR::is_failing(o.status)) continue;
        for (const auto& [binder, value] : o.inputs) {
          // An input without a binder is printed as a bare value.
          if (binder) std::printf("        %s = %s\n", binder->c_str(), value.c_str());
          else std::printf("        value: %s\n", value.c_str());
        }
        // Stops here for a masked report, before the lines that could show the expected side or
        // the message.
        if (!full) {
          if (o.left) std::printf("        got: %s\n", o.left->c_str());
          continue;
        }
        // With both sides the pair is printed; a left side alone is what the code gave, with
        // nothing to set against it.
        if (o.left && !o.right) std::printf("        got: %s\n", o.left->c_str());
        else if (o.left && o.right) std::printf("        left = %s, right = %s\n", o.left->c_str(), o.right->c_str());
        if (o.message) std::printf("        %s\n", o.message->c_str());
      }
    std::printf("\n%s\n", counts_text(c).c_str());
  }
  std::fflush(stdout);
  return c.failed > 0 ? 1 : 0;
}

// The errors of the suite's test module compiled against the student's code.
std::vector<Diagnostic> suite_errors(const CompileEnv& env, const std::string& main_file,
                                     const std::string& main_source) {
  // Only entries of error severity are returned, so an empty result means that nothing stands in
  // the way of the run.
  auto compiled = Pipeline::compile_program(env, main_file, Spec_block::extract(main_source)->code);
  (void)Pipeline::take_warnings();
  std::vector<Diagnostic> errors;
  if (!compiled.ok())
    for (const Diagnostic& d : compiled.error())
      if (d.severity == Severity::Error) errors.push_back(d);
  return errors;
}

// A suite whose test module does not compile is not run: the items that would still run
// prove nothing about the code. It fails with the first compile error as far as the reveal
// level shows the suite (the whole error at full, its message line at counterexample,
// nothing at the two lower levels).
int refuse_uncompiled_suite(const errors::Catalog& catalog, const Seal::SealedBundle& bundle, const std::string& path,
                            const Diagnostic& first) {
  // Flushed so that the refusal on stderr follows the heading a directory run has already printed
  // on stdout.
  std::fflush(stdout);
  std::fprintf(stderr, "error: %s: the sealed suite ran no test: its test module does not compile against your code\n",
               path.c_str());
  if (bundle.reveal == Seal::RevealLevel::Full) render_diagnostics(catalog, {first});
  else if (bundle.reveal == Seal::RevealLevel::Counterexample)
    std::fprintf(stderr, "%s", errors::Render::header_line(catalog, first).c_str());
  return 1;
}

// Decodes the suite, compiles its test module, then runs and reports it. A suite that is refused
// or that runs nothing returns 1, as a failed one does; text that cannot be decoded leaves as an
// `ExitRequest`.
int run_ztest_code(const errors::Catalog& catalog, const RunLimits& limits, bool json, const std::string& path) {
  const std::string text = read_source_or_exit(path);
  auto decoded = Seal::decode(text);
  if (!decoded.ok()) {
    std::fprintf(stderr, "error: %s: %s\n", path.c_str(), decoded.error().c_str());
    throw ExitRequest{1};
  }
  const Seal::SealedBundle& bundle = decoded.value();
  const auto resolver = Oracle_resolve::suite_resolver(path, bundle.modules);
  // Stays empty if no module of the bundle bears the name of the main one.
  std::string main_source;
  for (const auto& [name, source] : bundle.modules)
    if (name == bundle.main) main_source = source;
  // The test module comes from the bundle, not from disk. It is named as if it lay beside the
  // suite, so paths derived from it start in that folder.
  const std::string main_file = (fs::path(path).parent_path() / bundle.main).string();
  Spec_block::set_syntax(load_syntax());
  // The resolver goes in when the environment is built, since the compilation just below already
  // has to find the bundle's modules.
  const SR::Env env = std::make_shared<const CompileEnv>(load_env(catalog, command_env_settings(), resolver));
  // A function of the test module declared without its body yet stops none of the other
  // items, as with `zorv test` on a file; any other error stops the suite.
  const std::vector<Diagnostic> errors = suite_errors(*env, main_file, main_source);
  // Picks the first error that is not a missing body: after one missing body and one type error,
  // the type error is the one reported.
  const auto blocking = std::find_if(errors.begin(), errors.end(),
                                     [](const Diagnostic& d) { return !(d.code == "E0021" && d.key == "missing_body"); });
  if (blocking != errors.end()) return refuse_uncompiled_suite(catalog, bundle, path, *blocking);
  const SR::SpecReport report = SR::report_of_source({}, env, limits, catalog, main_file, main_source);
  // A suite that ran no item proves nothing either.
  if (suite_counts(report).total == 0) {
    // A missing body was tolerated above, but if nothing ran at all it is the best explanation
    // there is, so it is reported after all.
    if (!errors.empty()) return refuse_uncompiled_suite(catalog, bundle, path, errors.front());
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s: the sealed suite ran no test\n", path.c_str());
    return 1;
  }
  if (json) {
    const auto [line, failing] = json_of_ztest_report(bundle.reveal, report);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return failing ? 1 : 0;
  }
  // Notes appear in the text form only; the JSON form prints a single line that a program can
  // read.
  for (const std::string& note : report.notes) std::printf("%s\n", note.c_str());
  return print_ztest_report(bundle.reveal, report);
}

// Never returns in spite of its `int`: the status always leaves as an `ExitRequest`. Callers that
// have more to run must use `run_ztest_code` instead.
int run_ztest(const errors::Catalog& catalog, const RunLimits& limits, bool json, const std::string& path) {
  throw ExitRequest{run_ztest_code(catalog, limits, json, path)};
}

// Runs a directory in text form. Single files and suites get a heading; a flat unit, run as one
// text, gets none.
int test_dir(const std::string& dir, const errors::Catalog& catalog, const RunLimits& limits,
             const std::optional<std::string>& against) {
  // Each file and suite under its own heading, a blank line after it.
  const auto headed = [](const std::string& path, const std::function<int()>& run) {
    std::printf("== %s ==\n", fs::path(path).filename().string().c_str());
    // The heading is flushed before the run, so errors written to stderr come after it.
    std::fflush(stdout);
    const int status = run();
    std::printf("\n");
    std::fflush(stdout);
    return status;
  };
  return walk_test_dir(
      dir, catalog,
      {[&](const Flat_target& flat) {
         return test_file_core(flat.unit.text, std::nullopt, std::nullopt, nullptr, nullptr, catalog, limits, against,
                               unit_name(flat.dir));
       },
       [&](const std::string& f) {
         return headed(f, [&] {
           // A file that does not compile fails with its errors, its items unrun.
           if (!against && !test_unit_compiles(std::nullopt, catalog, std::nullopt, f)) return 1;
           return test_file_core(std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, catalog, limits, against,
                                 f);
         });
       },
       [&](const std::string& base) {
         int status = 0;
         // Calls `run_ztest_code` rather than `run_ztest`, whose exception would end the walk
         // after the first suite.
         for (const std::string& suite : dir_ztest_files(base))
           status = std::max(status, headed(suite, [&] { return run_ztest_code(catalog, limits, false, suite); }));
         return status;
       }});
}

// Checks the options before anything runs, and returns 1 after a message for a combination it does
// not accept. JSON is settled first, then sealed suites, then the function mode, and the plain
// text run comes last. A directory is asked about before a flat unit, which is a matter for single
// files only.
int test_command(const errors::Catalog& catalog, const RunLimits& limits, bool json, const std::string& path,
                 const std::optional<std::string>& against, const std::optional<std::string>& function) {
  std::error_code ec;
  const bool is_dir = path == "." || fs::is_directory(path, ec);
  // The size test comes first because `path.size() - 6` would wrap around for a shorter path.
  const bool sealed = path.size() >= 6 && path.compare(path.size() - 6, 6, ".ztest") == 0;
  if (json) {
    if (function) {
      std::fprintf(stderr, "error: --function is not yet supported with --json\n");
      return 1;
    }
    Fuse_general::settings().backend_target = 0;
    if (against) {
      std::fprintf(stderr, "error: --json and --against cannot be used together\n");
      return 1;
    }
    if (!fs::exists(path, ec)) {
      // Called for its error report on a path that does not exist; the return after it covers the
      // case where it comes back.
      read_source_or_exit(path);
      return 1;
    }
    if (sealed) return run_ztest(catalog, limits, true, path);
    if (is_dir) {
      // A directory is accepted if it has sources of its own, a project's source directory
      // included, or if a subdirectory holds some.
      if (dir_zorv_files(resolve_project_source_dir(path)).empty() && sub_zorv_dirs(path).empty()) {
        std::fprintf(stderr, "error: no .zorv file in %s\n", path.c_str());
        return 1;
      }
      return test_dir_json(path, catalog, limits);
    }
    if (auto unit = file_flat_unit(path)) {
      // The siblings give their code but not their spec items, so the file can use their
      // definitions while only its own items run.
      FlatUnit joined = flat_unit_scoped_concat(path, std::nullopt, unit->files);
      test_unit_compiles_or_die(remapper_of(joined.segments), catalog, joined.text, unit_name(unit->dir));
      // Passes the path and not the unit's name, but the segments still bring each line back to
      // its own file.
      return test_file_json(joined.text, joined.segments, catalog, limits, path);
    }
    test_unit_compiles_or_die(std::nullopt, catalog, std::nullopt, path);
    return test_file_json(std::nullopt, std::nullopt, catalog, limits, path);
  }
  if (sealed) {
    if (function) {
      std::fprintf(stderr, "error: --function cannot filter a sealed suite (.ztest)\n");
      return 1;
    }
    Fuse_general::settings().backend_target = 0;
    return run_ztest(catalog, limits, false, path);
  }
  if (function) {
    if (against) {
      std::fprintf(stderr, "error: --function and --against cannot be used together\n");
      return 1;
    }
    // Does not return, so nothing below runs in function mode.
    test_target_function(catalog, limits, *function, path);
  }
  Fuse_general::settings().backend_target = 0;
  if (is_dir) return test_dir(path, catalog, limits, against);
  // A comparison with a reference takes the file alone, without its siblings, and leaves the
  // compile check to `run_against`, which tolerates unfinished bodies in its own way.
  if (!against) {
    if (auto unit = file_flat_unit(path)) {
      FlatUnit joined = flat_unit_scoped_concat(path, std::nullopt, unit->files);
      test_unit_compiles_or_die(remapper_of(joined.segments), catalog, joined.text, unit_name(unit->dir));
      return test_file_core(joined.text, std::nullopt, std::nullopt, nullptr, nullptr, catalog, limits, against, path);
    }
    test_unit_compiles_or_die(std::nullopt, catalog, std::nullopt, path);
  }
  return test_file_core(std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, catalog, limits, against, path);
}

}  // namespace zorv::Cli
