// A session over the shipped Prelude and catalogues, as the driver starts one.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "loader/prelude_load.h"
#include "eval/value.h"
#include "errors/catalog.h"
#include "repl/repl.h"
#include "test_support/test_support.h"

namespace zorv::Repl::testing_fixture {

// Built on the first call and then shared by every session of the test process; it is never
// deleted, so it outlives all of them. ZORV_PRELUDE has to point at the source tree only while
// `load_env` runs.
inline const CompileEnv& prelude_env() {
  static const CompileEnv* e = [] {
    testing_support::ScopedEnv prelude("ZORV_PRELUDE", testing_support::source_path("lib/Prelude.zorv"));
    auto catalog = errors::Catalog::load_from_file(testing_support::source_path("data/errors/en.toml"));
    return new CompileEnv(Cli::load_env(catalog.value(), {}));
  }();
  return *e;
}

// Any locale other than En loads the French catalogue. Each call makes a new session, so
// declarations entered in one test do not reach the next.
inline Session session(errors::Locale locale = errors::Locale::En) {
  Start start;
  auto catalog = errors::Catalog::load_from_file(
      testing_support::source_path(locale == errors::Locale::En ? "data/errors/en.toml" : "data/errors/fr.toml"));
  start.catalog = catalog.value();
  start.locale = locale;
  start.prelude = prelude_env();
  return make_session(std::move(start), false);
}

struct Output {
  std::string out, err;
};

// The inputs handled one after the other, as the loop hands them over; what they printed.
inline Output run_inputs(Session& session, const std::vector<std::string>& inputs) {
  Gc_heap::Thread_scope collector_sees_this_thread;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Inputs that quit must not come through here: they throw ExitRequest, which would leave this
  // function before the captures are collected.
  for (const std::string& input : inputs) handle_input(session, input);
  // Flushed while the capture is still on, so buffered text lands in it and not on the restored
  // streams.
  std::fflush(stdout);
  std::fflush(stderr);
  Output o;
  o.out = ::testing::internal::GetCapturedStdout();
  o.err = ::testing::internal::GetCapturedStderr();
  return o;
}

// Counts overlapping matches, since the search resumes one character after each hit: "aa" occurs
// twice in "aaa".
inline size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace zorv::Repl::testing_fixture
