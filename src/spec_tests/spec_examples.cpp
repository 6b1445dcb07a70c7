/*
 * Takes one example from text to verdict. example_compile appends the claim to the file's source
 * and returns the compile result with a function that moves diagnostics back onto the example;
 * compute_example evaluates the compiled pair and leaves the comparison to example_pair_verdict. A
 * crash outside exact mode is followed by one exact run, whose verdict replaces the first.
 * Pipeline warnings are shared state, so they are taken and dropped before a compile and taken
 * again after it.
 */
#include "spec_tests/spec_examples.h"

#include "eval/pp_value.h"
#include "pipeline/pipeline.h"
#include "spec_tests/relocate.h"
#include "support/ascii.h"

namespace zorv::Spec_runner {

namespace CT = Spec_claim_text;

ClaimText example_claim(const SpecExample& example) { return CT::equiv_pair(example.written, example.lhs, example.rhs); }

std::pair<Pipeline::CompileResult, Relocation> example_compile(const Env& env, const std::string& file,
                                                               const std::string& source, const SpecExample& example,
                                                               bool exact) {
  const ClaimText claim = example_claim(example);
  const std::string& scope = example.scope.prefix;
  const std::string expr = scope + CT::text(claim);
  const std::string full = source + "\n" + expr + "\n";
  // The 1 is the newline after the source: 120 bytes of source put the expression at 121, and a
  // 10-byte scope prefix then puts the claim at 131.
  const int64_t expr_at = int64_t(source.size()) + 1;
  const int64_t claim_at = expr_at + int64_t(scope.size());
  const int64_t lhs_at = CT::range("lhs", claim).value_or(CT::Byte_range{0, 0}).first;
  const int64_t rhs_at = CT::range("rhs", claim).value_or(CT::Byte_range{0, 0}).first;
  (void)Pipeline::take_warnings();
  // The claim's position is given inside `expr`, so it counts the scope prefix but not the source.
  Pipeline::CompileResult r =
      compile_degraded(env, file, source, expr, full, exact, {{int64_t(scope.size()), claim}});
  // Captures by value because the function outlives this call. The scope step runs first and its
  // result goes through the example step.
  Relocation relocate = [file, expr_at, claim_at, lhs_at, rhs_at, example](const Diagnostic& d) {
    return relocate_example_diag(file, claim_at, lhs_at, rhs_at, example,
                                 relocate_scope(file, expr_at, example.scope, d));
  };
  return {std::move(r), std::move(relocate)};
}

Example_trace& example_trace() {
  static Example_trace trace;
  return trace;
}

ExampleVerdict compute_example(const Env& env, const RunLimits& limits, const std::string& file,
                               const std::string& source, const SpecExample& example, bool exact) {
  example_trace().last_exact = false;
  if (example.bare) return Verdict::Malformed{};
  // Set inside the lambda and acted on after it, so the file source is restored before the exact
  // run starts its own compile.
  std::optional<ExampleVerdict> replay;
  ExampleVerdict v = with_file_source_restored(file, [&]() -> ExampleVerdict {
    auto [r, relocate] = example_compile(env, file, source, example, exact);
    if (!r.ok()) {
      std::vector<Diagnostic> moved;
      for (const Diagnostic& d : r.error()) moved.push_back(relocate(d));
      return Verdict::CompileError{std::move(moved)};
    }
    const std::vector<Diagnostic> warnings = Pipeline::take_warnings();
    // Decided before evaluation, so a bypassed owner gives neither a pass nor a mismatch; an
    // example with a scope prefix skips this check.
    if (example.scope.prefix.empty())
      if (auto by = owner_bypassed(example.fn, warnings)) return Verdict::Bypassed{by->first, by->second};
    const Pipeline::Compiled& c = r.value();
    const std::optional<CoreType> compared = pair_component_ty(c.entry_type);
    Eval::Eval_result e = guarded_eval(c.program, limits);
    if (!e.ok()) {
      // A named stub or a limit hit is reported at once. `!exact` keeps the replay to a single
      // extra run.
      if (!named_stub(e.error()) && !exact && std::holds_alternative<Crashed>(eval_outcome(e.error()))) {
        replay.emplace(Verdict::Pass{});  // marks the replay; its verdict is computed below
        return Verdict::Pass{};
      }
      return Verdict::RuntimeError{relocate(e.error())};
    }
    if (!is_pair(e.value())) return Verdict::CouldNotEvaluate{};
    return example_pair_verdict(file, &c.data_env, compared, example, e.value().con_args()[0],
                                e.value().con_args()[1]);
  });
  if (replay) {
    ExampleVerdict exact_verdict = compute_example(env, limits, file, source, example, true);
    example_trace().last_exact = true;
    return exact_verdict;
  }
  example_trace().last_exact = exact;
  return v;
}

Span example_claim_span(const std::string& file, const SpecExample& example) {
  // Both spans are needed to cover the claim from the left side's start to the right side's stop;
  // otherwise the whole line stands in, then Span::none.
  if (example.lhs_span && example.rhs_span) {
    Span s;
    s.file = Sym(file);
    s.start = example.lhs_span->start;
    s.stop = example.rhs_span->stop;
    s.fabricated = 0;
    return s;
  }
  if (std::optional<Span> l = line_span(file, example.line)) return *l;
  return Span::none;
}

ExampleVerdict example_pair_verdict(const std::string& file, const DataEnv* data_env,
                                    const std::optional<CoreType>& compared, const SpecExample& example, Value left,
                                    Value right) {
  // Comparing and printing may throw; the handlers turn that into a verdict so that one example
  // does not end the run.
  try {
    const Spec_equal::Outcome o = Spec_equal::val_equal(left, right);
    if (std::holds_alternative<Spec_equal::Same>(o)) return Verdict::Pass{};
    if (std::holds_alternative<Spec_equal::Different>(o))
      return Verdict::Mismatch{pp_fail(data_env, compared, left), pp_fail(data_env, compared, right)};
    const auto& inc = std::get<Spec_equal::Incomparable>(o);
    return Verdict::Incomparable{inc.kind, inc.inside, example.written, example_claim_span(file, example)};
  } catch (const std::exception& e) {
    return Verdict::RuntimeError{engine_failure("engine_failure_verdict", example_claim_span(file, example), e.what())};
  } catch (...) {
    return Verdict::RuntimeError{
        engine_failure("engine_failure_verdict", example_claim_span(file, example), "unknown exception")};
  }
}

std::string pp_fail(const DataEnv* data_env, const std::optional<CoreType>& compared, Value v) {
  // The sides read as `print` writes them: [-1], Just (-1).
  return compared ? Pp_value::to_display_typed(data_env, *compared, v) : Pp_value::to_display(v);
}

// `Data.List.sort` gives `sort`; a name ending in a dot gives an empty string, which
// owner_bypassed treats as no owner.
std::string bare_spec_name(const std::string& name) {
  std::string t(Ascii::trim(name));
  const size_t dot = t.rfind('.');
  return dot == std::string::npos ? t : t.substr(dot + 1);
}

namespace {
std::optional<std::pair<std::string, std::string>> bypass_of(const Diagnostic& w) {
  if (w.code != "W0008") return std::nullopt;
  auto name = Diagnostic::slot(w.slots, "name");
  auto winner = Diagnostic::slot(w.slots, "winner");
  if (!name || !winner) return std::nullopt;
  return std::pair{*name, *winner};
}
}  // namespace

// Both names are cut to their last part, so `M.f` matches a warning about `f`. The first match
// wins.
std::optional<std::pair<std::string, std::string>> owner_bypassed(const std::string& owner,
                                                                  const std::vector<Diagnostic>& warnings) {
  const std::string bare = bare_spec_name(owner);
  if (bare.empty()) return std::nullopt;
  for (const Diagnostic& w : warnings)
    if (auto b = bypass_of(w); b && bare_spec_name(b->first) == bare) return std::pair{bare, b->second};
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> any_bypassed(const std::vector<Diagnostic>& warnings) {
  for (const Diagnostic& w : warnings)
    if (auto b = bypass_of(w)) return std::pair{bare_spec_name(b->first), b->second};
  return std::nullopt;
}

// An empty `wall` equals neither limit, so whatever is not a limit hit counts as crashed, named
// stubs included; callers ask named_stub separately.
EvalOutcome eval_outcome(const Diagnostic& d) {
  const std::optional<Eval::Wall> wall = Eval::wall_of_diagnostic(d);
  if (wall == Eval::Wall::steps) return TimedOut{Wall_kind::Steps};
  if (wall == Eval::Wall::time) return TimedOut{Wall_kind::Time};
  return Crashed{};
}

// A stub reported without a name, or as `?`, does not count, so compute_example replays it when
// not yet in exact mode.
bool named_stub(const Diagnostic& d) {
  if (d.code != "E0100" || d.key != "undefined_declaration") return false;
  auto name = Diagnostic::slot(d.slots, "name");
  return name && !name->empty() && *name != "?";
}

std::string malformed_example_message(const errors::Catalog& catalog) {
  if (auto t = errors::Catalog::lookup_template(catalog, "T0001", "malformed_example", errors::DetailLevel::Full))
    return *t;
  return "incomplete example: an example compares two values \xE2\x80\x94 write  lhs \xE2\x89\xA1 rhs  (or the "
         "arrow  lhs --> rhs)";
}

}  // namespace zorv::Spec_runner
