// Js_backend: effectful primitives performed where a direct block runs them (prints, reads,
// references, arrays, whole loops), and the references that can live in a plain variable.
#include "js_backend/js_backend.h"
#include "js_backend/js_runtime.h"
#include "js_backend/js_translate.h"
#include "support/failure.h"
#include "support/overloaded.h"

namespace zorv::Js_backend {

// Peels any mix and depth of Annot and Delay layers, so Annot(Delay(Annot(Lam))) comes back as the
// Lam. Other wrappers such as Site or Force end the walk and are returned as they are.
CoreTerm strip_ad(const CoreTerm& t) {
  CoreTerm cur = t;
  while (true) {
    if (const auto* a = std::get_if<Kind::Annot>(&cur->kind)) cur = a->term;
    else if (const auto* d = std::get_if<Kind::Delay>(&cur->kind)) cur = d->term;
    else return cur;
  }
}

namespace {

using Run = std::pair<std::string, std::string>;

// Gives the JavaScript text for a term's forced value, with js supplied as the translator for the
// subterms.
std::string forced(const CoreTerm& t) { return Js_runtime::jsforce([](const CoreTerm& x) { return js(x); }, t); }

// Returns null when the stripped term is not a lambda. The pointer leads into the tree held by t,
// so it must not outlive that tree.
const Kind::Lam* lam_of(const CoreTerm& t) { return std::get_if<Kind::Lam>(&strip_ad(t)->kind); }

// A lambda that is inlined instead of called still needs its parameter in scope, so it is declared
// as a constant holding unit. A parameter named "_" gets no declaration.
std::string unit_param(Sym x) { return x.view() == "_" ? "" : "const " + binder(x.view()) + "=RT.unit;"; }

// Placed at the head of each loopWhile round. The counter drops before the test, so a budget of 2
// passes one round quietly and calls RT.bud on the next.
const std::string budget_tick = "if(--RT.b<=0)RT.bud();";

// Yields the variable's name only if it is currently a key of localised_refs. An empty result
// sends the caller to the ordinary path, where the reference is an object with a ref field.
std::optional<Sym> localised(const CoreTerm& r) {
  const CoreTerm u = un(r);
  if (const auto* v = std::get_if<Kind::Var>(&u->kind))
    if (state().localised_refs.count(v->name)) return v->name;
  return std::nullopt;
}

// Translates one Mut operation to an expression with no statements before it. The localised cases
// come first because such a reference is a plain variable and has no object whose ref field could
// be used. An unknown operation or a wrong argument count gives nullopt.
std::optional<Run> mut_op(std::string_view op, const std::vector<CoreTerm>& args) {
  const size_t n = args.size();
  if (op == "readRef" && n == 1)
    if (auto x = localised(args[0])) return Run{"", state().localised_refs.at(*x)};
  // For variable n and value text v this gives (n=RT.f(v),RT.unit). Forcing on the write is what
  // lets readRef hand back the bare name without RT.f, and the comma makes the result unit instead
  // of the stored value.
  if (op == "writeRef" && n == 2)
    if (auto x = localised(args[0])) return Run{"", "(" + state().localised_refs.at(*x) + "=RT.f(" + js(args[1]) + "),RT.unit)"};
  std::vector<std::string> a;
  // Fills a with the forced arguments in order. It must run before a is indexed; the comma
  // operator in the returns below guarantees that, and an operation that matches nothing
  // translates no arguments.
  auto all = [&] {
    for (const CoreTerm& t : args) a.push_back(forced(t));
  };
  if (op == "readRef" && n == 1) return all(), Run{"", "RT.f(" + a[0] + ".ref)"};
  if (op == "writeRef" && n == 2) return all(), Run{"", "(" + a[0] + ".ref=" + a[1] + ",RT.unit)"};
  if (op == "newRef" && n == 1) return all(), Run{"", "({ref:" + a[0] + "})"};
  if (op == "newArr" && n == 2) return all(), Run{"", "RT.mNew(" + a[0] + "," + a[1] + ")"};
  if (op == "getArr" && n == 2) return all(), Run{"", "RT.f(RT.mGet(" + a[0] + "," + a[1] + "))"};
  if (op == "setArr" && n == 3) return all(), Run{"", "RT.mSet(" + a[0] + "," + a[1] + "," + a[2] + ")"};
  if (op == "swapArr" && n == 3) return all(), Run{"", "RT.mSwap(" + a[0] + "," + a[1] + "," + a[2] + ")"};
  if (op == "lenArr" && n == 1) return all(), Run{"", a[0] + ".A.length"};
  // Both directions copy the array, so a later setArr on one side does not show on the other. The
  // copy is shallow: the elements themselves are shared.
  if ((op == "freeze" || op == "thaw") && n == 1) return all(), Run{"", "({A:" + a[0] + ".A.slice()})"};
  return std::nullopt;
}

}  // namespace

// The result is a pair of statements and a value expression, and the statements must be emitted
// first because the expression may use names they declare. An empty result means the term is not a
// primitive, or not in a form that can be run inline here.
std::optional<std::pair<std::string, std::string>> js_perform(const CoreTerm& term) {
  const CoreTerm t = un(term);
  const auto* p = std::get_if<Kind::Prim>(&t->kind);
  if (!p) return std::nullopt;
  const auto& args = p->args;
  if (const auto* s = std::get_if<Prim::Sys>(&p->prim)) {
    std::string a;
    for (size_t i = 0; i < args.size(); ++i) a += (i ? "," : "") + forced(args[i]);
    std::string name = "\"";
    // Quotes and backslashes get a backslash in front so the name stays inside its string literal:
    // a"b is emitted as "a\"b".
    for (char c : s->name.view()) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    return Run{"", "RT.sys(" + name + "\",[" + a + "])"};
  }
  if (const auto* f = std::get_if<Prim::Perform>(&p->prim)) {
    if (f->effect.view() != "Mut") return std::nullopt;
    return mut_op(f->op.view(), args);
  }
  const auto* b = std::get_if<Prim::Basic>(&p->prim);
  if (!b) return std::nullopt;
  using O = Prim::Op;
  switch (b->op) {
    case O::printLine: if (args.size() == 1) return Run{"", "RT.print(" + forced(args[0]) + ")"}; break;
    case O::putStr: if (args.size() == 1) return Run{"", "RT.putStr(" + forced(args[0]) + ")"}; break;
    case O::readLine: if (args.empty()) return Run{"", "RT.readLine()"}; break;
    case O::getArgs: if (args.empty()) return Run{"", "RT.getArgs()"}; break;
    case O::clockMillis: if (args.empty()) return Run{"", "RT.clock()"}; break;
    case O::renderScene: case O::runUniverse: return Run{"", "RT.unit"};
    case O::runMut:
      if (args.size() == 1)
        if (const Kind::Lam* l = lam_of(args[0])) {
          // The parameter's declaration goes ahead of the body's statements, since those may refer
          // to it.
          std::string decl = unit_param(l->binder.name);
          auto [pre, val] = js_run_term(l->body);
          return Run{decl + pre, val};
        }
      break;
    case O::loopWhile:
      if (args.size() == 2) {
        const Kind::Lam* c = lam_of(args[0]);
        const Kind::Lam* body = lam_of(args[1]);
        if (c && body) {
          std::string t1 = fresh();
          auto [cpre, cval] = js_run_term(c->body);
          // Both forms wrap the condition's statements in braces, so its declarations are fresh
          // each round and do not clash with the body's. In the second form the temporary is
          // declared outside the braces because the test after them still needs it.
          auto [bpre, bval] = js_run_term(body->body);
          // A comparison as the condition is tested as the host's boolean.
          std::string test = bare_bool(cval) ? "{" + unit_param(c->binder.name) + cpre + "if(!(" + *bare_bool(cval) + "))break;}"
                                             : " let " + t1 + ";{" + unit_param(c->binder.name) + cpre + t1 + "=RT.f(" +
                                                   cval + ");}if(" + t1 + ".$!==\"True\")break;";
          return Run{"for(;;){" + budget_tick + test + "{" + unit_param(body->binder.name) + bpre + bval + ";}}",
                     "RT.unit"};
        }
      }
      break;
    case O::forList:
      if (args.size() == 2)
        if (const Kind::Lam* l = lam_of(args[1])) {
          std::string t1 = fresh();
          auto [bpre, bval] = js_run_term(l->body);
          // The head is forced even when the element is unnamed, so ignoring it does not change
          // what gets evaluated.
          std::string el = l->binder.name.view() == "_" ? "RT.f(" + t1 + "._0);"
                                                        : "const " + binder(l->binder.name.view()) + "=RT.f(" + t1 + "._0);";
          // The temporary holds the current cell, always forced, so it can be compared with RT.NIL
          // by identity. A two-element list runs the body twice and an empty one never. The inner
          // braces give each round its own element constant, and the step to the tail sits outside
          // them.
          return Run{"let " + t1 + "=RT.f(" + js(args[0]) + ");while(" + t1 + "!==RT.NIL){{" + el + bpre + bval +
                         ";}" + t1 + "=RT.f(" + t1 + "._1);}",
                     "RT.unit"};
        }
      break;
    default: break;
  }
  return std::nullopt;
}

namespace {

// Declared early because the statement check and the value check call each other.
bool value_ok(Sym x, const CoreTerm& t);
bool stmt_ok(Sym x, const CoreTerm& t);

// The right side of a LetStmt is judged as a value, so a readRef of x there is refused, while Bind
// and Line terms may operate on x directly. An empty list passes.
bool stmts_ok(Sym x, const std::vector<CoreStmt>& stmts) {
  for (const CoreStmt& st : stmts) {
    bool ok = std::visit(overloaded{
                             [&](const Stmt::LetStmt& l) { return value_ok(x, l.term); },
                             [&](const Stmt::Bind& b) { return stmt_ok(x, b.term); },
                             [&](const Stmt::Line& l) { return stmt_ok(x, l.term); },
                         },
                         st);
    if (!ok) return false;
  }
  return true;
}

bool is_var(Sym x, const CoreTerm& t) {
  const auto* v = std::get_if<Kind::Var>(&un(t)->kind);
  return v && v->name == x;
}

// Accepts x only as the direct target of readRef or writeRef in a position that runs in place: a
// nested Do, or the lambda bodies of loopWhile, forList and runMut. These cases have to stay in
// step with what js_perform inlines. Everything else falls through to value_ok.
bool stmt_ok(Sym x, const CoreTerm& term) {
  const CoreTerm t = un(term);
  if (const auto* d = std::get_if<Kind::Do>(&t->kind)) return stmts_ok(x, d->stmts);
  if (const auto* p = std::get_if<Kind::Prim>(&t->kind)) {
    const auto& a = p->args;
    if (const auto* b = std::get_if<Prim::Basic>(&p->prim)) {
      if (b->op == Prim::Op::loopWhile && a.size() == 2) {
        const Kind::Lam* c = lam_of(a[0]);
        const Kind::Lam* l = lam_of(a[1]);
        if (c && l) return stmt_ok(x, c->body) && stmt_ok(x, l->body);
        return value_ok(x, a[0]) && value_ok(x, a[1]);
      }
      if (b->op == Prim::Op::forList && a.size() == 2) {
        if (const Kind::Lam* l = lam_of(a[1])) return value_ok(x, a[0]) && stmt_ok(x, l->body);
        return value_ok(x, a[0]) && value_ok(x, a[1]);
      }
      if (b->op == Prim::Op::runMut && a.size() == 1) {
        if (const Kind::Lam* l = lam_of(a[0])) return stmt_ok(x, l->body);
        return value_ok(x, a[0]);
      }
    }
    if (const auto* f = std::get_if<Prim::Perform>(&p->prim); f && f->effect.view() == "Mut") {
      if (f->op.view() == "readRef" && a.size() == 1 && is_var(x, a[0])) return true;
      // The stored value may not mention x, so writeRef x (readRef x) is refused, whereas binding
      // v from readRef x and then writing v passes.
      if (f->op.view() == "writeRef" && a.size() == 2 && is_var(x, a[0])) return value_ok(x, a[1]);
    }
  }
  return value_ok(x, t);
}

// True only if x is not mentioned in the term, since a mention in value position could need the
// reference itself and a plain variable cannot supply it. Matching is by name alone: an inner
// binder that reuses the name also causes a refusal, which costs the optimisation but not
// correctness.
bool value_ok(Sym x, const CoreTerm& t) {
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) { return true; },
          [](const Kind::DoubleLit&) { return true; },
          [](const Kind::CharLit&) { return true; },
          [](const Kind::StringLit&) { return true; },
          [](const Kind::DictHole&) { return true; },
          [](const Kind::Hole&) { return true; },
          [&](const Kind::Var& v) { return v.name != x; },
          [](const Kind::Known& k) -> bool { Core::ref_after_typing(k.name); },
          [&](const Kind::Con& c) {
            for (const CoreTerm& a : c.args)
              if (!value_ok(x, a)) return false;
            return true;
          },
          [&](const Kind::Prim& c) {
            for (const CoreTerm& a : c.args)
              if (!value_ok(x, a)) return false;
            return true;
          },
          [&](const Kind::Delay& d) { return value_ok(x, d.term); },
          [&](const Kind::Force& d) { return value_ok(x, d.term); },
          [&](const Kind::Annot& d) { return value_ok(x, d.term); },
          [&](const Kind::Site& d) { return value_ok(x, d.term); },
          [&](const Kind::App& a) { return value_ok(x, a.fn) && value_ok(x, a.arg); },
          [&](const Kind::Lam& l) { return value_ok(x, l.body); },
          [&](const Kind::Let& l) { return value_ok(x, l.rhs) && value_ok(x, l.body); },
          [&](const Kind::LetRec& r) {
            for (const CoreBinding& b : r.bindings)
              if (!value_ok(x, b.rhs)) return false;
            return value_ok(x, r.body);
          },
          [&](const Kind::LetTop& r) {
            for (const BindingGroup& g : r.groups)
              for (const CoreBinding& b : g.bindings)
                if (!value_ok(x, b.rhs)) return false;
            return value_ok(x, r.body);
          },
          [&](const Kind::Case& c) {
            if (!value_ok(x, c.scrutinee)) return false;
            for (const CaseArm& a : c.arms)
              if (!value_ok(x, a.body)) return false;
            return true;
          },
          [&](const Kind::CaseMulti& c) {
            for (const CoreTerm& s : c.scrutinees)
              if (!value_ok(x, s)) return false;
            for (const CaseRow& r : c.rows)
              if (!value_ok(x, r.body)) return false;
            return true;
          },
          [&](const Kind::Handle& h) {
            if (!value_ok(x, h.body)) return false;
            for (const HandlerClause& c : h.clauses)
              if (!value_ok(x, c.body)) return false;
            return !h.value || value_ok(x, h.value->body);
          },
          [&](const Kind::Do& d) {
            // Unlike in stmt_ok, a Do in value position gets no allowance for reads and writes of
            // x, so its statements are all checked as values.
            for (const CoreStmt& st : d.stmts) {
              const CoreTerm& e = std::visit(overloaded{
                                                 [](const Stmt::LetStmt& l) -> const CoreTerm& { return l.term; },
                                                 [](const Stmt::Bind& b) -> const CoreTerm& { return b.term; },
                                                 [](const Stmt::Line& l) -> const CoreTerm& { return l.term; },
                                             },
                                             st);
              if (!value_ok(x, e)) return false;
            }
            return true;
          },
      },
      t->kind);
}

}  // namespace

// Expects the statements in which x is in scope after its creation. One use of x as a value, such
// as passing it to a function or capturing it in a lambda that is not inlined, makes the answer
// false.
bool ref_localizable(Sym x, const std::vector<CoreStmt>& rest) { return stmts_ok(x, rest); }

}  // namespace zorv::Js_backend
