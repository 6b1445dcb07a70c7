// The decoded default syntax definition that Syntax_def::load_default keeps for the process.
#pragma once

namespace zorv::Default_syntax {

// Forgets the kept definition, so that the next load_default decodes afresh (tests only).
void reset();

}  // namespace zorv::Default_syntax
