// What the two halves of application inference share: the call being typed, the arity and
// function-name tests, the regrouping of an over-applied call, and the candidate path of
// overloaded heads. Private to tc_app.cpp and tc_overload.cpp.
#pragma once

#include <optional>
#include <vector>

#include "typechecker/checking/checker.h"
#include "typechecker/resolution/constructors.h"
#include "typechecker/resolution/resolve.h"

namespace zorv::Typechecker::tc_app_detail {

// One application node being inferred, with its context, level and environment.
struct App_call {
  const Tcx& ctx;
  int level;
  const TcEnv& env;
  const CoreTerm& node;
  // The candidate of a named head resolved by a direct lookup of its written name in env (a
  // Direct or Binder one), when it was (see infer_app); it lives in the frame of an infer_app
  // that encloses this call record's.
  const Candidate* head_direct = nullptr;
};

bool real_span(const Span& s);
// The number of value parameters of a scheme: instantiated, dictionary parameters dropped,
// arrows counted through links.
int value_arity(const Tcx& ctx, int level, const Scheme& scheme);
// Whether a written name is known to be a function (the regrouping hint of too_many_arguments).
FunctionNameTest known_fn(const Tcx& ctx, const TcEnv& env);
// An argument that passes a dictionary rather than a value.
bool is_evidence_arg(const App_call& c, const CoreTerm& arg);
// A call with too many arguments whose last grouped argument misses exactly the extra ones:
// reported against the head instead of the inner error; none when the pattern does not hold.
std::optional<Diagnostics> regrouped_overapplication(const App_call& c, const CoreTerm& head, Sym name, int arity,
                                                     const std::vector<CoreTerm>& args, const Diagnostics& ds);
// The over-application check of a head with one binding, else the generic path.
TcResult<Ity> over_application(const App_call& c, const CoreTerm& head, Sym name);
// The candidate path of a head with homonyms (or a first resolution through a namespace).
TcResult<Ity> infer_overloaded(const App_call& c, const CoreTerm& head, Sym name, const Resolution& resolution,
                               const std::vector<CoreTerm>& args);

}  // namespace zorv::Typechecker::tc_app_detail
