/*
 * Helpers that read or format a text under the name "test.zorv" with one shared default syntax,
 * reporting unclean input or a wrong declaration count as test failures.
 */
#include "format_fixture.h"

#include <gtest/gtest.h>

namespace zorv::format_test {

const Syntax_def& syntax() {
  // Loaded on the first call and kept, so the returned reference stays valid.
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_default().value();
  return *s;
}

Format_source::Read read(std::string_view text) {
  Format_source::Read r = Format_source::read(syntax(), "test.zorv", text);
  EXPECT_TRUE(r.clean) << "not clean: " << text;
  return r;
}

SurfaceDecl one_decl(std::string_view text) {
  Format_source::Read r = read(text);
  EXPECT_EQ(r.parsed.program.decls.size(), 1u) << text;
  return r.parsed.program.decls.at(0);
}

std::string format(std::string_view text) { return Format_source::format_text(syntax(), "test.zorv", text); }

}  // namespace zorv::format_test
