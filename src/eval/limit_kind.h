// The kinds of run limit, the hosts whose defaults differ, and where a limit's value came
// from: small enough for the manifest's and the command line's headers, which name them
// without running anything.
#pragma once

#include <cstdint>

namespace zorv {

enum class LimitKind : uint8_t {
  run_budget_ms,
  run_budget_steps,
  run_max_depth,
  test_budget_ms,
  test_budget_steps,
  run_max_heap_mb,
};
enum class LimitHost : uint8_t { cli, repl, browser };
enum class LimitOrigin : uint8_t { default_, flag, session, menu, project, test_file };

}  // namespace zorv
