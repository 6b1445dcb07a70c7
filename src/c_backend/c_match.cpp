/*
 * Turns pattern matches into C source text, either as a shared decision tree or as nested tests,
 * and writes the code that takes a matched value apart. cc_match_tree strips the patterns into
 * compact rows, has Tree_layout decide every test under a budget, then has Tree_emitter walk the
 * finished layout; both passes share one table of occurrence numbers. The emitter tracks which
 * occurrences are forced on the current path and lends that state to the leaf callback through two
 * readers. emit_destructure consumes a ClausePlan and asks its host which variable holds each
 * tested occurrence, so those tests must already be in scope. Plan_fallback means that a pattern
 * or its size does not suit the tree or the plan, while InternalError marks a broken precondition.
 */
#include "c_backend/c_match.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <unordered_map>

#include "c_backend/c_emit.h"
#include "support/failure.h"

namespace zorv::C_match {

namespace {

// An unset callback means that no constructor is packed, so callers need only test the result for
// null.
const PackedInfo* lookup(const PackedLookup& packed, Sym key) { return packed ? packed(key) : nullptr; }

// The length is compared first, so memcmp reads exactly that many bytes and a zero byte inside the
// literal counts like any other. For "ab" the text is STRLEN(v)==2&&memcmp(STRPTR(v),"ab",2)==0.
// It has no outer parentheses, so it must stand where a bare && chain is allowed.
std::string str_test(const std::string& v, const std::string& s) {
  std::string n = std::to_string(s.size());
  return "STRLEN(" + v + ")==" + n + "&&memcmp(STRPTR(" + v + "),\"" + C_emit::c_string_lit(s) + "\"," + n + ")==0";
}

Occurrence child(const Occurrence& o, int j) {
  Occurrence c = o;
  c.path.push_back(j);
  return c;
}

// Decorations are not looked through: an aliased or annotated constructor does not count as bare.
bool is_bare_nullary_con(const CorePattern& p, std::string_view key) {
  auto* c = std::get_if<Pat::Con>(&p->desc);
  return c && c->args.empty() && c->key.view() == key;
}

// ---- the decision tree -------------------------------------------------------------------
//
// Built in two passes. The layout pass decides the tree (the occurrence each node tests, its
// heads, its branches) over compact rows, counting nodes and work; it draws no name and calls
// no leaf, so a tree past its budget is abandoned before any text is made. The emission pass
// walks the layout depth first, drawing names and calling leaves in the order of that walk.
//
// A compact row keeps only its refutable entries: an irrefutable entry is never tested, gives
// no head and is carried unchanged by specialisation, so dropping it changes no text. A row
// without an entry at a node's occurrence goes unchanged into every branch of the node; only
// the rows that test the occurrence are specialised, once for each head they match.

const PatNode* stripped(const PatNode* p) {
  // The result borrows from the pattern, so the pattern must outlive every row and layout node
  // that keeps the pointer.
  for (;;) {
    if (auto* a = std::get_if<Pat::As>(&p->desc)) p = a->pattern.get();
    else if (auto* n = std::get_if<Pat::Annot>(&p->desc)) p = n->pattern.get();
    else return p;
  }
}

// Expects a description already stripped: an As or Annot passed here would count as refutable
// whatever it wraps. A constructor counts as refutable even if its type has no other.
bool refutable_desc(const PatDesc& d) { return !(std::holds_alternative<Pat::Wild>(d) || std::holds_alternative<Pat::Var>(d)); }

// Zero, Succ, Cons and EmptyString have no head and end in the throw, as do wildcards and
// variables. Rows must therefore hold only patterns that pass pat_tree_eligible.
MatchHead head_of_stripped(const PatNode& s) {
  const PatDesc& d = s.desc;
  if (auto* c = std::get_if<Pat::Con>(&d)) return Head::Con{c->key, static_cast<int>(c->args.size())};
  if (auto* i = std::get_if<Pat::IntLit>(&d)) return Head::Int{i->value};
  if (auto* f = std::get_if<Pat::DecimalLit>(&d)) return Head::Dec{f->value};
  if (auto* t = std::get_if<Pat::StringLit>(&d)) return Head::Str{t->value};
  if (auto* c = std::get_if<Pat::CharLit>(&d)) return Head::Char{c->code_point};
  throw InternalError("match-tree: head_of a pattern without a head");
}

// The heads a stripped refutable pattern gives at its occurrence, in order (several only for
// a packed constructor whose enumeration field is not a constructor: one per value).
void heads_of_pattern(const PackedLookup& packed, const PatNode& s, std::vector<MatchHead>& out) {
  auto* c = std::get_if<Pat::Con>(&s.desc);
  const PackedInfo* info = c ? lookup(packed, c->key) : nullptr;
  // An unpacked constructor, or one without arguments, has no enumeration field to fold into the
  // tag and gives a single plain head.
  if (!info || c->args.empty()) {
    out.push_back(head_of_stripped(s));
    return;
  }
  const int arity = static_cast<int>(c->args.size());
  const PatNode* first = stripped(c->args[0].get());
  auto* k1 = std::get_if<Pat::Con>(&first->desc);
  if (k1 && k1->args.empty()) {
    const int index = enum_index(*info, k1->key);
    // A constructor that is not among the listed enumeration values has no packed index, so the
    // whole tree is given up rather than tested with a wrong tag.
    if (index < 0) throw Plan_fallback{};
    out.push_back(Head::Packed{c->key, index, arity});
    return;
  }
  // The tag holds the enumeration value too, so a row that leaves this field open must appear
  // under each tag. With three values the heads carry indices 0, 1 and 2.
  for (size_t i = 0; i < info->enum_keys.size(); ++i) out.push_back(Head::Packed{c->key, static_cast<int>(i), arity});
}

// The sub-patterns that take the place of a stripped refutable pattern under head h, or
// nothing when the row does not survive h; `first_wild` says the first of them stands for a
// wildcard (the enumeration field of a packed constructor, known once the tag is).
struct Head_subs {
  // Null for a literal, which has no sub-patterns; otherwise borrowed from the pattern node.
  const std::vector<CorePattern>* ps = nullptr;
  bool first_wild = false;
};
std::optional<Head_subs> subs_under(const PackedLookup& packed, const PatNode& s, const MatchHead& h) {
  const PatDesc& d = s.desc;
  if (auto* c = std::get_if<Pat::Con>(&d)) {
    if (auto* ch = std::get_if<Head::Con>(&h)) {
      if (ch->key == c->key) return Head_subs{&c->args, false};
      return std::nullopt;
    }
    auto* ph = std::get_if<Head::Packed>(&h);
    if (!ph || ph->key != c->key) return std::nullopt;
    const PackedInfo* info = lookup(packed, c->key);
    if (!info || c->args.empty()) return std::nullopt;
    auto* k1 = std::get_if<Pat::Con>(&stripped(c->args[0].get())->desc);
    // The enumeration field was not a bare constructor, so its pattern stays in the list;
    // push_subs drops it if it is a wildcard or a variable.
    if (!k1 || !k1->args.empty()) return Head_subs{&c->args, false};
    // A row that names one enumeration value survives only the head with that value. If enum_keys
    // is {A, B} and the row names B, index 1 keeps it and index 0 drops it.
    if (ph->index < 0 || static_cast<size_t>(ph->index) >= info->enum_keys.size() ||
        info->enum_keys[static_cast<size_t>(ph->index)] != k1->key)
      return std::nullopt;
    // The tag has already proved the enumeration field, so testing it again would be wasted work.
    return Head_subs{&c->args, true};
  }
  // A literal survives only a head of its own kind with an equal value. Doubles use ==, so a NaN
  // literal does not survive even the head it produced.
  bool same = false;
  if (auto* i = std::get_if<Pat::IntLit>(&d)) {
    auto* x = std::get_if<Head::Int>(&h);
    same = x && x->value == i->value;
  } else if (auto* f = std::get_if<Pat::DecimalLit>(&d)) {
    auto* x = std::get_if<Head::Dec>(&h);
    same = x && x->value == f->value;
  } else if (auto* t = std::get_if<Pat::StringLit>(&d)) {
    auto* x = std::get_if<Head::Str>(&h);
    same = x && x->value == t->value;
  } else if (auto* ch = std::get_if<Pat::CharLit>(&d)) {
    auto* x = std::get_if<Head::Char>(&h);
    same = x && x->code_point == ch->code_point;
  }
  // native naturals and strings never reach a tree
  if (same) return Head_subs{nullptr, false};
  return std::nullopt;
}

// A key equal for two heads exactly when head_eq holds (a NaN head equals nothing).
std::string head_key(const MatchHead& h, int& nan_count) {
  // The leading letter keeps the kinds apart, so the integer 1 gives "i1" while the string "1"
  // gives "s1". Arity is left out, as it is in head_eq.
  return std::visit(
      [&](const auto& x) -> std::string {
        using H = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<H, Head::Con>) {
          return "c" + std::string(x.key.view());
        } else if constexpr (std::is_same_v<H, Head::Packed>) {
          // The index comes before the colon, so the digits end at the first colon whatever
          // characters the key contains.
          return "p" + std::to_string(x.index) + ":" + std::string(x.key.view());
        } else if constexpr (std::is_same_v<H, Head::Int>) {
          return "i" + x.value.decimal();
        } else if constexpr (std::is_same_v<H, Head::Dec>) {
          // Each NaN takes a new number, so no two of them share a head.
          if (x.value != x.value) return "n" + std::to_string(nan_count++);
          // 0.0 and -0.0 are equal under == but differ in their bytes, so both are folded to 0.0
          // before the bytes become the key.
          const double v = x.value == 0 ? 0.0 : x.value;
          return "d" + std::string(reinterpret_cast<const char*>(&v), sizeof v);
        } else if constexpr (std::is_same_v<H, Head::Str>) {
          return "s" + x.value;
        } else {
          return "h" + std::to_string(x.code_point);
        }
      },
      h);
}

// Occurrences numbered once per tree: equal occurrences share a number, a child is found
// from its parent in constant time.
struct Occ_table {
  struct Info {
    int root;
    int parent;  // -1 for a scrutinee
    int field;
  };
  std::vector<Info> info;
  // Runs parallel to info: make appends to both, so one number indexes either.
  std::vector<std::vector<int>> kids;  // by field, -1 until numbered
  // Pairs of scrutinee root and occurrence number, searched in order.
  std::vector<std::pair<int, int>> root_ids;

  int make(int root, int parent, int field) {
    info.push_back(Info{root, parent, field});
    kids.emplace_back();
    return static_cast<int>(info.size()) - 1;
  }
  std::optional<int> find_root(int root) const {
    for (const auto& [r, id] : root_ids)
      if (r == root) return id;
    return std::nullopt;
  }
  int root(int r) {
    if (auto id = find_root(r)) return *id;
    const int id = make(r, -1, 0);
    root_ids.emplace_back(r, id);
    return id;
  }
  // Numbers the field on first request. Asking for field 2 of an occurrence without children grows
  // its list to three entries, -1, -1 and the new number.
  int child(int o, int j) {
    std::vector<int>& k = kids[static_cast<size_t>(o)];
    if (k.size() <= static_cast<size_t>(j)) k.resize(static_cast<size_t>(j) + 1, -1);
    if (k[static_cast<size_t>(j)] < 0) {
      const int id = make(info[static_cast<size_t>(o)].root, o, j);
      // make appends to kids and may move its storage, which would leave k dangling, so the list
      // is indexed afresh here and in the return.
      kids[static_cast<size_t>(o)][static_cast<size_t>(j)] = id;
    }
    return kids[static_cast<size_t>(o)][static_cast<size_t>(j)];
  }
  // The number of an occurrence the tree has met, without numbering a new one.
  std::optional<int> find(const Occurrence& o) const {
    // Follows the path one field at a time and gives up at the first step without a number. It
    // changes nothing, so emission can query the table the layout pass filled.
    std::optional<int> id = find_root(o.root);
    for (size_t i = 0; id && i < o.path.size(); ++i) {
      const std::vector<int>& k = kids[static_cast<size_t>(*id)];
      const int j = o.path[i];
      if (j < 0 || static_cast<size_t>(j) >= k.size() || k[static_cast<size_t>(j)] < 0) return std::nullopt;
      id = k[static_cast<size_t>(j)];
    }
    return id;
  }
};

struct Entry {
  int occ;
  const PatNode* pat;  // stripped and refutable
};
// The entries run left to right in test order. A row with no entries left has matched, and its
// payload names the clause to select.
struct Row {
  int payload;
  std::vector<Entry> cols;
};

// The decided tree: a test of `occ` (whose pattern gives the span of a failure), a leaf
// selecting `payload`, or the stop when no row is left. A test's heads and branches are
// slices of the shared arrays, the branches being one per head then the default.
struct Layout {
  struct Node {
    enum class Kind : uint8_t { Test, Leaf, Stop } kind;
    // Set for a Test only, as are `at` and the slices; payload is meaningful for a Leaf only.
    int occ = -1;
    int payload = -1;
    const PatNode* at = nullptr;
    size_t heads_at = 0, n_heads = 0, kids_at = 0;
  };
  // Nodes refer to each other by index, since the vector may move its storage while the tree
  // grows.
  std::vector<Node> nodes;
  std::vector<MatchHead> heads;
  std::vector<int> kids;
};

struct Tree_layout {
  const Tree_host& host;
  Occ_table& occs;
  Layout& out;
  // A deque keeps references to existing rows valid while new rows are pushed at the back, and go
  // relies on this when it reads one row and appends its specialised copy.
  std::deque<Row> arena;  // the rows of the nodes on the current path
  // Counts tests only; leaves and stops are charged to work instead.
  int nodes = 0;
  long work = 0;

  // Charges rows, heads and leaves to one running total. Reaching max_tree_work exactly is
  // allowed, and going past it abandons the tree.
  void spend(size_t n) {
    work += static_cast<long>(n);
    if (work > max_tree_work) throw Plan_fallback{};
  }

  int leaf(Layout::Node::Kind kind, int payload) {
    spend(1);
    out.nodes.push_back(Layout::Node{kind, -1, payload});
    return static_cast<int>(out.nodes.size()) - 1;
  }

  // Appends the refutable entries of the sub-patterns at the sub-occurrences of o.
  void push_subs(std::vector<Entry>& cols, int o, int arity, const Head_subs& subs) {
    if (!subs.ps) return;
    // The smaller of the two counts is used because the head's arity comes from the first pattern
    // that produced it, and the loop must not run past this row's own list.
    const size_t n = std::min(static_cast<size_t>(arity), subs.ps->size());
    for (size_t j = subs.first_wild ? 1 : 0; j < n; ++j) {
      const PatNode* s = stripped((*subs.ps)[j].get());
      // Only refutable sub-patterns get a number here; a leaf can still read an unnumbered field
      // through its numbered parent.
      if (refutable_desc(s->desc)) cols.push_back(Entry{occs.child(o, static_cast<int>(j)), s});
    }
  }

  // The node of the rows at `list` (indices into the arena, in row order).
  int go(const std::vector<size_t>& list) {
    if (list.empty()) return leaf(Layout::Node::Kind::Stop, 0);
    const Row& first = arena[list.front()];
    // The first row has nothing left to prove, so it wins and the rows below it cannot be reached
    // from this node.
    if (first.cols.empty()) return leaf(Layout::Node::Kind::Leaf, first.payload);
    // The test chosen is the leftmost remaining entry of the first row, which keeps the clause
    // order.
    const PatNode* at = first.cols.front().pat;
    Core::check_depth(at->span);
    if (++nodes > max_tree_nodes) throw Plan_fallback{};
    const int o = first.cols.front().occ;
    spend(list.size());
    // Rows pushed from here on belong to this node's branches and are dropped together at the end.
    const size_t mark = arena.size();
    const int id = static_cast<int>(out.nodes.size());
    // The node is appended before its children so that its number is fixed. Its slices are filled
    // in after the recursion.
    out.nodes.push_back(Layout::Node{Layout::Node::Kind::Test, o, -1, at});

    // ordered_heads and the split of the rows: those without an entry at o (every branch
    // takes them unchanged) and those with one (the branches of their heads).
    std::vector<std::pair<size_t, size_t>> keep;  // (position, row)
    struct Tested {
      size_t pos;
      size_t row;
      size_t at;  // the entry's index in the row
      size_t first_head, n_heads;  // into `row_heads`
    };
    std::vector<Tested> tested;
    std::vector<int> row_heads;  // head numbers, per tested row
    std::vector<MatchHead> heads, found;
    std::unordered_map<std::string, int> head_number;
    int nan_count = 0;
    for (size_t pos = 0; pos < list.size(); ++pos) {
      const Row& r = arena[list[pos]];
      // The row's size serves as the mark for "no entry at o".
      size_t at = r.cols.size();
      for (size_t i = 0; i < r.cols.size(); ++i)
        if (r.cols[i].occ == o) {
          at = i;
          break;
        }
      if (at == r.cols.size()) {
        keep.emplace_back(pos, list[pos]);
        continue;
      }
      found.clear();
      heads_of_pattern(host.packed, *r.cols[at].pat, found);
      Tested t{pos, list[pos], at, row_heads.size(), 0};
      for (MatchHead& h : found) {
        // A repeated head reuses the number of its first appearance. Rows with heads A, B, A give
        // the heads {A, B} and the row numbers 0, 1, 0.
        auto [it, fresh] = head_number.try_emplace(head_key(h, nan_count), static_cast<int>(heads.size()));
        if (fresh) heads.push_back(std::move(h));
        row_heads.push_back(it->second);
      }
      t.n_heads = row_heads.size() - t.first_head;
      tested.push_back(t);
    }
    spend(heads.size());

    // specialize: per head, the tested rows that survive it, specialised, in row order.
    std::vector<std::vector<std::pair<size_t, size_t>>> branch_rows(heads.size());
    // Going through the rows in order leaves each branch list sorted by position, as the merge in
    // branch requires. A row with several heads is copied once for each.
    for (const Tested& t : tested)
      for (size_t k = t.first_head; k < t.first_head + t.n_heads; ++k) {
        const size_t h = static_cast<size_t>(row_heads[k]);
        const Row& r = arena[t.row];
        auto subs = subs_under(host.packed, *r.cols[t.at].pat, heads[h]);
        // A NaN entry ends here, so the branch for its head receives only the kept rows.
        if (!subs) continue;
        Row s{r.payload, {}};
        s.cols.reserve(r.cols.size() + (subs->ps ? subs->ps->size() : 0));
        // The sub-entries take the place of the tested entry, so left-to-right order is kept.
        // Entries [a, o, b] with two refutable fields under o become [a, o.0, o.1, b].
        s.cols.insert(s.cols.end(), r.cols.begin(), r.cols.begin() + static_cast<std::ptrdiff_t>(t.at));
        push_subs(s.cols, o, head_arity(heads[h]), *subs);
        s.cols.insert(s.cols.end(), r.cols.begin() + static_cast<std::ptrdiff_t>(t.at) + 1, r.cols.end());
        arena.push_back(std::move(s));
        branch_rows[h].emplace_back(t.pos, arena.size() - 1);
      }

    const size_t kids_at = out.kids.size();
    // All slots are reserved before the recursion, so this node's branches stay side by side
    // although its descendants append their own. The extra slot is for the default.
    out.kids.resize(kids_at + heads.size() + 1);
    for (size_t h = 0; h < heads.size(); ++h) {
      const int kid = branch(keep, branch_rows[h]);
      // The recursion may move out.kids, so the slot is indexed only once the branch is complete.
      out.kids[kids_at + h] = kid;
    }
    // default_rows: the rows without an entry at o.
    std::vector<size_t> rest;
    rest.reserve(keep.size());
    for (const auto& [pos, row] : keep) rest.push_back(row);
    const int def = go(rest);
    // The default fills the last slot, which is where the emitter looks for it, at index n_heads.
    out.kids[kids_at + heads.size()] = def;

    // This reference is taken only now, since the recursion above may have moved the nodes.
    Layout::Node& n = out.nodes[static_cast<size_t>(id)];
    n.n_heads = heads.size();
    n.kids_at = kids_at;
    for (MatchHead& h : heads) out.heads.push_back(std::move(h));
    // out.heads must hold this node's heads contiguously: the branches pushed theirs first.
    n.heads_at = out.heads.size() - n.n_heads;
    // Removes this node's specialised rows while the caller's rows stay. The arena thus holds the
    // rows of one path instead of the whole tree.
    arena.resize(mark);
    return id;
  }

  // A branch over two ordered lists of (position, row): a leaf when its first row has no
  // test left, without listing the others.
  int branch(const std::vector<std::pair<size_t, size_t>>& a, const std::vector<std::pair<size_t, size_t>>& b) {
    // Takes the kept rows as a and the specialised rows as b, both sorted by position. With
    // neither there is nothing left to match.
    if (a.empty() && b.empty()) return leaf(Layout::Node::Kind::Stop, 0);
    // Picks the row with the lower position, falling back to whichever list is not empty.
    const size_t first = b.empty() || (!a.empty() && a.front().first < b.front().first) ? a.front().second
                                                                                          : b.front().second;
    if (arena[first].cols.empty()) return leaf(Layout::Node::Kind::Leaf, arena[first].payload);
    std::vector<size_t> list;
    list.reserve(a.size() + b.size());
    size_t i = 0, j = 0;
    // An ordinary merge by position: kept rows at 0 and 3 with a specialised row at 1 give the
    // order 0, 1, 3. No position is in both lists, because a row either tests the occurrence or
    // does not.
    while (i < a.size() || j < b.size()) {
      if (j == b.size() || (i < a.size() && a[i].first < b[j].first)) list.push_back(a[i++].second);
      else list.push_back(b[j++].second);
    }
    return go(list);
  }
};

// What the current path knows about an occurrence: the C variable holding its forced value, and
// how fields are read from it. None means that it has not been tested on this path.
struct Forced {
  std::string var;
  enum class Read { None, Norm, Imm, Packed } read = Read::None;
  Sym key;  // Packed
  int index = 0;
};

struct Tree_emitter {
  const Tree_host& host;
  const std::vector<std::pair<int, std::string>>& roots;
  const Occ_table& occs;
  const Layout& layout;
  // Entries are set on the way down and put back on the way up, so they describe the path to the
  // node being emitted and not the whole tree.
  std::vector<Forced> forced;  // by occurrence number
  std::string out;

  // Reads an occurrence given as a path, which may be one the layout never numbered; only its
  // parent must be numbered and forced. For path {1, 2} the parent is {1} and the read is its
  // field 2.
  std::string raw_read(const Occurrence& o) const {
    if (o.path.empty()) {
      for (const auto& [r, e] : roots)
        if (r == o.root) return e;
      throw InternalError("match-tree: unknown scrutinee root " + std::to_string(o.root));
    }
    std::optional<int> parent = occs.find(Occurrence{o.root, {o.path.begin(), o.path.end() - 1}});
    if (!parent) throw InternalError("match-tree: unforced parent occurrence");
    return read_field(*parent, o.path.back());
  }

  // The same read for a numbered occurrence, using the stored parent and field instead of a search
  // along the path.
  std::string read_id(int id) const {
    const Occ_table::Info& at = occs.info[static_cast<size_t>(id)];
    if (at.parent < 0) {
      for (const auto& [r, e] : roots)
        if (r == at.root) return e;
      throw InternalError("match-tree: unknown scrutinee root " + std::to_string(at.root));
    }
    return read_field(at.parent, at.field);
  }

  std::string read_field(int parent, int i) const {
    const Forced& f = forced[static_cast<size_t>(parent)];
    const std::string& p = f.var;
    switch (f.read) {
      case Forced::Read::None:
        throw InternalError("match-tree: unforced parent occurrence");
      case Forced::Read::Norm:
        return "CELL(" + p + ")->f[" + std::to_string(i) + "]";
      case Forced::Read::Imm:
        // The value may be an immediate sum, which has no cell, so the emitted code chooses at run
        // time between its payload and the cell's field.
        return "(IS_SUM(" + p + ")?MK_INT(SUM_PAY(" + p + ")):CELL(" + p + ")->f[" + std::to_string(i) + "])";
      case Forced::Read::Packed: {
        // The enumeration field has no slot in the cell, so the later fields move down by one:
        // field 2 is read from f[1]. Field 0 is rebuilt from the index proved by the tag.
        if (i != 0) return "CELL(" + p + ")->f[" + std::to_string(i - 1) + "]";
        const PackedInfo* info = lookup(host.packed, f.key);
        if (!info) throw InternalError("match-tree: KPacked sans info packed");
        return C_emit::csing(info->enum_keys.at(static_cast<size_t>(f.index)).view());
      }
    }
    return {};
  }

  // Writes one node and, recursively, its branches. Each test opens a block of its own, so the
  // variable it declares is visible to every branch and to nothing outside.
  void emit(int id) {
    const Layout::Node& n = layout.nodes[static_cast<size_t>(id)];
    if (n.kind == Layout::Node::Kind::Stop) {
      out += "zorv_nonexhaustive();";
      return;
    }
    if (n.kind == Layout::Node::Kind::Leaf) {
      // Both callbacks look at `forced` when they are called, so the host must use them during
      // leaf and not keep them for later.
      ReadOcc read = [this](const Occurrence& x) { return raw_read(x); };
      TestedOf tested = [this](const Occurrence& x) -> std::optional<std::string> {
        std::optional<int> k = occs.find(x);
        if (k && forced[static_cast<size_t>(*k)].read != Forced::Read::None) return forced[static_cast<size_t>(*k)].var;
        return std::nullopt;
      };
      out += host.leaf(read, tested, n.payload);
      return;
    }
    Core::check_depth(n.at->span);
    const std::string v = host.fresh();
    const std::string e = read_id(n.occ);
    // With own_roots the forced value is also stored back into the scrutinee, so the root
    // expression must be assignable. Fields and other roots are only read.
    if (occs.info[static_cast<size_t>(n.occ)].parent < 0 && host.own_roots)
      out += "{" + e + "=zorv_force_field(" + e + ");zorv " + v + "=" + e + ";";
    else
      out += "{zorv " + v + "=zorv_force(" + e + ");";
    // Saved because sibling branches share the array: without the restore, a later branch could
    // use a variable whose block has closed.
    const Forced saved = forced[static_cast<size_t>(n.occ)];
    for (size_t i = 0; i < n.n_heads; ++i) {
      const MatchHead& h = layout.heads[n.heads_at + i];
      // Set anew for each head, because the way fields are read depends on the constructor just
      // proved.
      Forced entry{v, Forced::Read::Norm, Sym(), 0};
      if (auto* ph = std::get_if<Head::Packed>(&h)) {
        entry.read = Forced::Read::Packed;
        entry.key = ph->key;
        entry.index = ph->index;
      } else if (auto* ch = std::get_if<Head::Con>(&h); ch && host.sum && host.sum(ch->key)) {
        entry.read = Forced::Read::Imm;
      }
      forced[static_cast<size_t>(n.occ)] = entry;
      out += i == 0 ? "if(" : "else if(";
      out += head_test(host.sum, host.packed_tag, *host.heap_cons, v, h);
      out += "){";
      emit(layout.kids[n.kids_at + i]);
      out += "}";
    }
    // The default has proved no constructor, but the value is forced, and this entry lets a leaf
    // reuse the variable.
    forced[static_cast<size_t>(n.occ)] = Forced{v, Forced::Read::Norm, Sym(), 0};
    out += "else{";
    emit(layout.kids[n.kids_at + n.n_heads]);
    out += "}}";
    forced[static_cast<size_t>(n.occ)] = saved;
  }
};

// ---- clause plans ------------------------------------------------------------------------

ClausePlan plan_at(const Occurrence& o, const CorePattern& p, const NameSet& used) {
  return std::visit(
      [&](const auto& d) -> ClausePlan {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, Pat::Var>) {
          // An unused variable needs no binding and gets an empty plan, so its value is dropped
          // rather than named.
          if (!used.count(d.binder.name)) return ClausePlan{};
          return ClausePlan{ClausePlan::Kind::Bind, C_emit::cname(d.binder.name.view()), o, Sym(), 0, {}};
        } else if constexpr (std::is_same_v<D, Pat::Con>) {
          if (d.args.empty()) return ClausePlan{};
          ClausePlan c{ClausePlan::Kind::Con, {}, o, d.key, static_cast<int>(d.args.size()), {}};
          // Every argument gets a sub-plan, even an empty one, because go_cell takes the index of
          // a sub-plan as the field number.
          for (size_t j = 0; j < d.args.size(); ++j) c.subs.push_back(plan_at(child(o, static_cast<int>(j)), d.args[j], used));
          return c;
        } else if constexpr (std::is_same_v<D, Pat::Annot>) {
          return plan_at(o, d.pattern, used);
        } else if constexpr (std::is_same_v<D, Pat::As>) {
          // A plan node either binds a value or opens it, so an alias in use cannot be expressed;
          // an unused one is simply dropped.
          if (used.count(d.name)) throw Plan_fallback{};
          return plan_at(o, d.pattern, used);
        } else if constexpr (std::is_same_v<D, Pat::Zero> || std::is_same_v<D, Pat::EmptyString> ||
                             std::is_same_v<D, Pat::Succ> || std::is_same_v<D, Pat::Cons>) {
          // These patterns match native numbers and strings, which are not constructor cells with
          // fields to move out.
          throw Plan_fallback{};
        } else {
          return ClausePlan{};  // Wild and literals
        }
      },
      p->desc);
}

// Visits a node before its sub-plans, left to right, so names come out in pattern order.
void binds_in_order(const ClausePlan& plan, std::vector<std::pair<std::string, Occurrence>>& out) {
  if (plan.kind == ClausePlan::Kind::Bind) out.emplace_back(plan.name, plan.occ);
  for (const auto& s : plan.subs) binds_in_order(s, out);
}

// Writes the code that empties a matched cell. When the cell has no other owner its fields are
// moved out and the cell is kept in a token; otherwise the fields are shared and the cell is
// released.
struct Destructurer {
  const Destructure_host& host;
  std::vector<std::tuple<Occurrence, std::string, int>> tokens;  // allocation order
  std::string text;

  bool packed(Sym key) const { return host.packed && host.packed(key); }

  // Gives each constructor in the plan a token, parents before children. It must run before
  // go_cell, which looks the names up through tok_of.
  void allocate(const ClausePlan& plan) {
    if (plan.kind != ClausePlan::Kind::Con) return;
    // The host may give the cell a size other than its arity; without that callback the arity is
    // used.
    int size = host.size ? host.size(plan.key, plan.arity) : plan.arity;
    tokens.emplace_back(plan.occ, host.fresh(), size);
    for (const auto& s : plan.subs) allocate(s);
  }

  const std::string& tok_of(const Occurrence& o) const {
    for (const auto& [occ, name, size] : tokens)
      if (occ == o) return name;
    throw InternalError("destructure: no reuse token for an occurrence");
  }

  // Here w is an expression that owns the value, while the variable found through tested_of holds
  // the forced value the tree examined.
  void go_cell(const ClausePlan& plan, const std::string& w) {
    if (plan.kind != ClausePlan::Kind::Con) throw InternalError("destructure: go_cell on non-DCon");
    bool pk = packed(plan.key);
    std::optional<std::string> tested = host.tested_of(plan.occ);
    if (!tested) throw InternalError("destructure: untested DCon occurrence");
    const std::string& t = *tested;
    // Fields may be moved without touching their counts only if w is still the very cell that was
    // tested and its count is 1. In any other case another owner may still read them.
    text += "/*zorv:dmatch*/if(" + w + "==" + t + "&&CELL(" + t + ")->rc==1){";
    for (size_t i = 0; i < plan.subs.size(); ++i) {
      const ClausePlan& sub = plan.subs[i];
      // For field 0 of a packed constructor the slot is -1, so each case below treats that field
      // separately before using this text.
      std::string field = "CELL(" + t + ")->f[" + std::to_string(slot(pk, static_cast<int>(i))) + "]";
      switch (sub.kind) {
        case ClausePlan::Kind::Skip:
          // The emptied cell gives up its reference to a field nobody wants. The enumeration field
          // is not stored and so has no reference to drop.
          if (!(pk && i == 0)) text += "zorv_dec(" + field + ");";
          break;
        case ClausePlan::Kind::Bind:
          // A move: the variable takes over the cell's reference, so no increment is written.
          text += sub.name + "=" + (pk && i == 0 ? host.read_occ(sub.occ) : field) + ";";
          break;
        case ClausePlan::Kind::Con: {
          if (pk && i == 0) throw InternalError("destructure: DCon au champ enum d'un ctor packé");
          std::string f = host.fresh();
          text += "zorv " + f + "=" + field + ";";
          // The inner cell gets its own ownership test, so a unique outer cell can be reused even
          // if the inner one is shared.
          go_cell(sub, f);
          break;
        }
      }
    }
    // On success the token receives the emptied cell. On the other path it keeps the zero from its
    // declaration, and so do the tokens of the constructors below.
    text += tok_of(plan.occ) + "=" + t + ";}else{";
    // The variables take their own references before w is released, since that release may free
    // the cell and the fields they are read from.
    for (const auto& [c, o] : plan_deep_binds_reverse(plan)) text += c + "=zorv_inc(" + host.read_occ(o) + ");";
    text += (host.rc ? "zorv_dec(" + w + ");" : std::string()) + "ZORV_REUSE_MISS();}";
  }
};

}  // namespace

std::vector<Occurrence> sub_occs(const Occurrence& o, int n) {
  std::vector<Occurrence> out;
  for (int j = 0; j < n; ++j) out.push_back(child(o, j));
  return out;
}

// Gives the position of the key in the enumeration list, or -1 when it is absent; that position is
// the index carried by Head::Packed.
int enum_index(const PackedInfo& info, Sym key) {
  for (size_t i = 0; i < info.enum_keys.size(); ++i)
    if (info.enum_keys[i] == key) return static_cast<int>(i);
  return -1;
}

// Plan_fallback is not caught here, so the caller must be ready to compile the match another way.
// It can come from the layout pass before fresh or leaf has been called, so no names are wasted.
std::string cc_match_tree(const Tree_host& host, const std::vector<std::pair<int, std::string>>& roots,
                          const std::vector<MatchRow>& rows) {
  Occ_table occs;
  Layout layout;
  Tree_layout builder{host, occs, layout, {}, 0, 0};
  std::vector<size_t> list;
  list.reserve(rows.size());
  for (const MatchRow& r : rows) {
    Row row{r.payload, {}};
    for (const auto& [o, p] : r.patterns) {
      const PatNode* s = stripped(p.get());
      if (!refutable_desc(s->desc)) continue;
      // Numbers every step from the root down, so all ancestors of a tested occurrence have a
      // number as well.
      int id = occs.root(o.root);
      for (int j : o.path) id = occs.child(id, j);
      row.cols.push_back(Entry{id, s});
    }
    // These first rows lie below every mark taken in go, so they stay until the tree is decided.
    builder.arena.push_back(std::move(row));
    list.push_back(builder.arena.size() - 1);
  }
  const int root = builder.go(list);
  // The table has stopped growing by now, so one entry per numbered occurrence is enough for the
  // whole walk.
  Tree_emitter emitter{host, roots, occs, layout, std::vector<Forced>(occs.info.size()), "/*zorv:dtree*/"};
  emitter.emit(root);
  // The text is a member of a local object and would be copied without the explicit move.
  return std::move(emitter.out);
}

// Wraps the continuation k in the tests and bindings of one pattern. A failed test writes no else
// and simply runs past the block, so the caller places whatever comes next after it.
std::string match_pat(const Fresh& fresh, const HeapCons& heap_cons, const std::string& v, const CorePattern& p,
                      const std::string& k) {
  return std::visit(
      [&](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, Pat::Wild>) {
          return k;
        } else if constexpr (std::is_same_v<D, Pat::Var>) {
          return "{zorv " + C_emit::cname(d.binder.name.view()) + "=" + v + ";" + k + "}";
        } else if constexpr (std::is_same_v<D, Pat::As>) {
          return "{zorv " + C_emit::cname(d.name.view()) + "=" + v + ";" + match_pat(fresh, heap_cons, v, d.pattern, k) +
                 "}";
        } else if constexpr (std::is_same_v<D, Pat::Annot>) {
          return match_pat(fresh, heap_cons, v, d.pattern, k);
        } else {
          std::string t = fresh();
          std::string open = "{zorv " + t + "=zorv_force(" + v + ");";
          // Closes two blocks, the if and the one that declares the forced value, so that value
          // stays visible throughout the body.
          auto guarded = [&](const std::string& cond, const std::string& body) {
            return open + "if(" + cond + "){" + body + "}}";
          };
          if constexpr (std::is_same_v<D, Pat::Zero>) {
            // The kind is tested before the value is read, since GET_INT applies only to a value
            // that passed IS_INT.
            return guarded("IS_INT(" + t + ")&&GET_INT(" + t + ")==0", k);
          } else if constexpr (std::is_same_v<D, Pat::EmptyString>) {
            return guarded("STRLEN(" + t + ")==0", k);
          } else if constexpr (std::is_same_v<D, Pat::IntLit>) {
            return guarded(C_emit::int_lit_test(t, d.value), k);
          } else if constexpr (std::is_same_v<D, Pat::DecimalLit>) {
            return guarded(C_emit::dbl_lit_test(t, d.value), k);
          } else if constexpr (std::is_same_v<D, Pat::StringLit>) {
            return guarded(str_test(t, d.value), k);
          } else if constexpr (std::is_same_v<D, Pat::CharLit>) {
            return guarded("CHRCP(" + t + ")==" + std::to_string(d.code_point), k);
          } else if constexpr (std::is_same_v<D, Pat::Succ>) {
            std::string t2 = fresh();
            // The inner pattern sees the predecessor: matching Succ(n) against 5 binds n to 4.
            return guarded("zorv_pos(" + t + ")", "zorv " + t2 + "=zorv_sub(" + t + ",MK_INT(1));" +
                                                       match_pat(fresh, heap_cons, t2, d.pred, k));
          } else if constexpr (std::is_same_v<D, Pat::Cons>) {
            std::string th = fresh();
            std::string tt = fresh();
            // The tail's code is built first because it becomes the continuation of the head's
            // code. At run time the head is still matched first.
            std::string rest = match_pat(fresh, heap_cons, tt, d.tail, k);
            return guarded("STRLEN(" + t + ")", "zorv " + th + "=zorv_strhead(" + t + ");zorv " + tt +
                                                    "=zorv_strtail(" + t + ");" +
                                                    match_pat(fresh, heap_cons, th, d.head, rest));
          } else {
            // Fails the build if a new pattern kind is added without a case above.
            static_assert(std::is_same_v<D, Pat::Con>);
            std::string body = k;
            // Building from the last argument inwards puts argument 0 outermost, so it is tested
            // first. The form j-- > 0 also ends properly when there are no arguments, where an
            // unsigned j >= 0 would not.
            for (size_t j = d.args.size(); j-- > 0;)
              body = match_pat(fresh, heap_cons, "CELL(" + t + ")->f[" + std::to_string(j) + "]", d.args[j], body);
            return guarded(con_test(nullptr, heap_cons, t, d.key), body);
          }
        }
      },
      p->desc);
}

// Releases the named values when the preceding if fails. Without reference counting, or with no
// names, it writes nothing, and the if stands alone.
std::string fail_else(bool rc, const std::vector<std::string>& names) {
  if (!rc || names.empty()) return {};
  std::string out = "else{";
  for (const auto& n : names) out += "zorv_dec(" + n + ");";
  return out + "}";
}

// Recognises a two-way match on True and False in either order and returns the True body first.
// For arms False, True the first round fails and t = 1 swaps them.
std::optional<std::pair<CoreTerm, CoreTerm>> bool_if(const std::vector<CaseArm>& arms) {
  // The variable only has to exist; its value is not examined.
  if (std::getenv("ZORV_C_NO_MATCH_TREE")) return std::nullopt;
  if (arms.size() != 2) return std::nullopt;
  for (int t = 0; t < 2; ++t)
    if (is_bare_nullary_con(arms[t].pattern, "True") && is_bare_nullary_con(arms[1 - t].pattern, "False"))
      return std::make_pair(arms[t].body, arms[1 - t].body);
  return std::nullopt;
}

// Removes a MK_BOOL wrapper only if it encloses the whole text: "MK_BOOL(a==b)" gives "a==b".
std::optional<std::string> unbox_bool_cond(const std::string& s) {
  constexpr std::string_view open = "MK_BOOL(";
  if (s.size() <= open.size() || s.compare(0, open.size(), open) != 0 || s.back() != ')') return std::nullopt;
  int depth = 0;
  // Starts on the wrapper's own parenthesis, so depth is 1 once inside and reaches 0 at its
  // partner.
  for (size_t i = open.size() - 1; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')' && --depth == 0) {
      // The wrapper closed too early, as in "MK_BOOL(a)+(b)", where the final parenthesis belongs
      // to something else.
      if (i != s.size() - 1) return std::nullopt;
      return s.substr(open.size(), s.size() - open.size() - 1);
    }
  }
  return std::nullopt;
}

std::string con_test(const SumPred& sum, const HeapCons& heap_cons, const std::string& v, Sym key) {
  std::string tag = C_emit::ctag(key.view());
  // Such a constructor may be an immediate sum or a heap cell, so either form is accepted. The
  // outer parentheses keep the || together when the text is joined to other conditions.
  if (sum && sum(key))
    return "((IS_SUM(" + v + ")&&SUM_TAG(" + v + ")==" + tag + ")||(IS_HEAP(" + v + ")&&TAGOF(" + v + ")==" + tag + "))";
  // IS_HEAP comes first because the tag is read from the cell, which an immediate value does not
  // have.
  if (heap_cons.count(key)) return "IS_HEAP(" + v + ")&&TAGOF(" + v + ")==" + tag;
  // A constructor in neither group is compared by identity with its single shared value.
  return v + "==" + C_emit::csing(key.view());
}

std::string head_test(const SumPred& sum, const PackedTag& packed_tag, const HeapCons& heap_cons,
                      const std::string& v, const MatchHead& h) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using H = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<H, Head::Con>) {
          return con_test(sum, heap_cons, v, x.key);
        } else if constexpr (std::is_same_v<H, Head::Packed>) {
          // The tag depends on both the constructor and the enumeration index, so one comparison
          // settles both.
          return "IS_HEAP(" + v + ")&&TAGOF(" + v + ")==" + (packed_tag ? packed_tag(x.key, x.index) : std::string());
        } else if constexpr (std::is_same_v<H, Head::Int>) {
          return C_emit::int_lit_test(v, x.value);
        } else if constexpr (std::is_same_v<H, Head::Dec>) {
          return C_emit::dbl_lit_test(v, x.value);
        } else if constexpr (std::is_same_v<H, Head::Str>) {
          return str_test(v, x.value);
        } else {
          return "CHRCP(" + v + ")==" + std::to_string(x.code_point);
        }
      },
      h);
}

// Does the work of stripped but returns an owning handle, for callers that keep the pattern. The
// argument holds the chain alive while c moves down it.
CorePattern strip_deco(const CorePattern& p) {
  CorePattern c = p;
  for (;;) {
    if (auto* a = std::get_if<Pat::As>(&c->desc)) {
      c = a->pattern;
    } else if (auto* n = std::get_if<Pat::Annot>(&c->desc)) {
      c = n->pattern;
    } else {
      return c;
    }
  }
}

// Keeps the aliases and annotations and replaces the pattern under them with a wildcard, so x@(C a
// b) becomes x@_. The nodes are new, with the old spans and types, and p is left unchanged.
CorePattern dewild(const CorePattern& p) {
  std::optional<CoreType> aux = p->aux;
  if (auto* a = std::get_if<Pat::As>(&p->desc)) return make_rc<PatNode>(Pat::As{a->name, dewild(a->pattern)}, p->span, aux);
  if (auto* n = std::get_if<Pat::Annot>(&p->desc))
    return make_rc<PatNode>(Pat::Annot{dewild(n->pattern), n->type}, p->span, aux);
  return make_rc<PatNode>(Pat::Wild{}, p->span, aux);
}

// Checks constructor arguments at every depth, since one native natural or string pattern inside
// would reach head_of_stripped and throw.
bool pat_tree_eligible(const CorePattern& p) {
  CorePattern s = strip_deco(p);
  if (auto* c = std::get_if<Pat::Con>(&s->desc)) {
    for (const auto& a : c->args)
      if (!pat_tree_eligible(a)) return false;
    return true;
  }
  const PatDesc& d = s->desc;
  return !(std::holds_alternative<Pat::Zero>(d) || std::holds_alternative<Pat::EmptyString>(d) ||
           std::holds_alternative<Pat::Succ>(d) || std::holds_alternative<Pat::Cons>(d));
}

bool pat_refutable(const CorePattern& p) { return refutable_desc(stripped(p.get())->desc); }

MatchHead head_of(const CorePattern& p) { return head_of_stripped(*stripped(p.get())); }

bool head_eq(const MatchHead& a, const MatchHead& b) {
  // Once the kinds agree, the std::get below cannot throw.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using H = std::decay_t<decltype(x)>;
        const H& y = std::get<H>(b);
        // Arity is not compared: heads with the same key are one head.
        if constexpr (std::is_same_v<H, Head::Con>) return x.key == y.key;
        else if constexpr (std::is_same_v<H, Head::Packed>) return x.key == y.key && x.index == y.index;
        else if constexpr (std::is_same_v<H, Head::Char>) return x.code_point == y.code_point;
        else return x.value == y.value;
      },
      a);
}

// Literals have no fields and so add no sub-occurrences.
int head_arity(const MatchHead& h) {
  if (auto* c = std::get_if<Head::Con>(&h)) return c->arity;
  if (auto* p = std::get_if<Head::Packed>(&h)) return p->arity;
  return 0;
}

// Lists the used names with their occurrences, in pattern order. Unlike a clause plan it accepts
// an alias in use, because it only reads values and does not take them apart.
std::vector<std::pair<std::string, Occurrence>> clause_binds(const Occurrence& o, const CorePattern& p,
                                                             const NameSet& used) {
  std::vector<std::pair<std::string, Occurrence>> out;
  // One occurrence extended and shortened on the way down: no path is copied but a bound one's.
  Occurrence at = o;
  std::function<void(const CorePattern&)> walk = [&](const CorePattern& q) {
    Core::check_depth(q->span);
    if (auto* v = std::get_if<Pat::Var>(&q->desc)) {
      if (used.count(v->binder.name)) out.emplace_back(C_emit::cname(v->binder.name.view()), at);
    } else if (auto* a = std::get_if<Pat::As>(&q->desc)) {
      // The alias and the pattern below it share one occurrence, so the path is not extended, and
      // the alias is listed first.
      if (used.count(a->name)) out.emplace_back(C_emit::cname(a->name.view()), at);
      walk(a->pattern);
    } else if (auto* n = std::get_if<Pat::Annot>(&q->desc)) {
      walk(n->pattern);
    } else if (auto* c = std::get_if<Pat::Con>(&q->desc)) {
      for (size_t j = 0; j < c->args.size(); ++j) {
        // The push must be undone by the matching pop, or every later sibling would be given too
        // long a path.
        at.path.push_back(static_cast<int>(j));
        walk(c->args[j]);
        at.path.pop_back();
      }
    }
  };
  walk(p);
  return out;
}

// Turns a fallback into an empty result, so callers test a value instead of catching an exception.
// Other exceptions pass through.
std::optional<ClausePlan> clause_plan(int root, const CorePattern& p, const NameSet& used) {
  try {
    return plan_at(Occurrence{root, {}}, p, used);
  } catch (const Plan_fallback&) {
    return std::nullopt;
  }
}

// Puts this plan's bindings, last first, in front of acc: a plan binding a then b, with acc
// holding c, gives b, a, c.
std::vector<std::pair<std::string, Occurrence>> plan_deep_binds(const ClausePlan& plan,
                                                                std::vector<std::pair<std::string, Occurrence>> acc) {
  std::vector<std::pair<std::string, Occurrence>> mine;
  binds_in_order(plan, mine);
  std::vector<std::pair<std::string, Occurrence>> out(mine.rbegin(), mine.rend());
  out.insert(out.end(), acc.begin(), acc.end());
  return out;
}

// Gives pattern order, a then b, which is the reverse of what plan_deep_binds returns for an empty
// acc.
std::vector<std::pair<std::string, Occurrence>> plan_deep_binds_reverse(const ClausePlan& plan) {
  std::vector<std::pair<std::string, Occurrence>> out;
  binds_in_order(plan, out);
  return out;
}

// Names are drawn with parents before children but returned last first, so the root constructor's
// token is at the end. The third value is the arity.
std::vector<std::tuple<Occurrence, std::string, int>> plan_deep_toks(const ClausePlan& plan, const Fresh& fresh) {
  std::vector<std::tuple<Occurrence, std::string, int>> out;
  std::function<void(const ClausePlan&)> walk = [&](const ClausePlan& q) {
    if (q.kind != ClausePlan::Kind::Con) return;
    out.emplace_back(q.occ, fresh(), q.arity);
    for (const auto& s : q.subs) walk(s);
  };
  walk(plan);
  return {out.rbegin(), out.rend()};
}

// A packed cell does not store field 0, so its result of -1 is not a slot and callers must handle
// that field first.
int slot(bool packed, int i) { return packed ? i - 1 : i; }

// Expects s to be an owned value that the plan consumes. Returns the text together with the names
// it declares and the tokens, each with its size.
Destructure emit_destructure(const Destructure_host& host, const std::string& s, const ClausePlan& plan) {
  switch (plan.kind) {
    case ClausePlan::Kind::Skip:
      // Nothing is bound, so the only duty left is to release the value.
      return {host.rc ? "zorv_dec(" + s + ");" : std::string(), {}, {}};
    case ClausePlan::Kind::Bind:
      // The variable takes over the reference held by s, so the count does not change.
      return {"zorv " + plan.name + "=" + s + ";", {plan.name}, {}};
    case ClausePlan::Kind::Con:
      break;
  }
  if (!host.rc) {
    // Without reference counts there is no unique cell to take apart and no reuse token:
    // the variables read their fields.
    Destructure out;
    for (const auto& [c, o] : plan_deep_binds_reverse(plan)) {
      out.text += "zorv " + c + "=" + host.read_occ(o) + ";";
      out.names.push_back(c);
    }
    return out;
  }
  Destructurer d{host, {}, {}};
  d.text.reserve(160);
  d.allocate(plan);
  Destructure out;
  for (const auto& [c, o] : plan_deep_binds_reverse(plan)) {
    // Declared before the ownership test because both of its branches assign them and the code
    // that follows uses them.
    d.text += "zorv " + c + "=0;";
    out.names.push_back(c);
  }
  // A token starts at zero and is set only if its cell could be emptied, so later code can tell
  // whether there is a cell to reuse.
  for (size_t i = d.tokens.size(); i-- > 0;) d.text += "zorv " + std::get<1>(d.tokens[i]) + "=0;";
  d.go_cell(plan, s);
  out.text = std::move(d.text);
  // Returned in allocation order, the root constructor first, although the declarations above were
  // written in reverse.
  for (const auto& [occ, name, size] : d.tokens) out.tokens.emplace_back(name, size);
  return out;
}

}  // namespace zorv::C_match
