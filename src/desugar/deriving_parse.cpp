// Derived Parse, reading what derived Show writes, and the empty `Read` marker that the
// deprecated deriving (Read) asks for beside it.
#include <algorithm>

#include "desugar/deriving_build.h"

namespace zorv::Deriving {

using namespace Build;

namespace {

// Looks for a function type at any depth, including inside tuples, application arguments and
// effects; parse_impl uses it to refuse fields.
bool ty_has_arrow(const SurfaceType& t) {
  check_room(t);
  auto any = [](const std::vector<SurfaceType>& ts) { return std::any_of(ts.begin(), ts.end(), ty_has_arrow); };
  return std::visit(overloaded{
                        [](const TWild&) { return false; },
                        [](const TCon&) { return false; },
                        [](const TVar&) { return false; },
                        [](const TApp& x) { return ty_has_arrow(x.head) || ty_has_arrow(x.arg); },
                        [](const TArrow&) { return true; },
                        [&](const TTuple& x) { return any(x.elems); },
                        [](const TParen& x) { return ty_has_arrow(x.inner); },
                        [](const TKinded& x) { return ty_has_arrow(x.kind); },
                        [](const TQual& x) { return ty_has_arrow(x.body); },
                        [](const TForall& x) { return ty_has_arrow(x.body); },
                        [&](const TWith& x) { return ty_has_arrow(x.ty) || any(x.effects); },
                    },
                    t->desc);
}

// s0 is the input left after the constructor name and si the input that field i reads, so s(i+1)
// is what field i leaves over.
std::string s_var(size_t i) { return "s" + std::to_string(i); }

// case parsesPrec 11 si of Just (xi, s(i+1)) -> (the rest); Nothing -> Nothing, for
// argument i of k; after the last, Just (C x0 ... x(k-1), sk).
SurfaceExpr parse_fields(const std::string& con_name, const std::vector<std::string>& xs, size_t i) {
  // All fields have been read. A constructor without fields comes here at once with i = 0 and
  // gives Just (C, s0).
  if (i == xs.size()) {
    SurfaceExpr head = con(con_name);
    std::vector<SurfaceExpr> args;
    for (const std::string& x : xs) args.push_back(var(x));
    SurfaceExpr value = appN(head, args);
    SurfaceExpr rest = var(s_var(xs.size()));
    SurfaceExpr pair = tup(value, rest);
    return ejust(pair);
  }
  SurfaceExpr parses = known(Known_names::parsesPrec);
  // Derived Show prints each argument at precedence 11, so arguments are read back at the same
  // level.
  SurfaceExpr eleven = intlit(11);
  SurfaceExpr input = var(s_var(i));
  SurfaceExpr scrutinee = appN(parses, {eleven, input});
  SurfacePattern x = pat_var(xs[i]);
  SurfacePattern next = pat_var(s_var(i + 1));
  SurfacePattern pair = pat_tup(x, next);
  SurfacePattern just = pjust(pair);
  // The remaining fields are nested inside the Just branch, where xi and s(i+1) are bound; a
  // failure at any field gives Nothing for the whole constructor.
  SurfaceExpr rest = parse_fields(con_name, xs, i + 1);
  return ecase(scrutinee, {Branch{just, rest}, Branch{fixed().nothing_pat, fixed().nothing_expr}});
}

// The attempt of one constructor: case parseName "C" s of Just s0 -> ...; Nothing -> Nothing.
SurfaceExpr try_con(const ConDef& c) {
  SurfaceExpr name = strlit(c.name.text);
  SurfaceExpr input = var("s");
  SurfaceExpr scrutinee = appN(fixed().parse_name, {name, input});
  SurfacePattern s0 = pat_var(s_var(0));
  SurfacePattern just = pjust(s0);
  SurfaceExpr fields = parse_fields(c.name.text, arg_names("x", c.args.size()), 0);
  return ecase(scrutinee, {Branch{just, fields}, Branch{fixed().nothing_pat, fixed().nothing_expr}});
}

}  // namespace

SurfaceDecl parse_impl(const std::string& home, const std::string& type_name, const std::vector<std::string>& params,
                       const std::vector<ConDef>& cons) {
  // Checked before anything is built, so one field with a function type refuses the whole type,
  // whichever constructor holds it.
  for (const ConDef& c : cons)
    if (std::any_of(c.args.begin(), c.args.end(), ty_has_arrow)) throw Field_not_derivable{};

  // parseOrElse A1 (parseOrElse A2 (... (parseOrElse Am Nothing))), attempts made in order.
  std::vector<SurfaceExpr> attempts;
  for (const ConDef& c : cons) attempts.push_back(try_con(c));
  SurfaceExpr chain = fixed().nothing_expr;
  // Built from the last attempt backwards so that the first constructor ends up outermost: with
  // two, chain goes from Nothing to parseOrElse A2 Nothing to parseOrElse A1 (parseOrElse A2
  // Nothing). With no constructors it stays Nothing.
  for (size_t i = attempts.size(); i-- > 0;) chain = appN(fixed().parse_or_else, {attempts[i], chain});

  // Binds the s that each try_con attempt reads, so every alternative starts again from the same
  // input.
  SurfaceExpr handler = lam("s", chain);
  SurfaceExpr input = var("cs");
  SurfaceExpr body = appN(fixed().parse_paren, {handler, input});
  SurfacePattern cs = pat_var("cs");
  SurfaceDecl method = equation("parsesPrec", {fixed().wildcard, cs}, body);
  SurfaceType ty = ty_of_data(type_name, params);
  return implementation(home, "Parse", ty, param_constraints("Parse", params), {method});
}

// The implementation has no methods, and its constraints are built from Parse rather than Read.
SurfaceDecl read_marker_impl(const std::string& home, const std::string& type_name,
                             const std::vector<std::string>& params) {
  SurfaceType ty = ty_of_data(type_name, params);
  return implementation(home, "Read", ty, param_constraints("Parse", params), {});
}

}  // namespace zorv::Deriving
