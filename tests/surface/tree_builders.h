// Short builders of surface nodes for the tests of this folder.
#pragma once

#include <string>
#include <vector>

#include "surface/surface.h"

namespace zorv::tb {

using namespace Surface;

// A span on one line of "t.zorv"; offsets are line * 1000 + column so they order naturally.
inline Span sp(int line, int c0, int c1) {
  Span s;
  s.file = Sym("t.zorv");
  s.start = Position{int32_t(int64_t(line) * 1000 + c0), line, c0};
  s.stop = Position{int32_t(int64_t(line) * 1000 + c1), line, c1};
  return s;
}

// Types.
inline SurfaceType tcon(const std::string& n, Span s = Span::none) { return mk_type(TCon{n}, s); }
inline SurfaceType tvar(const std::string& n, Span s = Span::none) { return mk_type(TVar{n}, s); }
inline SurfaceType tapp(SurfaceType f, SurfaceType x) { return mk_type(TApp{f, x}, Span::none); }
inline SurfaceType tarrow(SurfaceType a, SurfaceType b) {
  // Takes one argument type, so a -> b -> c is written tarrow(a, tarrow(b, c)); the nesting is up
  // to the caller.
  return mk_type(TArrow{a, b}, Span::none);
}
inline SurfaceType tparen(SurfaceType t, Span s = Span::none) { return mk_type(TParen{t}, s); }

// Patterns.
inline SurfacePattern pvar(const std::string& n, Span s = Span::none) {
  // The origin is fixed to written(); a test that needs another one must build the PVar itself.
  return mk_pat(PVar{n, Binder_origin::written()}, s);
}
inline SurfacePattern pwild(Span s = Span::none) { return mk_pat(PWild{}, s); }
// The cast hands Big_int a fixed-width type, so values beyond 64 bits cannot be built this way.
inline SurfacePattern pint(long long v) { return mk_pat(PInt{Big_int(int64_t(v))}, Span::none); }
inline SurfacePattern pcon(const std::string& n, std::vector<SurfacePattern> args = {},
                           Span s = Span::none) {
  // Constructor names go through ln_syn, as equation names do, while variable names stay plain
  // strings.
  return mk_pat(PCon{ln_syn(n), std::move(args)}, s);
}
inline SurfacePattern ptuple(std::vector<SurfacePattern> es, Span s = Span::none) {
  return mk_pat(PTuple{std::move(es)}, s);
}
inline SurfacePattern pparen(SurfacePattern p, Span s = Span::none) {
  // Parentheses are a node of their own: pparen(p) is a different tree from p.
  return mk_pat(PParen{p}, s);
}
inline SurfacePattern pas(const std::string& n, SurfacePattern p, Span s = Span::none) {
  return mk_pat(PAs{n, p}, s);
}

// Expressions.
inline SurfaceExpr evar(const std::string& n, Span s = Span::none) { return mk_expr(EVar{n}, s); }
inline SurfaceExpr eint(long long v, Span s = Span::none) {
  return mk_expr(ELit{LInt{Big_int(int64_t(v))}}, s);
}
inline SurfaceExpr efloat(double v, Span s = Span::none) { return mk_expr(ELit{LFloat{v}}, s); }
inline SurfaceExpr echar(int32_t c, Span s = Span::none) { return mk_expr(ELit{LChar{c}}, s); }
inline SurfaceExpr estr(const std::string& t, Span s = Span::none) {
  return mk_expr(ELit{LString{t}}, s);
}
inline SurfaceExpr eparen(SurfaceExpr e, Span s = Span::none) { return mk_expr(EParen{e}, s); }
inline SurfaceExpr eneg(SurfaceExpr e, Span s = Span::none) { return mk_expr(ENeg{e}, s); }
inline SurfaceExpr eapp(SurfaceExpr f, SurfaceExpr x, Span s = Span::none) {
  // One argument per node, so f x y is eapp(eapp(f, x), y).
  return mk_expr(EApp{f, x}, s);
}

// Declarations.
inline SurfaceDecl dequation(const std::string& n, std::vector<SurfacePattern> params,
                             SurfaceExpr body, Span s = Span::none) {
  // An empty params vector gives an equation without parameters.
  return mk_decl(DEquation{ln_syn(n), std::move(params), body}, s);
}

}  // namespace zorv::tb
