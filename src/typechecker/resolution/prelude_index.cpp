// The Prelude segment index, its process-wide cache, and schemes of declared Core types.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/qname.h"
#include "support/overloaded.h"
#include "typechecker/resolution/name_visibility.h"
#include "typechecker/resolution/prelude_index.h"

#include "typechecker/engine/schemes.h"
#include "typechecker/resolution/resolve.h"

namespace zorv::Typechecker {

namespace prelude_index_detail {

constexpr size_t cache_capacity = 16;

// Most recently used first. Each entry owns a reference to its Prelude list (see the header).
struct Prelude_cache {
  std::vector<PreludeIndexRef> entries;
};

// Never destroyed: at exit, taking the indexes and the Prelude lists they hold apart would
// only give memory back to a process that is ending.
Prelude_cache& the_cache() {
  static Prelude_cache& cache = *new Prelude_cache;
  return cache;
}

void rest_tails_into(const CoreType& t, std::vector<Sym>& out) {
  check_type_depth();
  std::visit(overloaded{
                 [&](const Ty::Lazy& l) { rest_tails_into(l.type, out); },
                 [&](const Ty::TApp& a) {
                   rest_tails_into(a.head, out);
                   rest_tails_into(a.arg, out);
                 },
                 [&](const Ty::Dict& d) {
                   for (const CoreType& a : d.args) rest_tails_into(a, out);
                 },
                 [&](const Ty::Arrow& a) {
                   rest_tails_into(a.arg, out);
                   rest_tails_into(a.result, out);
                 },
                 [&](const Ty::Forall& f) { rest_tails_into(f.body, out); },
                 [&](const Ty::Comp& c) {
                   if (c.row.tail && c.row.flag) out.push_back(*c.row.tail);
                   for (const CoreType& l : c.row.labels) rest_tails_into(l, out);
                   rest_tails_into(c.result, out);
                 },
                 [](const auto&) {},
             },
             t->desc);
}


// The N of an entry named Prelude.N, but for names of the Prelude namespace itself.
std::optional<Sym> aliased_name(Sym entry) {
  std::string_view name = entry.view();
  if (!is_prelude_alias(name)) return std::nullopt;
  // The namespace read in place (Qname::namespace_of without its string).
  std::optional<size_t> dot = Qname::namespace_dot(name);
  if (dot && name.substr(0, *dot) == "Prelude") return std::nullopt;
  return Sym(name.substr(8));
}

}  // namespace prelude_index_detail

using prelude_index_detail::aliased_name;

std::vector<Sym> rest_tails(const CoreType& t) {
  std::vector<Sym> out;
  prelude_index_detail::rest_tails_into(t, out);
  return std::vector<Sym>(out.rbegin(), out.rend());
}

Scheme core_ty_to_scheme(const CoreType& t) {
  std::vector<Sym> tvars = free_tvars(t);
  RowGroups groups = row_var_groups({}, t);
  TyVarEnv tenv;
  for (size_t i = 0; i < tvars.size(); ++i) tenv.emplace_back(tvars[i], Itys::gen(int(i)));
  RowVarEnv renv;
  for (size_t j = 0; j < groups.size(); ++j)
    for (Sym n : groups[j]) renv.emplace_back(n, Itys::rgen(int(j)));
  Scheme s;
  s.n_vars = int(tvars.size());
  s.n_rows = int(groups.size());
  s.body = core_ty_to_ity_with_vars(tenv, renv, t);
  if (groups.empty()) return s;  // no row variable, so no rest-flagged tail to look for
  std::vector<Sym> rests = rest_tails(t);
  for (size_t j = 0; j < groups.size(); ++j) {
    bool rest = std::any_of(groups[j].begin(), groups[j].end(),
                            [&](Sym n) { return std::find(rests.begin(), rests.end(), n) != rests.end(); });
    if (rest) s.rest_rows.push_back(int(j));
  }
  return s;
}

namespace {

// A binding comes twice in a row, as N and as Prelude.N, with the one type node: its scheme
// is made once (a scheme is never written into, only instantiated).
void append_scheme(std::vector<std::pair<Sym, Scheme>>& segment, const TypeNode*& converted, Sym name,
                   const CoreType& body) {
  if (converted == body.get()) {
    Scheme again = segment.back().second;
    segment.emplace_back(name, std::move(again));
  } else {
    segment.emplace_back(name, core_ty_to_scheme(body));
  }
  converted = body.get();
}

}  // namespace

PreludeIndexRef build_prelude_segment(const PreludeTypeList& types) {
  auto index = std::make_shared<PreludeIndex>();
  index->types = types;
  index->first.reserve(types->entries.size());
  std::vector<std::pair<Sym, Scheme>> segment;
  segment.reserve(types->entries.size());
  const TypeNode* converted = nullptr;
  for (const auto& [name, ty] : types->entries) {
    const auto* lazy = std::get_if<Ty::Lazy>(&ty->desc);
    append_scheme(segment, converted, name, lazy ? lazy->type : ty);
  }
  // Segment names N that the list also holds as Prelude.N.
  auto aliased = std::make_shared<std::unordered_set<Sym>>();
  for (const auto& entry : types->entries)
    if (auto n = aliased_name(entry.first)) aliased->insert(*n);
  for (const auto& [name, scheme] : segment)
    if (index->first.emplace(name, scheme).second && aliased->count(name)) index->aliases.emplace_back(name, scheme);
  index->aliased = std::move(aliased);
  TcEnv cells;
  for (auto it = segment.rbegin(); it != segment.rend(); ++it) cells = TcEnv::cons(std::move(*it), cells);
  index->segment = std::move(cells);
  return index;
}

namespace {

// Whether the last entries of a list are those of an earlier one, name and type node alike.
bool ends_with(const PreludeTypeList& list, const PreludeTypeList& tail) {
  const auto& l = list->entries;
  const auto& t = tail->entries;
  if (t.size() > l.size()) return false;
  const size_t from = l.size() - t.size();
  for (size_t i = 0; i < t.size(); ++i)
    if (l[from + i].first != t[i].first || l[from + i].second.get() != t[i].second.get()) return false;
  return true;
}

// The index of a list whose entries after the first `own` are those of a cached index's list:
// what the whole build gives, with the cached index's schemes, table and segment cells
// shared: the table holds the own entries above the cached index's, or, past eight such
// levels (a look-up walks them all), the cached tables copied into one. Null when an own
// entry is itself a Prelude.-twin (the aliased names would change).
PreludeIndexRef build_on(const PreludeTypeList& types, const PreludeIndexRef& tail, size_t own) {
  for (size_t i = 0; i < own; ++i)
    if (aliased_name(types->entries[i].first)) return nullptr;
  auto index = std::make_shared<PreludeIndex>();
  index->types = types;
  index->aliased = tail->aliased;
  std::vector<std::pair<Sym, Scheme>> mine;
  mine.reserve(own);
  const TypeNode* converted = nullptr;
  for (size_t i = 0; i < own; ++i) {
    const auto& [name, ty] = types->entries[i];
    const auto* lazy = std::get_if<Ty::Lazy>(&ty->desc);
    append_scheme(mine, converted, name, lazy ? lazy->type : ty);
    if (index->first.emplace(name, mine.back().second).second && index->aliased->count(name))
      index->aliases.emplace_back(name, mine.back().second);
  }
  for (const auto& alias : tail->aliases)
    if (!index->first.count(alias.first)) index->aliases.push_back(alias);
  if (tail->levels < 8) {
    index->below = tail;
    index->levels = tail->levels + 1;
  } else {
    for (const PreludeIndex* level = tail.get(); level; level = level->below.get())
      for (const auto& [name, scheme] : level->first) index->first.emplace(name, scheme);
  }
  TcEnv segment = tail->segment;
  for (auto it = mine.rbegin(); it != mine.rend(); ++it) segment = TcEnv::cons(std::move(*it), segment);
  index->segment = std::move(segment);
  return index;
}

}  // namespace

PreludeIndexRef prelude_segment(const PreludeTypeList& types) {
  auto& entries = prelude_index_detail::the_cache().entries;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i]->types == types) {
      PreludeIndexRef found = entries[i];
      std::rotate(entries.begin(), entries.begin() + i, entries.begin() + i + 1);
      return found;
    }
  // The longest cached list this one ends with, if any.
  PreludeIndexRef tail;
  for (const PreludeIndexRef& cached : entries)
    if ((!tail || cached->types->entries.size() > tail->types->entries.size()) &&
        cached->types->entries.size() < types->entries.size() && ends_with(types, cached->types))
      tail = cached;
  PreludeIndexRef built = tail ? build_on(types, tail, types->entries.size() - tail->types->entries.size()) : nullptr;
  if (!built) built = build_prelude_segment(types);
  if (entries.size() >= prelude_index_detail::cache_capacity)
    entries.resize(prelude_index_detail::cache_capacity - 1);
  entries.insert(entries.begin(), built);
  return built;
}

PreludeIndexRef checked_prelude_segment(const PreludeTypeList& types) {
  const char* off = std::getenv("ZORV_NO_PRELUDE_INDEX");
  if (off && std::strcmp(off, "1") == 0) return build_prelude_segment(types);
  return prelude_segment(types);
}

void reset_prelude_cache() { prelude_index_detail::the_cache().entries.clear(); }

PreludeIndexRef prelude_index(const TcEnv& segment) {
  for (const PreludeIndexRef& index : prelude_index_detail::the_cache().entries)
    if (TcEnv::same(index->segment, segment)) return index;
  return nullptr;
}

std::optional<Scheme> in_prelude(const TcEnv& segment, Sym name) {
  if (PreludeIndexRef index = prelude_index(segment)) {
    if (const Scheme* scheme = index->first_of(name)) return *scheme;
    return std::nullopt;
  }
  for (const auto& [n, s] : segment)
    if (n == name) return s;
  return std::nullopt;
}

}  // namespace zorv::Typechecker
