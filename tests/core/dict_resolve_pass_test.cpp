// Dictionary resolution: outcomes, diagnostics (key, slots, line) in walk order, filters,
// overrides, collectors, and implementations whose context asks for themselves.
#include <gtest/gtest.h>

#include "core/core_dump.h"
#include "core/dict_resolve.h"
#include "core_builders.h"

namespace zorv::dict_resolve_pass_test {
namespace {

using namespace core_test;
using namespace Dict_resolve;

CoreType I() { return Core::ty_int(); }
CoreType T(const char* head, std::vector<CoreType> args = {}) { return Core::ty_apps(tnamed(head), args); }
CoreType D(const char* iface, std::vector<CoreType> args) { return Core::ty(Ty::Dict{Sym(iface), std::move(args)}); }

void add_impl(IfaceEnv& env, const char* iface, std::vector<CoreType> heads, const char* dict,
              std::vector<std::pair<Sym, std::vector<Sym>>> context = {}) {
  ImplInfo impl;
  impl.iface = Sym(iface);
  std::vector<std::string> sigs;
  for (const auto& h : heads) sigs.push_back(Core::impl_sig(h));
  for (const auto& s : sigs) impl.head_sigs.push_back(Sym(s));
  impl.dict_name = Sym(dict);
  impl.context = std::move(context);
  impl.head_types = std::move(heads);
  env.impls.set(Sym(Core::impl_key(iface, sigs)), impl);
}

CoreTerm hole(int64_t n, int line) { return Core::mk(Kind::DictHole{n}, line_span(line)); }

IfaceEnv sample_env() {
  IfaceEnv env = Core::empty_iface_env();
  add_impl(env, "Show", {I()}, "$dict_Show_Int");
  add_impl(env, "Show", {tvar("a")}, "$dict_Show_any");
  add_impl(env, "C", {T("List", {tvar("a")})}, "$dict_C_List");
  add_impl(env, "C", {T("List", {T("Maybe", {tvar("b")})})}, "$dict_C_List_Maybe");
  add_impl(env, "P", {T("Two", {tvar("a"), I()})}, "$dict_P_a_Int");
  add_impl(env, "P", {T("Two", {I(), tvar("b")})}, "$dict_P_Int_b");
  add_impl(env, "Eq", {T("List", {tvar("a")})}, "$dict_Eq_List", {{Sym("Eq"), {Sym("a")}}});
  add_impl(env, "Loop", {tvar("a")}, "$dict_Loop_any", {{Sym("Loop"), {Sym("a")}}});
  add_impl(env, "Grow", {tvar("a")}, "$dict_Grow_any", {{Sym("Grow"), {Sym("a")}}});
  add_impl(env, "Over", {I()}, "$dict_Over_Int$ovr");
  env.overrides.set(Sym("$dict_Over_Int$ovr"), Sym("$dict_Over_Int"));
  env.overrides.set(Sym("$a"), Sym("$b"));
  env.overrides.set(Sym("$b"), Sym("$a"));
  return env;
}

std::string dump_dict(const DictOutcome& o) {
  if (const auto* f = std::get_if<Outcome::Found>(&o)) {
    std::function<std::string(const DictTerm&)> text = [&](const DictTerm& d) {
      std::string s = d.head.str();
      for (const auto& a : d.args) s += "(" + text(a) + ")";
      return s;
    };
    return text(f->dict);
  }
  if (const auto* a = std::get_if<Outcome::Ambiguous>(&o)) {
    std::string s = "ambiguous " + a->report.types + ":";
    for (const auto& c : a->report.candidates) s += " [" + c + "]";
    return s;
  }
  return "none";
}

TEST(DictResolve, Outcomes) {
  IfaceEnv env = sample_env();
  std::vector<DictAssumption> eq_a = {{Sym("Eq"), {tvar("a")}, Sym("$dict_Eq_0")}};
  struct Case {
    const char* iface;
    std::vector<CoreType> wanted;
    std::vector<DictAssumption> assumptions;
    const char* expected;
  };
  std::vector<Case> cases = {
      {"Show", {I()}, {}, "$dict_Show_Int"},
      {"C", {T("List", {T("Maybe", {I()})})}, {}, "$dict_C_List_Maybe"},
      {"P", {T("Two", {I(), I()})}, {}, "ambiguous Two Int Int: [P (Two Int b)] [P (Two a Int)]"},
      {"Eq", {tvar("a")}, eq_a, "$dict_Eq_0"},
      {"Eq", {T("List", {tvar("a")})}, eq_a, "$dict_Eq_List($dict_Eq_0)"},
      {"Loop", {I()}, {}, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_dict(resolve_dict(env, Sym(c.iface), c.wanted, c.assumptions)), c.expected);
}

TEST(DictResolve, EveryContextDepthEndsCleanly) {
  // Grow a asks for Grow a again: a requirement already on the path has no candidate. An
  // implementation asking for an ever larger type stops at the depth bound.
  IfaceEnv env = Core::empty_iface_env();
  add_impl(env, "Big", {tvar("a")}, "$dict_Big_any", {{Sym("Big"), {Sym("b")}}});
  ImplInfo& big = *env.impls.find(Sym(Core::impl_key("Big", {"_"})));
  big.context = {{Sym("Big"), {Sym("a")}}};
  // Wrap the wanted type once per level: Big (Box (Box ... Int)). Each level of the bound
  // reads the type once: a type 100,000 deep ends as quickly as a shallow one.
  add_impl(env, "Deep", {T("Box", {tvar("a")})}, "$dict_Deep_Box", {{Sym("Deep"), {Sym("a")}}});
  for (int depth : {10, 100, 1000, 100000}) {
    CoreType t = I();
    for (int i = 0; i < depth; ++i) t = T("Box", {t});
    EXPECT_EQ(dump_dict(resolve_dict(env, Sym("Deep"), {t}, {})), "none") << depth;
  }
  EXPECT_EQ(dump_dict(resolve_dict(env, Sym("Big"), {I()}, {})), "none");
}

std::vector<std::string> described(const std::vector<Diagnostic>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) {
    std::string s = d.code + " " + d.key;
    for (const auto& [k, v] : d.slots) s += " " + k + "=" + v;
    s += " @" + std::to_string(d.primary.span.start.line);
    out.push_back(s);
  }
  return out;
}

TEST(DictResolve, DiagnosticsInWalkOrder) {
  IfaceEnv env = sample_env();
  add_impl(env, "FromNat", {I()}, "$dict_FromNat_Int");
  ResolveInput in;
  in.holes = {{1, D("Show", {I()})},
              {2, D("P", {T("Two", {I(), I()})})},
              {3, D("Loop", {I()})},
              {4, D("Empty", {})},
              {5, D("Show", {I()})},  // not in the program
              {6, D("FromNat", {Core::ty_string()})},
              {7, D("Zap", {I()})},
              {8, D("Zap", {Core::ty_arrow(I(), I())})},
              {9, D("Zap", {Core::ty_arrow(I(), I())})},
              {10, D("Over", {I()})}};
  in.tuple_call_holes = {9};
  in.instance_holes = {10};
  // Arguments are visited before functions: the last argument first.
  CoreTerm program = var("f");
  for (int n : {10, 9, 8, 7, 6, 4, 3, 2, 1}) program = app(program, hole(n, n == 7 ? 6 : n == 9 ? 8 : n));
  auto [out, diags] = resolve(env, in, program);
  EXPECT_EQ(described(diags),
            (std::vector<std::string>{
                "E0200 ambiguous_instances iface=P type=Two Int Int candidates=P (Two Int b)`, `P (Two a Int) @2",
                "E0200 no_implementation iface=Loop type=Int @3",
                "E0100 dict_hole_escaped_resolution @4",
                "E0200 numeric_literal_expected_string iface=FromNat type=String @6",
                "E0200 no_implementation_on_tuple_c_call iface=Zap type=Int -> Int @8",
            }));
  std::string d = Core_dump::dump(out, {false, 1000});
  EXPECT_NE(d.find("(Var $dict_Show_Int)"), std::string::npos);
  EXPECT_NE(d.find("(Var $dict_Over_Int)"), std::string::npos);
  EXPECT_EQ(original_dict(env, Sym("$a")), Sym("$a"));  // a cycle stops after entries + 1 steps
  // Judged without rewriting (`check`), the same holes fail with the same messages, whether
  // the holes are numbered from 0 or far beyond their count. Beside them: a hole resolved by
  // its instance, a second Show Int (found again), one the input does not list and an
  // unnumbered one, both escaped.
  for (const int64_t from : {int64_t{0}, int64_t{1000000000}}) {
    ResolveInput judged;
    for (const auto& [n, t] : in.holes) judged.holes.emplace_back(n + from, t);
    judged.holes.emplace_back(11 + from, D("Show", {I()}));
    for (int64_t n : in.tuple_call_holes) judged.tuple_call_holes.push_back(n + from);
    for (int64_t n : in.instance_holes) judged.instance_holes.push_back(n + from);
    judged.instance_resolutions = {{12 + from, Sym("$dict_given")}};
    CoreTerm walked = var("f");
    for (int64_t n : {int64_t{-1}, 13 + from, 12 + from, 11 + from})
      walked = app(walked, hole(n, static_cast<int>(n < 0 ? 14 : n - from)));
    for (int n : {10, 9, 8, 7, 6, 4, 3, 2, 1}) walked = app(walked, hole(n + from, n == 7 ? 6 : n == 9 ? 8 : n));
    const std::vector<std::string> rewritten = described(resolve(env, judged, walked).second);
    EXPECT_EQ(rewritten.size(), 7u) << from;
    EXPECT_EQ(described(diagnose(env, judged, walked)), rewritten) << from;
  }
}

TEST(DictResolve, FailureKeys) {
  // Sh has implementations for Int and List Int only; Pretty extends Show, and `show` is both
  // Show's method and a definition asking for Pretty.
  IfaceEnv env = Core::empty_iface_env();
  add_impl(env, "Sh", {I()}, "$dict_Sh_Int");
  add_impl(env, "Sh", {T("List", {I()})}, "$dict_Sh_List_Int");
  InterfaceInfo show;
  show.name = Sym("Show");
  InterfaceInfo pretty;
  pretty.name = Sym("Pretty");
  pretty.superclasses = {Sym("Show")};
  env.interfaces.set(show.name, show);
  env.interfaces.set(pretty.name, pretty);
  env.methods.set(Sym("show"), Sym("Show"));
  env.constraints.set(Sym("show"), {{Sym("Pretty"), Sym("$dict_Pretty_0")}});
  CoreType rigid = tnamed("$sk3$a");
  struct Case {
    const char* what;
    CoreType wanted;
    std::optional<UndeterminedInfo> undetermined;
    const char* head;  // the spine's head variable
    std::string expected;
  };
  std::vector<Case> cases = {
      {"a definition named like a method asks for a narrower interface", D("Pretty", {I()}), std::nullopt, "show",
       "E0200 no_implementation_method_shadow iface=Pretty type=Int method=show method_iface=Show @1"},
      {"all wanted types undetermined", D("Sh", {tvar("a")}), UndeterminedInfo{{Sym("a")}, std::nullopt}, "f",
       "E0200 no_implementation_undetermined iface=Sh type=_ @1"},
      {"part of the wanted type undetermined", D("Sh", {T("List", {tvar("a")})}),
       UndeterminedInfo{{Sym("a")}, std::nullopt}, "f", "E0200 no_implementation_undetermined_partial iface=Sh type=List _ @1"},
      {"undetermined in a binding without signature", D("Sh", {tvar("a")}), UndeterminedInfo{{Sym("a")}, Sym("g")},
       "f", "E0200 undecided_binding_type fn=g @1"},
      {"a rigid signature variable needs a constraint", D("Sh", {rigid}), std::nullopt, "f",
       "E0200 no_implementation_needs_constraint iface=Sh type=a @1"},
  };
  for (const Case& c : cases) {
    ResolveInput in;
    in.holes = {{1, c.wanted}};
    if (c.undetermined) in.undetermined = {{1, *c.undetermined}};
    auto [out, diags] = resolve(env, in, app(var(c.head), hole(1, 1)));
    EXPECT_EQ(described(diags), std::vector<std::string>{c.expected}) << c.what;
    // Judged without rewriting (`check`), where the shadowed methods are only noted once a
    // hole fails, the message is the same.
    EXPECT_EQ(described(diagnose(env, in, app(var(c.head), hole(1, 1)))), std::vector<std::string>{c.expected})
        << c.what << " (judged)";
  }
}

TEST(DictResolve, DictionaryTakingItselfBecomesRecursive) {
  // A defaulted method takes the dictionary it belongs to: `$dict_Show_Int` holds
  // `$dm_show <hole>`, and the hole resolves to `$dict_Show_Int` itself. Before resolution
  // no dependency order saw that reference, so the group must turn recursive here; a group
  // whose hole resolves elsewhere stays as it was.
  IfaceEnv env = sample_env();
  ResolveInput in;
  in.holes = {{1, D("Show", {I()})}, {2, D("Show", {I()})}};
  auto group = [](const char* name, CoreTerm rhs) { return BindingGroup{false, {binding(name, std::move(rhs))}}; };
  CoreTerm program = Core::mk(Kind::LetTop{{group("$dict_Show_Int", con("$MkDict_Show", {app(var("$dm_show"), hole(1, 1))})),
                                            group("main", app(var("show"), hole(2, 2)))},
                                           var("main")});
  auto [out, diags] = resolve(env, in, program);
  EXPECT_TRUE(diags.empty());
  const auto& groups = std::get<Kind::LetTop>(out->kind).groups;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_TRUE(groups[0].recursive);
  EXPECT_FALSE(groups[1].recursive);
  EXPECT_NE(Core_dump::dump(out, {false, 1000}).find("(Var $dict_Show_Int)"), std::string::npos);
}

TEST(DictResolve, AProgramHandedOverLetsItsOldTreesGoAndResolvesAlike) {
  // The same program resolved while its caller keeps it (a new tree, the old one untouched)
  // and handed over (rewritten in place, each binding's old tree let go once replaced): the
  // two results print alike, nested groups and the group that turns recursive included.
  IfaceEnv env = sample_env();
  ResolveInput in;
  in.holes = {{1, D("Show", {I()})}, {2, D("Show", {I()})}};
  auto group = [](const char* name, CoreTerm rhs) { return BindingGroup{false, {binding(name, std::move(rhs))}}; };
  auto make = [&](CoreTerm& main_rhs) {
    main_rhs = app(var("show"), hole(2, 2));
    CoreTerm inner = Core::mk(Kind::LetTop{{group("main", main_rhs)}, var("main")});
    return Core::mk(Kind::LetTop{{group("$dict_Show_Int", con("$MkDict_Show", {app(var("$dm_show"), hole(1, 1))}))},
                                 inner});
  };
  CoreTerm kept_rhs;
  const CoreTerm kept = make(kept_rhs);
  const std::string before = Core_dump::dump(kept, {false, 1000});
  auto [from_kept, kept_diags] = resolve(env, in, kept);
  EXPECT_TRUE(kept_diags.empty());
  EXPECT_EQ(Core_dump::dump(kept, {false, 1000}), before);
  EXPECT_NE(from_kept.get(), kept.get());

  CoreTerm given_rhs;
  CoreTerm given = make(given_rhs);
  const TermNode* given_root = given.get();
  auto [from_given, given_diags] = resolve(env, in, std::move(given));
  EXPECT_TRUE(given_diags.empty());
  EXPECT_EQ(from_given.get(), given_root);
  EXPECT_EQ(given_rhs->rc_count(), 1) << "the old right-hand side is still held by the program";
  EXPECT_EQ(kept_rhs->rc_count(), 2);
  EXPECT_EQ(Core_dump::dump(from_given, {false, 1000}), Core_dump::dump(from_kept, {false, 1000}));
  EXPECT_TRUE(std::get<Kind::LetTop>(from_given->kind).groups[0].recursive);
}

TEST(DictResolve, CollectorSetsAsideSilently) {
  IfaceEnv env = sample_env();
  Collector collected;
  ResolveInput in;
  in.collector = &collected;
  in.holes = {{1, D("Loop", {I()})}, {2, D("P", {T("Two", {I(), I()})})}};
  auto [out, diags] = resolve(env, in, app(app(var("f"), hole(1, 1)), hole(2, 2)));
  EXPECT_TRUE(diags.empty());
  ASSERT_EQ(collected.size(), 2u);
  EXPECT_EQ(collected[0].first, Sym("P"));
  EXPECT_EQ(holes_under_heads([](Sym s) { return s == Sym("f"); }, out), (std::set<int64_t>{1, 2}));
}

// With a filter, the collector takes only what it accepts (requirements on the variable `a`
// here, as `:type` keeps the constraints of its line's variables); the rest fail as usual.
TEST(DictResolve, CollectorTakesOnlyWhatItsFilterAccepts) {
  IfaceEnv env = sample_env();
  Collector collected;
  ResolveInput in;
  in.collector = &collected;
  in.collects = [](const std::vector<CoreType>& types) { return !free_ty_vars(types[0]).empty(); };
  in.holes = {{1, D("Num", {tvar("a")})}, {2, D("Num", {I()})}};
  auto [out, diags] = resolve(env, in, app(app(var("f"), hole(1, 1)), hole(2, 2)));
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_EQ(Core::pp_ty(collected[0].second[0]), "a");
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].primary.span.start.line, 2);
}

}  // namespace
}  // namespace zorv::dict_resolve_pass_test
