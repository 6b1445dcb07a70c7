// The report of a source as data: every example, property and `test` item of its spec
// blocks run, their outcomes gathered by section with the notes of the file. Nothing is
// printed; progress goes through the progress channel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/catalog.h"
#include "spec_block/spec_block.h"
#include "eval/limits.h"
#include "spec_tests/spec_blocking.h"
#include "spec_tests/spec_context.h"
#include "spec_tests/spec_results.h"

namespace zorv::Spec_runner {

// The world a file's items run in: its environment, the program text they compile against,
// and the notes the report carries (a reference module that could not be found).
struct Run_world {
  Env env;
  std::string program;
  std::vector<std::string> notes;
};
Run_world run_world(const Env& env, const std::string& file, const std::string& program,
                    const std::optional<std::string>& oracle);

// An item's blocking context completed as a file's run completes it: the oracle the file
// names, the owners of the world program's lines, and what the file's definitions reach.
using Subject_decorator = std::function<Spec_blocking::TestSubject(Spec_blocking::TestSubject)>;
Subject_decorator subject_decorator(const Env& env, const std::string& file, const std::string& program,
                                    const std::optional<std::string>& oracle);

struct Report_options {
  std::optional<std::string> gesture_target;
  std::vector<int32_t> selected_lines;       // examples and properties
  std::vector<int32_t> selected_test_lines;  // `test` items
  std::string scope_tag;
};

SpecReport report_of_source(const Report_options& options, const Env& env, const RunLimits& limits,
                            const errors::Catalog& catalog, const std::string& file, const std::string& source);

// Function-by-function comparison of a student's file with a reference reached as the
// module "Reference": the comparison environment, the student text to compile, the shared
// lower-case top-level names (in the reference's order), and what `resolve` reads.
struct Against_data {
  std::string file;
  Env env;
  std::string student;
  std::vector<std::pair<std::string, int32_t>> student_lines;  // definition lines
};
struct Against {
  Env env;
  std::string student;
  std::vector<std::string> shared;
  Against_data data;
};
Against against_core(const Env& env, const std::string& file, const std::string& student,
                     const std::string& reference);
// The property that the student's function agrees with the reference's on random inputs;
// none when its type cannot be inferred.
std::optional<SpecProperty> resolve(const std::string& name, const Against_data& data);

}  // namespace zorv::Spec_runner
