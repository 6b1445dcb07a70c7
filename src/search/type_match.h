// Inside the search: the type matcher, which normalises one query and then matches entry
// after entry against it. Types are normalised into a flat table of nodes reused from entry
// to entry, so that matching a large index allocates next to nothing.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "search/search.h"

namespace zorv::Search {

class Type_matcher {
 public:
  Type_matcher(const std::vector<SearchAlias>& aliases, const Surface::SurfaceType& query);
  // A query already normalised (its names must outlive the matcher).
  Type_matcher(const std::vector<SearchAlias>& aliases, const std::pair<NormType, TypeFacets>& query);
  ~Type_matcher();
  Type_matcher(const Type_matcher&) = delete;
  Type_matcher& operator=(const Type_matcher&) = delete;

  std::optional<SearchHit> match(const SearchEntry& entry, const Surface::SurfaceType& ty);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorv::Search
