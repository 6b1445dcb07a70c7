// Redundant parentheses: the parenthesised groups of a program whose content would be read
// the same way without them, with an explanation for the learner. Expressions are judged
// after operator fixity resolution, so every binary operator use is an application.
#include <algorithm>

#include "analysis/analysis.h"
#include "analysis/decl_wrappers.h"
#include "desugar/fixity.h"
#include "errors/catalog.h"
#include "support/big_stack.h"
#include "support/strf.h"
#include "surface/surface_children.h"

namespace zorv::Analysis {

using namespace Surface;

namespace {

// Decides which groups could go by comparing two numbers: how tightly the content binds and how
// tightly the place around the group requires it to bind. redundant_parens resolves the operators,
// then runs Paren_walk over the result, which hands each node the context of its position and
// records a mark when content level >= required level. severe_parens first runs the cheaper
// Atom_paren_scan on the unresolved tree and pays for resolution only if that scan reports a
// possible group around an atom; it then keeps the atomic marks. Expressions use levels 0 to 11,
// types and patterns a scale of their own from 0 to 2.
constexpr int atom_level = 11;
// Just high enough for an operand: beside a precedence 9 operator, the strictest side requires 9 +
// 1 = 10, so the parentheses of (f x) are redundant there too.
constexpr int application_level = 10;

// An operator name: non-empty, not starting with an ASCII letter, a digit or "_".
bool symbolic(const std::string& name) {
  // Keeps name[0] below from being read on an empty name, which then counts as an ordinary
  // identifier.
  if (name.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(name[0]);
  // A byte of 128 or more lies in none of the ranges, so a name starting with a non-ASCII
  // character is symbolic.
  return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
}

// The pointers borrow from the expression given to binary_app and own nothing, so a Binary_app
// must not outlive that tree.
struct Binary_app {
  const std::string* op;
  const SurfaceExpr* left;
  const SurfaceExpr* right;
};

// op l r, written l op r, as fixity resolution builds it.
std::optional<Binary_app> binary_app(const SurfaceExpr& e) {
  // a + b arrives as EApp(EApp(+, a), b): the outer node holds the right operand and the inner one
  // the left.
  const auto* outer = std::get_if<EApp>(&e->desc);
  if (!outer) return std::nullopt;
  const auto* inner = std::get_if<EApp>(&outer->fn->desc);
  if (!inner) return std::nullopt;
  // Stays null when the head is neither a variable nor a constructor, which then makes the node an
  // ordinary application.
  const std::string* name = nullptr;
  if (const auto* v = std::get_if<EVar>(&inner->fn->desc)) name = &v->name.str();
  if (const auto* c = std::get_if<ECon>(&inner->fn->desc)) name = &c->name.str();
  // f x y has exactly the same two-level shape, so the spelling of the head is what tells an
  // operator use from a call with two arguments.
  if (!name || !symbolic(*name)) return std::nullopt;
  return Binary_app{name, &inner->arg, &outer->arg};
}

// The position an expression is read in. Function also serves the operand of a negation, and
// Argument the left side of an equality that has no right side, because they require the same
// levels.
enum class Expr_ctx_kind { Top, Function, Argument, Operand };

// What Paren_walk passes down with an expression. A default-constructed one means Top; fixity and
// left carry meaning for Operand alone, and the other kinds fill them with defaults that
// required() does not read.
struct Expr_ctx {
  Expr_ctx_kind kind = Expr_ctx_kind::Top;
  std::string op;  // Operand only
  OperatorFixity fixity = Fixity::default_fixity;
  bool left = true;
};

// There is no entry for the right of an arrow, because type_form judges it as Top.
enum class Type_ctx { Top, Arrow_left, App_function, App_argument, Opaque };
enum class Pattern_ctx { Top, Argument };

// The least type_level that makes a group redundant in each place. Opaque asks for 3, above the
// highest level of 2, so a group directly in such a place is left alone.
int type_required(Type_ctx c) {
  switch (c) {
    case Type_ctx::Top: return 0;
    case Type_ctx::Arrow_left: return 1;
    case Type_ctx::App_function: return 1;
    case Type_ctx::App_argument: return 2;
    case Type_ctx::Opaque: return 3;
  }
  // Falls back to the strictest answer, which yields no mark.
  return 3;
}

// 2 for an atom, 1 for an application, 0 for arrows and the other open forms. Left of an arrow 1
// is required, so (List a) -> b loses its parentheses while (a -> b) -> c keeps them. The visit
// has no catch-all, so a new type node fails to compile until it is given a level.
int type_level(const SurfaceType& t) {
  return std::visit(overloaded{
                        [](const TWild&) { return 2; }, [](const TCon&) { return 2; },
                        [](const TVar&) { return 2; }, [](const TTuple&) { return 2; },
                        [](const TParen&) { return 2; }, [](const TApp&) { return 1; },
                        [](const TArrow&) { return 0; }, [](const TKinded&) { return 0; },
                        [](const TQual&) { return 0; }, [](const TForall&) { return 0; },
                        [](const TWith&) { return 0; },
                    },
                    t->desc);
}

// A constructor is an atom only without arguments: Nothing gives 2, Just x gives 1. Tuples, lists
// and negative literals also come out as 2 here, so callers must ask has_own_syntax before calling
// a group around them redundant.
int pattern_level(const SurfacePattern& p) {
  return std::visit(overloaded{
                        [](const PCon& c) { return c.args.empty() ? 2 : 1; },
                        [](const PAs&) { return 1; }, [](const PAnnot&) { return 1; },
                        [](const auto&) { return 2; },
                    },
                    p->desc);
}

// A tuple, a list or a negative literal: parentheses around it are its own syntax.
bool has_own_syntax(const SurfacePattern& p) {
  // Without this test the group in f (-1) would be marked, since pattern_level rates a literal as
  // an atom.
  if (const auto* i = std::get_if<PInt>(&p->desc)) return i->value.is_negative();
  if (const auto* f = std::get_if<PFloat>(&p->desc)) return f->value < 0.0;
  return std::holds_alternative<PTuple>(p->desc) || std::holds_alternative<Surface::PList>(p->desc);
}

// How tightly an expression binds, atom_level for an atom; a binary application reads its
// operator's precedence in `env`.
int expr_level(const FixityEnv& env, const SurfaceExpr& e) {
  // Forms that extend as far right as they can, such as a lambda or a let, get 0, which satisfies
  // a Top context but not an argument. There is no catch-all, so adding an expression node forces
  // a choice of level here.
  return std::visit(overloaded{
                        [&](const EApp&) {
                          // Must come before the application answer, because an operator use is an
                          // EApp as well: with + at precedence 6, a + b gives 6 and f x gives 10.
                          if (auto b = binary_app(e)) return Fixity::lookup(env, *b->op).precedence;
                          return application_level;
                        },
                        [&](const EEqualsOp&) { return 9; },
                        [&](const EMarked& m) { return expr_level(env, m.expr); },
                        [](const ELit&) { return atom_level; }, [](const EVar&) { return atom_level; },
                        [](const EKnown&) { return atom_level; }, [](const ECon&) { return atom_level; },
                        [](const EQualVar&) { return atom_level; }, [](const EParen&) { return atom_level; },
                        [](const EList&) { return atom_level; }, [](const ERange&) { return atom_level; },
                        [](const EHole&) { return atom_level; }, [](const EForeign&) { return atom_level; },
                        [](const ERecord&) { return atom_level; },
                        [](const ERecordUpdate&) { return atom_level; },
                        [](const EComprehension&) { return atom_level; },
                        [](const ETuple&) { return atom_level; }, [](const ESection&) { return atom_level; },
                        [](const ELambda&) { return 0; }, [](const ELet&) { return 0; },
                        [](const EOpChain&) { return 0; }, [](const ENeg&) { return 0; },
                        [](const ECase&) { return 0; }, [](const EAnnot&) { return 0; },
                        [](const EKeyword&) { return 0; }, [](const EBlock&) { return 0; },
                        [](const EDo&) { return 0; }, [](const EWhere&) { return 0; },
                        [](const EHandle&) { return 0; }, [](const EWhile&) { return 0; },
                        [](const EFor&) { return 0; }, [](const EGuarded&) { return 0; },
                    },
                    e->desc);
}

// Good for one program: marks accumulate and are not cleared. The expression, type, pattern and
// declaration methods each check the stack on entry, then recurse into one another; the first
// three compare a group with its context before going into its content.
class Paren_walk {
 public:
  // A locale other than French gets the English explanations.
  Paren_walk(errors::Locale language, FixityEnv env) : fr_(language == errors::Locale::Fr), env_(std::move(env)) {}

  std::vector<Paren_mark> marks;  // in the order found

  // The entry expression is optional and is judged like the body of an equation, after the
  // declarations, so its marks are the last recorded.
  void program(const SurfaceProgram& p) {
    for (const SurfaceDecl& d : p.decls) decl(d);
    if (p.entry) expr(Expr_ctx{}, p.entry);
  }

 private:
  bool fr_;
  FixityEnv env_;  // with the program's own fixity declarations

  // Called on entry to each recursive step. With less than 128 KiB of stack left it throws, and
  // nothing here catches that: the caller of redundant_parens gets the exception and no partial
  // list.
  static void room() {
    if (!Big_stack::has_room(128 * 1024)) throw Colouring_too_deep();
  }

  // The span's stop is exclusive and the mark's second offset is not: a group (a) covering 4 up to
  // 7 is recorded as 4 and 6, the places of its two parentheses. The untouched span goes along for
  // severe_parens to return.
  void mark(const Span& group, std::string explanation, bool atomic) {
    marks.push_back(Paren_mark{group.start.offset, group.stop.offset - 1, std::move(explanation), atomic, group});
  }

  std::string q(const std::string& op) const { return fr_ ? "« " + op + " »" : "'" + op + "'"; }

  int level(const SurfaceExpr& e) const { return expr_level(env_, e); }

  // The least expr_level whose parentheses can go in this context. An Operand depends on the side:
  // with - left-associative at 6, the left side requires 6 and the right side 7, so (a - b) - c is
  // marked and a - (b - c) is not.
  static int required(const Expr_ctx& c) {
    switch (c.kind) {
      case Expr_ctx_kind::Top: return 0;
      case Expr_ctx_kind::Function: return application_level;
      case Expr_ctx_kind::Argument: return atom_level;
      case Expr_ctx_kind::Operand: {
        // True on the side towards which the operator groups by itself. A non-associative operator
        // has no such side, so both of its operands must bind strictly tighter.
        const bool with_grain = (c.left && c.fixity.assoc == Fixity::Assoc::Left) ||
                                (!c.left && c.fixity.assoc == Fixity::Assoc::Right);
        return with_grain ? c.fixity.precedence : c.fixity.precedence + 1;
      }
    }
    // Falls back to accepting atoms alone.
    return atom_level;
  }

  // The words fit the sentence at the end of explain, which is why the French ones carry their
  // preposition.
  std::string assoc_word(Fixity::Assoc a) const {
    switch (a) {
      case Fixity::Assoc::Left: return fr_ ? "à gauche" : "left";
      case Fixity::Assoc::Right: return fr_ ? "à droite" : "right";
      case Fixity::Assoc::NonAssoc: return fr_ ? "non associatif" : "non";
    }
    return "";
  }

  // Presumes that expr has already found content_level >= required(c); the cases below are told
  // apart by elimination on that basis and would give a false reason for a group that is needed.
  std::string explain(const Expr_ctx& c, const SurfaceExpr& content, int content_level) const {
    switch (c.kind) {
      case Expr_ctx_kind::Top:
        return fr_ ? "À ce niveau, les parenthèses n'entourent rien qui en ait besoin."
                   : "At this level, the parentheses don't enclose anything that needs them.";
      case Expr_ctx_kind::Function:
        return fr_ ? "Ces parenthèses ne sont pas nécessaires ici." : "These parentheses aren't needed here.";
      case Expr_ctx_kind::Argument:
        return fr_ ? "Argument déjà atomique : les parenthèses sont superflues."
                   : "The argument is already atomic: the parentheses are redundant.";
      case Expr_ctx_kind::Operand: break;
    }
    // An atom is settled first, since the remaining reasons all speak of one construct binding
    // tighter than another.
    if (content_level == atom_level)
      return fr_ ? "Valeur simple : les parenthèses autour ne changent rien."
                 : "A simple value: the parentheses around it change nothing.";
    const auto inner = binary_app(content);
    // (f x) + 1 ends here: its content is an application at level 10, not an operator use.
    if (!inner)
      return fr_ ? strf("L'application est plus prioritaire que %s : les parenthèses sont superflues.", q(c.op).c_str())
                 : strf("Application binds tighter than %s: the parentheses are redundant.", q(c.op).c_str());
    // Read from the same table as the level that let the group through, so the numbers shown to
    // the learner agree with the decision.
    const int inner_prec = Fixity::lookup(env_, *inner->op).precedence;
    // With * at 7 and + at 6, (a * b) + c is explained by 7 > 6.
    if (inner_prec > c.fixity.precedence)
      return fr_ ? strf("%s (priorité %d) est plus prioritaire que %s (priorité %d) : il est évalué d'abord, donc les "
                        "parenthèses sont superflues.",
                        q(*inner->op).c_str(), inner_prec, q(c.op).c_str(), c.fixity.precedence)
                 : strf("%s (precedence %d) binds tighter than %s (precedence %d): it is evaluated first, so the "
                        "parentheses are redundant.",
                        q(*inner->op).c_str(), inner_prec, q(c.op).c_str(), c.fixity.precedence);
    // Only equal precedence is left at this point, and required() lets that through only on the
    // side the operator groups towards. (a + b) + c with a left-associative + is the typical case.
    const std::string word = assoc_word(c.fixity.assoc);
    return fr_ ? strf("%s est associatif %s : « a %s b %s c » se groupe déjà ainsi, sans parenthèses.", q(c.op).c_str(),
                      word.c_str(), c.op.c_str(), c.op.c_str())
               : strf("%s is %s-associative: 'a %s b %s c' already groups this way, without parentheses.",
                      q(c.op).c_str(), word.c_str(), c.op.c_str(), c.op.c_str());
  }

  // Looks the operator up in the table that includes the file's own declarations, so a fixity
  // declared in the program changes which of its groups are redundant.
  Expr_ctx operand(const std::string& op, bool left) const {
    return Expr_ctx{Expr_ctx_kind::Operand, op, Fixity::lookup(env_, op), left};
  }

  // Reads only the bodies of local equations. Parentheses in a local function's parameters or in a
  // local signature get no mark, unlike those at top level, which go through decl.
  void local_bodies(const std::vector<SurfaceDecl>& decls) {
    for (const SurfaceDecl& d : decls) {
      if (const auto* eq = std::get_if<DEquation>(&without_once(d)->desc)) expr(Expr_ctx{}, eq->body);
    }
  }

  // Each statement's expression stands alone, so it starts again from Top whatever surrounds the
  // block.
  void stmts(const std::vector<SurfaceStmt>& ss) {
    for (const SurfaceStmt& st : ss)
      std::visit(overloaded{
                     [&](const SDefs& d) { local_bodies(d.decls); },
                     [&](const SBind& x) { expr(Expr_ctx{}, x.expr); },
                     [&](const SExpr& x) { expr(Expr_ctx{}, x.expr); },
                     [&](const SVar& v) { expr(Expr_ctx{}, v.init); },
                     [&](const SAssign& a) { expr(Expr_ctx{}, a.value); },
                 },
                 st);
  }

  // Groups are handled first, then operator uses, then the other nodes. The order matters: an
  // operator use is also an EApp and would otherwise be judged as a call.
  void expr(const Expr_ctx& ctx, const SurfaceExpr& e) {
    room();
    if (const auto* p = std::get_if<EParen>(&e->desc)) {
      // The level of the content, not of the group, which would itself count as an atom.
      const int l = level(p->inner);
      // An update `r { x := 1 }` groups as an atom, but it does not read as one: around it,
      // the parentheses help and are not worth a lint.
      const bool reads_as_atom = l == atom_level && !std::holds_alternative<ERecordUpdate>(p->inner->desc);
      // f (g x) stays unmarked, 10 against the 11 an argument requires, while (f x) y is marked,
      // 10 against 10. The last argument decides whether severe_parens will report the group.
      if (l >= required(ctx)) mark(e->span, explain(ctx, p->inner, l), reads_as_atom);
      // The content keeps the outer context, as if the group were gone. In ((a + b)) * c the outer
      // pair holds a group, an atom, and is marked; the inner pair holds a + b, level 6 against
      // the 7 that * requires, and is kept. One needed pair therefore remains.
      expr(ctx, p->inner);  // doubled parentheses get a mark each
      return;
    }
    // Each operand is judged against the operator and its own side. Through the EApp case below,
    // the left operand would instead be held to the level of a function argument.
    if (auto b = binary_app(e)) {
      expr(operand(*b->op, true), *b->left);
      expr(operand(*b->op, false), *b->right);
      return;
    }
    const Expr_ctx top;
    std::visit(overloaded{
                   [&](const EApp& a) {
                     // f x y is (f x) y in the tree, so a function position accepts an application
                     // without parentheses.
                     expr(Expr_ctx{Expr_ctx_kind::Function, "", Fixity::default_fixity, true}, a.fn);
                     // An argument must be an atom, or its words would be read as further
                     // arguments of the same function.
                     expr(Expr_ctx{Expr_ctx_kind::Argument, "", Fixity::default_fixity, true}, a.arg);
                   },
                   [&](const EEqualsOp& q) {
                     // Either side may be absent. With both present the node is judged like any
                     // binary operator.
                     if (q.eq.left && q.eq.right) {
                       expr(operand("=", true), *q.eq.left);
                       expr(operand("=", false), *q.eq.right);
                     } else if (q.eq.left) {
                       // With a left side alone, only a group around an atom is marked.
                       expr(Expr_ctx{Expr_ctx_kind::Argument, "", Fixity::default_fixity, true}, *q.eq.left);
                     } else if (q.eq.right) {
                       // With a right side alone, that side is read as a standalone expression.
                       expr(top, *q.eq.right);
                     }
                   },
                   [&](const EWhere& w) {
                     // The body takes over the context of the whole node, while the local
                     // definitions start from Top.
                     expr(ctx, w.body);
                     local_bodies(w.decls);
                   },
                   [&](const EHandle& h) {
                     // As with EWhere, the handled body inherits the context; the clause bodies
                     // are independent of it.
                     expr(ctx, h.body);
                     for (const SurfaceHandlerClause& c : h.clauses)
                       std::visit(overloaded{
                                      [&](const HOp& op) {
                                        for (const SurfacePattern& x : op.args) pattern(Pattern_ctx::Top, x);
                                        expr(top, op.body);
                                      },
                                      [&](const HReturn& r) {
                                        pattern(Pattern_ctx::Top, r.pat);
                                        expr(top, r.body);
                                      },
                                  },
                                  c);
                   },
                   // A negation's operand is read at application level: -(a + b) needs them.
                   [&](const ENeg& n) {
                     // -(f x) is marked, 10 against 10; -(a * b) with * at 7 is not.
                     expr(Expr_ctx{Expr_ctx_kind::Function, "", Fixity::default_fixity, true}, n.operand);
                   },
                   [&](const EBlock& x) { stmts(x.stmts); },
                   [&](const EDo& x) { stmts(x.stmts); },
                   [&](const EComprehension& x) { stmts(x.stmts); },
                   // Every other node: its sub-expressions and patterns, each read on its own.
                   [&](const auto&) {
                     // This is how the elements of a list or the branches of a case are reached:
                     // the group in [(a + b), c] is marked because an element stands alone.
                     // Children that are neither expressions nor patterns are passed over, so
                     // types written inside expressions are not judged.
                     each_child(e, overloaded{
                                       [&](const SurfaceExpr& x) { expr(top, x); },
                                       [&](const SurfacePattern& x) { pattern(Pattern_ctx::Top, x); },
                                       [](const auto&) {},
                                   });
                   },
               },
               static_cast<const ExprDesc::Base&>(e->desc));
  }

  // The counterpart of expr for types, with one difference: the content goes to type_form and not
  // back here, so doubled parentheses give at most one mark, on the outermost pair.
  void type(Type_ctx ctx, const SurfaceType& t) {
    room();
    if (std::holds_alternative<TParen>(t->desc)) {
      SurfaceType content = ungroup_ty(t);
      // Parentheses around a tuple belong to the tuple, so they are not judged, but its elements
      // still are.
      if (!std::holds_alternative<TTuple>(content->desc)) {
        const int l = type_level(content);
        if (l >= type_required(ctx)) {
          std::string why;
          // Below level 2, a group left of an arrow can only be an application, since 1 is
          // required there. That is what makes the second explanation true.
          if (l == 2)
            why = fr_ ? "Ce type est déjà atomique : les parenthèses sont superflues."
                      : "This type is already atomic: the parentheses are redundant.";
          else if (ctx == Type_ctx::Arrow_left)
            why = fr_ ? "L'application de type est plus prioritaire que la flèche -> : les parenthèses sont superflues."
                      : "Type application binds tighter than the arrow ->: the parentheses are redundant.";
          else
            why = fr_ ? "La flèche -> groupe déjà à droite : ces parenthèses sont superflues."
                      : "The arrow -> already groups to the right: these parentheses are redundant.";
          mark(t->span, std::move(why), l == 2);
        }
      }
      type_form(ctx, content);
      return;
    }
    type_form(ctx, t);
  }

  // The context parameter goes unread: each child's context follows from the shape of its parent
  // alone.
  void type_form(Type_ctx, const SurfaceType& t) {
    std::visit(overloaded{
                   [&](const TApp& a) {
                     // Type application nests to the left like a call, so the head accepts an
                     // application and the argument only an atom.
                     type(Type_ctx::App_function, a.head);
                     type(Type_ctx::App_argument, a.arg);
                   },
                   [&](const TArrow& a) {
                     type(Type_ctx::Arrow_left, a.domain);
                     // An arrow groups to the right, so its codomain accepts another arrow: a ->
                     // (b -> c) is marked, 0 against 0.
                     type(Type_ctx::Top, a.codomain);
                   },
                   [&](const TTuple& x) {
                     for (const SurfaceType& e : x.elems) type(Type_ctx::Top, e);
                   },
                   [&](const TKinded& x) { type(Type_ctx::Opaque, x.kind); },
                   [&](const TQual& x) { type(Type_ctx::Opaque, x.body); },
                   [&](const TForall& x) { type(Type_ctx::Opaque, x.body); },
                   [&](const TWith& x) {
                     // Opaque spares only the group placed directly here. One further in gets a
                     // context of its own: in (List (a)) the outer pair stays unmarked and the
                     // pair around a is marked.
                     type(Type_ctx::Opaque, x.ty);
                     for (const SurfaceType& e : x.effects) type(Type_ctx::Opaque, e);
                   },
                   [&](const TParen&) {}, [&](const TWild&) {}, [&](const TCon&) {}, [&](const TVar&) {},
               },
               t->desc);
  }

  // Like type, marks a nest of groups at most once, because the content continues in pattern_form.
  void pattern(Pattern_ctx ctx, const SurfacePattern& p) {
    room();
    if (std::holds_alternative<PParen>(p->desc)) {
      SurfacePattern content = ungroup_pat(p);
      const bool own_syntax = has_own_syntax(content);
      const int l = pattern_level(content);
      // Standing alone, a pattern needs no parentheses at any level; as an argument it must be an
      // atom. f (Just x) keeps its pair, 1 against 2, and f (Nothing) gets a mark.
      if (!own_syntax && l >= (ctx == Pattern_ctx::Top ? 0 : 2)) {
        std::string why = l == 2 ? (fr_ ? "Ce motif est déjà atomique : les parenthèses sont superflues."
                                        : "This pattern is already atomic: the parentheses are redundant.")
                                 : (fr_ ? "Ici, le motif n'a pas besoin de parenthèses."
                                        : "The pattern doesn't need parentheses here.");
        mark(p->span, std::move(why), l == 2);
      }
      pattern_form(content);
      return;
    }
    pattern_form(p);
  }

  // Sets the context of each sub-pattern. Constructor arguments and the patterns inside PAs and
  // PAnnot must be atoms to go bare; elements of tuples and lists and record fields stand alone.
  void pattern_form(const SurfacePattern& p) {
    std::visit(overloaded{
                   [&](const PCon& c) {
                     for (const SurfacePattern& a : c.args) pattern(Pattern_ctx::Argument, a);
                   },
                   [&](const PTuple& t) {
                     for (const SurfacePattern& a : t.elems) pattern(Pattern_ctx::Top, a);
                   },
                   [&](const Surface::PList& l) {
                     for (const SurfacePattern& a : l.elems) pattern(Pattern_ctx::Top, a);
                   },
                   [&](const PAs& a) { pattern(Pattern_ctx::Argument, a.inner); },
                   [&](const PAnnot& a) { pattern(Pattern_ctx::Argument, a.pat); },
                   [&](const PRecord& r) {
                     for (const auto& f : r.fields) pattern(Pattern_ctx::Top, f.second);
                   },
                   [&](const auto&) {},
               },
               p->desc);
  }

  // Wrappers such as DPub and DOnce are seen through, and declarations inside an interface or an
  // implementation are treated exactly like top-level ones. Kinds not listed here contribute no
  // marks.
  void decl(const SurfaceDecl& d) {
    room();
    std::visit(overloaded{
                   [&](const DSig& s) { type(Type_ctx::Top, s.ty); },
                   [&](const DEquation& q) {
                     // Parameters follow the function name side by side, so each is held to the
                     // level of an argument.
                     for (const SurfacePattern& p : q.params) pattern(Pattern_ctx::Argument, p);
                     expr(Expr_ctx{}, q.body);
                   },
                   [&](const DData& x) {
                     // Constructor fields are written side by side as well: C (List a) keeps its
                     // parentheses, C (a) does not need them.
                     for (const ConDef& c : x.cons)
                       for (const SurfaceType& t : c.args) type(Type_ctx::App_argument, t);
                   },
                   [&](const DRecord& r) {
                     for (const auto& f : r.decl.fields) type(Type_ctx::Top, f.second);
                   },
                   [&](const DTypeAlias& a) { type(Type_ctx::Top, a.body); },
                   [&](const DNotation& n) { expr(Expr_ctx{}, n.decl.rhs); },
                   [&](const DInterface& i) {
                     for (const SurfaceDecl& m : i.decl.body) decl(m);
                   },
                   [&](const DImpl& i) {
                     for (const SurfaceDecl& m : i.decl.body) decl(m);
                   },
                   [&](const DPub& p) { decl(p.inner); },
                   [&](const DOnce& o) { decl(o.inner); },
                   [&](const auto&) {},
               },
               d->desc);
  }
};

// Whether a program may hold parentheses around an atom, read on the tree as parsed: fixity
// resolution makes no parentheses and changes the kind of no node but an operator chain
// (into an application) and a section, so a group around an atom after it is one around an
// atom, or around a chain of one operand, before it. Looked for everywhere, which is more
// than the judging walk visits; a tree too deep for the stack counts as holding one.
class Atom_paren_scan {
 public:
  // Keeps a reference, so the environment must outlive the scan.
  explicit Atom_paren_scan(const FixityEnv& env) : env_(env) {}

  // Once true, look returns at once for each remaining node, so the other flags then describe only
  // the part already read.
  bool found = false;
  // Whether a node that opens a nested scope of declarations was met, and whether the read
  // went deeper than `shallow_levels`.
  bool scopes = false;
  bool deep = false;
  // Exceeding this only sets deep; the scan goes on reading.
  static constexpr int shallow_levels = 256;

  // The call operators cover the four kinds of node, which lets the scan pass itself to each_child
  // as the visitor. The scope flag is set before look, whatever look then finds.
  void operator()(const SurfaceExpr& e) {
    const auto* p = std::get_if<EParen>(&e->desc);
    if (std::holds_alternative<EWhere>(e->desc) || std::holds_alternative<EBlock>(e->desc) ||
        std::holds_alternative<EDo>(e->desc) || std::holds_alternative<EComprehension>(e->desc))
      scopes = true;
    look(e, [&] { return p && may_be_atom(p->inner); });
  }
  // Same test as Paren_walk::pattern for an atomic mark. The context can be ignored, as level 2 is
  // enough in both.
  void operator()(const SurfacePattern& p) {
    look(p, [&] {
      if (!std::holds_alternative<PParen>(p->desc)) return false;
      const SurfacePattern content = ungroup_pat(p);
      return !has_own_syntax(content) && pattern_level(content) == 2;
    });
  }
  // Level 2 is enough in each type context but Opaque, so this may report a group that the judging
  // walk leaves unmarked. That costs severe_parens a full walk, not a wrong answer.
  void operator()(const SurfaceType& t) {
    look(t, [&] {
      if (!std::holds_alternative<TParen>(t->desc)) return false;
      const SurfaceType content = ungroup_ty(t);
      return !std::holds_alternative<TTuple>(content->desc) && type_level(content) == 2;
    });
  }
  // A declaration is never a group itself; it is only descended into.
  void operator()(const SurfaceDecl& d) {
    look(d, [] { return false; });
  }

 private:
  const FixityEnv& env_;

  // The node is such a group, or one of its descendants is.
  template <typename Node, typename Is_atom_group>
  void look(const Node& n, Is_atom_group&& is_atom_group) {
    if (found) return;
    // The stack is checked before the group test, because that test may recurse too.
    if (!Big_stack::has_room(128 * 1024) || is_atom_group()) {
      found = true;
      return;
    }
    // The declaration or entry at the root counts as level 1, so deep turns true at the 257th
    // nested node.
    if (++level_ > shallow_levels) deep = true;
    children(n);
    --level_;
  }
  int level_ = 0;

  // The children of a node, as each_child visits them: the cases most programs are made of
  // are read here without the shared traversal's call per child, every other through it.
  void children(const SurfaceExpr& e) {
    // A case added here must visit the same children as each_child would: one left out could hide
    // a group, and severe_parens would then return nothing for it.
    std::visit(overloaded{
                   [](const EVar&) {}, [](const ELit&) {}, [](const ECon&) {}, [](const EKnown&) {},
                   [&](const EApp& a) {
                     (*this)(a.fn);
                     (*this)(a.arg);
                   },
                   [&](const EParen& p) { (*this)(p.inner); },
                   [&](const EOpChain& c) {
                     // Only operands hold expressions; the operators between them have nothing to
                     // read.
                     for (const ChainItem& it : c.items)
                       if (const auto* o = std::get_if<COperand>(&it)) (*this)(o->expr);
                   },
                   [&](const ECase& c) {
                     (*this)(c.scrutinee);
                     for (const Branch& b : c.branches) {
                       (*this)(b.pat);
                       (*this)(b.body);
                     }
                   },
                   [&](const ELet& l) {
                     // The annotation is optional, and being a type it goes to the overload for
                     // types.
                     if (l.annot) (*this)(*l.annot);
                     (*this)(l.bound);
                     (*this)(l.body);
                   },
                   [&](const auto&) { each_child(e, *this); },
               },
               static_cast<const ExprDesc::Base&>(e->desc));
  }
  void children(const SurfacePattern& p) {
    std::visit(overloaded{
                   [](const PVar&) {}, [](const PWild&) {},
                   [&](const PCon& c) {
                     for (const SurfacePattern& a : c.args) (*this)(a);
                   },
                   [&](const PTuple& t) {
                     for (const SurfacePattern& a : t.elems) (*this)(a);
                   },
                   [&](const PParen& x) { (*this)(x.inner); },
                   [&](const auto&) { each_child(p, *this); },
               },
               static_cast<const PatternDesc::Base&>(p->desc));
  }
  void children(const SurfaceType& t) {
    std::visit(overloaded{
                   [](const TCon&) {}, [](const TVar&) {}, [](const TWild&) {},
                   [&](const TApp& a) {
                     (*this)(a.head);
                     (*this)(a.arg);
                   },
                   [&](const TArrow& a) {
                     (*this)(a.domain);
                     (*this)(a.codomain);
                   },
                   [&](const TTuple& x) {
                     for (const SurfaceType& e : x.elems) (*this)(e);
                   },
                   [&](const TParen& x) { (*this)(x.inner); },
                   [&](const auto&) { each_child(t, *this); },
               },
               static_cast<const TypeDesc::Base&>(t->desc));
  }
  void children(const SurfaceDecl& d) {
    // Signatures and equations are read directly, any other declaration through the shared
    // traversal.
    if (const auto* s = std::get_if<DSig>(&d->desc)) {
      (*this)(s->ty);
    } else if (const auto* q = std::get_if<DEquation>(&d->desc)) {
      for (const SurfacePattern& p : q->params) (*this)(p);
      (*this)(q->body);
    } else {
      each_child(d, *this);
    }
  }
  // Answers for the content of a group before resolution, leaning towards yes: a false yes costs
  // time, a false no loses a lint.
  bool may_be_atom(const SurfaceExpr& e) const {
    // Sees through the marker, as expr_level does.
    if (const auto* m = std::get_if<EMarked>(&e->desc)) return may_be_atom(m->expr);
    // An operand, an operator and an operand make three items, the shortest chain that becomes an
    // application. With fewer, the group may end up around a bare operand, as in (a).
    if (const auto* c = std::get_if<EOpChain>(&e->desc)) return c->items.size() < 3;
    // expr_level rates a section as an atom, but resolution changes its kind, so without this line
    // a group around a section would count as a find.
    if (std::holds_alternative<ESection>(e->desc)) return false;
    // A record update passes here although Paren_walk does not mark it as atomic; severe_parens
    // filters it out later.
    return expr_level(env_, e) == atom_level;
  }
};

// SCOPES_ABSENT as severe_parens describes it. The read begins with 64 MiB of stack or more
// and goes at most 256 levels deep, so that a walk of the same tree after it has room
// for every node.
bool may_hold_atom_parens(const SurfaceProgram& program, bool* scopes_absent) {
  // No fixities are needed: operators still sit in chains on this tree, and those are judged by
  // their number of items.
  const FixityEnv empty = Fixity::empty_env();
  Atom_paren_scan scan(empty);
  // Measured before the scan starts, while the stack is as free as the later walk will find it.
  const bool ample = Big_stack::has_room(size_t{64} << 20);
  for (const SurfaceDecl& d : program.decls) scan(d);
  if (program.entry) scan(program.entry);
  // The pointer may be null. A find rules the answer out because it stops the scan early, and a
  // scope could lie in the part not read.
  if (scopes_absent) *scopes_absent = ample && !scan.found && !scan.deep && !scan.scopes;
  return scan.found;
}

}  // namespace

std::vector<Paren_mark> redundant_parens(errors::Locale language, const FixityEnv& fixity,
                                         const SurfaceProgram& program) {
  // A program whose operators cannot be resolved gives an empty list, the same answer as one
  // without redundant groups.
  auto resolved = Fixity::resolve_program(Fixity_keep{}, fixity, program);
  if (!resolved) return {};
  // The fixities the resolution used: the file's declarations extend the environment.
  Paren_walk w(language, Fixity::extend_with_fixity(fixity, program.decls));
  w.program(resolved.value());
  // Reversed, so the mark found last comes first.
  return std::vector<Paren_mark>(w.marks.rbegin(), w.marks.rend());
}

std::vector<Span> severe_parens(const FixityEnv& fixity, const SurfaceProgram& program, bool* scopes_absent) {
  std::vector<Span> out;
  // Most programs have none: their operators need not be resolved to know it.
  if (!may_hold_atom_parens(program, scopes_absent)) return out;
  // The language affects only the explanations, which are dropped here, so a fixed one will do.
  for (const Paren_mark& m : redundant_parens(errors::Locale::En, fixity, program))
    if (m.atomic) out.push_back(m.span);
  // The marks come last first (the colouring's order): the lints go out in reading order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Span& a, const Span& b) { return a.start.offset < b.start.offset; });
  return out;
}

}  // namespace zorv::Analysis
