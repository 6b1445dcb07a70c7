// Explanations of type errors for beginners, and the call bookkeeping they rest on: photos
// of calls taken before their arguments are checked, obligations woken when a metavariable
// is bound, the blame of a failed argument, conversion functions and laziness twins that
// would help, and the wording of mismatches inside sections, notations and list literals.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "typechecker/engine/unify.h"
#include "typechecker/resolution/dict_holes.h"

namespace zorv {

struct Candidate;

// An argument found to refute one of the callee's obligations before the call was finished.
struct Culprit {
  int position = 0;  // from 1
  CoreTerm arg;
  Sym iface;
  std::vector<Ity> args;
  bool own = false;  // one of the call's own dictionary holes
};

// A call of a named, user-written callee, photographed before its arguments are checked.
struct CallPhoto {
  std::vector<Ity> params;                  // after the leading dictionary parameters
  std::vector<TypeCell> param_vars;         // free metavariables of each parameter, in order
  std::vector<Rc<Ity_ref>> obligations;     // own holes first, then the others
  int own_count = 0;
  std::optional<Culprit> culprit;           // the only field that changes
  bool settled = false;                     // the callee's type was fixed before the call
};

// What opening a call records before its first argument is judged.
struct OpenCall {
  int n_args = 0;
  Ity result;                        // the callee's type after n_args arrows
  std::vector<TypeCell> result_vars;  // its free metavariables
  Ity expected;                      // what the context expects of the call's result
  int accepted_tied = 0;             // accepted arguments whose parameter is tied to the result
  std::vector<std::tuple<int, CoreTerm, Diagnostic>> failures;  // in argument order
};

// A constructor used as a function and passed as an argument: the callee it was passed to
// and the functions to search for laziness twins.
struct ConFnNote {
  std::string callee;
  TcEnv functions;
};

// One call written with an application operator, rewritten into a plain application.
struct NotationRewrite {
  Span op;
  bool reversed = false;
  CoreTerm head;
  CoreTerm arg;
  CoreTerm term;
};

namespace Req_status {
struct Satisfied {};
struct Open {};
struct Refuted {
  Sym iface;
  std::vector<Ity> args;
};
}  // namespace Req_status
using RequirementStatus = std::variant<Req_status::Satisfied, Req_status::Open, Req_status::Refuted>;

// A refuted obligation: its interface, its (ground) argument types, and whether it is one
// of the call's own holes.
struct Refutation {
  Sym iface;
  std::vector<Ity> args;
  bool own = false;
};

// The correspondence between a photo's metavariables and their private copies, newest first.
using PhotoWorld = std::vector<std::pair<TypeCell, Ity>>;
struct PhotoCopies {
  std::vector<Ity> copies;
  PhotoWorld world;
};

// Conversion bridges: groups of written names, the wrapping group first.
using BridgeGroups = std::vector<std::vector<std::string>>;

// Two types built by one type constructor, with that constructor's variances.
struct ConstructedPair {
  std::pair<Ity, Ity> heads;
  std::vector<Variance> variances;
  std::vector<Ity> args_a;
  std::vector<Ity> args_b;
};

// A call written with an application operator, as a plain application.
struct AppNotation {
  bool reversed = false;
  CoreTerm head;
  CoreTerm arg;
};

namespace Typechecker {

// ---- call photos and their obligations ---------------------------------------------------
// The stores the index of holes_reaching follows: installed for the whole check.
Cell_watch& hole_reach_log(const Tcx& ctx);
// Files a hole just registered (or registered again) with its type.
void note_hole_registered(const Tcx& ctx, int64_t n, const Ity& type);
// The live holes whose type may mention one of the cells (a superset, in no set order).
std::vector<int64_t> holes_reaching(const Tcx& ctx, const std::vector<TypeCell>& cells);
// Whether pred holds of one of the live holes whose type may mention the cell, asked of them
// in turn until it does. None when the index is stale and not yet worth building again: a
// caller that then passes over the live holes its own way reports the pass
// (note_unindexed_walk), so that such passes pay for the next build.
std::optional<bool> any_hole_reaching(const Tcx& ctx, const TypeCell& cell, const std::function<bool(int64_t)>& pred);
void note_unindexed_walk(const Tcx& ctx, size_t holes);
// `head_direct`, when given, is the candidate the head's own resolution found for `name` by a
// direct lookup in `scope` (see open_call): its scheme and rank answer that lookup again.
// Answers the call's entry in the table of calls, or null when it has none.
CallNotes* take_call_photo(const Tcx& ctx, const TcEnv& scope, Sym name, const CoreTerm& callee,
                           const std::vector<int64_t>& holes, const Ity& callee_type,
                           const Candidate* head_direct = nullptr);
PhotoCopies photo_copies(const Tcx& ctx, const CallPhoto& photo);
Ity to_photo_world(const PhotoWorld& world, const Ity& t);
RequirementStatus requirement_status(const Tcx& ctx, const Ity& dict);
bool obligation_ground(const std::vector<Ity>& args);
// The status's Open case alone (an argument without a head tag), without asking whether an
// implementation exists: what a comparison of statuses before and after a check reads.
bool requirement_open(const Ity& dict);
// Whether the status is Refuted with ground arguments; the implementation search only runs
// when the rest already holds.
bool ground_refutation(const Tcx& ctx, const Ity& dict);
// The same of the obligation under a trial substitution.
bool ground_refutation_under(const Tcx& ctx, const Trial_subst& s, const Ity& dict);
// Which of a photo's obligations were open before an argument's check, one bit each in the
// order of photo.obligations (the first 64 inline, so a call's usual few allocate nothing).
class OpenBefore {
 public:
  void push(bool open) {
    if (n_ >= 64 && (n_ - 64) % 64 == 0) rest_.push_back(0);
    if (open) (n_ < 64 ? first_ : rest_[(n_ - 64) / 64]) |= uint64_t(1) << (n_ % 64);
    ++n_;
  }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  bool open(size_t i) const { return ((i < 64 ? first_ : rest_[(i - 64) / 64]) >> (i % 64)) & 1; }

 private:
  uint64_t first_ = 0;
  size_t n_ = 0;
  std::vector<uint64_t> rest_;
};
std::optional<Refutation> eager_refutation(const Tcx& ctx, const CallPhoto& photo, const OpenBefore& before);
// Runs f with the photo's obligations in front of the active requirements (a null photo
// runs f alone); the previous list comes back on every exit.
template <typename F>
auto with_active_reqs(const Tcx& ctx, const CallPhoto* photo, F&& f) {
  // A stack: what this call pushed goes when it returns or unwinds.
  auto& active = ctx->active_requirements;
  const size_t before = active.size();
  ScopeExit pop([&] { active.resize(before); });
  if (photo) active.insert(active.end(), photo->obligations.begin(), photo->obligations.end());
  return f();
}
bool c_style_call_founded(const Tcx& ctx, const CallPhoto& photo, const CoreTerm& callee, int position,
                          const CoreTerm& arg);
Diagnostic unsatisfied_arg_diag(const Tcx& ctx, const std::string& callee, int position, const CoreTerm& arg,
                                Sym iface, const std::vector<Ity>& types, bool own, bool c_style);
TcResult<Unit> flush_pending_culprit(const Tcx& ctx, CallPhoto& photo, std::string_view fallback,
                                     const CoreTerm& callee, int position);
std::optional<Ity> param_from_context(const Tcx& ctx, const CoreTerm& callee, int position);
bool callee_narrows_a_method(const Tcx& ctx, Sym name);
TcResult<Unit> notation_function_note(const Tcx& ctx, int count, const CoreTerm& term, const Ity& expected,
                                      TcResult<Unit> result);

// ---- obligations woken by a binding (the unifier's bind hook) -----------------------------
TcResult<Unit> wake_obligations(const Tcx& ctx, const Span& span, bool on_expected_side,
                                const std::optional<TypeCell>& expected_last, int id, const Ity& bound);

// ---- conversion bridges -------------------------------------------------------------------
template <typename F>
auto with_defining(const Tcx& ctx, const std::vector<Sym>& names, F&& f) {
  Restore<PList<Sym>> saved(ctx->defining);
  for (auto it = names.rbegin(); it != names.rend(); ++it) ctx->defining = ctx->defining.push(*it);
  return f();
}
// The form under which a qualified name can be written here, and whether it is local;
// none when it cannot be written.
std::optional<std::pair<std::string, bool>> written_form(const Tcx& ctx, Sym qname);
// f(local, qualified name, written name, scheme) for every candidate writable here, each
// written name once and never one being defined; the present results in input order.
template <typename R>
std::vector<R> writable_functions(
    const Tcx& ctx, const TcEnv& candidates,
    const std::function<std::optional<R>(bool, Sym, const std::string&, const Scheme&)>& f) {
  std::vector<R> out;
  OrderedSet<std::string> seen;
  for (const auto& [qname, scheme] : candidates) {
    std::optional<std::pair<std::string, bool>> w = written_form(ctx, qname);
    if (!w) continue;
    const auto& [written, local] = *w;
    if (seen.contains(written)) continue;
    bool defining = false;
    for (const Sym& d : ctx->defining)
      if (d.view() == written) defining = true;
    if (defining) continue;
    if (local) seen.set(written, Unit{});
    if (std::optional<R> r = f(local, qname, written, scheme)) {
      if (!local) seen.set(written, Unit{});
      out.push_back(std::move(*r));
    }
  }
  return out;
}
BridgeGroups bridges(const Tcx& ctx, int level, const TcEnv& functions, const Span& span, const Ity& got,
                     const Ity& want);
std::string encode_bridges(const BridgeGroups& groups);
Diagnostic attach_bridges(const Tcx& ctx, int level, const TcEnv& functions, const CoreTerm& arg,
                          const Ity& expected, Diagnostic d);
Diagnostic drop_bridges(Diagnostic d);

// ---- blame of a failed call argument ------------------------------------------------------
Diagnostic blame_call_argument(const Tcx& ctx, int level, const TcEnv& functions, const std::string& callee_name,
                               int position, const std::vector<CoreTerm>& args, const CoreTerm& arg,
                               const Ity& expected, const CoreTerm& callee, Diagnostic d);

// ---- laziness-mode twins -------------------------------------------------------------------
bool alpha_equal(bool through_lazy, const Ity& a, const Ity& b);
std::vector<std::string> mode_twins(const Tcx& ctx, int level, const TcEnv& functions, const std::string& name);
TcResult<Unit> attach_mode_twins(const Tcx& ctx, int level, const TcEnv& functions, const std::string& name,
                                 TcResult<Unit> result);
TcResult<Unit> confront_section(const Tcx& ctx, int level, const TcEnv& functions, const Span& span,
                                const Ity& expected, const Ity& actual);
TcResult<Unit> confront_con_fn(const Tcx& ctx, int level, const TcEnv& functions, const Span& span,
                               const CoreTerm& term, const Ity& first, const Ity& second);

// ---- sections, constructor functions, application notation ---------------------------------
Diagnostic section_subject(const Tcx& ctx, Diagnostic d);
std::string drop_first_param(std::string_view text);
std::optional<CoreTerm> con_fn_level(const TcEnv& env, const CoreTerm& term);
std::optional<AppNotation> application_notation(const Tcx& ctx, const TcEnv& env, const CoreTerm& term);
void rewrite_application_notation(const Tcx& ctx, const TcEnv& env, const CoreTerm& term);

// ---- list elements, infinite ranges, constructed pairs --------------------------------------
ExpectOrigin list_elem_origin(const Tcx& ctx, const CoreTerm& first, const Ity& element, const Ity& expected);
TcResult<Unit> infinite_range_needs_lazylist(const Tcx& ctx, const TcEnv& env, const Span& span, bool infinite);
std::optional<ConstructedPair> constructed_pair(const Tcx& ctx, const Ity& a, const Ity& b);

}  // namespace Typechecker
}  // namespace zorv
