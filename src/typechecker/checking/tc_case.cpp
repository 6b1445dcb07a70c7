// Case expressions, inferred or checked: each row typed under its own patterns' evidence,
// deferred constructor patterns settled, exhaustiveness and redundancy checked, and no
// existential type opened by a pattern allowed out in the case's type.
#include "typechecker/checking/checker.h"
#include "typechecker/engine/schemes.h"
#include "typechecker/resolution/constructors.h"

namespace zorv::Typechecker {

namespace tc_case_detail {

struct Rows {
  const Tcx& ctx;
  int level;
  const TcEnv& env;
  std::vector<PatColumn> columns;
  std::vector<PatRow> rows;
};

Rows prepare(const Tcx& ctx, int level, const TcEnv& env, const std::vector<Scrutinee>& scrutinees,
             const std::vector<CaseRow>& rows) {
  Rows out{ctx, level, env, {}, {}};
  out.columns.reserve(scrutinees.size());
  out.rows.reserve(rows.size());
  for (const auto& [type, origin] : scrutinees) out.columns.push_back(PatColumn{type, origin});
  for (const CaseRow& r : rows) out.rows.push_back(row_of_mbranch(r));
  return out;
}

// Types one row: its patterns, then its body with their bindings and evidence in force.
// The rigid refinements learned from the patterns hold for this row only.
template <typename Body>
auto type_row(const Rows& rs, const PatRow& row, Body&& body) -> decltype(body(TcEnv{})) {
  const Tcx& ctx = rs.ctx;
  OrderedMap<Sym, Ity> refinements = ctx->rigid_refinements;
  ScopeExit restore([&] { ctx->rigid_refinements = refinements; });
  TcResult<PatBindings> bound = pat_infer_row(ctx, rs.level, rs.columns, row);
  if (!bound.ok()) return Err(bound.error());
  TcEnv scope = rs.env;
  for (auto it = bound.value().rbegin(); it != bound.value().rend(); ++it) scope = scope.push(*it);
  return with_pattern_evidence(ctx, bound.value(), [&] { return body(scope); });
}

// Runs the rows with an empty case_state and gives back the entries they deferred,
// oldest first; the enclosing case's entries are put back whatever happens.
template <typename Each>
std::pair<TcResult<Unit>, std::vector<std::shared_ptr<PendingConPat>>> run_rows(const Tcx& ctx, Each&& each) {
  PList<std::shared_ptr<PendingConPat>> saved = ctx->case_state;
  ctx->case_state = {};
  ScopeExit back([&] { ctx->case_state = saved; });
  TcResult<Unit> r = each();
  return {std::move(r), ctx->case_state.to_vector_reversed()};
}

std::vector<Ity> column_types(const std::vector<Scrutinee>& scrutinees) {
  std::vector<Ity> out;
  for (const auto& s : scrutinees) out.push_back(s.first);
  return out;
}

}  // namespace tc_case_detail

TcResult<Ity> infer_case(bool redundancy, const Tcx& ctx, int level, const TcEnv& env, const Span& span,
                         const std::vector<Scrutinee>& scrutinees, const std::vector<CaseRow>& rows) {
  using namespace tc_case_detail;
  int mark = ctx->next_id;
  if (rows.empty()) return type_error<Ity>(span, "empty_case", {});
  Rows rs = prepare(ctx, level, env, scrutinees, rows);
  std::vector<std::pair<Span, Ity>> items;
  auto [typed, pending] = run_rows(ctx, [&]() -> TcResult<Unit> {
    for (const PatRow& row : rs.rows) {
      TcResult<Ity> t = type_row(rs, row, [&](const TcEnv& scope) { return infer(ctx, level, scope, row.body); });
      if (!t.ok()) return Err(t.error());
      items.emplace_back(row.body->span, t.value());
    }
    return Unit{};
  });
  if (!typed.ok()) return Err(typed.error());
  ZORV_CHECK(drain_pending_pat_cons(ctx, level, pending));
  ZORV_TRY(joined, reconcile_junction(JoinMode::Case, level, ctx, span, items));
  ZORV_CHECK(check_exhaustiveness(redundancy, ctx, span, column_types(scrutinees), rows));
  if (ty_has_existential_since(mark, zonk_with({}, ctx, joined))) return type_error<Ity>(span, "existential_escapes", {});
  return joined;
}

TcResult<Unit> check_case(bool redundancy, const Tcx& ctx, int level, const TcEnv& env, const Span& span,
                          const std::vector<Scrutinee>& scrutinees, const std::vector<CaseRow>& rows,
                          const Ity& expected) {
  using namespace tc_case_detail;
  // A scrutinee of a refining type whose index is still open: what one row learns about
  // it must not reach the next row.
  std::vector<TypeCell> gadt_metas;
  for (const auto& [type, origin] : scrutinees) {
    std::vector<TypeCell> metas = free_metas(type);
    if (!metas.empty() && scrut_type_is_gadt(ctx, type)) gadt_metas.insert(gadt_metas.end(), metas.begin(), metas.end());
  }
  int mark = ctx->next_id;
  if (rows.empty()) return type_error(span, "empty_case", {});
  Rows rs = prepare(ctx, level, env, scrutinees, rows);
  auto [typed, pending] = run_rows(ctx, [&]() -> TcResult<Unit> {
    for (const PatRow& row : rs.rows) {
      std::vector<std::variant<Unbound, Link>> contents;
      for (const TypeCell& c : gadt_metas) contents.push_back(c->state);
      ScopeExit reset([&] {
        for (size_t i = 0; i < gadt_metas.size(); ++i) gadt_metas[i]->restore(contents[i]);
      });
      TcResult<Unit> r =
          type_row(rs, row, [&](const TcEnv& scope) { return check(ctx, level, scope, row.body, expected); });
      if (!r.ok()) return r;
    }
    return Unit{};
  });
  if (!typed.ok()) return typed;
  ZORV_CHECK(drain_pending_pat_cons(ctx, level, pending));
  ZORV_CHECK(check_exhaustiveness(redundancy, ctx, span, column_types(scrutinees), rows));
  if (ty_has_existential_since(mark, zonk_with({}, ctx, expected))) return type_error(span, "existential_escapes", {});
  return Unit{};
}

}  // namespace zorv::Typechecker
