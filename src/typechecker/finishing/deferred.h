// The deferred resolution: the passes that decide queued overloaded applications and
// constructor sites once later types decide them, the agreement of undetermined containers
// between the candidates still in play, and the reports of what stays undecided.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/names.h"
#include "typechecker/checking/checker.h"
#include "typechecker/resolution/resolve.h"

namespace zorv {

// An undetermined container the agreement may fix: the metavariable stands for the whole
// type, or for the head of an application.
enum class AgreementKind : uint8_t { Whole, Head };
struct AgreementSite {
  TypeCell cell;
  AgreementKind kind = AgreementKind::Whole;
};

namespace Typechecker {

// ---- the passes of the driver ----------------------------------------------------------
// (progressed, the items left undecided in their order)
using AppPass = TcResult<std::pair<bool, PendingApps>>;
using ConPass = TcResult<std::pair<bool, PendingCons>>;
AppPass pass(CheckerRun& run, bool decisive, PendingApps kept, bool progressed, const PendingApps& apps);
AppPass pass_applied(CheckerRun& run, bool decisive, const PendingApps& apps);
ConPass pass_con_go(CheckerRun& run, PendingCons kept, bool progressed, const PendingCons& sites);
ConPass pass_con(CheckerRun& run, const PendingCons& sites);
// Pins the result of every site that List could own to List; true when something was pinned.
bool default_stuck_cons(CheckerRun& run, const OwnsCell& owns, const PendingCons& sites);

// ---- overloaded applications -----------------------------------------------------------
// The candidates judged at the settling level against the recorded argument and result
// types, or against the ones given.
Judgement judge_app(CheckerRun& run, const PendingApplication& x, const std::optional<std::vector<Ity>>& args = {},
                    const std::optional<Ity>& result = {});
std::vector<Judged> closest_fits(const Judgement& j);
std::vector<Candidate> closest_cands(CheckerRun& run, const PendingApplication& x);
std::vector<std::string> closest_names(CheckerRun& run, const PendingApplication& x);
Judged fit_of(CheckerRun& run, const Candidate& cand);
bool definitively_ambiguous(const Tcx& ctx, const Span& head_span);
// Ok true: decided and committed; Ok false: left pending.
TcResult<bool> resolve_app(CheckerRun& run, bool decisive, const PendingApplication& x);
TcResult<Unit> commit_app(CheckerRun& run, const std::vector<std::pair<Candidate, std::string>>& refuted,
                          const std::vector<Candidate>& rejected, const PendingApplication& x, const Judged& winner);
std::optional<Judged> designate_applied(CheckerRun& run, const PendingApplication& x);
AppPass judge_empty_pools(CheckerRun& run, const PendingApps& apps);
TcResult<Unit> discharge_row_subsume(CheckerRun& run);

// ---- constructor sites and containers --------------------------------------------------
// Ok true: decided.
TcResult<bool> resolve_con(CheckerRun& run, const PendingCon& site);
bool agree_containers(CheckerRun& run, const OwnsCell& owns, const PendingApps& apps);
std::optional<AgreementSite> site_of(const OwnsCell& owns, const Ity& t);
// (head type, number of arguments applied to it) under a trial substitution.
std::pair<Ity, int> shape(const Trial_subst& subst, const Ity& t);

// ---- reports ---------------------------------------------------------------------------
using ArgSpanFn = std::function<Span(int)>;
TcResult<Unit> report_unanimous(CheckerRun& run, Sym name, const ArgSpanFn& arg_span, const Span& node_span,
                                const std::vector<Ity>& types, const Ity& fn_type);
TcResult<Unit> report_app_mismatch(CheckerRun& run, const PendingApplication& x, const Judged& verdict);
std::string describe_cands(CheckerRun& run, const Names& st, const std::vector<Candidate>& cands);
// The span of the i-th value argument (from 1), or the head's span when there is none.
Span arg_span(const PendingApplication& x, int i);
// The type with the metavariables a photo maps replaced, repeatedly (rows are left alone).
Ity photo_substitute(const Trial_subst& subst, const Ity& t);

}  // namespace Typechecker
}  // namespace zorv
