// World goldens: every worlds/<case>.ref is built as the reference world of a unit in
// worlds/<case>/ (whose modules it may import and overlay), every worlds/<case>.sol as a
// solution world; the dumped record is compared with the ".out" file beside it. Every
// <case>.link and <case>.harness is a reference that world-dump links for, or builds the
// harness of, the unit worlds/<case>/Main.zorv.
#include <gtest/gtest.h>

#include <filesystem>

#include "sealed/world.h"
#include "syntax_def/syntax_def.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

TEST(WorldGolden, ReferenceAndSolutionWorlds) {
  CompileEnv env;
  env.syntax = Syntax_def::load_default().value();
  testing_support::check_golden("tests/sealed/worlds", {".ref", ".sol"},
                                [&](const std::string& path, const std::string& text) {
                                  std::filesystem::path p(path);
                                  // Paths relative to the case folder keep the goldens free of the checkout's place.
                                  std::string dir = (p.parent_path() / p.stem()).string();
                                  if (!std::filesystem::is_directory(dir)) dir = p.parent_path().string();
                                  const std::string cwd = std::filesystem::current_path().string();
                                  std::filesystem::current_path(dir);
                                  World::World w = p.extension() == ".ref"
                                                       ? World::of_reference(env, "Main.zorv", "Reference", text)
                                                       : World::of_solution(env, "Main.zorv", "Solution", text);
                                  std::filesystem::current_path(cwd);
                                  return World::dump(w);
                                });
}

TEST(WorldGolden, LinkedWorldsAndHarnesses) {
  testing_support::check_golden("tests/sealed/worlds", {".link", ".harness"},
                                [](const std::string& path, const std::string&) {
                                  std::filesystem::path p(path);
                                  const std::string mode = p.extension() == ".link" ? "link" : "harness";
                                  const std::string cmd = "cd '" + (p.parent_path() / p.stem()).string() + "' && " +
                                                          std::string(ZORV_BINARY_DIR) + "/tools/world-dump " + mode +
                                                          " Main.zorv '../" + p.filename().string() + "' 2>&1";
                                  return testing_support::run_command(cmd).out;
                                });
}

}  // namespace
}  // namespace zorv
