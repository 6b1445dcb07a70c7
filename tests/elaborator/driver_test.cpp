// The declaration driver across units (the state one unit leaves for the next), the
// wrapping of top-level groups, and how a handler clause's operation name is resolved.
#include <gtest/gtest.h>

#include <map>

#include "core/con_key.h"
#include "core/core_dump.h"
#include "elab_fixture.h"
#include "elaborator/constraints.h"
#include "elaborator/elaborator.h"
#include "elaborator/name_scope.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "syntax_def/syntax_def.h"

namespace zorv::elab_test {
namespace {

SurfaceProgram program_of(const std::string& text, const std::string& file) {
  static const auto syntax = Syntax_def::load_default().value();
  LexResult lexed = Lexer::lex_full(*syntax, file, text, false, false);
  auto [program, diags] = Parser::parse_program(Layout::apply(*syntax, *lexed.tokens));
  for (const auto& d : diags) ADD_FAILURE() << d.code << " " << d.key << " in " << text;
  return program;
}

void fresh_registries() {
  Elaborator::reset_registries();
  Name_scope::reset();
  Constraints::reset_interface_names();
}

// One unit elaborated against empty environments (every type name accepted), the state of
// the previous unit passed on.
Elab<std::pair<CoreTerm, DataEnv>> unit(const std::string& text, const std::string& file,
                                        const UnitState& previous = {}) {
  IfaceEnv ifaces = Core::empty_iface_env();
  Elaborator::Program_options options;
  options.previous = previous;
  return Elaborator::elaborate_program(Core::empty_data_env(), ifaces, {}, program_of(text, file), options);
}

std::vector<std::string> alias_names(const UnitState& s) {
  std::vector<std::string> out;
  for (const auto& a : s.aliases) out.push_back(a.name.str());
  return out;
}

TEST(DriverUnits, FailureKeepsThePreviousStateAndAliasesClashAcrossUnits) {
  fresh_registries();
  ASSERT_TRUE(unit("type Size = Int\neffect Tick where\n  tick : Int -> Int\nmain = 1\n", "one.zorv").ok());
  const UnitState first = Elaborator::unit_state_of_last();
  EXPECT_EQ(alias_names(first), std::vector<std::string>{"Size"});
  ASSERT_EQ(first.effect_ops.size(), 1u);
  EXPECT_EQ(first.effect_ops.front().first.str(), "tick");

  // A unit that fails leaves the last state as it was: its alias and effect are not kept.
  auto failed = unit("type Other = Int\neffect Beep where\n  beep : Int\nf : Int\nf : Int\nf = 1\nmain = 1\n",
                     "two.zorv", first);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(show(failed.error()), "E0099 duplicate_type_sig name=f");
  const UnitState after = Elaborator::unit_state_of_last();
  EXPECT_EQ(alias_names(after), std::vector<std::string>{"Size"});
  EXPECT_EQ(after.effect_ops.size(), 1u);
  EXPECT_EQ(after.effects, first.effects);

  // The alias of the first unit declared again in a later one: refused at the later
  // declaration, labelled at the first unit's.
  auto again = unit("type Size = Int\nmain = 2\n", "three.zorv", after);
  ASSERT_FALSE(again.ok());
  const Diagnostic& d = again.error().front();
  EXPECT_EQ(show(again.error()), "E0099 duplicate_type_decl type=Size");
  EXPECT_EQ(d.primary.span.file.str(), "three.zorv");
  ASSERT_EQ(d.secondary.size(), 1u);
  EXPECT_EQ(d.secondary.front().span.file.str(), "one.zorv");
  EXPECT_EQ(d.secondary.front().chrome_key.value_or(""), "first_type_decl");

  // A later unit that uses the alias without declaring it again goes through and keeps it.
  ASSERT_TRUE(unit("n : Size\nn = 3\nmain = n\n", "four.zorv", after).ok());
  EXPECT_EQ(alias_names(Elaborator::unit_state_of_last()), std::vector<std::string>{"Size"});
}

TEST(DriverWrapping, AliasesFollowEachGroup) {
  fresh_registries();
  const Span at = Span::none;
  CoreType int_ty = Core::ty_named(Sym("Int"));
  CoreType fn_ty = Core::ty_arrow(int_ty, int_ty);
  CoreTerm one = Core::mk(Kind::IntLit{Big_int(1)}, at);
  CoreTerm id = Core::mk(Kind::Lam{CoreBinder{Sym("x"), {}}, int_ty, Core::mk(Kind::Var{Sym("x")}, at)}, at);
  TopGroups groups = {{TopBinding{Sym("k"), int_ty, one, at}}, {}, {TopBinding{Sym("f"), fn_ty, id, at}}};
  CoreTerm body = Core::mk(Kind::Var{Sym("f")}, at);

  CoreTerm plain = Elaborator::wrap_prelude_bindings(groups, body);
  const auto* top = std::get_if<Kind::LetTop>(&plain->kind);
  ASSERT_TRUE(top);
  ASSERT_EQ(top->groups.size(), 2u);  // the empty group is dropped

  CoreTerm aliased = Elaborator::wrap_prelude_bindings(groups, body, true);
  top = std::get_if<Kind::LetTop>(&aliased->kind);
  ASSERT_TRUE(top);
  std::vector<std::string> names;
  for (const BindingGroup& g : top->groups) names.push_back(g.bindings.front().name.str());
  EXPECT_EQ(names, (std::vector<std::string>{"k", "Prelude.k", "f", "Prelude.f"}));
  // Each alias is a non-recursive binding to the name it follows; only a function's
  // variable carries the function's type.
  const BindingGroup& k_alias = top->groups[1];
  const BindingGroup& f_alias = top->groups[3];
  EXPECT_FALSE(k_alias.recursive);
  const auto* kv = std::get_if<Kind::Var>(&k_alias.bindings.front().rhs->kind);
  const auto* fv = std::get_if<Kind::Var>(&f_alias.bindings.front().rhs->kind);
  ASSERT_TRUE(kv && fv);
  EXPECT_EQ(kv->name.str(), "k");
  EXPECT_EQ(fv->name.str(), "f");
  EXPECT_FALSE(k_alias.bindings.front().rhs->node_type);
  EXPECT_TRUE(f_alias.bindings.front().rhs->node_type);

  // Nothing to wrap: the body itself.
  EXPECT_EQ(Elaborator::wrap_prelude_bindings({}, body, true).get(), body.get());
}

TEST(DriverUnits, DeclarationsLetGoOnceGroupedGiveTheSameCore) {
  // A caller that reads its declarations no more hands them over: they are emptied once
  // grouped, each definition's written tree freed once elaborated, and the Core is the same.
  const std::string text =
      "data Shape = Dot | Box Int\nsize : Shape -> Int\nsize Dot = 0\nsize (Box n) = n\n"
      "twice f x = f (f x)\nmain = twice size (Box 3)\n";
  auto elaborate = [&](bool let_go) {
    fresh_registries();
    SurfaceProgram program = program_of(text, "t.zorv");
    const SurfaceDecl first = program.decls.front();
    IfaceEnv ifaces = Core::empty_iface_env();
    Elaborator::Program_options options;
    if (let_go) options.let_go_of = &program.decls;
    auto r = Elaborator::elaborate_program(Core::empty_data_env(), ifaces, {}, program, options);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : show(r.error()));
    EXPECT_EQ(program.decls.empty(), let_go);
    EXPECT_EQ(first->rc_count(), let_go ? 1 : 2);
    return r.ok() ? Core_dump::dump(r.value().first, {false, 1000}) : std::string();
  };
  const std::string kept = elaborate(false);
  EXPECT_FALSE(kept.empty());
  EXPECT_EQ(elaborate(true), kept);

  fresh_registries();
  SurfaceProgram program = program_of(text, "t.zorv");
  std::vector<SurfaceDecl> other = program.decls;
  IfaceEnv ifaces = Core::empty_iface_env();
  Elaborator::Program_options options;
  options.let_go_of = &other;
  EXPECT_THROW((void)Elaborator::elaborate_program(Core::empty_data_env(), ifaces, {}, program, options), InternalError);
}

// The declared type of each top-level binding, by name, and the data environment.
struct Declared {
  std::map<std::string, CoreType> types;
  DataEnv data;
};
Elab<Declared> declared_types(const std::string& text, bool collect = false) {
  fresh_registries();
  IfaceEnv ifaces = Core::empty_iface_env();
  Elaborator::Declaration_options options;
  options.collect = collect;
  ZORV_TRY(made, Elaborator::elaborate_declarations(Core::empty_data_env(), {}, ifaces,
                                                     program_of(text, "t.zorv").decls, options));
  Declared out;
  out.data = made.first;
  for (const auto& group : made.second)
    for (const TopBinding& b : group)
      if (b.type) out.types[b.name.str()] = *b.type;
  return out;
}

TEST(DriverSignatures, TypesWrittenAlikeAreElaboratedOnceAndStillApart) {
  // Shapes that differ only in their grouping, a name or a variable come out apart; the
  // same shape comes out as the very same type.
  const std::vector<std::pair<std::string, std::string>> sigs = {
      {"f", "List Int -> Int"},     {"g", "List Int -> Int"},        {"h", "List (Int -> Int)"},
      {"k", "(List Int) -> Int"},   {"m", "List Int -> Char"},       {"n", "Maybe (List Int) -> Int"},
      {"p", "a -> a"},              {"q", "b -> b"},                 {"r", "a -> a"},
      {"s", "Maybe Int -> List Int"}};
  std::string text =
      "data List a = Nil | Cons a (List a)\ndata Maybe a = Nothing | Just a\n"
      "data T = A | B (List Int) (Maybe Int) | C (List Int)\n";
  for (const auto& [name, sig] : sigs) text += name + " : " + sig + "\n" + name + " = " + name + "\n";
  auto made = declared_types(text);
  ASSERT_TRUE(made.ok()) << show(made.error());
  const auto& types = made.value().types;
  for (const auto& [name, sig] : sigs) {
    ASSERT_TRUE(types.count(name)) << name;
    EXPECT_EQ(show(Elab<CoreType>(types.at(name))), show(Elaborator::elaborate_ty(Ty_settings{}, type_of(sig)))) << name << " : " << sig;
  }
  EXPECT_EQ(types.at("f").get(), types.at("g").get());
  EXPECT_EQ(types.at("p").get(), types.at("r").get());
  for (const char* other : {"h", "k", "m", "n"}) EXPECT_NE(types.at("f").get(), types.at(other).get()) << other;
  EXPECT_NE(types.at("p").get(), types.at("q").get());

  // Constructor fields written alike share their type too.
  const DataEnv& data = made.value().data;
  const ConstructorInfo* b = data.constructors_by_key.find(Con_key::qualified("T", "B"));
  const ConstructorInfo* c = data.constructors_by_key.find(Con_key::qualified("T", "C"));
  ASSERT_TRUE(b && c);
  ASSERT_EQ(b->fields.size(), 2u);
  ASSERT_EQ(c->fields.size(), 1u);
  EXPECT_EQ(Core::pp_ty(b->fields[0]), "List Int");
  EXPECT_EQ(Core::pp_ty(b->fields[1]), "Maybe Int");
  EXPECT_EQ(b->fields[0].get(), c->fields[0].get());
}

TEST(DriverSignatures, EachFaultySignatureReportsAtItsOwnPlace) {
  // A signature that fails is not kept: the same faulty shape written again reports again,
  // at its own line.
  auto made = declared_types("ok : Int -> Int\nok = ok\nf : Int Int -> Int\nf = f\ng : Int Int -> Int\ng = g\n",
                             /*collect=*/true);
  ASSERT_FALSE(made.ok());
  std::vector<int64_t> lines;
  for (const Diagnostic& d : made.error()) lines.push_back(d.primary.span.start.line);
  EXPECT_EQ(lines, (std::vector<int64_t>{3, 5})) << show(made.error());
}

std::string handled(const std::string& clause) {
  auto r = unit("effect Tick where\n  tick : Int -> Int\nmain = handle (tick 1) with\n  " + clause + "\n", "t.zorv");
  return r.ok() ? "ok" : show(r.error());
}

TEST(HandlerOps, UnknownAndQualifiedNames) {
  fresh_registries();
  EXPECT_EQ(handled("tick x k -> k x"), "ok");
  EXPECT_EQ(handled("tock x k -> k x"), "E0099 handle_unknown_op op=tock");
  // A qualified name is taken only as registered: no namespace search behind it.
  EXPECT_EQ(handled("M.tick x k -> k x"), "E0099 handle_unknown_op op=M.tick");
}

// Operations of other files' effects, registered under qualified names, seen from t.zorv.
std::string handled_from_elsewhere(Name_scope::Pairs reachable, const std::vector<std::string>& privates) {
  fresh_registries();
  Name_scope::set_scope_facts({{"t.zorv"},
                               {},
                               {},
                               {},
                               {},
                               std::move(reachable),
                               {},
                               {{"A", "a.zorv"}, {"B", "b.zorv"}},
                               {{"A", "Data.A"}}});
  Name_scope::set_private_names(privates);
  UnitState previous;
  previous.effects = {{Sym("A.Log"), 0}, {Sym("B.Log"), 0}};
  previous.effect_ops = {{Sym("A.log"), Sym("A.Log")}, {Sym("B.log"), Sym("B.Log")}};
  IfaceEnv ifaces = Core::empty_iface_env();
  Elaborator::Program_options options;
  options.previous = previous;
  auto r = Elaborator::elaborate_program(Core::empty_data_env(), ifaces, {},
                                         program_of("main = handle 1 with\n  log k -> 2\n", "t.zorv"), options);
  return r.ok() ? "ok" : show(r.error());
}

TEST(HandlerOps, CandidatesOutOfReach) {
  // Every candidate private to another file: E0030 at the first.
  EXPECT_EQ(handled_from_elsewhere({{"t.zorv", "A"}, {"t.zorv", "B"}}, {"A.log", "B.log"}),
            "E0030 private_name name=A.log module=Data.A");
  // Public but in namespaces the unit does not reach: the modules they stand for.
  EXPECT_EQ(handled_from_elsewhere({}, {}), "E0099 name_in_modules name=log modules=`B`, `Data.A`");
  // One reachable candidate is taken; two reachable ones are ambiguous, sorted.
  EXPECT_EQ(handled_from_elsewhere({{"t.zorv", "A"}}, {}), "ok");
  EXPECT_EQ(handled_from_elsewhere({{"t.zorv", "B"}, {"t.zorv", "A"}}, {}),
            "E0200 handle_ambiguous_op op=log candidates=A.log, B.log");
}

}  // namespace
}  // namespace zorv::elab_test
