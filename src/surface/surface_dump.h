// Surface_dump: a deterministic, readable text of surface trees for tests (golden files of
// the parser, failure messages). Not a user-facing format.
//
// Every node is an s-expression "(Tag field ...)" with its fields in declared order; a case
// without fields is its bare tag. Lists are "[...]", an absent option is "#none", a pair is
// "(a . b)", a name is its text (with "{origin}" when not written), a known
// Prelude name its binding. Texts that could be
// misread are quoted with C-style escapes. With `spans` on, nodes and names carry
// "@line:col-line:col" ("@~..." when fabricated, "@none" for Span.none, "@synthetic" for
// other made-up places); with it off, span fields are left out. A form wider than `width`
// breaks, one field per line, two spaces deeper (but never past column `width`, so the text
// grows with the size of the tree, not with its depth). A tree too deep for the stack throws
// Surface::Walk_too_deep with the span of the node (of the declaration, for a program).
#pragma once

#include <cstddef>
#include <string>

#include "surface/surface.h"

namespace zorv::Surface_dump {

struct Options {
  bool spans = false;
  size_t width = 100;
};

// One labelled field per line: decls (one per line) and entry always, the other seven
// fields only when they are not empty.
std::string dump(const SurfaceProgram& p, const Options& o = {});

std::string dump(const SurfaceExpr& e, const Options& o = {});
std::string dump(const SurfacePattern& p, const Options& o = {});
std::string dump(const SurfaceType& t, const Options& o = {});
std::string dump(const SurfaceDecl& d, const Options& o = {});
std::string dump(const SurfaceStmt& s, const Options& o = {});
std::string dump(const SurfaceHandlerClause& c, const Options& o = {});
std::string dump(const Surface::Literal& l, const Options& o = {});
std::string dump(const Surface::Constraint& c, const Options& o = {});
std::string dump(const Surface::TeachingMark& m, const Options& o = {});
std::string dump(const Surface::SpecItem& s, const Options& o = {});
std::string dump(const LocatedName& n, const Options& o = {});

// The "@..." text of one span, as the dump writes it.
std::string span_text(const Span& s);

}  // namespace zorv::Surface_dump
