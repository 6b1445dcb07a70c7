// Operations declared in resolve.h that are not built yet.
#include "support/failure.h"
#include "typechecker/resolve.h"

namespace zorv::Typechecker {

namespace {
// Gives the name-resolution, instance-matching and arbitration operations bodies that link but
// cannot answer: each passes its own name to one helper, which throws an InternalError with that
// name behind a fixed prefix. The helper being noreturn is what lets functions with a result type
// end without a return statement; were it to come back, control would run off their end, which is
// undefined behaviour. Arguments are left unnamed and unread, so a call changes no context, scope
// or type before it fails. The name is a hand-written string and has to follow a rename of its
// function.
[[noreturn]] void e4a_not_built(const char* name) {
  // The std::string on the left makes the + a string concatenation; two plain C strings cannot be
  // added. For "free_args" the text is "not built yet: Typechecker::free_args".
  throw InternalError(std::string("not built yet: Typechecker::") + name);
}
}  // namespace

void record_lam_binder(const Tcx&, const Span&, Sym, const Ity&) { e4a_not_built("record_lam_binder"); }
void record_pat_binder(const Tcx&, const Span&, const Ity&) { e4a_not_built("record_pat_binder"); }
void note_skolem_binder(const Tcx&, Sym, const Ity&) { e4a_not_built("note_skolem_binder"); }
// Empty is a real answer here, given when the final result is already a variable, so failure has
// to leave by exception and not as std::nullopt.
std::optional<Ity> free_result(const Tcx&, const Ity&) { e4a_not_built("free_result"); }
Ity free_args(const Tcx&, const Ity&) { e4a_not_built("free_args"); }
std::optional<std::string> type_tag(const Ity&) { e4a_not_built("type_tag"); }
bool implementation_may_exist(const Tcx&, Sym, const std::vector<Ity>&) { e4a_not_built("implementation_may_exist"); }

Ity apply_subst(const Trial_subst&, const Ity&) { e4a_not_built("apply_subst"); }
std::optional<std::pair<Sym, std::vector<Ity>>> dict_obligation(const Ity&) { e4a_not_built("dict_obligation"); }
bool constraints_ok(const Tcx&, const Trial_subst&) { e4a_not_built("constraints_ok"); }
std::optional<std::string> refuted_candidate_constraint(const Tcx&, const Trial_subst&, const std::vector<Ity>&) {
  e4a_not_built("refuted_candidate_constraint");
}
Ity deref_strip(const Ity&) { e4a_not_built("deref_strip"); }
// The throw comes before any pattern variable's cell is linked, so the types passed in are as they
// were.
bool match_det(const std::vector<TypeCell>&, const Ity&, const Ity&) { e4a_not_built("match_det"); }
std::optional<InstanceMatch> match_instance(const Tcx&, Sym, const ImplFilter&, const std::vector<Ity>&) {
  e4a_not_built("match_instance");
}
std::optional<Ity> resolve_family(const Tcx&, const FamilyHole&) { e4a_not_built("resolve_family"); }
std::optional<std::vector<Ity>> reduce_assoc_effect(const Tcx&, Sym, const Ity&) { e4a_not_built("reduce_assoc_effect"); }
bool ity_identical(const Ity&, const Ity&) { e4a_not_built("ity_identical"); }
void merge_identical_families(const Tcx&) { e4a_not_built("merge_identical_families"); }
void reduce_families_once(const Tcx&) { e4a_not_built("reduce_families_once"); }
void improve_pending(const Tcx&) { e4a_not_built("improve_pending"); }
// Neither hook is set on the context when this throws.
void install_family_hooks(const Tcx&) { e4a_not_built("install_family_hooks"); }

NamedSchemes tdnr_candidates(const Tcx&, const TcEnv&, Sym) { e4a_not_built("tdnr_candidates"); }
bool is_prelude_alias(std::string_view) { e4a_not_built("is_prelude_alias"); }
bool is_segment_suffix(std::string_view, std::string_view) { e4a_not_built("is_segment_suffix"); }
bool prelude_fallback_candidate(const Tcx&, const TcEnv&, Sym, std::string_view) {
  e4a_not_built("prelude_fallback_candidate");
}
void probe_scope(const Tcx&, const TcEnv&, Sym) { e4a_not_built("probe_scope"); }
bool bare_suffix_writable_here(const Tcx&, std::string_view) { e4a_not_built("bare_suffix_writable_here"); }
std::vector<std::string> suggestion_names(const Tcx&, const TcEnv&) { e4a_not_built("suggestion_names"); }
std::optional<std::string> import_for(const Tcx&, std::string_view) { e4a_not_built("import_for"); }
NamedSchemes invisible_homonyms(const Tcx&, const NamedSchemes&, Sym) { e4a_not_built("invisible_homonyms"); }
NamedSchemes private_homonyms(const Tcx&, const NamedSchemes&, Sym) { e4a_not_built("private_homonyms"); }
std::optional<std::string> private_owner_module(const Tcx&, std::string_view) { e4a_not_built("private_owner_module"); }

// The default of true for the last parameter stands in the header's declaration; giving it again
// here would not compile.
Resolution resolve_name(const Tcx&, const TcEnv&, const Span&, Sym, bool) { e4a_not_built("resolve_name"); }
std::optional<std::pair<Sym, Scheme>> defining_sibling(const Tcx&, const TcEnv&, Sym) {
  e4a_not_built("defining_sibling");
}
std::optional<std::pair<Sym, Scheme>> prelude_namespace_sibling(const Tcx&, const TcEnv&, Sym) {
  e4a_not_built("prelude_namespace_sibling");
}
std::pair<Sym, Scheme> known_cell(const Tcx&, const TcEnv&, Known_names) { e4a_not_built("known_cell"); }
// A default-made Resolution holds Unbound, its first alternative, which callers would take for a
// name that denotes nothing; throwing gives them no value at all.
Resolution known_resolution(const Tcx&, const TcEnv&, Known_names) { e4a_not_built("known_resolution"); }
bool designates_known(const Tcx&, const TcEnv&, const CoreTerm&, Known_names) { e4a_not_built("designates_known"); }
ArbPhoto arb_photo(const Tcx&, const std::vector<Ity>&, const Ity&, const Ity&) { e4a_not_built("arb_photo"); }
Judgement arb_judge_inner(const Tcx&, int, bool, const std::vector<Ity>&, const Ity&, const std::vector<Candidate>&) {
  e4a_not_built("arb_judge_inner");
}
Judgement arb_judge(const Tcx&, int, const std::vector<Ity>&, const Ity&, const std::vector<Candidate>&) {
  e4a_not_built("arb_judge");
}
// Undecided is the first alternative of Arbitration, so a default-made value would pass for a real
// verdict; the exception also covers a Judgement with no candidates.
Arbitration arbitrate(bool, const Judgement&) { e4a_not_built("arbitrate"); }
std::optional<Candidate> arb_designate(const std::vector<Candidate>&) { e4a_not_built("arb_designate"); }
void note_constraint_passover(const Tcx&, const Span&, Sym, const Candidate&,
                              const std::vector<std::pair<Candidate, std::string>>&) {
  e4a_not_built("note_constraint_passover");
}
std::string candidate_text(const Candidate&) { e4a_not_built("candidate_text"); }
std::string resolution_text(const Resolution&) { e4a_not_built("resolution_text"); }

}  // namespace zorv::Typechecker
