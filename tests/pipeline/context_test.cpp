// Compiled contexts: texts compiled inside a context see its definitions; the Core check's
// open names become E0098; re-basing compares groups by identity; re-homing and loaded files.
#include <gtest/gtest.h>

#include <map>

#include "loader/prim_table.h"
#include "pipeline/context.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using Sources = std::map<std::string, std::string>;

}  // namespace

// No Prelude, so the programs use String values; a Unit type is declared once for the
// entry of programs without `main`.
CompileEnv env_with_unit() {
  CompileEnv e = Pipeline::env_without_prelude(Syntax_def::load_default().value(), Cli::primitive_table());
  auto r = Pipeline::compile_program(e, "/unit.zorv", "data Unit = Unit\n\nmain : String\nmain = \"\"\n");
  if (r.ok()) e.data_env = std::make_shared<DataEnv>(r.value().data_env);
  return e;
}

namespace {

// Modules under "/c/", served from memory.
CompileEnv context_env(const Sources& sources) {
  CompileEnv e = env_with_unit();
  e.source_resolver = std::make_shared<const Source_resolver>([sources](const std::string& p) {
    auto it = sources.find(p);
    return it == sources.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  });
  return e;
}

const Sources context_modules = {
    {"/c/A.zorv", "module A\n\npub greet : String -> String\ngreet x = x\n"},
    {"/c/B.zorv", "module B\n\npub shout : String -> String\nshout x = x\n"},
};

const char* const base_text = "import A\n\nlocal : String\nlocal = A.greet \"l\"\n";

Pipeline::Context built(const Pipeline::Context& parent, const CompileEnv& env, const std::string& text) {
  auto r = Pipeline::elaborate_context(parent, std::nullopt, env, "/c/ctx.zorv", text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error()[0].code + " " + r.error()[0].key);
  return r.ok() ? r.value() : nullptr;
}

std::vector<std::string> names_of(const std::vector<BindingGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups)
    for (const auto& b : g.bindings) out.push_back(b.name.str());
  return out;
}

TEST(CompiledContext, ExpressionSeesTheContextsDefinitions) {
  const CompileEnv env = context_env(context_modules);
  const Pipeline::Context ctx = built(nullptr, env, base_text);
  ASSERT_TRUE(ctx);
  // a context without a parent: the root's data environment, the linked program
  EXPECT_EQ(ctx->base_data_env, env.data_env);
  ASSERT_TRUE(ctx->body);
  EXPECT_EQ(ctx->body->get(), Pipeline::ann_source_term_of_last()->get());
  const auto names = names_of(ctx->groups);
  EXPECT_NE(std::find(names.begin(), names.end(), "local"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "A.greet"), names.end());
  EXPECT_EQ(Pipeline::context_loaded_files(ctx), (std::vector<std::string>{"/c/A.zorv"}));
  EXPECT_TRUE(Pipeline::context_loads_file(ctx, "/c/A.zorv"));
  EXPECT_FALSE(Pipeline::context_loads_file(ctx, "/d/A.zorv"));

  const int compiles = Pipeline::file_compiles();
  auto r = Pipeline::compile_expr_in_context(ctx, "t1", "t1 : String\nt1 = A.greet local\n");
  ASSERT_TRUE(r.ok()) << r.error()[0].code << " " << r.error()[0].key;
  EXPECT_EQ(Pipeline::file_compiles(), compiles);  // an expression is not counted
  ASSERT_TRUE(r.value().context);
  // the program is wrapped in the context's groups
  const auto* top = std::get_if<Kind::LetTop>(&r.value().program->kind);
  ASSERT_TRUE(top);
  ASSERT_EQ(top->groups.size(), ctx->groups.size());
  EXPECT_TRUE(Pipeline::same_group(top->groups[0], ctx->groups[0]));

  // an ill-typed expression reports under ctx://NAME
  auto bad = Pipeline::compile_expr_in_context(ctx, "t2", "t2 : String\nt2 = 'c'\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error()[0].primary.span.file.str(), "ctx://t2");
}

TEST(CompiledContext, ChildBuildsOnItsParent) {
  const CompileEnv env = context_env(context_modules);
  const Pipeline::Context parent = built(nullptr, env, base_text);
  ASSERT_TRUE(parent);
  const Pipeline::Context child = built(parent, env, "import B\n\nmore : String\nmore = B.shout local\n");
  ASSERT_TRUE(child);
  ASSERT_GT(child->groups.size(), parent->groups.size());
  for (size_t i = 0; i < parent->groups.size(); ++i) EXPECT_TRUE(Pipeline::same_group(child->groups[i], parent->groups[i]));
  EXPECT_EQ(child->base_data_env, env.data_env);
  EXPECT_EQ(Pipeline::context_loaded_files(child), (std::vector<std::string>{"/c/A.zorv", "/c/B.zorv"}));
  const auto* body = std::get_if<Kind::LetTop>(&(*child->body)->kind);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->groups.size(), parent->groups.size());
  auto r = Pipeline::compile_expr_in_context(child, "t", "t : String\nt = more\n");
  EXPECT_TRUE(r.ok());
}

TEST(CompiledContext, RebaseComparesGroupsByIdentity) {
  const CompileEnv env = context_env(context_modules);
  const Pipeline::Context parent = built(nullptr, env, base_text);
  const Pipeline::Context child = built(parent, env, "import B\n\nmore : String\nmore = B.shout local\n");
  // the same text compiled again: equal groups, but not the same values
  const Pipeline::Context again = built(nullptr, env, base_text);
  ASSERT_TRUE(parent && child && again);
  ASSERT_EQ(again->groups.size(), parent->groups.size());
  EXPECT_FALSE(Pipeline::same_group(again->groups.back(), parent->groups.back()));

  const Pipeline::Context moved = Pipeline::rebase_context(child, parent->groups, again);
  ASSERT_TRUE(moved);
  const size_t own = child->groups.size() - parent->groups.size();
  ASSERT_EQ(moved->groups.size(), again->groups.size() + own);
  for (size_t i = 0; i < again->groups.size(); ++i) EXPECT_TRUE(Pipeline::same_group(moved->groups[i], again->groups[i]));
  for (size_t i = 0; i < own; ++i)
    EXPECT_TRUE(Pipeline::same_group(moved->groups[again->groups.size() + i], child->groups[parent->groups.size() + i]));
  const auto* body = std::get_if<Kind::LetTop>(&(*moved->body)->kind);
  ASSERT_TRUE(body);
  EXPECT_TRUE(Pipeline::same_group(body->groups.back(), again->groups.back()));
  EXPECT_EQ(moved->file, child->file);
  // built on other values than the base: none
  EXPECT_FALSE(Pipeline::rebase_context(child, again->groups, parent));
  // an empty base puts the new parent's groups first and keeps the body
  const Pipeline::Context onto = Pipeline::rebase_context(parent, {}, again);
  ASSERT_TRUE(onto);
  EXPECT_EQ(onto->groups.size(), again->groups.size() + parent->groups.size());
  EXPECT_EQ(onto->body->get(), parent->body->get());
  // the moved context compiles texts like the original
  EXPECT_TRUE(Pipeline::compile_expr_in_context(moved, "t", "t : String\nt = more\n").ok());
}

TEST(CompiledContext, OpenCoreInsideAContextIsE0098) {
  const CompileEnv env = context_env(context_modules);
  const Pipeline::Context ctx = built(nullptr, env, base_text);
  ASSERT_TRUE(ctx);
  // A context whose groups were lost: the checker still knows `local`, the Core check does not.
  auto broken = std::make_shared<Pipeline::CompiledContext>(*ctx);
  broken->groups.clear();
  testing_support::ScopedEnv lint("ZORV_CORE_LINT", "1");
  auto r = Pipeline::compile_expr_in_context(broken, "t", "t : String\nt = local\n");
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().size(), 1u);
  const Diagnostic& d = r.error()[0];
  EXPECT_EQ(d.code, "E0098");
  EXPECT_EQ(d.key, "ctx_open_core");
  EXPECT_EQ(d.primary.span, Span::none);
  ASSERT_EQ(d.slots.size(), 1u);
  EXPECT_EQ(d.slots[0].first, "detail");
  EXPECT_EQ(d.slots[0].second.rfind("in ctx://t:\n", 0), 0u) << d.slots[0].second;
  EXPECT_NE(d.slots[0].second.find("local"), std::string::npos);
  // with its groups, the same text passes the check
  EXPECT_TRUE(Pipeline::compile_expr_in_context(ctx, "t", "t : String\nt = local\n").ok());
}

TEST(CompiledContext, RehomeAndFailures) {
  const CompileEnv env = context_env(context_modules);
  const Pipeline::Context ctx = built(nullptr, env, base_text);
  ASSERT_TRUE(ctx && ctx->loader);
  const auto decls = Pipeline::parse_decls_only(env, "/c/unit.zorv", "\nimport A\nimport B as Bee\n\nx = 1\n");
  const Pipeline::Context home = Pipeline::rehome_context(ctx, decls);
  ASSERT_EQ(home->loader->program_imports.size(), 2u);
  ASSERT_TRUE(home->loader->tables.sites.contains("Bee"));
  EXPECT_EQ(home->loader->tables.sites.find("Bee")->start.line, 3);
  EXPECT_FALSE(ctx->loader->tables.sites.contains("Bee"));  // the original is unchanged
  auto no_loader = std::make_shared<Pipeline::CompiledContext>(*ctx);
  no_loader->loader = nullptr;
  const Pipeline::Context same = no_loader;
  EXPECT_EQ(Pipeline::rehome_context(same, decls), same);
  EXPECT_TRUE(Pipeline::context_loaded_files(same).empty());
  // under a reuse key a context is compiled once when the session keeps its groups
  const int before = Pipeline::file_compiles();
  EXPECT_TRUE(Pipeline::elaborate_context(nullptr, std::string("key"), env, "/c/ctx.zorv", base_text).ok());
  EXPECT_EQ(Pipeline::file_compiles(), before + 1);
  // a failing text gives its diagnostics and no context
  auto failed = Pipeline::elaborate_context(nullptr, std::string("key"), env, "/c/ctx.zorv", "import Nope\n");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error()[0].key, "module_not_found");
}

}  // namespace
}  // namespace zorv
