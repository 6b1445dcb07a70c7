// Js_backend::js_tail: a loop function's body as statements, every tail position ending the
// block by returning, by reassigning the loop variables and going round again (a saturated
// self call), or by returning a bounce into the function's mutual tail group.
#include <algorithm>

#include "js_backend/js_backend.h"
#include "js_backend/js_translate.h"
#include "support/overloaded.h"

namespace zorv::Js_backend {

namespace {

const char* const tick = "if(--RT.b<=0)RT.bud();";

// The arguments of `t` when it is a saturated call of `self`.
std::optional<std::vector<CoreTerm>> self_call(Sym self, size_t params, const CoreTerm& t) {
  auto [head, args] = Core::app_spine_onto({}, unann(t));
  const auto* v = std::get_if<Kind::Var>(&head->kind);
  if (!v || v->name != self || args.size() != params || params == 0) return std::nullopt;
  return args;
}

// A cell `x :: p` onto the parameter named `acc`.
const Kind::Con* cell_onto(const CoreTerm& t, const std::string& acc) {
  const auto* c = std::get_if<Kind::Con>(&un(t)->kind);
  if (!c || c->key.view() != "::" || c->args.size() != 2) return nullptr;
  const auto* v = std::get_if<Kind::Var>(&un(c->args[1])->kind);
  return v && jsname(v->name.view()) == acc ? c : nullptr;
}

// The tail positions of an accumulating loop: a self call with a cell onto the accumulator in
// its place, the accumulator itself or a cell onto it; `calls` counts the self calls.
bool accumulates(Sym self, size_t params, size_t i, const std::string& acc, const CoreTerm& t, int& calls) {
  return std::visit(overloaded{
                        [&](const Kind::App&) {
                          auto args = self_call(self, params, t);
                          if (!args || !cell_onto((*args)[i], acc)) return false;
                          ++calls;
                          return true;
                        },
                        [&](const Kind::Var& v) { return jsname(v.name.view()) == acc; },
                        [&](const Kind::Con&) { return cell_onto(t, acc) != nullptr; },
                        [&](const Kind::Let& l) { return accumulates(self, params, i, acc, l.body, calls); },
                        [&](const Kind::LetRec& r) { return accumulates(self, params, i, acc, r.body, calls); },
                        [&](const Kind::Case& c) {
                          for (const CaseArm& a : c.arms)
                            if (!accumulates(self, params, i, acc, a.body, calls)) return false;
                          return !c.arms.empty();
                        },
                        [&](const Kind::CaseMulti& c) {
                          for (const CaseRow& r : c.rows)
                            if (!accumulates(self, params, i, acc, r.body, calls)) return false;
                          return !c.rows.empty();
                        },
                        [&](const Kind::Annot& a) { return accumulates(self, params, i, acc, a.term, calls); },
                        [](const auto&) { return false; },
                    },
                    t->kind);
}

// A list cell of an accumulating loop, as a literal: the list is the loop's result, alive as a
// whole until the loop returns, and a literal's allocation site lets the collector allocate a
// long one where it keeps old objects instead of copying each cell through the young
// generation (the list of a range of a million Ints is one).
std::string literal_cell(const Kind::Con& c) {
  std::string h = con_field(c.args[0]);
  std::string t = con_field(c.args[1]);
  return "{$:\"::\",_0:" + h + ",_1:" + t + "}";
}

// The translation of a value the loop of `self` returns (`i` none) or goes round with at `i`.
std::string loop_value(Sym self, std::optional<size_t> i, const CoreTerm& t) {
  const auto& accs = state().accumulator_param;
  auto a = accs.find(self);
  if (a != accs.end() && (!i || a->second.first == *i))
    if (const Kind::Con* c = cell_onto(t, a->second.second)) return literal_cell(*c);
  return js(t);
}

// Going round the loop with the arguments of a self call: all evaluated, then assigned; the
// parameters the loop's body tests first are assigned forced (unless the argument is known to be
// in WHNF), as the test would force it next.
std::string continue_with(Sym self, const std::vector<std::string>& loop_vars, const std::vector<CoreTerm>& args,
                          const std::string& before = "") {
  const auto& forced = state().forced_param;
  auto fp = forced.find(self);
  std::string decls, assigns;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string f = fresh();
    decls += "const " + f + "=" + loop_value(self, i, args[i]) + ";";
    bool force = fp != forced.end() && std::find(fp->second.begin(), fp->second.end(), i) != fp->second.end() &&
                 !field_whnf(args[i]);
    assigns += loop_vars[i] + "=" + (force ? "RT.f(" + f + ")" : f) + ";";
  }
  return "{" + before + decls + assigns + tick + "continue;}";
}

// The constructors in tail position of `t` whose last field is a saturated self call.
void tail_cons(Sym self, size_t params, const CoreTerm& t, std::vector<const Kind::Con*>& cons) {
  std::visit(overloaded{
                 [&](const Kind::Con& c) {
                   if (!c.args.empty() && self_call(self, params, c.args.back())) cons.push_back(&c);
                 },
                 [&](const Kind::Let& l) { tail_cons(self, params, l.body, cons); },
                 [&](const Kind::LetRec& r) { tail_cons(self, params, r.body, cons); },
                 [&](const Kind::Case& c) {
                   for (const CaseArm& a : c.arms) tail_cons(self, params, a.body, cons);
                 },
                 [&](const Kind::CaseMulti& c) {
                   for (const CaseRow& r : c.rows) tail_cons(self, params, r.body, cons);
                 },
                 [&](const Kind::Annot& a) { tail_cons(self, params, a.term, cons); },
                 [](const auto&) {},
             },
             t->kind);
}

}  // namespace

bool trmc_list(Sym self, size_t params, const CoreTerm& t) {
  std::vector<const Kind::Con*> cons;
  tail_cons(self, params, t, cons);
  for (const Kind::Con* c : cons)
    if (c->key.view() != "::" || c->args.size() != 2) return false;
  return !cons.empty();
}

std::optional<size_t> trmc_field(Sym self, size_t params, const CoreTerm& t) {
  std::vector<const Kind::Con*> cons;
  tail_cons(self, params, t, cons);
  if (cons.empty()) return std::nullopt;
  for (const Kind::Con* c : cons)
    if (c->args.size() != cons.front()->args.size()) return std::nullopt;
  return cons.front()->args.size() - 1;
}

std::string js_tail(Sym self, const std::vector<std::string>& loop_vars, const Bounce_lookup& bounce,
                    const CoreTerm& t, const Trmc* trmc) {
  Core::check_depth(t->span);
  auto tail = [&](const CoreTerm& u) { return js_tail(self, loop_vars, bounce, u, trmc); };
  // A value leaving the loop: returned as it is, or, under construction, stored into the last
  // cell's open field (forced, as a constructor field is) and the first cell returned. A value
  // leaving before any cell was linked is returned as the plain call would return it.
  auto ret = [&](const CoreTerm& u) -> std::string {
    if (!trmc) {
      if (auto h = handover_return(u)) return *h;
      return "return " + loop_value(self, std::nullopt, u) + ";";
    }
    if (!trmc->array.empty()) return "return RT.pushList(" + trmc->array + "," + js(u) + ");";
    std::string r = fresh();
    std::string slot = trmc->last + "._" + std::to_string(trmc->field);
    return "{const " + r + "=" + js(u) + ";if(" + trmc->last + "===null)return " + r + ";" + slot + "=" +
           (field_whnf(u) ? r : "RT.f(" + r + ")") + ";return " + trmc->head + ";}";
  };
  return std::visit(
      overloaded{
          [&](const Kind::App&) {
            auto [head, args] = Core::app_spine_onto({}, t);
            if (const auto* v = std::get_if<Kind::Var>(&head->kind)) {
              if (v->name == self && args.size() == loop_vars.size()) return continue_with(self, loop_vars, args);
              if (auto step = bounce(v->name, int(args.size()))) {
                std::string a;
                for (size_t i = 0; i < args.size(); ++i) a += (i ? "," : "") + js(args[i]);
                return "return {bnc:" + *step + ",ba:[" + a + "]};";
              }
            }
            return ret(t);
          },
          [&](const Kind::Con& c) {
            std::optional<std::vector<CoreTerm>> call;
            if (trmc && c.args.size() == trmc->field + 1) call = self_call(self, loop_vars.size(), c.args.back());
            if (!call) return ret(t);
            std::string cell = fresh();
            std::vector<std::string> fields;
            for (size_t i = 0; i + 1 < c.args.size(); ++i) fields.push_back(con_field(c.args[i]));
            if (!trmc->array.empty()) return continue_with(self, loop_vars, *call, trmc->array + ".push(" + fields[0] + ");");
            fields.push_back("RT.NIL");
            std::string built = reused_cell(t, fields).value_or(con_js(c.key.view(), fields));
            std::string link = "const " + cell + "=" + built + ";if(" + trmc->last + "===null)" + trmc->head + "=" + cell +
                               ";else " + trmc->last + "._" + std::to_string(trmc->field) + "=" + cell + ";" +
                               trmc->last + "=" + cell + ";";
            return continue_with(self, loop_vars, *call, link);
          },
          [&](const Kind::Let& l) {
            std::string rhs = js(l.rhs);
            return "{const " + binder(l.name.view()) + "=" + rhs + ";" + tail(l.body) + "}";
          },
          [&](const Kind::LetRec& r) {
            // Block-scoped, so a function kept from one iteration keeps that iteration's
            // companions.
            std::string decls;
            for (const CoreBinding& b : r.bindings) decls += emit_one_binding(b.name, b.rhs, Decl::Let);
            return "{" + decls + tail(r.body) + "}";
          },
          [&](const Kind::Case& c) {
            if (auto f = fuse_lookup_parts(c.scrutinee, c.arms)) {
              std::string a = fresh();
              std::string i = fresh();
              std::string arr = js(f->array);
              std::string idx = js(f->index);
              std::string found = tail(f->found);
              std::string missing = tail(f->missing);
              return "{const " + a + "=RT.f(" + arr + ").A," + i + "=Number(RT.f(" + idx + "));if(" + i + ">=0&&" + i +
                     "<" + a + ".length){const " + binder(f->element.view()) + "=" + a + "[" + i + "];" + found +
                     "}else{" + missing + "}}";
            }
            if (auto b = bool_case_parts(c.scrutinee, c.arms)) {
              std::string first = tail(c.arms[0].body);
              std::string second = tail(c.arms[1].body);
              return "if(" + b->condition + "){" + (b->true_first ? first : second) + "}else{" +
                     (b->true_first ? second : first) + "}";
            }
            std::string v = fresh();
            bool forced = false;
            std::string out = "{" + (c.arms.empty() ? "const " + v + "=" + js(c.scrutinee) + ";"
                                                    : case_subject(v, c.scrutinee, c.arms[0].pattern, forced));
            for (const CaseArm& arm : c.arms) out += match_arm(v, forced, arm.pattern, tail(arm.body));
            return out + no_match + "}";
          },
          [&](const Kind::CaseMulti& c) {
            std::vector<std::string> names;
            std::string out = "{";
            for (const CoreTerm& s : c.scrutinees) {
              names.push_back(fresh());
              out += "const " + names.back() + "=" + js(s) + ";";
            }
            std::vector<bool> forced = whnf_subjects(c.scrutinees);
            for (const CaseRow& row : c.rows) out += match_row(names, row.patterns, tail(row.body), forced);
            return out + no_match + "}";
          },
          [&](const Kind::Annot& a) { return tail(a.term); },
          [&](const auto&) { return ret(t); },
      },
      t->kind);
}

std::optional<size_t> accumulator_param(Sym self, const std::vector<std::string>& params, const CoreTerm& t) {
  for (size_t i = 0; i < params.size(); ++i) {
    int calls = 0;
    if (accumulates(self, params.size(), i, params[i], t, calls) && calls > 0) return i;
  }
  return std::nullopt;
}

bool has_self_tail(Sym self, size_t params, const CoreTerm& t) {
  return std::visit(overloaded{
                        [&](const Kind::App&) {
                          auto [head, args] = Core::app_spine_onto({}, t);
                          const auto* v = std::get_if<Kind::Var>(&head->kind);
                          return v && v->name == self && args.size() == params;
                        },
                        [&](const Kind::Let& l) { return has_self_tail(self, params, l.body); },
                        [&](const Kind::LetRec& r) { return has_self_tail(self, params, r.body); },
                        [&](const Kind::Case& c) {
                          for (const CaseArm& a : c.arms)
                            if (has_self_tail(self, params, a.body)) return true;
                          return false;
                        },
                        [&](const Kind::CaseMulti& c) {
                          for (const CaseRow& r : c.rows)
                            if (has_self_tail(self, params, r.body)) return true;
                          return false;
                        },
                        [&](const Kind::Annot& a) { return has_self_tail(self, params, a.term); },
                        [](const auto&) { return false; },
                    },
                    t->kind);
}

}  // namespace zorv::Js_backend
