// The table through which the expression grammar calls the statement and declaration
// grammar; `Parser::init` fills it before any parse runs.
#include "parser/parse_util.h"

#include "support/failure.h"

namespace zorv::Parser {

// Each forwarder in fwd looks its pointer up again on each call, passes it through need and runs
// it on the caller's ParserState. A new binding or a reset therefore takes effect at the next
// call. The table is built on first use with null entries, so a rule called before binding throws
// instead of jumping through a null pointer.
Grammar_refs& grammar_refs() {
  static Grammar_refs* refs = new Grammar_refs();  // leaked: lives for the whole process
  return *refs;
}

// Assigns the whole struct, so an entry left null in refs unbinds that rule even if it was bound
// before.
void bind_grammar_refs(const Grammar_refs& refs) { grammar_refs() = refs; }

void reset_grammar_refs() { grammar_refs() = Grammar_refs{}; }

namespace {
// Hands the pointer back so that the check and the call fit in one expression. The name serves
// only the error text and must be kept equal to the field by hand.
template <typename P>
P need(P p, const char* name) {
  if (!p) throw InternalError(std::string("parser: grammar rule ") + name + " is not bound (Parser::init)");
  return p;
}
}  // namespace

namespace fwd {
std::optional<SurfaceDecl> try_parse_decl(ParserState& st) {
  return need(grammar_refs().try_parse_decl, "try_parse_decl")(st);
}
void salvage_specs(ParserState& st) { need(grammar_refs().salvage_specs, "salvage_specs")(st); }
bool reads_as_local_definition(ParserState& st) {
  return need(grammar_refs().reads_as_local_definition, "reads_as_local_definition")(st);
}
SurfaceExpr parse_do_block(ParserState& st) { return need(grammar_refs().parse_do_block, "parse_do_block")(st); }
SurfaceExpr parse_offside_block(ParserState& st) {
  return need(grammar_refs().parse_offside_block, "parse_offside_block")(st);
}
SurfaceExpr parse_one_stmt(ParserState& st) { return need(grammar_refs().parse_one_stmt, "parse_one_stmt")(st); }
SurfaceExpr parse_clause_body(ParserState& st) {
  return need(grammar_refs().parse_clause_body, "parse_clause_body")(st);
}
SurfaceExpr parse_let_block(ParserState& st) { return need(grammar_refs().parse_let_block, "parse_let_block")(st); }
std::vector<SurfaceDecl> parse_let_decls(ParserState& st) {
  return need(grammar_refs().parse_let_decls, "parse_let_decls")(st);
}
}  // namespace fwd

}  // namespace zorv::Parser
