// Loading of imported modules: finds, reads, parses, qualifies and registers every module a
// program imports, transitively and each once, and returns the facts later stages read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/import_facts.h"
#include "pipeline/pipeline.h"
#include "pipeline/type_scope.h"
#include "support/ordered_map.h"
#include "support/out_of_line.h"

namespace zorv::Pipeline {

// Public value and type names of each loaded module.
using Public_infos = std::vector<std::pair<std::string, Names>>;

// The loader's tables; a snapshot of them lets a later loading resume.
struct Import_loader_tables {
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(Import_loader_tables)

  OrderedMap<std::string, bool> loaded;
  OrderedMap<std::string, bool> seen_pairs;
  OrderedMap<std::string, std::string> canonical;
  OrderedMap<std::string, Names> public_values;
  OrderedMap<std::string, bool> private_names;
  std::vector<std::pair<std::string, Names>> registrations;  // oldest first
  std::vector<std::pair<std::string, std::string>> alias_requests;
  OrderedMap<std::string, Span> sites;
  OrderedMap<std::string, std::string> origins;
  OrderedMap<std::string, std::pair<Names, Names>> effect_surface;
  OrderedMap<std::string, std::pair<Names, Names>> iface_methods;
  OrderedMap<std::string, Names> public_names;
  OrderedMap<std::string, Names> all_names;
  OrderedMap<std::string, std::string> type_owners;
  Names opaque;
  std::vector<Import_alias> aliases;
  Unit_names unit_imports, unit_hidden, unit_exposed;  // oldest first
  std::vector<std::pair<std::string, std::vector<Import_site>>> unit_sites;
  std::vector<std::pair<std::string, std::string>> owned_values;  // oldest module first
  Public_infos public_infos;
  OrderedMap<std::string, SurfaceType> signatures;
};

struct LoaderSnapshot {
  Import_loader_tables tables;
  std::vector<SurfaceDecl> program_imports;
  std::vector<std::pair<std::string, std::string>> emitted_aliases;  // alias, target
  Type_scope::LoaderSnapshot type_scope;
};

struct Import_options {
  bool dialect = false;
  Roots dependency_roots;
  std::string stdlib_root;
  bool lint_user_modules = true;
  std::shared_ptr<const LoaderSnapshot> resume;
  bool keep_snapshot = false;
};

struct Loaded_imports {
  std::vector<SurfaceDecl> decls;
  Names private_names;
  ImportFacts facts;
};

Result<Loaded_imports, std::vector<Diagnostic>> load_imported_modules(const CompileEnv& env, const Import_options& opts,
                                                                      const std::string& source_root,
                                                                      const std::vector<SurfaceDecl>& program);

// Per-unit lists of a declaration list (imports wrapped in `pub` count in none).
Names direct_import_quals(const std::vector<SurfaceDecl>& decls);
Names import_hidden_names(const std::vector<SurfaceDecl>& decls);
Names import_exposed_names(const std::vector<SurfaceDecl>& decls);
std::vector<Import_site> import_sites(const std::vector<SurfaceDecl>& decls);
// Value names of equations and signatures, and the methods of interfaces.
Names owned_value_names(const std::vector<SurfaceDecl>& decls);

// What the last loading kept.
std::shared_ptr<const LoaderSnapshot> loader_snapshot_of_last();
void clear_loader_snapshot_of_last();
std::shared_ptr<const Public_infos> public_infos_of_last_loading();

}  // namespace zorv::Pipeline
