// Shared by the formatter's tests: the built-in syntax and a text read the formatter's way.
#pragma once

#include <string>
#include <string_view>

#include "formatter/format_source.h"

namespace zorv::format_test {

const Syntax_def& syntax();
// The text lexed with comments, laid out and parsed; fails the test when it is not clean.
Format_source::Read read(std::string_view text);
// The single declaration of a one-declaration text.
SurfaceDecl one_decl(std::string_view text);
// format_text on the built-in syntax.
std::string format(std::string_view text);

}  // namespace zorv::format_test
