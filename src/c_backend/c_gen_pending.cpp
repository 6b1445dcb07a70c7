// The section calls of the driver whose parts are not written yet. Each does nothing (or
// answers the neutral value), so that the frame runs whole; a part that arrives removes its
// definitions from here and defines them in its own file.
#include "c_backend/c_gen.h"

namespace zorv::C_backend {

// Whole-program analyses.
void Generator::analyse_workers() {}
void Generator::analyse_params() {}
void Generator::analyse_spines() {}
void Generator::analyse_laned_returns() {}
void Generator::analyse_whnf_results() {}
void Generator::analyse_groups() {}
void Generator::analyse_lazy_sites() {}

// The definition compiler: no code for any definition yet.
std::optional<Compiled_def> Generator::compile_definition(Sym, const CoreTerm&) { return std::nullopt; }
// The expression compiler: the entry's value is the "no value" word until it exists.
std::string Generator::compile_entry(const CoreTerm&) { return "0"; }

// The program's tables, declarations and functions (items 10 to 22 of the unit).
void Generator::unit_tag_enum(std::string&) {}
void Generator::unit_tag_arity(std::string&) {}
void Generator::unit_ntags(std::string&) {}
void Generator::unit_cons_name(std::string&) {}
void Generator::unit_pack_enum(std::string&) {}
void Generator::unit_descriptors(std::string&) {}
void Generator::unit_listlike(std::string&) {}
void Generator::unit_unicode(std::string&) {}
void Generator::unit_singletons(std::string&) {}
void Generator::unit_declarations(std::string&) {}
void Generator::unit_functions(std::string&) {}
void Generator::unit_thunk_name(std::string&) {}
void Generator::unit_lazy_whnf(std::string&) {}
// Type descriptors: none yet, so the typed printer prints structurally.
std::string Generator::ty_to_c(const CoreType&) { return "0"; }

}  // namespace zorv::C_backend
