// The verdict of one spec item presented: its line (and the explanation under it) on standard
// output with its diagnostics on standard error, or the same verdict as a TestOutcome; the
// limits of tests, a file's budget, and the progress channel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "errors/catalog.h"
#include "eval/limits.h"
#include "spec_tests/spec_harness.h"
#include "spec_tests/spec_results.h"
#include "spec_tests/spec_variants.h"

namespace zorv::Spec_runner {

// The owner whose explanation the previous printed verdict gave: consecutive items of one
// owner tell it once. Every print call takes the cell's content first.
struct Told {
  std::optional<std::string> owner;
};
Told new_told();
std::optional<std::string> take_told(Told& told);

// "name = text", or the bare text of an input whose value could not be evaluated.
std::string render_input(const Input& input);
std::string render_inputs(const std::vector<Input>& inputs);

// The lines of a stub reading and its status; none when there is no reading (the caller then
// prints its own lines). `previous` is what the told cell held.
std::optional<TestStatus> print_stub_reading(const errors::Catalog& catalog, Told& told,
                                             const std::optional<std::string>& previous,
                                             const Spec_blocking::TestSubject& item, const std::string& name,
                                             const Spec_blocking::StubReading& reading);

TestStatus print_example_verdict(const errors::Catalog& catalog, Told& told, const Spec_blocking::TestSubject& item,
                                 const std::string& name, const ExampleVerdict& verdict);
TestStatus print_prop_verdict(const errors::Catalog& catalog, Told& told, const Spec_blocking::TestSubject& item,
                              const std::string& name, const PropertyVerdict& verdict);
TestStatus print_do_verdict(const errors::Catalog& catalog, Told& told, const Spec_blocking::TestSubject& item,
                            const std::string& name, const DoVerdict& verdict);
TestStatus print_property_verdict(const errors::Catalog& catalog, Told& told, const Spec_blocking::TestSubject& item,
                                  const std::string& name, const ItemVerdict& verdict);

// The outcome of a runtime error: `status` and `inputs` when it is no stub reading.
TestOutcome outcome_of_stub_reading(const errors::Catalog& catalog, const Diagnostic& diagnostic, TestStatus status,
                                    const std::vector<Input>& inputs, const Spec_blocking::StubReading& reading);
TestOutcome outcome_of_example(const errors::Catalog& catalog, const Spec_blocking::TestSubject& item,
                               const std::string& name, const ExampleVerdict& verdict);
TestOutcome outcome_of_property(const errors::Catalog& catalog, const Spec_blocking::TestSubject& item,
                                const std::string& name, const PropertyVerdict& verdict);
TestOutcome outcome_of_do(const errors::Catalog& catalog, const Spec_blocking::TestSubject& item,
                          const std::string& name, const DoVerdict& verdict);
TestOutcome outcome_of_item(const errors::Catalog& catalog, const Spec_blocking::TestSubject& item,
                            const std::string& name, const ItemVerdict& verdict);

// ---- limits
// The limits of tests: each limit from the command line, else the project, else the default
// for tests; the remaining fields from `base`.
RunLimits test_config(const RunLimits& base, LimitHost host, const Eval::Explicit_limit& explicit_,
                      const Eval::Project_limit& project);
// Limits raised to a file's declared budget when it is above their time limit: the step limit
// grows in proportion (capped below 2^62), both origins become the file's.
RunLimits with_file_budget(const RunLimits& limits, int64_t ms);

// ---- progress
namespace Progress {
struct Tick {};
struct Total {
  int64_t items = 0;
};
struct Started {
  std::string label;
};
struct Finished {
  SectionKind section;
  TestOutcome outcome;
};
struct Budget {
  int64_t ms = 0;
  LimitOrigin origin = LimitOrigin::default_;
};
}  // namespace Progress
using ProgressEvent = std::variant<Progress::Tick, Progress::Total, Progress::Started, Progress::Finished,
                                   Progress::Budget>;
using Progress_hook = std::function<void(const ProgressEvent&)>;

void emit(const ProgressEvent& event);
// Installs the end-of-evaluation callback of the interpreter that emits Tick (once).
void install_tick();

namespace Progress_detail {
struct Hook_guard {
  explicit Hook_guard(Progress_hook hook);
  ~Hook_guard();
  Hook_guard(const Hook_guard&) = delete;
  Hook_guard& operator=(const Hook_guard&) = delete;
  Progress_hook saved;
};
}  // namespace Progress_detail

template <typename F>
auto with_progress(Progress_hook hook, F&& body) -> decltype(body()) {
  Progress_detail::Hook_guard guard(std::move(hook));
  return body();
}

// Per-item progress over an expanded section: `on_start(slot)` emits Started with the item's
// label the first time one of its slots starts; `on_verdict(slot, verdict)` keeps the verdict
// and, once every run of the item has one, calls `finish(item, folded result)`.
template <typename Item, typename V>
struct Item_progress {
  std::function<void(size_t)> on_start;
  std::function<void(size_t, const V&)> on_verdict;
};

template <typename Item, typename V, typename Pass, typename Label, typename Finish>
Item_progress<Item, V> item_progress(const Expanded<Item>& expanded, Pass pass, Label label, Finish finish) {
  struct Shared {
    std::vector<size_t> item_of_slot, first_slot;
    std::vector<bool> started;
    std::vector<std::vector<std::optional<V>>> verdicts;
  };
  auto shared = std::make_shared<Shared>();
  for (size_t g = 0; g < expanded.runs.size(); ++g) {
    const size_t n = std::max<size_t>(1, expanded.runs[g].size());
    shared->first_slot.push_back(shared->item_of_slot.size());
    for (size_t k = 0; k < n; ++k) shared->item_of_slot.push_back(g);
    shared->verdicts.emplace_back(n);
  }
  shared->started.assign(expanded.runs.size(), false);
  Item_progress<Item, V> out;
  out.on_start = [shared, label](size_t slot) {
    if (slot >= shared->item_of_slot.size()) return;
    const size_t g = shared->item_of_slot[slot];
    if (shared->started[g]) return;
    shared->started[g] = true;
    emit(Progress::Started{label(g)});
  };
  out.on_verdict = [shared, pass, finish, &expanded](size_t slot, const V& v) {
    if (slot >= shared->item_of_slot.size()) return;
    const size_t g = shared->item_of_slot[slot];
    auto& mine = shared->verdicts[g];
    mine[slot - shared->first_slot[g]] = v;
    for (const auto& x : mine)
      if (!x) return;
    std::vector<V> all;
    for (const auto& x : mine) all.push_back(*x);
    finish(g, fold_one(pass, expanded.runs[g], all));
  };
  return out;
}

}  // namespace zorv::Spec_runner
