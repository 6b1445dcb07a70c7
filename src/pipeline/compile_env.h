// The environment of one compilation and the reference world a program can be linked with.
// Fields that environment chaining compares by identity are shared handles, so a copy of an
// environment still points at the very same values.
#pragma once

#include <functional>
#include <memory>
#include <optional>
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

struct CompileEnv {
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(CompileEnv)

  std::shared_ptr<const Syntax_def> syntax;
  std::shared_ptr<const FixityEnv> fixity;
  std::shared_ptr<const NotationEnv> notations;
  std::shared_ptr<DataEnv> data_env;
  std::shared_ptr<const std::vector<std::pair<Sym, CoreType>>> value_schemes;
  std::vector<Sym> extra_value_names;
  std::shared_ptr<const std::vector<BindingGroup>> prelude_groups;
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
