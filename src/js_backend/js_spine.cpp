// Js_backend::js_spine: the body of a by-need cell in continuation-passing form. Wherever a
// sub-value must be evaluated the body returns a step {fs, fk} for the runtime's force engine,
// so chains of cells forcing one another run on its heap stack, not the host's.
#include "js_backend/js_backend.h"
#include "js_backend/js_runtime.h"
#include "js_backend/js_translate.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Js_backend {

namespace {

// The same test as in jsforce, but given as a bool, since here the choice is between using the
// text directly and returning a step.
bool elided(const CoreTerm& t) { return state().force_elide && Js_runtime::is_whnf(t); }

// The continuation k runs now, while text is generated, and what it returns becomes the body of
// fk. With e as x and a k that returns its argument, the result is {fs:x,fk:(v)=>(v)} for a fresh
// v.
std::string step(const std::string& e, const Continuation& k) {
  std::string v = fresh();
  return "{fs:" + e + ",fk:(" + v + ")=>(" + k(v) + ")}";
}

// Tells whether matching has to look at the subject. An alias or annotation is as demanding as the
// pattern under it, so an alias over a wildcard gives false.
bool inspects(const CorePattern& p) {
  return std::visit(overloaded{
                        [](const Pat::Wild&) { return false; },
                        [](const Pat::Var&) { return false; },
                        [](const Pat::As& a) { return inspects(a.pattern); },
                        [](const Pat::Annot& a) { return inspects(a.pattern); },
                        [](const auto&) { return true; },
                    },
                    p->desc);
}

// Walks the items from i, each either ready or forced by one step, then builds.
void forced_walk(const std::vector<CoreTerm>& items, size_t i, std::vector<std::string> texts,
                 const std::function<bool(const CoreTerm&)>& ready,
                 const std::function<std::string(const std::vector<std::string>&)>& build, std::string& out) {
  while (i < items.size() && ready(items[i])) texts.push_back(js(items[i++]));
  // Reached with one text per item, in item order. An empty list goes straight to build.
  if (i == items.size()) {
    out = build(texts);
    return;
  }
  std::string e = js(items[i]);
  // For items a, b, c where only b is not ready, the result is {fs:b,fk:(v)=>(build of a, v, c)}.
  // Later unready items nest their steps inside this fk, so forcing goes left to right. The
  // captures by reference are sound because step calls the lambda before it returns.
  out = step(e, [&, i, texts](const std::string& v) mutable {
    texts.push_back(v);
    std::string rest;
    forced_walk(items, i + 1, texts, ready, build, rest);
    return rest;
  });
}

// The text of k is written once, as the function passed for j, and the body calls j wherever it
// has a result. A case with three arms thus holds three calls of j instead of three copies of k.
std::string join_point(const Continuation& k, const std::function<std::string(const std::string& j)>& body) {
  std::string j = fresh();
  std::string r = fresh();
  std::string c = body(j);
  return "((" + j + ")=>(" + c + "))((" + r + ")=>(" + k(r) + "))";
}

}  // namespace

// When w is true, k must receive an evaluated value, so a term that may be unevaluated becomes a
// step. When w is false, k gets the plain translation, and an application, for instance, is passed
// on unforced.
std::string js_spine(bool w, const CoreTerm& t, const Continuation& k) {
  Core::check_depth(t->span);
  auto plain = [&] { return k(js(t)); };
  auto needs = [&] { return w ? step(js(t), k) : k(js(t)); };
  return std::visit(
      overloaded{
          [&](const Kind::IntLit&) { return plain(); },
          [&](const Kind::DoubleLit&) { return plain(); },
          [&](const Kind::CharLit&) { return plain(); },
          [&](const Kind::StringLit&) { return plain(); },
          [&](const Kind::Lam&) { return plain(); },
          [&](const Kind::DictHole&) { return plain(); },
          [&](const Kind::Hole&) { return plain(); },
          [&](const Kind::Do&) { return plain(); },
          [&](const Kind::Var&) { return w && !elided(t) ? step(js(t), k) : plain(); },
          [](const Kind::Known& n) -> std::string { Core::ref_after_typing(n.name); },
          [&](const Kind::Delay&) { return needs(); },
          [&](const Kind::App&) { return needs(); },
          [&](const Kind::Handle&) { return needs(); },
          [&](const Kind::Force& f) { return js_spine(true, f.term, k); },
          [&](const Kind::Annot& a) { return js_spine(w, a.term, k); },
          [&](const Kind::Site& s) { return js_spine(w, s.term, k); },
          [&](const Kind::Con& c) {
            std::string out;
            Sym key = c.key;
            // Fields are forced whatever w is, so the constructor is built from evaluated fields,
            // and k runs inside the innermost step if there is one.
            forced_walk(
                c.args, 0, {}, [](const CoreTerm& f) { return whnf(f) || elided(f); },
                [&](const std::vector<std::string>& texts) { return k(con_js(key.view(), texts)); },
                out);
            return out;
          },
          [&](const Kind::Let& l) {
            // The right side is not itself forced, hence false. The body is generated inside its
            // continuation: if the right side is a constructor with an unready field y, the
            // binding and the body both land in the fk of the step on y.
            return js_spine(false, l.rhs, [&](const std::string& e) {
              std::string body = js_spine(w, l.body, k);
              return "((" + binder(l.name.view()) + ")=>(" + body + "))(" + e + ")";
            });
          },
          [&](const Kind::LetRec& r) {
            // The declarations share one function scope with the body, so the bindings can refer
            // to one another. Whatever the body yields, a step included, is returned from that
            // function.
            std::string decls;
            for (const CoreBinding& b : r.bindings) decls += emit_one_binding(b.name, b.rhs);
            return "(()=>{" + decls + "return " + js_spine(w, r.body, k) + ";})()";
          },
          [&](const Kind::LetTop& lt) {
            std::string decls;
            for (const BindingGroup& g : lt.groups)
              for (const CoreBinding& b : g.bindings) decls += emit_one_binding(b.name, b.rhs);
            return "(()=>{" + decls + "return " + js_spine(w, lt.body, k) + ";})()";
          },
          [&](const Kind::Prim& p) {
            // These primitives are translated whole, with no step for their arguments.
            if (const auto* b = std::get_if<Prim::Basic>(&p.prim);
                (b && (b->op == Prim::Op::printLine || b->op == Prim::Op::putStr)) || std::holds_alternative<Prim::Sys>(p.prim))
              return plain();
            std::string out;
            // The ready test is narrower than the one for constructor fields: with force_elide
            // off, every argument gets a step, even a literal.
            forced_walk(
                p.args, 0, {}, [](const CoreTerm& a) { return elided(a); },
                [&](const std::vector<std::string>& texts) { return k(prim_js(p.prim, texts)); }, out);
            return out;
          },
          [&](const Kind::Case& c) {
            return join_point(k, [&](const std::string& j) {
              std::string s = fresh();
              auto a = [&](const std::string& e) { return j + "(" + e + ")"; };
              // Arms are tried in order, and control that falls through all of them reaches the
              // panic. An arm's value goes to j through a; if the arm's body first needs a step,
              // the call of j sits inside that step's fk.
              auto dispatch = [&](const std::string& v) {
                std::string out = "(()=>{";
                for (const CaseArm& arm : c.arms) out += match_pat(v, arm.pattern, "return " + js_spine(w, arm.body, a) + ";");
                return out + "RT.panic(ZORV_E.non_exhaustive_case);})()";
              };
              // The first arm is always tried first, so its pattern alone decides whether the
              // subject is forced up front. The emptiness test must come before front().
              if (!c.arms.empty() && inspects(c.arms.front().pattern) && !elided(c.scrutinee))
                return step(js(c.scrutinee), dispatch);
              // Here the subject is bound to s without a step, so the arms share one name instead
              // of repeating its text.
              return "((" + s + ")=>(" + dispatch(s) + "))(" + js(c.scrutinee) + ")";
            });
          },
          [&](const Kind::CaseMulti& c) {
            return join_point(k, [&](const std::string& j) {
              std::vector<std::string> names;
              for (size_t i = 0; i < c.scrutinees.size(); ++i) names.push_back(fresh());
              auto a = [&](const std::string& e) { return j + "(" + e + ")"; };
              std::string out = "(()=>{";
              // Each scrutinee is bound once, in order and without a step, and every row then
              // matches against these names.
              for (size_t i = 0; i < names.size(); ++i) out += "const " + names[i] + "=" + js(c.scrutinees[i]) + ";";
              for (const CaseRow& row : c.rows)
                out += match_row(names, row.patterns, "return " + js_spine(w, row.body, a) + ";");
              return out + "RT.panic(ZORV_E.non_exhaustive_case);})()";
            });
          },
      },
      t->kind);
}

}  // namespace zorv::Js_backend
