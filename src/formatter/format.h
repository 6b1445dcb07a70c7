// Pretty's formatting round trip: a source file reformatted with every comment kept, or
// given back unchanged whenever the result cannot be shown to re-read as the same program
// with the same comments in the same places. The formatter never reports anything.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formatter/trivia.h"
#include "surface/surface.h"

namespace zorv::Pretty {

// A text read back the way the source was: its program and its comments.
struct Reparsed {
  SurfaceProgram program;
  std::vector<CommentTrivia> trivia;
};
// Nothing when the caller judges that the text does not lex and parse cleanly.
using Reparse = std::function<std::optional<Reparsed>(std::string_view)>;

// The source text a declaration stands for: its span, and for an import (whose span stops
// at the module path) up to its last token.
Span decl_extent(const SurfaceDecl& d);

// The comments of one top-level declaration: before it, inside its span, on its last line.
struct CommentBucket {
  std::vector<CommentTrivia> leading;
  std::vector<CommentTrivia> interior;
  std::vector<CommentTrivia> trailing;
};
struct Bucketed {
  std::vector<CommentBucket> buckets;  // one per declaration; one empty entry when none
  std::vector<CommentTrivia> orphans;  // in source order
};
Bucketed bucket_comments(const std::vector<SurfaceDecl>& decls, const std::vector<CommentTrivia>& comments);

// The program without the namespace markers the parser inserts for namespace blocks.
SurfaceProgram strip_markers(const SurfaceProgram& p);
// The kinds (variant indexes) of the program's teaching marks, in order.
std::vector<size_t> marker_kinds(const SurfaceProgram& p);
// The trailing expression of a program, absent when it is `main`, `Unit` or an integer
// literal (what the parser makes for a file without one).
std::optional<SurfaceExpr> main_expression(const SurfaceProgram& p);

std::string format_program_with_comments(std::string_view source, const Reparse& reparse,
                                         const SurfaceProgram& program, const std::vector<CommentTrivia>& trivia);
// One formatting pass into the shared buffer (emptied first), without the checks of the
// whole result. Raises CannotPrint when the main expression cannot be printed.
std::string assemble(std::string_view source, const Reparse& reparse, const SurfaceProgram& program,
                     const std::vector<CommentTrivia>& trivia);
// One declaration printed and proved in isolation, with its trailing comments.
std::optional<std::string> format_decl_block(const Reparse& reparse, const SurfaceDecl& d,
                                             const CommentBucket& bucket);
// The declaration as written, through its trailing comments, without trailing blanks.
std::string verbatim_slice(std::string_view source, const SurfaceDecl& d, const CommentBucket& bucket);
void emit_leading(const SurfaceDecl* previous, const SurfaceDecl& d, const std::vector<CommentTrivia>& leading);
void emit_lines(const std::vector<CommentTrivia>& comments);

}  // namespace zorv::Pretty
