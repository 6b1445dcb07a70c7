// Which implementation an obligation matches (and the reduction of associated types and
// effects it gives), the small probes the checker shares (binder records, freed copies of a
// candidate's type, head tags), the candidates of type-directed name resolution, and the
// resolution of a written name among homonyms with the arbitration that picks one by type.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/known_names.h"
#include "typechecker/engine/schemes.h"
#include "typechecker/engine/unify.h"
#include "typechecker/resolution/name_visibility.h"

namespace zorv {

// One candidate of a probed name with its provenance, for an editor query.
struct ProbeResult {
  Sym qname;
  Scheme scheme;
  ProvRank rank = ProvRank::R4;
};

// What a written name denotes: nothing, one binding, or homonyms to be decided by type
// (the direct candidate first when there is one).
namespace Res {
struct Unbound {};
struct Bound { Candidate cand; };
struct ByType { std::vector<Candidate> cands; };
}  // namespace Res
using Resolution = std::variant<Res::Unbound, Res::Bound, Res::ByType>;

// A head node and what its name resolved to, held by the frame that resolved it;
// `arity_checked` when a longer call of the head passed the over-application check (a
// shorter spine of that call has fewer arguments).
struct HeadResolution {
  const TermNode* head;
  const Resolution* resolution;
  bool arity_checked = false;
};

// A metavariable of the call's argument types and the head the trial bound it to.
using ArbShape = std::pair<int, std::string>;

// A candidate that fits a call.
struct Judged {
  Candidate cand;
  Ity inst_type;                 // its scheme instantiated at the call's level
  std::vector<Ity> dict_params;  // the dictionary parameters in front of it
  Ity core_type;                 // the type after them
  int dict_arity = 0;
  std::vector<ArbShape> shapes;
};

// Every candidate of one call judged; each list keeps the candidates' order.
struct Judgement {
  std::vector<Judged> fits;
  std::vector<std::pair<Candidate, std::string>> refuted;  // with the refuted constraint's text
  std::vector<Candidate> rejected;
  bool open_call = false;
};

namespace Arb {
struct Undecided {};
struct NoFit {};
struct Winner { Judged judged; };
}  // namespace Arb
using Arbitration = std::variant<Arb::Undecided, Arb::NoFit, Arb::Winner>;

// The trial of a candidate against a call: its substitution when it fits, and the wanted
// function type the trial used.
struct ArbPhoto {
  std::optional<Typechecker::Trial_subst> subst;
  Ity wanted;
};

// An implementation whose heads matched, with the fresh variables given to its type variables.
struct InstanceMatch {
  const ImplInfo* impl = nullptr;  // an entry of the context's interface environment
  Typechecker::TyVarEnv assignment;
};

// (qualified name, scheme) pairs, in the order the operation gives.
using NamedSchemes = std::vector<std::pair<Sym, Scheme>>;

namespace Typechecker {

// ---- binder records and candidate probes ------------------------------------------------
void record_lam_binder(const Tcx& ctx, const Span& lambda, Sym name, const Ity& t);
void record_pat_binder(const Tcx& ctx, const Span& binder, const Ity& t);
void note_skolem_binder(const Tcx& ctx, Sym binder, const Ity& t);
// The type with its final result made a fresh variable; none when that result is already one.
std::optional<Ity> free_result(const Tcx& ctx, const Ity& t);
// The function type with every leading parameter made a fresh variable.
Ity free_args(const Tcx& ctx, const Ity& t);
std::optional<std::string> type_tag(const Ity& t);
// The node that names t's tag (t's head through links and applications): null when t has
// none. A test of the tag's presence that builds no name.
const ItyNode* tag_node(const Ity& t);
bool implementation_may_exist(const Tcx& ctx, Sym iface, const std::vector<Ity>& args);

// ---- instance matching and type families ------------------------------------------------
using ImplFilter = std::function<bool(const ImplInfo&)>;
Ity apply_subst(const Trial_subst& s, const Ity& t);
std::optional<std::pair<Sym, std::vector<Ity>>> dict_obligation(const Ity& t);
// Whether the pending obligations still admit an implementation under the substitution.
bool constraints_ok(const Tcx& ctx, const Trial_subst& s);
std::optional<std::string> refuted_candidate_constraint(const Tcx& ctx, const Trial_subst& s,
                                                        const std::vector<Ity>& constraints);
Ity deref_strip(const Ity& t);
// One-way matching: only the pattern variables' cells are linked.
bool match_det(const std::vector<TypeCell>& vars, const Ity& pattern, const Ity& target);
// The first implementation in table order whose heads match.
std::optional<InstanceMatch> match_instance(const Tcx& ctx, Sym iface, const ImplFilter& accept,
                                            const std::vector<Ity>& args);
std::optional<Ity> resolve_family(const Tcx& ctx, const FamilyHole& hole);
std::optional<std::vector<Ity>> reduce_assoc_effect(const Tcx& ctx, Sym effect, const Ity& arg);
bool ity_identical(const Ity& a, const Ity& b);
void merge_identical_families(const Tcx& ctx);
void reduce_families_once(const Tcx& ctx);
void improve_pending(const Tcx& ctx);
// Installs the associated-effect reducer and the family fixpoint as the context's hooks.
void install_family_hooks(const Tcx& ctx);

// ---- type-directed name resolution candidates -------------------------------------------
NamedSchemes tdnr_candidates(const Tcx& ctx, const TcEnv& scope, Sym bare);
bool is_prelude_alias(std::string_view qname);
bool is_segment_suffix(std::string_view a, std::string_view b);
bool prelude_fallback_candidate(const Tcx& ctx, const TcEnv& scope, Sym bare, std::string_view qname);
// Replaces the probe's results when the editor query asks about this bare name.
void probe_scope_asked(const Tcx& ctx, const TcEnv& scope, Sym bare);
inline void probe_scope(const Tcx& ctx, const TcEnv& scope, Sym bare) {
  // Nearly every check runs without an editor query: answered here, with no call made.
  if (ctx->probe && *ctx->probe == bare) probe_scope_asked(ctx, scope, bare);
}
bool bare_suffix_writable_here(const Tcx& ctx, std::string_view qname);
std::vector<std::string> suggestion_names(const Tcx& ctx, const TcEnv& scope);
std::optional<std::string> import_for(const Tcx& ctx, std::string_view qname);
NamedSchemes invisible_homonyms(const Tcx& ctx, const NamedSchemes& cands, Sym written);
NamedSchemes private_homonyms(const Tcx& ctx, const NamedSchemes& cands, Sym written);
std::optional<std::string> private_owner_module(const Tcx& ctx, std::string_view qname);

// ---- name resolution and arbitration ----------------------------------------------------
// Probes that must leave no record pass `record` false.
Resolution resolve_name(const Tcx& ctx, const TcEnv& scope, const Span& span, Sym written, bool record = true);
// resolve_name at the place where it gave `earlier`, with nothing it reads changed since:
// that resolution again, traced as a new one (its record, if any, is there already). Answers
// `earlier` itself.
const Resolution& resolve_name_again(Sym written, const Span& span, const Resolution& earlier);
std::optional<std::pair<Sym, Scheme>> defining_sibling(const Tcx& ctx, const TcEnv& scope, Sym name);
std::optional<std::pair<Sym, Scheme>> prelude_namespace_sibling(const Tcx& ctx, const TcEnv& scope, Sym name);
// Throws an InternalError when the Prelude lacks the name.
// The name a known name is bound under in this check (interned once per check).
Sym known_spelling(const Tcx& ctx, Known_names k);
// The known name as written in programs (`+`, `map`), interned once for the process.
Sym known_written_name(Known_names k);
std::pair<Sym, Scheme> known_cell(const Tcx& ctx, const TcEnv& scope, Known_names k);
Resolution known_resolution(const Tcx& ctx, const TcEnv& scope, Known_names k);
bool designates_known(const Tcx& ctx, const TcEnv& scope, const CoreTerm& t, Known_names k);
ArbPhoto arb_photo(const Tcx& ctx, const std::vector<Ity>& args, const Ity& expected, const Ity& cand_type);
// `keep_actions` keeps a non-direct candidate ending in an action where the call wants a value.
Judgement arb_judge_inner(const Tcx& ctx, int level, bool keep_actions, const std::vector<Ity>& args,
                          const Ity& expected, const std::vector<Candidate>& cands);
Judgement arb_judge(const Tcx& ctx, int level, const std::vector<Ity>& args, const Ity& expected,
                    const std::vector<Candidate>& cands);
Arbitration arbitrate(bool final, const Judgement& j);
std::optional<Candidate> arb_designate(const std::vector<Candidate>& cands);
// W0007 when a candidate closer than the winner was refuted by an interface constraint.
void note_constraint_passover(const Tcx& ctx, const Span& span, Sym written, const Candidate& winner,
                              const std::vector<std::pair<Candidate, std::string>>& refuted);
// "qname:kind:rank", as the resolution trace prints a candidate.
std::string candidate_text(const Candidate& c);
std::string resolution_text(const Resolution& r);

}  // namespace Typechecker
}  // namespace zorv
