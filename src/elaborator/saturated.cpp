// Constructors and primitives applied to exactly their number of arguments become one Con
// or Prim node; any other use is a curried function of lambdas around such a node.
// Constructor nodes get one dictionary hole per constraint of the constructor.
// diag-keys: E0099 unknown_primitive.
#include <string>

#include "common/qname.h"
#include "core/core_term.h"
#include "elaborator/elaborator.h"
#include "elaborator/pattern_shapes.h"
#include "support/strf.h"

namespace zorv::Elaborator {

using namespace Surface;

namespace {

// The head of an application spine and its number of arguments; parentheses stop the walk.
std::pair<const SurfaceExpr*, size_t> spine_head(const SurfaceExpr& e) {
  const SurfaceExpr* head = &e;
  size_t count = 0;
  while (const auto* app = std::get_if<EApp>(&(*head)->desc)) {
    head = &app->fn;
    ++count;
  }
  return {head, count};
}

// The arguments of an application spine in source order (its head asked apart: most spines
// are not the calls looked for).
std::vector<SurfaceExpr> spine_args(const SurfaceExpr& e, size_t count) {
  std::vector<SurfaceExpr> args(count);
  const SurfaceExpr* cur = &e;
  for (size_t i = count; i-- > 0;) {
    const auto& app = std::get<EApp>((*cur)->desc);
    args[i] = app.arg;
    cur = &app.fn;
  }
  return args;
}

const PrimTable::value_type* prim_entry(const PrimTable& prims, std::string_view name) {
  for (const auto& entry : prims)
    if (entry.first == name) return &entry;
  return nullptr;
}

bool is_prim_path(const EQualVar& q) { return q.path.size() == 1 && q.path[0] == "prim"; }

// n nested lambdas, parameter 0 outermost, around body(vars).
CoreTerm curried_lambdas(int n, const Span& span, const std::function<CoreBinder(int)>& binder,
                 const std::function<CoreTerm(std::vector<CoreTerm>)>& body) {
  std::vector<CoreBinder> binders;
  std::vector<CoreTerm> vars;
  for (int i = 0; i < n; ++i) {
    binders.push_back(binder(i));
    vars.push_back(Core::mk(Kind::Var{binders.back().name}, span));
  }
  CoreTerm t = body(std::move(vars));
  for (int i = n - 1; i >= 0; --i) t = Core::mk(Kind::Lam{binders[static_cast<size_t>(i)], std::nullopt, t}, span);
  return t;
}

}  // namespace

std::vector<ConstructorInfo> con_candidates(const DataEnv& data, std::string_view name) {
  return Pattern_shapes::con_candidates(data, name);
}

std::optional<std::pair<std::string, std::vector<SurfaceExpr>>> saturated_con_app(const DataEnv& data,
                                                                                   const SurfaceExpr& e) {
  const auto [head, count] = spine_head(e);
  const size_t given = count;  // a plain variable, for the lambda below to capture
  const Surface::Name* written;
  if (const auto* v = std::get_if<EVar>(&(*head)->desc)) written = &v->name;
  else if (const auto* c = std::get_if<ECon>(&(*head)->desc)) written = &c->name;
  else return std::nullopt;
  if (given == 0) return std::nullopt;
  const std::string_view name = *written;
  auto fits = [given](const std::vector<ConstructorInfo>& cands) {
    for (const ConstructorInfo& c : cands)
      if (c.fields.size() == given) return true;
    return false;
  };
  // Past the whole name, only a qualified name has other candidates.
  const auto* whole = Pattern_shapes::whole_candidates(data, written->sym());
  if (whole ? fits(*whole) : (Qname::namespace_dot(name) && fits(con_candidates(data, name))))
    return std::make_pair(std::string(name), spine_args(e, given));
  return std::nullopt;
}

std::optional<std::pair<CorePrim, std::vector<SurfaceExpr>>> saturated_prim_app(const PrimTable& prims,
                                                                                const SurfaceExpr& e) {
  auto [head, given] = spine_head(e);
  const auto* q = std::get_if<EQualVar>(&(*head)->desc);
  if (!q || !is_prim_path(*q) || given == 0) return std::nullopt;
  const auto* entry = prim_entry(prims, q->name);
  if (!entry || Core::prim_arity(entry->second) != static_cast<int>(given)) return std::nullopt;
  return std::make_pair(entry->second, spine_args(e, given));
}

namespace {

// The first candidate of a constructor name, if any; `spare` holds the candidates when they
// had to be computed rather than read in place.
const ConstructorInfo* first_con_candidate(const DataEnv& data, std::string_view name,
                                           std::vector<ConstructorInfo>& spare) {
  if (const auto* whole = Pattern_shapes::whole_candidates(data, name)) return &whole->front();
  spare = con_candidates(data, name);
  return spare.empty() ? nullptr : &spare.front();
}

// One fresh dictionary hole per constraint of the candidate.
std::vector<CoreTerm> holes_of(const ConstructorInfo* first, const Span& span) {
  std::vector<CoreTerm> holes;
  if (!first) return holes;
  for (size_t i = 0; i < first->constraints.size(); ++i) {
    int64_t n = Core::fresh_dict_hole();
    holes.push_back(Core::mk(Kind::DictHole{n}, span));
  }
  return holes;
}

}  // namespace

std::vector<CoreTerm> con_dict_holes(const DataEnv& data, std::string_view name, const Span& span) {
  std::vector<ConstructorInfo> spare;
  return holes_of(first_con_candidate(data, name, spare), span);
}

Elab<CoreTerm> elaborate_con_expr(const DataEnv& data, const Span& span, std::string_view name) {
  std::vector<ConstructorInfo> spare;
  const ConstructorInfo* first = first_con_candidate(data, name, spare);
  Sym key(name);
  if (!first) return Core::mk(Kind::Con{key, {}}, span);
  const int arity = static_cast<int>(first->fields.size());
  // A constructor without fields still carries its dictionaries, as its pattern binds them.
  if (arity == 0) return Core::mk(Kind::Con{key, holes_of(first, span)}, span);
  std::vector<CoreTerm> holes = holes_of(first, span);
  return curried_lambdas(
      arity, span,
      [](int i) { return CoreBinder{Sym(Forward_param::field(i)), Binder_origin::field_param(i)}; },
      [&](std::vector<CoreTerm> vars) {
        std::vector<CoreTerm> args = holes;
        args.insert(args.end(), vars.begin(), vars.end());
        return Core::mk(Kind::Con{key, std::move(args)}, span);
      });
}

// A reference to a primitive, "prim.name", as a value.
Elab<CoreTerm> elaborate_prim_ref(const PrimTable& prims, const Span& span, const std::string& name) {
  const auto* entry = prim_entry(prims, name);
  if (!entry) return elab_error(span, "unknown_primitive", {{"name", name}});
  const CorePrim prim = entry->second;
  const int arity = Core::prim_arity(prim);
  if (arity == 0) return Core::mk(Kind::Prim{prim, {}}, span);
  return curried_lambdas(
      arity, span,
      [](int i) { return CoreBinder{Sym(strf("_p%d", i)), Binder_origin{Binder_origin::Kind::Fabricated, 0}}; },
      [&](std::vector<CoreTerm> vars) { return Core::mk(Kind::Prim{prim, std::move(vars)}, span); });
}

}  // namespace zorv::Elaborator
