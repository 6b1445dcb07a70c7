// Directory listings, flat-unit membership and the sibling-definition explanation.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/driver.h"
#include "cli/targets.h"
#include "support/failure.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using testing_support::TempDir;

// The returned pointer is a temporary that lives until the end of the full expression, so
// *default_syntax() may be passed to a call but a reference to it must not be kept.
std::shared_ptr<const Syntax_def> default_syntax() { return Syntax_def::load_default().value(); }

TEST(Targets, ListingsAndEntries) {
  TempDir tmp;
  // b.zorv is written before a.zorv, so the sorted listing expected below cannot come from
  // creation order.
  tmp.write("d/b.zorv", "f x = x\n");
  tmp.write("d/a.zorv", "main = f 1\n");
  tmp.write("d/s.ztest", "");
  tmp.write("d/sub/deep/c.zorv", "");
  tmp.mkdir("d/empty");
  std::string d = tmp.path() + "/d";
  EXPECT_EQ(Cli::dir_zorv_files(d), (std::vector<std::string>{d + "/a.zorv", d + "/b.zorv"}));
  EXPECT_EQ(Cli::dir_ztest_files(d), (std::vector<std::string>{d + "/s.ztest"}));
  // sub is reported although its only .zorv file lies one level further down, and empty is left
  // out. The search goes into the whole subtree but names just the direct child.
  EXPECT_EQ(Cli::sub_zorv_dirs(d), (std::vector<std::string>{d + "/sub"}));
  // a.zorv is chosen because it is the file that defines main, not because it sorts first; the
  // second main written below turns the same call into an error.
  EXPECT_EQ(Cli::resolve_dir_entry(d), d + "/a.zorv");
  EXPECT_TRUE(Cli::dir_uses_flat_unit(*default_syntax(), d));
  tmp.write("d/c.zorv", "module C\nmain = 2\n");
  // Capturing has to start before the call, since the message is written to standard error before
  // the exception reaches the test.
  testing::internal::CaptureStderr();
  EXPECT_THROW(Cli::resolve_dir_entry(d), ExitRequest);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: more than one `main` in " + d + ": a.zorv, c.zorv\nDirectory mode needs exactly one entry point.\n");
  // The module header keeps c.zorv out of the flat unit, yet its main was still counted as an
  // entry point above.
  EXPECT_EQ(Cli::flat_unit_files(*default_syntax(), d), (std::vector<std::string>{d + "/a.zorv", d + "/b.zorv"}));
  testing::internal::CaptureStderr();
  EXPECT_THROW(Cli::resolve_dir_target(d + "/empty"), ExitRequest);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: no .zorv file in " + d + "/empty\n");
}

TEST(Targets, FlatUnitsLiveInProjects) {
  TempDir tmp;
  std::string a = tmp.write("p/src/a.zorv", "main = f 1\n\ntest \"one\"\n  f 1 === 1\n");
  std::string b = tmp.write("p/src/b.zorv", "f x = x\n  examples\n    f 2 === 2\n");
  ASSERT_FALSE(Cli::file_flat_unit(a).has_value());  // no project: every file stands alone
  // The same path is asked about before and after this file appears, so an empty answer must not
  // be remembered between the two calls.
  tmp.write("p/zorv.toml", "[project]\nname = \"p\"\n");
  auto unit = Cli::file_flat_unit(a);
  ASSERT_TRUE(unit.has_value());
  EXPECT_EQ(unit->files, (std::vector<std::string>{a, b}));
  // The first argument is the file whose checks are kept. The test block of a.zorv stays in the
  // joined text, while the examples of b.zorv are dropped even though its definitions belong to
  // the unit.
  FlatUnit joined = Cli::flat_unit_scoped_concat(a, std::nullopt, unit->files);
  EXPECT_NE(joined.text.find("f 1 === 1"), std::string::npos);
  EXPECT_EQ(joined.text.find("f 2 === 2"), std::string::npos);
  EXPECT_EQ(Cli::top_level_defined_names(*default_syntax(), b), (std::vector<std::string>{"f"}));
}

TEST(Targets, TopLevelNames) {
  TempDir tmp;
  std::string f = tmp.write("n.zorv",
                            "data Tree = Leaf\npub g x = x\npub data Shape = Dot\nh = 1\n  inner = 2\n"
                            "interface Show2 a where\n");
  // Names come in file order, with pub skipped. The constructors Leaf and Dot are not listed, nor
  // is the indented inner, which is not at top level.
  EXPECT_EQ(Cli::top_level_defined_names(*default_syntax(), f),
            (std::vector<std::string>{"Tree", "g", "Shape", "h", "Show2"}));
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(Targets, SiblingDefinitionExplained) {
  TempDir tmp;
  std::string a = tmp.write("u/a.zorv", "main = f 1\n");
  tmp.write("u/b.zorv", "f x = x\ndata Tree = Leaf\n");
  // The driver remembers the target file; the check itself fails (f is in another file).
  testing::internal::CaptureStderr();
  // The command is run only for the state it leaves behind. Its exit is swallowed and its output
  // thrown away, but explain_sibling_definition needs the remembered target to know which folder
  // to search.
  try {
    Cli::main_args({"check", a});
  } catch (const ExitRequest&) {
  }
  testing::internal::GetCapturedStderr();
  Diagnostic unbound = Diagnostic::make("E0200", "unbound_variable", Severity::Error, Span::none, {{"name", "f"}});
  // Added so that the check for empty suggestions below proves something: a guess at a similar
  // name must go once the real definition has been found in a sibling.
  unbound.suggestions.push_back(Suggestion{Span::none, "g"});
  Diagnostic d = Cli::explain_sibling_definition(unbound);
  EXPECT_EQ(d.key, "unbound_variable_in_sibling_file");
  EXPECT_EQ(d.slots, (Slots{{"name", "f"}, {"sibling", "b.zorv"}, {"folder", tmp.path() + "/u"}}));
  EXPECT_TRUE(d.suggestions.empty());
  // Tree is found through the data declaration in b.zorv, so types follow the same route as
  // variables but get their own key.
  Diagnostic type = Diagnostic::make("E0099", "unknown_type", Severity::Error, Span::none, {{"name", "Tree"}});
  EXPECT_EQ(Cli::explain_sibling_definition(type).key, "unknown_type_in_sibling_file");
  // A name defined twice in the unit leaves every diagnostic alone.
  tmp.write("u/c.zorv", "f y = y\n");
  EXPECT_EQ(Cli::explain_sibling_definition(unbound).key, "unbound_variable");
}

}  // namespace
}  // namespace zorv
