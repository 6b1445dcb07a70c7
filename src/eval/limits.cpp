// Run limits: defaults, resolution, the explanation slots of a stop, the standard host.
#include "eval/limits.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <iostream>

#include "eval/sys_host.h"
#include "support/strf.h"

namespace zorv {

namespace Limits {

namespace {
// One limit as the user meets it: section and key form its dotted name, `option` is its
// command-line flag, `in_menu` chooses the browser's advice on how to change it, and `millis` has
// its value written as a duration.
struct Limit_row {
  const char* section;
  const char* key;
  const char* option;
  bool in_menu;
  bool millis;
};
// Indexed by the value of LimitKind, so the rows must stay in the enum's order, and a new kind
// needs its row at the same place.
constexpr Limit_row limit_rows[] = {
    {"run", "budget_ms", "--budget-ms", true, true},      {"run", "budget_steps", "--budget-steps", false, false},
    {"run", "max_depth", "--max-depth", true, false},     {"test", "budget_ms", "--budget-ms", true, true},
    {"test", "budget_steps", "--budget-steps", false, false}, {"run", "max_heap_mb", "--max-heap-mb", false, false},
};
const Limit_row& limit_row(LimitKind k) { return limit_rows[size_t(k)]; }

// Half of the machine's memory: a program that keeps growing its data stops with a message
// naming the limit long before the system runs out and kills it (or something else).
int64_t half_of_the_memory_mb() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a figure it cannot tell; the heap then has no limit.
  if (pages <= 0 || page <= 0) return unlimited;
  // The shift comes last and turns bytes into MiB: 4194304 pages of 4096 bytes give 2097152 * 4096
  // >> 20 = 8192. Small machines still get 256.
  return std::max<int64_t>(256, int64_t(pages) / 2 * int64_t(page) >> 20);
}
}  // namespace

int64_t default_(LimitKind kind, LimitHost host) {
  switch (kind) {
    // Five minutes for the cli, five seconds for the repl, ten seconds for the browser.
    case LimitKind::run_budget_ms: return host == LimitHost::cli ? 300000 : host == LimitHost::repl ? 5000 : 10000;
    case LimitKind::run_budget_steps: return unlimited;
    case LimitKind::run_max_depth: return host == LimitHost::browser ? 100000 : 4000000;
    case LimitKind::test_budget_ms: return 5000;
    case LimitKind::test_budget_steps: return 100000000;
    case LimitKind::run_max_heap_mb: return half_of_the_memory_mb();
  }
  return unlimited;
}

std::string name(LimitKind kind) { return std::string(limit_row(kind).section) + "." + limit_row(kind).key; }

// The inverse of `name`: the whole dotted name must match, as "run.max_depth" does; a bare
// "max_depth" finds nothing.
std::optional<LimitKind> of_name(std::string_view s) {
  for (size_t i = 0; i < std::size(limit_rows); ++i)
    if (name(LimitKind(i)) == s) return LimitKind(i);
  return std::nullopt;
}

std::string_view host_name(LimitHost h) {
  switch (h) {
    case LimitHost::cli: return "cli";
    case LimitHost::repl: return "repl";
    case LimitHost::browser: return "browser";
  }
  return "cli";
}

std::string_view origin_name(LimitOrigin o) {
  switch (o) {
    case LimitOrigin::default_: return "default";
    case LimitOrigin::flag: return "flag";
    case LimitOrigin::session: return "session";
    case LimitOrigin::menu: return "menu";
    case LimitOrigin::project: return "project";
    case LimitOrigin::test_file: return "test_file";
  }
  return "default";
}

// The explicit value goes before the project's, and the project's before the default. A value
// below the minimum counts as not given and raises no error: an explicit max_depth of 0 with a
// project value of 500 resolves to 500 with origin project. Time and step budgets may be 0.
std::pair<int64_t, LimitOrigin> resolve(LimitKind kind, LimitHost host,
                                        std::optional<std::pair<int64_t, LimitOrigin>> explicit_,
                                        std::optional<int64_t> project) {
  int64_t minimum = kind == LimitKind::run_max_depth || kind == LimitKind::run_max_heap_mb ? 1 : 0;
  if (explicit_ && explicit_->first >= minimum) {
    int64_t v = explicit_->first;
    // An explicit depth of 5000000 in the browser becomes 1000000 but keeps its origin.
    if (host == LimitHost::browser && kind == LimitKind::run_max_depth && v > 1000000) v = 1000000;
    return {v, explicit_->second};
  }
  if (project && *project >= minimum) return {*project, LimitOrigin::project};
  return {default_(kind, host), LimitOrigin::default_};
}

// Uses the largest unit that divides the value exactly, so nothing is rounded: 300000 is "5 min",
// 90000 is "90 s", 1500 is "1500 ms".
std::string format_ms(int64_t n) {
  if (n >= 60000 && n % 60000 == 0) return strf("%lld min", (long long)(n / 60000));
  if (n >= 1000 && n % 1000 == 0) return strf("%lld s", (long long)(n / 1000));
  return strf("%lld ms", (long long)n);
}

std::string describe_default(LimitKind kind, LimitHost host) {
  // (the same text on every machine)
  if (kind == LimitKind::run_max_heap_mb) return "half of the machine's memory";
  int64_t v = default_(kind, host);
  // Tested before the formatting, which would print the marker value as a huge number.
  if (v == unlimited) return "unlimited";
  if (limit_row(kind).millis) return format_ms(v);
  return std::to_string(v);
}

Slots slots(LimitKind kind, LimitHost host, int64_t value, LimitOrigin origin) {
  const Limit_row& r = limit_row(kind);
  // Only a default depends on the host, so only its key names one: a repl default gives
  // "E0100.limit_origin_default_repl", while a flag gives "E0100.limit_origin_flag" on every host.
  std::string origin_key = origin == LimitOrigin::default_
                               ? "E0100.limit_origin_default_" + std::string(host_name(host))
                               : "E0100.limit_origin_" + std::string(origin_name(origin));
  // The menu flag counts in the browser only; a limit missing from the menu, such as max_heap_mb,
  // points to the project there.
  std::string how = host == LimitHost::cli    ? "E0100.limit_how_cli"
                    : host == LimitHost::repl ? "E0100.limit_how_repl"
                    : r.in_menu               ? "E0100.limit_how_menu"
                                              : "E0100.limit_how_project";
  std::string advice = kind == LimitKind::run_budget_steps ? "E0100.limit_advice_steps"
                       : kind == LimitKind::run_budget_ms  ? "E0100.limit_advice_time"
                                                           : "E0100.limit_advice_none";
  // The slots ending in `_key` hold message keys; the others hold text to show as it is.
  return {
      {"limit_value", r.millis ? format_ms(value) : std::to_string(value)},
      {"limit_option", r.option},
      {"limit_section", r.section},
      {"limit_key", r.key},
      {"limit_name", name(kind)},
      {"limit_label_key", std::string("E0100.limit_label_") + r.section + "_" + r.key},
      {"limit_origin_key", origin_key},
      {"limit_how_key", how},
      {"limit_advice_key", advice},
  };
}

// A budget of 5000 ms gives 50000, or 15000 with `flag`. Dividing before comparing keeps the
// product from overflowing, and an unlimited budget stays unlimited.
int64_t tests_watchdog_ms(int64_t budget_ms, bool flag) {
  int64_t f = flag ? 3 : 10;
  if (budget_ms > unlimited / f) return unlimited;
  return budget_ms * f;
}

}  // namespace Limits

namespace Eval {

HostIo standard_host_io() {
  HostIo io;
  // Each line is flushed at once, whereas put_str leaves its text in stdout's buffer. Writing by
  // length also keeps any zero bytes in the text.
  io.print_line = [](std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  io.put_str = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); };
  io.read_line = []() -> std::optional<std::string> {
    std::string line;
    // End of input gives an empty string, not nullopt.
    if (!std::getline(std::cin, line)) return std::string();
    // getline removes only the newline, so a line ending in CR LF still carries its CR.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  };
  io.get_args = [] { return std::vector<std::string>{}; };
  io.clock_millis = [] {
    // Wall-clock time since the Unix epoch, which can jump when the system clock is set; the
    // engine measures its time budget with steady_clock instead.
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return Value::int_(int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
  };
  // There is no display here, so scenes are dropped. The function must still be set, since calling
  // an empty std::function throws.
  io.render_scene = [](bool, Value) {};
  io.run_universe = [](bool, Value) {};
  io.sys = [](std::string_view name, std::span<const Value> args) { return Sys_host::default_h_sys(name, args); };
  return io;
}

const RunLimits& default_limits() {
  // Built on the first call and shared afterwards. The numbers are RunLimits' own initial values,
  // so the heap is unlimited here; half of the memory applies only through `resolve`.
  static const RunLimits d = [] {
    RunLimits r;
    r.io = standard_host_io();
    return r;
  }();
  return d;
}

RunLimits with_limits(const RunLimits& base, bool test, LimitHost host, const Explicit_limit& explicit_,
                      const Project_limit& project) {
  // Only the host functions and `on_steps` survive from `base`; every limit, its origin, `test`
  // and `host` are set anew below.
  RunLimits r = base;
  // A test run has its own time and step budgets but shares the run kinds for depth and heap.
  LimitKind ms = test ? LimitKind::test_budget_ms : LimitKind::run_budget_ms;
  LimitKind steps = test ? LimitKind::test_budget_steps : LimitKind::run_budget_steps;
  auto get = [&](LimitKind k) {
    // Either callback may be empty, which counts as having no value for any kind.
    return Limits::resolve(k, host, explicit_ ? explicit_(k) : std::nullopt, project ? project(k) : std::nullopt);
  };
  std::tie(r.budget_ms, r.ms_origin) = get(ms);
  std::tie(r.budget_steps, r.steps_origin) = get(steps);
  std::tie(r.max_depth, r.depth_origin) = get(LimitKind::run_max_depth);
  std::tie(r.max_heap_mb, r.heap_origin) = get(LimitKind::run_max_heap_mb);
  r.test = test;
  r.host = host;
  return r;
}

Slots depth_slots(LimitHost host, int64_t value, LimitOrigin origin, const std::string& fn) {
  Slots s{{"max_depth", std::to_string(value)}};
  for (auto& kv : Limits::slots(LimitKind::run_max_depth, host, value, origin)) s.push_back(kv);
  s.emplace_back("host_key", host == LimitHost::browser ? "depth_host_browser" : "depth_host_cli");
  s.emplace_back("fn", fn);
  // An empty `fn` means the function is not known, and the message then uses a phrase without a
  // name.
  s.emplace_back("fn_phrase_key", fn.empty() ? "depth_fn_unknown" : "depth_fn_known");
  return s;
}

}  // namespace Eval
}  // namespace zorv
