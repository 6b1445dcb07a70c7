// Applications, let chains, top-level groups and container sites on hand-built Core. They
// run through the whole inference group (name resolution, argument judging, expression
// inference); while one of those is still a placeholder, the test is skipped with its name.
#include <gtest/gtest.h>

#include <functional>

#include "core/dict_hole_mark.h"
#include "support/failure.h"
#include "typechecker/checking/checker.h"

namespace zorv {
namespace {

using namespace Typechecker;

Span app_at(int line, int col, int width = 1) {
  Span s = Span::none;
  s.file = Sym("app_test.zorv");
  s.start = {int32_t(line * 1000 + col), line, col};
  s.stop = {int32_t(line * 1000 + col + width), line, col + width};
  return s;
}
CoreTerm app_var(const char* name, Span s) { return Core::mk(Kind::Var{Sym(name)}, s); }
CoreTerm app_apply(CoreTerm f, CoreTerm x) {
  Span s = Span::merge(f->span, x->span);
  return Core::mk(Kind::App{std::move(f), std::move(x)}, s);
}
Ity app_list(Ity a) { return Itys::app(Itys::con(Sym("List")), std::move(a)); }
Scheme app_scheme(Ity body, int vars = 0) {
  Scheme s;
  s.n_vars = vars;
  s.body = std::move(body);
  return s;
}
std::string app_slot(const Diagnostic& d, const std::string& name) {
  for (const auto& [k, v] : d.slots)
    if (k == name) return v;
  return "<none>";
}

// Runs a body that reaches the rest of the checker; a placeholder met on the way skips.
#define APP_TEST_RUN(...)                                                          \
  try {                                                                            \
    __VA_ARGS__;                                                                 \
  } catch (const InternalError& e) {                                               \
    if (std::string(e.what()).find("not built yet") == std::string::npos) throw;  \
    GTEST_SKIP() << "needs another branch's code: " << e.what();                   \
  }

struct App_fixture {
  Tcx ctx = Tcx::create(Core::empty_data_env(), Core::empty_iface_env());
  TcEnv env;
  void bind(const char* name, Scheme s) { env = env.push({Sym(name), std::move(s)}); }
};

// sum takes one argument; `sum map f xs` is reported against sum when f and xs fit map.
TEST(AppInference, OverApplicationRegroupsAgainstTheHead) {
  for (bool f_fits : {true, false}) {
    App_fixture fx;
    fx.bind("sum", app_scheme(Itys::arrow(app_list(Itys::int_ty()), Itys::int_ty())));
    // Monomorphic, so that map's result after its two parameters reads as sum's parameter.
    fx.bind("map", app_scheme(Itys::arrow(Itys::arrow(Itys::int_ty(), Itys::int_ty()),
                                          Itys::arrow(app_list(Itys::int_ty()), app_list(Itys::int_ty())))));
    fx.bind("f", app_scheme(f_fits ? Itys::arrow(Itys::int_ty(), Itys::int_ty()) : Itys::string_ty()));
    fx.bind("xs", app_scheme(app_list(Itys::int_ty())));
    CoreTerm node = app_apply(app_apply(app_apply(app_var("sum", app_at(1, 1, 3)), app_var("map", app_at(1, 5, 3))),
                                        app_var("f", app_at(1, 9))),
                              app_var("xs", app_at(1, 11, 2)));
    APP_TEST_RUN({
      auto r = infer(fx.ctx, 0, fx.env, node);
      ASSERT_FALSE(r.ok());
      const Diagnostic& d = r.error().at(0);
      if (f_fits) {
        EXPECT_EQ(d.key, "too_many_arguments");
        EXPECT_EQ(d.primary.span, app_at(1, 1, 3));
        EXPECT_EQ(app_slot(d, "expected"), "1");
        EXPECT_EQ(app_slot(d, "got"), "3");
      } else {
        EXPECT_EQ(d.key.rfind("function_missing_arguments", 0), 0u) << d.key;
      }
    });
  }
}

// A name whose scheme takes two dictionaries, written with one hole already in place.
TEST(AppInference, MissingDictionaryHoleIsAddedOnce) {
  App_fixture fx;
  const Ity a = Itys::gen(0);
  fx.bind("g", app_scheme(Itys::arrow(Itys::dict(Sym("Eq"), {a}),
                                      Itys::arrow(Itys::dict(Sym("Show"), {a}), Itys::arrow(a, Itys::string_ty()))),
                          1));
  fx.bind("x", app_scheme(Itys::int_ty()));
  const Span head_span = app_at(2, 1);
  CoreTerm head = app_var("g", head_span);
  CoreTerm node = app_apply(app_apply(head, dict_hole_term(head_span, 900)), app_var("x", app_at(2, 3)));
  APP_TEST_RUN({
    (void)infer(fx.ctx, 0, fx.env, node);
    auto [h, args] = Core::app_spine(node);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(std::get<Kind::DictHole>(args[0]->kind).hole, 900);
    ASSERT_TRUE(is_dict_hole_term(args[1]));
    EXPECT_EQ(args[1]->span, head_span);
    EXPECT_FALSE(is_dict_hole_term(args[2]));
    const CallNotes* notes = fx.ctx->calls.find(h);
    EXPECT_TRUE(notes && notes->holes_placed);
  });
}

// The holes a spine already starts with, against the dictionaries its callee takes: the
// first ones are kept in their order, missing ones are added, extra ones taken away, and a
// spine with just as many is left as it is, numbering no new hole.
TEST(AppInference, LeadingHolesAreKeptAddedOrTakenAway) {
  struct Case {
    int dicts;                       // the callee's dictionary parameters
    std::vector<int64_t> written;    // the holes the spine starts with
    std::vector<int64_t> kept;       // the written holes left in front, in order
    size_t added;                    // the holes numbered anew after them
  };
  const std::vector<Case> cases = {
      {2, {900}, {900}, 1}, {2, {900, 901}, {900, 901}, 0}, {2, {900, 901, 902}, {900, 901}, 0},
      {1, {}, {}, 1},       {0, {900}, {}, 0},              {0, {900, 901}, {}, 0},
  };
  for (const Case& c : cases) {
    App_fixture fx;
    const Ity a = Itys::gen(0);
    Ity body = Itys::arrow(a, Itys::string_ty());
    const char* ifaces[] = {"Show", "Eq"};
    for (int i = 0; i < c.dicts; ++i) body = Itys::arrow(Itys::dict(Sym(ifaces[i]), {a}), body);
    fx.bind("g", app_scheme(body, 1));
    fx.bind("x", app_scheme(Itys::int_ty()));
    const Span head_span = app_at(3, 1);
    CoreTerm head = app_var("g", head_span);
    CoreTerm spine = head;
    for (int64_t h : c.written) spine = app_apply(spine, dict_hole_term(head_span, h));
    CoreTerm node = app_apply(spine, app_var("x", app_at(3, 5)));
    const int64_t mark = Core::dict_hole_mark();
    APP_TEST_RUN({
      (void)infer(fx.ctx, 0, fx.env, node);
      auto [h, args] = Core::app_spine(node);
      ASSERT_EQ(args.size(), c.kept.size() + c.added + 1) << c.dicts << " dictionaries, " << c.written.size() << " written";
      for (size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(std::get<Kind::DictHole>(args[i]->kind).hole, c.kept[i]);
      for (size_t i = c.kept.size(); i < args.size() - 1; ++i) {
        ASSERT_TRUE(is_dict_hole_term(args[i]));
        EXPECT_GE(std::get<Kind::DictHole>(args[i]->kind).hole, mark);
      }
      EXPECT_FALSE(is_dict_hole_term(args.back()));
      EXPECT_EQ(Core::dict_hole_mark(), mark + int64_t(c.added));
    });
  }
}

// A long chain of lets is peeled by a loop: no stack per binding.
TEST(LetSpine, HundredThousandChainedLets) {
  App_fixture fx;
  CoreTerm body = app_var("x0", app_at(1, 1));
  for (int i = 100000; i >= 1; --i) {
    const std::string name = "x" + std::to_string(i);
    const std::string prev = "x" + std::to_string(i - 1);
    body = Core::mk(Kind::Let{Sym(name), std::nullopt, app_var(prev.c_str(), app_at(i + 1, 9)), body}, app_at(i + 1, 1));
  }
  fx.bind("x0", app_scheme(Itys::int_ty()));
  APP_TEST_RUN({
    auto r = peel_let_spine(fx.ctx, 0, fx.env, body);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().first.size(), 100001u);
  });
}

// With degraded mode on, every faulty group is reported in program order and a later group
// using a faulty one is still checked against its fallback scheme.
TEST(LetSpine, StatementFallbackReportsEveryFaultyGroup) {
  App_fixture fx;
  fx.ctx->statement_fallback = true;
  auto bad = [](int line) {
    return app_apply(Core::mk(Kind::StringLit{"a"}, app_at(line, 5)), Core::mk(Kind::StringLit{"b"}, app_at(line, 9)));
  };
  std::vector<BindingGroup> groups = {
      {false, {CoreBinding{Sym("first"), std::nullopt, bad(1)}}},
      {false, {CoreBinding{Sym("second"), std::nullopt, bad(2)}}},
      {false, {CoreBinding{Sym("third"), std::nullopt, app_var("first", app_at(3, 9))}}},
  };
  CoreTerm node = Core::mk(Kind::LetTop{groups, app_var("third", app_at(4, 1))}, app_at(1, 1));
  APP_TEST_RUN({
    auto r = infer(fx.ctx, 0, fx.env, node);
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(r.error().size(), 2u);
    EXPECT_EQ(r.error()[0].primary.span.start.line, 1);
    EXPECT_EQ(r.error()[1].primary.span.start.line, 2);
    EXPECT_TRUE(fx.ctx->lexical_cells.contains(Sym("third")));
  });
}

TEST(ContainerSites, ListElementsDisagree) {
  App_fixture fx;
  auto lit = [](CoreTerm e, CoreTerm rest) {
    Span s = e->span;
    return Core::mk(Kind::Con{Sym("::"), {std::move(e), std::move(rest)}}, s);
  };
  // An elaborated numeric literal: fromNat applied to its dictionary hole and the number.
  fx.bind("fromNat", app_scheme(Itys::arrow(Itys::dict(Sym("FromNat"), {Itys::gen(0)}),
                                            Itys::arrow(Itys::con(Sym("Nat")), Itys::gen(0))),
                                1));
  CoreTerm one = app_apply(app_apply(app_var("fromNat", app_at(1, 12)), dict_hole_term(app_at(1, 12), 901)),
                           Core::mk(Kind::IntLit{Big_int(1)}, app_at(1, 12)));
  CoreTerm chain = lit(Core::mk(Kind::StringLit{"a"}, app_at(1, 2, 3)),
                       lit(Core::mk(Kind::StringLit{"b"}, app_at(1, 7, 3)), lit(one, Core::mk(Kind::Con{Sym("Nil"), {}}))));
  CoreTerm site = Core::mk(Kind::Site{Sites::ListLiteral{}, chain}, app_at(1, 1, 13));
  APP_TEST_RUN({
    auto r = infer(fx.ctx, 0, fx.env, site);
    ASSERT_FALSE(r.ok());
    const Diagnostic& d = r.error().at(0);
    EXPECT_EQ(d.key, "list_elements_disagree");
    EXPECT_EQ(app_slot(d, "winner"), "String");
    EXPECT_EQ(app_slot(d, "nwin"), "2");
    ASSERT_EQ(d.secondary.size(), 1u);
    EXPECT_EQ(d.secondary[0].chrome_key.value_or(""), "element_renders_number");
  });
}

}  // namespace
}  // namespace zorv
