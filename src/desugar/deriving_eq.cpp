// Derived Eq and Ord: structural comparison, constructors ordered by declaration.
#include "desugar/deriving_build.h"

namespace zorv::Deriving {

using namespace Build;

namespace {

// The two operands of one equation: C x0 ... x(k-1) and C y0 ... y(k-1).
struct Operands {
  // Both lists have one name per constructor argument, and the patterns bind these same names, so
  // a body may refer to xs[i] and ys[i].
  std::vector<std::string> xs, ys;
  SurfacePattern left, right;
};

Operands operands(const ConDef& c) {
  Operands o;
  o.xs = arg_names("x", c.args.size());
  o.ys = arg_names("y", c.args.size());
  o.left = pat_con(c.name.text, o.xs);
  o.right = pat_con(c.name.text, o.ys);
  return o;
}

}  // namespace

// Makes one equation per constructor, comparing arguments pairwise, and then a catch-all for
// operands built by different constructors.
SurfaceDecl eq_impl(const std::string& home, const std::string& type_name, const std::vector<std::string>& params,
                    const std::vector<ConDef>& cons) {
  std::vector<SurfaceDecl> methods;
  for (const ConDef& c : cons) {
    Operands o = operands(c);
    SurfaceExpr body;
    // Without arguments the loop below does not run, so the body must be set here: two uses of the
    // same bare constructor are equal.
    if (o.xs.empty()) body = con("True");
    for (size_t i = 0; i < o.xs.size(); ++i) {
      SurfaceExpr x = var(o.xs[i]);
      SurfaceExpr y = var(o.ys[i]);
      SurfaceExpr same = app2(Known_names::op_eq, x, y);
      // The conjunction nests to the left: three arguments give ((x0 == y0) && (x1 == y1)) && (x2
      // == y2).
      body = i == 0 ? same : app2(Known_names::op_and, body, same);
    }
    methods.push_back(equation("==", {o.left, o.right}, body));
  }
  // The catch-all matches any pair, so it must come last. With a single constructor the equation
  // above already covers every pair.
  if (cons.size() > 1) {
    SurfaceExpr no = con("False");
    methods.push_back(equation("==", {fixed().wildcard, fixed().wildcard}, no));
  }
  SurfaceType ty = ty_of_data(type_name, params);
  return implementation(home, "Eq", ty, param_constraints("Eq", params), std::move(methods));
}

namespace {

// case compare xi yi of EQ -> (the rest); r -> r, from the last argument inwards.
SurfaceExpr compare_args(const std::vector<std::string>& xs, const std::vector<std::string>& ys, size_t i) {
  // Reached when no argument differed, and at once for a constructor without arguments.
  if (i == xs.size()) return con("EQ");
  SurfaceExpr x = var(xs[i]);
  SurfaceExpr y = var(ys[i]);
  SurfaceExpr scrutinee = app2(Known_names::compare, x, y);
  SurfacePattern eq = pat_con("EQ", {});
  SurfaceExpr rest = compare_args(xs, ys, i + 1);
  SurfacePattern r = pat_var("r");
  SurfaceExpr r_value = var("r");
  // The EQ branch must come first because `r` matches any result. The name cannot clash with the
  // operands, whose names end in a digit.
  return ecase(scrutinee, {Branch{eq, rest}, Branch{r, r_value}});
}

}  // namespace

SurfaceDecl ord_impl(const std::string& home, const std::string& type_name, const std::vector<std::string>& params,
                     const std::vector<ConDef>& cons) {
  std::vector<SurfaceDecl> methods;
  for (const ConDef& c : cons) {
    size_t k = c.args.size();
    Operands o = operands(c);
    SurfaceExpr body = compare_args(o.xs, o.ys, 0);
    methods.push_back(equation("compare", {o.left, o.right}, body));
    // Equation order carries the constructor order. For A then B, A against A compares arguments,
    // A _ gives LT and _ A gives GT, so by B's equations no operand can be an A. Moving the
    // wildcard equations ahead of the first one would make equal constructors compare as LT.
    if (cons.size() > 1) {
      SurfacePattern smaller = pat_con_wild(c.name.text, k);
      SurfaceExpr lt = con("LT");
      methods.push_back(equation("compare", {smaller, fixed().wildcard}, lt));
      // Built anew although it looks the same as `smaller`, so that each equation's pattern has
      // its own span.
      SurfacePattern greater = pat_con_wild(c.name.text, k);
      SurfaceExpr gt = con("GT");
      methods.push_back(equation("compare", {fixed().wildcard, greater}, gt));
    }
  }
  SurfaceType ty = ty_of_data(type_name, params);
  return implementation(home, "Ord", ty, param_constraints("Ord", params), std::move(methods));
}

}  // namespace zorv::Deriving
