// The pattern-match compiler of the C generator: decision trees that force and test each
// scrutinee sub-value at most once on any path, the arm-by-arm nested-if form with its
// failure branch, Bool matches as a C if, and the destructuring of a selected arm's cells
// (reusing a uniquely owned cell in place under reference counting).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/core_term.h"
#include "optimiser/name_set.h"
#include "surface/big_int.h"

namespace zorv::C_match {

// A match or a clause that cannot be compiled by plan: the caller compiles it arm by arm.
struct Plan_fallback {};

// The most nodes a decision tree may have.
inline constexpr int max_tree_nodes = 20000;
// The most work a decision tree may cost its builder: the rows examined at its nodes, its
// heads and its leaves. Nodes alone do not bound it (a node whose heads each take the same
// wildcard rows costs heads times rows); a tree as large as its node limit over a few rows
// per leaf costs about seven units a node.
inline constexpr long max_tree_work = 10L * max_tree_nodes;

// A sub-value of the scrutinees: the scrutinee's number and the field indices leading to it.
struct Occurrence {
  int root = 0;
  std::vector<int> path;
  friend bool operator==(const Occurrence&, const Occurrence&) = default;
};
std::vector<Occurrence> sub_occs(const Occurrence& o, int n);

struct MatchRow {
  std::vector<std::pair<Occurrence, CorePattern>> patterns;
  int payload = 0;  // handed to the leaf emitter when the row is selected
};

namespace Head {
struct Con { Sym key; int arity; };
struct Packed { Sym key; int index; int arity; };
struct Int { Big_int value; };
struct Dec { double value; };
struct Str { std::string value; };
struct Char { int32_t code_point; };
}  // namespace Head
using MatchHead = std::variant<Head::Con, Head::Packed, Head::Int, Head::Dec, Head::Str, Head::Char>;

// A constructor whose first field is of an enumeration type, stored with one cell tag per
// enumeration value and without that field. The generator may keep more in a derived record.
struct PackedInfo {
  std::vector<Sym> enum_keys;
};
int enum_index(const PackedInfo& info, Sym key);

// The constructor keys whose values are heap cells.
using HeapCons = std::unordered_set<Sym>;
using Fresh = std::function<std::string()>;
using SumPred = std::function<bool(Sym)>;                    // null: no sum immediates
using PackedLookup = std::function<const PackedInfo*(Sym)>;  // null: nothing packed
using PackedTag = std::function<std::string(Sym, int)>;      // null: the empty text
// How a leaf reads an occurrence from its forced parent, and the variable holding a tested one.
using ReadOcc = std::function<std::string(const Occurrence&)>;
using TestedOf = std::function<std::optional<std::string>(const Occurrence&)>;
using Leaf = std::function<std::string(const ReadOcc&, const TestedOf&, int payload)>;

// What the generator supplies to a decision tree.
struct Tree_host {
  SumPred sum;
  PackedLookup packed;
  PackedTag packed_tag;
  Fresh fresh;
  const HeapCons* heap_cons = nullptr;
  bool own_roots = false;  // the scrutinee variables are owned: force them in place
  Leaf leaf;
};

// The tree's C text, "/*zorv:dtree*/" first. Every pattern must be tree-eligible. Throws
// Plan_fallback past max_tree_nodes nodes or max_tree_work, before any name is drawn or leaf
// made, or on a packed pattern outside its enumeration.
std::string cc_match_tree(const Tree_host& host, const std::vector<std::pair<int, std::string>>& roots,
                          const std::vector<MatchRow>& rows);

// The arm-by-arm form: tests the value of v against p and runs k on success.
std::string match_pat(const Fresh& fresh, const HeapCons& heap_cons, const std::string& v, const CorePattern& p,
                      const std::string& k);
std::string fail_else(bool rc, const std::vector<std::string>& names);

// (then body, else body) of a two-arm match on True and False; ZORV_C_NO_MATCH_TREE, set to
// anything, turns the recognition off (read at each call).
std::optional<std::pair<CoreTerm, CoreTerm>> bool_if(const std::vector<CaseArm>& arms);
// c, when s is "MK_BOOL(c)" as a whole.
std::optional<std::string> unbox_bool_cond(const std::string& s);

std::string con_test(const SumPred& sum, const HeapCons& heap_cons, const std::string& v, Sym key);
std::string head_test(const SumPred& sum, const PackedTag& packed_tag, const HeapCons& heap_cons,
                      const std::string& v, const MatchHead& h);

CorePattern strip_deco(const CorePattern& p);
CorePattern dewild(const CorePattern& p);
bool pat_tree_eligible(const CorePattern& p);
bool pat_refutable(const CorePattern& p);
MatchHead head_of(const CorePattern& p);
bool head_eq(const MatchHead& a, const MatchHead& b);
int head_arity(const MatchHead& h);
// The used variables of p (plain or as-names) with their occurrences, in pattern order.
std::vector<std::pair<std::string, Occurrence>> clause_binds(const Occurrence& o, const CorePattern& p,
                                                             const NameSet& used);

// ---- clause plans ----------------------------------------------------------------------

struct ClausePlan {
  enum class Kind { Skip, Bind, Con } kind = Kind::Skip;
  std::string name;  // Bind: the C name
  Occurrence occ;    // Bind, Con
  Sym key;           // Con
  int arity = 0;     // Con
  std::vector<ClausePlan> subs;  // Con: one per field
};

// Nothing when the pattern cannot be planned (native naturals and strings, a used as-name).
std::optional<ClausePlan> clause_plan(int root, const CorePattern& p, const NameSet& used);
// The bindings of the plan, last first, in front of acc.
std::vector<std::pair<std::string, Occurrence>> plan_deep_binds(const ClausePlan& plan,
                                                                std::vector<std::pair<std::string, Occurrence>> acc);
// The bindings in pattern order.
std::vector<std::pair<std::string, Occurrence>> plan_deep_binds_reverse(const ClausePlan& plan);
// (occurrence, fresh token, arity) per constructor node, the last node in pre-order first.
std::vector<std::tuple<Occurrence, std::string, int>> plan_deep_toks(const ClausePlan& plan, const Fresh& fresh);
int slot(bool packed, int i);

struct Destructure {
  std::string text;
  std::vector<std::string> names;                // bound, in pattern order
  std::vector<std::pair<std::string, int>> tokens;  // (reuse token, size class), pre-order
};
struct Destructure_host {
  std::function<bool(Sym)> packed;     // null: nothing packed
  std::function<int(Sym, int)> size;   // null: the arity
  Fresh fresh;
  bool rc = false;
  ReadOcc read_occ;
  TestedOf tested_of;
};
// The text that binds the plan's variables for the matched value s. Under reference counting
// a uniquely owned cell is taken apart in place (its fields move into the variables, the
// cell becomes the arm's reuse token); a shared one gives new references and is released.
// Without reference counting the variables read their fields and no token is made.
Destructure emit_destructure(const Destructure_host& host, const std::string& s, const ClausePlan& plan);

}  // namespace zorv::C_match
