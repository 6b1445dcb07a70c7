// Js_backend: the declaration of one binding: a mutual tail group member (a step function and
// its trampolining wrapper), a by-need cell, a self-tail function as a loop, or the plain
// translation of its right-hand side.
#include "common/qname.h"
#include "core/core_children.h"
#include "optimiser/host_sort.h"
#include "js_backend/js_backend.h"
#include "js_backend/js_translate.h"
#include "support/overloaded.h"

namespace zorv::Js_backend {

namespace {

const char* decl_word(Decl d) { return d == Decl::Var ? "var " : "let "; }

std::string arrows(const std::vector<std::string>& params, const std::string& body) {
  std::string out = body;
  for (size_t i = params.size(); i-- > 0;) out = "(" + params[i] + ")=>" + out;
  return out;
}

// The declared names of the leading parameters (annotations skipped) and the body under them.
std::pair<std::vector<std::string>, CoreTerm> peel_params(const CoreTerm& rhs) {
  std::vector<std::string> params;
  CoreTerm body = rhs;
  while (true) {
    if (const auto* a = std::get_if<Kind::Annot>(&body->kind)) body = a->term;
    else if (const auto* l = std::get_if<Kind::Lam>(&body->kind)) params.push_back(binder(l->binder.name.view())), body = l->body;
    else break;
  }
  return {params, body};
}

// Whether `p` is a constructor with fields, through annotations and as-patterns.
bool has_fields(const CorePattern& p) {
  if (const auto* a = std::get_if<Pat::Annot>(&p->desc)) return has_fields(a->pattern);
  if (const auto* a = std::get_if<Pat::As>(&p->desc)) return has_fields(a->pattern);
  const auto* c = std::get_if<Pat::Con>(&p->desc);
  return c && !c->args.empty();
}

// The parameter a loop's body tests before it does anything else: the subject of a leading
// case whose first arm tests it, or of a leading case of several subjects, all names, the one
// its first row tests first (the patterns before it only bind); never a name that may hold a
// suspended value. `cells` tells whether some arm matches it against a constructor with fields
// (a list cell, a tree node: a structure the body walks).
std::optional<std::pair<size_t, Sym>> tested_first(const std::vector<std::string>& params, const CoreTerm& body,
                                                   bool* cells = nullptr) {
  CoreTerm subject;
  bool fields = false;
  if (const auto* c = std::get_if<Kind::Case>(&un(body)->kind)) {
    if (c->arms.empty() || !pattern_tests(c->arms[0].pattern)) return std::nullopt;
    subject = c->scrutinee;
    for (const CaseArm& arm : c->arms) fields = fields || has_fields(arm.pattern);
  } else if (const auto* m = std::get_if<Kind::CaseMulti>(&un(body)->kind)) {
    if (m->rows.empty() || m->rows[0].patterns.size() != m->scrutinees.size()) return std::nullopt;
    for (const CoreTerm& t : m->scrutinees)
      if (!std::holds_alternative<Kind::Var>(un(t)->kind)) return std::nullopt;
    size_t j = 0;
    for (; j < m->scrutinees.size() && !subject; ++j)
      if (pattern_tests(m->rows[0].patterns[j])) subject = m->scrutinees[j];
    if (!subject) return std::nullopt;
    for (const CaseRow& row : m->rows) fields = fields || (row.patterns.size() >= j && has_fields(row.patterns[j - 1]));
  } else {
    return std::nullopt;
  }
  const auto* v = std::get_if<Kind::Var>(&un(subject)->kind);
  if (!v || suspended(v->name)) return std::nullopt;
  if (cells) *cells = fields;
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i] == jsname(v->name.view())) return std::pair{i, v->name};
  return std::nullopt;
}

// The parameters a loop's body compares before it does anything else, when it tests no
// parameter by a match first: the operands of a leading case's subject that is a comparison
// (`if i == stop`, `if n < 2`), each forced by that test at once.
std::vector<std::pair<size_t, Sym>> compared_first(const std::vector<std::string>& params, const CoreTerm& body) {
  using O = Prim::Op;
  std::vector<std::pair<size_t, Sym>> out;
  const auto* c = std::get_if<Kind::Case>(&un(body)->kind);
  if (!c || c->arms.empty() || !pattern_tests(c->arms[0].pattern)) return out;
  const auto* p = std::get_if<Kind::Prim>(&un(c->scrutinee)->kind);
  const auto* b = p ? std::get_if<Prim::Basic>(&p->prim) : nullptr;
  if (!b || p->args.size() != 2) return out;
  switch (b->op) {
    case O::eq: case O::ne: case O::lt: case O::gt: case O::le: case O::ge: case O::natEq: case O::natLt:
    case O::natLe: case O::dblEq: case O::dblNe: case O::dblLt: case O::dblGt: case O::dblLe: case O::dblGe:
    case O::chrEq: case O::chrLt: case O::chrLe: case O::strEq: case O::strLt: case O::strLe: break;
    default: return out;
  }
  for (const CoreTerm& a : p->args) {
    const auto* v = std::get_if<Kind::Var>(&un(a)->kind);
    if (!v || suspended(v->name)) continue;
    for (size_t i = 0; i < params.size(); ++i)
      if (params[i] == jsname(v->name.view()) && (out.empty() || out[0].first != i)) out.emplace_back(i, v->name);
  }
  return out;
}

// The value of a worker's parameter `a` at its place `i`: taken from the hand-over slot when
// the caller passed the marker there.
std::string handed(Sym name, size_t i, const std::string& a) {
  auto h = state().handover.find(name);
  if (h == state().handover.end() || h->second != i) return a;
  return "(" + a + "===RT.HO?RT.take():" + a + ")";
}

// The loop block over the parameters, its statements from js_tail; curried, or one function
// of all the parameters. The parameter the body tests first is forced on entry and whenever
// the loop goes round, so that reading it inside the loop needs no force (a list walked cell by
// cell is forced once, as the loop starts).
std::string loop_fn(Sym name, const std::vector<std::string>& params, const CoreTerm& body,
                    const Bounce_lookup& bounce, bool uncurried = false, std::optional<size_t> build = std::nullopt,
                    bool array_form = false) {
  std::vector<std::pair<size_t, Sym>> tested;
  if (auto t = tested_first(params, body)) tested.push_back(*t);
  else tested = compared_first(params, body);
  std::optional<size_t> acc = build ? std::nullopt : accumulator_param(name, params, body);
  // The facts hold while this loop is translated, and go even when the translation throws.
  struct Facts {
    Sym loop;
    std::vector<std::pair<size_t, Sym>> tested;
    bool acc;
    Facts(Sym l, std::vector<std::pair<size_t, Sym>> t, std::optional<std::pair<size_t, std::string>> a)
        : loop(l), tested(std::move(t)), acc(a.has_value()) {
      for (const auto& [i, x] : tested) state().forced_param[loop].push_back(i), state().forced_params.insert(x);
      if (a) state().accumulator_param[loop] = *a;
    }
    ~Facts() {
      state().forced_param.erase(loop);
      for (const auto& [i, x] : tested) state().forced_params.erase(x);
      if (acc) state().accumulator_param.erase(loop);
    }
    Facts(const Facts&) = delete;
    Facts& operator=(const Facts&) = delete;
  } facts(name, tested, acc ? std::optional(std::pair{*acc, params[*acc]}) : std::nullopt);
  std::vector<std::string> a;
  for (size_t i = 0; i < params.size(); ++i) a.push_back(fresh());
  auto entry = [&](size_t i) {
    std::string v = handed(name, i, a[i]);
    for (const auto& t : tested)
      if (t.first == i) return "RT.f(" + v + ")";
    return v;
  };
  std::string block;
  // Under construction: the first and the last cell linked, both null until one is (no holder
  // cell is allocated at each call).
  std::optional<Trmc> trmc;
  std::string start;
  if (build && array_form) {
    trmc = Trmc{"", "", *build, fresh()};
    start = "const " + trmc->array + "=[];";
  } else if (build) {
    trmc = Trmc{fresh(), fresh(), *build, ""};
    start = "let " + trmc->head + "=null," + trmc->last + "=null;";
  }
  const Trmc* t = trmc ? &*trmc : nullptr;
  if (closure_free(body)) {
    std::string init = start;
    for (size_t i = 0; i < params.size(); ++i) init += "let " + params[i] + "=" + entry(i) + ";";
    block = "{" + init + "while(true){" + js_tail(name, params, bounce, body, t) + "}}";
  } else {
    std::vector<std::string> b;
    std::string init = start, copies;
    for (size_t i = 0; i < params.size(); ++i) {
      b.push_back(fresh());
      init += "let " + b[i] + "=" + entry(i) + ";";
      copies += "let " + params[i] + "=" + b[i] + ";";
    }
    block = "{" + init + "while(true){" + copies + js_tail(name, b, bounce, body, t) + "}}";
  }
  return uncurried ? "(" + joined(a) + ")=>" + block : arrows(a, block);
}

// A top-level function with its body as statements (a `let` a constant, a case an `if`, no
// immediately called arrows). Of one parameter it is declared as it is; of n >= 2, as its
// worker of n parameters and the curried function that calls it, for partial applications
// and function values.
std::string emit_worker(Sym name, const CoreTerm& rhs, Decl decl) {
  auto [params, body] = peel_params(rhs);
  auto no_bounce = [](Sym, int) { return std::optional<std::string>(); };
  std::optional<size_t> build = trmc_field(name, params.size(), body);
  std::string fn;
  if (build || has_self_tail(name, params.size(), body)) {
    fn = loop_fn(name, params, body, no_bounce, true, build);
  } else if (auto h = state().handover.find(name); h != state().handover.end()) {
    std::vector<std::string> a = params;
    a[h->second] = fresh();
    fn = "(" + joined(a) + ")=>{let " + params[h->second] + "=" + handed(name, h->second, a[h->second]) + ";" +
         js_tail(name, {}, no_bounce, body) + "}";
  } else {
    fn = "(" + joined(params) + ")=>{" + js_tail(name, {}, no_bounce, body) + "}";
  }
  // A list builder whose list is only sorted also has its array form `NAME$a` (the elements the
  // sort reads, with no cell made for them).
  std::string array_form;
  if (build && state().array_builders.count(name))
    array_form = decl_word(decl) + jsname(name.view()) + "$a=" + loop_fn(name, params, body, no_bounce, true, build, true) + ";";
  if (params.size() == 1) return decl_word(decl) + jsname(name.view()) + "=" + fn + ";" + array_form;
  std::string w = jsname(name.view()) + "$w";
  std::vector<std::string> c;
  for (size_t i = 0; i < params.size(); ++i) c.push_back(fresh());
  return decl_word(decl) + w + "=" + fn + ";" + decl_word(decl) + jsname(name.view()) + "=" +
         arrows(c, w + "(" + joined(c) + ")") + ";" + array_form;
}

Bounce_lookup bounce_for(Sym self) {
  const State& s = state();
  auto g = s.tables.groups.find(self);
  if (g == s.tables.groups.end()) return [](Sym, int) { return std::optional<std::string>(); };
  const int group = g->second;
  return [self, group](Sym callee, int n) -> std::optional<std::string> {
    const State& st = state();
    if (callee == self) return std::nullopt;
    auto cg = st.tables.groups.find(callee);
    if (cg == st.tables.groups.end() || cg->second != group) return std::nullopt;
    auto ar = st.tables.arity.find(callee);
    if (ar == st.tables.arity.end() || ar->second != n) return std::nullopt;
    return jsname(callee.view()) + "$k";
  };
}

std::string emit_participant(Sym name, const CoreTerm& rhs, Decl decl) {
  auto [params, cur] = peel_params(rhs);
  std::string step = loop_fn(name, params, cur, bounce_for(name));
  std::string n = jsname(name.view());
  std::string k = n + "$k";
  std::vector<std::string> c;
  for (size_t i = 0; i < params.size(); ++i) c.push_back(fresh());
  std::string call = k;
  for (const std::string& x : c) call += "(" + x + ")";
  std::string wrapper = arrows(c, "RT.tramp(" + call + ")");
  return decl_word(decl) + k + "=" + step + ";" + decl_word(decl) + n + "=" + wrapper + ";";
}

}  // namespace

// The worker a sort's argument calls, saturated, when the sort is one of the host's and the
// worker builds a list front to back.
std::optional<std::pair<Sym, std::vector<CoreTerm>>> sorted_builder(const CoreTerm& sort, const std::vector<CoreTerm>& args) {
  const auto* v = std::get_if<Kind::Var>(&un(sort)->kind);
  if (!v || args.size() != 1 || !Host_sort::runtime_member(v->name.view())) return std::nullopt;
  auto [head, inner] = Core::app_spine_onto({}, un(args[0]));
  const auto* g = std::get_if<Kind::Var>(&un(head)->kind);
  if (!g || !state().workers.count(g->name)) return std::nullopt;
  auto ar = state().tables.arity.find(g->name);
  if (ar == state().tables.arity.end() || ar->second != int(inner.size())) return std::nullopt;
  return std::pair{g->name, inner};
}

void find_array_builders(const std::vector<std::pair<Sym, CoreTerm>>& bindings, const CoreTerm& main) {
  State& s = state();
  std::unordered_map<Sym, const CoreTerm*> rhs_of;
  for (const auto& [name, rhs] : bindings) rhs_of[name] = &rhs;
  auto visit = [&](const CoreTerm& n) {
    if (!std::holds_alternative<Kind::App>(n->kind)) return;
    auto [head, args] = Core::app_spine_onto({}, n);
    auto builder = sorted_builder(head, args);
    if (!builder || s.array_builders.count(builder->first)) return;
    auto r = rhs_of.find(builder->first);
    if (r == rhs_of.end()) return;
    auto [params, body] = peel_params(*r->second);
    if (trmc_list(builder->first, params.size(), body)) s.array_builders.insert(builder->first);
  };
  for (const auto& [name, rhs] : bindings) Core::each_node(rhs, visit);
  Core::each_node(main, visit);
}

void find_handovers(const std::vector<std::pair<Sym, CoreTerm>>& bindings, const CoreTerm& main) {
  State& s = state();
  // A case's subject is read as the case starts, before its arms: not counted.
  auto reads = [&](const CoreTerm& n) {
    auto subject = [&](const CoreTerm& x) {
      if (const auto* v = std::get_if<Kind::Var>(&un(x)->kind)) --s.name_reads[v->name];
    };
    if (const auto* v = std::get_if<Kind::Var>(&n->kind)) ++s.name_reads[v->name];
    else if (const auto* c = std::get_if<Kind::Case>(&n->kind)) subject(c->scrutinee);
    else if (const auto* m = std::get_if<Kind::CaseMulti>(&n->kind))
      for (const CoreTerm& x : m->scrutinees) subject(x);
  };
  for (const auto& [name, rhs] : bindings) Core::each_node(rhs, reads);
  Core::each_node(main, reads);
  for (const auto& [name, rhs] : bindings) {
    if (!s.workers.count(name)) continue;
    auto [params, body] = peel_params(rhs);
    bool cells = false;
    auto t = tested_first(params, body, &cells);
    if (!t || !cells) continue;
    s.handover[name] = t->first;
    Sym walked = t->second;
    auto parts = [&](const CoreTerm& n) {
      auto subject = [&](const CoreTerm& x) {
        const auto* v = std::get_if<Kind::Var>(&un(x)->kind);
        return v && v->name == walked;
      };
      if (const auto* c = std::get_if<Kind::Case>(&n->kind); c && subject(c->scrutinee)) {
        for (const CaseArm& arm : c->arms)
          for (Sym x : Core::pat_vars(arm.pattern)) s.handed_parts.insert(x);
      } else if (const auto* m = std::get_if<Kind::CaseMulti>(&n->kind)) {
        for (size_t j = 0; j < m->scrutinees.size(); ++j)
          if (subject(m->scrutinees[j]))
            for (const CaseRow& row : m->rows)
              if (j < row.patterns.size())
                for (Sym x : Core::pat_vars(row.patterns[j])) s.handed_parts.insert(x);
      }
    };
    Core::each_node(body, parts);
  }
  // A worker no call hands anything to keeps its plain entry.
  std::unordered_set<Sym> given;
  auto calls = [&](const CoreTerm& n) {
    if (!std::holds_alternative<Kind::App>(n->kind)) return;
    auto [head, args] = Core::app_spine_onto({}, n);
    if (handover_place(head, args, known_arity(head), false) < args.size())
      given.insert(std::get<Kind::Var>(head->kind).name);
  };
  for (const auto& [name, rhs] : bindings) Core::each_node(rhs, calls);
  Core::each_node(main, calls);
  for (auto it = s.handover.begin(); it != s.handover.end();) it = given.count(it->first) ? std::next(it) : s.handover.erase(it);
}

std::string emit_one_binding(Sym name, const CoreTerm& rhs, Decl decl) {
  if (state().tables.groups.count(name)) return emit_participant(name, rhs, decl);
  if (state().workers.count(name)) return emit_worker(name, rhs, decl);
  std::string value = emit_binding(name, rhs);
  return decl_word(decl) + binder(name.view()) + "=" + value + ";";
}

std::string emit_binding(Sym name, const CoreTerm& rhs) {
  if (state().tables.by_need.count(name)) {
    std::string body = js_spine(false, rhs, [](const std::string& e) { return e; });
    return "{th:()=>(" + body + "),m:false,v:0,nm:" + jstr(Qname::shown_name(name.view())) + "}";
  }
  return emit_fn(name, rhs);
}

std::string emit_fn(Sym name, const CoreTerm& rhs) {
  std::vector<Sym> names;
  CoreTerm body = rhs;
  while (const auto* l = std::get_if<Kind::Lam>(&body->kind)) names.push_back(l->binder.name), body = l->body;
  if (names.empty() || !has_self_tail(name, names.size(), body)) return js(rhs);
  std::vector<std::string> params;
  for (Sym x : names) params.push_back(binder(x.view()));
  return loop_fn(name, params, body, [](Sym, int) { return std::optional<std::string>(); });
}

bool closure_free(const CoreTerm& t) {
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) { return true; },
          [](const Kind::DoubleLit&) { return true; },
          [](const Kind::CharLit&) { return true; },
          [](const Kind::StringLit&) { return true; },
          [](const Kind::Var&) { return true; },
          [](const Kind::DictHole&) { return true; },
          [](const Kind::Hole&) { return true; },
          [](const Kind::Known& k) -> bool { Core::ref_after_typing(k.name); },
          [](const Kind::Force& f) { return closure_free(f.term); },
          [](const Kind::Annot& a) { return closure_free(a.term); },
          [](const Kind::Site& s) { return closure_free(s.term); },
          [](const Kind::App& a) { return closure_free(a.fn) && closure_free(a.arg); },
          [](const Kind::Let& l) { return closure_free(l.rhs) && closure_free(l.body); },
          [](const Kind::Case& c) {
            if (!closure_free(c.scrutinee)) return false;
            for (const CaseArm& a : c.arms)
              if (!closure_free(a.body)) return false;
            return true;
          },
          [](const Kind::CaseMulti& c) {
            for (const CoreTerm& s : c.scrutinees)
              if (!closure_free(s)) return false;
            for (const CaseRow& r : c.rows)
              if (!closure_free(r.body)) return false;
            return true;
          },
          [](const Kind::Con& c) {
            for (const CoreTerm& a : c.args)
              if (!closure_free(a)) return false;
            return true;
          },
          [](const Kind::Prim& p) {
            for (const CoreTerm& a : p.args)
              if (!closure_free(a)) return false;
            return true;
          },
          [](const auto&) { return false; },
      },
      t->kind);
}

}  // namespace zorv::Js_backend
