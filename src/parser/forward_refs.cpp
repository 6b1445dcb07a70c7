// The table through which the expression grammar calls the statement and declaration
// grammar; `Parser::init` fills it before any parse runs.
#include "parser/grammar.h"

namespace zorv::Parser {

Grammar_refs& grammar_refs() {
  static Grammar_refs* refs = new Grammar_refs();  // leaked: lives for the whole process
  return *refs;
}

void bind_grammar_refs(const Grammar_refs& refs) { grammar_refs() = refs; }

void reset_grammar_refs() { grammar_refs() = Grammar_refs{}; }

}  // namespace zorv::Parser
