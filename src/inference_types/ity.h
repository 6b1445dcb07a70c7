// The inference engine's vocabulary: inference types whose metavariables are shared
// mutable cells, effect rows with their three kinds of tail, schemes and open binders.
// Kept below the type checker so that message rendering reaches it without an upward link.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <variant>
#include <vector>

#include "common/qname.h"
#include "core/core_term.h"
#include "support/ordered_map.h"
#include "support/rc.h"
#include "support/sym.h"

namespace zorv {

struct ItyNode;
struct IrowNode;
struct TypeCellNode;
struct RowCellNode;
// Types and rows are immutable shared nodes; only the cells they point to change.
using Ity = Rc<const ItyNode>;
using Irow = Rc<const IrowNode>;
// A metavariable IS its cell: every IVar of one metavariable holds the same cell.
using TypeCell = Rc<TypeCellNode>;
using RowCell = Rc<RowCellNode>;

// The kind of a row metavariable, in declared order (see tail_rank).
enum class RowKind : uint8_t { Ordinary, Rest, Absorb };

// Inference type forms: four constants, then nine forms with fields, mirroring CoreType.
namespace It {
struct Int {};
struct Double {};
struct Char {};
struct String {};
struct ILazy { Ity type; };
struct ICon { Sym name; };  // a named type, a rigid name, or a skolem "$sk..."
struct IVar { TypeCell cell; };
struct IApp { Ity head; Ity arg; };
struct IDict { Sym iface; std::vector<Ity> args; };
struct IArrow { Ity arg; Ity result; };
struct IGen { int index; };  // only in scheme bodies
struct IForall { std::vector<Sym> names; Ity body; };  // bound names occur as ICon
struct IComp { Irow row; Ity result; };
}  // namespace It

using ItyDesc = std::variant<It::Int, It::Double, It::Char, It::String, It::ILazy, It::ICon, It::IVar, It::IApp,
                             It::IDict, It::IArrow, It::IGen, It::IForall, It::IComp>;

// The constructors of the nodes and cells below, and TypeCellNode::unwind, are out of line
// (ity.cpp, where they are all built and unwound): inline, they compiled the moving and
// destruction of every case of their sums into each file that includes this header.
struct ItyNode final : RcObject {
  explicit ItyNode(ItyDesc d);
  // (First, so that it fills the room the reference count leaves.) The closed Core type the
  // zonk memo numbered `zonked_by` made of this node (see Zonk_memo::find_closed).
  mutable uint32_t zonked_by = 0;
  const ItyDesc desc;
  mutable const TypeNode* zonked = nullptr;
};

// Row forms: the closed empty row, then three forms with fields.
namespace Ir {
struct REmpty {};
struct RExtend { Ity label; Irow rest; };
struct RVar { RowCell cell; };
struct RGen { int index; };
}  // namespace Ir

using IrowDesc = std::variant<Ir::REmpty, Ir::RExtend, Ir::RVar, Ir::RGen>;

struct IrowNode final : RcObject {
  explicit IrowNode(IrowDesc d);
  const IrowDesc desc;
};

// Cell contents.
struct Unbound { int id; int level; };
struct Link { Ity type; };
struct RUnbound { int id; int level; RowKind kind; };
struct RLink { Irow row; };

// `writes` counts the stores into the cell: an open binder is unsettled while its cell has
// seen no store since it was opened (identity of the initial link).
//
// `far` is where `deref` last found the end of this linked cell's chain. Links themselves are
// never shortened (blame reads the cells along a chain), so without it joining a long list,
// which chains every element's cell to the next, makes each later lookup walk the whole list.
// The shortcut holds while its epoch is alive (`Shortcut_epochs::alive(far_epoch)`): every
// link it skips is then still in place and keeps its target alive, so it needs no reference
// of its own. A relink anywhere ends every epoch; a trial (`Cell_trail`) takes its shortcuts
// in epochs of its own, which end when it is unwound, so the shortcuts taken before it, which
// skip none of the cells it wrote, outlive it.
//
// `zonked` is the Core type the zonk memo numbered `zonked_by` made of this linked cell. The
// memo holds that type while it lives, and no two memos share a number (once the numbers run
// out, memos note nothing): a number no live memo has marks a stale entry, which is never
// read.
// Every store into a type or row cell (a link, a level lowered, an undo), counted so that a
// memo of a walk over cells can tell that none has changed since it was made.
struct Cell_stores {
  static inline uint64_t count = 0;  // single-threaded, like the checker
};

struct TypeCellNode final : RcObject {
  explicit TypeCellNode(std::variant<Unbound, Link> s);
  // (First, so that it fills the room the reference count leaves: the cell stays 64 bytes.)
  uint32_t writes = 0;
  std::variant<Unbound, Link> state;
  mutable bool watched = false;  // its stores go to the installed Cell_watch
  mutable uint32_t zonked_by = 0;
  mutable const ItyNode* far = nullptr;
  mutable uint64_t far_epoch = 0;
  mutable const TypeNode* zonked = nullptr;
  // Bumped whenever a linked cell changes (a relink or an undo). Single-threaded, like the
  // checker.
  static inline uint64_t relinks = 1;
  void set(std::variant<Unbound, Link> s);
  // Puts back contents saved earlier, outside any trail; the shortcuts taken since give way.
  void restore(std::variant<Unbound, Link> s);
  // The same for the unwinding of a trail, whose own epochs end with it.
  void unwind(std::variant<Unbound, Link> s);
};

// `far` and `far_epoch` are the row counterpart of `TypeCellNode`'s shortcut: where
// `row_repr` last found the end of this linked cell's chain, under the same epochs.
struct RowCellNode final : RcObject {
  explicit RowCellNode(std::variant<RUnbound, RLink> s);
  std::variant<RUnbound, RLink> state;
  mutable bool watched = false;  // its stores go to the installed Cell_watch
  mutable const IrowNode* far = nullptr;
  mutable uint64_t far_epoch = 0;
  // Bumped whenever a linked row cell changes (a relink or an undo).
  static inline uint64_t relinks = 1;
  void set(std::variant<RUnbound, RLink> s);
};

// The epochs of the shortcuts along chains of links (`TypeCellNode::far`, `RowCellNode::far`). Shortcuts are
// taken in the current epoch; an epoch is alive until a relink ends them all (`end_all`) or the
// trail it belongs to is unwound. Single-threaded, like the checker.
struct Shortcut_epochs {
  static inline uint64_t current = 1;
  static inline uint64_t floor = 1;  // epochs below it are over
  static inline uint64_t last = 1;
  static inline std::vector<uint8_t> over = {0, 0};  // by epoch: ended with its trail
  static bool alive(uint64_t e) { return e >= floor && !over[e]; }
  // A new current epoch (kept in `owner`'s list when given).
  static void open(std::vector<uint64_t>* owner) {
    current = ++last;
    over.push_back(0);
    if (owner) owner->push_back(current);
  }
  static void end_all();
};

// An undo log of cell stores. While a trail is installed (`Cell_trail::active`), every store
// into a type or row cell first records the cell's old contents, so that a trial (a join
// trying one grouping) can give back exactly what it wrote, whichever cells it reached.
// Trails nest: a committed inner trail hands its records to the one it interrupted.
struct Cell_trail {
  struct Type_entry {
    TypeCell cell;
    std::variant<Unbound, Link> state;
    uint32_t writes;
  };
  struct Row_entry {
    RowCell cell;
    std::variant<RUnbound, RLink> state;
  };
  std::vector<Type_entry> types;
  std::vector<Row_entry> rows;
  std::vector<uint64_t> epochs;  // the shortcut epochs opened while it was installed

  // The installed trail; none outside a trial. Single-threaded, like the checker.
  static inline Cell_trail* active = nullptr;
  // Installs this trail (its shortcuts are taken in an epoch of its own).
  void install() {
    active = this;
    Shortcut_epochs::open(&epochs);
  }
  // Puts `outer` back; the records and epochs go to it.
  void commit_into(Cell_trail* outer);
  // Puts `outer` back, then every recorded cell, latest store first, and empties the trail;
  // the shortcuts taken while it was installed end.
  void undo_into(Cell_trail* outer);
};

// A log of the stores into watched cells, for an index of what reaches which unbound cell:
// the index watches the unbound cells it files things under, and reads the log to follow them
// when they are linked. Only the installed log receives stores; `swaps` counts the
// installations, so that an index can tell whether stores may have gone elsewhere.
struct Cell_watch {
  std::vector<TypeCell> types;
  std::vector<RowCell> rows;

  static inline Cell_watch* active = nullptr;
  static inline uint64_t swaps = 0;
  // Installs a log for a scope and puts the previous one back after it.
  class Install {
   public:
    explicit Install(Cell_watch* log) : previous_(active) {
      active = log;
      ++swaps;
    }
    ~Install() {
      active = previous_;
      ++swaps;
    }
    Install(const Install&) = delete;
    Install& operator=(const Install&) = delete;

   private:
    Cell_watch* previous_;
  };
};

inline void Shortcut_epochs::end_all() {
  open(Cell_trail::active ? &Cell_trail::active->epochs : nullptr);
  floor = current;
}

inline void TypeCellNode::restore(std::variant<Unbound, Link> s) {
  ++relinks;
  ++Cell_stores::count;
  Shortcut_epochs::end_all();
  state = std::move(s);
}

inline void TypeCellNode::set(std::variant<Unbound, Link> s) {
  if (Cell_trail::active) Cell_trail::active->types.push_back({TypeCell(this), state, writes});
  if (std::holds_alternative<Link>(state)) {
    ++relinks;
    Shortcut_epochs::end_all();
  }
  state = std::move(s);
  ++writes;
  ++Cell_stores::count;
  if (watched && Cell_watch::active) Cell_watch::active->types.push_back(TypeCell(this));
}
inline void RowCellNode::set(std::variant<RUnbound, RLink> s) {
  if (Cell_trail::active) Cell_trail::active->rows.push_back({RowCell(this), state});
  if (std::holds_alternative<RLink>(state)) {
    ++relinks;
    Shortcut_epochs::end_all();
  }
  state = std::move(s);
  ++Cell_stores::count;
  if (watched && Cell_watch::active) Cell_watch::active->rows.push_back(RowCell(this));
}

// The RGen indices of a scheme that were Rest tails. Nearly every scheme has none, and
// schemes are copied at every name lookup and every binder pushed on a scope: the empty
// list is one null pointer, so copying it copies a word, where a vector's copy took some
// seventy instructions even when empty.
class Rest_rows {
 public:
  Rest_rows() = default;
  Rest_rows(std::initializer_list<int> rows) : Rest_rows(std::vector<int>(rows)) {}
  Rest_rows(std::vector<int> rows)
      : rows_(rows.empty() ? nullptr : std::make_unique<std::vector<int>>(std::move(rows))) {}
  Rest_rows(const Rest_rows& o) : rows_(o.rows_ ? std::make_unique<std::vector<int>>(*o.rows_) : nullptr) {}
  Rest_rows(Rest_rows&&) noexcept = default;
  Rest_rows& operator=(const Rest_rows& o) {
    if (this != &o) rows_ = o.rows_ ? std::make_unique<std::vector<int>>(*o.rows_) : nullptr;
    return *this;
  }
  Rest_rows& operator=(Rest_rows&&) noexcept = default;

  const std::vector<int>& list() const { return rows_ ? *rows_ : none; }
  std::vector<int>::const_iterator begin() const { return list().begin(); }
  std::vector<int>::const_iterator end() const { return list().end(); }
  bool empty() const { return !rows_; }
  void push_back(int j) {
    if (!rows_) rows_ = std::make_unique<std::vector<int>>();
    rows_->push_back(j);
  }

 private:
  static inline const std::vector<int> none{};
  std::unique_ptr<std::vector<int>> rows_;
};

// A type with its generalised variables: IGen 0 .. n_vars-1 and RGen 0 .. n_rows-1.
struct Scheme {
  int n_vars = 0;
  int n_rows = 0;
  Rest_rows rest_rows;  // RGen indices that were Rest tails
  Ity body;
  Binder_origin origin = Binder_origin::written();
};

// A forward parameter's type that may be replaced wholesale once its uses are seen.
struct OpenBinder {
  TypeCell cell;
  Ity initial;             // the type the cell was first linked to
  uint32_t initial_writes;  // the cell's store count when it was opened
  int level;
};

// Tables keyed by nodes (Core terms, type cells): keys compare by node identity and hash by
// address (a lookup never reads the node; the table's order is its insertion order, so no
// address shows in an output).
struct Node_address_hash {
  template <typename T>
  size_t operator()(const Rc<T>& t) const noexcept {
    return reinterpret_cast<uintptr_t>(t.get());
  }
};
template <typename V>
using NodeTable = OrderedMap<CoreTerm, V, Node_address_hash>;
struct Span_key_hash {
  // The tables take from this hash only the tag that tells apart the keys met in one probe
  // (the home comes from run and place, equal keys are then compared whole): independent
  // products of the fields that differ between nearby spans, cheaper than a chained hash.
  size_t operator()(const Span& s) const noexcept {
    return s.file.hash() + uint64_t(uint32_t(s.start.offset)) * 0x9E3779B1u +
           uint64_t(uint32_t(s.stop.offset)) * 0x85EBCA77u + uint64_t(s.fabricated) * 0xC2B2AE3Du +
           uint64_t(uint32_t(s.start.line)) * 0x27D4EB2Fu + uint64_t(uint32_t(s.stop.col)) * 0x165667B1u;
  }
  // Runs of the tables' homes: the nodes a walk meets one after another start a few bytes
  // apart, so a run is 32 bytes of one file and a place 4 bytes of it. The run also holds
  // where the node stops: the nodes of a left-nested chain (`1 + 1 + … + 1`, `f a b c …`)
  // all start at one byte, and homed by their start alone they would share one slot.
  static uint64_t run(const Span& s) noexcept {
    return (s.file.hash() * 31 + uint64_t(s.start.offset >> 5)) * 1000003u + uint64_t(s.stop.offset >> 5);
  }
  static uint64_t place(const Span& s) noexcept { return uint64_t(s.start.offset >> 2); }
};
template <typename V>
using SpanTable = OrderedMap<Span, V, Span_key_hash>;

// Builders. The four constants and the empty row are single shared nodes.
namespace Itys {
const Ity& int_ty();
const Ity& double_ty();
const Ity& char_ty();
const Ity& string_ty();
Ity lazy(Ity t);
Ity con(Sym name);
Ity var(TypeCell cell);
Ity app(Ity head, Ity arg);
Ity list_of(Ity elem);  // List elem
// head applied to each argument, left to right.
Ity apps(Ity head, const std::vector<Ity>& args);
Ity dict(Sym iface, std::vector<Ity> args);
Ity arrow(Ity arg, Ity result);
Ity gen(int index);
Ity forall(std::vector<Sym> names, Ity body);
Ity comp(Irow row, Ity result);

const Irow& empty_row();
Irow extend(Ity label, Irow rest);
Irow rvar(RowCell cell);
Irow rgen(int index);

TypeCell unbound_cell(int id, int level);
TypeCell link_cell(Ity to);
RowCell row_cell(int id, int level, RowKind kind);
}  // namespace Itys

}  // namespace zorv
