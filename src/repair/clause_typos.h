// Clause-name typos: an equation whose name is a near miss of a signature that has no
// equations silently starts another function. Found on the parsed program (W0011), proved
// by compiling the renamed source, and used to repair a definition that misses a case.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "repair/parse_repair.h"

namespace zorv::Repair {

// The scopes nested in the declarations from index FIRST on, and the top level whole.
// NESTED false leaves out the nested scopes, for a caller that knows there are none.
std::vector<Diagnostic> scan_clause_name_typos(const SurfaceProgram& program, size_t first = 0, bool nested = true);
// One scope: a list of declarations (top level, a `where`, a definition statement).
void scan_scope(const std::vector<SurfaceDecl>& decls, std::vector<Diagnostic>& out);
// At most 3 renamings compiled per call; a proved W0011 gains one suggestion per renamed token.
std::vector<Diagnostic> prove_clause_name_typos(const Syntax_def& syntax, const std::string& file,
                                                const std::string& source, const Check& check,
                                                const std::vector<Diagnostic>& diags);
// A non-exhaustive definition whose missing case is an equation with a misspelt head.
Diagnostic refine_clause_typo(const Syntax_def& syntax, const std::vector<std::string>& lines,
                              const std::vector<int64_t>& starts, const Check& check, const Diagnostic& d);
// The text with every token reading `old_name` renamed, and the renamed tokens' spans.
std::optional<std::pair<std::string, std::vector<Span>>> rename_ident_tokens(const Syntax_def& syntax,
                                                                            const std::string& source_name,
                                                                            const std::string& text,
                                                                            const std::string& old_name,
                                                                            const std::string& new_name);
// (length, name) of the equation head a line starts with.
std::optional<std::pair<size_t, std::string>> equation_head(const Syntax_def& syntax, const std::string& line);
bool has_sig(const Syntax_def& syntax, const std::vector<std::string>& lines, const std::string& name);

}  // namespace zorv::Repair
