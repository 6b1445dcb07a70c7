// The printer's buffer and the printers of literals, types, constraints and patterns.
#include "surface/pretty.h"

#include "common/num_lit.h"
#include "common/qname.h"
#include "support/guard.h"
#include "surface/walk_depth.h"
#include "unicode/utf8.h"

namespace zorv::Pretty {

using namespace Surface;

// The printers append to one shared buffer, so the order of calls is the order of the text, and no
// lock guards it. Types go down three levels, from arrows to applications to atoms, and a compound
// type met at the atom level goes back to the top inside parentheses; patterns do the same with
// two levels. The state is allocated once and never deleted, so it stays usable while other static
// objects are destroyed at exit.
State& state() {
  static State* s = new State();
  return *s;
}

void reset() { buffer().clear(); }

void out(std::string_view text) { buffer() += text; }
void nl() { buffer() += '\n'; }
void indent(int n) {
  // The test also keeps a negative n from turning into a huge count in the cast to size_t.
  if (n > 0) buffer().append(size_t(2) * size_t(n), ' ');
}

std::string render_isolated(const std::function<void()>& f) {
  std::string& buf = buffer();
  std::string saved;
  saved.swap(buf);
  std::string result;
  {
    // On every exit the inner text leaves the buffer and the outer text comes back.
    ScopeExit back([&] {
      // The guard runs at the end of the inner block, before the return, which is why result is
      // declared outside it. The first swap leaves the buffer empty and the second brings the
      // outer text back. When f throws, the partial text is dropped along with result.
      result.swap(buf);
      buf.swap(saved);
    });
    f();
  }
  return result;
}

std::string quoted(std::string_view value, char quote) {
  std::string r;
  r.reserve(value.size() + 2);
  r += quote;
  for (char ch : value) {
    const char* esc = nullptr;
    switch (ch) {
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      case '\v': esc = "\\v"; break;
      case '\0': esc = "\\0"; break;
      default: break;
    }
    if (esc) {
      r += esc;
    } else {
      // Only the quote mark in use needs a backslash: it's stays as it is between double quotes
      // and becomes it\'s between single ones.
      if (ch == quote) r += '\\';
      r += ch;
    }
  }
  r += quote;
  return r;
}

// A character is encoded as UTF-8 before quoting. The bytes of a multi-byte sequence are all above
// the ASCII range, so none of them matches an escape or a quote mark.
std::string lit(const Literal& l) {
  return std::visit(overloaded{
                        [](const LInt& i) { return i.value.decimal(); },
                        [](const LFloat& f) { return Num_lit::decimal(f.value); },
                        [](const LChar& c) { return quoted(Utf8::encode(c.code_point), '\''); },
                        [](const LString& s) { return quoted(s.text, '"'); },
                    },
                    l);
}

namespace {

// The desc under any parenthesis wrappers: what ungroup_ty and ungroup_pat would give,
// without making a node (the printers read only the desc).
const TypeDesc& peel(const SurfaceType& t) {
  // Following raw pointers takes no new reference, so the result is valid only while the caller's
  // tree is alive. It is never a TParen, however many are nested.
  const Located<TypeDesc>* n = t.get();
  while (const auto* g = std::get_if<TParen>(&n->desc)) n = g->inner.get();
  return n->desc;
}

const PatternDesc& peel(const SurfacePattern& p) {
  const Located<PatternDesc>* n = p.get();
  while (const auto* g = std::get_if<PParen>(&n->desc)) n = g->inner.get();
  return n->desc;
}

template <typename T, typename F>
void sep_by(const std::vector<T>& xs, std::string_view sep, F f) {
  for (size_t i = 0; i < xs.size(); ++i) {
    // The separator goes before each element but the first, so an empty list prints nothing.
    if (i) out(sep);
    f(xs[i]);
  }
}

}  // namespace

void pp_ty(const SurfaceType& t) {
  SurfaceType cur = t;
  // Walking the codomain in a loop keeps a long arrow chain from deepening the stack. The domain
  // is printed one level down, so (a -> b) -> c keeps its parentheses while a -> (b -> c) comes
  // out as a -> b -> c.
  while (const auto* a = std::get_if<TArrow>(&peel(cur))) {
    pp_ty_app(a->domain);
    out(" -> ");
    cur = a->codomain;
  }
  pp_ty_app(cur);
}

void pp_ty_app(const SurfaceType& t) {
  // Recursion among the three type printers always comes back through this function, so this one
  // check bounds them all.
  check_walk_depth(t->span);
  if (const auto* a = std::get_if<TApp>(&peel(t))) {
    // For f applied to a and then b, the outer node's head is "f a", so the recursion writes that
    // first and b follows. An argument that is itself an application is parenthesised by the atom
    // printer, giving f (g a).
    pp_ty_app(a->head);
    out(" ");
    pp_ty_atom(a->arg);
    return;
  }
  pp_ty_atom(t);
}

void pp_ty_atom(const SurfaceType& t) {
  std::visit(overloaded{
                 [](const TWild&) { out("_"); },
                 [](const TCon& c) { out(c.name); },
                 [](const TVar& v) { out(v.name); },
                 [&](const TApp&) {
                   out("(");
                   // The same node is passed again, not a child. This does not loop, because the
                   // application level handles a TApp itself before it would reach the atom level;
                   // an arrow is likewise taken by the loop in pp_ty.
                   pp_ty(t);
                   out(")");
                 },
                 [&](const TArrow&) {
                   out("(");
                   pp_ty(t);
                   out(")");
                 },
                 [](const TTuple& tu) {
                   out("(");
                   sep_by(tu.elems, ", ", pp_ty);
                   out(")");
                 },
                 [](const TParen& g) { pp_ty_atom(g.inner); },  // peel leaves none
                 [](const TKinded& k) {
                   out("(");
                   out(k.var);
                   out(" : ");
                   pp_ty(k.kind);
                   out(")");
                 },
                 [](const TQual& q) {
                   pp_constraints(q.constraints);
                   out(" => ");
                   pp_ty(q.body);
                 },
                 [](const TForall& f) {
                   out("forall ");
                   sep_by(f.vars, " ", [](const std::string& v) { out(v); });
                   out(". ");
                   pp_ty(f.body);
                 },
                 [](const TWith& w) {
                   pp_ty(w.ty);
                   out(" with ");
                   sep_by(w.effects, ", ", pp_ty);
                 },
             },
             peel(t));
}

void pp_constraints(const std::vector<Constraint>& cs) {
  sep_by(cs, ", ", [](const Constraint& c) {
    out(c.class_name.text);
    for (const auto& a : c.args) {
      out(" ");
      out(con_arg_text(a));
    }
  });
}

void pp_pat(const SurfacePattern& p) {
  // Nested patterns come back here even through pp_pat_atom, so the check covers both pattern
  // printers.
  check_walk_depth(p->span);
  std::visit(overloaded{
                 [](const PWild&) { out("_"); },
                 [](const PInt& i) { out(i.value.decimal()); },
                 [](const PFloat& f) { out(Num_lit::decimal(f.value)); },
                 [](const PVar& v) { out(v.name); },
                 [](const PCon& c) {
                   const std::string& name = c.con.text;
                   // Infix form needs exactly two arguments; with any other count an operator
                   // constructor is written in front like a named one. Operands print at argument
                   // level, so with a constructor named :: a nested right side comes out as x ::
                   // (y :: zs).
                   if (c.args.size() == 2 && Qname::is_operator_name(name)) {
                     pp_pat_atom(c.args[0]);
                     out(" ");
                     out(name);
                     out(" ");
                     pp_pat_atom(c.args[1]);
                     return;
                   }
                   out(name);
                   for (const auto& a : c.args) {
                     out(" ");
                     pp_pat_atom(a);
                   }
                 },
                 [](const PTuple& t) {
                   out("(");
                   sep_by(t.elems, ", ", pp_pat);
                   out(")");
                 },
                 [](const PList& l) {
                   out("[");
                   sep_by(l.elems, ", ", pp_pat);
                   out("]");
                 },
                 [](const PParen& g) { pp_pat(g.inner); },
                 [](const PString& s) { out(quoted(s.text, '"')); },
                 [](const PChar& c) { out(quoted(Utf8::encode(c.code_point), '\'')); },
                 [](const PAs& a) {
                   out(a.name);
                   out("@");
                   // The name binds to a single atom, so a constructor with arguments under it
                   // gets parentheses, as in p@(Some x).
                   pp_pat_atom(a.inner);
                 },
                 [](const PAnnot& a) {
                   out("(");
                   pp_pat(a.pat);
                   out(" : ");
                   pp_ty(a.ty);
                   out(")");
                 },
                 [](const PRecord& r) {
                   out("{ ");
                   sep_by(r.fields, ", ", [](const std::pair<std::string, SurfacePattern>& f) {
                     out(f.first);
                     out(" = ");
                     pp_pat(f.second);
                   });
                   out(" }");
                 },
             },
             p->desc);
}

void pp_pat_atom(const SurfacePattern& p) {
  // The choice is made on the pattern under its source parentheses, since a wrapper would hide a
  // constructor or as-pattern. Printing p itself is still right, because pp_pat passes through
  // PParen silently: ((Some x)) comes out with one pair, and a constructor without arguments with
  // none.
  const PatternDesc& d = peel(p);
  const auto* c = std::get_if<PCon>(&d);
  if ((c && !c->args.empty()) || std::holds_alternative<PAs>(d)) {
    out("(");
    pp_pat(p);
    out(")");
    return;
  }
  pp_pat(p);
}

}  // namespace zorv::Pretty
