// Joins of branches and list elements on hand-built types: grouping, the winner and its
// labels, numeric literals kept apart from types that admit none, widening, and the undo of
// failed trials.
#include <gtest/gtest.h>

#include "support/failure.h"
#include "typechecker/checking/checker.h"

namespace zorv {
namespace {

using namespace Typechecker;

Tcx join_ctx() { return Tcx::create(Core::empty_data_env(), Core::empty_iface_env()); }
Span join_line(int line) {
  Span s = Span::none;
  s.start.line = line;
  s.start.col = 1;
  return s;
}
std::string join_slot(const Slots& slots, const std::string& name) {
  for (const auto& [k, v] : slots)
    if (k == name) return v;
  return "<none>";
}
// A metavariable standing for a numeric literal: the argument of a FromNat dictionary hole.
Ity numeric_meta(const Tcx& ctx, int64_t hole) {
  Ity v = fresh_var(ctx, 1);
  ctx->dict_holes.enter(hole, make_rc<Ity_ref>(Itys::dict(Sym("FromNat"), {v})), Span::none, {});
  return v;
}

TEST(Join, ListElementsGroupAndBlameTheMinority) {
  Tcx ctx = join_ctx();
  auto r = reconcile_junction(JoinMode::List, 1, ctx, join_line(1),
                              {{join_line(2), Itys::string_ty()}, {join_line(3), Itys::string_ty()},
                               {join_line(4), numeric_meta(ctx, 0)}});
  ASSERT_FALSE(r.ok());
  const Diagnostic& d = r.error().at(0);
  EXPECT_EQ(d.key, "list_elements_disagree");
  EXPECT_EQ(join_slot(d.slots, "winner"), "String");
  EXPECT_EQ(join_slot(d.slots, "nwin"), "2");
  ASSERT_EQ(d.secondary.size(), 1u);
  EXPECT_EQ(d.secondary[0].span.start.line, 4);
  EXPECT_EQ(d.secondary[0].chrome_key.value_or(""), "element_renders_number");
  EXPECT_TRUE(d.secondary[0].chrome_slots.empty());
}

TEST(Join, WinnerAndLabelsByMode) {
  struct Case {
    JoinMode mode;
    std::vector<Ity> types;
    std::string key, winner, nwin, label_key, label_t;
    int label_line;
  };
  std::vector<Case> cases = {
      {JoinMode::Case, {Itys::int_ty(), Itys::string_ty(), Itys::int_ty()}, "case_branches_disagree", "Int", "2",
       "branch_renders", "String", 3},
      // A tie goes to the group made first.
      {JoinMode::Case, {Itys::int_ty(), Itys::string_ty()}, "case_branches_disagree", "Int", "1", "branch_renders",
       "String", 3},
  };
  for (const Case& c : cases) {
    Tcx ctx = join_ctx();
    std::vector<std::pair<Span, Ity>> items;
    for (size_t i = 0; i < c.types.size(); ++i) items.emplace_back(join_line(int(i) + 2), c.types[i]);
    auto r = reconcile_junction(c.mode, 1, ctx, join_line(1), items);
    ASSERT_FALSE(r.ok());
    const Diagnostic& d = r.error().at(0);
    EXPECT_EQ(d.key, c.key);
    EXPECT_EQ(join_slot(d.slots, "winner"), c.winner);
    EXPECT_EQ(join_slot(d.slots, "nwin"), c.nwin);
    ASSERT_EQ(d.secondary.size(), 1u);
    EXPECT_EQ(d.secondary[0].span.start.line, c.label_line);
    EXPECT_EQ(d.secondary[0].chrome_key.value_or(""), c.label_key);
    EXPECT_EQ(join_slot(d.secondary[0].chrome_slots, "t"), c.label_t);
  }
}

TEST(Join, NumericGroupWinsWithItsOwnKeyAndNeverTakesAString) {
  Tcx ctx = join_ctx();
  Ity a = numeric_meta(ctx, 0);
  Ity b = numeric_meta(ctx, 1);
  auto r = reconcile_junction(JoinMode::List, 1, ctx, join_line(1),
                              {{join_line(2), a}, {join_line(3), Itys::string_ty()}, {join_line(4), b}});
  ASSERT_FALSE(r.ok());
  const Diagnostic& d = r.error().at(0);
  EXPECT_EQ(d.key, "list_elements_disagree_numeric");
  EXPECT_EQ(join_slot(d.slots, "nwin"), "2");
  EXPECT_EQ(join_slot(d.slots, "winner"), "<none>");
  ASSERT_EQ(d.secondary.size(), 1u);
  EXPECT_EQ(d.secondary[0].chrome_key.value_or(""), "element_renders");
  EXPECT_EQ(join_slot(d.secondary[0].chrome_slots, "t"), "String");
  // The literal's variable was never bound to String, though unification alone would have.
  EXPECT_TRUE(std::holds_alternative<It::IVar>(deref(a)->desc));
}

TEST(Join, AgreeingItemsStayUnifiedAndLazinessIsIgnored) {
  Tcx ctx = join_ctx();
  Ity v = fresh_var(ctx, 1);
  auto r = reconcile_junction(std::nullopt, 1, ctx, join_line(1),
                              {{join_line(2), Itys::lazy(Itys::int_ty())}, {join_line(3), v}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(std::holds_alternative<It::Int>(deref(r.value())->desc));
  EXPECT_TRUE(std::holds_alternative<It::Int>(deref(v)->desc));
}

TEST(Join, PureAndEffectfulFunctionResultsMeetOnceWidened) {
  Tcx ctx = join_ctx();
  Ity pure = Itys::arrow(Itys::int_ty(), Itys::int_ty());
  Ity effectful = Itys::arrow(Itys::int_ty(), Itys::comp(Itys::extend(Itys::con(Sym("Console")), Itys::empty_row()),
                                                        Itys::int_ty()));
  auto r = reconcile_junction(JoinMode::Case, 1, ctx, join_line(1), {{join_line(2), pure}, {join_line(3), effectful}});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error()[0].key);
}

// A failed trial gives back every cell it wrote, open binders included, and the list of open
// binders; fresh ids are not taken back.
TEST(Join, FailedTrialsGiveBackWhatTheyBound) {
  Tcx ctx = join_ctx();
  auto [open, inner] = fresh_open_binder(ctx, 1);
  Ity a = fresh_var(ctx, 1);
  const auto* open_var = std::get_if<It::IVar>(&open->desc);
  ASSERT_NE(open_var, nullptr);
  const auto open_state = open_var->cell->state;
  const uint32_t open_writes = open_var->cell->writes;
  const PList<OpenBinder> binders = ctx->open_binders;
  Ity pair = Itys::con(Sym("Pair"));
  Ity first = Itys::apps(pair, {open, Itys::apps(pair, {a, Itys::int_ty()})});
  Ity second = Itys::apps(pair, {Itys::string_ty(), Itys::apps(pair, {Itys::char_ty(), Itys::con(Sym("Bool"))})});
  auto r = reconcile_junction(JoinMode::List, 1, ctx, join_line(1), {{join_line(2), first}, {join_line(3), second}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(std::holds_alternative<Unbound>(std::get<It::IVar>(a->desc).cell->state));
  EXPECT_EQ(open_var->cell->writes, open_writes);
  EXPECT_EQ(std::get<Link>(open_var->cell->state).type, std::get<Link>(open_state).type);
  EXPECT_TRUE(PList<OpenBinder>::same(ctx->open_binders, binders));
  EXPECT_EQ(Cell_trail::active, nullptr);
  (void)inner;
}

// A long literal of numbers joins in one pass over the holes, without recursion per element.
TEST(Join, HundredThousandNumericElements) {
  Tcx ctx = join_ctx();
  std::vector<std::pair<Span, Ity>> items;
  for (int i = 0; i < 100000; ++i) items.emplace_back(join_line(i + 1), numeric_meta(ctx, i));
  items.emplace_back(join_line(100001), Itys::string_ty());
  auto r = reconcile_junction(JoinMode::List, 1, ctx, join_line(1), items);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()[0].key, "list_elements_disagree_numeric");
  EXPECT_EQ(join_slot(r.error()[0].slots, "nwin"), "100000");
}

// Joining chains every element's cell to the next; `deref` remembers where each chain ends,
// and that memory must give way when a link it skipped is unwound or replaced.
TEST(Join, ChainShortcutsFollowUndoneAndReplacedLinks) {
  Tcx ctx = join_ctx();
  std::vector<Ity> chain;
  for (int i = 0; i < 4; ++i) chain.push_back(fresh_var(ctx, 1));
  auto cell = [&](int i) { return std::get<It::IVar>(chain[i]->desc).cell; };
  for (int i = 0; i < 3; ++i) cell(i)->set(Link{chain[i + 1]});
  EXPECT_EQ(deref(chain[0]), chain[3]);  // takes the shortcut 0 -> 3
  {
    Cell_trail trail;
    trail.install();
    cell(3)->set(Link{Itys::int_ty()});
    EXPECT_EQ(deref(chain[0]), Itys::int_ty());  // a new link past the end is followed
    cell(2)->set(Link{Itys::string_ty()});        // a link the shortcut skipped is replaced
    EXPECT_EQ(deref(chain[0]), Itys::string_ty());
    trail.undo_into(nullptr);
  }
  EXPECT_EQ(deref(chain[0]), chain[3]);
  EXPECT_EQ(deref(chain[1]), chain[3]);
  {
    // shortcuts taken in a trial committed into another end when that one is unwound, while
    // those taken before both still hold
    Cell_trail outer;
    outer.install();
    {
      Cell_trail inner;
      inner.install();
      cell(3)->set(Link{Itys::int_ty()});
      EXPECT_EQ(deref(chain[0]), Itys::int_ty());
      inner.commit_into(&outer);
    }
    EXPECT_EQ(Cell_trail::active, &outer);
    EXPECT_EQ(deref(chain[1]), Itys::int_ty());
    outer.undo_into(nullptr);
  }
  EXPECT_EQ(Cell_trail::active, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(deref(chain[i]), chain[3]) << i;
  // a cell put back by hand (a match row resetting its metavariables) ends the chain there
  const auto saved = cell(1)->state;
  cell(1)->restore(Unbound{1, 1});
  EXPECT_EQ(deref(chain[0]), chain[1]);
  cell(1)->restore(saved);
  EXPECT_EQ(deref(chain[0]), chain[3]);
}

// The same for chains of row cells (a loop nest chains one effect row per level), which
// have no hand restore: only relinks and the trails' undo.
TEST(Join, RowChainShortcutsFollowUndoneAndReplacedLinks) {
  std::vector<Irow> chain;
  for (int i = 0; i < 4; ++i) chain.push_back(Itys::rvar(Itys::row_cell(100 + i, 1, RowKind::Ordinary)));
  auto cell = [&](int i) { return std::get<Ir::RVar>(chain[i]->desc).cell; };
  for (int i = 0; i < 3; ++i) cell(i)->set(RLink{chain[i + 1]});
  EXPECT_EQ(row_repr(chain[0]), chain[3]);  // takes the shortcut 0 -> 3
  const Irow io = Itys::extend(Itys::con(Sym("IO")), Itys::empty_row());
  {
    Cell_trail trail;
    trail.install();
    cell(3)->set(RLink{Itys::empty_row()});
    EXPECT_EQ(row_repr(chain[0]), Itys::empty_row());  // a new link past the end is followed
    cell(2)->set(RLink{io});                           // a link the shortcut skipped is replaced
    EXPECT_EQ(row_repr(chain[0]), io);
    EXPECT_EQ(row_repr(chain[1]), io);
    trail.undo_into(nullptr);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(row_repr(chain[i]), chain[3]) << i;
  {
    Cell_trail outer;
    outer.install();
    {
      Cell_trail inner;
      inner.install();
      cell(3)->set(RLink{io});
      EXPECT_EQ(row_repr(chain[0]), io);
      inner.commit_into(&outer);
    }
    EXPECT_EQ(row_repr(chain[1]), io);
    outer.undo_into(nullptr);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(row_repr(chain[i]), chain[3]) << i;
  // a relink outside any trail: every shortcut past the relinked cell gives way
  cell(1)->set(RLink{Itys::empty_row()});
  EXPECT_EQ(row_repr(chain[0]), Itys::empty_row());
  EXPECT_EQ(row_repr(chain[2]), chain[3]);
}

TEST(Join, NoItemIsAnInternalFailure) {
  Tcx ctx = join_ctx();
  EXPECT_THROW((void)reconcile_junction(JoinMode::Case, 1, ctx, join_line(1), {}), InternalError);
}

}  // namespace
}  // namespace zorv
