// Core::awaits_resume: a walk of a clause's code for resume calls at non-tail positions.
#include "core/resume_await.h"

#include <algorithm>
#include <type_traits>

#include "core/prim.h"

namespace zorv::Core {

namespace {

bool awaits_at(const std::vector<Sym>& rs, const CoreTerm& t, bool tail) {
  check_depth(t->span);
  auto resume = [&](const CoreTerm& h) {
    const auto* v = std::get_if<Kind::Var>(&h->kind);
    return v && std::find(rs.begin(), rs.end(), v->name) != rs.end();
  };
  auto any = [&](const std::vector<CoreTerm>& ts) {
    return std::any_of(ts.begin(), ts.end(), [&](const CoreTerm& x) { return awaits_at(rs, x, false); });
  };
  return std::visit(
      [&](const auto& k) -> bool {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Kind::Annot> || std::is_same_v<K, Kind::Site> ||
                      std::is_same_v<K, Kind::Force>) {
          // A forced resume gives back what the resume gives back.
          return awaits_at(rs, k.term, tail);
        } else if constexpr (std::is_same_v<K, Kind::Con> || std::is_same_v<K, Kind::Prim>) {
          return any(k.args);
        } else if constexpr (std::is_same_v<K, Kind::App>) {
          const auto spine = app_spine_onto({}, t);
          if (resume(spine.first)) return !tail || any(spine.second);
          // `(r v) a ...`: the resume applied further, one call.
          const CoreTerm inner = occurrence_head(spine.first);
          if (std::holds_alternative<Kind::App>(inner->kind)) {
            const auto call = app_spine_onto({}, inner);
            if (resume(call.first)) return !tail || any(spine.second) || any(call.second);
          }
          return awaits_at(rs, spine.first, false) || any(spine.second);
        } else if constexpr (std::is_same_v<K, Kind::Let>) {
          return awaits_at(rs, k.rhs, false) || awaits_at(rs, k.body, tail);
        } else if constexpr (std::is_same_v<K, Kind::LetRec>) {
          for (const CoreBinding& b : k.bindings)
            if (awaits_at(rs, b.rhs, false)) return true;
          return awaits_at(rs, k.body, tail);
        } else if constexpr (std::is_same_v<K, Kind::Case>) {
          if (awaits_at(rs, k.scrutinee, false)) return true;
          return std::any_of(k.arms.begin(), k.arms.end(), [&](const CaseArm& a) { return awaits_at(rs, a.body, tail); });
        } else if constexpr (std::is_same_v<K, Kind::CaseMulti>) {
          if (any(k.scrutinees)) return true;
          return std::any_of(k.rows.begin(), k.rows.end(), [&](const CaseRow& r) { return awaits_at(rs, r.body, tail); });
        } else {
          // Literals, variables, and the terms whose code runs apart (lambdas, delays, blocks,
          // handlers), which keep the protocol they have.
          return false;
        }
      },
      t->kind);
}

}  // namespace

bool awaits_resume(const std::vector<Sym>& rs, const CoreTerm& t) { return !rs.empty() && awaits_at(rs, t, true); }

namespace {

bool is_resume_call(const std::vector<Sym>& rs, const CoreTerm& t) {
  if (!std::holds_alternative<Kind::App>(t->kind)) return false;
  CoreTerm head = occurrence_head(app_spine_onto({}, t).first);
  if (std::holds_alternative<Kind::App>(head->kind)) head = occurrence_head(app_spine_onto({}, head).first);
  const auto* v = std::get_if<Kind::Var>(&head->kind);
  return v && std::find(rs.begin(), rs.end(), v->name) != rs.end();
}

CoreTerm run_awaited(const std::vector<Sym>& rs, const CoreTerm& t, bool tail);

// A resume call with its arguments walked (they may wait for resumes of their own), its
// spine of applications and its head kept: `r a b` is `(r a) b`, and the inner application
// is the same call, not one whose value the outer waits for.
CoreTerm with_call_arguments_walked(const std::vector<Sym>& rs, const CoreTerm& t) {
  if (const auto* a = std::get_if<Kind::App>(&t->kind)) {
    CoreTerm fn = with_call_arguments_walked(rs, a->fn);
    CoreTerm arg = run_awaited(rs, a->arg, false);
    if (fn.get() == a->fn.get() && arg.get() == a->arg.get()) return t;
    return make_rc<TermNode>(Kind::App{fn, arg}, t->span, t->node_type);
  }
  // Under forces and annotations, the inner call (`(r v) a`), as is_resume_call sees it.
  const CoreTerm inside = occurrence_head(t);
  if (inside.get() == t.get()) return t;  // the resume itself
  const CoreTerm walked = with_call_arguments_walked(rs, inside);
  return walked.get() == inside.get() ? t : map_occurrence_head([&](const CoreTerm&) { return walked; }, t);
}

CoreTerm run_awaited(const std::vector<Sym>& rs, const CoreTerm& t, bool tail) {
  check_depth(t->span);
  auto at = [&](bool tl) { return [&rs, tl](const CoreTerm& c) { return run_awaited(rs, c, tl); }; };
  if (is_resume_call(rs, t)) {
    CoreTerm call = with_call_arguments_walked(rs, t);
    if (tail) return call;
    return make_rc<TermNode>(Kind::Prim{prim(Prim::Op::runAtBind), {call}}, t->span, t->node_type);
  }
  return std::visit(
      [&](const auto& k) -> CoreTerm {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Kind::Annot> || std::is_same_v<K, Kind::Site> ||
                      std::is_same_v<K, Kind::Force> || std::is_same_v<K, Kind::Lam> ||
                      std::is_same_v<K, Kind::Handle>) {
          // Under a force, what the resume gives back; a lambda's body and a handler's code
          // give their value to what runs it.
          return map_children(at(std::is_same_v<K, Kind::Lam> || std::is_same_v<K, Kind::Handle> || tail), t);
        } else if constexpr (std::is_same_v<K, Kind::Let>) {
          CoreTerm rhs = run_awaited(rs, k.rhs, false), body = run_awaited(rs, k.body, tail);
          if (rhs.get() == k.rhs.get() && body.get() == k.body.get()) return t;
          return make_rc<TermNode>(Kind::Let{k.name, k.type, rhs, body}, t->span, t->node_type);
        } else if constexpr (std::is_same_v<K, Kind::Case>) {
          CoreTerm scrutinee = run_awaited(rs, k.scrutinee, false);
          bool same = scrutinee.get() == k.scrutinee.get();
          std::vector<CaseArm> arms = k.arms;
          for (CaseArm& a : arms) {
            CoreTerm b = run_awaited(rs, a.body, tail);
            same = same && b.get() == a.body.get();
            a.body = b;
          }
          if (same) return t;
          return make_rc<TermNode>(Kind::Case{scrutinee, std::move(arms), k.origin}, t->span, t->node_type);
        } else if constexpr (std::is_same_v<K, Kind::Do>) {
          bool same = true;
          std::vector<CoreStmt> out = k.stmts;
          for (CoreStmt& st : out) {
            CoreTerm* term = nullptr;
            bool runs = true;
            if (auto* l = std::get_if<Stmt::LetStmt>(&st)) term = &l->term, runs = false;
            else if (auto* b = std::get_if<Stmt::Bind>(&st)) term = &b->term;
            else term = &std::get<Stmt::Line>(st).term;
            CoreTerm e = run_awaited(rs, *term, runs);
            same = same && e.get() == term->get();
            *term = e;
          }
          if (same) return t;
          return make_rc<TermNode>(Kind::Do{std::move(out)}, t->span, t->node_type);
        } else {
          return map_children(at(false), t);
        }
      },
      t->kind);
}

}  // namespace

CoreTerm run_awaited_resumes(const std::vector<Sym>& rs, const CoreTerm& t) {
  return rs.empty() ? t : run_awaited(rs, t, true);
}

}  // namespace zorv::Core
