// The Prelude segment index and its cache, schemes of declared types, and the indexed
// top-level segment of direct lookups checked against the entry-by-entry walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <random>

#include "inference_types/ity_dump.h"
#include "typechecker/resolution/name_visibility.h"
#include "typechecker/resolution/prelude_index.h"

namespace zorv {
namespace {

using namespace Typechecker;

CoreType pi_comp(std::vector<CoreType> labels, const char* tail, bool rest, CoreType result) {
  CoreEffectRow row{std::move(labels), Sym(tail), rest};
  return Core::ty(Ty::Comp{row, std::move(result)});
}

PreludeTypeList pi_list(std::vector<std::pair<Sym, CoreType>> entries) {
  return make_rc<const PreludeTypes>(std::move(entries));
}

std::string pi_body(const Scheme& s) { return Ity_dump::type(s.body); }

TEST(PreludeIndex, SchemesOfDeclaredTypes) {
  // a -> b with a rest-flagged tail e: two type variables, one row variable, rest index 0.
  CoreType t = Core::ty_arrow(Core::ty_var(Sym("a")),
                              pi_comp({Core::ty_named(Sym("Console"))}, "e", true, Core::ty_var(Sym("b"))));
  Scheme s = core_ty_to_scheme(t);
  EXPECT_EQ(s.n_vars, 2);
  EXPECT_EQ(s.n_rows, 1);
  EXPECT_EQ(s.rest_rows.list(), std::vector<int>{0});
  EXPECT_TRUE(Binder_origin::is_written(s.origin));
  EXPECT_EQ(pi_body(s), "'0 -> '1 with {Console | 'e0}");

  // Rest tails come out in reverse discovery order; an unflagged tail is not one.
  CoreType two = Core::ty_arrow(pi_comp({}, "r1", true, Core::ty_int()),
                                Core::ty_arrow(pi_comp({}, "plain", false, Core::ty_int()),
                                               Core::ty_lazy(pi_comp({}, "r2", true, Core::ty_int()))));
  EXPECT_EQ(rest_tails(two), (std::vector<Sym>{Sym("r2"), Sym("r1")}));
  Scheme s2 = core_ty_to_scheme(two);
  EXPECT_EQ(s2.n_rows, 3);
  EXPECT_EQ(s2.rest_rows.list().size(), 2u);
  EXPECT_TRUE(rest_tails(Core::ty_int()).empty());
  EXPECT_TRUE(core_ty_to_scheme(Core::ty_int()).rest_rows.empty());
}

TEST(PreludeIndex, TablesOfOneList) {
  CoreType int_t = Core::ty_int(), str_t = Core::ty_string();
  PreludeTypeList types = pi_list({{Sym("length"), int_t},
                                   {Sym("List.map"), int_t},
                                   {Sym("length"), str_t},
                                   {Sym("Prelude.List.map"), str_t},
                                   {Sym("List.map"), str_t},
                                   {Sym("delayed"), Core::ty_lazy(str_t)},
                                   {Sym("Prelude.length"), int_t},
                                   {Sym("list.low"), int_t}});
  PreludeIndexRef idx = build_prelude_segment(types);
  EXPECT_EQ(idx->segment.size(), 8u);
  EXPECT_EQ(pi_body(idx->first.at(Sym("length"))), "Int");  // first entry kept
  EXPECT_EQ(pi_body(idx->first.at(Sym("delayed"))), "String");
  // Only segment-qualified names with a Prelude.-prefixed twin: not "length".
  ASSERT_EQ(idx->aliases.size(), 1u);
  EXPECT_EQ(idx->aliases[0].first, Sym("List.map"));
  EXPECT_EQ(pi_body(idx->aliases[0].second), "Int");

  // Not cached: lookups scan the segment, with the same answers.
  reset_prelude_cache();
  EXPECT_EQ(prelude_index(idx->segment), nullptr);
  EXPECT_EQ(pi_body(*in_prelude(idx->segment, Sym("length"))), "Int");
  PreludeIndexRef cached = prelude_segment(types);
  EXPECT_EQ(prelude_index(cached->segment), cached);
  EXPECT_EQ(pi_body(*in_prelude(cached->segment, Sym("length"))), "Int");
  EXPECT_FALSE(in_prelude(cached->segment, Sym("absent")).has_value());
  EXPECT_EQ(prelude_index(idx->segment), nullptr);  // another build, another segment
  reset_prelude_cache();
}

// The tables of an index, printed: what a whole build and one made on a cached index compare by.
std::string pi_tables(const PreludeIndex& idx) {
  std::string out = "segment:";
  for (const auto& [n, s] : idx.segment) out += " " + n.str() + "=" + pi_body(s);
  std::map<std::string, std::string> first;  // a level's entries hide those of the levels below
  for (const PreludeIndex* level = &idx; level; level = level->below.get())
    for (const auto& [n, s] : level->first) first.emplace(n.str(), pi_body(s));
  out += "\nfirst:";
  for (const auto& [n, s] : first) out += " " + n + "=" + s;
  out += "\naliases:";
  for (const auto& [n, s] : idx.aliases) out += " " + n.str() + "=" + pi_body(s);
  return out;
}

// A context's list is its own entries before its parent's: its index is built on the
// parent's cached one, with the tables of a whole build and the parent's segment cells.
TEST(PreludeIndex, ListEndingWithACachedOneIsBuiltOnIt) {
  reset_prelude_cache();
  CoreType int_t = Core::ty_int(), str_t = Core::ty_string(), lazy_t = Core::ty_lazy(str_t);
  std::vector<std::pair<Sym, CoreType>> parent_entries = {{Sym("length"), lazy_t},
                                                          {Sym("List.map"), int_t},
                                                          {Sym("Prelude.List.map"), int_t},
                                                          {Sym("Prelude.List.head"), int_t},
                                                          {Sym("delayed"), lazy_t},
                                                          {Sym("List.length"), int_t}};
  PreludeTypeList parent = pi_list(parent_entries);
  PreludeIndexRef parent_idx = prelude_segment(parent);
  // Shadowing a lazy name, an aliased one, one aliased but absent from the parent's segment,
  // a new bare name, a name twice.
  std::vector<std::pair<Sym, CoreType>> own = {{Sym("length"), str_t}, {Sym("List.map"), str_t},
                                               {Sym("List.head"), str_t}, {Sym("Text.map"), int_t},
                                               {Sym("fresh"), lazy_t},  {Sym("fresh"), int_t}};
  std::vector<std::pair<Sym, CoreType>> child_entries = own;
  child_entries.insert(child_entries.end(), parent_entries.begin(), parent_entries.end());
  PreludeTypeList child = pi_list(child_entries);
  PreludeIndexRef built_on = prelude_segment(child);
  EXPECT_EQ(pi_tables(*built_on), pi_tables(*build_prelude_segment(child)));
  TcEnv rest = built_on->segment;
  for (size_t i = 0; i < own.size(); ++i) rest = rest.tail();
  EXPECT_TRUE(TcEnv::same(rest, parent_idx->segment));
  EXPECT_EQ(prelude_index(built_on->segment), built_on);
  EXPECT_EQ(pi_body(*in_prelude(built_on->segment, Sym("length"))), "String");
  // An own Prelude.-twin changes the aliased names: built whole, with the same tables.
  std::vector<std::pair<Sym, CoreType>> twin_entries = {{Sym("Prelude.List.length"), str_t}};
  twin_entries.insert(twin_entries.end(), parent_entries.begin(), parent_entries.end());
  PreludeTypeList twin = pi_list(twin_entries);
  EXPECT_EQ(pi_tables(*prelude_segment(twin)), pi_tables(*build_prelude_segment(twin)));
  // Many contexts in a row, each on the one before (a REPL session): the tables stay those of
  // a whole build past the levels an index keeps, and the first cells are shared throughout.
  std::vector<std::pair<Sym, CoreType>> entries = parent_entries;
  std::string length = "String";  // of the nearest `length`
  for (int input = 0; input < 20; ++input) {
    if (input % 3 == 0) length = input % 2 ? "Int" : "String";
    entries.insert(entries.begin(), {Sym(input % 3 ? "v" + std::to_string(input) : "length"),
                                     input % 2 ? int_t : str_t});
    PreludeTypeList list = pi_list(entries);
    PreludeIndexRef on = prelude_segment(list);
    EXPECT_EQ(pi_tables(*on), pi_tables(*build_prelude_segment(list))) << input;
    EXPECT_LE(on->levels, 8) << input;
    EXPECT_EQ(pi_body(*in_prelude(on->segment, Sym("length"))), length) << input;
  }
  reset_prelude_cache();
}

TEST(PreludeIndex, CacheKeepsSixteenMostRecentlyUsed) {
  reset_prelude_cache();
  std::vector<PreludeTypeList> lists;
  for (int i = 0; i < 17; ++i) lists.push_back(pi_list({{Sym("v" + std::to_string(i)), Core::ty_int()}}));
  std::vector<PreludeIndexRef> built;
  for (int i = 0; i < 16; ++i) built.push_back(prelude_segment(lists[i]));
  EXPECT_EQ(prelude_segment(lists[0]), built[0]);  // same object: built once, moved to the front
  EXPECT_NE(prelude_segment(pi_list({{Sym("v0"), Core::ty_int()}})), built[0]);  // equal, not the same
  // That build evicted lists[1], the least recently used; lists[0] survived by its reuse.
  EXPECT_EQ(prelude_index(built[1]->segment), nullptr);
  EXPECT_EQ(prelude_index(built[0]->segment), built[0]);
  prelude_segment(lists[16]);
  EXPECT_EQ(prelude_index(built[2]->segment), nullptr);
  for (int i = 3; i < 16; ++i) EXPECT_EQ(prelude_index(built[i]->segment), built[i]) << i;
  EXPECT_NE(prelude_segment(lists[1]), built[1]);  // rebuilt after eviction
  reset_prelude_cache();
}

// A list freed by its caller while its index is cached: the next list must never be served
// that index, even when the allocator hands it the same address.
TEST(PreludeIndex, FreedListNeverAliasesANewOne) {
  reset_prelude_cache();
  for (int round = 0; round < 40; ++round) {
    Sym name("n" + std::to_string(round));
    const PreludeTypes* raw;
    {
      PreludeTypeList types = pi_list({{name, round % 2 ? Core::ty_int() : Core::ty_string()}});
      raw = types.get();
      PreludeIndexRef idx = prelude_segment(types);
      ASSERT_EQ(idx->types.get(), raw);
    }
    // The caller's reference is gone; the cache still holds the list alive.
    PreludeIndexRef again = prelude_index(prelude_segment(pi_list({{name, Core::ty_char()}}))->segment);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->types.get(), raw);
    EXPECT_EQ(pi_body(again->first.at(name)), "Char") << round;
  }
  reset_prelude_cache();
}

TEST(PreludeIndex, SwitchBypassesTheCache) {
  reset_prelude_cache();
  PreludeTypeList types = pi_list({{Sym("x"), Core::ty_int()}});
  setenv("ZORV_NO_PRELUDE_INDEX", "1", 1);
  PreludeIndexRef a = checked_prelude_segment(types);
  EXPECT_EQ(prelude_index(a->segment), nullptr);
  EXPECT_NE(checked_prelude_segment(types), a);
  unsetenv("ZORV_NO_PRELUDE_INDEX");
  PreludeIndexRef b = checked_prelude_segment(types);
  EXPECT_EQ(checked_prelude_segment(types), b);
  EXPECT_EQ(prelude_index(b->segment), b);
  reset_prelude_cache();
}

// ---- direct lookups: indexed segments against the walk ---------------------------------

// The lookup as a walk over every entry.
std::optional<DirectHit> walk_prelude(const Tcx& ctx, TcEnv l, Sym x, bool p) {
  for (const auto& [n, s] : l)
    if (n == x) return segment_cell_visible(ctx, x) ? std::optional(DirectHit{s, true, p}) : std::nullopt;
  return std::nullopt;
}
std::optional<DirectHit> walk_direct(const Tcx& ctx, TcEnv l, Sym x) {
  for (;; l = l.tail()) {
    if (TcEnv::same(l, ctx->scope_floor)) break;
    if (TcEnv::same(l, ctx->prelude_segments)) return walk_prelude(ctx, l, x, false);
    if (l.empty()) return std::nullopt;
    if (l.head().first == x) return DirectHit{l.head().second, false, false};
  }
  bool p = false;
  for (;; l = l.tail()) {
    if (TcEnv::same(l, ctx->prelude_segments)) return walk_prelude(ctx, l, x, p);
    if (l.empty()) return std::nullopt;
    if (l.head().first != x) continue;
    if (unit_sees_top(ctx, x)) return DirectHit{l.head().second, false, p};
    p = true;
  }
}

TEST(PreludeIndex, IndexedLookupsMatchTheWalk) {
  std::mt19937 rng(20261212);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  const char* units[] = {"", "U", "V", "W"};
  int counter = 0;
  auto entry = [&] {
    return std::make_pair(Sym(names[pick(8)]), mono(Itys::con(Sym("T" + std::to_string(counter++)))));
  };
  for (int trial = 0; trial < 60; ++trial) {
    reset_prelude_cache();
    Tcx ctx = Tcx::create(Core::empty_data_env(), Core::empty_iface_env());
    std::vector<std::pair<Sym, CoreType>> pre;
    for (int i = pick(12); i > 0; --i)
      pre.emplace_back(Sym(names[pick(8)]), Core::ty_named(Sym("P" + std::to_string(i))));
    PreludeIndexRef idx = trial % 3 ? prelude_segment(pi_list(pre)) : build_prelude_segment(pi_list(pre));
    ctx->prelude_segments = idx->segment;
    set_scope_floor(ctx, idx->segment);
    for (int i = 0; i < 3; ++i)
      if (pick(2)) ctx->top_units.set(Sym(names[pick(8)]), Sym(units[pick(4)]));
    if (pick(2)) ctx->unit_scoped_names.set(Sym(names[pick(8)]), Unit{});
    ctx->direct_imports.set(Sym("U"), OrderedSet<Sym>{});
    ctx->direct_imports.find(Sym("U"))->set(Sym("V"), Unit{});
    TcEnv top = idx->segment;
    for (int step = 0; step < 8; ++step) {
      int move = pick(4);
      if (move == 0) {
        top = idx->segment;  // back to the Prelude floor
      } else if (move == 3) {
        top = TcEnv();  // a list that does not reach the Prelude
        for (int i = pick(5); i > 0; --i) top = top.push(entry());
      } else {
        for (int i = pick(6); i > 0; --i) top = top.push(entry());
      }
      set_scope_floor(ctx, top);
      ASSERT_EQ(size_t(ctx->scope_floor_length), top.size());
      TcEnv scope = top;
      for (int i = pick(4); i > 0; --i) scope = scope.push(entry());
      for (const char* unit : units) {
        Tcx at = at_unit(ctx, "", unit);
        for (const char* n : names) {
          for (const TcEnv& l : {scope, top, idx->segment}) {
            auto want = walk_direct(at, l, Sym(n));
            auto got = direct_cell(at, l, Sym(n));
            ASSERT_EQ(want.has_value(), got.has_value()) << trial << " " << step << " " << unit << " " << n;
            if (!want) continue;
            EXPECT_EQ(want->cell.body, got->cell.body);
            EXPECT_EQ(want->from_prelude, got->from_prelude);
            EXPECT_EQ(want->passed_hidden_top, got->passed_hidden_top);
          }
        }
      }
    }
  }
  reset_prelude_cache();
}

}  // namespace
}  // namespace zorv
