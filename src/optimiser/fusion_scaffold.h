// What the two list-fusion passes (comprehension fusion, general pipeline fusion) share: the
// table of top-level groups that receives the new loop functions, the recognition of the
// List monad's dictionary and of its bind, the run's one reverse-append function, small node
// builders, and the skeleton of a run (peel the layers, walk, rebuild).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "core/core_term.h"
#include "core/top_identity.h"
#include "optimiser/name_set.h"

namespace zorv::Fusion {

// One top-level group as a pass sees it; `added` holds its loop functions in creation order.
struct Group {
  bool recursive = false;
  std::vector<CoreBinding> bindings;
  std::vector<CoreBinding> added;
};

// One LetTop of the program's spine and the range of its groups in the table.
struct Layer {
  CoreTerm term;
  size_t first = 0;
  size_t count = 0;
};

// The state of one run of a pass.
struct Run {
  std::vector<Layer> layers;  // outermost first
  CoreTerm body;              // the innermost body that is no LetTop
  Span program_span;
  std::vector<Group> groups;  // every group of every layer, in program order
  bool changed = false;
  std::unordered_set<Sym> generated;  // loop functions and the reverse-append function
  std::optional<Sym> revappend;
  std::unordered_set<Sym> top_names;
  // Top-level names known to denote the List instances of Monad, of Applicative whose pure
  // is the singleton list, and of Alternative whose empty is Nil.
  std::unordered_set<Sym> list_monad;
  std::unordered_set<Sym> list_pure;
  std::unordered_set<Sym> list_empty;
  Top_identity::Table identity;
  std::vector<bool> recursive_flags;
  bool in_body = false;  // the program body is being walked, not a group's right-hand side

  // The known Prelude name `name` denotes where group `group` (or the body) stands.
  std::optional<Known_names> denotes_at(size_t group, Sym name) const;
  // Puts a loop function into group `group` and marks the run changed.
  void add_binding(size_t group, Sym name, CoreTerm rhs);
  // The run's reverse-append function, named on first use.
  Sym ra_name();
  // The reverse-append function applied to a list and an accumulator.
  CoreTerm revapp(const CoreTerm& ref, const CoreTerm& list, const CoreTerm& acc);
  // A fresh name recorded among the generated ones.
  Sym fresh_generated(std::string_view base);
  // Whether `t` selects the bind method of a List monad dictionary: the dictionary field
  // selection `case d of $MkDict_Monad m _ -> m` (forced or not) or the Prelude's `>>=`
  // applied to such a dictionary.
  bool is_bind_list_sel(size_t group, const CoreTerm& t) const;
  // The element of `pure d h` over a List Applicative dictionary; nothing otherwise.
  std::optional<CoreTerm> list_pure_arg(size_t group, const CoreTerm& t) const;
  // `empty d` over a List Alternative dictionary.
  bool is_list_empty(size_t group, const CoreTerm& t) const;
  // (condition, then, else) of the Prelude's `ifThenElse c (delay a) (delay b)`.
  std::optional<std::tuple<CoreTerm, CoreTerm, CoreTerm>> if_then_else(size_t group, const CoreTerm& t) const;

  size_t last_group() const { return groups.empty() ? 0 : groups.size() - 1; }
};

// ---- builders: every node has no node type and the reference's span -----------------------
CoreTerm sp(const CoreTerm& ref, CoreKind kind);
CoreTerm con(const CoreTerm& ref, std::string_view key, std::vector<CoreTerm> args);
CoreTerm nil(const CoreTerm& ref);
CoreTerm var(const CoreTerm& ref, Sym name);
CorePattern pcon(std::string_view key, std::vector<CorePattern> args, const Span& span);
CorePattern pvar(Sym name, const Span& span);
CoreTerm apply(const CoreTerm& ref, CoreTerm fn, const std::vector<CoreTerm>& args);
CoreTerm lam(const CoreTerm& ref, Sym binder, CoreTerm body);
// Lambdas over the names in order around the body.
CoreTerm lams(const CoreTerm& ref, const std::vector<Sym>& binders, CoreTerm body);
// A generated match of ys: Nil gives `on_nil`, `x :: t` gives `on_cons`.
CoreTerm list_case(const CoreTerm& ref, Sym ys, const Span& pat_span, CoreTerm on_nil, Sym x, Sym t,
                   CoreTerm on_cons);
// A generated two-armed boolean match.
CoreTerm bool_case(const CoreTerm& ref, CoreTerm scrutinee, CoreTerm on_true, CoreTerm on_false);
// Variables naming each of the names.
std::vector<CoreTerm> vars(const CoreTerm& ref, const std::vector<Sym>& names);

// ---- dictionary recognition --------------------------------------------------------------
std::optional<Sym> ty_head_name(const CoreType& t);
// A dictionary type of interface `iface` over a type headed by List.
bool is_list_dict_ty(const CoreType& t, std::string_view iface);
// The dictionary name without a leading "Prelude." and without its "$u" suffix.
std::string dict_base(std::string_view name);
bool is_bool_con_pat(const CorePattern& p, std::string_view key);

// ---- the skeleton ------------------------------------------------------------------------
// Nothing when the program has no top-level layer; otherwise the run with its group table,
// top-level names, identity table and list dictionaries.
std::optional<Run> begin(const CoreTerm& program);
// Walks every group's right-hand sides at their index, then the body at the last index.
void walk_all(Run& run, const std::function<CoreTerm(size_t, const CoreTerm&)>& walk);
// The rebuilt program, or `program` itself when the run changed nothing.
CoreTerm finish(Run& run, const CoreTerm& program);

// Rebuilds t with f applied to its children, last field first (an application's argument
// before its function, a let's body before its right-hand side, a case's arms before its
// scrutinee); t itself when every child came back unchanged. f also receives the names the
// node binds around that child (a do block's earlier statements included). A Known node
// fails.
using Kid_fn = std::function<CoreTerm(const CoreTerm&, std::span<const Sym>)>;
CoreTerm map_kids(const CoreTerm& t, const Kid_fn& f);

// True when the environment variable is exactly "1".
bool env_on(const char* name);

}  // namespace zorv::Fusion
