// The Prelude's declared types made schemes once, with hash tables for the lookups that
// every check repeats, and a process-wide cache of the indexes of the last Prelude lists.
//
// The cache recognises a Prelude list by the identity of its object. Each cached index holds
// a counted reference to the list it was built from, so the list stays alive as long as its
// entry does and its address can never be taken by another list while the entry exists.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "typechecker/engine/engine.h"
#include "typechecker/resolution/prelude_types.h"

namespace zorv {

struct PreludeIndex {
  PreludeTypeList types;  // the list it was built from
  TcEnv segment;          // (name, scheme) per entry, input order
  // name -> scheme of its first entry: this index's own entries, then (for an index built on
  // a cached one) those of `below` that no own entry shadows.
  std::unordered_map<Sym, Scheme> first;
  std::shared_ptr<const PreludeIndex> below;
  std::vector<std::pair<Sym, Scheme>> aliases;  // segment names also listed as Prelude.<name>
  // Names N that the list also holds as Prelude.N (shared by the indexes built on this one).
  std::shared_ptr<const std::unordered_set<Sym>> aliased;
  int levels = 0;  // indexes under this one, `below` first

  // The scheme of NAME's first entry, if the list holds it.
  const Scheme* first_of(Sym name) const {
    for (const PreludeIndex* index = this; index; index = index->below.get())
      if (auto it = index->first.find(name); it != index->first.end()) return &it->second;
    return nullptr;
  }
};
using PreludeIndexRef = std::shared_ptr<const PreludeIndex>;

namespace Typechecker {

// The index of a list, built without touching the cache.
PreludeIndexRef build_prelude_segment(const PreludeTypeList& types);
// The index of a list through the cache (16 entries, most recently used first). A list that
// ends with a cached one's entries (the same names and type nodes: a context extending its
// parent's) is built on that index: only its own first entries are made schemes, the
// segment's remaining cells are the cached index's own.
PreludeIndexRef prelude_segment(const PreludeTypeList& types);
// What a check starts from: prelude_segment, or, with ZORV_NO_PRELUDE_INDEX=1, a fresh build
// kept out of the cache (so that every Prelude lookup scans the list).
PreludeIndexRef checked_prelude_segment(const PreludeTypeList& types);
// Empties the cache (tests only).
void reset_prelude_cache();

// Every named type variable and every group of row variables of a declared type generalised.
Scheme core_ty_to_scheme(const CoreType& t);
// The names of the rest-flagged row tails of a type, in reverse discovery order.
std::vector<Sym> rest_tails(const CoreType& t);

// The cached index whose environment segment is this very list (most recent checked first).
PreludeIndexRef prelude_index(const TcEnv& segment);
// The Prelude binding of a name: from the cached index's table, else the list's first entry.
std::optional<Scheme> in_prelude(const TcEnv& segment, Sym name);

}  // namespace Typechecker
}  // namespace zorv
