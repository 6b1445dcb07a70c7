// Unification, its mismatch diagnostics and trial unification on hand-built types.
#include <gtest/gtest.h>

#include "inference_types/ity_dump.h"
#include "errors/catalog.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "typechecker/engine/unify.h"
#include "typechecker/resolution/constructors.h"
#include "checker_test_support.h"

namespace zorv {
namespace {

using namespace Typechecker;
using namespace checker_test;
using errors::Catalog;
using errors::DetailLevel;
using errors::Locale;

Span at_line(int line) {
  Span s = Span::none;
  s.start.line = line;
  return s;
}
std::string slot(const TcResult<Unit>& r, const std::string& name) {
  for (const auto& [k, v] : r.error()[0].slots)
    if (k == name) return v;
  return "<none>";
}

TEST(Unify, LazyAdaptationOnlyUnderMeetAndSpine) {
  Tcx ctx = new_ctx();
  Ity lazy_int = Itys::lazy(Itys::int_ty());
  auto r = unify(ctx, at_line(1), lazy_int, Itys::int_ty());
  EXPECT_EQ(key_of(r), "type_mismatch");
  EXPECT_EQ(slot(r, "mode_note_key"), "note_lazy_mode");
  EXPECT_TRUE(unify_meet(ctx, at_line(1), lazy_int, Itys::int_ty()).ok());
  Ity f1 = Itys::arrow(lazy_int, Itys::int_ty());
  Ity f2 = Itys::arrow(Itys::int_ty(), Itys::int_ty());
  EXPECT_FALSE(unify_meet(ctx, at_line(1), f1, f2).ok());
  EXPECT_TRUE(unify_meet_spine(ctx, at_line(1), 1, f1, f2).ok());
  EXPECT_EQ(ctx->lazy_top_level, 0);
  EXPECT_EQ(ctx->lazy_rigidity, 0);
}

TEST(Unify, LeafShowsWholeTypesAndRecognisesLearnerErrors) {
  Tcx ctx = new_ctx();
  auto r = unify(ctx, at_line(1), Itys::app(named("F"), Itys::int_ty()), Itys::app(named("F"), Itys::string_ty()));
  EXPECT_EQ(slot(r, "expected"), "F Int");
  EXPECT_EQ(slot(r, "got"), "F String");
  Ity fn = Itys::arrow(Itys::string_ty(), Itys::arrow(Itys::char_ty(), Itys::int_ty()));
  r = unify(ctx, at_line(1), Itys::int_ty(), fn);
  EXPECT_EQ(key_of(r), "function_missing_arguments");
  EXPECT_EQ(slot(r, "n"), "2");
  EXPECT_EQ(slot(r, "missing"), "String, Char");
  Ity action = Itys::comp(Itys::extend(named("IO"), Itys::empty_row()), Itys::int_ty());
  EXPECT_EQ(key_of(unify(ctx, at_line(1), Itys::int_ty(), action)), "action_used_as_value");
  EXPECT_EQ(key_of(unify(ctx, at_line(1), named("Nat"), Itys::int_ty())), "type_mismatch_nat_int");
  EXPECT_EQ(key_of(unify(ctx, at_line(1), Itys::char_ty(), Itys::string_ty())), "type_mismatch_char_string");
}

TEST(Unify, BindingOccursAndForalls) {
  Tcx ctx = new_ctx();
  Ity a = fresh_var(ctx, 0);
  EXPECT_EQ(key_of(unify(ctx, at_line(1), a, Itys::arrow(a, Itys::int_ty()))), "occurs_check");
  EXPECT_TRUE(unify(ctx, at_line(1), a, Itys::int_ty()).ok());
  EXPECT_EQ(Ity_dump::type(a), "Int");
  Ity id1 = Itys::forall({Sym("x")}, Itys::arrow(named("x"), named("x")));
  Ity id2 = Itys::forall({Sym("y")}, Itys::arrow(named("y"), named("y")));
  Ity two = Itys::forall({Sym("p"), Sym("q")}, Itys::arrow(named("p"), named("q")));
  EXPECT_TRUE(unify(ctx, at_line(1), id1, id2).ok());
  EXPECT_EQ(key_of(unify(ctx, at_line(1), id1, two)), "rank_n_impredicative");
}

// A binding's occurs walk stands for the next walk meeting its cell only while nothing was
// stored, at a level no lower, for an id outside the ids it met: a cycle through a cell
// bound since, an id it met and a lower level are each still seen.
TEST(Unify, OccursWalkOfTheLastBindingIsTakenOnlyWhileItHolds) {
  Tcx ctx = new_ctx();
  Ity list = named("List");
  auto level_of = [](const Ity& v) { return std::get<Unbound>(std::get<It::IVar>(v->desc).cell->state).level; };
  {  // a cell met by the walk linked since, outside unification: the cycle through it is found
    Ity a = fresh_var(ctx, 0), x = fresh_var(ctx, 0), y = fresh_var(ctx, 0);
    ASSERT_TRUE(unify(ctx, at_line(1), x, Itys::app(list, a)).ok());
    std::get<It::IVar>(a->desc).cell->set(Link{y});
    EXPECT_EQ(key_of(unify(ctx, at_line(1), y, Itys::app(list, x))), "occurs_check");
  }
  {  // an id the walk met: looked for through the cell
    Ity z = fresh_var(ctx, 0), a = fresh_var(ctx, 0), x = fresh_var(ctx, 0);
    ASSERT_TRUE(unify(ctx, at_line(1), x, Itys::app(list, a)).ok());
    ASSERT_TRUE(unify(ctx, at_line(1), z, Itys::app(list, x)).ok());  // older than a: takes the walk of x
    EXPECT_EQ(key_of(unify(ctx, at_line(1), a, Itys::app(list, z))), "occurs_check");
  }
  {  // a lower level: the cells met are lowered again
    Ity z = fresh_var(ctx, 0), a = fresh_var(ctx, 2), x = fresh_var(ctx, 2);
    ASSERT_TRUE(unify(ctx, at_line(1), x, Itys::app(list, a)).ok());
    ASSERT_TRUE(unify(ctx, at_line(1), z, Itys::app(list, x)).ok());
    EXPECT_EQ(level_of(a), 0);
  }
}

TEST(UnifyRows, SharedAbsorbTailAndClosedRows) {
  Tcx ctx = new_ctx();
  Irow p = fresh_row_var(ctx, 0);
  Irow q = fresh_row_var(ctx, 0);
  // One fresh Absorb tail ends both; linking an Ordinary variable to it raises its kind.
  ASSERT_TRUE(unify_row(std::nullopt, ctx, at_line(1), Itys::extend(named("A"), p), Itys::extend(named("B"), q)).ok());
  EXPECT_EQ(Ity_dump::row(p), "{B | ?e2:ordinary}");
  EXPECT_EQ(Ity_dump::row(q), "{A | ?e2:ordinary}");
  Irow closed_b = Itys::extend(named("B"), Itys::empty_row());
  auto r = unify_row(std::nullopt, ctx, at_line(1), closed_b, Itys::extend(named("A"), Itys::empty_row()));
  EXPECT_EQ(key_of(r), "effect_not_permitted");
  EXPECT_EQ(slot(r, "effect"), "B");  // the expected row's label the closed actual row lacks
  EXPECT_EQ(slot(r, "permitted"), "A");
  r = unify_row(std::nullopt, ctx, at_line(1), Itys::empty_row(), Itys::extend(named("A"), Itys::empty_row()));
  EXPECT_EQ(key_of(r), "effect_not_declared");
  Irow e = fresh_row_var(ctx, 0);
  r = unify_row(std::nullopt, ctx, at_line(1), e, Itys::extend(named("A"), e));
  EXPECT_EQ(key_of(r), "occurs_check");
  EXPECT_EQ(slot(r, "type"), "effect row");
}

TEST(Origins, SigReturnWithNthPathNotesTheDeclaredParameter) {
  Tcx ctx = new_ctx();
  DeclaredSig sig{"f : Int -> Int -> Bool -> Int", {{at_line(3), "Int"}, {at_line(4), "Int"}, {at_line(5), "Bool"}},
                  std::pair<Span, std::string>{at_line(6), "Int"}, {}};
  ctx->declared_signatures.set(Sym("f"), sig);
  Ity expected = Itys::arrow(Itys::int_ty(), Itys::arrow(named("Bool"), Itys::int_ty()));
  ExpectOrigin o{at_line(6), Reason::SigReturn{"f"}, expected};
  with_expect_origin(ctx, o, [&]() -> int {
    Rc<Names> names = msg_names(ctx);
    Rendered_mismatch m =
        render_mismatch({Path_step::Nth{1}}, std::nullopt, ctx, *names, Itys::int_ty(), {Itys::string_ty()});
    EXPECT_EQ(m.labels.size(), 1u);
    if (m.labels.empty()) return 0;
    EXPECT_EQ(*m.labels[0].chrome_key, "expect_because_sig_param");
    EXPECT_EQ(m.labels[0].span.start.line, 4);
    EXPECT_EQ(m.labels[0].chrome_slots[2], (std::pair<std::string, std::string>{"n", "2"}));
    return 0;
  });
  EXPECT_TRUE(ctx->expect_origins.empty());
  EXPECT_EQ(ctx->pending_origins, nullptr);
}

// The stack's entries live in their pushers' frames until a reader keeps the stack: it then
// gets them all, oldest last, and each is popped from the list when its frame ends; a stack
// put in place hides the entries pushed around it.
TEST(Origins, StackTakenAsAListKeepsItsOrderAndPopsInPlace) {
  Tcx ctx = new_ctx();
  auto line_of = [](const std::optional<ExpectOrigin>& o) { return o ? o->span.start.line : -1; };
  auto lines = [](const PList<ExpectOrigin>& l) {
    std::vector<int64_t> out;
    for (const ExpectOrigin& o : l) out.push_back(o.span.start.line);
    return out;
  };
  const ExpectOrigin outer{at_line(1), Reason::IfCond{}, Itys::int_ty()};
  const ExpectOrigin middle{at_line(2), Reason::Annotation{}, Itys::int_ty()};
  const ExpectOrigin inner{at_line(3), Reason::ListElem{1}, Itys::int_ty()};
  PList<ExpectOrigin> kept;
  with_expect_origin(ctx, outer, [&] {
    with_expect_origin(ctx, middle, [&] {
      kept = expect_origin_list(ctx);
      EXPECT_EQ(lines(kept), (std::vector<int64_t>{2, 1}));
      with_expect_origin(ctx, inner, [&] {
        EXPECT_EQ(line_of(current_expect_origin(ctx)), 3);
        with_expect_origins(ctx, {}, [&] {
          EXPECT_EQ(line_of(current_expect_origin(ctx)), -1);
          EXPECT_TRUE(expect_origin_list(ctx).empty());
        });
        EXPECT_EQ(lines(expect_origin_list(ctx)), (std::vector<int64_t>{3, 2, 1}));
      });
      EXPECT_EQ(line_of(current_expect_origin(ctx)), 2);
      EXPECT_EQ(lines(expect_origin_list(ctx)), (std::vector<int64_t>{2, 1}));
    });
    EXPECT_EQ(line_of(current_expect_origin(ctx)), 1);
    with_expect_origins(ctx, kept, [&] { EXPECT_EQ(line_of(current_expect_origin(ctx)), 2); });
    EXPECT_EQ(line_of(current_expect_origin(ctx)), 1);
  });
  EXPECT_EQ(line_of(current_expect_origin(ctx)), -1);
  EXPECT_TRUE(ctx->expect_origins.empty());
  EXPECT_EQ(ctx->pending_origins, nullptr);
}

TEST(Origins, SetSlotsPutsUpdatesFirstLastFirst) {
  Slots s = set_slots({{"a", "1"}, {"b", "2"}, {"c", "3"}}, {{"b", "x"}, {"d", "y"}});
  EXPECT_EQ(s, (Slots{{"d", "y"}, {"b", "x"}, {"a", "1"}, {"c", "3"}}));
}

TEST(Trial, WritesNoCellAndRefusesCyclicDictionaryBindings) {
  Tcx ctx = new_ctx();
  Ity a = fresh_var(ctx, 0);
  auto s = unify_capture(ctx, Itys::arrow(a, Itys::int_ty()), Itys::arrow(Itys::int_ty(), a));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->size(), 1u);
  EXPECT_EQ(Ity_dump::type(a), "?0@0");  // the cell is as it was
  EXPECT_FALSE(unify_capture(ctx, a, Itys::dict(Sym("I"), {a})).has_value());
  EXPECT_FALSE(unify_capture(ctx, a, Itys::app(named("List"), a)).has_value());
  Ity effectful = Itys::comp(Itys::extend(named("IO"), Itys::empty_row()), Itys::int_ty());
  EXPECT_FALSE(unifiable(ctx, Itys::int_ty(), effectful));
  EXPECT_TRUE(unify_capture(ctx, Itys::int_ty(), effectful, 0, true).has_value());
}

// A chain of field accesses binds each level's cell to a type holding the cell bound just
// before it; a trial at the next level, and the first-order test of its expected type, take
// the last binding's occurs walk for that cell instead of walking the whole chain again.
TEST(Trial, TakesTheLastBindingsWalkOfADeepChain) {
  Ity list = named("List");
  auto chain = [&](const Tcx& ctx, Ity bottom, int depth) {
    Ity top = bottom;
    for (int i = 0; i < depth; ++i) {
      Ity next = fresh_var(ctx, 0);
      EXPECT_TRUE(unify(ctx, at_line(1), next, Itys::app(list, top)).ok());
      top = next;
    }
    return top;
  };
  {  // deeper than a small stack holds: walked again, the chain would run out of it
    Tcx ctx = new_ctx();
    const int rc = Big_stack::run(
        [&] {
          try {
            Ity top = chain(ctx, fresh_var(ctx, 0), 200000);
            Ity f = fresh_var(ctx, 0);
            return unify_capture(ctx, f, Itys::app(list, top)).has_value() && first_order_ity(Itys::app(list, top), &ctx)
                       ? 0
                       : 2;
          } catch (const InternalError&) {
            return 1;
          }
        },
        size_t(4) << 20);
    EXPECT_EQ(rc, 0);
  }
  Tcx ctx = new_ctx();
  {  // an id the walk met is still found through the cell
    Ity bottom = fresh_var(ctx, 0);
    Ity top = chain(ctx, bottom, 3);
    EXPECT_FALSE(unify_capture(ctx, bottom, Itys::app(list, top)).has_value());
  }
  {  // a cell the walk met, bound by the trial itself to a type holding the variable
    Ity bottom = fresh_var(ctx, 0);
    Ity top = chain(ctx, bottom, 3);
    Ity f = fresh_var(ctx, 0);
    EXPECT_FALSE(unify_capture(ctx, Itys::arrow(bottom, f), Itys::arrow(Itys::app(list, f), Itys::app(list, top)))
                     .has_value());
  }
  {  // a function type met by the walk is not first-order
    Ity bottom = fresh_var(ctx, 0);
    ASSERT_TRUE(unify(ctx, at_line(1), bottom, Itys::arrow(Itys::int_ty(), Itys::int_ty())).ok());
    Ity top = chain(ctx, bottom, 3);
    EXPECT_FALSE(first_order_ity(Itys::app(list, top), &ctx));
    EXPECT_TRUE(first_order_ity(Itys::app(list, chain(ctx, Itys::int_ty(), 3)), &ctx));
  }
}

// The beginner texts of a mismatch read as sentences in both languages, with the note of
// why the type was expected and the relation of a function parameter.
TEST(MismatchMessages, BeginnerTextsReadAsSentences) {
  Tcx ctx = new_ctx();
  ExpectOrigin o{at_line(1), Reason::Annotation{}, Itys::int_ty()};
  auto plain = with_expect_origin(ctx, o, [&] { return unify(ctx, at_line(2), Itys::int_ty(), named("Bool")); });
  Ity f1 = Itys::arrow(Itys::int_ty(), Itys::int_ty());
  Ity f2 = Itys::arrow(Itys::char_ty(), Itys::int_ty());
  auto param = unify_go(ctx, at_line(3), {Itys::int_ty(), Itys::char_ty()}, {f1, f2}, {Path_step::Nth{1}}, {},
                        Itys::int_ty(), Itys::char_ty());
  auto named_var = name_var_subject(ctx, Sym("count"), Itys::int_ty(), unify(ctx, at_line(4), Itys::int_ty(), named("Bool")));
  ASSERT_FALSE(plain.ok());
  ASSERT_FALSE(param.ok());
  ASSERT_FALSE(named_var.ok());
  auto texts = [&](Locale locale) {
    Catalog c = Catalog::load(locale).value();
    Catalog::set_detail(c, DetailLevel::Beginner);
    return std::vector<std::string>{Catalog::render_message(c, plain.error()[0]),
                                    Catalog::render_message(c, param.error()[0]),
                                    Catalog::render_message(c, named_var.error()[0])};
  };
  EXPECT_EQ(texts(Locale::En),
            (std::vector<std::string>{
                "This value does not have the type the program needs here. The program expects `Int` (as required "
                "by the annotation), but this has type `Bool`.",
                "This value does not have the type the program needs here. The program expects a function whose "
                "parameter 1 has type `Int`, but parameter 1 of this function has type `Char`.",
                "The variable `count` does not have the type the program needs here. The program expects `Int`, but "
                "this has type `Bool`."}));
  EXPECT_EQ(texts(Locale::Fr),
            (std::vector<std::string>{
                "Cette valeur n'a pas le type dont le programme a besoin ici. Le programme attend « Int » (comme "
                "l'exige l'annotation), mais ceci est de type « Bool ».",
                "Cette valeur n'a pas le type dont le programme a besoin ici. Le programme attend une fonction dont "
                "le paramètre 1 est de type « Int », mais le paramètre 1 de cette fonction est de type « Char ».",
                "La variable « count » n'a pas le type dont le programme a besoin ici. Le programme attend « Int », "
                "mais ceci est de type « Bool »."}));
}

// Every walk over an absurdly deep type stops with an InternalError on a small stack.
TEST(UnifyDepth, DeepTypesEndInInternalErrorNotACrash) {
  Tcx ctx = new_ctx();
  auto nest = [](Ity inner) {
    for (int i = 0; i < 200000; ++i) inner = Itys::app(named("List"), inner);
    return inner;
  };
  const Ity deep_int = nest(Itys::int_ty());
  const Ity deep_string = nest(Itys::string_ty());
  const Ity a = fresh_var(ctx, 0);
  const Ity deep_a = nest(a);
  const std::vector<std::pair<const char*, std::function<void()>>> walks{
      {"unify", [&] { (void)unify(ctx, at_line(1), deep_int, deep_string); }},
      {"occurs check of a binding", [&] { (void)unify(ctx, at_line(1), fresh_var(ctx, 0), deep_a); }},
      {"trial", [&] { (void)unify_capture(ctx, deep_int, deep_string); }},
      {"trial occurs check", [&] { (void)unify_capture(ctx, a, deep_a); }},
      {"dump", [&] { (void)Ity_dump::type(deep_int); }},
      {"zonk", [&] { (void)zonk(ctx, deep_int); }},
  };
  for (const auto& named_walk : walks) {
    const char* what = named_walk.first;
    const std::function<void()>& walk = named_walk.second;
    int rc = Big_stack::run(
        [&] {
          try {
            walk();
            return 0;
          } catch (const InternalError&) {
            return 1;
          }
        },
        size_t(4) << 20);
    EXPECT_EQ(rc, 1) << what;
  }
  EXPECT_EQ(Ity_dump::type(a), "?0@0");
}

}  // namespace
}  // namespace zorv
