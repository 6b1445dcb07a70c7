// Type-name scope facts: which type names each file of a unit may write, in which forms,
// what they denote, what import clauses hide and which names are disputed; and the loader
// tables (files, namespaces, module keys, imports) the module loader fills.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "elaborator/name_scope.h"
#include "support/out_of_line.h"
#include "surface/surface.h"

namespace zorv::Type_scope {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The four loader tables as lists; the imports keep their insertion order.
struct LoaderSnapshot {
  Pairs ns_of_file;
  Pairs file_of_ns;
  Pairs file_of_key;
  Pairs imports_of_ns;
};

// An imported type taking over a Prelude type name in a file.
struct Capture {
  std::string file;
  std::string name;
  std::string ns;
  std::string identity;
};

struct TypeScopeFacts {
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(TypeScopeFacts)

  std::vector<std::tuple<std::string, std::string, std::string>> type_identities;  // file, written, identity
  std::vector<Name_scope::Hidden_name> hidden;                                      // most recent first
  std::vector<std::string> disputed;
  std::vector<Capture> captures;  // most recent first
  // Fields in order: files, type homes, identity homes, interface homes, visible
  // interfaces, reached namespaces, field owners, namespace files, namespace modules.
  Name_scope::ScopeFacts scope;
};

// ---- loader tables
void reset_loader();
void learn_file(const std::string& file, const std::string& ns);
void learn_namespace(const std::string& ns, const std::string& file);
void learn_module_key(const std::string& key, const std::string& file);
void learn_import(const std::string& ns, const std::string& module);
std::optional<std::string> file_of_module_key(const std::string& key);
std::optional<std::string> file_of_namespace(const std::string& ns);

std::string ns_of_file(const std::string& file);
using Imports = std::vector<std::pair<std::string, std::vector<std::string>>>;
std::vector<std::string> units_reached(const Imports& imports, const std::string& file);
bool file_reaches(const Imports& imports, const std::string& file, const std::string& other);
LoaderSnapshot loader_snapshot();
void loader_restore(const LoaderSnapshot& snap, const std::pair<std::string, std::string>& files);
std::vector<std::string> loader_files(const LoaderSnapshot& snap);
TypeScopeFacts seen_from(const TypeScopeFacts& facts, const std::string& source, const std::string& target);

using Base_types = std::vector<std::pair<std::string, std::vector<std::string>>>;
using Record_fields = std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>;
TypeScopeFacts compute(const Base_types& base, const Imports& imports, const Imports& hidings,
                       const std::string& unit_file, const std::vector<std::string>& preamble_files,
                       const Record_fields& records, const std::vector<SurfaceDecl>& decls);

// Hands the facts to the name-scope tables and the disputed names to Core.
void install(const TypeScopeFacts& facts, const std::vector<std::string>& private_names,
             const std::vector<Name_scope::Type_capture>& captures);

}  // namespace zorv::Type_scope
