// Pretty: the surface tree back to source text. This file holds the printer's foundation:
// one process-wide output buffer with its writing primitives, the isolated rendering that
// captures the text of one node in the middle of another, and the printers of literals,
// types, constraints and patterns. The expression and declaration printers of the
// formatter write through the same primitives.
//
// There is no line width: the printer never measures text; line breaks come from the tree's
// structure only, with two spaces of indentation per level.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "surface/surface.h"

namespace zorv::Pretty {

// The process-wide state: the output buffer every printing operation appends to. Other
// modules may read and reset it directly.
struct State {
  std::string buffer;
  State() { buffer.reserve(4096); }
};
State& state();
inline std::string& buffer() { return state().buffer; }
// Empties the buffer (tests, and callers that take over the buffer).
void reset();

// Raised by the expression and declaration printers on a construct they do not print; only
// the formatter catches it. The printers of this file never raise it.
struct CannotPrint : std::exception {
  const char* what() const noexcept override { return "Pretty.CannotPrint"; }
};

void out(std::string_view text);
void nl();
void indent(int n);  // 2·n spaces

// Runs f against an empty buffer and returns what it printed; the buffer's previous
// contents are back afterwards, also when f raises (the exception passes on unchanged).
// Renderings nest.
std::string render_isolated(const std::function<void()>& f);

// The source text of a literal (returned, not written). Character and string values are
// written with the lexer's escapes for the backslash, the closing quote and the control
// characters that have one (\b \f \n \r \t \v \0), so that re-reading the text gives the
// value back and no invisible byte lands in a file; other bytes are written as held.
std::string lit(const Surface::Literal& l);
// A character or string value between its quote marks (quote is '\'' or '"'), escaped as
// `lit` does.
std::string quoted(std::string_view value, char quote);

// Types at three levels: pp_ty (arrows nest to the right), pp_ty_app (applications nest to
// the left), pp_ty_atom. The source's own parentheses are never printed: they are
// re-derived from position. A tree too deep for the stack throws Surface::Walk_too_deep (as
// pp_pat does).
void pp_ty(const SurfaceType& t);
void pp_ty_app(const SurfaceType& t);
void pp_ty_atom(const SurfaceType& t);

// Constraints separated by ", ", without surrounding parentheses.
void pp_constraints(const std::vector<Surface::Constraint>& cs);

// Patterns in full, and at argument level (applications and as-patterns parenthesised).
void pp_pat(const SurfacePattern& p);
void pp_pat_atom(const SurfacePattern& p);

}  // namespace zorv::Pretty
