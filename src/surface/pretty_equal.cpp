// Pretty's structural equality: the comparison the formatter proves its output with.
#include "surface/pretty_equal.h"

#include "common/qname.h"
#include "support/big_stack.h"

namespace zorv::Pretty {

using namespace Surface;

namespace {

// Names equal by text, except the parser's binders of pattern bindings ("$pat$" + the
// token index + "#" + the pattern): their number follows the token position, which
// reformatting moves, so two of them are the same name when what follows the number is.
bool same_name(std::string_view a, std::string_view b) {
  // Identical texts are settled here, pattern binders with the same number included, so the prefix
  // work below runs only for names that differ.
  if (a == b) return true;
  const std::string_view pre = Qname::pattern_prefix;
  // Both names must carry the prefix. A pattern binder next to an ordinary name is a real
  // difference, whatever the rest of the text says.
  if (!a.starts_with(pre) || !b.starts_with(pre)) return false;
  // Drops the prefix and then the digits of the token index. The loop stops at the "#", so digits
  // that belong to the pattern survive: "$pat$12#p1" and "$pat$40#p1" both leave "#p1", while
  // "$pat$12#p2" leaves "#p2" and differs. The views point into the callers' strings and nothing
  // is copied.
  auto rest = [&](std::string_view s) {
    s.remove_prefix(pre.size());
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') s.remove_prefix(1);
    return s;
  };
  return rest(a) == rest(b);
}

// Only the text takes part; the position a located name carries is left out, because printing
// moves it.
bool same_name(const LocatedName& a, const LocatedName& b) { return same_name(a.text, b.text); }

// Pairwise comparison in order, shared by the list helpers below. Two lists with the same elements
// in another order are unequal, two empty lists are equal, and the first mismatch ends the walk.
template <typename T, typename F>
bool list_eq(const std::vector<T>& a, const std::vector<T>& b, F eq) {
  // This must come before the loop, which indexes b with a's bounds.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!eq(a[i], b[i])) return false;
  return true;
}

// Two absent values are equal, and an absent one differs from any present one.
template <typename T, typename F>
bool opt_eq(const std::optional<T>& a, const std::optional<T>& b, F eq) {
  if (a.has_value() != b.has_value()) return false;
  // Presence is known to agree here, so an empty a means b is empty too, and a full a means both
  // can be dereferenced.
  return !a || eq(*a, *b);
}

// These wrappers fix the element comparison and close the recursion: eq_ty calls tys_eq for a
// tuple's elements, which calls eq_ty again. The eq_ functions are declared in the header, so they
// can be named here ahead of their definitions.
bool tys_eq(const std::vector<SurfaceType>& a, const std::vector<SurfaceType>& b) { return list_eq(a, b, eq_ty); }
bool pats_eq(const std::vector<SurfacePattern>& a, const std::vector<SurfacePattern>& b) {
  return list_eq(a, b, eq_pat);
}
bool exprs_eq(const std::vector<SurfaceExpr>& a, const std::vector<SurfaceExpr>& b) {
  return list_eq(a, b, eq_expr);
}
// Statement order counts, as it does for declarations and branches; reordering two independent
// statements makes the lists unequal.
bool stmts_eq(const std::vector<SurfaceStmt>& a, const std::vector<SurfaceStmt>& b) {
  return list_eq(a, b, eq_stmt);
}
bool decls_eq(const std::vector<SurfaceDecl>& a, const std::vector<SurfaceDecl>& b) {
  return list_eq(a, b, eq_decl);
}
bool constraints_eq(const std::vector<Constraint>& a, const std::vector<Constraint>& b) {
  return list_eq(a, b, eq_constraint);
}
// Used for deriving lists, where the order of the names matters as well: a list of Eq then Show
// differs from one of Show then Eq.
bool names_eq(const std::vector<LocatedName>& a, const std::vector<LocatedName>& b) { return list_eq(a, b, ln_eq); }

bool opt_ty_eq(const std::optional<SurfaceType>& a, const std::optional<SurfaceType>& b) { return opt_eq(a, b, eq_ty); }
bool opt_expr_eq(const std::optional<SurfaceExpr>& a, const std::optional<SurfaceExpr>& b) {
  return opt_eq(a, b, eq_expr);
}

// Fields match by position, not by looking up the name: x = 1, y = 2 and y = 2, x = 1 are unequal.
// The comparison is a plain function pointer whose parameter type must agree with the fields' T,
// so eq_ty, eq_pat and eq_expr fit, but a lambda does not.
template <typename T>
bool fields_eq(const std::vector<std::pair<std::string, T>>& a, const std::vector<std::pair<std::string, T>>& b,
               bool (*eq)(const T&, const T&)) {
  return list_eq(a, b, [&](const auto& x, const auto& y) { return x.first == y.first && eq(x.second, y.second); });
}

bool con_arg_eq(const ConstraintArg& a, const ConstraintArg& b) {
  // The pattern of every variant comparison here: the alternatives must agree before the visit.
  // The visitor dispatches on a alone and fetches b's side with std::get, which throws
  // std::bad_variant_access if b holds something else.
  if (a.index() != b.index()) return false;
  return std::visit(overloaded{
                        [&](const CAVar& x) { return x.var == std::get<CAVar>(b).var; },
                        [&](const CAApp& x) {
                          const auto& y = std::get<CAApp>(b);
                          // The head is a located name, so it is compared with ln_eq; the
                          // variables are compared with plain equality, in order.
                          return ln_eq(x.head, y.head) && x.vars == y.vars;
                        },
                    },
                    a);
}

}  // namespace

// Arguments are matched by position, so swapping two arguments of a class with several parameters
// gives a different constraint.
bool eq_constraint(const Constraint& a, const Constraint& b) {
  return ln_eq(a.class_name, b.class_name) && list_eq(a.args, b.args, con_arg_eq);
}

// Each call strips grouping at its own level, and the recursion into children does the same
// further down, so parentheses at any depth drop out.
bool eq_ty(const SurfaceType& a0, const SurfaceType& b0) {
  // The recursion follows the depth of the tree. When no stack room is left the answer is false,
  // so a tree too deep to finish is reported as unequal, not as equal without a full comparison.
  // Callers therefore cannot read false as proof of a difference.
  if (!Big_stack::has_room()) return false;
  // The ungrouped handles are kept in named locals because a and b below are references into the
  // nodes they hold. After this step Int and (Int) arrive at the visit as the same alternative.
  const SurfaceType ua = ungroup_ty(a0);
  const SurfaceType ub = ungroup_ty(b0);
  const TypeDesc& a = ua->desc;
  const TypeDesc& b = ub->desc;
  if (a.index() != b.index()) return false;
  return std::visit(overloaded{
                        [](const TWild&) { return false; },
                        [&](const TCon& x) { return x.name == std::get<TCon>(b).name; },
                        [&](const TVar& x) { return x.name == std::get<TVar>(b).name; },
                        [&](const TApp& x) {
                          // An application holds one argument, so a type with several arguments is
                          // a chain nested in head, and each argument adds one level of recursion.
                          const auto& y = std::get<TApp>(b);
                          return eq_ty(x.head, y.head) && eq_ty(x.arg, y.arg);
                        },
                        [&](const TArrow& x) {
                          const auto& y = std::get<TArrow>(b);
                          return eq_ty(x.domain, y.domain) && eq_ty(x.codomain, y.codomain);
                        },
                        [&](const TTuple& x) { return tys_eq(x.elems, std::get<TTuple>(b).elems); },
                        [&](const TParen& x) { return eq_ty(x.inner, std::get<TParen>(b).inner); },  // ungrouped above
                        [&](const TKinded& x) {
                          // The variable is compared by name and the kind as a type of its own, so
                          // grouping inside the kind is ignored too.
                          const auto& y = std::get<TKinded>(b);
                          return x.var == y.var && eq_ty(x.kind, y.kind);
                        },
                        [&](const TQual& x) {
                          // Constraints are compared in written order before the body.
                          const auto& y = std::get<TQual>(b);
                          return constraints_eq(x.constraints, y.constraints) && eq_ty(x.body, y.body);
                        },
                        [&](const TForall& x) {
                          // Bound variables are compared by name, with no renaming: forall a. a ->
                          // a and forall b. b -> b are unequal, although they describe the same
                          // type. That suits a printer, which has to keep the names it was given.
                          const auto& y = std::get<TForall>(b);
                          return x.vars == y.vars && eq_ty(x.body, y.body);
                        },
                        [&](const TWith& x) {
                          // The effects form an ordered list, so the same effects written in
                          // another order do not match.
                          const auto& y = std::get<TWith>(b);
                          return eq_ty(x.ty, y.ty) && tys_eq(x.effects, y.effects);
                        },
                    },
                    a);
}

// Works as eq_ty does, with grouping stripped on entry at each level. Unlike a wildcard type, a
// wildcard pattern equals another wildcard pattern; a float pattern equals nothing, itself
// included, and makes any pattern around it unequal.
bool eq_pat(const SurfacePattern& a0, const SurfacePattern& b0) {
  if (!Big_stack::has_room()) return false;
  const SurfacePattern ua = ungroup_pat(a0);
  const SurfacePattern ub = ungroup_pat(b0);
  const PatternDesc& a = ua->desc;
  const PatternDesc& b = ub->desc;
  if (a.index() != b.index()) return false;
  return std::visit(overloaded{
                        [](const PWild&) { return true; },
                        [&](const PInt& x) { return x.value == std::get<PInt>(b).value; },
                        [](const PFloat&) { return false; },
                        [&](const PVar& x) { return x.name == std::get<PVar>(b).name; },
                        [&](const PCon& x) {
                          // The argument lists must have the same length, so a constructor applied
                          // to fewer patterns fails before any of them is compared.
                          const auto& y = std::get<PCon>(b);
                          return ln_eq(x.con, y.con) && pats_eq(x.args, y.args);
                        },
                        [&](const PTuple& x) { return pats_eq(x.elems, std::get<PTuple>(b).elems); },
                        [&](const PList& x) { return pats_eq(x.elems, std::get<PList>(b).elems); },
                        [&](const PParen& x) { return eq_pat(x.inner, std::get<PParen>(b).inner); },  // ungrouped above
                        [&](const PString& x) { return x.text == std::get<PString>(b).text; },
                        [&](const PChar& x) { return x.code_point == std::get<PChar>(b).code_point; },
                        [&](const PAs& x) {
                          // The name given to the whole match and the pattern under it must both
                          // agree.
                          const auto& y = std::get<PAs>(b);
                          return x.name == y.name && eq_pat(x.inner, y.inner);
                        },
                        [&](const PAnnot& x) {
                          // Crosses from patterns into types: a wildcard in the annotation makes
                          // the whole pattern unequal.
                          const auto& y = std::get<PAnnot>(b);
                          return eq_pat(x.pat, y.pat) && eq_ty(x.ty, y.ty);
                        },
                        [&](const PRecord& x) { return fields_eq(x.fields, std::get<PRecord>(b).fields, eq_pat); },
                    },
                    a);
}

// Unlike types and patterns, expressions are not ungrouped. EParen is an alternative like the
// others, so (x) against x already fails at the index check, and a printer that adds or drops a
// pair of parentheses is noticed.
bool eq_expr(const SurfaceExpr& ae, const SurfaceExpr& be) {
  if (!Big_stack::has_room()) return false;
  const ExprDesc& a = ae->desc;
  const ExprDesc& b = be->desc;
  if (a.index() != b.index()) return false;
  // Variables go through same_name and not plain equality, since a use of a pattern binding's
  // binder carries the token number in its text. The names of DEquation get the same treatment in
  // eq_decl; the two have to stay in step, or a reformatted pattern binding would match at its
  // definition and fail at its uses.
  return std::visit(
      overloaded{
          [&](const ELit& x) { return equal_modulo_spans(x.lit, std::get<ELit>(b).lit); },
          [&](const EVar& x) { return same_name(x.name, std::get<EVar>(b).name); },
          [&](const EKnown& x) { return x.name == std::get<EKnown>(b).name; },
          [&](const ECon& x) { return x.name == std::get<ECon>(b).name; },
          [&](const EQualVar& x) {
            // The path is compared as well as the name, so the same name reached through two
            // different paths is two expressions.
            const auto& y = std::get<EQualVar>(b);
            return x.path == y.path && x.name == y.name;
          },
          [&](const EApp& x) {
            // Calls are curried: f x y is an EApp whose fn is the EApp of f and x. A call with
            // many arguments thus recurses down fn, one level for each argument.
            const auto& y = std::get<EApp>(b);
            return eq_expr(x.fn, y.fn) && eq_expr(x.arg, y.arg);
          },
          [&](const ELambda& x) {
            // The binder's name counts, so \x -> x and \y -> y are unequal. An annotation present
            // on one side only is a difference too, even if the bodies match.
            const auto& y = std::get<ELambda>(b);
            return ln_eq(x.binder, y.binder) && opt_ty_eq(x.annot, y.annot) && eq_expr(x.body, y.body);
          },
          [&](const ELet& x) {
            // The bound expression is compared before the body, and a mismatch in the binder or
            // annotation skips both.
            const auto& y = std::get<ELet>(b);
            return ln_eq(x.binder, y.binder) && opt_ty_eq(x.annot, y.annot) && eq_expr(x.bound, y.bound) &&
                   eq_expr(x.body, y.body);
          },
          [&](const EOpChain& x) {
            // A chain is compared as the flat sequence it is stored as, with no fixity applied: a
            // + b is an operand, an operator and an operand, matched one by one.
            return list_eq(x.items, std::get<EOpChain>(b).items, [](const ChainItem& p, const ChainItem& q) {
              // The index check lets the last line assume an operator on both sides once get_if
              // has ruled out an operand. Operators are compared by text alone.
              if (p.index() != q.index()) return false;
              if (const auto* o = std::get_if<COperand>(&p)) return eq_expr(o->expr, std::get<COperand>(q).expr);
              return std::get<COperator>(p).op.text == std::get<COperator>(q).op.text;
            });
          },
          [&](const EParen& x) { return eq_expr(x.inner, std::get<EParen>(b).inner); },
          [&](const ENeg& x) { return eq_expr(x.operand, std::get<ENeg>(b).operand); },
          [&](const ECase& x) {
            // Branches are matched in order, since an earlier branch can take a value that a later
            // one would also match. The origin that an ECase also carries takes no part.
            const auto& y = std::get<ECase>(b);
            return eq_expr(x.scrutinee, y.scrutinee) &&
                   list_eq(x.branches, y.branches, [](const Branch& p, const Branch& q) {
                     return eq_pat(p.pat, q.pat) && eq_expr(p.body, q.body);
                   });
          },
          [&](const EAnnot& x) {
            const auto& y = std::get<EAnnot>(b);
            return eq_expr(x.expr, y.expr) && eq_ty(x.ty, y.ty);
          },
          [&](const EKeyword& x) {
            // The keyword must agree before the arguments are looked at, so two keyword forms with
            // the same arguments stay distinct.
            const auto& y = std::get<EKeyword>(b);
            return x.keyword == y.keyword && exprs_eq(x.args, y.args);
          },
          [&](const ETuple& x) { return exprs_eq(x.elems, std::get<ETuple>(b).elems); },
          [&](const ESection& x) {
            // The side matters because operator and operand alone do not settle the meaning: (/ 2)
            // and (2 /) share both.
            const auto& y = std::get<ESection>(b);
            return x.side == y.side && x.op.text == y.op.text && eq_expr(x.operand, y.operand);
          },
          [&](const EEqualsOp& x) {
            // Either operand may be missing. A missing left operand matches only a missing left
            // operand, so the operator with just its left side differs from the one with just its
            // right side.
            const auto& y = std::get<EEqualsOp>(b);
            return opt_expr_eq(x.eq.left, y.eq.left) && opt_expr_eq(x.eq.right, y.eq.right);
          },
          [&](const EList& x) { return exprs_eq(x.elems, std::get<EList>(b).elems); },
          [&](const ERange& x) {
            // A list of terms alone does not say which role each term plays: [1, 5 ..] and [1 ..
            // 5] both consist of 1 and 5. So the presence of the upper bound and of the second
            // element is compared separately, before the terms.
            const Range& p = x.range;
            const Range& q = std::get<ERange>(b).range;
            // The flag stored beside the upper bound says whether it is exclusive; it is compared
            // only when both ranges have a bound. The bound's expression itself is left to
            // range_terms.
            const bool same_bound = p.upto.has_value() == q.upto.has_value() && (!p.upto || p.upto->second == q.upto->second);
            return same_bound && p.then_.has_value() == q.then_.has_value() && exprs_eq(range_terms(p), range_terms(q));
          },
          [&](const EMarked& x) {
            // A marked expression may have no mark. Two without one go on to compare their
            // expressions, and one with a mark never equals one without.
            const auto& y = std::get<EMarked>(b);
            const bool same_mark = x.mark.has_value() == y.mark.has_value() && (!x.mark || x.mark->mark == y.mark->mark);
            return same_mark && eq_expr(x.expr, y.expr);
          },
          [&](const EHole& x) { return x.name == std::get<EHole>(b).name; },
          [&](const EGuarded& x) {
            // Guards are tried in order, so they are compared in order, both expressions of each
            // pair.
            return list_eq(x.guards, std::get<EGuarded>(b).guards, [](const Guard& p, const Guard& q) {
              return eq_expr(p.first, q.first) && eq_expr(p.second, q.second);
            });
          },
          [&](const EForeign& x) { return x.symbol == std::get<EForeign>(b).symbol; },
          [&](const ERecord& x) { return fields_eq(x.fields, std::get<ERecord>(b).fields, eq_expr); },
          [&](const ERecordUpdate& x) {
            // The updated fields are matched by position, under the same rule as the fields of a
            // record expression.
            const auto& y = std::get<ERecordUpdate>(b);
            return eq_expr(x.target, y.target) && fields_eq(x.fields, y.fields, eq_expr);
          },
          [&](const EBlock& x) { return stmts_eq(x.stmts, std::get<EBlock>(b).stmts); },
          [&](const EDo& x) { return stmts_eq(x.stmts, std::get<EDo>(b).stmts); },
          [&](const EComprehension& x) { return stmts_eq(x.stmts, std::get<EComprehension>(b).stmts); },
          [&](const EWhere& x) {
            // Local declarations go back through eq_decl, so one variant marker among them makes
            // the whole expression unequal.
            const auto& y = std::get<EWhere>(b);
            return eq_expr(x.body, y.body) && decls_eq(x.decls, y.decls);
          },
          [&](const EHandle& x) {
            // Clauses are matched in written order; an operation clause never equals a return
            // clause.
            const auto& y = std::get<EHandle>(b);
            return eq_expr(x.body, y.body) && list_eq(x.clauses, y.clauses, eq_hclause);
          },
          [](const EWhile&) { return false; },
          [](const EFor&) { return false; },
      },
      a);
}

// Has no stack check of its own: each alternative leads straight into eq_expr, eq_pat or eq_decl,
// which check before going deeper.
bool eq_stmt(const SurfaceStmt& a, const SurfaceStmt& b) {
  if (a.index() != b.index()) return false;
  return std::visit(overloaded{
                        [&](const SDefs& x) { return decls_eq(x.decls, std::get<SDefs>(b).decls); },
                        [&](const SBind& x) {
                          // If the patterns differ, the expression is not visited.
                          const auto& y = std::get<SBind>(b);
                          return eq_pat(x.pat, y.pat) && eq_expr(x.expr, y.expr);
                        },
                        [&](const SExpr& x) { return eq_expr(x.expr, std::get<SExpr>(b).expr); },
                        [&](const SVar& x) {
                          // This has the same shape as the assignment case below; the index check
                          // above is what keeps introducing a variable apart from assigning to
                          // one.
                          const auto& y = std::get<SVar>(b);
                          return ln_eq(x.var, y.var) && eq_expr(x.init, y.init);
                        },
                        [&](const SAssign& x) {
                          const auto& y = std::get<SAssign>(b);
                          return ln_eq(x.var, y.var) && eq_expr(x.value, y.value);
                        },
                    },
                    a);
}

// Like eq_stmt, relies on the pattern and expression comparisons it calls for the stack check.
bool eq_hclause(const SurfaceHandlerClause& a, const SurfaceHandlerClause& b) {
  if (a.index() != b.index()) return false;
  return std::visit(overloaded{
                        [&](const HOp& x) {
                          // The continuation's name is not compared.
                          const auto& y = std::get<HOp>(b);
                          // Argument patterns are matched by position, so their number has to
                          // agree as well.
                          return x.op == y.op && pats_eq(x.args, y.args) && eq_expr(x.body, y.body);
                        },
                        [&](const HReturn& x) {
                          // The pattern binds what the body uses, so a renamed variable already
                          // shows up here.
                          const auto& y = std::get<HReturn>(b);
                          return eq_pat(x.pat, y.pat) && eq_expr(x.body, y.body);
                        },
                    },
                    a);
}

// A constructor without an explicit result type matches only another without one, even if the
// written result would be the type it belongs to. Quantified variables are compared by name and
// order, as in a forall type.
bool eq_con(const ConDef& a, const ConDef& b) {
  return ln_eq(a.name, b.name) && a.forall_vars == b.forall_vars &&
         constraints_eq(a.gadt_constraints, b.gadt_constraints) && tys_eq(a.args, b.args) &&
         opt_ty_eq(a.result, b.result);
}

bool eq_decl(const SurfaceDecl& ad, const SurfaceDecl& bd) {
  // The same rule as in the other recursive comparisons: out of room means unequal. Declarations
  // nest through where blocks, interface and impl bodies, and the pub and once wrappers.
  if (!Big_stack::has_room()) return false;
  const DeclDesc& a = ad->desc;
  const DeclDesc& b = bd->desc;
  if (a.index() != b.index()) return false;
  // DPub and DOnce recurse into the declaration they wrap, so a public declaration never equals
  // the same one without its wrapper: the index check has already told them apart.
  return std::visit(
      overloaded{
          [&](const DSig& x) {
            // The signature's type is compared by eq_ty, so extra parentheses in it are ignored.
            const auto& y = std::get<DSig>(b);
            return ln_eq(x.name, y.name) && eq_ty(x.ty, y.ty);
          },
          [&](const DEquation& x) {
            const auto& y = std::get<DEquation>(b);
            // The name goes through same_name because a pattern binding is held under a binder
            // with a token number, and a formatted file puts that token elsewhere. Parameters are
            // matched by position.
            return same_name(x.name, y.name) && pats_eq(x.params, y.params) && eq_expr(x.body, y.body);
          },
          [](const DVariant&) { return false; },
          [&](const DData& x) {
            // Constructors are compared in order by eq_con. The opaque flag and the region
            // parameters are part of the declaration, so losing either in printing makes the two
            // unequal.
            const auto& y = std::get<DData>(b);
            return ln_eq(x.name, y.name) && x.params == y.params && names_eq(x.deriving, y.deriving) &&
                   x.opaque == y.opaque && x.region_params == y.region_params && list_eq(x.cons, y.cons, eq_con);
          },
          [&](const DDerive& x) {
            // Both lists are ordered: naming the same types or interfaces in another sequence
            // gives an unequal declaration.
            const auto& y = std::get<DDerive>(b);
            return x.type_names == y.type_names && x.iface_names == y.iface_names;
          },
          [&](const DFixity& x) {
            // Operators declared together keep their order; associativity and precedence have to
            // match exactly.
            const auto& y = std::get<DFixity>(b);
            return x.assoc == y.assoc && x.precedence == y.precedence && x.ops == y.ops;
          },
          [&](const DRecord& x) {
            // Field types go through eq_ty, while field names and their order must be the same.
            const RecordDecl& p = x.decl;
            const RecordDecl& q = std::get<DRecord>(b).decl;
            return ln_eq(p.name, q.name) && p.params == q.params && names_eq(p.deriving, q.deriving) &&
                   fields_eq(p.fields, q.fields, eq_ty);
          },
          [&](const DTypeAlias& x) {
            // Parameters are compared by name, so an alias with consistently renamed parameters is
            // still a different one.
            const auto& y = std::get<DTypeAlias>(b);
            return ln_eq(x.name, y.name) && x.params == y.params && eq_ty(x.body, y.body);
          },
          [&](const DNotation& x) {
            // Words and slots are separate alternatives, so a literal word x does not match a slot
            // named x. The right-hand side is visited only when all the pieces agree.
            const NotationDecl& p = x.decl;
            const NotationDecl& q = std::get<DNotation>(b).decl;
            const bool pieces = list_eq(p.pieces, q.pieces, [](const NotationPiece& u, const NotationPiece& v) {
              if (u.index() != v.index()) return false;
              if (const auto* w = std::get_if<NWord>(&u)) return w->text == std::get<NWord>(v).text;
              return std::get<NSlot>(u).name == std::get<NSlot>(v).name;
            });
            return pieces && eq_expr(p.rhs, q.rhs);
          },
          [&](const DAssocType& x) {
            // A declaration with a default differs from one without, whatever the default is.
            const AssocTypeDecl& p = x.decl;
            const AssocTypeDecl& q = std::get<DAssocType>(b).decl;
            return p.name == q.name && tys_eq(p.args, q.args) && opt_ty_eq(p.default_, q.default_);
          },
          [&](const DAssocEffect& x) {
            // The default is an optional list of types, so tys_eq serves as the element comparison
            // of opt_eq. An absent default and an empty list are therefore different.
            const AssocEffectDecl& p = x.decl;
            const AssocEffectDecl& q = std::get<DAssocEffect>(b).decl;
            return p.name == q.name && tys_eq(p.args, q.args) && opt_eq(p.default_, q.default_, tys_eq);
          },
          [&](const DInterface& x) {
            // Members in the body are whole declarations and recurse through eq_decl; reordering
            // them makes the interfaces unequal.
            const InterfaceDecl& p = x.decl;
            const InterfaceDecl& q = std::get<DInterface>(b).decl;
            return ln_eq(p.name, q.name) && p.params == q.params && constraints_eq(p.supers, q.supers) &&
                   decls_eq(p.body, q.body);
          },
          [&](const DEffect& x) {
            // Each operation is a name with its type, matched by position like record fields.
            const EffectDecl& p = x.decl;
            const EffectDecl& q = std::get<DEffect>(b).decl;
            return ln_eq(p.name, q.name) && p.params == q.params && p.region_params == q.region_params &&
                   fields_eq(p.ops, q.ops, eq_ty);
          },
          [&](const DImpl& x) {
            // The types the interface is implemented for are an ordered list, and the body
            // recurses through eq_decl.
            const ImplDecl& p = x.decl;
            const ImplDecl& q = std::get<DImpl>(b).decl;
            return ln_eq(p.iface, q.iface) && constraints_eq(p.constraints, q.constraints) &&
                   tys_eq(p.types, q.types) && decls_eq(p.body, q.body);
          },
          [&](const DModule& x) { return x.path == std::get<DModule>(b).path; },
          [&](const DNamespace& x) { return x.members == std::get<DNamespace>(b).members; },
          [&](const DImport& x) {
            // Path, alias and both name lists must agree; an import that lost its alias or a
            // hidden name is a different import.
            const ImportDecl& p = x.decl;
            const ImportDecl& q = std::get<DImport>(b).decl;
            return p.path == q.path && p.alias == q.alias && p.exposing == q.exposing && p.hiding == q.hiding;
          },
          [&](const DPub& x) { return eq_decl(x.inner, std::get<DPub>(b).inner); },
          [&](const DOnce& x) { return eq_decl(x.inner, std::get<DOnce>(b).inner); },
          [&](const DExport& x) { return x.path == std::get<DExport>(b).path; },
      },
      a);
}

// A false from any depth, whether from a difference, from a form that never matches or from lack
// of stack, makes the whole answer false; only true is a proof. Both entry expressions must be
// present, because eq_expr reads through them at once.
bool programs_equal(const SurfaceProgram& p, const SurfaceProgram& q) {
  return decls_eq(p.decls, q.decls) && eq_expr(p.entry, q.entry);
}

}  // namespace zorv::Pretty
