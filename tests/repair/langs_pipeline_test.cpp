// The shipped prior-language dictionaries against the real Prelude and stage driver: each is
// a module that compiles cleanly, and the Idris one is part of what `.idr` sources see.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "loader/prelude_load.h"
#include "common/io.h"
#include "common/langs_dict.h"
#include "errors/catalog.h"
#include "pipeline/compile.h"
#include "repair/langs_consult.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using testing_support::ScopedEnv;
using testing_support::source_path;

// The environment is built on the first call and shared by the tests below through a pointer that
// is never freed. The ZORV_PRELUDE override is scoped to the lambda, so it covers the load and not
// the tests that follow. A test that needs other settings must copy the result.
const CompileEnv& env() {
  static const CompileEnv* e = [] {
    ScopedEnv prelude("ZORV_PRELUDE", source_path("lib/Prelude.zorv"));
    auto catalog = errors::Catalog::load_from_file(source_path("data/errors/en.toml"));
    return new CompileEnv(Cli::load_env(catalog.value(), {}));
  }();
  return *e;
}

// Gives "code.key slot=value ..." for the first error, and an empty string for a success or an
// empty error list, so it can be streamed into an assertion whichever way the compile went.
std::string first_error(const Pipeline::CompileResult& r) {
  if (r.ok() || r.error().empty()) return "";
  const Diagnostic& d = r.error().front();
  std::string out = d.code + "." + d.key;
  for (const auto& [k, v] : d.slots) out += " " + k + "=" + v;
  return out;
}

// An unreadable file ends the test at once, while a dictionary that fails to compile is recorded
// and the loop goes on to the next.
TEST(LangsShipped, EveryDictionaryCompiles) {
  for (const auto& lang : Langs_dict::all()) {
    const std::string path = source_path("lib/" + Langs_dict::file(lang));
    auto text = Io::read_file(path);
    ASSERT_TRUE(text.ok()) << path;
    auto r = Pipeline::compile_program(env(), path, text.value());
    EXPECT_TRUE(r.ok()) << lang << ": " << first_error(r);
  }
}

// Both compiles get the same text and differ only in the extension of the path, so the extension
// alone decides whether `plus` and `mult` are in scope.
TEST(LangsShipped, IdrisSourcesSeeTheIdrisDictionary) {
  const std::string program = "main : IO ()\nmain = printLine (show (plus 2 (mult 3 4)))\n";
  auto idr = Pipeline::compile_program(env(), "/langs/unit.idr", program);
  EXPECT_TRUE(idr.ok()) << first_error(idr);
  // An ordinary source does not.
  auto zorv = Pipeline::compile_program(env(), "/langs/unit.zorv", program);
  EXPECT_FALSE(zorv.ok());
}

// The word "compiles" keeps a program that was accepted apart from one that failed without notes,
// which gives an empty list. Only the notes of the first error count.
std::vector<std::string> note_kinds(const std::string& program) {
  auto r = Pipeline::compile_program(env(), "/langs/unit.zorv", program);
  std::vector<std::string> out;
  if (r.ok()) return {"compiles"};
  for (const auto& n : r.error().front().notes) out.push_back(n.kind);
  return out;
}

TEST(LangsShipped, NamesAlreadyInScope) {
  struct Row {
    std::string program;
    std::vector<std::string> kinds;
  };
  // Applies `size` to a list. The first row defines `size` as an Int, so this line is where that
  // program fails.
  const std::string main = "main : IO ()\nmain = printLine (show (size [1, 2]))\n";
  for (const Row& r : std::vector<Row>{
           // The program's own `size`, called the Java way: who defines it, the Java and Scala facts, the line.
           {"size : Int\nsize = 3\n\n" + main, {"owner_program", "fact", "fact", "rewrite"}},
           // A parameter named like a dictionary entry is the program's business.
           {"count : Int -> Int\ncount size = size [1, 2]\n\n"
            "main : IO ()\nmain = printLine (show (count 1))\n",
            {}},
       })
    EXPECT_EQ(note_kinds(r.program), r.kinds) << r.program;
}

// The unclosed parenthesis in the dictionary keeps it from parsing. Reports already made are
// remembered in shared state, so that state is reset first, or an earlier report could silence
// this one, and again at the end, so nothing about the deleted directory reaches later tests.
TEST(LangsShipped, ABrokenDictionaryIsReportedOnceAndGivesNoNote) {
  Langs_consult::reset_state();
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "zorv_langs_broken";
  std::filesystem::create_directories(root / "langs");
  std::ofstream(root / "langs" / "Python.zorv") << "len xs = length (xs\n";
  // A copy, so that the new root does not leak into the shared environment.
  CompileEnv broken_env = env();
  broken_env.stdlib_root = root.string();
  const std::string program = "main : IO ()\nmain = printLine (show (len [1, 2, 3]))\n";
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    auto r = Pipeline::compile_program(broken_env, "/langs/unit.zorv", program);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().front().notes.empty());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zorv: le dictionnaire " + (root / "langs" / "Python.zorv").string() + " ne se lit pas ; ses notes sont absentes\n");
  std::filesystem::remove_all(root);
  Langs_consult::reset_state();
}

}  // namespace
}  // namespace zorv
