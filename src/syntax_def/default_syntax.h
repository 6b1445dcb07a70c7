// The decoded default syntax definition that Syntax_def::load_default keeps for the process.
#pragma once

#include <optional>
#include <string>

namespace zorv {
struct Syntax_def;
}

namespace zorv::Default_syntax {

// The text the kept definition was decoded from, when `syntax` is that definition; else
// nothing (a definition loaded some other way).
std::optional<std::string> text_of(const Syntax_def& syntax);

// Forgets the kept definition, so that the next load_default decodes afresh (tests only).
void reset();

}  // namespace zorv::Default_syntax
