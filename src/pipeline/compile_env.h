// The environment of one compilation and the reference world a program can be linked with.
// Fields that environment chaining compares by identity are shared handles, so a copy of an
// environment still points at the very same values.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/opt_level.h"
#include "common/profile.h"
#include "core/core_term.h"
#include "core/core_type.h"
#include "core/env.h"
#include "core/prim.h"
#include "errors/diagnostic.h"
#include "support/out_of_line.h"
#include "support/plist.h"
#include "surface/surface.h"
#include "syntax_def/syntax_def.h"

namespace zorv {

// Only named here: the environments are held through shared handles, and most files that
// pass an environment along never look inside these two.
struct FixityEnv;         // desugar/fixity.h
struct CompiledNotation;  // desugar/notation_env.h
using NotationEnv = PList<CompiledNotation>;

struct ReferenceWorld;

// A function from a path to the text it serves, or nothing.
using Source_resolver = std::function<std::optional<std::string>(const std::string&)>;

// The Prelude's binding groups: held whole, or read on demand from a store (the Prelude's
// image) that decodes a group only when a compilation asks for it. Copies share the store and
// what it has decoded, so each group is decoded at most once per process.
class Prelude_groups {
 public:
  using Groups = std::vector<BindingGroup>;
  // Where groups are decoded from.
  class Store {
   public:
    virtual ~Store() = default;
    // Every group, in order.
    virtual std::shared_ptr<const Groups> all() const = 0;
    // Whether a group binds anything (the Prelude wraps a program at all).
    virtual bool binds() const = 0;
    // In order, every group that a program with these free names can reach, with the bindings
    // it reaches (a store may give the whole group): each binding of one of them, or of a name
    // such a binding reads, and each group that pruning keeps for the sake of another (a
    // "Prelude."-qualified name's alias); pruning the Prelude around that program keeps from
    // these groups exactly what it keeps from all of them.
    virtual Groups reaching(const std::set<Sym>& free) const = 0;
  };

  Prelude_groups() = default;
  Prelude_groups(std::shared_ptr<const Groups> groups) : whole_(std::move(groups)) {}  // NOLINT: a plain list
  explicit Prelude_groups(std::shared_ptr<const Store> store) : store_(std::move(store)) {}

  explicit operator bool() const { return whole_ != nullptr || store_ != nullptr; }
  // No group binds anything (nothing to wrap a program in).
  bool empty() const;
  // The whole list (decoded now, when it comes from a store, which keeps it).
  std::shared_ptr<const Groups> shared() const { return store_ ? store_->all() : whole_; }
  const Groups& operator*() const { return *shared(); }
  const Groups* operator->() const { return shared().get(); }
  const Groups* get() const { return shared().get(); }
  // The very same list or store (not equal contents).
  friend bool operator==(const Prelude_groups& a, const Prelude_groups& b) {
    return a.whole_ == b.whole_ && a.store_ == b.store_;
  }
  friend bool operator==(const Prelude_groups& a, std::nullptr_t) { return !a; }
  // What a program with these free names reaches (the whole list when it is held whole).
  Groups reaching(const std::set<Sym>& free) const;

 private:
  std::shared_ptr<const Groups> whole_;
  std::shared_ptr<const Store> store_;
};

struct CompileEnv {
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(CompileEnv)

  std::shared_ptr<const Syntax_def> syntax;
  std::shared_ptr<const FixityEnv> fixity;
  std::shared_ptr<const NotationEnv> notations;
  std::shared_ptr<DataEnv> data_env;
  std::shared_ptr<const std::vector<std::pair<Sym, CoreType>>> value_schemes;
  std::vector<Sym> extra_value_names;
  Prelude_groups prelude_groups;
  std::shared_ptr<const std::vector<std::pair<std::string, CorePrim>>> prims;
  std::shared_ptr<IfaceEnv> iface_env;
  bool require_annotations = true;
  bool warn_self_reads = true;
  std::shared_ptr<const Profile> profile = std::make_shared<const Profile>(Profile::full);
  std::vector<SurfaceDecl> dialect_preamble;
  std::vector<std::pair<std::string, std::string>> dependency_roots;
  std::string stdlib_root;
  std::shared_ptr<const Source_resolver> source_resolver;  // null: none
  std::shared_ptr<const Opt_level> opt_level = std::make_shared<const Opt_level>(Opt_level::balanced);
  std::vector<std::string> prior_languages;
  std::shared_ptr<const ReferenceWorld> reference_world;  // null: none
};

struct CompiledWorld {
  std::string first;
  std::vector<BindingGroup> groups;
  std::vector<std::pair<Sym, CoreType>> exports;
  std::shared_ptr<IfaceEnv> iface_env;
  std::shared_ptr<DataEnv> data_env;
};

struct ReferenceWorld {
  using Compiled = std::variant<std::shared_ptr<const CompiledWorld>, std::vector<Diagnostic>>;
  std::string qualifier;
  std::vector<std::string> alias_qualifiers;
  // Computed on first use, then kept.
  std::function<Compiled()> compile;
  std::shared_ptr<const CompileEnv> env;  // null: none

  const Compiled& compiled() const {
    if (!cache_) cache_ = std::make_shared<Compiled>(compile());
    return *cache_;
  }
  // The computed world, or null when nothing has asked for it yet (never computes it).
  const Compiled* computed_if_ready() const { return cache_.get(); }

 private:
  mutable std::shared_ptr<Compiled> cache_;
};

}  // namespace zorv
