// Finding declarations of the standard library, the workspace and a REPL session by name or
// by type: the index built from source files without type checking, the query reader, the
// tolerant type matcher that says which relaxations a hit needed, and the ranked rendering.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "errors/catalog.h"
#include "errors/diagnostic.h"
#include "support/rc.h"
#include "support/result.h"
#include "surface/surface.h"
#include "syntax_def/syntax_def.h"

namespace zorv {

// Where an entry comes from; the order is also the rank of origins in results.
enum class SearchOrigin : uint8_t { Stdlib, Workspace, Session };

// One indexed declaration.
struct SearchEntry {
  std::string name;         // as declared; may itself contain dots (List.map)
  std::string module_path;  // dotted; "" when none (the Prelude, a session)
  SearchOrigin origin = SearchOrigin::Workspace;
  std::string signature;    // the type printed by Search::pp_ty
  bool visible = true;      // public
};

// A type alias as declared: `type name params = body`.
struct SearchAlias {
  std::string name;
  std::vector<std::string> params;
  Surface::SurfaceType body;
};

struct SearchIndex {
  std::vector<std::pair<SearchEntry, std::optional<Surface::SurfaceType>>> entries;  // declaration order
  std::vector<SearchAlias> aliases;
};

// A query: a bare name, or a type.
struct QueryName {
  std::string text;
};
struct QueryType {
  Surface::SurfaceType ty;
};
using SearchQuery = std::variant<QueryName, QueryType>;

// What a type match needed beyond an exact match.
enum class SearchRelax : uint8_t { Permuted, Facets, Unified };

struct SearchHit {
  SearchEntry entry;
  std::vector<SearchRelax> relax;  // empty for an exact type match and every name match
  int64_t cost = 0;                // name-match rank, or how much the match generalised
};

// A type with aliases expanded, nested applications and right-nested arrows flattened, and
// constraints, effects, quantifiers and wrappers taken off.
struct NormNode;
using NormType = Rc<const NormNode>;
struct NVar {
  std::string name;
};
struct NCon {
  std::string name;
};
struct NApp {
  NormType head;
  std::vector<NormType> args;
};
struct NArrow {
  std::vector<NormType> params;
  NormType result;
};
struct NTuple {
  std::vector<NormType> items;
};
struct NormNode final : RcObject {
  std::variant<NVar, NCon, NApp, NArrow, NTuple> desc;
  template <typename X>
  explicit NormNode(X&& x) : desc(std::forward<X>(x)) {}
};

// What normalising takes off a type: constraints (interface, type variables of its
// arguments) and effect names, in source order.
struct TypeFacets {
  std::vector<std::pair<std::string, std::vector<std::string>>> constraints;
  std::vector<std::string> effects;
};

namespace Search {

// ---- The index ----

SearchIndex index_of_source(const Syntax_def& syntax, SearchOrigin origin, const std::string& module_path,
                            std::string_view text);
// Walks `root` (below it only when `recursive`), indexing every .zorv file with the module
// path of its place under the root; hidden and `_` names, dist, node_modules and the
// `excluded` directories are skipped, and links to directories are never followed.
SearchIndex scan_dir(const std::vector<std::string>& excluded, bool recursive, const Syntax_def& syntax,
                     SearchOrigin origin, const std::string& root);
// The modules under the standard library's root; the Prelude and the parts it includes
// are one module to their users, so their entries get the empty module path.
SearchIndex scan_stdlib(const Syntax_def& syntax, const std::string& root);
SearchIndex merge(const std::vector<SearchIndex>& indexes);
std::string pp_ty(const Surface::SurfaceType& ty, int prec = 0);

// The process-wide cache of indexed files, keyed by path and checked by the MD5 digest of
// the file's text.
struct File_cache_stats {
  int64_t lookups = 0;
  int64_t indexed = 0;  // files parsed (a miss or a changed text)
};
File_cache_stats file_cache_stats();
void reset_file_cache();

// ---- Queries and matching ----

// Error with no diagnostics: the text is empty once trimmed, or holds no signature.
Result<SearchQuery, std::vector<Diagnostic>> parse_query(const Syntax_def& syntax, std::string_view text);
std::pair<NormType, TypeFacets> normalize(const std::vector<SearchAlias>& aliases, const Surface::SurfaceType& ty);
std::optional<SearchHit> match_entry(const std::vector<SearchAlias>& aliases,
                                     const std::pair<NormType, TypeFacets>& query,
                                     const std::pair<SearchEntry, std::optional<Surface::SurfaceType>>& entry);
// 0 equal, 1 prefix, 2 substring (ASCII case-insensitive, on the name or the full name).
std::optional<int64_t> name_match(std::string_view query, const SearchEntry& entry);

// ---- Ranking and rendering ----

std::vector<SearchHit> run(const SearchIndex& index, const SearchQuery& query, bool all = false);
// One line per shown hit, then a count of the rest; colour wraps the meta texts in the
// dim italic style. A negative limit shows every hit.
std::vector<std::string> render(const errors::Catalog& catalog, bool colour, int64_t limit, std::string_view query,
                                const std::vector<SearchHit>& hits);
std::string full_name(const SearchEntry& entry);
int bucket_rank(const std::vector<SearchRelax>& relax);

}  // namespace Search
}  // namespace zorv
