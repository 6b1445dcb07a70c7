/*
 * Writes the examples into one expression, compiles and evaluates it once through run_batch, then
 * calls and judges each component. Three numberings meet here: positions in the input, in the
 * batch without the bare examples, and in the list of replayed calls. `index` and `replayed` lead
 * from the later ones back, and the caller's callbacks and the roads use input positions. Both
 * entry points fall back to compute_example when run_batch gives nothing, and both drop old
 * pipeline warnings before it.
 */
#include "spec_tests/spec_examples_batch.h"

#include "pipeline/pipeline.h"
#include "spec_tests/relocate.h"

namespace zorv::Spec_examples_batch {

namespace CT = Spec_claim_text;

ClaimText claim_t(const SpecExample& example) { return Spec_runner::example_claim(example); }

Batch_body examples_batch_body(const std::string& source, const std::vector<SpecExample>& examples) {
  // Each component ignores its argument: "(\(__u : Int) -> " is 17 bytes.
  static constexpr std::string_view head = "(\\(__u : Int) -> ";
  Batch_body b;
  // A single example is not wrapped, so the expression is the function itself; two give `((\(__u :
  // Int) -> A), (\(__u : Int) -> B))`.
  const bool tuple = examples.size() != 1;
  if (tuple) b.expression = "(";
  for (size_t k = 0; k < examples.size(); ++k) {
    if (k > 0) b.expression += ", ";
    const ClaimText claim = claim_t(examples[k]);
    // Measured before the append. The first of two examples without a scope prefix has its claim
    // at 1 + 17 = 18, and at 119 in the program text after 100 bytes of source and a newline.
    const int64_t at = int64_t(b.expression.size()) + int64_t(head.size()) + int64_t(examples[k].scope.prefix.size());
    b.expression += std::string(head) + examples[k].scope.prefix + CT::text(claim) + ")";
    b.claims.emplace_back(at, claim);
    b.claim_offsets.push_back(at + int64_t(source.size()) + 1);
  }
  if (tuple) b.expression += ")";
  return b;
}

Gc_vector<Value> peel_batch_values(size_t n, Value value) { return Spec_runner::peel_tuple_vals(n, value); }

std::vector<std::optional<CoreType>> batch_component_tys(size_t n, const CoreType& type) {
  return Spec_runner::peel_tuple_tys(n, type);
}

std::optional<CoreType> pair_component_ty(const CoreType& type) { return Spec_runner::pair_component_ty(type); }

}  // namespace zorv::Spec_examples_batch

namespace zorv::Spec_runner {

namespace B = Spec_examples_batch;
namespace CT = Spec_claim_text;

namespace {

std::vector<Example_road>& roads() { return example_trace().roads; }

struct Done {
  ExampleVerdict verdict;
};
struct Replay {};
using Call_result = std::variant<Done, Replay>;

Diagnostic relocated(const std::string& file, int64_t claim_offset, const SpecExample& ex, const Diagnostic& d) {
  // The claim text opens with `((lhs, rhs)`: the left side starts at 2, and a 3-byte left side
  // puts the right one at 7.
  const int64_t lhs_at = 2, rhs_at = int64_t(ex.lhs.size()) + 4;
  return relocate_example_diag(file, claim_offset, lhs_at, rhs_at, ex,
                               relocate_scope(file, claim_offset - int64_t(ex.scope.prefix.size()), ex.scope, d));
}

// One bypassed owner gives up the whole batch; the single runs then give that example its own
// Bypassed verdict.
bool any_bypassed_owner(const std::vector<SpecExample>& examples, const std::vector<Diagnostic>& warnings) {
  for (const SpecExample& ex : examples)
    if (ex.scope.prefix.empty() && owner_bypassed(ex.fn, warnings)) return true;
  return false;
}

// The batched program compiled and evaluated: the compiled record and the component values,
// or none when the batch as a whole cannot serve.
struct Batch_run {
  // Kept because judge prints values with its data_env.
  Pipeline::Compiled compiled;
  Gc_vector<Value> values;  // read by the collector: the calls below allocate
  std::vector<std::optional<CoreType>> types;
};

// Returns none on a compile error, a bypassed owner, a failed evaluation of the tuple or a wrong
// number of values; the caller then runs the examples singly.
std::optional<Batch_run> run_batch(const Env& env, const RunLimits& limits, const std::string& file,
                                   const std::string& source, const std::vector<SpecExample>& examples,
                                   const B::Batch_body& body, bool exact) {
  const std::string full = source + "\n" + body.expression + "\n";
  Pipeline::CompileResult r = compile_degraded(env, file, source, body.expression, full, exact, body.claims);
  const std::vector<Diagnostic> warnings = Pipeline::take_warnings();
  if (!r.ok() || any_bypassed_owner(examples, warnings)) return std::nullopt;
  Eval::Eval_result tuple = guarded_eval(r.value().program, limits);
  if (!tuple.ok()) return std::nullopt;
  const size_t n = examples.size();
  Batch_run run{r.value(), B::peel_batch_values(n, tuple.value()), B::batch_component_tys(n, r.value().entry_type)};
  // Callers index `values` by example, so a short list must not get through.
  if (run.values.size() != n) return std::nullopt;
  // Missing types cost just the typed printing, since pp_fail accepts an absent type; in exact
  // mode the batch is given up instead.
  if (run.types.size() != n) {
    if (exact) return std::nullopt;
    run.types.assign(n, std::nullopt);
  }
  return run;
}

// `called` must be the result of component k. A crash becomes a RuntimeError here;
// compute_examples takes out the crashes to be replayed before it asks.
ExampleVerdict judge(const Env&, const RunLimits& limits, const std::string& file, const Batch_run& run, size_t k,
                     const SpecExample& ex, int64_t claim_offset, const Eval::Eval_result& called) {
  (void)limits;
  if (!called.ok()) return Verdict::RuntimeError{relocated(file, claim_offset, ex, called.error())};
  if (!is_pair(called.value())) return Verdict::CouldNotEvaluate{};
  return example_pair_verdict(file, &run.compiled.data_env, run.types[k], ex, called.value().con_args()[0],
                              called.value().con_args()[1]);
}

// The component ignores its argument, so any Int would do; the application is what runs the claim.
Eval::Eval_result call(const RunLimits& limits, Value component) {
  const Value zero = Value::int_(0);
  return guarded_apply(limits, component, std::span<const Value>(&zero, 1));
}

}  // namespace


std::vector<ExampleVerdict> exact_replay_batch(const Env& env, const RunLimits& limits, const std::string& file,
                                               const std::string& source, const std::vector<SpecExample>& examples,
                                               const std::function<void(size_t, const ExampleVerdict&)>& on_verdict) {
  // Calling an empty std::function throws, hence the test.
  auto report = [&](size_t k, const ExampleVerdict& v) {
    if (on_verdict) on_verdict(k, v);
  };
  auto individually = [&] {
    std::vector<ExampleVerdict> out;
    for (size_t k = 0; k < examples.size(); ++k) {
      out.push_back(compute_example(env, limits, file, source, examples[k], true));
      report(k, out.back());
    }
    return out;
  };
  // Also covers an empty list, for which the loop returns no verdicts.
  if (examples.size() < 2) return individually();
  const B::Batch_body body = B::examples_batch_body(source, examples);
  (void)Pipeline::take_warnings();
  std::optional<Batch_run> run = with_file_source_restored(
      file, [&] { return run_batch(env, limits, file, source, examples, body, true); });
  if (!run) return individually();
  std::vector<ExampleVerdict> out;
  for (size_t k = 0; k < examples.size(); ++k) {
    out.push_back(judge(env, limits, file, *run, k, examples[k], body.claim_offsets[k], call(limits, run->values[k])));
    report(k, out.back());
  }
  return out;
}

std::vector<ExampleVerdict> compute_examples(const Env& env, const RunLimits& limits, const std::string& file,
                                             const std::string& source, const std::vector<SpecExample>& examples,
                                             const Example_callbacks& callbacks) {
  auto start = [&](size_t i) {
    if (callbacks.on_start) callbacks.on_start(i);
  };
  auto verdict = [&](size_t i, const ExampleVerdict& v) {
    if (callbacks.on_verdict) callbacks.on_verdict(i, v);
  };
  // Bare examples keep `none`.
  roads().assign(examples.size(), Example_road::none);
  // Inputs good, bare, good give {0, 2}: the verdict of batch entry 1 belongs to input 2.
  std::vector<size_t> index;  // batch index -> input index
  std::vector<SpecExample> batchable;
  for (size_t i = 0; i < examples.size(); ++i) {
    if (examples[i].bare) {
      start(i);
      verdict(i, Verdict::Malformed{});
    } else {
      index.push_back(i);
      batchable.push_back(examples[i]);
    }
  }
  // Prefilled so that the bare examples already have their verdict; the last loop overwrites the
  // others.
  std::vector<ExampleVerdict> out(examples.size(), ExampleVerdict(Verdict::Malformed{}));
  if (batchable.empty()) return out;

  const B::Batch_body body = B::examples_batch_body(source, batchable);
  (void)Pipeline::take_warnings();
  std::vector<ExampleVerdict> judged = with_file_source_restored(file, [&]() -> std::vector<ExampleVerdict> {
    std::optional<Batch_run> run = run_batch(env, limits, file, source, batchable, body, false);
    if (!run) {
      std::vector<ExampleVerdict> singles;
      for (size_t k = 0; k < batchable.size(); ++k) {
        start(index[k]);
        singles.push_back(compute_example(env, limits, file, source, batchable[k], false));
        // Read before the next compute_example overwrites last_exact.
        roads()[index[k]] = example_trace().last_exact ? Example_road::exact : Example_road::single;
        verdict(index[k], singles.back());
      }
      return singles;
    }
    // One entry per batch position, with Replay holding the place of a verdict still to come.
    std::vector<Call_result> calls;
    std::vector<size_t> replayed;  // batch indexes
    for (size_t k = 0; k < batchable.size(); ++k) {
      start(index[k]);
      Eval::Eval_result called = call(limits, run->values[k]);
      // Limit hits and named stubs are judged at once. Another failure waits for the calls to
      // finish, so on_verdict may arrive out of input order.
      if (!called.ok() && std::holds_alternative<Crashed>(eval_outcome(called.error())) &&
          !named_stub(called.error())) {
        calls.emplace_back(Replay{});
        replayed.push_back(k);
        continue;
      }
      ExampleVerdict v = judge(env, limits, file, *run, k, batchable[k], body.claim_offsets[k], called);
      roads()[index[k]] = Example_road::batched;
      verdict(index[k], v);
      calls.emplace_back(Done{std::move(v)});
    }
    std::vector<SpecExample> again;
    for (size_t k : replayed) again.push_back(batchable[k]);
    std::vector<ExampleVerdict> replays =
        exact_replay_batch(env, limits, file, source, again, [&](size_t j, const ExampleVerdict& v) {
          roads()[index[replayed[j]]] = Example_road::exact;
          verdict(index[replayed[j]], v);
        });
    std::vector<ExampleVerdict> woven;
    // Replays come back in the order of `replayed`: for Done, Replay, Done, Replay the second
    // entry takes replays[0] and the fourth replays[1].
    size_t j = 0;
    for (size_t k = 0; k < calls.size(); ++k) {
      if (auto* d = std::get_if<Done>(&calls[k])) {
        woven.push_back(d->verdict);
      } else if (j < replays.size()) {
        woven.push_back(replays[j++]);
      } else {
        woven.push_back(compute_example(env, limits, file, source, batchable[k], true));
        roads()[index[k]] = Example_road::exact;
        verdict(index[k], woven.back());
      }
    }
    return woven;
  });
  for (size_t k = 0; k < judged.size(); ++k) out[index[k]] = judged[k];
  return out;
}

}  // namespace zorv::Spec_runner
