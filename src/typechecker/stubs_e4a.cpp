// Operations declared in resolve.h that are not built yet.
#include "support/failure.h"
#include "typechecker/resolve.h"

namespace zorv::Typechecker {

namespace {
[[noreturn]] void e4a_not_built(const char* name) {
  throw InternalError(std::string("not built yet: Typechecker::") + name);
}
}  // namespace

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

Resolution resolve_name(const Tcx&, const TcEnv&, const Span&, Sym, bool) { e4a_not_built("resolve_name"); }
std::optional<std::pair<Sym, Scheme>> defining_sibling(const Tcx&, const TcEnv&, Sym) {
  e4a_not_built("defining_sibling");
}
std::optional<std::pair<Sym, Scheme>> prelude_namespace_sibling(const Tcx&, const TcEnv&, Sym) {
  e4a_not_built("prelude_namespace_sibling");
}
std::pair<Sym, Scheme> known_cell(const Tcx&, const TcEnv&, Known_names) { e4a_not_built("known_cell"); }
Resolution known_resolution(const Tcx&, const TcEnv&, Known_names) { e4a_not_built("known_resolution"); }
bool designates_known(const Tcx&, const TcEnv&, const CoreTerm&, Known_names) { e4a_not_built("designates_known"); }
ArbPhoto arb_photo(const Tcx&, const std::vector<Ity>&, const Ity&, const Ity&) { e4a_not_built("arb_photo"); }
Judgement arb_judge_inner(const Tcx&, int, bool, const std::vector<Ity>&, const Ity&, const std::vector<Candidate>&) {
  e4a_not_built("arb_judge_inner");
}
Judgement arb_judge(const Tcx&, int, const std::vector<Ity>&, const Ity&, const std::vector<Candidate>&) {
  e4a_not_built("arb_judge");
}
Arbitration arbitrate(bool, const Judgement&) { e4a_not_built("arbitrate"); }
std::optional<Candidate> arb_designate(const std::vector<Candidate>&) { e4a_not_built("arb_designate"); }
void note_constraint_passover(const Tcx&, const Span&, Sym, const Candidate&,
                              const std::vector<std::pair<Candidate, std::string>>&) {
  e4a_not_built("note_constraint_passover");
}
std::string candidate_text(const Candidate&) { e4a_not_built("candidate_text"); }
std::string resolution_text(const Resolution&) { e4a_not_built("resolution_text"); }

}  // namespace zorv::Typechecker
