// Derived Show: constructor-application text, parenthesised above precedence 10.
#include "desugar/deriving_build.h"

namespace zorv::Deriving {

using namespace Build;

SurfaceDecl show_impl(const std::string& home, const std::string& type_name, const std::vector<std::string>& params,
                      const std::vector<ConDef>& cons) {
  std::vector<SurfaceDecl> methods;
  for (const ConDef& c : cons) {
    const std::string& name = c.name.text;
    size_t k = c.args.size();
    // A bare name has no arguments to group, so its text is the same at every precedence and the
    // precedence is ignored.
    if (k == 0) {
      SurfacePattern value = pat_con(name, {});
      SurfaceExpr text = strlit(name);
      methods.push_back(equation("showsPrec", {fixed().wildcard, value}, text));
      continue;
    }
    std::vector<std::string> xs = arg_names("x", k);
    SurfacePattern d = pat_var("d");
    SurfacePattern value = pat_con(name, xs);
    // "C" ++ (" " ++ showsPrec 11 x0) ++ ..., nested to the left.
    SurfaceExpr s = strlit(name);
    for (const std::string& x : xs) {
      SurfaceExpr space = strlit(" ");
      SurfaceExpr shows = known(Known_names::showsPrec);
      // Passing 11 makes the test d > 10 below hold for the argument, so one with fields of its
      // own is parenthesised, as in Just (Just 1), while a constructor without fields, such as
      // Nothing, stays bare.
      SurfaceExpr eleven = intlit(11);
      SurfaceExpr arg = var(x);
      SurfaceExpr shown = appN(shows, {eleven, arg});
      SurfaceExpr piece = app2(Known_names::op_append, space, shown);
      s = app2(Known_names::op_append, s, piece);
    }
    SurfaceExpr d_value = var("d");
    SurfaceExpr ten = intlit(10);
    // The caller's precedence decides: d = 10 leaves the text bare, d = 11 wraps all of s, name
    // and arguments together.
    SurfaceExpr above = app2(Known_names::op_gt, d_value, ten);
    SurfaceExpr body = app2(Known_names::showParen, above, s);
    methods.push_back(equation("showsPrec", {d, value}, body));
  }
  SurfaceType ty = ty_of_data(type_name, params);
  return implementation(home, "Show", ty, param_constraints("Show", params), std::move(methods));
}

}  // namespace zorv::Deriving
