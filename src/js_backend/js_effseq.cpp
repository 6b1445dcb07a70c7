// Js_backend: `do` blocks as computations of the runtime's effect protocol. With a handler
// or runConcur in the program every statement is a link of an RT.bind chain, so that a
// handler can capture the rest of a block; otherwise a block is one input-output node whose
// function runs the statements in place.
#include "js_backend/js_backend.h"
#include "js_backend/js_translate.h"
#include "support/overloaded.h"

namespace zorv::Js_backend {

namespace {

// The text that binds p to the value of computation `e` (already translated) and goes on
// with k; the pattern's irrefutable forms are read flat, the others matched.
std::string chain_bind(const std::string& e, const CorePattern& p, const std::string& k) {
  const CorePattern& q = p;
  // The value is dropped here, so the continuation takes a placeholder and no pattern code is
  // emitted.
  if (std::holds_alternative<Pat::Wild>(q->desc)) return "RT.bind(" + e + ",(_)=>(" + k + "))";
  if (const auto* v = std::get_if<Pat::Var>(&q->desc))
    return "RT.bind(" + e + ",(" + binder(v->binder.name.view()) + ")=>(" + k + "))";
  std::string v = fresh();
  // The text from `match_pat` returns from inside the test when the pattern fits, so control
  // reaches the panic after it only when nothing matched.
  if (needs_match(p))
    return "RT.bind(" + e + ",(" + v + ")=>{" + match_pat(v, p, "return (" + k + ");") +
           "RT.panic(ZORV_E.non_exhaustive_case);})";
  return "RT.bind(" + e + ",(" + v + ")=>{" + bind_flat(v, p) + "return (" + k + ");})";
}

// Builds a block as plain statements. `buf` collects them in source order while `walk` returns the
// expression for the block's result, so whoever places that expression must put `buf` in front of
// it, in the same scope.
struct Direct {
  std::string buf;

  // Turns a (statements, value) pair into one expression. With no statements the value comes back
  // untouched and not yet evaluated, so the caller must still emit it. Otherwise the statements go
  // in their own braces, which keeps their `const` names from clashing with the surrounding ones:
  // ("const a=1;", "a") appends `let t;{const a=1;t=(a);}` and gives `t`.
  std::string splice(const std::pair<std::string, std::string>& run) {
    if (run.first.empty()) return run.second;
    std::string t = fresh();
    buf += "let " + t + ";{" + run.first + t + "=(" + run.second + ");}";
    return t;
  }
  std::string spliced_run(const CoreTerm& e) { return splice(js_run_term(e)); }

  // Declarations binding p to the value named v: flat, or matched with the panic.
  void bind_pattern(const std::string& v, const CorePattern& p) {
    if (!needs_match(p)) {
      buf += bind_flat(v, p);
      return;
    }
    // Matched into temporaries declared outside the test, then bound under their own names.
    std::vector<Sym> vars = Core::pat_vars(p);
    std::vector<std::string> tmps;
    std::string assigns;
    for (Sym x : vars) {
      tmps.push_back(fresh());
      buf += "let " + tmps.back() + ";";
      assigns += tmps.back() + "=" + jsname(x.view()) + ";";
    }
    // The flag is set after the copies, as the last step of a successful match. If the test falls
    // through it is still false and the panic fires before any of the pattern's names is declared.
    std::string ok = fresh();
    buf += "let " + ok + "=false;" + match_pat(v, p, assigns + ok + "=true;") + "if(!" + ok +
           ")RT.panic(ZORV_E.non_exhaustive_case);";
    // Later statements refer to the pattern's own names, so these are declared at the block's
    // level; `tmps[i]` belongs to `vars[i]` because both were filled in the same order.
    for (size_t i = 0; i < vars.size(); ++i) buf += "const " + jsname(vars[i].view()) + "=" + tmps[i] + ";";
  }

  // `run` decides what the last statement leaves behind. When true its computation is run in place
  // and the returned expression is its value; when false the expression may still be a
  // computation, handed back as the result of the block's node. Every earlier statement is run in
  // place either way.
  std::string walk(bool run, const std::vector<CoreStmt>& stmts) {
    State& s = state();
    for (size_t i = 0; i < stmts.size(); ++i) {
      const bool last = i + 1 == stmts.size();
      const CoreStmt& st = stmts[i];
      if (const auto* l = std::get_if<Stmt::LetStmt>(&st)) {
        std::string e = js(l->term);
        buf += "const " + binder(l->name.view()) + "=" + e + ";";
        if (last) return "RT.unit";
      } else if (const auto* b = std::get_if<Stmt::Bind>(&st)) {
        if (last) {
          if (run) {
            buf += spliced_run(b->term) + ";";
            return "RT.unit";
          }
          if (auto p = js_perform(b->term)) {
            buf += splice(*p) + ";";
            return "RT.unit";
          }
          // Not run here: the node returned runs the term later and then replaces its value with
          // unit.
          return "RT.bind(" + js(b->term) + ",(_)=>RT.unit)";
        }
        if (const auto* v = std::get_if<Pat::Var>(&b->pattern->desc)) {
          const CoreTerm e = un(b->term);
          if (const auto* p = std::get_if<Kind::Prim>(&e->kind); p && p->args.size() == 1) {
            const auto* f = std::get_if<Prim::Perform>(&p->prim);
            // A new reference may become an ordinary JavaScript variable, but only if
            // `ref_localizable` accepts its use in the statements after this one, which are what
            // is passed to it.
            if (f && f->effect.view() == "Mut" && f->op.view() == "newRef" &&
                ref_localizable(v->binder.name, std::vector<CoreStmt>(stmts.begin() + long(i) + 1, stmts.end()))) {
              std::string name = binder(v->binder.name.view());
              // Recorded before the loop moves on, since the following statements are translated
              // while this entry is in the state. For a variable emitted as `n` with initial value
              // `e`, the text is `let n=RT.f(e);`.
              s.localised_refs[v->binder.name] = name;
              buf += "let " + name + "=RT.f(" + js(p->args[0]) + ");";
              continue;
            }
          }
        }
        std::string r = spliced_run(b->term);
        if (std::holds_alternative<Pat::Wild>(b->pattern->desc)) {
          // The expression is emitted even though its value is unused, because it may be the very
          // call that runs the computation.
          buf += r + ";";
        } else if (const auto* v = std::get_if<Pat::Var>(&b->pattern->desc)) {
          buf += "const " + binder(v->binder.name.view()) + "=" + r + ";";
        } else {
          // `bind_pattern` may mention its subject several times, so the result is first held in a
          // constant and the computation runs once.
          std::string w = fresh();
          buf += "const " + w + "=" + r + ";";
          bind_pattern(w, b->pattern);
        }
      } else {
        const CoreTerm& e = std::get<Stmt::Line>(st).term;
        if (last) {
          if (run) return spliced_run(e);
          // A nested block in last position stays a node of its own when this one is not being
          // run, instead of being spliced in.
          if (std::holds_alternative<Kind::Do>(un(e)->kind)) return js(e);
          if (auto p = js_perform(e)) return splice(*p);
          return js(e);
        }
        buf += spliced_run(e) + ";";
      }
    }
    // Reached only for an empty block, as each kind of last statement returns inside the loop.
    return "RT.unit";
  }
};

}  // namespace

bool needs_match(const CorePattern& p) {
  return std::visit(overloaded{
                        [](const Pat::Succ&) { return true; },
                        [](const Pat::Cons&) { return true; },
                        [](const Pat::Con& c) {
                          // A constructor pattern needs no test of its own here, only if an
                          // argument does: one holding two variables is read flat, one holding a
                          // `Cons` is matched.
                          for (const CorePattern& q : c.args)
                            if (needs_match(q)) return true;
                          return false;
                        },
                        [](const Pat::As& a) { return needs_match(a.pattern); },
                        [](const Pat::Annot& a) { return needs_match(a.pattern); },
                        [](const auto&) { return false; },
                    },
                    p->desc);
}

// Declares the names of `p` over the value named `v`. Call it only when `needs_match(p)` is false:
// the forms it doesn't handle, `Succ` and `Cons` among them, give empty text, so their variables
// would stay undeclared. `v` should be a name, not a larger expression, since it can be written
// more than once.
std::string bind_flat(const std::string& v, const CorePattern& p) {
  return std::visit(overloaded{
                        [&](const Pat::Var& x) { return "const " + binder(x.binder.name.view()) + "=" + v + ";"; },
                        [&](const Pat::Con& c) {
                          // The cell is forced once and its fields are then read by position. For
                          // variables x and y this gives `const c=RT.f(v);const w=c._0;const
                          // x=w;const u=c._1;const y=u;`.
                          std::string cell = fresh();
                          std::string out = "const " + cell + "=RT.f(" + v + ");";
                          for (size_t i = 0; i < c.args.size(); ++i) {
                            std::string w = fresh();
                            out += "const " + w + "=" + cell + "._" + std::to_string(i) + ";" + bind_flat(w, c.args[i]);
                          }
                          return out;
                        },
                        [&](const Pat::As& a) {
                          std::string out = "const " + binder(a.name.view()) + "=" + v + ";";
                          return out + bind_flat(v, a.pattern);
                        },
                        [&](const Pat::Annot& a) { return bind_flat(v, a.pattern); },
                        [&](const auto&) { return std::string(); },
                    },
                    p->desc);
}

std::string js_effseq(const std::vector<CoreStmt>& stmts) {
  if (state().monadic) {
    // A block of one line is a computation not started: its run evaluates the line, which
    // may start one (a `handle` does, when evaluated); a handler runs it where it meets it
    // (dz), as no outer driver may be there to.
    if (stmts.size() == 1 && std::holds_alternative<Stmt::Line>(stmts[0]))
      return "{io:()=>(" + js(std::get<Stmt::Line>(stmts[0]).term) + "),dz:true}";
    return js_effseq_chain(stmts);
  }
  // The statements land inside the node's function, so nothing in the block happens until the node
  // is run, and each run repeats them all.
  auto [text, result] = js_effseq_direct(false, stmts);
  return "{io:()=>{" + text + "return " + result + ";}}";
}

// Nests the rest of the block inside the function that receives the first statement's value, which
// keeps earlier names in scope: `x <- a; b` becomes `RT.bind(a,(x)=>(b))`. Recursion is as deep as
// the block is long.
std::string js_effseq_chain(const std::vector<CoreStmt>& stmts) {
  if (stmts.empty()) return "RT.unit";
  const CoreStmt& st = stmts.front();
  const bool last = stmts.size() == 1;
  std::vector<CoreStmt> rest(stmts.begin() + 1, stmts.end());
  if (const auto* l = std::get_if<Stmt::LetStmt>(&st)) {
    std::string e = js(l->term);
    if (last) return "((" + binder(l->name.view()) + ")=>RT.unit)(" + e + ")";
    std::string r = js_effseq_chain(rest);
    std::string b = binder(l->name.view());
    // Wrapped in a node so that `once` is evaluated when this link runs. The plain form below
    // evaluates its right-hand side as soon as the chain's expression is evaluated.
    if (is_local_once(l->term)) return "{io:()=>(((" + b + ")=>(" + r + "))(" + e + "))}";
    return "((" + b + ")=>(" + r + "))(" + e + ")";
  }
  if (const auto* b = std::get_if<Stmt::Bind>(&st)) {
    std::string r = last ? "RT.unit" : js_effseq_chain(rest);
    return chain_bind(js(b->term), b->pattern, r);
  }
  const CoreTerm& e = std::get<Stmt::Line>(st).term;
  if (last) return js(e);
  std::string r = js_effseq_chain(rest);
  return "RT.bind(" + js(e) + ",(_)=>(" + r + "))";
}

std::pair<std::string, std::string> js_effseq_direct(bool run, const std::vector<CoreStmt>& stmts) {
  Direct d;
  // `walk` must finish before `d.buf` is read, as it is what fills the buffer.
  std::string result = d.walk(run, stmts);
  return {d.buf, result};
}

// Tells `js_run_term` which terms already are their own result and can be emitted without a call
// to `RT.run`.
bool syn_pure_stmt(const CoreTerm& t) {
  switch (t->kind.index()) {
    // These are positions in the `Kind` variant, so reordering its alternatives changes what this
    // accepts without a compile error.
    case 0: case 1: case 2: case 3: return true;
    default: break;
  }
  if (std::holds_alternative<Kind::Con>(t->kind) || std::holds_alternative<Kind::Lam>(t->kind)) return true;
  const auto* p = std::get_if<Kind::Prim>(&t->kind);
  if (!p) return false;
  if (std::holds_alternative<Prim::Sys>(p->prim) || std::holds_alternative<Prim::Perform>(p->prim)) return false;
  if (const auto* b = std::get_if<Prim::Basic>(&p->prim)) {
    using O = Prim::Op;
    // Operations not listed count as pure. A new one that yields a computation has to be added
    // here, or `js_run_term` would hand back the computation in place of its result.
    switch (b->op) {
      case O::printLine: case O::putStr: case O::readLine: case O::getArgs: case O::clockMillis:
      case O::renderScene: case O::runUniverse: case O::catch_: case O::runAtBind: case O::runMut:
      case O::runConcur: case O::bracket: case O::concurCancel: case O::once: case O::loopWhile: case O::forList:
        return false;
      default: return true;
    }
  }
  return true;
}

namespace {

// Pairs each argument with one leading lambda: `(\x y -> b) 1 2` gives (x,1), (y,2) and body `b`.
// On failure `bindings` may be partly filled, so the caller must ignore it.
bool peel(std::vector<std::pair<Sym, CoreTerm>>& bindings, CoreTerm f, const std::vector<CoreTerm>& args,
          CoreTerm& body) {
  for (const CoreTerm& a : args) {
    f = un(f);
    const auto* l = std::get_if<Kind::Lam>(&f->kind);
    if (!l) return false;
    bindings.emplace_back(l->binder.name, a);
    f = l->body;
  }
  body = f;
  return true;
}

}  // namespace

// Gives the statements that run `term` and the expression for its value, to be placed in that
// order. The cases go from those needing no runtime call to the general `RT.run` at the end.
std::pair<std::string, std::string> js_run_term(const CoreTerm& term) {
  const CoreTerm t = un(term);
  if (const auto* d = std::get_if<Kind::Do>(&t->kind)) return js_effseq_direct(true, d->stmts);
  if (auto p = js_perform(t)) return *p;
  if (syn_pure_stmt(t)) return {"", js(t)};
  // A conditional between computations runs the arm taken in place, with no node built for
  // either arm.
  if (const auto* c = std::get_if<Kind::Case>(&t->kind))
    if (auto b = bool_case_parts(c->scrutinee, c->arms)) {
      auto [pre0, val0] = js_run_term(c->arms[0].body);
      auto [pre1, val1] = js_run_term(c->arms[1].body);
      std::string r = fresh();
      std::string arm0 = "{" + pre0 + r + "=" + val0 + ";}";
      std::string arm1 = "{" + pre1 + r + "=" + val1 + ";}";
      // The arms were translated in source order; `true_first` only decides which one follows the
      // `if`. Each keeps its statements in its own braces and assigns the shared variable declared
      // outside them.
      return {"let " + r + ";if(" + b->condition + ")" + (b->true_first ? arm0 : arm1) + "else" +
                  (b->true_first ? arm1 : arm0),
              r};
    }
  auto [head, args] = Core::app_spine_onto({}, t);
  if (!args.empty() && std::holds_alternative<Kind::Lam>(un(head)->kind)) {
    std::vector<std::pair<Sym, CoreTerm>> bindings;
    CoreTerm body;
    // An applied lambda becomes constants followed by its body run in place, the arguments
    // evaluated left to right. With fewer lambdas than arguments it falls through to the general
    // call.
    if (peel(bindings, head, args, body)) {
      std::string pre;
      for (const auto& [x, a] : bindings) {
        std::string b = binder(x.view());
        pre += "const " + b + "=" + js(a) + ";";
      }
      auto [bpre, bval] = js_run_term(body);
      return {pre + bpre, bval};
    }
  }
  // A name holding a number, a string, a function or Unit is its own result: no call of the
  // runtime.
  std::string e = js(t);
  // The test writes `e` four times, so it is used only for text that `js_repeatable` accepts;
  // anything else is evaluated once, as the argument of `RT.run`.
  if (js_repeatable(e, false))
    return {"", "(typeof " + e + "===\"object\"&&" + e + "!==RT.unit?RT.run(" + e + "):" + e + ")"};
  return {"", "RT.run(" + e + ")"};
}

}  // namespace zorv::Js_backend
