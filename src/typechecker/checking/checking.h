// The checking half of the checker, shared by its source files: the records checking
// leaves in the context (connective-side claims, constructor functions passed as
// arguments) and the rule entries that return the sub-terms a rule checked on the node's
// behalf, which `check` hands to the joined-node records.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "typechecker/checking/checker.h"
#include "typechecker/explanations/explain.h"

namespace zorv {

// A connective-side claim met while checking; the compared type is kept beside it in
// the context's `claims` list.
struct Claim {
  std::shared_ptr<const ClaimSite> site;
};

namespace Typechecker {

// The outcome of a checking rule: the sub-terms that received the expected type on the
// node's behalf, or none for a rule that ended by checking the same node again or by a
// unification.
using Checked = TcResult<std::optional<std::vector<CoreTerm>>>;
// A rule that ended by checking the same node again or by a unification: no sub-terms.
inline Checked judged(const TcResult<Unit>& r) {
  if (!r.ok()) return Err(r.error());
  return std::optional<std::vector<CoreTerm>>{};
}

// check_node with the rule's sub-terms kept.
Checked check_node_parts(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected);
// Inference followed by confrontation, for node kinds without a checking rule.
Checked check_by_inference(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node,
                           const Ity& expected);
// The rules for constructor applications, applications (list-literal adapters and
// conditionals) and container sites; the expected type is already prepared.
Checked check_con_app(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected);
Checked check_app_node(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected);
Checked check_site(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected);

// The first node checked inside a claim site's span claims it; a later node matches the
// site only with exactly the claimed span.
bool claim_site_matches(const Tcx& ctx, const ClaimSite& site, const Span& node);

}  // namespace Typechecker
}  // namespace zorv
