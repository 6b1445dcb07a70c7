// The section calls of the driver and the compilers whose parts are not written yet. Each
// does nothing, answers the neutral value, or stops with an internal error naming what is
// missing; a part that arrives removes its definitions from here and defines them in its own
// file. One is a stand-in that lets the expression compiler run whole: a term inside a mutable
// region compiles as in value position.
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "c_backend/c_match.h"

namespace zorv::C_backend {

namespace {

[[noreturn]] void missing(const std::string& what) { spike_fail(what + ": not compiled yet"); }

}  // namespace

// Whole-program analyses.
void Generator::analyse_lazy_sites() {}


// Computations and handlers.
std::string Generator::cc_handle(const Kind::Handle&) { missing("effect handler"); }
std::string Generator::mkcomp_term(const CoreTerm&) { missing("native loop computation"); }
std::string Generator::mkcomp_prim(const Span&, const CorePrim& p, const std::vector<std::string>&) {
  missing("computation of " + Core::prim_name(p));
}
std::string Generator::mkcomp_once(const std::string&) { missing("once"); }
std::string Generator::mkcomp_effseq(const std::vector<CoreStmt>&) { missing("effect sequence"); }
// The mutable-region runner: a term in a region compiles as in value position until it comes.
std::string Generator::cc_run(const CoreTerm& t) { return cc(t); }

}  // namespace zorv::C_backend
