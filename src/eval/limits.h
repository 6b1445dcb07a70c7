// Run limits: the wall-clock budget, the step budget and the maximum call depth of an
// evaluation, their defaults per host, how a value is resolved, the slots that explain a
// stop, and the host functions an evaluation talks to.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/diagnostic.h"
#include "eval/limit_kind.h"

namespace zorv {

// The host functions pass values without looking into them.
class Value;

inline constexpr int64_t unlimited = std::numeric_limits<int64_t>::max();

// The host functions of one evaluation.
struct HostIo {
  std::function<void(std::string_view)> print_line;
  std::function<void(std::string_view)> put_str;
  std::function<std::optional<std::string>()> read_line;
  std::function<std::vector<std::string>()> get_args;
  std::function<Value()> clock_millis;  // an Int
  std::function<void(bool, Value)> render_scene;
  std::function<void(bool, Value)> run_universe;
  std::function<Value(std::string_view, std::span<const Value>)> sys;
};

struct RunLimits {
  int64_t budget_steps = unlimited;
  int64_t budget_ms = 300000;
  int64_t max_depth = 4000000;
  // The most memory, in MiB, that the program's values may take (`unlimited`: no limit).
  int64_t max_heap_mb = unlimited;
  bool test = false;
  LimitHost host = LimitHost::cli;
  LimitOrigin steps_origin = LimitOrigin::default_;
  LimitOrigin ms_origin = LimitOrigin::default_;
  LimitOrigin depth_origin = LimitOrigin::default_;
  LimitOrigin heap_origin = LimitOrigin::default_;
  HostIo io;
  // Called every 1,024 steps with the steps taken so far (a caller's progress display).
  std::function<void(int64_t)> on_steps;
};

namespace Limits {

int64_t default_(LimitKind kind, LimitHost host);
std::string name(LimitKind kind);
std::optional<LimitKind> of_name(std::string_view s);
std::string_view host_name(LimitHost h);
std::string_view origin_name(LimitOrigin o);
std::pair<int64_t, LimitOrigin> resolve(LimitKind kind, LimitHost host,
                                        std::optional<std::pair<int64_t, LimitOrigin>> explicit_,
                                        std::optional<int64_t> project);
std::string format_ms(int64_t n);
std::string describe_default(LimitKind kind, LimitHost host);
Slots slots(LimitKind kind, LimitHost host, int64_t value, LimitOrigin origin);
int64_t tests_watchdog_ms(int64_t budget_ms, bool flag);

}  // namespace Limits

namespace Eval {

// The command-line host functions: standard output, standard input, the System operations.
HostIo standard_host_io();
// The cli defaults for the run kinds with the standard host functions.
const RunLimits& default_limits();

using Explicit_limit = std::function<std::optional<std::pair<int64_t, LimitOrigin>>(LimitKind)>;
using Project_limit = std::function<std::optional<int64_t>(LimitKind)>;
RunLimits with_limits(const RunLimits& base, bool test, LimitHost host, const Explicit_limit& explicit_,
                      const Project_limit& project);
Slots depth_slots(LimitHost host, int64_t value, LimitOrigin origin, const std::string& fn);

}  // namespace Eval
}  // namespace zorv
