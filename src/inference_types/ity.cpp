// Builders of inference types and rows; the constants are allocated once.
#include "inference_types/ity.h"

#include "support/sym_table.h"

namespace zorv {

// Keeps the changes made to the cells and hands their undo records to the outer trail, so that
// undoing the outer one still reverts them. Without an outer trail the records are dropped and the
// changes can no longer be undone here. Records go to the end in their order, which the backward
// walk of undo_into relies on.
void Cell_trail::commit_into(Cell_trail* outer) {
  active = outer;
  if (outer) {
    for (auto& e : types) outer->types.push_back(std::move(e));
    for (auto& e : rows) outer->rows.push_back(std::move(e));
    outer->epochs.insert(outer->epochs.end(), epochs.begin(), epochs.end());
  }
  types.clear();
  rows.clear();
  epochs.clear();
  Shortcut_epochs::open(outer ? &outer->epochs : nullptr);
}

// Putting an old state back changes the cell again, so both counters go up here as well; they
// never step back on an undo.
void TypeCellNode::unwind(std::variant<Unbound, Link> s) {
  ++relinks;
  ++Cell_stores::count;
  state = std::move(s);
}

// Walks each list backwards so that the oldest record of a cell is applied last. A cell that went
// from unbound to link A to link B has the records unbound and link A; going backwards ends at
// unbound, going forwards would end at link A.
void Cell_trail::undo_into(Cell_trail* outer) {
  active = outer;
  // Both kinds of cell are independent, so each list is unwound on its own.
  for (auto it = types.rbegin(); it != types.rend(); ++it) {
    it->cell->unwind(it->state);
    it->cell->writes = it->writes;
  }
  // Row cells are counted once for the whole batch, while type cells are counted one by one in
  // unwind. With no row records the counters stay as they are.
  if (!rows.empty()) {
    ++RowCellNode::relinks;
    ++Cell_stores::count;
  }
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) it->cell->state = it->state;
  types.clear();
  rows.clear();
  // The epochs recorded in this trail are marked as over before the list is cleared; commit_into
  // passes them to the outer trail instead.
  for (uint64_t e : epochs) Shortcut_epochs::over[e] = 1;
  epochs.clear();
  Shortcut_epochs::open(outer ? &outer->epochs : nullptr);
}

}  // namespace zorv

namespace zorv {

ItyNode::ItyNode(ItyDesc d) : desc(std::move(d)) {}
IrowNode::IrowNode(IrowDesc d) : desc(std::move(d)) {}
TypeCellNode::TypeCellNode(std::variant<Unbound, Link> s) : state(std::move(s)) {}
RowCellNode::RowCellNode(std::variant<RUnbound, RLink> s) : state(std::move(s)) {}

}  // namespace zorv

namespace zorv::Itys {

namespace {
const Ity& shared_ity(ItyDesc d) {
  // Leaked on purpose: these nodes live as long as the process and are never freed.
  auto* rc = new Ity(make_rc<ItyNode>(std::move(d)));
  return *rc;
}
}  // namespace

const Ity& int_ty() {
  static const Ity& t = shared_ity(It::Int{});
  return t;
}
const Ity& double_ty() {
  static const Ity& t = shared_ity(It::Double{});
  return t;
}
const Ity& char_ty() {
  static const Ity& t = shared_ity(It::Char{});
  return t;
}
const Ity& string_ty() {
  static const Ity& t = shared_ity(It::String{});
  return t;
}
Ity lazy(Ity t) { return make_rc<ItyNode>(It::ILazy{std::move(t)}); }
Ity con(Sym name) {
  // One node per name and thread (the counts are not atomic): constructors are named at
  // every instantiation of a scheme.
  static thread_local Sym_table<Ity> shared;
  // An empty slot means the name has not been asked for on this thread. The reference lets the new
  // node go straight into the table, where later calls find it.
  Ity& t = shared[name];
  if (!t) t = make_rc<ItyNode>(It::ICon{name});
  return t;
}
Ity var(TypeCell cell) { return make_rc<ItyNode>(It::IVar{std::move(cell)}); }
Ity app(Ity head, Ity arg) { return make_rc<ItyNode>(It::IApp{std::move(head), std::move(arg)}); }
Ity list_of(Ity elem) { return app(con(Sym("List")), std::move(elem)); }
Ity apps(Ity head, const std::vector<Ity>& args) {
  // Arguments are applied from left to right, so F with a and b becomes app(app(F, a), b). An
  // empty list returns the head unchanged.
  for (const Ity& a : args) head = app(head, a);
  return head;
}
Ity dict(Sym iface, std::vector<Ity> args) { return make_rc<ItyNode>(It::IDict{iface, std::move(args)}); }
Ity arrow(Ity arg, Ity result) { return make_rc<ItyNode>(It::IArrow{std::move(arg), std::move(result)}); }
Ity gen(int index) { return make_rc<ItyNode>(It::IGen{index}); }
Ity forall(std::vector<Sym> names, Ity body) { return make_rc<ItyNode>(It::IForall{std::move(names), std::move(body)}); }
Ity comp(Irow row, Ity result) { return make_rc<ItyNode>(It::IComp{std::move(row), std::move(result)}); }

const Irow& empty_row() {
  static const Irow* r = new Irow(make_rc<IrowNode>(Ir::REmpty{}));
  return *r;
}
// Rows are built from the tail: labels a and b give extend(a, extend(b, empty_row())).
Irow extend(Ity label, Irow rest) { return make_rc<IrowNode>(Ir::RExtend{std::move(label), std::move(rest)}); }
Irow rvar(RowCell cell) { return make_rc<IrowNode>(Ir::RVar{std::move(cell)}); }
Irow rgen(int index) { return make_rc<IrowNode>(Ir::RGen{index}); }

TypeCell unbound_cell(int id, int level) { return make_rc<TypeCellNode>(Unbound{id, level}); }
TypeCell link_cell(Ity to) { return make_rc<TypeCellNode>(Link{std::move(to)}); }
RowCell row_cell(int id, int level, RowKind kind) { return make_rc<RowCellNode>(RUnbound{id, level, kind}); }

}  // namespace zorv::Itys
