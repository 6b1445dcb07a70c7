// Compile errors of spec-block code for `check`: the same world, header and test-context scope
// as a test run, so that `check` and `test` agree on what does not compile.
#include "spec_tests/spec_check.h"

#include "errors/render.h"
#include "pipeline/pipeline.h"
#include "spec_tests/relocate.h"
#include "spec_tests/spec_claims.h"
#include "spec_tests/spec_examples.h"
#include "spec_tests/spec_harness.h"
#include "spec_tests/spec_properties.h"
#include "spec_tests/spec_report.h"
#include "support/overloaded.h"

namespace zorv::Spec_runner {

namespace CT = Spec_claim_text;

// Sorts the compile errors by what classify_unbound makes of them: Other and Blocked hand the list
// back whole, while Pending and No_reference empty it. The class is computed before a visitor
// branch runs and carries its own names, so moving the list out inside a branch is fine.
std::vector<Diagnostic> keep_unbound(const Spec_blocking::TestSubject& context, std::vector<Diagnostic> diagnostics) {
  return std::visit(overloaded{[&](const Spec_blocking::Other&) { return std::move(diagnostics); },
                               [&](const Spec_blocking::Blocked&) { return std::move(diagnostics); },
                               [](const Spec_blocking::Pending&) { return std::vector<Diagnostic>{}; },
                               [](const Spec_blocking::No_reference&) { return std::vector<Diagnostic>{}; }},
                    Spec_blocking::classify_unbound(context, diagnostics));
}

std::vector<Diagnostic> example_compile_diags(const Env& env, const std::string& file, const std::string& program,
                                              const SpecExample& example) {
  if (example.bare) return {};
  return with_file_source_restored(file, [&] {
    // example_compile hands back its own relocate function with the result, so no offset is
    // computed here. Examples have no test subject either, which is why their errors do not go
    // through keep_unbound.
    auto [r, relocate] = example_compile(env, file, program, example);
    (void)Pipeline::take_warnings();  // the file's own warnings were printed already
    std::vector<Diagnostic> out;
    if (!r.ok())
      for (const Diagnostic& d : r.error()) out.push_back(relocate(d));
    return out;
  });
}

std::vector<Diagnostic> do_compile_diags(const Spec_blocking::TestSubject& context, const Env& env,
                                         const std::string& file, const std::string& header, int32_t line,
                                         const SpecScope& scope, const Spec_block::DoBlock& block) {
  const ClaimText body = do_body(env, file, header, scope, block);
  // The prelude is everything compiled ahead of the harness. Its exact byte length matters below,
  // so the text given to compile_expr and the text measured for relocation must be the same
  // string.
  const std::string prelude = header + harness_imports(env, file, header);
  const ClaimText harness = do_harness(scope, block.trial, body);
  std::vector<Diagnostic> out = with_file_source_restored(file, [&] {
    Pipeline::CompileResult r = compile_expr(env, file, prelude, CT::text(harness), false, harness);
    (void)Pipeline::take_warnings();
    std::vector<Diagnostic> moved;
    // compile_expr puts one newline between declarations and expression, hence the + 1: with a
    // prelude of 120 bytes the newline is byte 120 and the harness starts at byte 121.
    if (!r.ok())
      for (const Diagnostic& d : r.error())
        moved.push_back(relocate_in_text(file, int64_t(prelude.size()) + 1, harness, line, d));
    return moved;
  });
  return keep_unbound(context, std::move(out));
}

std::vector<Diagnostic> prop_compile_diags(const Spec_blocking::TestSubject& context, const Env& env,
                                           const std::string& file, const std::string& header,
                                           const SpecProperty& property) {
  // The three routes depend on the property's form. A ranged property is compiled as the do block
  // derived from it, a property without binders as its bare claim, and one with binders as a
  // lambda over them.
  if (property_is_ranged(property))
    return do_compile_diags(context, env, file, header, property.line, property.scope,
                            Spec_block::do_of_property(property));
  if (property.binders.empty()) return keep_unbound(context, property_claim_diags(env, file, header, property));
  std::vector<Diagnostic> out = with_file_source_restored(file, [&] {
    // The inferred types themselves are not used. Inferring the lambda's type compiles the claim
    // inside it, so errors in the binders and in the claim both come out here.
    const auto types = property_var_types(env, file, header, property);
    (void)Pipeline::take_warnings();
    std::vector<Diagnostic> moved;
    if (types.ok()) return moved;
    const std::optional<ClaimText> lambda = property_types_lambda(property);
    // This is the offset of the lambda in the compiled text, header plus one newline. The lambda
    // is rebuilt from the same property, so its text matches the one property_var_types compiled.
    const int64_t at = int64_t(header.size()) + 1;
    for (const Diagnostic& d : types.error())
      moved.push_back(lambda ? relocate_in_text(file, at, *lambda, property.line, d)
                             : relocate_to_line(file, at, property.line, d));
    return moved;
  });
  return keep_unbound(context, std::move(out));
}

std::vector<Diagnostic> test_compile_diags(const Spec_blocking::TestSubject& context, const Env& env,
                                           const std::string& file, const std::string& header,
                                           const Spec_block::SpecTest& test) {
  // A property inside a test brings its own line and scope, whereas a do block has neither and
  // takes those of the enclosing test.
  return std::visit(overloaded{[&](const Spec_block::Property& p) {
                                 return prop_compile_diags(context, env, file, header, p.property);
                               },
                               [&](const Spec_block::Do& d) {
                                 return do_compile_diags(context, env, file, header, test.line, test.scope, d.block);
                               }},
                    test.body);
}

std::vector<Diagnostic> spec_diagnostics(const Env& env_in, const std::string& file, const std::string& source) {
  const std::shared_ptr<const SpecBlock> sb = Spec_block::extract(source);
  // A file without any items returns before the world is built, so it costs only the extraction.
  if (sb->examples.empty() && sb->properties.empty() && sb->tests.empty()) return {};
  const Run_world world = run_world(env_in, file, sb->code, sb->oracle);
  // This is a reference into world, which therefore has to outlive the whole scope body below.
  const Env& env = world.env;
  return with_ctx_scope(env, "", [&] {
    errors::Render::register_source(file, source);
    // The decorator completes the plain subject of each property or test, and keep_unbound later
    // classifies errors against that subject.
    const Subject_decorator decorate = subject_decorator(env, file, world.program, sb->oracle);
    // Properties and tests are compiled against the program plus harness imports, examples against
    // the program alone. The offsets used in relocation count from the end of this string.
    const std::string header = world.program + harness_imports(env, file, world.program);
    std::vector<Diagnostic> out;
    auto add = [&](std::vector<Diagnostic> ds) { out.insert(out.end(), ds.begin(), ds.end()); };
    for (const SpecExample& e : sb->examples) add(example_compile_diags(env, file, world.program, e));
    // A property not marked checkable is skipped silently and adds nothing to the result.
    for (const SpecProperty& p : sb->properties)
      if (p.checkable) add(prop_compile_diags(decorate(Spec_blocking::subject_fn(p.fn)), env, file, header, p));
    for (const Spec_block::SpecTest& t : sb->tests)
      add(test_compile_diags(decorate(Spec_blocking::named_test_subject(*env->syntax, t)), env, file, header, t));
    return out;
  });
}

}  // namespace zorv::Spec_runner
