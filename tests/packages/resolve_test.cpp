// Resolution, install and the dependency roots, on repositories made in a sandbox; the
// registry index is a local repository named by ZORV_REGISTRY.
#include <gtest/gtest.h>

#include <filesystem>

#include "packages/deps.h"
#include "packages/fixture.h"
#include "support/strf.h"

namespace zorv::Deps {
namespace {

namespace fs = std::filesystem;
using packages_test::error_of;
using packages_test::Sandbox;
using packages_test::shq;
using testing_support::ScopedEnv;

// Pins a dependency by tag; the tests pass the path of a sandbox repository as the url.
DependencySpec git_spec(const std::string& name, const std::string& url, const std::string& tag) {
  return {DependencySpec::Git{name, url, GitPin{GitPin::Tag{tag}}}};
}

// Gives each test its own sandbox and project directory. The sandbox must be declared before the
// project path, because members are initialized in declaration order and the path is taken from
// it.
class Resolve : public ::testing::Test {
 protected:
  Sandbox box;
  std::string project = box.path("project");
  void SetUp() override { fs::create_directories(project); }
};

TEST_F(Resolve, InstallWritesTheLock) {
  const std::string a = box.repo("a", {{"A.zorv", "module A\n"}});
  ::testing::internal::CaptureStdout();
  // With nothing to install the command still succeeds, and it creates no lock.
  EXPECT_EQ(cmd_install(project, {}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "zorv: no dependencies to install\n");
  EXPECT_FALSE(fs::exists(project + "/zorv.lock"));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(cmd_install(project, {git_spec("a", a, "v1")}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "zorv: locked 1 package — wrote " + project + "/zorv.lock\n");
  auto lock = read_lock(project);
  ASSERT_TRUE(lock && lock->entries.size() == 1);
  EXPECT_EQ(lock->compiler, "0.0.7");
  // With no specs the old lock stays.
  ::testing::internal::CaptureStdout();
  cmd_install(project, {});
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists(project + "/zorv.lock"));
  ::testing::internal::CaptureStderr();
  // The failure is reported through the exit code and stderr rather than as an exception leaving
  // the command.
  EXPECT_EQ(cmd_install(project, {git_spec("a", a, "nosuch")}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error: ref \"nosuch\" not found in " + a + "\n");
  EXPECT_EQ(read_lock(project)->entries[0].tag, "v1");  // a failed resolution leaves the lock
}

TEST_F(Resolve, TransitiveDependenciesAndConflicts) {
  // The first commit of util is reached as v1 and the second as v2. Below, a and c both want the
  // first, one through a tag and the other through a rev, while b wants the second.
  const std::string util = box.repo("util", {{"U.zorv", "module U\n"}});
  box.commit(util, {{"U.zorv", "module U -- 2\n"}}, "v2");
  const std::string a = box.repo("a", {{"zorv.toml", "[dependencies]\nutil = { git = \"" + util + "\", tag = \"v1\" }\n"}});
  const std::string b = box.repo("b", {{"zorv.toml", "[dependencies]\nutil = { git = \"" + util + "\", tag = \"v2\" }\n"}});
  const std::string c = box.repo("c", {{"zorv.toml", "[dependencies]\nutil = { git = \"" + util + "\", rev = \"v1\" }\n"
                                                     "back = { git = \"" + box.path("a") + "\", tag = \"v1\" }\n"}});
  // The dependencies of one root come before the next root: a brings util, then c brings back. The
  // back entry points at the repository of a, yet it stays separate because it has another name.
  auto entries = resolve_all({}, {git_spec("a", a, "v1"), git_spec("c", c, "v1")});
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "util", "c", "back"}));  // same commit under util: one entry

  Fetched v1 = fetch(util, GitPin{GitPin::Tag{"v1"}}), v2 = fetch(util, GitPin{GitPin::Tag{"v2"}});
  // Both candidates are listed in the order they are met, the v1 commit through a and then the v2
  // commit through b, so the two fetches above supply the hashes for the message.
  EXPECT_EQ(error_of([&] { resolve_all({}, {git_spec("a", a, "v1"), git_spec("b", b, "v1")}); }),
            "version conflict for package util:\n  - " + v1.hash + " (commit " + v1.commit + ")\n  - " + v2.hash +
                " (commit " + v2.commit + ")\nexact pins only — resolve it by agreeing on one version");
}

TEST_F(Resolve, LockedRootsFromAFreshLockRunNoChild) {
  const std::string a = box.repo("a", {{"A.zorv", "module A\n"}});
  const std::string b = box.repo("b", {{"B.zorv", "module B\n"}});
  std::vector<DependencySpec> specs{git_spec("a", a, "v1"), git_spec("b", b, "v1")};
  // Without specs the answer is empty even though this project directory was never created.
  EXPECT_TRUE(locked_roots(true, box.path("nowhere"), {}).empty());
  ::testing::internal::CaptureStderr();
  // The first argument decides whether a lock is written: false installs the packages and leaves
  // the project directory alone, true also writes zorv.lock. The roots are the same either way, in
  // the order of the specs.
  Roots first = locked_roots(false, project, specs);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "zorv: installed 2 packages\n");
  EXPECT_FALSE(fs::exists(project + "/zorv.lock"));
  ::testing::internal::CaptureStderr();
  Roots roots = locked_roots(true, project, specs);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "zorv: installed 2 packages — wrote " + project + "/zorv.lock\n");
  EXPECT_EQ(roots, first);
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].first, "a");
  // The second half of a root is the directory that holds the files of the package.
  EXPECT_TRUE(fs::exists(roots[0].second + "/A.zorv"));
  {
    // With PATH naming a directory that does not exist, a child looked up by name could not start,
    // so the roots have to come from the lock and from what is already installed. The block keeps
    // this setting away from the commit and fetch further down.
    ScopedEnv no_path("PATH", "/nonexistent");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(locked_roots(true, project, specs), roots);
    // A dependency removed from the manifest stays among the roots until the next install.
    EXPECT_EQ(locked_roots(true, project, {specs[1]}), roots);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  // A changed pin makes the lock stale: only that dependency is fetched again (the other
  // one's repository is gone, its lock entry serves).
  box.commit(b, {{"B.zorv", "module B -- 2\n"}}, "v2");
  fs::rename(a, box.path("a-gone"));
  ::testing::internal::CaptureStderr();
  Roots moved = locked_roots(true, project, {specs[0], git_spec("b", b, "v2")});
  ::testing::internal::GetCapturedStderr();
  // The root of a is unchanged, while b moves to another directory because its tag now names
  // another commit.
  EXPECT_EQ(moved[0], roots[0]);
  EXPECT_NE(moved[1].second, roots[1].second);
}

TEST_F(Resolve, CompilerOfTheLockIsReported) {
  const std::string a = box.repo("a", {{"A.zorv", "module A\n"}});
  std::vector<DependencySpec> specs{git_spec("a", a, "v1")};
  Fetched f = fetch(a, GitPin{GitPin::Tag{"v1"}});
  // Only a recorded version that differs from the running 0.0.7 gives a warning; an empty one is
  // passed over in silence, as an equal one is.
  for (const auto& [compiler, warning] : std::vector<std::pair<std::string, std::string>>{
           {"0.0.1", "warning: zorv.lock was generated with compiler 0.0.1; you are building with 0.0.7\n"},
           {"", ""},
           {"0.0.7", ""}}) {
    // The commit and hash come from a real fetch and the tag equals the one in the spec, so the
    // lock is up to date and the warning is the only text expected on stderr.
    write_lock(project, compiler, {{"a", a, "v1", std::nullopt, f.commit, f.hash, std::nullopt, std::nullopt}});
    ::testing::internal::CaptureStderr();
    locked_roots(true, project, specs);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), warning) << compiler;
  }
}

TEST(VersionOrder, Comparisons) {
  // Each row holds a, b and whether a <= b. Parts compare as numbers, so 1.2 comes before 1.10,
  // and with equal parts the shorter version comes first, so 1.2 is below 1.2.0 but not the
  // reverse. A suffix such as -beta makes no difference in either direction, an empty version
  // equals 0, and the last row has numbers too large for 64 bits that differ in their final digit.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"1.2", "1.10", true},   {"1.10", "1.2", false},   {"1.2", "1.2.0", true},    {"1.2.0", "1.2", false},
      {"1.0.0-beta", "1.0.0", true}, {"1.0.0", "1.0.0-beta", true}, {"2", "1.99.99", false}, {"", "0", true},
      {"0", "", true},          {"0x10", "1", true},       {"1_0", "2", true},         {"007", "7", true},
      {"99999999999999999999999", "99999999999999999999998", false},
  };
  for (const auto& [a, b, le] : cases) EXPECT_EQ(semver_le(a, b), le) << a << " <= " << b;
  // The two versions compare as equal, so the later one in the list wins; swapping them swaps the
  // answer.
  EXPECT_EQ(highest_version({"1.0.0", "1.0.0-rc"}), "1.0.0-rc");
  EXPECT_EQ(highest_version({"1.0.0-rc", "1.0.0"}), "1.0.0");
  EXPECT_EQ(highest_version({"0.9", "1.10", "1.9"}), "1.10");
  EXPECT_FALSE(highest_version({}).has_value());
  EXPECT_STREQ(plural(0), "s");
  EXPECT_STREQ(plural(1), "");
  EXPECT_STREQ(plural(2), "s");
}

// A registry index in a local repository, with one package published at two versions.
class Registry : public Resolve {
 protected:
  std::string pkg = box.repo("lists", {{"Lists.zorv", "module Lists\n"}, {"zorv.toml", "[project]\nname = \"lists\"\n"}});
  // These are filled in by SetUp, since the second version can be fetched only after its commit
  // has been made.
  Fetched v1, v2;
  std::string index;
  // Held by pointer because the value of the variable, the path of the index, is known only once
  // SetUp has built that repository.
  std::unique_ptr<ScopedEnv> registry;
  void SetUp() override {
    // The override replaces the one in Resolve, so it has to be called here for the project
    // directory to exist.
    Resolve::SetUp();
    v1 = fetch(pkg, GitPin{GitPin::Tag{"v1"}});
    box.commit(pkg, {{"Lists.zorv", "module Lists -- 2\n"}}, "v2");
    v2 = fetch(pkg, GitPin{GitPin::Tag{"v2"}});
    // The path of a file gives the coordinate: edu/lists.toml is @edu/lists. README.toml lies too
    // high and a/b/c.toml too deep to be a package. Both fetches must come first, because
    // versions_file writes their commits and hashes.
    index = box.repo("index", {{"edu/lists.toml", versions_file(false)},
                               {"edu/geo.toml", "description = \"maps\"\n[versions]\n\"0.1\" = { url = \"u\", "
                                                "commit = \"c\", hash = \"h\", yanked = true }\n"},
                               {"README.toml", "x = 1\n"},
                               {"a/b/c.toml", "x = 1\n"}});
    registry = std::make_unique<ScopedEnv>("ZORV_REGISTRY", index);
  }
  // Both versions share one url and differ in commit and hash; the argument adds the yanked flag
  // to 1.2.0 only.
  std::string versions_file(bool yank_second) {
    return strf("[versions]\n\"1.0.0\" = { url = \"%s\", commit = \"%s\", hash = \"%s\" }\n"
                "\"1.2.0\" = { url = \"%s\", commit = \"%s\", hash = \"%s\"%s }\n",
                pkg.c_str(), v1.commit.c_str(), v1.hash.c_str(), pkg.c_str(), v2.commit.c_str(), v2.hash.c_str(),
                yank_second ? ", yanked = true" : "");
  }
};

TEST_F(Registry, QueriesFollowTheIndex) {
  EXPECT_EQ(index_versions("@edu/lists"), (std::vector<std::string>{"1.0.0", "1.2.0"}));
  EXPECT_EQ(latest_published("@edu/lists"), "1.2.0");
  // An unknown package is an empty answer here, but an error for index_versions.
  EXPECT_FALSE(latest_published("@edu/none").has_value());
  EXPECT_EQ(error_of([] { index_versions("@edu/none"); }), "package @edu/none is not in the registry index");
  EXPECT_EQ(error_of([] { index_entry("@edu/lists", "9"); }), "no version 9 of @edu/lists in the registry index");
  // The index is fetched again at every query: a yank shows at once.
  box.commit(index, {{"edu/lists.toml", versions_file(true)}});
  // A yanked version leaves this list, yet index_entry still finds it and shows its flag.
  EXPECT_EQ(index_versions("@edu/lists"), (std::vector<std::string>{"1.0.0"}));
  EXPECT_TRUE(index_entry("@edu/lists", "1.2.0").yanked);
  auto listing = index_listing();
  // Two of the four files count as packages, and they come sorted by coordinate, so geo precedes
  // lists.
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].coord, "@edu/geo");
  EXPECT_EQ(listing[0].description, "maps");
  EXPECT_EQ(listing[0].latest, "0.1");  // every version yanked: the greatest one
  EXPECT_EQ(listing[1].coord, "@edu/lists");
  // The latest is the greatest version not yanked, hence 1.0.0 rather than 1.2.0, while the
  // versions below keep both.
  EXPECT_EQ(listing[1].latest, "1.0.0");
  EXPECT_EQ(listing[1].versions, (std::vector<std::pair<std::string, bool>>{{"1.0.0", false}, {"1.2.0", true}}));
}

TEST_F(Registry, ResolutionChecksYanksAndHashes) {
  DependencySpec spec{DependencySpec::Registry{"Lists", "@edu/lists", "1.2.0"}};
  LockEntry e = resolve_fresh(spec);
  // The index supplies the url, commit and hash. The entry records the coordinate and has neither
  // tag nor rev.
  EXPECT_EQ(e.git, pkg);
  EXPECT_EQ(e.commit, v2.commit);
  EXPECT_EQ(e.hash, v2.hash);
  EXPECT_EQ(e.registry, "@edu/lists");
  EXPECT_FALSE(e.tag || e.rev);
  EXPECT_EQ(registry_default_name("@edu/lists", "1.0.0"), "Lists");
  // Locked before the yank: the lock keeps working; afresh it is refused.
  write_lock(project, "0.0.7", {e});
  box.commit(index, {{"edu/lists.toml", versions_file(true)}});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(locked_roots(true, project, {spec}).size(), 1u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(error_of([&] { resolve_fresh(spec); }), "version 1.2.0 of @edu/lists is yanked — pick another version");
  // Version 3 pairs the commit of v1 with the hash of v2, so the fetched tree hashes to v1.hash
  // and cannot match the pin.
  box.commit(index, {{"edu/lists.toml", "[versions]\n\"3\" = { url = \"" + pkg + "\", commit = \"" + v1.commit +
                                            "\", hash = \"" + v2.hash + "\" }\n"}});
  EXPECT_EQ(error_of([&] { materialize("@edu/lists", "3"); }),
            "integrity check failed for @edu/lists@3: the registry index pins " + v2.hash + " but " + pkg + " @ " +
                v1.commit + " produced " + v1.hash + " — the source moved under a published version");
}

TEST(RegistryLocation, Settings) {
  {
    // A value made only of spaces counts as unset, so both functions give their built-in defaults.
    ScopedEnv a("ZORV_REGISTRY", "   "), b("ZORV_REGISTRY_PUBLISH", std::nullopt);
    EXPECT_EQ(registry_url(), "https://index.zorv.dev/registry.git");
    EXPECT_EQ(registry_publish_url(), "git@index.zorv.dev:registry.git");
  }
  // A value that is not blank is used as it stands, surrounding spaces included, and publishing
  // falls back to it while its own variable is unset.
  ScopedEnv a("ZORV_REGISTRY", " /r "), b("ZORV_REGISTRY_PUBLISH", std::nullopt);
  EXPECT_EQ(registry_url(), " /r ");
  EXPECT_EQ(registry_publish_url(), " /r ");
  ScopedEnv c("ZORV_REGISTRY_PUBLISH", "/p");
  EXPECT_EQ(registry_publish_url(), "/p");
}

}  // namespace
}  // namespace zorv::Deps
