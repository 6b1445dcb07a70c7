#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>
#include <vector>

#include "errors/render.h"
#include "loader/prelude_files.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(PreludeFiles, AssembleIncludeLines) {
  TempDir tmp;
  std::string plain = tmp.write("plain/Prelude.zorv", "x = 1\ninclude \n");
  EXPECT_EQ(Cli::assemble_prelude(plain).value(), "x = 1\ninclude \n");  // "include " alone is no include
  std::string joined = tmp.write("lib/Prelude.zorv", "-- parts\n  include Core/A.zorv  \nignored = 1\ninclude B.zorv\n");
  tmp.write("lib/Core/A.zorv", "a = 1");
  tmp.write("lib/B.zorv", "b = 2\n");
  EXPECT_EQ(Cli::assemble_prelude(joined).value(), "a = 1\nb = 2\n\n");
  // Where each part starts in the joined text, the lines it adds, and the text registered
  // for its excerpts (a line count off by one misplaces every Prelude message below it).
  tmp.write("lines/Prelude.zorv", "include A.zorv\ninclude B.zorv\ninclude C.zorv\n");
  tmp.write("lines/A.zorv", "a = 1\n\nc = 3\n");
  tmp.write("lines/B.zorv", "");
  tmp.write("lines/C.zorv", "d = 4");
  auto unit = Cli::assemble_prelude_parts(tmp.path() + "/lines/Prelude.zorv");
  ASSERT_TRUE(unit.ok());
  ASSERT_EQ(unit.value().segments.size(), 3u);
  const std::vector<std::tuple<std::string, int32_t, int32_t, int64_t>> expected = {
      {"a = 1\n\nc = 3\n", 1, 4, 0}, {"", 5, 1, 14}, {"d = 4", 6, 1, 15}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& [text, first_line, lines, offset] = expected[i];
    const FlatSegment& seg = unit.value().segments[i];
    EXPECT_EQ(seg.first_line, first_line) << i;
    EXPECT_EQ(seg.line_count, lines) << i;
    EXPECT_EQ(seg.byte_offset, offset) << i;
    EXPECT_EQ(errors::Render::registered_source(seg.file), text) << i;
  }
  std::string broken = tmp.write("bad/Prelude.zorv", "include One.zorv\ninclude Two.zorv\n");
  auto r = Cli::assemble_prelude(broken);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("One.zorv"), std::string::npos) << r.error();
}

TEST(PreludeFiles, FindPrelude) {
  TempDir tmp;
  std::string mine = tmp.write("Mine.zorv", "");
  {
    ScopedEnv env("ZORV_PRELUDE", mine);
    EXPECT_EQ(Cli::find_prelude(), mine);
  }
  ScopedEnv missing("ZORV_PRELUDE", tmp.path() + "/missing.zorv");
  // The search goes on with the standard places: here, ./lib/Prelude.zorv.
  tmp.write("lib/Prelude.zorv", "");
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  auto found = Cli::find_prelude();
  std::filesystem::current_path(old);
  EXPECT_EQ(found, tmp.path() + "/lib/Prelude.zorv");
}

}  // namespace
}  // namespace zorv
