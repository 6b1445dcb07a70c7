// Unification of types and effect rows, its mismatch diagnostics (expectation origins,
// slots, rigid-variable and region-escape errors) and trial unification, which writes no cell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inference_types/origin.h"
#include "typechecker/engine/engine.h"

namespace zorv {

// The watch installed around a check: what fixed the type, where, and the id counter when
// the watch began (only older metavariables are noted). The fixer's name is an interned or a
// built-in name, alive for the whole run: it is copied only into the notes the watch makes.
struct Fixer {
  std::optional<std::string_view> fixer;
  Span span;
  int first_id = 0;
};
using BindingWatch = Fixer;

// A binding made while a watch was installed.
struct BindingNote {
  std::optional<ExpectOrigin> origin;
  Span span;
  std::optional<std::string> fixer;
  Ity expected_top;
  Ity actual_top;
  TypeCell cell;
  bool on_expected_side = false;
};

// An entry of the expectation stack kept in the frame of the with_expect_origin that pushed
// it. Nearly every entry is pushed and popped without anyone keeping the stack (one per
// argument checked), so its list node is made only when a reader takes the stack as a list
// (see expect_origin_list), which puts every such entry on the list, oldest first.
struct Pending_origin {
  ExpectOrigin entry;
  Pending_origin* below = nullptr;
  bool on_list = false;
};

// What a row unification reports instead of a missing label.
using RowFailure = std::function<TcResult<Unit>()>;

struct DeferredRow {
  Irow first;
  Irow second;
  Span span;
  std::optional<RowFailure> callback;
};

namespace Typechecker {

// ---- expectation origins ----------------------------------------------------------------
// The entry is kept in this frame until a reader takes the stack as a list; popped from
// wherever it then is (a list taken put every older entry on it too, so the stack's order
// holds: the entry is then the list's head).
template <typename F>
auto with_expect_origin(const Tcx& ctx, const ExpectOrigin& entry, F&& f) {
  Pending_origin here{entry, ctx->pending_origins};
  ctx->pending_origins = &here;
  ScopeExit pop([&] {
    if (here.on_list) ctx->expect_origins = ctx->expect_origins.tail();
    else ctx->pending_origins = here.below;
  });
  return f();
}
std::optional<ExpectOrigin> current_expect_origin(const Tcx& ctx);
// The whole stack as a list, for a reader that keeps it.
const PList<ExpectOrigin>& expect_origin_list(const Tcx& ctx);
template <typename F>
auto with_expect_origins(const Tcx& ctx, PList<ExpectOrigin> stack, F&& f) {
  Restore<PList<ExpectOrigin>> saved(ctx->expect_origins, std::move(stack));
  Restore<Pending_origin*> pending(ctx->pending_origins, nullptr);
  return f();
}
template <typename F>
auto fresh_expectations(const Tcx& ctx, F&& f) {
  return with_expect_origins(ctx, {}, std::forward<F>(f));
}
// The watch is the caller's and outlives f: the context points to it, without a copy.
template <typename F>
auto with_fix(const Tcx& ctx, const BindingWatch& watch, F&& f) {
  Restore<const Fixer*> saved(ctx->fixed_by, &watch);
  return f();
}
int leading_lams(const CoreTerm& t);
Ity after_params(int n, const Ity& t);
// Looks up the declared signature of the definition being judged (top level: by name; local:
// by the span of its right-hand side, entered by name for the duration) and runs f in a
// fresh stack holding the signature's result-type origin when it writes one.
TcResult<Unit> with_sig_return_origin(bool top_level, const Tcx& ctx, Sym name, const Ity& type,
                                      const CoreTerm& term, const std::function<TcResult<Unit>()>& f);
ExpectOrigin scrut_pattern_origin(const Tcx& ctx, const CoreTerm& scrutinee, const Ity& type);
std::optional<Ity> drop(int n, const Ity& t);
std::optional<Ity> nth(int n, const Ity& t);
std::optional<Ity> project_path(const TypePath& path, const Ity& t);
bool occurs(const Ity& t, const TypeCell& cell);
std::optional<TypePath> find_var_path(const TypeCell& cell, const Ity& t);
std::optional<TypeCell> last_link_var(const Ity& t);
void note_binding(const Tcx& ctx, const Span& span, const TypeCell& cell, bool on_expected_side,
                  const std::pair<Ity, Ity>& whole);
std::shared_ptr<const BindingNote> find_bind_origin(const Tcx& ctx, const TypeCell& cell);

// ---- mismatch diagnostics ---------------------------------------------------------------
struct Rendered_mismatch {
  std::string expected;
  std::vector<std::string> others;
  std::vector<DiagnosticLabel> labels;
};
std::string render(const Tcx& ctx, const Ity& t);
Rendered_mismatch render_mismatch(const TypePath& path, const std::optional<TypeCell>& bound, const Tcx& ctx,
                                  Names& names, const Ity& expected, const std::vector<Ity>& others);
Slots set_slots(Slots slots, const Slots& updates);
Slots mismatch_base_slots(const std::string& expected, const std::string& got);
Slots relation_slots(const TypePath& path);
bool simple_path(const TypePath& path);
Slots because_slots_of_secondary(const Tcx& ctx, const std::vector<DiagnosticLabel>& labels);
std::string subject_key_of_because(const std::string& because);
Slots mismatch_slots(const TypePath& path, const Tcx& ctx, const std::vector<DiagnosticLabel>& labels,
                     const std::string& expected, const std::string& got);
std::optional<std::string> written_text(const Span& span);
TcResult<Unit> name_var_subject(const Tcx& ctx, Sym name, const Ity& type, TcResult<Unit> result);
int arity(const Ity& t);
Ity unlazy(const Ity& t);

// ---- rigid type variables ---------------------------------------------------------------
enum class Rigid_side : uint8_t { Expected, Got };
Slots rigid_slots(const Tcx& ctx, Sym skolem);
TcResult<Unit> rigid_mismatch_error(const TypePath& path, const Tcx& ctx, const Span& span,
                                    const std::pair<Ity, Ity>& types, Rigid_side side, Sym skolem,
                                    const Ity& other);
TcResult<Unit> rigid_distinct_error(const Tcx& ctx, const Span& span, Sym first, Sym second);
bool ity_mentions_skolem(Sym skolem, const Ity& t);
std::vector<Sym> term_var_names(const CoreTerm& t);

// ---- region escapes ---------------------------------------------------------------------
namespace Way_out {
struct Result {};
struct Leaves {};
struct Effect { std::string text; };
}  // namespace Way_out
using WayOut = std::variant<Way_out::Result, Way_out::Leaves, Way_out::Effect>;
TcResult<Unit> region_escape_error(const Tcx& ctx, const Span& span, Sym region, const RegionBinder& binder,
                                   const std::optional<CoreTerm>& term, const Ity& escaping, const WayOut& way);
TcResult<Unit> region_escape_with_term(const Tcx& ctx, const CoreTerm& term, const Ity& type,
                                       TcResult<Unit> result);
std::optional<std::pair<Sym, RegionBinder>> region_skolem_in(const Tcx& ctx, const Ity& t);
CoreTerm region_value_term(const CoreTerm& t);
CoreTerm region_result_term(const CoreTerm& t);
std::optional<std::pair<Sym, RegionBinder>> region_effect_escape(const Tcx& ctx, const std::vector<Ity>& labels,
                                                                const std::vector<Ity>& others);
bool written(const Span& span);

// ---- unification of types ---------------------------------------------------------------
using Ity_pair = std::pair<Ity, Ity>;
using Last_links = std::pair<std::optional<TypeCell>, std::optional<TypeCell>>;
TcResult<Unit> unify(const Tcx& ctx, const Span& span, const Ity& expected, const Ity& actual);
TcResult<Unit> unify_meet(const Tcx& ctx, const Span& span, const Ity& expected, const Ity& actual);
TcResult<Unit> unify_meet_spine(const Tcx& ctx, const Span& span, int n, const Ity& expected, const Ity& actual);
TcResult<Unit> unify_go(const Tcx& ctx, const Span& span, const Ity_pair& focus, const Ity_pair& whole,
                        const TypePath& path, const Last_links& last, const Ity& expected, const Ity& actual);
template <typename F>
auto lazy_fresh(const Tcx& ctx, bool coerce, int spine, F&& f) {
  Restore<bool> c(ctx->lazy_expected, coerce);
  Restore<int> s(ctx->lazy_top_level, spine);
  Restore<int> r(ctx->lazy_rigidity, 0);
  return f();
}
template <typename F>
auto lazy_rigid(const Tcx& ctx, F&& f) {
  ++ctx->lazy_rigidity;
  ScopeExit down([&] { --ctx->lazy_rigidity; });
  return f();
}
bool coercible(const Tcx& ctx);
bool under_obligation(const Tcx& ctx, const TypeCell& cell);
TcResult<Unit> mismatch_leaf(bool lazy_note, const Tcx& ctx, const Span& span, const Ity_pair& focus,
                             const Ity_pair& whole, const TypePath& path, const Last_links& last);
// The hook every binding ends with: (context, span, bound variable on the expected side,
// expected-side last-link variable, metavariable id, bound type).
using Bind_hook = TcResult<Unit> (*)(const Tcx&, const Span&, bool, const std::optional<TypeCell>&, int, const Ity&);

// ---- unification of effect rows ---------------------------------------------------------
TcResult<Unit> unify_row(const std::optional<RowFailure>& callback, const Tcx& ctx, const Span& span,
                         const Irow& r1, const Irow& r2);
TcResult<Unit> unify_tail(const Tcx& ctx, const Span& span, const Irow& a, const Irow& b);
TcResult<Unit> link_rowvar(const Tcx& ctx, const Span& span, const RowCell& cell, const Irow& row);
TcResult<Unit> effect_row_error(const Tcx& ctx, const Span& span, const std::vector<Ity>& extra,
                                const std::vector<Ity>& allowed);
TcResult<Unit> row_fits(const std::optional<RowFailure>& callback, const Tcx& ctx, const Span& span, int level,
                        const Irow& small, const Irow& big);
bool in_set(const Tcx& ctx, const Ity& label, const std::vector<Ity>& labels);
bool closed(const Irow& tail);

// ---- trial unification ------------------------------------------------------------------
using Trial_subst = std::unordered_map<int, Ity>;
// The type after links and the metavariables the substitution binds.
Ity walk_trial(const Trial_subst& subst, const Ity& t);
std::optional<Trial_subst> unify_capture(const Tcx& ctx, const Ity& t1, const Ity& t2, int spine = 0,
                                         bool lift = false);
bool unifiable(const Tcx& ctx, const Ity& t1, const Ity& t2, int spine = 0);
TcResult<Unit> lazy_mode_lambda(const Tcx& ctx, const std::string& name, const Ity& fn_type, const Ity& expected,
                                TcResult<Unit> result);

}  // namespace Typechecker
}  // namespace zorv
