// Explanations of failed calls, woken obligations, sections and laziness twins, on
// hand-built contexts, Core terms and inference types.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "errors/catalog.h"
#include "errors/render.h"
#include "typechecker/resolution/dict_holes.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/name_visibility.h"
#include "typechecker/resolution/resolve.h"
#include "checker_test_support.h"

// Its own namespace: the folder's other tests have helpers of the same names in a unity batch.
namespace zorv::explain_test {
namespace {

using namespace Typechecker;
using namespace checker_test;

Ity arrows(std::vector<Ity> params, Ity result) { return mk_arrows(params, result); }
// Distinct written spans on one line of file "t.zorv".
Span at(int line, int col, int len = 1) {
  Span s;
  s.file = Sym("t.zorv");
  s.start = {col, line, col};
  s.stop = {col + len, line, col + len};
  return s;
}
CoreTerm var(const char* name, Span s) { return Core::mk(Kind::Var{Sym(name)}, s); }
std::optional<std::string> slot(const Diagnostic& d, const char* name) { return Diagnostic::slot(d.slots, name); }
std::vector<std::string> label_keys(const Diagnostic& d) {
  std::vector<std::string> out;
  for (const DiagnosticLabel& l : d.secondary) out.push_back(l.chrome_key.value_or(""));
  return out;
}
Scheme poly(int n, Ity body) { return Scheme{n, 0, {}, std::move(body)}; }
TcEnv env_of(std::vector<std::pair<const char*, Scheme>> entries) {
  TcEnv env;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) env = env.push({Sym(it->first), it->second});
  return env;
}

// One call of `name` with its arguments, photographed before any argument is checked; the
// argument types are recorded as the checker records them.
struct Call {
  Tcx ctx = new_ctx();
  TcEnv scope;
  CoreTerm callee;
  std::vector<CoreTerm> args;

  Call(const char* name, Scheme scheme, std::vector<std::pair<CoreTerm, Ity>> given, TcEnv extra = {}) {
    scope = extra.push({Sym(name), scheme});
    callee = var(name, at(5, 0, 3));
    Ity t = instantiate(ctx, 0, scheme);
    ctx->calls[callee].arity = int(given.size());
    take_call_photo(ctx, scope, Sym(name), callee, {}, t);
    for (const auto& [term, type] : given) {
      args.push_back(term);
      ctx->node_types.set(term->span, type);
    }
  }
  // The mismatch the checker hands over for argument n checked against `expected`.
  Diagnostic failure(const char* name, int n, const Ity& expected) {
    const CoreTerm& a = args[size_t(n) - 1];
    auto r = with_expect_origin(ctx, ExpectOrigin{a->span, Reason::ArgHere{name, n}, expected},
                                [&] { return unify(ctx, a->span, expected, *ctx->node_types.find(a->span)); });
    EXPECT_FALSE(r.ok());
    return r.error()[0];
  }
  Diagnostic blame(const char* name, int n, const Ity& expected) {
    return blame_call_argument(ctx, 0, scope, name, n, args, args[size_t(n) - 1], expected, callee,
                               failure(name, n, expected));
  }
};

TEST(Blame, SwappedArgumentsNameTheCalleeAndItsSignature) {
  Ity rep = arrows({Itys::int_ty(), Itys::string_ty()}, Itys::string_ty());
  // A third argument beyond the two parameters is never compared with a parameter copy.
  Call call("rep", mono(rep),
            {{var("s", at(5, 4)), Itys::string_ty()}, {var("n", at(5, 6)), Itys::int_ty()},
             {var("z", at(5, 8)), Itys::char_ty()}});
  call.ctx->declared_signatures.set(Sym("rep"), DeclaredSig{"Int -> String -> String", {}, std::nullopt, {}});
  call.ctx->calls[call.callee].photo.reset();  // photographed again, now settled by the signature
  take_call_photo(call.ctx, call.scope, Sym("rep"), call.callee, {}, rep);
  Diagnostic d = call.blame("rep", 1, Itys::int_ty());
  EXPECT_EQ(d.key, "arguments_order_suspect");
  EXPECT_EQ(slot(d, "callee"), "rep");
  EXPECT_EQ(slot(d, "sig"), "Int -> String -> String");
  EXPECT_FALSE(slot(d, "bridges"));
}

TEST(Blame, UndeclaredSignatureIsRenderedFromTheParameters) {
  Ity f = arrows({arrows({Itys::int_ty()}, Itys::int_ty()), Itys::string_ty()}, Itys::int_ty());
  Call call("g", mono(f), {{var("s", at(5, 4)), Itys::string_ty()}, {var("h", at(5, 6)), arrows({Itys::int_ty()}, Itys::int_ty())}});
  Diagnostic d = call.blame("g", 1, arrows({Itys::int_ty()}, Itys::int_ty()));
  EXPECT_EQ(d.key, "arguments_order_suspect");
  EXPECT_EQ(slot(d, "sig"), "(Int -> Int) -> String -> \xe2\x80\xa6");
}

TEST(Blame, TupleArgumentIsACStyleCallWithoutBridges) {
  Ity pair_int = Itys::apps(named("Pair"), {Itys::int_ty(), Itys::int_ty()});
  // `fst` would bridge a pair to an Int: a C-style call still gets no bridges.
  TcEnv fns = env_of({{"fst", poly(2, arrows({Itys::apps(named("Pair"), {Itys::gen(0), Itys::gen(1)})}, Itys::gen(0)))}});
  CoreTerm tuple = Core::mk(Kind::Con{Sym("Pair"), {var("a", at(5, 5)), var("b", at(5, 8))}}, at(5, 4, 6));
  Call call("add", mono(arrows({Itys::int_ty(), Itys::int_ty()}, Itys::int_ty())), {{tuple, pair_int}}, fns);
  Diagnostic plain = call.failure("add", 1, Itys::int_ty());
  EXPECT_EQ(slot(attach_bridges(call.ctx, 0, fns, tuple, Itys::int_ty(), plain), "bridges"), "fst");
  Diagnostic d = call.blame("add", 1, Itys::int_ty());
  EXPECT_EQ(d.key, "call_c_style");
  EXPECT_EQ(slot(d, "callee"), "add");
  EXPECT_FALSE(slot(d, "bridges"));
}

TEST(Blame, StringForAListOfStringsProposesTheListWrapFirst) {
  Ity list_string = Itys::app(named("List"), Itys::string_ty());
  TcEnv fns = env_of({{"words", mono(arrows({Itys::string_ty()}, list_string))}});
  Call call("count", mono(arrows({list_string}, Itys::int_ty())), {{var("s", at(5, 4)), Itys::string_ty()}}, fns);
  Diagnostic d = call.blame("count", 1, list_string);
  EXPECT_EQ(d.key, "type_mismatch");
  EXPECT_EQ(slot(d, "bridges"), "[]|words");
  EXPECT_EQ(encode_bridges({{"[]", "Box"}, {"toInt"}}), "[] Box|toInt");
}

TEST(Blame, SharedParameterVariablePointsAtTheEarlierArgument) {
  Call call("same", poly(1, arrows({Itys::gen(0), Itys::gen(0)}, Itys::gen(0))),
            {{var("i", at(5, 4)), Itys::int_ty()}, {var("s", at(5, 6)), Itys::string_ty()}});
  Ity param = photo_of(call.ctx, call.callee)->params[0];
  ASSERT_TRUE(unify(call.ctx, call.args[0]->span, param, Itys::int_ty()).ok());  // the first argument fixed it
  Diagnostic d = call.blame("same", 2, param);
  EXPECT_EQ(d.key, "arg_same_type_as_other");
  EXPECT_EQ(slot(d, "other_n"), "1");
  ASSERT_EQ(label_keys(d), std::vector<std::string>{"expect_because_arg_same_type"});
  EXPECT_EQ(d.secondary[0].span, call.args[0]->span);
}

TEST(Blame, PrecedingArgumentsAreGatheredFromTheSpineInOrderWithoutHoles) {
  // `f {d} a {e} b c`: the values before `c` are a and b; the spine is the function part of
  // c's App node.
  auto app = [](CoreTerm f, CoreTerm x) { return Core::mk(Kind::App{f, x}, at(5, 0, 12)); };
  auto hole = [](int64_t h) { return Core::mk(Kind::DictHole{h}, at(5, 0, 1)); };
  CoreTerm a = var("a", at(5, 4)), b = var("b", at(5, 6));
  CoreTerm spine = app(app(app(app(var("f", at(5, 0)), hole(1)), a), hole(2)), b);
  std::vector<CoreTerm> got = Preceding_args::of_spine(spine.get()).gather();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].get(), a.get());
  EXPECT_EQ(got[1].get(), b.get());
  EXPECT_TRUE(Preceding_args::of_spine(hole(3).get()).gather().empty());  // no App: the first argument
  const std::vector<CoreTerm> held{b};
  std::vector<CoreTerm> again = Preceding_args(held).gather();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].get(), b.get());
}

TEST(Blame, DiagnosticWithoutCallMarksComesBackUnchanged) {
  Call call("f", mono(arrows({Itys::int_ty()}, Itys::int_ty())), {{var("s", at(5, 4)), Itys::string_ty()}});
  Diagnostic plain = unify(call.ctx, call.args[0]->span, Itys::int_ty(), Itys::string_ty()).error()[0];
  Diagnostic d = blame_call_argument(call.ctx, 0, call.scope, "f", 1, call.args, call.args[0], Itys::int_ty(),
                                     call.callee, plain);
  EXPECT_EQ(d.key, plain.key);
  EXPECT_EQ(d.slots, plain.slots);
}

TEST(Photos, FirstPhotoStaysAndWrittenCallsOnly) {
  Tcx ctx = new_ctx();
  TcEnv scope = env_of({{"f", mono(arrows({Itys::int_ty()}, Itys::int_ty()))}});
  CoreTerm made = var("f", Span::none);
  take_call_photo(ctx, scope, Sym("f"), made, {}, arrows({Itys::int_ty()}, Itys::int_ty()));
  EXPECT_EQ(photo_of(ctx, made), nullptr);
  CoreTerm written = var("f", at(2, 0));
  take_call_photo(ctx, scope, Sym("f"), written, {}, arrows({Itys::int_ty()}, Itys::int_ty()));
  take_call_photo(ctx, scope, Sym("f"), written, {}, arrows({Itys::char_ty(), Itys::char_ty()}, Itys::int_ty()));
  ASSERT_NE(photo_of(ctx, written), nullptr);
  EXPECT_EQ(photo_of(ctx, written)->params.size(), 1u);
}

// A head resolved by a direct lookup hands its candidate to the call's photo, which then makes
// no lookup of its own: the photo is settled as that lookup settles it. A polymorphic callee's
// type is fixed; a monomorphic one's, without a declared signature, is not, whether the name is
// top-level (a Direct candidate) or a local binder (a Binder one).
TEST(Photos, HeadCandidateSettlesThePhotoAsTheLookupDoes) {
  const Scheme m = mono(arrows({Itys::int_ty()}, Itys::int_ty()));
  const Scheme p = poly(1, arrows({Itys::gen(0)}, Itys::gen(0)));
  const std::tuple<const char*, Scheme, bool, CandKind, bool> cases[] = {
      {"m", m, true, CandKind::Direct, false},
      {"p", p, true, CandKind::Direct, true},
      {"m", m, false, CandKind::Binder, false},
      {"p", p, false, CandKind::Binder, true},
  };
  for (const auto& [name, scheme, top_level, kind, settled] : cases) {
    Tcx ctx = new_ctx();
    TcEnv scope = env_of({{name, scheme}});
    if (top_level) ctx->lexical_cells.set(Sym(name), scheme);
    Resolution r = resolve_name(ctx, scope, at(3, 0), Sym(name));
    const auto* b = std::get_if<Res::Bound>(&r);
    ASSERT_TRUE(b && b->cand.kind == kind) << name << " " << top_level;
    Ity t = instantiate(ctx, 0, scheme);
    CoreTerm looked = var(name, at(3, 0)), handed = var(name, at(4, 0));
    take_call_photo(ctx, scope, Sym(name), looked, {}, t);
    take_call_photo(ctx, scope, Sym(name), handed, {}, t, &b->cand);
    ASSERT_TRUE(photo_of(ctx, looked) && photo_of(ctx, handed)) << name << " " << top_level;
    EXPECT_EQ(photo_of(ctx, looked)->settled, settled) << name << " " << top_level;
    EXPECT_EQ(photo_of(ctx, handed)->settled, settled) << name << " " << top_level;
  }
}

// The index behind call photos: a hole is found from every unbound cell its type comes to
// reach, through links and row labels, and still after an undo; before the index is built,
// and without its log installed, every live hole is a candidate.
TEST(Photos, HolesReachTheCellsTheirTypesComeToHold) {
  Tcx ctx = new_ctx();
  auto cell = [](const Ity& t) { return std::get<It::IVar>(t->desc).cell; };
  auto reaching = [&](const Ity& v) {
    std::vector<int64_t> hs = holes_reaching(ctx, {cell(v)});
    std::sort(hs.begin(), hs.end());
    return hs;
  };
  const Cell_watch::Install watching(&hole_reach_log(ctx));
  Ity a = fresh_var(ctx, 0), b = fresh_var(ctx, 0), c = fresh_var(ctx, 0);
  Ity h1 = register_dict_hole(ctx, 0, 901, at(1, 0));
  Irow row = fresh_row_var(ctx, 0);
  Ity h2 = register_dict_hole(ctx, 0, 902, at(1, 2));
  // The first question walks every live hole; the second builds the index.
  EXPECT_EQ(reaching(a), (std::vector<int64_t>{901, 902}));
  EXPECT_TRUE(reaching(a).empty());

  cell(h1)->set(Link{Itys::dict(Sym("Num"), {a})});
  cell(h2)->set(Link{Itys::dict(Sym("Run"), {Itys::comp(row, Itys::int_ty())})});
  EXPECT_EQ(reaching(a), std::vector<int64_t>{901});
  cell(a)->set(Link{Itys::arrow(b, Itys::int_ty())});
  EXPECT_EQ(reaching(b), std::vector<int64_t>{901});
  std::get<Ir::RVar>(row->desc).cell->set(RLink{Itys::extend(Itys::app(named("Throw"), b), Itys::empty_row())});
  EXPECT_EQ(reaching(b), (std::vector<int64_t>{901, 902}));

  {  // linked in a trial, then undone: b is unbound again and still reached
    Cell_trail trail;
    trail.install();
    cell(b)->set(Link{c});
    EXPECT_EQ(reaching(c), (std::vector<int64_t>{901, 902}));
    trail.undo_into(nullptr);
  }
  EXPECT_EQ(reaching(b), (std::vector<int64_t>{901, 902}));  // every live hole, then built again
  EXPECT_EQ(reaching(b), (std::vector<int64_t>{901, 902}));
  EXPECT_TRUE(reaching(c).empty());

  release_dict_hole(ctx, 902);
  {
    const Cell_watch::Install elsewhere(nullptr);
    EXPECT_EQ(reaching(c), std::vector<int64_t>{901});  // no log: every live hole
  }
}

// A cell is under obligation while some live hole's obligation takes it as an argument: the
// same answer from the pass over every hole (first question) and from the index (later ones),
// through links, a trial undone, and a hole released.
TEST(Photos, UnderObligationFollowsTheArgumentsOfLiveHoles) {
  Tcx ctx = new_ctx();
  auto cell = [](const Ity& t) { return std::get<It::IVar>(t->desc).cell; };
  auto under = [&](const Ity& v) {
    const bool first = under_obligation(ctx, cell(v));
    EXPECT_EQ(under_obligation(ctx, cell(v)), first);
    return first;
  };
  const Cell_watch::Install watching(&hole_reach_log(ctx));
  Ity a = fresh_var(ctx, 0), b = fresh_var(ctx, 0), c = fresh_var(ctx, 0), d = fresh_var(ctx, 0);
  Ity h1 = register_dict_hole(ctx, 0, 911, at(1, 0));
  Ity h2 = register_dict_hole(ctx, 0, 912, at(1, 2));
  EXPECT_TRUE(under(h1));  // a hole's own variable
  cell(h1)->set(Link{Itys::dict(Sym("Num"), {a})});
  cell(h2)->set(Link{Itys::dict(Sym("Show"), {Itys::app(named("List"), d)})});
  EXPECT_TRUE(under(a));
  EXPECT_FALSE(under(d));  // reached, but inside an argument
  EXPECT_FALSE(under(b));
  cell(a)->set(Link{b});
  EXPECT_FALSE(under(a));  // linked
  EXPECT_TRUE(under(b));
  {  // linked in a trial, then undone
    Cell_trail trail;
    trail.install();
    cell(b)->set(Link{c});
    EXPECT_TRUE(under(c));
    EXPECT_FALSE(under(b));
    trail.undo_into(nullptr);
  }
  EXPECT_TRUE(under(b));
  EXPECT_FALSE(under(c));
  release_dict_hole(ctx, 911);
  EXPECT_FALSE(under(b));
}

// An interface environment where Show has an implementation for Int only.
IfaceEnv show_env() {
  IfaceEnv env = Core::empty_iface_env();
  env.interfaces.set(Sym("Show"), InterfaceInfo{Sym("Show"), {Sym("a")}, {}, {}, {}, {}});
  ImplInfo impl;
  impl.iface = Sym("Show");
  impl.head_sigs = {Sym("Int")};
  impl.dict_name = Sym("$dShowInt");
  impl.head_types = {Core::ty_int()};
  env.impls.set(Sym(Core::impl_key("Show", {"Int"})), impl);
  return env;
}

struct Woken {
  Tcx ctx = Tcx::create(Core::empty_data_env(), show_env());
  Span hole_span = at(3, 4);
  Ity a;
  Woken() {
    globals().bind_hook = &wake_obligations;
    Ity h = register_dict_hole(ctx, 0, 7, hole_span);
    a = fresh_var(ctx, 0);
    EXPECT_TRUE(unify(ctx, hole_span, h, Itys::dict(Sym("Show"), {a})).ok());  // still open: relayed to a
  }
  ~Woken() { globals().reset(); }
};

TEST(WakeObligations, InitInstallsTheHook) {
  init();
  EXPECT_EQ(globals().bind_hook, &wake_obligations);
  globals().reset();
}

TEST(WakeObligations, BindingToATypeWithoutImplementationFailsThere) {
  Woken w;
  int a_id = std::get<Unbound>(std::get<It::IVar>(w.a->desc).cell->state).id;
  ASSERT_TRUE(w.ctx->waiting_obligations.contains(a_id));
  Span binding = at(9, 2);
  auto r = unify(w.ctx, binding, w.a, named("T"));
  ASSERT_FALSE(r.ok());
  const Diagnostic& d = r.error()[0];
  EXPECT_EQ(d.key, "no_implementation");
  EXPECT_EQ(d.primary.span, w.hole_span);
  EXPECT_EQ(d.slots, (Slots{{"iface", "Show"}, {"type", "T"}}));
  ASSERT_EQ(label_keys(d), std::vector<std::string>{"obligation_fixed_here"});
  EXPECT_EQ(d.secondary[0].span, binding);
  EXPECT_FALSE(w.ctx->waiting_obligations.contains(a_id));
}

// Bound to another variable, an obligation is only relayed; it is refuted at the binding that
// makes it ground, whichever variable of the chain ends it, with the holes of both variables.
TEST(WakeObligations, RelayedAlongVariablesUntilOneIsBoundToAType) {
  Woken w;
  Ity b = fresh_var(w.ctx, 0);
  Ity c = fresh_var(w.ctx, 0);
  Span other = at(4, 1);
  Ity h = register_dict_hole(w.ctx, 0, 8, other);
  EXPECT_TRUE(unify(w.ctx, other, h, Itys::dict(Sym("Show"), {c})).ok());
  EXPECT_TRUE(unify(w.ctx, at(5, 1), w.a, b).ok());
  EXPECT_TRUE(unify(w.ctx, at(6, 1), b, c).ok());
  auto r = unify(w.ctx, at(9, 2), w.a, named("T"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()[0].key, "no_implementation");
  EXPECT_EQ(r.error()[0].primary.span, w.hole_span);  // the older hole first
  EXPECT_TRUE(w.ctx->waiting_obligations.empty());
}

TEST(WakeObligations, ImplementedTypeAndEagerOffPassQuietly) {
  Woken ok;
  EXPECT_TRUE(unify(ok.ctx, at(9, 2), ok.a, Itys::int_ty()).ok());
  EXPECT_TRUE(ok.ctx->waiting_obligations.empty());
  Woken off;
  off.ctx->wake_eagerly = false;
  size_t before = off.ctx->waiting_obligations.size();
  EXPECT_TRUE(unify(off.ctx, at(9, 2), off.a, named("T")).ok());
  EXPECT_EQ(off.ctx->waiting_obligations.size(), before);
}

TEST(WakeObligations, ActiveCallAndFunctionTypesAreLeftAlone) {
  Woken active;
  auto photo = std::make_shared<CallPhoto>();
  photo->obligations.push_back(*active.ctx->dict_holes.find(7));
  auto r = with_active_reqs(active.ctx, photo.get(), [&] { return unify(active.ctx, at(9, 2), active.a, named("T")); });
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(active.ctx->active_requirements.empty());
  Woken fn;
  EXPECT_TRUE(unify(fn.ctx, at(9, 2), fn.a, arrows({Itys::int_ty()}, named("T"))).ok());
}

TEST(Sections, RightSectionGetsItsLambdaAtTheSectionSpan) {
  errors::Render::register_source("t.zorv", "x = (+ 1)\ny = (1 -)\n");
  Tcx ctx = new_ctx();
  Span inner = at(1, 20);
  ctx->section_pairs.set(inner, SectionInfo{at(1, 4, 5), at(1, 5), at(1, 7), false});
  Diagnostic d = unify(ctx, inner, Itys::lazy(Itys::int_ty()), Itys::int_ty()).error()[0];
  Diagnostic s = section_subject(ctx, d);
  EXPECT_EQ(slot(s, "lambda"), "\\x -> x + 1");
  EXPECT_EQ(slot(s, "mode_note_key"), "note_lazy_mode_lambda");
  EXPECT_EQ(slot(s, "name"), "(+ 1)");
  EXPECT_EQ(s.primary.span, at(1, 4, 5));
  // A left section whose operator is at fault: the operand supplies the first parameter.
  Span op = Span{Sym("t.zorv"), {17, 2, 7}, {18, 2, 7}, 0};
  ctx->section_pairs.set(op, SectionInfo{Span{Sym("t.zorv"), {14, 2, 4}, {19, 2, 9}, 0}, op,
                                         Span{Sym("t.zorv"), {15, 2, 5}, {16, 2, 5}, 0}, true});
  Ity f1 = arrows({Itys::int_ty(), Itys::int_ty()}, Itys::int_ty());
  Ity f2 = arrows({Itys::int_ty(), Itys::int_ty()}, Itys::lazy(Itys::int_ty()));
  Diagnostic left = section_subject(ctx, unify(ctx, op, f1, f2).error()[0]);
  EXPECT_EQ(slot(left, "expected"), "Int -> Int");
  EXPECT_EQ(slot(left, "lambda"), "\\x -> 1 - x");
  errors::Render::clear_source("t.zorv");
}

TEST(Sections, DropFirstParam) {
  const std::pair<const char*, const char*> cases[] = {
      {"Int -> Bool -> Char", "Bool -> Char"},
      {"(Int -> Int) -> List Int -> Bool", "List Int -> Bool"},
      {"List Int", "List Int"},
      {"Maybe (a -> b)", "Maybe (a -> b)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(drop_first_param(in), out) << in;
}

TEST(Notation, ConstructorFunctionNeedsItsBindersAsTheLastFields) {
  auto lam = [](const char* x, CoreTerm body) {
    return Core::mk(Kind::Lam{CoreBinder{Sym(x), Binder_origin::field_param(0)}, std::nullopt, body});
  };
  auto con = [](std::vector<const char*> fields) {
    std::vector<CoreTerm> args;
    for (const char* f : fields) args.push_back(var(f, Span::none));
    return Core::mk(Kind::Con{Sym("Box3"), args});
  };
  TcEnv env = env_of({{"k", Scheme{0, 0, {}, Itys::int_ty(), Binder_origin::field_param(0)}}});
  EXPECT_TRUE(con_fn_level(env, lam("a", lam("b", con({"k", "a", "b"})))).has_value());
  EXPECT_FALSE(con_fn_level(env, lam("a", lam("b", con({"k", "b", "a"})))).has_value());
  EXPECT_FALSE(con_fn_level(env, con({"k"})).has_value());
}

TEST(Notation, FunctionGivenForAValueGetsItsNote) {
  Tcx ctx = new_ctx();
  CoreTerm f = var("f", at(4, 2));
  ctx->node_types.set(f->span, arrows({Itys::char_ty()}, Itys::int_ty()));
  auto r = unify(ctx, f->span, Itys::int_ty(), named("Bool"));
  ASSERT_EQ(slot(r.error()[0], "got_note_key"), "note_none");
  auto noted = notation_function_note(ctx, 1, f, Itys::int_ty(), r);
  EXPECT_EQ(noted.error()[0].slots.front(), (std::pair<std::string, std::string>{"got_note_key", "note_function_missing_arg"}));
  EXPECT_EQ(slot(notation_function_note(ctx, 1, f, named("Bool"), r).error()[0], "got_note_key"), "note_function");
  EXPECT_EQ(slot(notation_function_note(ctx, 3, f, named("Bool"), r).error()[0], "got_note_key"), "note_none");
}

TEST(Notation, PreludeApplicationOperatorIsRewrittenAndAProgramsOwnIsNot) {
  Tcx ctx = new_ctx();
  Scheme pipe = poly(2, arrows({Itys::gen(0), arrows({Itys::gen(0)}, Itys::gen(1))}, Itys::gen(1)));
  TcEnv prelude = env_of({{"|>", pipe}});
  ctx->prelude_segments = prelude;
  set_scope_floor(ctx, prelude);
  auto written = [&](Span op_span) {
    CoreTerm op = var("|>", op_span);
    return Core::mk(Kind::App{Core::mk(Kind::App{op, var("x", at(2, 0))}, at(2, 0, 4)), var("f", at(2, 5))}, at(2, 0, 6));
  };
  ctx->application_notations.set(at(2, 2), NotationOp{Sym("|>"), true});
  CoreTerm call = written(at(2, 2));
  rewrite_application_notation(ctx, prelude, call);
  const auto* app = std::get_if<Kind::App>(&call->kind);
  ASSERT_TRUE(app);
  EXPECT_EQ(std::get<Kind::Var>(app->fn->kind).name, Sym("f"));
  EXPECT_EQ(std::get<Kind::Var>(app->arg->kind).name, Sym("x"));
  EXPECT_EQ(ctx->notation_rewrites.size(), 1u);
  // A program that defines its own operator keeps its call as written.
  TcEnv own = prelude.push({Sym("|>"), pipe});
  set_scope_floor(ctx, own);
  ctx->lexical_cells.set(Sym("|>"), pipe);
  EXPECT_FALSE(application_notation(ctx, own, written(at(2, 2))).has_value());
}

TEST(Ranges, InfiniteRangeNeedsEnumFrom) {
  Tcx ctx = new_ctx();
  EXPECT_TRUE(infinite_range_needs_lazylist(ctx, {}, at(1, 0), false).ok());
  auto r = infinite_range_needs_lazylist(ctx, {}, at(1, 0), true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()[0].key, "infinite_range_needs_lazylist");
  TcEnv with = env_of({{"enumFrom", poly(1, arrows({Itys::gen(0)}, Itys::app(named("List"), Itys::gen(0))))}});
  EXPECT_TRUE(infinite_range_needs_lazylist(ctx, with, at(1, 0), true).ok());
}

TEST(Twins, AlphaEqualityUpToLaziness) {
  Tcx ctx = new_ctx();
  Ity a = fresh_var(ctx, 0), b = fresh_var(ctx, 0), c = fresh_var(ctx, 0);
  EXPECT_FALSE(alpha_equal(false, arrows({a}, b), arrows({c}, c)));
  EXPECT_TRUE(alpha_equal(false, arrows({a}, b), arrows({b}, c)));
  EXPECT_TRUE(alpha_equal(true, Itys::lazy(Itys::int_ty()), Itys::int_ty()));
  EXPECT_FALSE(alpha_equal(false, Itys::lazy(Itys::int_ty()), Itys::int_ty()));
}

TEST(Twins, SearchLeavesIdsAndFamilyHolesAsFound) {
  IfaceEnv env = Core::empty_iface_env();
  env.interfaces.set(Sym("Container"), InterfaceInfo{Sym("Container"), {Sym("c")}, {}, {}, {{Sym("Elem"), 1}}, {}});
  Tcx ctx = Tcx::create(Core::empty_data_env(), env);
  ASSERT_TRUE(ctx->has_families);
  auto elem = [](Ity t) { return Itys::app(named("Elem"), t); };
  TcEnv fns = env_of({
      {"first", poly(1, arrows({Itys::gen(0)}, elem(Itys::gen(0))))},
      {"firstLazy", poly(1, arrows({Itys::lazy(Itys::gen(0))}, elem(Itys::gen(0))))},
      {"aLazy", poly(1, arrows({Itys::gen(0)}, Itys::lazy(elem(Itys::gen(0)))))},
      {"same", poly(1, arrows({Itys::gen(0)}, elem(Itys::gen(0))))},
  });
  fresh_var(ctx, 0);
  int ids = ctx->next_id;
  size_t holes = ctx->family_holes.size();
  EXPECT_EQ(mode_twins(ctx, 0, fns, "first"), (std::vector<std::string>{"aLazy", "firstLazy"}));
  EXPECT_EQ(ctx->next_id, ids);
  EXPECT_EQ(ctx->family_holes.size(), holes);
  // A laziness mismatch reported for an argument of `first` names them, joined by a space.
  auto r = attach_mode_twins(ctx, 0, fns, "first", unify(ctx, at(1, 0), Itys::lazy(Itys::int_ty()), Itys::int_ty()));
  EXPECT_EQ(slot(r.error()[0], "mode_twins"), "aLazy firstLazy");
}

TEST(Catalogue, BlameMessagesReadAsSentences) {
  Ity rep = arrows({Itys::int_ty(), Itys::string_ty()}, Itys::string_ty());
  Call call("rep", mono(rep), {{var("s", at(5, 4)), Itys::string_ty()}, {var("n", at(5, 6)), Itys::int_ty()}});
  Diagnostic d = call.blame("rep", 1, Itys::int_ty());
  errors::Catalog en = errors::Catalog::load(errors::Locale::En).value();
  errors::Catalog::set_detail(en, errors::DetailLevel::Beginner);
  EXPECT_EQ(errors::Catalog::render_message(en, d),
            "This argument of `rep` has type `String`, but the program expects `Int` here. Another parameter of "
            "`rep` does take a `String`: the arguments may be in the wrong order. `rep` has the type `Int -> String "
            "-> \xe2\x80\xa6`.");
}

TEST(Catalogue, EveryReasonOfTheBlameFillsTheMismatchSentence) {
  // The reason labels the blame of an argument can put first, with their slots; each becomes
  // the mismatch's `because` part, which the catalogue must know in both languages.
  const std::vector<std::pair<const char*, Slots>> labels = {
      {"expect_because_arg", {{"expected", "Int"}, {"param", "Int"}, {"callee", "f"}, {"n", "1"}}},
      {"expect_because_sig", {{"expected", "Int"}, {"param", "Int"}, {"callee", "f"}, {"sig", "Int -> Int"}}},
      {"expect_because_arg_declared", {{"expected", "Int"}, {"callee", "f"}, {"n", "1"}, {"declared", "a"}}},
      {"expect_because_call_result",
       {{"expected", "Int"}, {"param", "Int"}, {"callee", "f"}, {"n", "1"}, {"result", "Int"}}},
      {"expect_because_arg_same_type", Origin::same_type_slots("f", 2, 1, "Int")},
  };
  Call call("f", mono(arrows({Itys::int_ty()}, Itys::int_ty())), {{var("s", at(5, 4)), Itys::string_ty()}});
  Diagnostic plain = call.failure("f", 1, Itys::int_ty());
  for (errors::Locale locale : {errors::Locale::En, errors::Locale::Fr}) {
    errors::Catalog cat = errors::Catalog::load(locale).value();
    for (errors::DetailLevel level : {errors::DetailLevel::Beginner, errors::DetailLevel::Full}) {
      errors::Catalog::set_detail(cat, level);
      for (const auto& [key, slots] : labels) {
        Diagnostic d = plain;
        d.secondary = {Diagnostic::labelled(call.callee->span, "", key, slots)};
        d.slots = set_slots(d.slots, because_slots_of_secondary(call.ctx, d.secondary));
        std::string text = errors::Catalog::render_message(cat, d);
        EXPECT_EQ(text.find('{'), std::string::npos) << key << ": " << text;
      }
    }
  }
}

}  // namespace
}  // namespace zorv::explain_test
