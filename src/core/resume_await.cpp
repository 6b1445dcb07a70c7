// Core::awaits_resume: a walk of a clause's code for resume calls at non-tail positions.
#include "core/resume_await.h"

#include <algorithm>
#include <type_traits>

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

}  // namespace zorv::Core
