#include "cli/test_road.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/driver.h"
#include "cli/flat_unit.h"
#include "cli/prelude_files.h"
#include "cli/prelude_load.h"
#include "cli/targets.h"
#include "common/span.h"
#include "errors/render.h"
#include "optimiser/fuse_general.h"
#include "spec_block/spec_block.h"
#include "spec_tests/harness.h"
#include "spec_tests/oracle_resolve.h"
#include "spec_tests/spec_blocking.h"
#include "spec_tests/spec_context.h"
#include "spec_tests/spec_examples_batch.h"
#include "spec_tests/spec_harness.h"
#include "spec_tests/spec_properties.h"
#include "spec_tests/spec_variants.h"
#include "spec_tests/spec_verdicts.h"
#include "support/failure.h"
#include "support/strf.h"

namespace zorv::Cli {

namespace fs = std::filesystem;
namespace SR = Spec_runner;
using SR::TestStatus;

namespace cli_test_road_detail {

bool french() { return driver_state().locale == errors::Locale::Fr; }

const char* plural(int64_t n) { return n > 1 ? "s" : ""; }

bool contains(const std::vector<int32_t>& lines, int32_t line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string unit_name(const std::string& dir) { return (fs::path(dir) / "").string(); }

Remapper remapper_of(const std::vector<FlatSegment>& segments) {
  return [segments](const Diagnostic& d) { return Flat_unit::remap_diag(segments, d); };
}

std::string example_label(const SpecExample& ex) {
  return ex.bare ? ex.lhs : ex.lhs + " " + ex.connector + " " + ex.rhs;
}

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

std::string properties_summary(int64_t n, const Property_counts& c) {
  if (french())
    return strf("%lld propriété%s : %lld réussie%s, %lld échouée%s, %lld intestable%s", (long long)n, plural(n),
                (long long)c.passed, plural(c.passed), (long long)c.failed, plural(c.failed), (long long)c.untestable,
                plural(c.untestable));
  return strf("%lld properties: %lld passed, %lld failed, %lld untestable", (long long)n, (long long)c.passed,
              (long long)c.failed, (long long)c.untestable);
}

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

void heading(const std::string& word) {
  if (french()) std::printf("%s :\n", tr_section(word).c_str());
  else std::printf("%s:\n", word.c_str());
}

// The world a file's items run in: the environment, the declarations compiled with them, and
// whether the file could not be set up (its status then).
struct File_world {
  SR::Env env;
  std::string decls;
};

std::optional<File_world> file_world(const errors::Catalog& catalog, const std::string& file, const SpecBlock& sb) {
  SR::Env env = std::make_shared<const CompileEnv>(load_env(catalog));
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

}  // namespace cli_test_road_detail

using namespace cli_test_road_detail;

void test_unit_compiles_or_die(const std::optional<Remapper>& remap, const errors::Catalog& catalog,
                               const std::optional<std::string>& source, const std::string& file) {
  typecheck_file(remap, false, false, source, catalog, file);
}

std::string tr_section(const std::string& word) {
  if (!french()) return word;
  if (word == "examples") return "exemples";
  if (word == "properties") return "propriétés";
  return word;
}

int test_file_core(const std::optional<std::string>& source_opt, const std::optional<Test_selection>& selection,
                   const std::optional<std::string>& function_target, int64_t* progress, SR::ReportCounts* totals,
                   const errors::Catalog& catalog, const RunLimits& limits_in, const std::optional<std::string>& against,
                   const std::string& file) {
  (void)against;
  const std::string source = source_opt ? *source_opt : read_source_or_exit(file);
  Spec_block::set_syntax(load_syntax());
  const std::shared_ptr<const SpecBlock> sb = Spec_block::extract(source);
  errors::Render::register_source(file, source);
  const std::string shown = Span::display_file(file);

  RunLimits limits = limits_in;
  if (const auto* ms = std::get_if<Spec_block::TimeMs>(&sb->budget)) {
    if (ms->ms > limits.budget_ms) limits = SR::with_file_budget(limits, ms->ms);
  } else if (const auto* bad = std::get_if<Spec_block::Invalid>(&sb->budget)) {
    std::printf(
        "error: `budget %s`: unreadable duration — write it with a unit, e.g. `budget 30s`, `budget 10min`, "
        "`budget 500ms`\n",
        bad->text.c_str());
  }

  const std::optional<File_world> world = file_world(catalog, file, *sb);
  if (!world) return 1;
  const SR::Env& env = world->env;
  const std::string& decls = world->decls;
  const auto owners = Spec_blocking::owner_resolver(file, sb->code);
  const auto reach = SR::reach_resolver(env, file, decls);
  auto decorate = [&](Spec_blocking::TestSubject s) {
    if (sb->oracle) s = Spec_blocking::with_oracle(*sb->oracle, std::move(s));
    s = Spec_blocking::with_owners(file, owners, std::move(s));
    return Spec_blocking::with_reach(reach, std::move(s));
  };

  for (const auto& [line, name] : sb->ignored) std::printf("%s\n", Spec_block::ignored_note(shown, line, name).c_str());

  std::vector<SpecExample> examples;
  std::vector<SpecProperty> properties;
  std::vector<Spec_block::SpecTest> tests;
  for (const SpecExample& ex : sb->examples)
    if (!selection || contains(selection->first, ex.line)) examples.push_back(ex);
  for (const SpecProperty& p : sb->properties)
    if (!selection || contains(selection->first, p.line)) properties.push_back(p);
  for (const Spec_block::SpecTest& t : sb->tests)
    if (!selection || contains(selection->second, t.line)) tests.push_back(t);

  if (examples.empty() && properties.empty() && tests.empty()) {
    if (sb->ignored.empty()) std::printf("no examples, properties, or tests found in %s\n", shown.c_str());
    return 0;
  }

  std::vector<std::pair<VariantCount, std::string>> variant_failures;
  for (auto& failure : SR::variants_required_failures(catalog, sb->variants))
    if (!selection || contains(selection->first, failure.first.line)) variant_failures.push_back(std::move(failure));

  const bool has_examples = !examples.empty() || !variant_failures.empty();
  const int sections = int(has_examples) + int(!properties.empty()) + int(!tests.empty());
  const bool headings = sections > 1;
  auto count_item = [&] {
    if (progress) ++*progress;
  };

  Example_counts ex_counts;
  Property_counts prop_counts;
  Test_counts test_counts;
  const std::vector<std::string> targets =
      function_target ? std::vector<std::string>{*function_target} : std::vector<std::string>{};

  Spec_blocking::with_run_scope(selection.has_value(), [&] {
    return Spec_blocking::with_gesture_targets(targets, [&] {
      return SR::with_ctx_scope(env, "", [&] {
        auto owner = [](const auto& it) { return it.fn; };
        if (has_examples) {
          if (headings) heading("examples");
          const auto expanded = SR::expand(
              sb->variants, owner, [](const SpecExample& e) { return e.scope; },
              [](SpecExample e, const SpecScope& sc) {
                e.scope = sc;
                return e;
              },
              examples);
          const auto flat = SR::compute_examples(env, limits, file, decls, expanded.flat);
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
          for (const auto& [decl, message] : variant_failures) {
            std::printf("  FAIL  variants %s\n        %s\n", decl.text.c_str(), message.c_str());
            ++ex_counts.failed;
            count_item();
          }
          std::fflush(stdout);
        }
        const std::string header = decls + SR::harness_imports(env, file, decls);
        if (!properties.empty()) {
          if (has_examples) std::printf("\n");
          if (headings) heading("properties");
          SR::Told told = SR::new_told();
          for (const SpecProperty& p : properties) {
            const auto subject = decorate(Spec_blocking::subject_fn(p.fn));
            const auto [verdict, result] = SR::per_item<SpecProperty, SR::ItemVerdict>(
                sb->variants, owner, [](const SpecProperty& x) { return x.scope; },
                [](SpecProperty x, const SpecScope& sc) {
                  x.scope = sc;
                  return x;
                },
                [](const SR::ItemVerdict& x) { return SR::property_passes(x); },
                [&](const SpecProperty& x) {
                  SR::Property_options o;
                  o.subject = subject;
                  return SR::compute_property_verdict(env, limits, file, header, x, o);
                },
                p);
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
            const auto subject = decorate(Spec_blocking::named_test_subject(*env->syntax, t));
            const auto [verdict, result] = SR::per_item<Spec_block::SpecTest, SR::ItemVerdict>(
                sb->variants, owner, [](const Spec_block::SpecTest& x) { return x.scope; }, SR::test_with_scope,
                [](const SR::ItemVerdict& x) { return SR::property_passes(x); },
                [&](const Spec_block::SpecTest& x) { return SR::compute_test(env, limits, file, header, x, subject); },
                t);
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

  const int64_t n_examples = int64_t(examples.size()) + int64_t(variant_failures.size());
  if (!examples.empty()) std::printf("\n%s", examples_summary(n_examples, ex_counts).c_str());
  if (!properties.empty()) std::printf("\n%s", properties_summary(int64_t(properties.size()), prop_counts).c_str());
  if (!tests.empty()) std::printf("\n%s", tests_summary(int64_t(tests.size()), test_counts).c_str());
  std::printf("\n");
  std::fflush(stdout);

  if (totals) {
    SR::ReportCounts add;
    add.passed = ex_counts.passed + prop_counts.passed + test_counts.passed;
    add.pending = ex_counts.pending + prop_counts.pending + test_counts.pending;
    add.failed = ex_counts.failed + prop_counts.failed + test_counts.failed + test_counts.timed_out +
                 test_counts.crashed;
    add.untestable = ex_counts.untestable + (prop_counts.untestable - prop_counts.pending) + test_counts.untestable;
    add.total = add.passed + add.pending + add.failed + add.untestable;
    totals->passed += add.passed;
    totals->pending += add.pending;
    totals->failed += add.failed;
    totals->untestable += add.untestable;
    totals->total += add.total;
  }
  const bool failed = ex_counts.failed > 0 || prop_counts.failed > 0 || test_counts.failed > 0 ||
                      test_counts.timed_out > 0 || test_counts.crashed > 0;
  return failed ? 1 : 0;
}

int test_dir(const std::string& dir, const errors::Catalog& catalog, const RunLimits& limits,
             const std::optional<std::string>& against) {
  int status = 0;
  std::string base = dir;
  if (!dir_zorv_files(resolve_project_source_dir(dir)).empty()) {
    Directory_target t = resolve_dir_target(dir);
    if (auto* flat = std::get_if<Flat_target>(&t)) {
      test_unit_compiles_or_die(remapper_of(flat->unit.segments), catalog, flat->unit.text, unit_name(flat->dir));
      status = test_file_core(flat->unit.text, std::nullopt, std::nullopt, nullptr, nullptr, catalog, limits, against,
                              unit_name(flat->dir));
      base = flat->dir;
    } else {
      base = std::get<Dir_target>(t).dir;
      for (const std::string& f : dir_zorv_files(base)) {
        std::printf("== %s ==\n", fs::path(f).filename().string().c_str());
        std::fflush(stdout);
        status = std::max(status, test_file_core(std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, catalog,
                                                 limits, against, f));
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  }
  for (const std::string& sub : sub_zorv_dirs(base)) status = std::max(status, test_dir(sub, catalog, limits, against));
  return status;
}

int test_command(const errors::Catalog& catalog, const RunLimits& limits, bool json, const std::string& path,
                 const std::optional<std::string>& against, const std::optional<std::string>& function) {
  std::error_code ec;
  const bool is_dir = path == "." || fs::is_directory(path, ec);
  if (function) {
    if (against) {
      std::fprintf(stderr, "error: --function and --against cannot be used together\n");
      return 1;
    }
    std::fprintf(stderr, "error: `zorv test --function` is not available in this build\n");
    return 2;
  }
  (void)json;
  Fuse_general::settings().backend_target = 0;
  if (is_dir) return test_dir(path, catalog, limits, against);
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
