// Term renaming with a scoped set of locally bound names.
#include "sealed/world_rename.h"

#include <memory>
#include <unordered_map>

namespace zorv::World {

using namespace Kind;

namespace {

// Names bound at the current point, counted so that nested binders of one name unwind.
class Bound {
 public:
  // remove leaves a zero count behind, so finding the name is not enough; its count must be above
  // zero.
  bool has(Sym s) const {
    auto it = counts_.find(s.str());
    return it != counts_.end() && it->second > 0;
  }
  // With two nested binders of x the count reaches 2, and leaving the inner one gives 1, so x is
  // still bound in the rest of the outer body.
  void add(Sym s) { ++counts_[s.str()]; }
  void remove(Sym s) { --counts_[s.str()]; }

 private:
  std::unordered_map<std::string, int> counts_;
};

// Adds names for the lifetime of the scope.
class Scope {
 public:
  explicit Scope(Bound& b) : b_(b) {}
  // A name added twice is in added_ twice and is removed twice, which brings the counts back to
  // what they were before the scope.
  ~Scope() {
    for (Sym s : added_) b_.remove(s);
  }
  // A copy would remove the same names a second time and push the counts below zero.
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  void add(Sym s) {
    b_.add(s);
    added_.push_back(s);
  }
  void add_all(const std::vector<Sym>& xs) {
    for (Sym s : xs) add(s);
  }

 private:
  Bound& b_;
  std::vector<Sym> added_;
};

// Rewrites one term by recursion and keeps bound in step with the binders around the current node.
// Binder cases open a Scope around just the parts that see the new names. The renaming is held by
// reference and must outlive the walk.
struct Renamer {
  const Renaming& renaming;
  Bound bound;

  // Joins the new kind with the span and node type of the old node, so a typed term stays typed;
  // the input node is not changed.
  CoreTerm rebuild(const CoreTerm& t, CoreKind k) {
    std::optional<CoreType> ty = t->node_type;
    return make_rc<TermNode>(std::move(k), t->span, std::move(ty));
  }

  // Literals, holes, bound variables and variables without a new name come back as the same node,
  // shared with the input. Compound cases build a new node even when nothing below them changed.
  CoreTerm go(const CoreTerm& t) {
    Core::check_depth(t->span);
    return std::visit(
        [&](const auto& k) -> CoreTerm {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, IntLit> || std::is_same_v<K, DoubleLit> || std::is_same_v<K, CharLit> ||
                        std::is_same_v<K, StringLit> || std::is_same_v<K, DictHole> || std::is_same_v<K, Hole>) {
            return t;
          } else if constexpr (std::is_same_v<K, Var>) {
            // This test must come before the renaming: with f renamed to W.f, the body of a lambda
            // that binds its own f must keep f.
            if (bound.has(k.name)) return t;
            auto to = renaming(k.name);
            return to ? rebuild(t, Var{*to}) : t;
          } else if constexpr (std::is_same_v<K, Known>) {
            Core::ref_after_typing(k.name);
          } else if constexpr (std::is_same_v<K, Con>) {
            Con c{k.key, {}};
            for (const auto& a : k.args) c.args.push_back(go(a));
            return rebuild(t, std::move(c));
          } else if constexpr (std::is_same_v<K, Delay>) {
            return rebuild(t, Delay{go(k.term)});
          } else if constexpr (std::is_same_v<K, Force>) {
            return rebuild(t, Force{go(k.term)});
          } else if constexpr (std::is_same_v<K, Annot>) {
            return rebuild(t, Annot{go(k.term), k.type});
          } else if constexpr (std::is_same_v<K, Site>) {
            return rebuild(t, Site{k.site, go(k.term)});
          } else if constexpr (std::is_same_v<K, App>) {
            CoreTerm fn = go(k.fn);
            return rebuild(t, App{fn, go(k.arg)});
          } else if constexpr (std::is_same_v<K, Kind::Prim>) {
            Kind::Prim p{k.prim, {}};
            for (const auto& a : k.args) p.args.push_back(go(a));
            return rebuild(t, std::move(p));
          } else if constexpr (std::is_same_v<K, Lam>) {
            Scope s(bound);
            s.add(k.binder.name);
            return rebuild(t, Lam{k.binder, k.type, go(k.body)});
          } else if constexpr (std::is_same_v<K, Let>) {
            // The right-hand side is renamed before the name is bound, so in `let x = x in x` the
            // first use means an outer x and may be renamed, while the body keeps its x.
            CoreTerm rhs = go(k.rhs);
            Scope s(bound);
            s.add(k.name);
            return rebuild(t, Let{k.name, k.type, rhs, go(k.body)});
          } else if constexpr (std::is_same_v<K, LetRec>) {
            Scope s(bound);
            // The names are added before any right-hand side is walked, since the bindings can
            // refer to themselves and to each other.
            for (const auto& b : k.bindings) s.add(b.name);
            LetRec r{{}, nullptr};
            for (const auto& b : k.bindings) r.bindings.push_back(CoreBinding{b.name, b.type, go(b.rhs)});
            r.body = go(k.body);
            return rebuild(t, std::move(r));
          } else if constexpr (std::is_same_v<K, LetTop>) {
            Scope s(bound);
            LetTop top{{}, nullptr};
            for (const auto& g : k.groups) {
              // Names of a recursive group are bound before its right-hand sides and those of
              // other groups after, so a use of x inside a non-recursive x still means an outer x.
              // The scope spans the whole loop, so earlier groups stay bound in later ones and in
              // the body.
              if (g.recursive)
                for (const auto& b : g.bindings) s.add(b.name);
              BindingGroup out{g.recursive, {}};
              for (const auto& b : g.bindings) out.bindings.push_back(CoreBinding{b.name, b.type, go(b.rhs)});
              if (!g.recursive)
                for (const auto& b : g.bindings) s.add(b.name);
              top.groups.push_back(std::move(out));
            }
            top.body = go(k.body);
            return rebuild(t, std::move(top));
          } else if constexpr (std::is_same_v<K, Case>) {
            Case c{go(k.scrutinee), {}, k.origin};
            for (const auto& arm : k.arms) {
              // A scope per arm keeps one arm's pattern names from shielding the same free name in
              // the next arm.
              Scope s(bound);
              s.add_all(Core::pat_vars(arm.pattern));
              c.arms.push_back(CaseArm{arm.pattern, go(arm.body)});
            }
            return rebuild(t, std::move(c));
          } else if constexpr (std::is_same_v<K, CaseMulti>) {
            CaseMulti c{{}, {}, k.origin};
            for (const auto& sc : k.scrutinees) c.scrutinees.push_back(go(sc));
            for (const auto& row : k.rows) {
              Scope s(bound);
              for (const auto& p : row.patterns) s.add_all(Core::pat_vars(p));
              c.rows.push_back(CaseRow{row.patterns, go(row.body)});
            }
            return rebuild(t, std::move(c));
          } else if constexpr (std::is_same_v<K, Handle>) {
            // The handled body is walked outside the clause scopes. The value clause is copied
            // here and replaced below when there is one.
            Handle h{go(k.body), {}, k.value};
            for (const auto& cl : k.clauses) {
              Scope s(bound);
              s.add(cl.resume);
              s.add_all(cl.params);
              // Copying the clause first keeps its other fields; just the body is replaced.
              HandlerClause out = cl;
              out.body = go(cl.body);
              h.clauses.push_back(std::move(out));
            }
            if (k.value) {
              // The value clause sees its own binder but not the resume name or parameters of the
              // operation clauses, so it gets a separate scope.
              Scope s(bound);
              s.add((*k.value).binder);
              h.value = ValueClause{(*k.value).binder, go((*k.value).body)};
            }
            return rebuild(t, std::move(h));
          } else if constexpr (std::is_same_v<K, Do>) {
            // The scope lasts to the end of the block, so a name bound by one statement is bound
            // in the later ones.
            Scope s(bound);
            Do d{{}};
            for (const auto& st : k.stmts) {
              std::visit(
                  [&](const auto& x) {
                    using S = std::decay_t<decltype(x)>;
                    if constexpr (std::is_same_v<S, Stmt::LetStmt>) {
                      d.stmts.push_back(Stmt::LetStmt{x.name, go(x.term)});
                      // The name is added after its term is walked, so a statement that rebinds x
                      // can still use the earlier x in its own term.
                      s.add(x.name);
                    } else if constexpr (std::is_same_v<S, Stmt::Bind>) {
                      d.stmts.push_back(Stmt::Bind{x.pattern, go(x.term)});
                      s.add_all(Core::pat_vars(x.pattern));
                    } else {
                      d.stmts.push_back(Stmt::Line{go(x.term)});
                    }
                  },
                  st);
            }
            return rebuild(t, std::move(d));
          }
        },
        t->kind);
  }
};

}  // namespace

CoreTerm rename_term(const Renaming& renaming, const CoreTerm& t) {
  Renamer r{renaming, {}};
  return r.go(t);
}

// Unlike the LetTop case, the groups' own names do not count as bound here: definitions and uses
// go through the same renaming, so references between groups change together with the names they
// refer to.
std::vector<BindingGroup> rename_items(const Renaming& renaming, const std::vector<BindingGroup>& groups) {
  std::vector<BindingGroup> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    BindingGroup ng{g.recursive, {}};
    for (const auto& b : g.bindings) {
      auto to = renaming(b.name);
      ng.bindings.push_back(CoreBinding{to ? *to : b.name, b.type, rename_term(renaming, b.rhs)});
    }
    out.push_back(std::move(ng));
  }
  return out;
}

Renaming world_renaming(const std::string& world, const std::vector<BindingGroup>& groups,
                        const std::vector<std::pair<std::string, std::string>>& exports) {
  std::unordered_map<std::string, std::string> exported;  // first pair of each name
  for (const auto& [q, v] : exports) exported.emplace(q, v);
  auto table = std::make_shared<std::unordered_map<std::string, Sym>>();
  for (const auto& g : groups)
    for (const auto& b : g.bindings) {
      const std::string& x = b.name.str();
      // A name bound more than once gets a single new name, so its bindings are renamed alike.
      if (table->count(x)) continue;
      auto e = exported.find(x);
      table->emplace(x, e != exported.end() ? Sym(world + "." + e->second) : Sym(x + "$w" + world));
    }
  // The lambda shares the table by pointer, so the table lives as long as any copy of the
  // function.
  return [table](Sym s) -> std::optional<Sym> {
    auto it = table->find(s.str());
    if (it == table->end()) return std::nullopt;
    return it->second;
  };
}

std::shared_ptr<const CompiledWorld> of_context(const std::string& world, const std::string& hash,
                                                const std::vector<std::pair<std::string, std::string>>& exports,
                                                const Pipeline::CompiledContext& context) {
  const std::vector<BindingGroup>& groups = context.groups;
  const Renaming rho = world_renaming(world, groups, exports);
  auto out = std::make_shared<CompiledWorld>();
  out->first = hash;
  out->groups = rename_items(rho, groups);
  // The context's value schemes list the program's own top-level names first, so the first
  // match is the world's type.
  std::unordered_map<std::string, CoreType> types;
  if (context.env.value_schemes)
    for (const auto& [name, type] : *context.env.value_schemes) types.emplace(name.str(), type);
  std::unordered_map<std::string, bool> defined;
  for (const auto& g : groups)
    for (const auto& b : g.bindings) defined.emplace(b.name.str(), true);
  // An export is listed when its qualified name is bound in the groups and also has a type; others
  // are left out without an error.
  for (const auto& [q, v] : exports)
    if (defined.count(q))
      if (auto it = types.find(q); it != types.end()) out->exports.emplace_back(Sym(world + "." + v), it->second);
  // A private copy is needed because the names are changed in place below. A context without an
  // interface environment gets an empty one.
  auto ifaces = std::make_shared<IfaceEnv>(context.env.iface_env ? Core::copy_iface_env(*context.env.iface_env)
                                                                  : IfaceEnv{});
  for (auto& [key, impl] : ifaces->impls)
    if (auto to = rho(impl.dict_name)) impl.dict_name = *to;
  // Both sides of an override can be renamed, so the pairs are collected first and the table is
  // filled again from empty; setting them in place would leave the old keys behind.
  std::vector<std::pair<Sym, Sym>> overrides;
  for (const auto& [from, to] : ifaces->overrides) overrides.emplace_back(rho(from).value_or(from), rho(to).value_or(to));
  ifaces->overrides = {};
  for (const auto& [from, to] : overrides) ifaces->overrides.set(from, to);
  out->iface_env = std::move(ifaces);
  out->data_env = context.env.data_env;
  return out;
}

}  // namespace zorv::World
