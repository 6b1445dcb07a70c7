/*
 * Runs the spec items of one source and gathers their outcomes, and builds properties that compare
 * a student's functions with a reference. report_of_source extracts the spec block, lets run_world
 * choose the environment and program text, and judges the items against that world. Examples are
 * computed as one batch, while properties and tests run one after another; each verdict becomes a
 * TestOutcome that is both sent as progress and stored in a section. against_core must run before
 * resolve, because it fills the Against_data that resolve reads.
 */
#include "spec_tests/spec_report.h"

#include <algorithm>

#include "analysis/analysis.h"
#include "common/span.h"
#include "core/core_type.h"
#include "spec_tests/spec_claims.h"
#include "errors/render.h"
#include "spec_block/spec_block.h"
#include "sealed/harness.h"
#include "sealed/oracle_resolve.h"
#include "spec_tests/spec_blocking.h"
#include "spec_tests/spec_examples_batch.h"
#include "spec_tests/spec_harness.h"
#include "spec_tests/spec_properties.h"
#include "spec_tests/spec_variants.h"
#include "spec_tests/spec_verdicts.h"
#include "support/strf.h"

namespace zorv::Spec_runner {

namespace spec_report_detail {

bool contains(const std::vector<int32_t>& lines, int32_t line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A bare example shows its left side alone; otherwise the parts are joined by spaces, so `f 2`,
// `===` and `4` give `f 2 === 4`.
std::string example_label(const SpecExample& ex) {
  return ex.bare ? ex.lhs : ex.lhs + " " + ex.connector + " " + ex.rhs;
}

}  // namespace spec_report_detail

using namespace spec_report_detail;

Run_world run_world(const Env& env, const std::string& file, const std::string& program,
                    const std::optional<std::string>& oracle) {
  // Without an oracle the program text stays as it is and only the environment is replaced.
  if (!oracle) return Run_world{Oracle_resolve::sealed_import_env(env, file, program), program, {}};
  const Oracle_resolve::Oracle_resolution resolved = Oracle_resolve::resolve_oracle(env, file, *oracle);
  // A missing reference does not stop the run: the items go on in the caller's environment with
  // the unlinked program, and the error reaches the report as a note.
  if (const auto* missing = std::get_if<Oracle_resolve::Missing>(&resolved))
    return Run_world{env, program,
                     {strf("error: oracle '%s' names a reference module, but %s was not found", oracle->c_str(),
                           missing->path.c_str())}};
  const auto& found = std::get<Oracle_resolve::Found>(resolved);
  Harness::Linked linked = Harness::oracle_harness(env, file, *oracle, program, found.source);
  Run_world out{linked.env, linked.text, {}};
  for (const std::string& note : found.notes) out.notes.push_back("note: " + note);
  return out;
}

Subject_decorator subject_decorator(const Env& env, const std::string& file, const std::string& program,
                                    const std::optional<std::string>& oracle) {
  // Both resolvers are built once, when the decorator is made, and kept in the closure, so
  // decorating many items does not build them again.
  return [oracle, file, owners = Spec_blocking::owner_resolver(file, program),
          reach = reach_resolver(env, file, program)](Spec_blocking::TestSubject s) {
    if (oracle) s = Spec_blocking::with_oracle(*oracle, std::move(s));
    s = Spec_blocking::with_owners(file, owners, std::move(s));
    return Spec_blocking::with_reach(reach, std::move(s));
  };
}

SpecReport report_of_source(const Report_options& options, const Env& env_in, const RunLimits& limits_in,
                            const errors::Catalog& catalog, const std::string& file, const std::string& source) {
  // One non-empty list switches selection on for both kinds. With selected_lines {12} and no
  // selected_test_lines, no `test` item runs; with both empty, everything runs.
  const bool selecting = !options.selected_lines.empty() || !options.selected_test_lines.empty();
  const std::vector<std::string> targets =
      options.gesture_target ? std::vector<std::string>{*options.gesture_target} : std::vector<std::string>{};
  // The report is the return value of three nested scope calls, so the items have to run inside
  // the innermost lambda to be covered by the run scope, the gesture targets and the context
  // scope.
  return Spec_blocking::with_run_scope(selecting, [&] {
    return Spec_blocking::with_gesture_targets(targets, [&] {
      const std::shared_ptr<const SpecBlock> sb = Spec_block::extract(source);
      const Run_world world = run_world(env_in, file, sb->code, sb->oracle);
      const Env& env = world.env;
      return with_ctx_scope(env, options.scope_tag, [&] {
        SpecReport report;
        errors::Render::register_source(file, source);
        // A copy, so that the file's own budget can change the limits without touching the
        // caller's.
        RunLimits limits = limits_in;
        if (const auto* ms = std::get_if<Spec_block::TimeMs>(&sb->budget)) {
          // A file can raise the budget but not lower it: against a limit of 10000 ms, a declared
          // 500 is ignored and 30000 is applied.
          if (ms->ms > limits.budget_ms) limits = with_file_budget(limits, ms->ms);
        } else if (const auto* bad = std::get_if<Spec_block::Invalid>(&sb->budget)) {
          // An unreadable budget leaves the limits unchanged and the run continues; only this note
          // tells the user.
          report.notes.push_back(
              strf("error: `budget %s`: unreadable duration — write it with a unit, e.g. `budget 30s`, `budget "
                   "10min`, `budget 500ms`",
                   bad->text.c_str()));
        }
        std::vector<SpecExample> examples;
        std::vector<SpecProperty> properties;
        std::vector<Spec_block::SpecTest> tests;
        for (const SpecExample& ex : sb->examples)
          if (!selecting || contains(options.selected_lines, ex.line)) examples.push_back(ex);
        for (const SpecProperty& p : sb->properties)
          if (!selecting || contains(options.selected_lines, p.line)) properties.push_back(p);
        for (const Spec_block::SpecTest& t : sb->tests)
          if (!selecting || contains(options.selected_test_lines, t.line)) tests.push_back(t);

        // Notes are added whatever the selection is, so a run of a single item still shows them.
        for (const auto& [line, name] : sb->ignored)
          report.notes.push_back(Spec_block::ignored_note(file, line, name));
        for (const std::string& note : world.notes) report.notes.push_back(note);

        // The owners are resolved on the world's program, the same text the items compile against,
        // which differs from the extracted code when an oracle is linked in.
        const Subject_decorator decorate = subject_decorator(env, file, world.program, sb->oracle);

        std::vector<std::pair<VariantCount, std::string>> variant_failures;
        // These failures come from the `variants` declarations and not from running an item; they
        // are selected by their line through the same list as examples and properties.
        for (auto& failure : variants_required_failures(catalog, sb->variants))
          if (!selecting || contains(options.selected_lines, failure.first.line))
            variant_failures.push_back(std::move(failure));

        // Sent after filtering, because each counted entry later sends one Finished. Three
        // examples, one variant failure, two properties and one test announce 7.
        emit(Progress::Total{int64_t(examples.size() + variant_failures.size() + properties.size() + tests.size())});
        emit(Progress::Budget{limits.budget_ms, limits.ms_origin});

        std::vector<TestOutcome> failure_outcomes;
        // Nothing is run for these: the outcome is filled in directly. They are announced before
        // the examples but stored after them, so progress order and report order differ here.
        for (const auto& [decl, message] : variant_failures) {
          TestOutcome o;
          o.name = "variants " + decl.text;
          o.fn = decl.fn;
          o.status = TestStatus::fail;
          o.message = message;
          o.line = decl.line;
          emit(Progress::Finished{SectionKind::Examples, o});
          failure_outcomes.push_back(std::move(o));
        }

        auto owner = [](const auto& it) { return it.fn; };
        if (!examples.empty() || !failure_outcomes.empty()) {
          std::vector<TestOutcome> outcomes;
          if (!examples.empty()) {
            // The examples are expanded over the variants into one flat list, so a single batch
            // can compute them all; the last lambda gives a copy of the example the scope of its
            // variant.
            const auto expanded = expand(
                sb->variants, owner, [](const SpecExample& e) { return e.scope; },
                [](SpecExample e, const SpecScope& sc) {
                  e.scope = sc;
                  return e;
                },
                examples);
            const auto flat = compute_examples(env, limits, file, world.program, expanded.flat);
            // Folding brings the flat verdicts back to one pair per original example, which is why
            // folded[i] belongs to examples[i]. Only Verdict::Pass counts as passing here.
            const auto folded = fold(
                expanded, [](const ExampleVerdict& v) { return std::holds_alternative<Verdict::Pass>(v); }, flat);
            for (size_t i = 0; i < examples.size(); ++i) {
              const auto& [verdict, result] = folded[i];
              TestOutcome o = outcome_of_example(catalog, decorate(Spec_blocking::subject_fn(examples[i].fn)),
                                                 variant_label(catalog, example_label(examples[i]), result), verdict);
              o.fn = examples[i].fn;
              o.line = examples[i].line;
              emit(Progress::Finished{SectionKind::Examples, o});
              outcomes.push_back(std::move(o));
            }
          }
          for (TestOutcome& o : failure_outcomes) outcomes.push_back(std::move(o));
          // Variant failures alone are enough to create the Examples section; a kind with nothing
          // to show adds no section.
          report.sections.emplace_back(SectionKind::Examples, std::move(outcomes));
        }

        // Computed once for properties and tests; examples compile against the program without
        // these imports. The imports go after the program text, so the lines of the program keep
        // their numbers.
        const std::string header = world.program + harness_imports(env, file, world.program);
        if (!properties.empty()) {
          std::vector<TestOutcome> outcomes;
          for (const SpecProperty& p : properties) {
            emit(Progress::Started{p.text});
            // The same decorated subject serves the run and the wording of the outcome, so both
            // see the same blocking context.
            const auto subject = decorate(Spec_blocking::subject_fn(p.fn));
            const auto [verdict, result] = property_in_variants(env, limits, file, header, sb->variants, p, subject);
            TestOutcome o = outcome_of_item(catalog, subject, variant_label(catalog, p.text, result), verdict);
            o.fn = p.fn;
            o.line = p.line;
            emit(Progress::Finished{SectionKind::Properties, o});
            outcomes.push_back(std::move(o));
          }
          report.sections.emplace_back(SectionKind::Properties, std::move(outcomes));
        }

        if (!tests.empty()) {
          std::vector<TestOutcome> outcomes;
          for (const Spec_block::SpecTest& t : tests) {
            emit(Progress::Started{t.name});
            const auto subject = decorate(Spec_blocking::named_test_subject(*env->syntax, t));
            const auto [verdict, result] = test_in_variants(env, limits, file, header, sb->variants, t, subject);
            TestOutcome o = outcome_of_item(catalog, subject, variant_label(catalog, t.name, result), verdict);
            // Only a test whose body is a property has an owning function to report; any other
            // body leaves fn empty.
            const auto* body = std::get_if<Spec_block::Property>(&t.body);
            o.fn = body ? body->property.fn : "";
            o.line = t.line;
            emit(Progress::Finished{SectionKind::Tests, o});
            outcomes.push_back(std::move(o));
          }
          report.sections.emplace_back(SectionKind::Tests, std::move(outcomes));
        }
        return report;
      });
    });
  });
}

Against against_core(const Env& env, const std::string& file, const std::string& student,
                     const std::string& reference) {
  // The module name given here must match the "Reference." prefix that resolve writes into its
  // calls.
  Harness::Linked linked = Harness::solution_harness(env, file, "Reference", student, reference);
  const Analysis::SymbolIndex ref_index = Analysis::symbol_index(env->syntax, reference);
  const Analysis::SymbolIndex stu_index = Analysis::symbol_index(env->syntax, student);
  std::vector<std::pair<int32_t, std::string>> found;
  for (const auto& [name, info] : ref_index) {
    // Keeps names that start with an ASCII lower-case letter and exist on both sides; `Foo` and
    // `_x` are skipped, as is a function the student has not defined.
    if (name.empty() || name[0] < 'a' || name[0] > 'z' || !stu_index.contains(name)) continue;
    found.emplace_back(info.line, name);
  }
  // Pairs sort by reference line first, then by name, so the order does not depend on how the
  // index is iterated.
  std::sort(found.begin(), found.end());
  Against out;
  out.env = linked.env;
  out.student = linked.text;
  // A name met again is dropped, which leaves it at its earliest reference line.
  for (const auto& [line, name] : found)
    if (std::find(out.shared.begin(), out.shared.end(), name) == out.shared.end()) out.shared.push_back(name);
  out.data.file = file;
  out.data.env = linked.env;
  out.data.student = linked.text;
  // The lines come from the student's text as passed in, not from the linked text, so they point
  // into the student's own file.
  for (const auto& [name, info] : stu_index) out.data.student_lines.emplace_back(name, info.line);
  return out;
}

std::optional<SpecProperty> resolve(const std::string& name, const Against_data& data) {
  const auto inferred = infer_expr_ty(data.env, data.file, data.student, name);
  if (!inferred.ok()) return std::nullopt;
  const CoreType type = default_int(inferred.value());
  size_t n = 0;
  // Counts the arguments by following the result side of each arrow: `Int -> Int -> Bool` gives n
  // = 2, and a constant gives 0.
  for (CoreType t = type; const auto* arrow = std::get_if<Ty::Arrow>(&t->desc); t = arrow->result) ++n;
  const auto args = peel_arrows(n, type);
  if (!args) return std::nullopt;
  SpecProperty p;
  p.fn = name;
  std::string student_call = name, reference_call = "Reference." + name;
  for (size_t i = 0; i < n; ++i) {
    PropertyBinder b;
    b.name = strf("x%zu", i + 1);
    b.type_text = Core::pp_ty((*args)[i]);
    // The generator type has laziness stripped, while type_text above keeps the argument type as
    // inferred.
    b.gen_type = Core::pp_ty(Core::strip_lazy((*args)[i]));
    student_call += " " + b.name;
    reference_call += " " + b.name;
    p.binders.push_back(std::move(b));
  }
  // For `add` with two arguments the sides are `add x1 x2` and `Reference.add x1 x2`. With no
  // arguments there are no binders and the two bare names are compared.
  p.shape = Spec_block::Equiv{student_call, reference_call};
  p.connector = "===";
  // The property is assembled here and does not come from a spec block, so the flags that mark it
  // as parsed and checkable are set by hand.
  p.parsed = true;
  p.text = name;
  for (const auto& [n2, line] : data.student_lines)
    if (n2 == name) p.line = line;
  p.checkable = true;
  return p;
}

}  // namespace zorv::Spec_runner
