// Constructor resolution, pattern typing, constructor saturation, list-literal adapters and
// the literal and arity diagnostics, on hand-built data environments and Core.
#include <gtest/gtest.h>

#include "elaborator/name_scope.h"
#include "errors/render.h"
#include "inference_types/ity_dump.h"
#include "support/failure.h"
#include "typechecker/resolution/constructors.h"
#include "typechecker/resolution/resolve.h"

namespace zorv {
namespace {

using namespace Typechecker;

// Builds constructor tables by hand and runs the functions that look constructors up, resolve them
// against an expected type, type patterns and rewrite terms. Records go into the tables newest
// first, while candidate lists come back oldest first. Typing a pattern takes two steps when its
// constructor is ambiguous: pat_infer queues it in the context, and drain_pending_pat_cons settles
// the queue once other arms have said more about the scrutinee. Scope facts, registered sources
// and the eta counter are shared by the whole process, so tests reset them or read their current
// value. Diagnostics are compared as one line of code, key and slots.
CoreType cn_named(const char* n) { return Core::ty_named(Sym(n)); }
// The inference-side counterpart of cn_named: constructor fields are declared with Core types,
// while expected types are given in this form.
Ity cn_con(const char* n) { return Itys::con(Sym(n)); }

// Type parameters, result arguments and constraints stay empty; a test that needs them sets them
// on the returned record. Keys are usually written as type and name, such as A,C, so homonyms of
// different types stay apart.
ConstructorInfo cn_ctor(const char* type, const char* key, std::vector<CoreType> fields) {
  ConstructorInfo c;
  c.type_name = Sym(type);
  c.key = Sym(key);
  c.fields = std::move(fields);
  return c;
}

// Registers constructors under their display name; the last one given is the oldest.
void cn_add(DataEnv& env, const char* name, const std::vector<ConstructorInfo>& newest_first) {
  // The entry for the name is set as a whole, not extended, so all homonyms of one name have to be
  // given in a single call.
  env.constructors_by_name.set(Sym(name), newest_first);
  for (const ConstructorInfo& c : newest_first) {
    env.constructors_by_key.set(c.key, c);
    // A type's keys, in contrast, build up over several calls. After C with owners A, B, A and
    // then Solo of A, the list for A is A,C then A,C again then A,Solo.
    auto* keys = env.type_constructors.find(c.type_name);
    std::vector<Sym> ks = keys ? *keys : std::vector<Sym>{};
    ks.push_back(c.key);
    env.type_constructors.set(c.type_name, ks);
  }
}

Span cn_span(const char* file, int line, int64_t start, int64_t stop) {
  Span s;
  s.file = Sym(file);
  s.start = Position{int32_t(start), line, static_cast<int32_t>(start)};
  s.stop = Position{int32_t(stop), line, static_cast<int32_t>(stop)};
  return s;
}

// The key given here is the name as written, such as C. Resolution later replaces it in the node
// with the constructor's own key, such as B,C.
CorePattern cn_pcon(const char* key, std::vector<CorePattern> args, Span s = Span::none) {
  return Core::mk_pat(Pat::Con{Sym(key), std::move(args)}, s);
}
CorePattern cn_wild() { return Core::mk_pat(Pat::Wild{}); }

// The slots keep the order the diagnostic stores them in, so the expected strings in the tests
// also fix that order. Spans and suggestions are not part of the text and need their own
// expectations.
std::string cn_slots(const Diagnostic& d) {
  std::string out = d.code + " " + d.key;
  for (const auto& [k, v] : d.slots) out += " " + k + "=" + v;
  return out;
}

// Runs f, skipping the test when it reaches an operation another branch still stubs.
template <typename F>
void cn_unless_stubbed(F&& f) {
  try {
    f();
  } catch (const InternalError& e) {
    // GTEST_SKIP returns from this helper and not from the test that called it. Statements after
    // the call would still run, which is why callers make it their last statement.
    if (std::string(e.what()).rfind("not built yet", 0) == 0) GTEST_SKIP() << "needs " << e.what();
    throw;
  }
}

// Scope facts outlive a test. Resetting before protects this test from earlier ones, and resetting
// after protects later ones, even when an assertion ends the body early.
struct CnFixture : ::testing::Test {
  void SetUp() override { Name_scope::reset(); }
  void TearDown() override { Name_scope::reset(); }
};

// ---- literal ranges and arity ------------------------------------------------------------

TEST(LiteralRange, BoundsComparedAsBigIntegers) {
  // A null error means the value is in range. Signed width 8 runs from -128 to 127 and unsigned
  // width 8 from 0 to 255, so each rejected row is exactly one step outside. The Word64 maximum
  // does not fit a signed 64-bit integer, hence values written as text and parsed to big integers.
  struct Case { const char* type; bool is_signed; int width; const char* value; const char* error; };
  const Case cases[] = {
      {"Word8", false, 8, "256", "E0200 fixed_width_literal_out_of_range type=Word8 value=256 min=0 max=255"},
      {"Int8", true, 8, "-128", nullptr},
      {"Int8", true, 8, "-129", "E0200 fixed_width_literal_out_of_range type=Int8 value=-129 min=-128 max=127"},
      {"Word64", false, 64, "18446744073709551615", nullptr},
      {"Word64", false, 64, "18446744073709551616",
       "E0200 fixed_width_literal_out_of_range type=Word64 value=18446744073709551616 min=0 "
       "max=18446744073709551615"},
      {"Int64", true, 64, "-9223372036854775808", nullptr},
  };
  for (const Case& c : cases) {
    auto r = fixed_lit_range_check(Span::none, c.type, c.is_signed, c.width, *Big_int::parse(c.value));
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.value;
    } else {
      ASSERT_FALSE(r.ok()) << c.value;
      EXPECT_EQ(cn_slots(r.error().front()), c.error);
    }
  }
}

TEST(Deprecations, WarnOnlyWhenThePreludeNameIsMeant) {
  Tcx ctx = Tcx::create(Core::empty_data_env(), Core::empty_iface_env());
  Scheme s = mono(Itys::int_ty());
  TcEnv prelude = TcEnv().push({Sym("readInt"), s});
  // The same environment is stored in the context and passed to the first call, so the readInt
  // found there is the Prelude's own.
  ctx->prelude_segments = prelude;
  warn_if_deprecated(ctx, prelude, Sym("readInt"), Span::none);
  // This binding has the same name and the same scheme as the Prelude's. Only its place in the
  // environment shows that another readInt is meant.
  warn_if_deprecated(ctx, prelude.push({Sym("readInt"), s}), Sym("readInt"), Span::none);  // a local one
  warn_if_deprecated(ctx, prelude, Sym("parseInt"), Span::none);
  auto warnings = warnings_in_order(ctx);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(cn_slots(warnings[0]), "W0005 deprecated_name old=readInt new=parseInt");
}

TEST(LiteralRecognisers, FromNatAndNegation) {
  CoreTerm lit = Core::mk(Kind::IntLit{Big_int(7)}, cn_span("a.zr", 1, 4, 5));
  CoreTerm hole = Core::mk(Kind::DictHole{3});
  // The recognised shape is fromNat applied to a dictionary hole and then to the literal. The bare
  // literal further down has the same number and is still refused.
  CoreTerm from = Core::mk(Kind::App{Core::mk(Kind::App{Core::mk(Kind::Var{Sym("fromNat")}), hole}), lit});
  auto got = as_fromnat_lit(from);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->second.decimal(), "7");
  EXPECT_FALSE(as_fromnat_lit(lit).has_value());
  CoreTerm neg_head = Core::mk(Kind::Var{Sym("negate")});
  CoreTerm neg = Core::mk(Kind::App{Core::mk(Kind::App{neg_head, Core::mk(Kind::DictHole{4})}), from});
  // The caller decides what counts as negate. With a predicate that refuses each head, the very
  // same term is no longer a negated literal.
  auto is_negate = [](const CoreTerm& h) {
    const auto* v = std::get_if<Kind::Var>(&h->kind);
    return v && v->name == Sym("negate");
  };
  ASSERT_TRUE(as_negated_lit(is_negate, neg).has_value());
  EXPECT_FALSE(as_negated_lit([](const CoreTerm&) { return false; }, neg).has_value());
}

TEST(TooManyArguments, SuggestsRegroupingOnOneLineOnly) {
  // "f x g y" and the same call spread over two lines.
  errors::Render::register_source("one.zr", "f x g y");
  errors::Render::register_source("two.zr", "f x g\n  y");
  auto var = [](const char* n, Span s) { return Core::mk(Kind::Var{Sym(n)}, s); };
  // Only g counts as a function. f takes two arguments and got three, so grouping the last two as
  // g y leaves x and (g y), which is exactly two.
  FunctionNameTest is_fn = [](std::string_view n) { return n == "g"; };
  {
    CoreTerm f = var("f", cn_span("one.zr", 1, 0, 1));
    std::vector<CoreTerm> args{var("x", cn_span("one.zr", 1, 2, 3)), var("g", cn_span("one.zr", 1, 4, 5)),
                               var("y", cn_span("one.zr", 1, 6, 7))};
    Diagnostics d = too_many_arguments_error(is_fn, f->span, "f", 2, 3, f, args);
    EXPECT_EQ(cn_slots(d.front()), "E0200 too_many_arguments name=f expected=2 got=3");
    ASSERT_EQ(d.front().suggestions.size(), 1u);
    EXPECT_EQ(d.front().suggestions[0].replacement, "f x (g y)");
    // Without a test for function names there is no ground for regrouping, and the error comes
    // with no suggestion.
    EXPECT_TRUE(too_many_arguments_error(std::nullopt, f->span, "f", 2, 3, f, args).front().suggestions.empty());
  }
  {
    CoreTerm f = var("f", cn_span("two.zr", 1, 0, 1));
    Span g = cn_span("two.zr", 1, 4, 5), y = cn_span("two.zr", 2, 8, 9);
    std::vector<CoreTerm> args{var("x", cn_span("two.zr", 1, 2, 3)), var("g", g), var("y", y)};
    // The argument too many starts the second line: that line continues the call.
    Diagnostics d = too_many_arguments_error(is_fn, f->span, "f", 2, 3, f, args);
    EXPECT_EQ(cn_slots(d.front()), "E0200 too_many_arguments_continued_line name=f expected=2 got=3 line=2 above=1");
    EXPECT_TRUE(d.front().suggestions.empty());
  }
  // The sources are registered for the whole process, so they are removed to keep later tests from
  // finding them.
  errors::Render::clear_source("one.zr");
  errors::Render::clear_source("two.zr");
}

TEST(OpaqueConstructors, OnlyWhenEveryOwnerIsHidden) {
  DataEnv env = Core::empty_data_env();
  cn_add(env, "Mk", {cn_ctor("Secret", "Secret,Mk", {}), cn_ctor("Open", "Open,Mk", {})});
  cn_add(env, "Hid", {cn_ctor("Secret", "Secret,Hid", {})});
  Tcx ctx = Tcx::create(env, Core::empty_iface_env());
  // Two tables work together: this one hides the type's constructors, and the next names the
  // module that may still see them and that the error message mentions.
  ctx->opaque_types.set(Sym("Secret"), Unit{});
  ctx->opaque_type_homes.set(Sym("Secret"), Sym("Vault"));
  // Mk also belongs to Open, which is not hidden. The name is still usable, so no error about
  // hiding applies.
  EXPECT_FALSE(opaque_hidden_constructor(ctx, Sym("Mk")).has_value());
  auto hid = opaque_hidden_constructor(ctx, Sym("Hid"));
  ASSERT_TRUE(hid.has_value());
  EXPECT_EQ(cn_slots(opaque_constructor_hidden_error(Span::none, "Hid", hid->first, hid->second).front()),
            "E0031 opaque_constructor_hidden name=Hid type=Secret module=Vault");
  EXPECT_TRUE(con_infos(ctx, Sym("Hid")).empty());  // never a candidate outside its module
  // The same data seen from within Vault: the constructor that had no candidate outside has one
  // here.
  Tcx inside = at_unit(ctx, "Vault", "");
  EXPECT_EQ(con_infos(inside, Sym("Hid")).size(), 1u);
}

// The candidate lists are kept for the whole check: asked again, by either unit and in any
// order, each unit gets its own list, the same one in place, pointing into the data
// environment, and a list taken stays as it was while many other names are asked.
TEST_F(CnFixture, ConstructorRecordsEachUnitKeepsItsOwnListsInPlace) {
  DataEnv env = Core::empty_data_env();
  cn_add(env, "Mk", {cn_ctor("Secret", "Secret,Mk", {}), cn_ctor("Open", "Open,Mk", {})});
  std::vector<std::string> others;
  // Odd numbers belong to the hidden Secret and even ones to Open, so the two units must get
  // different answers for half of the names.
  for (int i = 0; i < 64; ++i) {
    others.push_back("K" + std::to_string(i));
    cn_add(env, others.back().c_str(), {cn_ctor(i % 2 ? "Secret" : "Open", ("T," + others.back()).c_str(), {})});
  }
  Tcx ctx = Tcx::create(env, Core::empty_iface_env());
  ctx->opaque_types.set(Sym("Secret"), Unit{});
  ctx->opaque_type_homes.set(Sym("Secret"), Sym("Vault"));
  Tcx inside = at_unit(ctx, "Vault", "");
  auto owners = [](const std::vector<const ConstructorInfo*>& cs) {
    std::string s;
    for (const ConstructorInfo* c : cs) s += c->type_name.str() + ";";
    return s;
  };
  // Both results are held by reference through the 64 lookups that follow. Storing them must not
  // move lists already handed out, or these references would dangle.
  const auto& outside_mk = con_records(Span::none, true, ctx, Sym("Mk"));
  const auto& inside_mk = con_records(Span::none, true, inside, Sym("Mk"));
  // Every third name is asked from inside Vault and the others from outside. K1 is Secret's asked
  // outside and gives 0; K3 is Secret's asked inside and gives 1; K2 is Open's and gives 1 outside
  // as well.
  for (size_t i = 0; i < others.size(); ++i)
    EXPECT_EQ(con_records(Span::none, true, i % 3 ? ctx : inside, Sym(others[i])).size(),
              i % 2 && i % 3 ? 0u : 1u);
  EXPECT_EQ(owners(outside_mk), "Open;");
  // The table has Secret before Open, newest first, and the list comes back oldest first.
  EXPECT_EQ(owners(inside_mk), "Open;Secret;");
  EXPECT_EQ(&con_records(Span::none, true, ctx, Sym("Mk")), &outside_mk);
  EXPECT_EQ(&con_records(Span::none, true, inside, Sym("Mk")), &inside_mk);
  // The records are taken from the context's own data environment, because that is where the lists
  // point. The local env is a separate object, so its addresses would not match.
  const std::vector<ConstructorInfo>* records = ctx->data_env.constructors_by_name.find(Sym("Mk"));
  ASSERT_TRUE(records && records->size() == 2);
  // Compares addresses and not contents: the oldest record is last in the table and first in the
  // list, and it must be that very record, not a copy.
  EXPECT_EQ(inside_mk.front(), &records->back());
  EXPECT_EQ(owners(con_records(Span::none, false, inside, Sym("Mk"))), "Open;Secret;");
}

// ---- constructor resolution --------------------------------------------------------------

TEST_F(CnFixture, ResolutionNarrowsByTypeAndDedupsOwners) {
  DataEnv env = Core::empty_data_env();
  // Newest first: a second record of A's C shadows the first.
  cn_add(env, "C", {cn_ctor("A", "A,C", {}), cn_ctor("B", "B,C", {}), cn_ctor("A", "A,C", {})});
  cn_add(env, "Solo", {cn_ctor("A", "A,Solo", {})});
  Tcx ctx = Tcx::create(env, Core::empty_iface_env());
  auto owners = [](const std::vector<ConstructorInfo>& cs) {
    std::string s;
    for (const auto& c : cs) s += c.type_name.str() + ";";
    return s;
  };
  // The table holds A, B, A from newest to oldest. One record is kept per owner, the newest, so
  // the older A drops out and reading from the oldest on gives B, then A.
  EXPECT_EQ(owners(con_infos(ctx, Sym("C"))), "B;A;");
  // A name qualified by its type, or the full key, keeps just that type's constructor.
  EXPECT_EQ(owners(con_infos(ctx, Sym("B.C"))), "B;");
  EXPECT_EQ(owners(con_infos(ctx, Sym("B,C"))), "B;");
  // One candidate resolves whatever the expected type.
  EXPECT_TRUE(std::holds_alternative<Con_res::Resolved>(resolve_con_by(ctx, 0, Sym("Solo"), cn_con("B"))));
  // The expected type B picks one of the two candidates. With a type variable, as in the next
  // case, nothing separates them and both are returned, the shadowed A not being counted.
  auto one = resolve_con_by(ctx, 0, Sym("C"), cn_con("B"));
  ASSERT_TRUE(std::holds_alternative<Con_res::Resolved>(one));
  EXPECT_EQ(std::get<Con_res::Resolved>(one).con().type_name, Sym("B"));
  auto both = resolve_con_by(ctx, 0, Sym("C"), fresh_var(ctx, 0));
  ASSERT_TRUE(std::holds_alternative<Con_res::Ambiguous>(both));
  EXPECT_EQ(std::get<Con_res::Ambiguous>(both).cands.size(), 2u);
  // With two candidates and neither building an Int, none is left. This differs from Solo, whose
  // single candidate resolves even against a type it does not build.
  EXPECT_TRUE(std::holds_alternative<Con_res::NoCandidate>(resolve_con_by(ctx, 0, Sym("C"), Itys::int_ty())));
}

TEST(ConstructorErrors, GadtShapesAndOutOfReach) {
  ConstructorInfo plain = cn_ctor("T", "T,P", {});
  plain.type_params = {Sym("a"), Sym("b")};
  // The result arguments are the type parameters themselves, in order, so building a value says
  // nothing special about them. The two variants below break this: one repeats a, which forces
  // both arguments to be equal, and the other fixes the first to Int.
  plain.result_args = {Core::ty_var(Sym("a")), Core::ty_var(Sym("b"))};
  EXPECT_FALSE(con_is_gadt(plain));
  ConstructorInfo same = plain;
  same.result_args = {Core::ty_var(Sym("a")), Core::ty_var(Sym("a"))};
  EXPECT_TRUE(con_is_gadt(same));
  ConstructorInfo fixed = plain;
  fixed.result_args = {Core::ty_int(), Core::ty_var(Sym("b"))};
  EXPECT_TRUE(con_is_gadt(fixed));

  ConstructorInfo two = cn_ctor("T", "T,P", {Core::ty_int(), Core::ty_int()});
  // The constraint adds one sub-pattern for its dictionary, so two fields fit three sub-patterns.
  // The error counts what the user wrote: of four, one is the dictionary, which gives got=3
  // against expected=2.
  two.constraints = {Core::ty(Ty::Dict{Sym("Show"), {}})};
  EXPECT_TRUE(con_pat_shape_fits(two, 3));
  EXPECT_EQ(cn_slots(con_pat_shape_error(Span::none, Sym("P"), two, 4).front()),
            "E0200 constructor_pattern_arity_type name=P type=T expected=2 got=3");

  Name_scope::ScopeFacts facts;
  facts.identity_homes = {{"Lib.Point", "Geo"}, {"B.T", "Beta"}, {"A.T", "Alpha"}, {"A2.T", "Alpha"}};
  Name_scope::set_scope_facts(facts);
  // Home has no entry among the identity homes, so no module can be named and no error is built.
  EXPECT_FALSE(out_of_reach_con_error(Span::none, Sym("Q"), {cn_ctor("Home", "Home,Q", {})}).has_value());
  // The wanted name Point is the last part of the type's own name, so the message speaks of a type
  // in a module. Origin, asked of the same owner below, differs from it and is reported as a
  // member instead.
  EXPECT_EQ(cn_slots(out_of_reach_con_error(Span::none, Sym("Point"), {cn_ctor("Lib.Point", "k", {})})->front()),
            "E0099 type_in_module name=Point module=Geo");
  EXPECT_EQ(cn_slots(out_of_reach_con_error(Span::none, Sym("Origin"), {cn_ctor("Lib.Point", "k", {})})->front()),
            "E0200 member_in_module name=Origin owner=Lib.Point module=Geo");
  // The owners live in Beta, Alpha and Alpha. The message lists each module once, in alphabetical
  // order, whatever the order of the candidates.
  auto many = out_of_reach_con_error(Span::none, Sym("C"),
                                     {cn_ctor("B.T", "k", {}), cn_ctor("A.T", "k", {}), cn_ctor("A2.T", "k", {})});
  EXPECT_EQ(cn_slots(many->front()), "E0200 name_in_modules name=C modules=`Alpha`, `Beta`");
  // This test does not use the fixture, so it has to clear the scope facts itself.
  Name_scope::reset();
}

// ---- patterns ----------------------------------------------------------------------------

TEST(Patterns, NatLiteralsNormaliseToSuccessors) {
  Ity nat = cn_con("Nat");
  // On Nat the literal 3 becomes Succ (Succ (Succ Zero)), and the loop below unwraps it one step
  // at a time.
  PatDesc three = normalize_overloaded_pat(nat, Pat::IntLit{Big_int(3)});
  int succs = 0;
  const PatDesc* cur = &three;
  while (const auto* s = std::get_if<Pat::Succ>(cur)) {
    ++succs;
    // The added inner patterns have no place in the source and so carry no span.
    EXPECT_EQ(s->pred->span, Span::none);
    cur = &s->pred->desc;
  }
  EXPECT_EQ(succs, 3);
  EXPECT_TRUE(std::holds_alternative<Pat::Zero>(*cur));
  // A negative number has no successor form and is left as it was.
  EXPECT_TRUE(std::holds_alternative<Pat::IntLit>(normalize_overloaded_pat(nat, Pat::IntLit{Big_int(-1)})));
  PatDesc dbl = normalize_overloaded_pat(Itys::double_ty(), Pat::IntLit{Big_int(2)});
  ASSERT_TRUE(std::holds_alternative<Pat::DecimalLit>(dbl));
  EXPECT_EQ(std::get<Pat::DecimalLit>(dbl).value, 2.0);
}

TEST(Patterns, LiteralsQueueOnNumericTypesAndNatsUnify) {
  Tcx ctx = Tcx::create(Core::empty_data_env(), Core::empty_iface_env());
  CorePattern lit = Core::mk_pat(Pat::IntLit{Big_int(5)});
  ASSERT_TRUE(pat_infer(ctx, 0, lit, cn_con("Word8")).ok());
  // The lazy wrapper does not stand in the way: a literal against a lazy Nat is queued just like
  // the one against Word8, which makes two entries.
  ASSERT_TRUE(pat_infer(ctx, 0, lit, Itys::lazy(cn_con("Nat"))).ok());
  EXPECT_EQ(ctx->overloaded_patterns.size(), 2u);
  EXPECT_TRUE(pat_infer(ctx, 0, Core::mk_pat(Pat::Zero{}), Itys::lazy(cn_con("Nat"))).ok());
  EXPECT_FALSE(pat_infer(ctx, 0, Core::mk_pat(Pat::CharLit{'a'}), Itys::string_ty()).ok());
}

TEST(Patterns, RowsCheckTheirShape) {
  Tcx ctx = Tcx::create(Core::empty_data_env(), Core::empty_iface_env());
  PatRow row{{cn_wild(), cn_wild(), cn_wild()}, Core::mk(Kind::IntLit{Big_int(0)}), Span::none};
  ExpectOrigin origin{Span::none, Reason::Scrutinee{}, Itys::int_ty()};
  std::vector<PatColumn> cols{{Itys::int_ty(), origin}, {Itys::int_ty(), origin}};
  // Rows and columns of different lengths are a mistake of the caller, not of the checked program,
  // so this is an internal failure and not a diagnostic. The text is compared in full, so any
  // change of wording has to be made here too.
  try {
    (void)pat_infer_row(ctx, 0, cols, row);
    FAIL() << "no failure";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "pat_infer_row : 2 colonnes, 3 motifs");
  }
  row.patterns.pop_back();
  EXPECT_TRUE(pat_infer_row(ctx, 0, cols, row).ok());
  // A case row without patterns is refused as well.
  EXPECT_THROW(row_of_mbranch(CaseRow{{}, row.body}), InternalError);
  Span a = cn_span("m.zr", 1, 0, 1), b = cn_span("m.zr", 1, 4, 5);
  PatRow two = row_of_mbranch(CaseRow{{Core::mk_pat(Pat::Wild{}, a), Core::mk_pat(Pat::Wild{}, b)}, row.body});
  // The row's span covers its patterns from the first to the last, here offsets 0 to 5 with the
  // gap included.
  EXPECT_EQ(two.span, Span::merge(a, b));
}

// Both A and B declare C, while OnlyB belongs to B alone. An arm using C leaves the type open, and
// an arm using OnlyB can settle it.
struct Homonyms {
  Tcx ctx;
  Homonyms() : ctx(make()) {}
  static Tcx make() {
    DataEnv env = Core::empty_data_env();
    cn_add(env, "C", {cn_ctor("A", "A,C", {}), cn_ctor("B", "B,C", {})});
    cn_add(env, "OnlyB", {cn_ctor("B", "B,OnlyB", {})});
    return Tcx::create(env, Core::empty_iface_env());
  }
};

TEST(Patterns, HomonymsWaitForALaterArm) {
  Homonyms h;
  Tcx& ctx = h.ctx;
  Ity scrut = fresh_var(ctx, 0);
  // The pattern is kept because resolution rewrites this node in place; the final key is read from
  // it.
  CorePattern first = cn_pcon("C", {});
  ASSERT_TRUE(pat_infer(ctx, 0, first, scrut).ok());
  // The ambiguous arm succeeds for now and leaves one entry in case_state.
  ASSERT_EQ(ctx->case_state.size(), 1u);
  ASSERT_TRUE(pat_infer(ctx, 0, cn_pcon("OnlyB", {}), scrut).ok());
  // The list has its newest entry first, so reversing it restores the order in which the arms were
  // written. By now OnlyB has fixed the scrutinee to B, and the waiting C can be settled.
  auto pending = ctx->case_state.to_vector_reversed();
  ASSERT_TRUE(drain_pending_pat_cons(ctx, 0, pending).ok());
  ASSERT_TRUE(std::holds_alternative<Pat::Con>(first->desc));
  EXPECT_EQ(std::get<Pat::Con>(first->desc).key, Sym("B,C"));
}

TEST(Patterns, UnsettledHomonymsGiveOneError) {
  Homonyms h;
  Tcx& ctx = h.ctx;
  Ity scrut = fresh_var(ctx, 0);
  ASSERT_TRUE(pat_infer(ctx, 0, cn_pcon("C", {}, cn_span("c.zr", 1, 0, 1)), scrut).ok());
  ASSERT_TRUE(pat_infer(ctx, 0, cn_pcon("C", {}, cn_span("c.zr", 2, 5, 6)), scrut).ok());
  auto r = drain_pending_pat_cons(ctx, 0, ctx->case_state.to_vector_reversed());
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().size(), 1u);
  EXPECT_EQ(cn_slots(r.error().front()), "E0200 ambiguous_constructor name=C");
  EXPECT_EQ(r.error().front().primary.span.start.line, 1);
}

// Types A, B and D all declare C (B's takes an Int); the file "f.zr" cannot reach B, so at
// a span of that file no candidate fits a B scrutinee, while the lookup without a span
// offers B's first.
struct Unreachable : CnFixture {
  Tcx ctx = make();
  static Tcx make() {
    DataEnv env = Core::empty_data_env();
    // B's record comes last and is thus the oldest, which puts it first in a lookup without a
    // span. Its Int field differs from the Char of A and D, so the field type shows whose
    // constructor was used.
    cn_add(env, "C", {cn_ctor("A", "A,C", {Core::ty_char()}), cn_ctor("D", "D,C", {Core::ty_char()}),
                      cn_ctor("B", "B,C", {Core::ty_int()})});
    return Tcx::create(env, Core::empty_iface_env());
  }
  void SetUp() override {
    // The base SetUp resets the scope facts, so it has to run before they are set; the other way
    // round it would wipe them.
    CnFixture::SetUp();
    Name_scope::ScopeFacts facts;
    // Spans in f.zr are held to what that file can reach, and ModB is recorded as the home of B.
    facts.controlled_units = {"f.zr"};
    facts.identity_homes = {{"B", "ModB"}};
    Name_scope::set_scope_facts(facts);
  }
  Span at = cn_span("f.zr", 3, 10, 11);
};

TEST_F(Unreachable, FallbackUnificationTypesTheSubPatterns) {
  ASSERT_TRUE(std::holds_alternative<Con_res::NoCandidate>(resolve_con_by(ctx, 0, Sym("C"), cn_con("B"), at)));
  // The sub-pattern meets B's field: a character pattern against Int fails.
  CorePattern bad = cn_pcon("C", {Core::mk_pat(Pat::CharLit{'x'})}, at);
  auto r = pat_infer(ctx, 0, bad, cn_con("B"));
  ASSERT_FALSE(r.ok());
  // Only the beginning of the key is compared, so a more specific kind of mismatch is accepted
  // too.
  EXPECT_EQ(r.error().front().key.rfind("type_mismatch", 0), 0u);
  // Wildcards accept any value, so the number of sub-patterns is the only thing left to fail. The
  // slot type=B shows which constructor the count was compared with.
  auto arity = pat_infer(ctx, 0, cn_pcon("C", {cn_wild(), cn_wild()}, at), cn_con("B"));
  ASSERT_FALSE(arity.ok());
  EXPECT_EQ(cn_slots(arity.error().front()), "E0200 constructor_pattern_arity_type name=C type=B expected=1 got=2");
  // A variable in the same position is accepted and comes back as the one binding n, typed by B's
  // field as Int.
  cn_unless_stubbed([&] {
    CorePattern good = cn_pcon("C", {Core::mk_pat(Pat::Var{Core::written(Sym("n"))})}, at);
    auto ok = pat_infer(ctx, 0, good, cn_con("B"));
    ASSERT_TRUE(ok.ok());
    ASSERT_EQ(ok.value().size(), 1u);
    EXPECT_EQ(ok.value()[0].first, Sym("n"));
    EXPECT_EQ(Ity_dump::type(ok.value()[0].second.body), "Int");
  });
}

TEST_F(Unreachable, DrainTiesFallbackFieldsToSubPatternTypes) {
  Ity sub = fresh_var(ctx, 0);
  CorePattern p = cn_pcon("C", {cn_wild()}, at);
  // The entry is put together by hand, with the candidates visible from f.zr and an expected type
  // of B. None of them fits, so draining has to use the fallback, and the sub-pattern's open
  // variable must become Int.
  auto entry = std::make_shared<PendingConPat>(
      PendingConPat{at, Sym("C"), con_infos(ctx, Sym("C"), at), {sub}, cn_con("B"), p, {std::get<Pat::Con>(p->desc).args}});
  ASSERT_TRUE(drain_pending_pat_cons(ctx, 0, {entry}).ok());
  EXPECT_EQ(Ity_dump::type(sub), "Int");
  // An ill-typed use of the sub-pattern's type is now caught.
  EXPECT_FALSE(unify(ctx, Span::none, sub, Itys::char_ty()).ok());
  // The copy is changed without touching the first entry. The sub-patterns and their types
  // correspond by position, so both lists are extended to two, one more than B's single field.
  auto wide = std::make_shared<PendingConPat>(*entry);
  wide->sub_types = {fresh_var(ctx, 0), fresh_var(ctx, 0)};
  wide->subs = {cn_wild(), cn_wild()};
  auto r = drain_pending_pat_cons(ctx, 0, {wide});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().front().key, "constructor_pattern_arity_type");
}

TEST_F(Unreachable, UnknownConstructorIsAnInternalFailure) {
  try {
    (void)pat_infer(ctx, 0, cn_pcon("Nope", {}, at), cn_con("B"));
    FAIL() << "no failure";
  } catch (const InternalError& e) {
    // An unknown name is expected to have been rejected earlier, so reaching this point throws
    // instead of returning an error. Only part of the message is compared.
    EXPECT_NE(std::string(e.what()).find("constructeur \xc2\xab Nope \xc2\xbb absent de la table"), std::string::npos);
  }
}

// ---- saturation and list literals --------------------------------------------------------

TEST(Saturation, PicksTheHomonymThatLeavesTheExpectedFunction) {
  DataEnv env = Core::empty_data_env();
  cn_add(env, "Mk", {cn_ctor("T", "T,Mk", {cn_named("X"), cn_named("A"), cn_named("B")}),
                     cn_ctor("U", "U,Mk", {cn_named("X"), cn_named("A")})});
  Tcx ctx = Tcx::create(env, Core::empty_iface_env());
  // T's Mk takes X, A, B and U's takes X, A. After one argument T's leaves A -> B -> T, exactly
  // this type with two arguments to come, whereas U's leaves A -> U.
  Ity expected = Itys::arrow(cn_con("A"), Itys::arrow(cn_con("B"), cn_con("T")));
  // One argument is fewer than some homonym takes, while three is enough for both.
  EXPECT_TRUE(con_may_be_undersaturated(ctx, Sym("Mk"), 1));
  EXPECT_FALSE(con_may_be_undersaturated(ctx, Sym("Mk"), 3));
  auto sat = resolve_con_saturation(ctx, 0, Sym("Mk"), 1, expected);
  ASSERT_TRUE(sat.has_value());
  EXPECT_EQ(sat->first.type_name, Sym("T"));
  EXPECT_EQ(sat->second, 2);

  CoreTerm arg = Core::mk(Kind::Var{Sym("x")});
  Span site = cn_span("s.zr", 1, 0, 4);
  CoreTerm term = Core::mk(Kind::Con{Sym("Mk"), {arg}}, site);
  // The expansion changes the node in place, so whoever already holds this term sees the lambda.
  // Comparing the address afterwards confirms it.
  TermNode* before = term.get();
  // The counter is shared by the whole process, so the names are worked out from its current value
  // and do not depend on which tests ran before.
  int first = globals().eta_counter + 1;
  // With two arguments to come, Mk x becomes a lambda over two new names around Mk x and those
  // names in the same order.
  eta_expand_con(term, Sym("Mk"), {arg}, 2);
  EXPECT_EQ(term.get(), before);
  const auto& outer = std::get<Kind::Lam>(term->kind);
  EXPECT_EQ(outer.binder.name, Sym("$eta" + std::to_string(first)));
  EXPECT_EQ(outer.binder.origin.kind, Binder_origin::Kind::Fabricated);
  const auto& inner = std::get<Kind::Lam>(outer.body->kind);
  EXPECT_EQ(inner.binder.name, Sym("$eta" + std::to_string(first + 1)));
  const auto& con = std::get<Kind::Con>(inner.body->kind);
  ASSERT_EQ(con.args.size(), 3u);
  // The argument already written is reused as the same node, not copied.
  EXPECT_EQ(con.args[0].get(), arg.get());
  EXPECT_EQ(std::get<Kind::Var>(con.args[2]->kind).name, inner.binder.name);
  // The inner constructor node keeps the span of the original term, so errors about it still point
  // at the source.
  EXPECT_EQ(inner.body->span, site);
}

TEST(ListLiterals, ElementsOwnersAndAdapters) {
  DataEnv env = Core::empty_data_env();
  cn_add(env, "::", {cn_ctor("List", "::", {})});
  cn_add(env, "Nil", {cn_ctor("List", "Nil", {})});
  Tcx ctx = Tcx::create(env, Core::empty_iface_env());
  auto lit = [](int v) { return Core::mk(Kind::IntLit{Big_int(v)}); };
  CoreTerm nil = Core::mk(Kind::Con{Sym("Nil"), {}});
  // The literal 1, 2 as nested cells ending in Nil. A cell with one argument, tried below, is not
  // a whole list and gives no elements.
  CoreTerm list = Core::mk(Kind::Con{Sym("::"), {lit(1), Core::mk(Kind::Con{Sym("::"), {lit(2), nil}})}});
  auto elems = list_literal_elements(list);
  ASSERT_TRUE(elems.has_value());
  EXPECT_EQ(elems->size(), 2u);
  EXPECT_FALSE(list_literal_elements(Core::mk(Kind::Con{Sym("::"), {lit(1)}})).has_value());
  // The table decides who owns the list constructor: List has the :: key registered under it and
  // Array has nothing.
  EXPECT_TRUE(owns_list_cons(ctx, Sym("List")));
  EXPECT_FALSE(owns_list_cons(ctx, Sym("Array")));

  CoreKind k1 = list_literal_adapter(ctx, Span::none, list);
  CoreKind k2 = list_literal_adapter(ctx, Span::none, nil);
  CoreTerm a1 = std::get<Kind::App>(k1).fn, a2 = std::get<Kind::App>(k2).fn;
  // Adapters are recognised by the identity of the node, not by its shape. The last check wraps
  // the same contents in a new node and is refused, so code that rebuilds an adapter loses the
  // mark.
  EXPECT_TRUE(is_list_adapter(ctx, a1));
  EXPECT_TRUE(is_list_adapter(ctx, a2));
  EXPECT_FALSE(is_list_adapter(ctx, Core::mk(std::get<Kind::App>(a1->kind))));
  EXPECT_TRUE(std::holds_alternative<Kind::Con>(std::get<Kind::App>(k1).arg->kind));
}

TEST(FamilyHoles, IdenticalHolesMergeBeforeReduction) {
  Tcx ctx = Tcx::create(Core::empty_data_env(), Core::empty_iface_env());
  Ity h1 = fresh_var(ctx, 0), h2 = fresh_var(ctx, 0);
  // Both holes ask for the same family of the same interface at Bag and differ only in their
  // result variable. push returns a new list, so it has to be assigned back.
  ctx->family_holes = ctx->family_holes.push(FamilyHole{Sym("Elem"), Sym("Coll"), {cn_con("Bag")}, h1, Span::none});
  ctx->family_holes = ctx->family_holes.push(FamilyHole{Sym("Elem"), Sym("Coll"), {cn_con("Bag")}, h2, Span::none});
  cn_unless_stubbed([&] {
    merge_identical_families(ctx);
    EXPECT_EQ(ctx->family_holes.size(), 1u);
    // Dropping one of the holes is not enough: their results must be joined too, or the variable
    // of the dropped hole would never be determined.
    EXPECT_TRUE(ity_identical(h1, h2));
  });
}

}  // namespace
}  // namespace zorv
