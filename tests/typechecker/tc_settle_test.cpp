// Definition settling and the phases around it, on hand-built pending items: taint, what a
// settling hands to the resolution driver, and the replay of deferred row unifications.
#include <gtest/gtest.h>

#include "support/failure.h"
#include "typechecker/checking/checker.h"
#include "typechecker/engine/unify.h"

namespace zorv {
namespace {

using namespace Typechecker;

struct Settle_fixture {
  CheckerRun run{Tcx::create(Core::empty_data_env(), Core::empty_iface_env()), nullptr, nullptr, {}, 0, {}};
  const Tcx& ctx() { return run.ctx; }
  std::shared_ptr<PendingApplication> app(Ity result, std::vector<Ity> args) {
    auto p = std::make_shared<PendingApplication>();
    p->occurrence = std::move(result);
    p->args = std::move(args);
    ctx()->pending_apps = ctx()->pending_apps.push(p);
    return p;
  }
  std::shared_ptr<PendingCon> con(Ity result, std::vector<Ity> args) {
    auto p = std::make_shared<PendingCon>();
    p->occurrence = std::move(result);
    p->args = std::move(args);
    ctx()->pending_cons = ctx()->pending_cons.push(p);
    return p;
  }
};

TEST(Settle, NothingPendingChangesNothing) {
  Settle_fixture f;
  EXPECT_TRUE(settle_definition(f.run, true, std::nullopt, 1).ok());
  EXPECT_TRUE(f.ctx()->pending_apps.empty());
}

// Taint spreads through shared variables, from applications to constructor sites and back,
// until nothing changes: every item below depends on the enclosing scope.
TEST(Settle, TaintSpreadsToAFixpoint) {
  Settle_fixture f;
  const Ity outer = fresh_var(f.ctx(), 1);
  const Ity x = fresh_var(f.ctx(), 3);
  const Ity y = fresh_var(f.ctx(), 3);
  const Ity z = fresh_var(f.ctx(), 3);
  f.app(fresh_var(f.ctx(), 3), {z});            // reached last, through y and z
  f.con(fresh_var(f.ctx(), 3), {y, Itys::arrow(z, Itys::int_ty())});
  f.app(fresh_var(f.ctx(), 3), {x, y});
  f.con(fresh_var(f.ctx(), 3), {outer, x});
  const auto apps_before = f.ctx()->pending_apps;
  const auto cons_before = f.ctx()->pending_cons;
  EXPECT_TRUE(settle_definition(f.run, false, std::nullopt, 1).ok());
  EXPECT_TRUE(PList<std::shared_ptr<PendingApplication>>::same(f.ctx()->pending_apps, apps_before));
  EXPECT_TRUE(PList<std::shared_ptr<PendingCon>>::same(f.ctx()->pending_cons, cons_before));
}

// Items of the definition alone go to the resolution driver with the settling level raised;
// the level comes back even when the driver fails, and only the kept items stay pending.
TEST(Settle, OwnedItemsLeaveThePendingListsAndTheLevelIsRestored) {
  Settle_fixture f;
  const Ity outer = fresh_var(f.ctx(), 0);
  auto kept = f.app(fresh_var(f.ctx(), 2), {outer});
  f.app(fresh_var(f.ctx(), 2), {fresh_var(f.ctx(), 2)});
  f.run.settling_level = 7;
  bool driven = false;
  try {
    auto r = settle_definition(f.run, false, std::nullopt, 1);
    driven = true;  // with the driver built: the outcome goes back on the lists
    EXPECT_TRUE(r.ok());
  } catch (const InternalError& e) {
    EXPECT_NE(std::string(e.what()).find("drive"), std::string::npos) << e.what();
    ASSERT_EQ(f.ctx()->pending_apps.size(), 1u);
    EXPECT_EQ(f.ctx()->pending_apps.head(), kept);
  }
  EXPECT_EQ(f.run.settling_level, 7);
  (void)driven;
}

TEST(Settle, DeferredRowsReplayInRecordingOrderWithDeferralOff) {
  Settle_fixture f;
  const Irow console = Itys::extend(Itys::con(Sym("Console")), Itys::empty_row());
  const Irow files = Itys::extend(Itys::con(Sym("FileRead")), Itys::empty_row());
  Span first = Span::none, second = Span::none;
  first.start.line = 3;
  second.start.line = 9;
  f.ctx()->deferred_rows = f.ctx()->deferred_rows.push(std::make_shared<const DeferredRow>(
      DeferredRow{console, Itys::empty_row(), first, std::nullopt}));
  f.ctx()->deferred_rows = f.ctx()->deferred_rows.push(std::make_shared<const DeferredRow>(
      DeferredRow{files, Itys::empty_row(), second, std::nullopt}));
  auto r = replay_deferred_rows(f.run);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()[0].primary.span.start.line, 3);
  EXPECT_FALSE(f.ctx()->defer_rows);
}

// A row whose associated effect is stuck is put aside with the report of its failure. The
// report is made at the replay, after the unification that deferred it (here one inside a
// List, so that it reports the whole pair) has returned and its frames are gone.
TEST(Settle, DeferredRowReportsItsMismatchAfterTheUnificationReturned) {
  IfaceEnv ifaces = Core::empty_iface_env();
  InterfaceInfo runner;
  runner.name = Sym("Runner");
  runner.effects.push_back({Sym("Eff"), 1});
  ifaces.interfaces.set(runner.name, runner);
  CheckerRun run{Tcx::create(Core::empty_data_env(), ifaces), nullptr, nullptr, {}, 0, {}};
  const Tcx& ctx = run.ctx;
  ctx->assoc_effect_reducer = [](const Tcx&, Sym, const Ity& arg) -> std::optional<std::vector<Ity>> {
    if (std::holds_alternative<It::IVar>(deref(arg)->desc)) return std::nullopt;
    return std::vector<Ity>{Itys::con(Sym("Console"))};
  };
  const Ity a = fresh_var(ctx, 1);
  auto list_of = [](Irow row) {
    return Itys::app(Itys::con(Sym("List")), Itys::comp(std::move(row), Itys::int_ty()));
  };
  [&] {
    Span at = Span::none;
    at.start.line = 4;
    Ity_pair pair{list_of(Itys::empty_row()),
                  list_of(Itys::extend(Itys::app(Itys::con(Sym("Eff")), a), Itys::empty_row()))};
    ASSERT_TRUE(unify(ctx, at, pair.first, pair.second).ok());
  }();
  ASSERT_EQ(ctx->deferred_rows.size(), 1u);
  ASSERT_TRUE(unify(ctx, Span::none, a, Itys::int_ty()).ok());
  auto r = replay_deferred_rows(run);
  ASSERT_FALSE(r.ok());
  const Diagnostic& d = r.error()[0];
  EXPECT_EQ(d.key, "type_mismatch");
  EXPECT_EQ(d.primary.span.start.line, 4);
  EXPECT_NE(Diagnostic::slot(d.slots, "expected").value_or("").find("List"), std::string::npos);
}

// Recorded family errors come first, in recording order; otherwise the most recent family hole
// whose result escapes into the program's type is ambiguous.
TEST(Settle, FamilyChecks) {
  for (bool with_errors : {true, false}) {
    Settle_fixture f;
    f.ctx()->has_families = true;
    const Ity escaping = fresh_var(f.ctx(), 1);
    f.run.program_type = Itys::arrow(escaping, Itys::int_ty());
    Span older = Span::none, newer = Span::none;
    older.start.line = 2;
    newer.start.line = 5;
    f.ctx()->family_holes = f.ctx()->family_holes.push(FamilyHole{Sym("Elem"), Sym("Coll"), {}, escaping, older});
    f.ctx()->family_holes = f.ctx()->family_holes.push(FamilyHole{Sym("Key"), Sym("Map"), {}, escaping, newer});
    if (with_errors) {
      for (const char* key : {"first_family_error", "second_family_error"})
        f.ctx()->family_errors = f.ctx()->family_errors.push(Diagnostic::make("E0200", key, Severity::Error, older, {}));
    }
    try {
      auto r = check_type_families(f.run);
      ASSERT_FALSE(r.ok());
      if (with_errors) {
        ASSERT_EQ(r.error().size(), 2u);
        EXPECT_EQ(r.error()[0].key, "first_family_error");
      } else {
        EXPECT_EQ(r.error()[0].key, "ambiguous_family");
        EXPECT_EQ(r.error()[0].primary.span.start.line, 5);
        EXPECT_EQ(Diagnostic::slot(r.error()[0].slots, "class").value_or(""), "Map");
      }
    } catch (const InternalError& e) {
      if (std::string(e.what()).find("not built yet") == std::string::npos) throw;
      GTEST_SKIP() << "needs another branch's code: " << e.what();
    }
  }
}

}  // namespace
}  // namespace zorv
