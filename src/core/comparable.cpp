// Comparability of types for test claims.
#include "core/comparable.h"

#include "support/overloaded.h"

namespace zorv::Comparable {

namespace {

// Stops types whose arguments grow at each level: if T a has a field T (List a), no expansion ever
// equals an earlier one, so the check against the path alone would not end the walk.
constexpr int max_depth = 64;

using Expansion = std::pair<Sym, std::vector<CoreType>>;

// The sizes are compared first, so the loop can index both argument lists with the same i.
bool same_expansion(const Expansion& a, const Expansion& b) {
  if (a.first != b.first || a.second.size() != b.second.size()) return false;
  for (size_t i = 0; i < a.second.size(); ++i)
    if (!Core::ty_equal(a.second[i], b.second[i])) return false;
  return true;
}

// A depth-first search that stops at the first obstacle. path_ holds the expansions open between
// the starting type and the current one, not every type seen, so each push needs its pop.
class Walk {
 public:
  explicit Walk(const DataEnv& env) : env_(env) {}

  // Lazy and Forall are looked through at the same depth but clear root, so a function under a
  // Forall is reported with top false. A type variable counts as comparable.
  std::optional<Obstacle> at(const CoreType& t, int depth, bool root) {
    return std::visit(
        overloaded{
            [&](const Ty::Lazy& x) { return at(x.type, depth, false); },
            [&](const Ty::Forall& x) { return at(x.body, depth, false); },
            [&](const Ty::Arrow&) -> std::optional<Obstacle> { return Obstacle{ObstacleKind::Function, t, root}; },
            [&](const Ty::Comp&) -> std::optional<Obstacle> { return Obstacle{ObstacleKind::Action, t, root}; },
            [&](const Ty::Named&) { return applied(t, depth, root); },
            [&](const Ty::TApp&) { return applied(t, depth, root); },
            [&](const Ty::Dict&) { return applied(t, depth, root); },
            [](const Ty::Var&) -> std::optional<Obstacle> { return std::nullopt; },
            [](const Ty::Int&) -> std::optional<Obstacle> { return std::nullopt; },
            [](const Ty::Double&) -> std::optional<Obstacle> { return std::nullopt; },
            [](const Ty::Char&) -> std::optional<Obstacle> { return std::nullopt; },
            [](const Ty::String&) -> std::optional<Obstacle> { return std::nullopt; },
        },
        t->desc);
  }

 private:
  std::optional<Obstacle> applied(const CoreType& t, int depth, bool root) {
    auto [h, args] = Core::ty_spine(t);
    Sym head;
    if (const auto* n = std::get_if<Ty::Named>(&h->desc)) {
      head = n->name;
    } else if (const auto* d = std::get_if<Ty::Dict>(&h->desc)) {
      head = Sym("$Dict_" + d->iface.str());
      // The dictionary's own arguments go before those found on the spine, so that args lines up
      // by position with the constructor's type_params below.
      args.insert(args.begin(), d->args.begin(), d->args.end());
    } else {
      return std::nullopt;
    }
    if (head.view() == "MutRef") return Obstacle{ObstacleKind::Cell, t, root};
    if (head.view() == "Array" || head.view() == "Vector") {
      // These two are decided by their arguments alone, before any lookup of constructors: an
      // Array of functions reports the function, with top false.
      for (const CoreType& a : args)
        if (auto o = at(a, depth + 1, false)) return o;
      return std::nullopt;
    }
    const std::vector<Sym>* keys = env_.type_constructors.find(head);
    // A type without known constructors, or one reached at depth 64, is taken as comparable.
    if (!keys || depth >= max_depth) return std::nullopt;
    Expansion here{head, args};
    // A recursive type meets itself here: a list of Int has a tail that is again a list of Int,
    // and the open expansion already checks its fields, so the inner one adds nothing.
    for (const Expansion& e : path_)
      if (same_expansion(e, here)) return std::nullopt;
    path_.push_back(here);
    std::optional<Obstacle> found;
    for (Sym key : *keys) {
      const ConstructorInfo* info = env_.constructors_by_key.find(key);
      if (!info) continue;
      TySubst s;
      // With differing counts the substitution stays empty, and type parameters in the fields then
      // pass as plain variables.
      if (info->type_params.size() == args.size())
        for (size_t i = 0; i < args.size(); ++i) s.push_back({info->type_params[i], args[i]});
      for (const CoreType& field : info->fields)
        if ((found = at(Core::subst_ty(s, field), depth + 1, false))) break;
      if (found) break;
    }
    // Reached with or without an obstacle, since nothing returns between push and pop; a sibling
    // field can then expand the same type again.
    path_.pop_back();
    return found;
  }

  const DataEnv& env_;
  std::vector<Expansion> path_;
};

}  // namespace

std::optional<Obstacle> obstacle(const DataEnv& env, const CoreType& t) { return Walk(env).at(t, 0, true); }

}  // namespace zorv::Comparable
