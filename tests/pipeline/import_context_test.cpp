// The import-context cache: shared first links, content validation, re-basing after an
// interface-preserving edit, LRU eviction, environment identity and the refusals.
#include <gtest/gtest.h>

#include <map>

#include "loader/prim_table.h"
#include "pipeline/import_context.h"
#include "test_support/test_support.h"

namespace zorv {

CompileEnv env_with_unit();  // context_test.cpp

namespace {

using Sources = std::map<std::string, std::string>;

// Modules under "/u/" served from a map the test edits between calls.
struct Chain_world {
  std::shared_ptr<Sources> sources = std::make_shared<Sources>(Sources{
      {"/u/A.zorv", "module A\n\npub greet : String -> String\ngreet x = x\n"},
      {"/u/B.zorv", "module B\n\npub shout : String -> String\nshout x = x\n"},
      {"/u/C.zorv", "module C\n\npub hush : String -> String\nhush x = x\n"},
      {"/u/Box.zorv", "module Box\n\npub data Box a = MkBox a\n"},
      {"/u/Unbox.zorv", "module Unbox\n\nimport Box\n\npub unbox : Box a -> a\nunbox (MkBox x) = x\n"},
  });
  Import_context::Env env = make();

  Import_context::Env make() const {
    CompileEnv e = env_with_unit();
    auto s = sources;
    e.source_resolver = std::make_shared<const Source_resolver>([s](const std::string& p) {
      auto it = s->find(p);
      return it == s->end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    });
    return std::make_shared<const CompileEnv>(std::move(e));
  }

  // The chain of a unit and the "[chaine]" lines the call printed.
  std::pair<std::optional<Import_context::ChainContext>, std::vector<std::string>> chain(const std::string& file,
                                                                                        const std::string& text) {
    testing::internal::CaptureStderr();
    auto c = Import_context::for_file(env, file, text);
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    for (size_t from = 0; from < err.size();) {
      size_t nl = err.find('\n', from);
      lines.push_back(err.substr(from, nl - from));
      from = nl == std::string::npos ? err.size() : nl + 1;
    }
    return {c, lines};
  }
};

const std::string unit_ab = "import A\nimport B\n\nx : String\nx = A.greet (B.shout \"x\")\n";
const std::string unit_ac = "import A\nimport C\n\ny : String\ny = C.hush \"y\"\n";

struct Fresh_cache : testing::Test {
  void SetUp() override {
    Import_context::reset();
    Import_context::set_trace(true);
  }
  void TearDown() override { Import_context::reset(); }
};
using ImportContextCache = Fresh_cache;

TEST_F(ImportContextCache, UnitsOfOneDirectoryShareTheirFirstLinks) {
  Chain_world w;
  auto [first, trace1] = w.chain("/u/t1.zorv", unit_ab);
  ASSERT_TRUE(first);
  EXPECT_EQ(trace1.size(), 4u);  // ABSENT and BUILD, twice
  EXPECT_EQ(trace1[1], "[chaine] BUILD /u : import A");
  EXPECT_EQ(trace1[0].rfind("[chaine] ABSENT /u/\xC2\xB7" "chaine.zorv \xC2\xAB  \\194\\183 full \\194\\183 import A", 0),
            0u)
      << trace1[0];
  EXPECT_EQ(first->import_places.size(), 2u);
  EXPECT_EQ(Pipeline::context_loaded_files(first->context), (std::vector<std::string>{"/u/A.zorv", "/u/B.zorv"}));
  // t2 finds the first link in the cache and builds only its own second one
  auto [second, trace2] = w.chain("/u/t2.zorv", unit_ac);
  ASSERT_TRUE(second);
  EXPECT_EQ(trace2, (std::vector<std::string>{trace2[0], "[chaine] BUILD /u : import C"}));
  EXPECT_EQ(trace2[0].rfind("[chaine] ABSENT", 0), 0u);
  EXPECT_EQ(Import_context::cache_size(), 3u);
  // the same unit again: every link is a hit, same key, nothing printed
  auto [again, trace3] = w.chain("/u/t1.zorv", unit_ab);
  ASSERT_TRUE(again);
  EXPECT_TRUE(trace3.empty());
  EXPECT_EQ(again->key, first->key);
  EXPECT_EQ(again->context->groups.size(), first->context->groups.size());
  // expressions compile inside the chain's context
  auto r = Pipeline::compile_expr_in_context(again->context, "t", "t : String\nt = B.shout \"t\"\n");
  EXPECT_TRUE(r.ok()) << r.error()[0].code << " " << r.error()[0].key;
}

// A later link's module that reads a type an earlier link brought (here a pattern on its
// constructor) gives that type the name the earlier link gave it.
TEST_F(ImportContextCache, ALaterLinkSeesAnEarlierLinksTypesUnderTheirOwnNames) {
  Chain_world w;
  auto [c, trace] = w.chain("/u/t.zorv", "import Box\nimport Unbox\n\nn : String\nn = unbox (MkBox \"n\")\n");
  ASSERT_TRUE(c) << testing::PrintToString(trace);
  EXPECT_EQ(trace.size(), 4u) << testing::PrintToString(trace);
  EXPECT_EQ(trace[3], "[chaine] BUILD /u : import Unbox");
  auto r = Pipeline::compile_expr_in_context(c->context, "t", "t : String\nt = unbox (MkBox \"t\")\n");
  EXPECT_TRUE(r.ok()) << r.error()[0].code << " " << r.error()[0].key;
}

TEST_F(ImportContextCache, EditsRebuildOrRebase) {
  Chain_world w;
  auto [before, t0] = w.chain("/u/t1.zorv", unit_ab);
  ASSERT_TRUE(before);
  // an implementation-only edit of A: the first link is rebuilt, the second re-based
  (*w.sources)["/u/A.zorv"] = "module A\n\npub greet : String -> String\ngreet x = \"hello\"\n";
  auto [after, trace] = w.chain("/u/t1.zorv", unit_ab);
  ASSERT_TRUE(after);
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[0], "[chaine] P\xC3\x89RIM\xC3\x89 (chang\xC3\xA9 : A.zorv)");
  EXPECT_EQ(trace[1], "[chaine] BUILD /u : import A");
  EXPECT_EQ(trace[2].rfind("[chaine] ABSENT", 0), 0u);
  EXPECT_EQ(trace[3], "[chaine] REBAS\xC3\x89 /u : import B");
  EXPECT_NE(after->key, before->key);
  EXPECT_EQ(after->interface_key, before->interface_key);
  EXPECT_TRUE(
      Pipeline::compile_expr_in_context(after->context, "t", "t : String\nt = A.greet (B.shout \"t\")\n").ok());
  // a changed signature changes the interface: the second link is built again
  (*w.sources)["/u/A.zorv"] = "module A\n\npub greet : String -> String -> String\ngreet x y = y\n";
  auto [changed, trace2] = w.chain("/u/t1.zorv", unit_ab);
  ASSERT_TRUE(changed);
  ASSERT_EQ(trace2.size(), 4u);
  EXPECT_EQ(trace2[3], "[chaine] BUILD /u : import B");
  EXPECT_NE(changed->interface_key, before->interface_key);
}

TEST_F(ImportContextCache, TheSixtyFifthLinkEvictsTheLeastRecentlyUsed) {
  Chain_world w;
  Import_context::set_trace(false);
  const std::string chain_file = "/u/\xC2\xB7" "chaine.zorv";
  auto cache_key = [&](int i) {
    return Decl_reuse::md5_hex(chain_file + std::string(1, '\0') + "key " + std::to_string(i));
  };
  auto store = [&](int i) {
    auto r = Import_context::link(w.env, chain_file, nullptr, "label " + std::to_string(i), "import A\n",
                                  "key " + std::to_string(i));
    ASSERT_TRUE(std::holds_alternative<Import_context::Link>(r));
  };
  for (int i = 0; i < 64; ++i) store(i);
  EXPECT_EQ(Import_context::cache_size(), 64u);
  Import_context::touch(cache_key(0));  // 0 is now the most recent: 1 is the least
  store(64);
  EXPECT_EQ(Import_context::cache_size(), 64u);
  EXPECT_TRUE(Import_context::cached(cache_key(0)));
  EXPECT_FALSE(Import_context::cached(cache_key(1)));
  EXPECT_TRUE(Import_context::cached(cache_key(64)));
  EXPECT_EQ(Import_context::recency().front(), cache_key(64));
}

TEST_F(ImportContextCache, AHitNeedsTheVerySameEnvironment) {
  Chain_world w;
  ASSERT_TRUE(w.chain("/u/t1.zorv", unit_ab).first);
  w.env = w.make();  // equal content, another value
  auto [c, trace] = w.chain("/u/t1.zorv", unit_ab);
  ASSERT_TRUE(c);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace[0], "[chaine] P\xC3\x89RIM\xC3\x89 (env \xE2\x89\xA0)");
}

TEST_F(ImportContextCache, Refusals) {
  Chain_world w;
  const std::pair<const char*, std::string> cases[] = {
      {"no import", "x : String\nx = \"x\"\n"},
      {"exposing", "import A exposing (greet)\n\nx = greet \"x\"\n"},
      {"public import with exposing", "import B\npub import A exposing (greet)\n\nx = \"x\"\n"},
      {"failing link", "import Missing\n\nx = \"x\"\n"},
  };
  for (const auto& [what, text] : cases) EXPECT_FALSE(w.chain("/u/t.zorv", text).first) << what;
  {
    testing_support::ScopedEnv off("ZORV_IMPORT_CTX", "0");
    EXPECT_FALSE(w.chain("/u/t1.zorv", unit_ab).first);
  }
  testing_support::ScopedEnv on("ZORV_IMPORT_CTX", "yes");
  EXPECT_TRUE(w.chain("/u/t1.zorv", unit_ab).first);
  // a failed link is cached only with its dependencies; with none it is compiled again
  auto [again, trace] = w.chain("/u/t.zorv", "import Missing\n\nx = \"x\"\n");
  EXPECT_FALSE(again);
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[2], "[chaine] BUILD-\xC3\x89" "CHEC /u : E0030/module_not_found \xC2\xB7" "chaine.zorv:1");
}

TEST_F(ImportContextCache, ChainFileAndAbsentKeyEscaping) {
  // a long key is cut at 160 bytes, then escaped byte by byte, the ellipsis included
  Chain_world w;
  const std::string key = "\"q\"\t" + std::string(200, 'k');
  testing::internal::CaptureStderr();
  Import_context::link(w.env, "/u/c.zorv", nullptr, "l", "import A\n", key);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string shown = "\\\"q\\\"\\t" + std::string(156, 'k') + "\\226\\128\\166";
  EXPECT_EQ(err.substr(0, err.find('\n')), "[chaine] ABSENT /u/c.zorv \xC2\xAB " + shown + " \xC2\xBB");
  EXPECT_EQ(Import_context::unit_file_of("/p/src", "/p/src/t.zorv"), "/p/src/\xC2\xB7" "chaine.zorv");
  EXPECT_EQ(Import_context::unit_file_of("/p", "/p/t.idr"), "/p/\xC2\xB7" "chaine.idr");
  EXPECT_EQ(Import_context::unit_file_of("/p", "/p/README"), "/p/\xC2\xB7" "chaine");
}

}  // namespace
}  // namespace zorv
