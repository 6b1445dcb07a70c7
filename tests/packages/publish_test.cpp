// `publish`, `audit` and the registry listing through the built tool, against a registry
// index and package remotes that are bare repositories of the sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "packages/deps.h"
#include "packages/fixture.h"

namespace zorv::Deps {
namespace {

namespace fs = std::filesystem;
using packages_test::error_of;
using packages_test::Sandbox;
using packages_test::shq;
using packages_test::zorv;
using testing_support::ScopedEnv;

std::string manifest(const std::string& version) {
  return "[project]\nname = \"a\"\nregistry = \"@edu/a\"\nversion = \"" + version + "\"\n";
}

const char* const util_v1 = "module Util\n\npub double : Int -> Int\ndouble x = x * 2\n";

class Publish : public ::testing::Test {
 protected:
  Sandbox box;
  std::string index = box.bare(box.repo("index-src", {{"README.md", "the index\n"}}, ""), "index.git");
  ScopedEnv registry{"ZORV_REGISTRY", index};
  ScopedEnv publish_to{"ZORV_REGISTRY_PUBLISH", index};
  std::string pkg = box.repo("a", {{"zorv.toml", manifest(" 1.0.0 ")}, {"Util.zorv", util_v1}}, "");
  std::string origin = box.bare(pkg, "a.git");
  void SetUp() override { box.sh("git remote add origin " + shq(origin), pkg); }

  // Commits to the package and pushes it to its origin.
  std::string change(const std::map<std::string, std::string>& files) {
    std::string commit = box.commit(pkg, files);
    box.sh("git push -q origin main", pkg);
    return commit;
  }
  std::string index_file(const std::string& path) { return box.sh("git --git-dir " + shq(index) + " show main:" + path); }
  std::string published(const std::string& version, const std::string& url, const std::string& commit,
                        const std::string& hash) {
    return "published @edu/a@" + version + "\n  url    " + url + "\n  commit " + commit + "\n  hash   " + hash + "\n";
  }
  std::string hash_of(const std::string& out) {
    std::smatch m;
    std::regex_search(out, m, std::regex("sha256:[0-9a-f]{64}"));
    return m.str();
  }
};

TEST_F(Publish, FirstPublishThenTheVersionGuards) {
  box.sh("git push -q origin main", pkg);
  const std::string commit = box.sh("git rev-parse HEAD", pkg).substr(0, 40);
  // A file left uncommitted stops publishing; with --allow-dirty what is published is the
  // pushed commit, which does not hold it (it would not compile).
  write_file(pkg + "/Extra.zorv", "module Extra\n\npub broken : Int\nbroken = \"no\"\n");
  auto r = zorv(pkg, "publish");
  EXPECT_EQ(r.err, "error: the working tree has uncommitted changes — commit them first (or pass --allow-dirty)\n");
  r = zorv(pkg, "publish --allow-dirty");
  fs::remove(pkg + "/Extra.zorv");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string hash = hash_of(r.out);
  EXPECT_EQ(r.out, "first publish of @edu/a (no previous version to compare).\n" +
                       published("1.0.0", origin, commit, hash));
  EXPECT_EQ(index_file("edu/a.toml"), "[versions]\n\"1.0.0\" = { url = \"" + origin + "\", commit = \"" + commit +
                                          "\", hash = \"" + hash + "\" }\n");
  EXPECT_EQ(box.sh("git --git-dir " + shq(index) + " log -1 --format=%s main"), "publish @edu/a@1.0.0\n");

  r = zorv(pkg, "publish");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: @edu/a@1.0.0 is already published — versions are immutable (publish a new version)\n");

  // Removing a value is a major change: a patch step is dishonest.
  change({{"zorv.toml", manifest("1.0.1")}, {"Util.zorv", "module Util\n\npub triple : Int -> Int\ntriple x = x * 3\n"}});
  r = zorv(pkg, "publish");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: dishonest version bump: this change requires a major bump, but 1.0.0 → 1.0.1 is only a patch "
            "bump — raise the version\n");
  change({{"zorv.toml", manifest("0.9.0")}});
  r = zorv(pkg, "publish");
  EXPECT_EQ(r.err, "error: version 0.9.0 is not greater than the latest published version 1.0.0 — raise it\n");

  const std::string next = change({{"zorv.toml", manifest("2.0.0")}});
  r = zorv(pkg, "publish");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "bump check: 1.0.0 → 2.0.0 (major) covers the required major change. OK.\n" +
                       published("2.0.0", origin, next, hash_of(r.out)));
  EXPECT_EQ(index_file("edu/a.toml").find("[versions]\n\"2.0.0\" = "), 0u);

  // The published versions compare as packages: diff of two registry versions.
  r = zorv(pkg, "diff @edu/a@1.0.0 @edu/a@2.0.0");
  EXPECT_EQ(r.out,
            "  MAJOR  value        A.Util.double — removed\n  MINOR  value        A.Util.triple — added\n\n"
            "Required version bump: MAJOR\n");
  // A published version against the working tree: the directory's modules are named under
  // the package's namespace too, so one added function is one MINOR change.
  write_file(pkg + "/Util.zorv",
             "module Util\n\npub triple : Int -> Int\ntriple x = x * 3\n\npub half : Int -> Int\nhalf x = x + 1\n");
  r = zorv(pkg, "diff @edu/a@2.0.0 .");
  EXPECT_EQ(r.out, "  MINOR  value        A.Util.half — added\n\nRequired version bump: MINOR\n") << r.err;
  r = zorv(pkg, "diff . @edu/a@2.0.0");
  EXPECT_EQ(r.out, "  MAJOR  value        A.Util.half — removed\n\nRequired version bump: MAJOR\n") << r.err;
}

TEST_F(Publish, TheIndexNeverReceivesTheOriginsCredentials) {
  // The origin is served over HTTP on the loopback (git's dumb protocol over a static
  // server), its URL carrying a user and a token.
  box.sh("git --git-dir " + shq(origin) + " update-server-info");
  const std::string log = box.path("http.log");
  const std::string pid = box.sh("python3 -u -m http.server 0 --bind 127.0.0.1 --directory " + shq(box.root()) +
                                 " >" + shq(log) + " 2>&1 & echo $!");
  struct Stop {
    std::string pid;
    ~Stop() { testing_support::run_command("kill " + pid); }
  } stop{pid.substr(0, pid.size() - 1)};
  std::smatch port;
  for (int i = 0; i < 100; ++i) {
    std::string seen = testing_support::read_text(log);
    if (std::regex_search(seen, port, std::regex("port (\\d+)"))) break;
    box.sh("sleep 0.05");
  }
  ASSERT_FALSE(port.empty()) << "the HTTP server did not start";
  const std::string host = "127.0.0.1:" + port[1].str();
  box.sh("git remote set-url origin " + shq("http://u:tok@" + host + "/a.git") + " && git push -q " + shq(origin) +
             " main && git --git-dir " + shq(origin) + " update-server-info",
         pkg);
  auto r = zorv(pkg, "publish");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  url    http://" + host + "/a.git\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("tok"), std::string::npos);
  EXPECT_EQ(index_file("edu/a.toml").find("tok"), std::string::npos);
  EXPECT_NE(index_file("edu/a.toml").find("url = \"http://" + host + "/a.git\""), std::string::npos);
}

TEST_F(Publish, ThePackageMustCompileAndHaveModules) {
  change({{"Util.zorv", "module Util\n\npub double : Int -> Int\ndouble x = \"no\"\n"}});
  auto r = zorv(pkg, "publish");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error[E0200]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("error: @edu/a@1.0.0 does not compile — fix it before publishing\n"), std::string::npos);
  box.sh("git rm -q Util.zorv && git commit -qm gone && git push -q origin main", pkg);
  r = zorv(pkg, "publish");
  EXPECT_EQ(r.err, "error: @edu/a@1.0.0 has no .zorv modules to publish\n");
  EXPECT_EQ(index_file("README.md"), "the index\n");
}

TEST_F(Publish, IndexFileEdits) {
  const std::string line = "\"1.0.0\" = { url = \"u\\\"q\", commit = \"c\", hash = \"h\" }";
  struct Case {
    const char* before;  // null: no file yet
    std::string after;
  };
  const std::vector<Case> cases = {
      {nullptr, "[versions]\n" + line + "\n"},
      {"description = \"lists\"", "description = \"lists\"\n[versions]\n" + line + "\n"},
      {"description = \"lists\"\n\n[versions]\n\"0.1.0\" = { url = \"x\", commit = \"c\", hash = \"h\" }\n",
       "description = \"lists\"\n\n[versions]\n" + line + "\n\"0.1.0\" = { url = \"x\", commit = \"c\", hash = \"h\" }\n"},
  };
  for (const auto& c : cases) {
    if (c.before) {
      box.sh("rm -rf w && git clone -q " + shq(index) + " w && mkdir -p w/edu && printf '%s' " + shq(c.before) +
             " > w/edu/a.toml && cd w && git add -A && git commit -qm seed && git push -q origin main");
    }
    index_publish("@edu/a", "1.0.0", "u\"q", "c", "h");
    EXPECT_EQ(index_file("edu/a.toml"), c.after);
    EXPECT_EQ(error_of([&] { index_publish("@edu/a", "1.0.0", "u", "c", "h"); }),
              "@edu/a@1.0.0 is already published — versions are immutable (publish a new version)");
    box.sh("rm -rf w && git clone -q " + shq(index) + " w && cd w && git rm -q edu/a.toml && git commit -qm reset && "
           "git push -q origin main");
  }
  index_publish("@edu/b", "3.0.0", "https://user:secret@host/b.git", "c", "h");
  EXPECT_EQ(index_file("edu/b.toml"), "[versions]\n\"3.0.0\" = { url = \"https://host/b.git\", commit = \"c\", hash = \"h\" }\n");
  // The reader refuses a comment after a header: such a file is left for a person to fix.
  box.sh("rm -rf w && git clone -q " + shq(index) + " w && mkdir -p w/edu && printf '[versions] # newest\\n' > "
         "w/edu/a.toml && cd w && git add -A && git commit -qm seed && git push -q origin main");
  EXPECT_EQ(error_of([&] { index_publish("@edu/a", "1.0.0", "u", "c", "h"); }),
            "edu/a.toml is malformed in the index — fix it by hand");
  for (const auto& [line_text, is] : std::vector<std::pair<const char*, bool>>{{"[versions]", true},
                                                                               {"  [versions]  ", true},
                                                                               {"[versions]\t", true},
                                                                               {"[versions] # newest", true},
                                                                               {"[versions]#", true},
                                                                               {"[versions].x", false},
                                                                               {"[versionsx]", false}})
    EXPECT_EQ(is_versions_header(line_text), is) << line_text;
  EXPECT_EQ(fs::exists(clones_dir()) ? std::distance(fs::directory_iterator(clones_dir()), fs::directory_iterator{})
                                     : 0,
            0)
      << "work clones are removed";
}

TEST(PublicUrl, DropsTheUserInformationOfHttpUrls) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:TOKEN@host/r.git", "https://host/r.git"},
      {"HTTP://tok@host:8080/a/b", "HTTP://host:8080/a/b"},
      {"https://host/path@v1", "https://host/path@v1"},
      {"https://a@b@host?x=1", "https://host?x=1"},
      {"git@host:path.git", "git@host:path.git"},
      {"ssh://git@host/r", "ssh://git@host/r"},
      {"/srv/r.git", "/srv/r.git"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(public_url(url), shown) << url;
}

// ---------------------------------------------------------------------------------------
// Advisories and audit

TEST(Advisories, FileFormat) {
  Advisory a = advisory_of_text("advisories/2026/x-1.toml",
                                "package = \"@edu/a\"\ndescription = \"d\"\naffected = [\"1.0.0\", 2]\n"
                                "affected_hashes = [\"sha256:ab\"]\npatched = [\"1.0.1\"]\nseverity = 3\n");
  EXPECT_EQ(a.id, "x-1");
  EXPECT_EQ(a.summary, "d");
  EXPECT_EQ(a.affected, std::vector<std::string>{});
  EXPECT_EQ(a.affected_hashes, std::vector<std::string>{"sha256:ab"});
  EXPECT_EQ(a.patched, std::vector<std::string>{"1.0.1"});
  EXPECT_EQ(a.severity, std::nullopt);
  a = advisory_of_text("advisories/y.toml", "id = \"Z-9\"\npackage = \"@edu/a\"\n");
  EXPECT_EQ(a.id, "Z-9");
  EXPECT_EQ(a.summary, "(no summary)");
  EXPECT_EQ(error_of([] { advisory_of_text("advisories/y.toml", "id = \"x\"\n"); }),
            "advisory advisories/y.toml has no `package = \"@scope/pkg\"` — every advisory names its package");
  EXPECT_EQ(error_of([] { advisory_of_text("advisories/y.toml", "package = [\n"); }),
            "registry advisory file advisories/y.toml is malformed — fix it by hand");

  for (const auto& [path, is] : std::vector<std::pair<const char*, bool>>{{"advisories/x.toml", true},
                                                                          {"advisories/2026/x.toml", true},
                                                                          {"advisories.toml", false},
                                                                          {"advisories/readme.md", false},
                                                                          {"edu/advisories/x.toml", false}})
    EXPECT_EQ(is_advisory_path(path), is) << path;
}

TEST(Advisories, Matches) {
  Advisory a;
  a.package = "@edu/a";
  a.affected = {"1.0.0"};
  a.affected_hashes = {"sha256:bad"};
  auto entry = [](std::optional<std::string> registry, std::optional<std::string> version, std::string hash) {
    LockEntry e;
    e.name = "a";
    e.registry = std::move(registry);
    e.version = std::move(version);
    e.hash = std::move(hash);
    return e;
  };
  struct Case {
    const char* what;
    LockEntry entry;
    bool hits;
  };
  for (const Case& c : std::vector<Case>{{"affected version", entry("@edu/a", "1.0.0", "sha256:ok"), true},
                                         {"other version", entry("@edu/a", "1.0.1", "sha256:ok"), false},
                                         {"other package", entry("@edu/b", "1.0.0", "sha256:ok"), false},
                                         {"git dependency by hash", entry(std::nullopt, std::nullopt, "sha256:bad"), true},
                                         {"no version", entry("@edu/a", std::nullopt, "sha256:ok"), false}})
    EXPECT_EQ(advisory_hits(a, c.entry), c.hits) << c.what;
  EXPECT_TRUE(version_advised({a}, "@edu/a", "1.0.0"));
  EXPECT_FALSE(version_advised({a}, "@edu/b", "1.0.0"));
}

TEST_F(Publish, AuditProposesTheSmallestSafeUpgrade) {
  auto r = zorv(pkg, "audit");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "zorv audit: no zorv.lock in . — nothing to audit (run `zorv install`).\n");

  // Versions 1.0.0 and 1.0.1 (both advised), then 1.1.0, which adds a value.
  box.sh("git push -q origin main", pkg);
  ASSERT_EQ(zorv(pkg, "publish").status, 0);
  change({{"zorv.toml", manifest("1.0.1")}});
  ASSERT_EQ(zorv(pkg, "publish").status, 0);
  change({{"zorv.toml", manifest("1.1.0")},
          {"Util.zorv", std::string(util_v1) + "\npub triple : Int -> Int\ntriple x = x * 3\n"}});
  ASSERT_EQ(zorv(pkg, "publish").status, 0);
  const std::string lib = box.repo("lib", {{"Lib.zorv", "module Lib\n\npub one : Int\none = 1\n"}}, "v1");
  const std::string project = box.path("project");
  fs::create_directories(project);
  write_file(project + "/zorv.toml", "[project]\nname = \"p\"\n\n[dependencies]\nA = { registry = \"@edu/a\", version = "
                                     "\"1.0.0\" }\nL = { git = \"" + lib + "\", tag = \"v1\" }\n");
  r = zorv(project, "install");
  ASSERT_EQ(r.status, 0) << r.err;
  r = zorv(project, "audit");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "zorv audit — 2 locked dependencies vs 0 advisories in the database\n\n"
                   "No known advisories affect your locked dependencies.\n");

  const std::string lib_hash = read_lock(project)->entries[1].hash;
  box.sh("rm -rf w && git clone -q " + shq(index) + " w && mkdir -p w/advisories && printf '%s' " +
         shq("id = \"ZA-1\"\npackage = \"@edu/a\"\nsummary = \"overflow\"\nseverity = \"high\"\n"
             "affected = [\"1.0.0\", \"1.0.1\"]\n") +
         " > w/advisories/za1.toml && printf '%s' " +
         shq("package = \"@edu/other\"\ndescription = \"bad tree\"\naffected_hashes = [\"" + lib_hash + "\"]\n") +
         " > w/advisories/zl.toml && cd w && git add -A && git commit -qm advisories && git push -q origin main");
  r = zorv(project, "audit");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "zorv audit — 2 locked dependencies vs 2 advisories in the database\n\n"
            "  ADVISORY  ZA-1  (high)\n"
            "  package   @edu/a @ 1.0.0   [dep A]\n"
            "  summary   overflow\n"
            "  affected  1.0.0, 1.0.1\n"
            "  fix       → 1.1.0  (API-diff: MINOR)   minimal certified-safe upgrade\n\n"
            "  ADVISORY  zl\n"
            "  package   (git/path dep)   [dep L]\n"
            "  summary   bad tree\n"
            "  fix       git/path dependency matched by content hash — no index coordinate to certify a bump; "
            "upgrade the pin by hand\n\n"
            "2 advisories affecting 2 of 2 locked dependencies.\n");

  // The advisory files are not packages of the listing.
  auto listing = index_listing();
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].coord, "@edu/a");
  r = zorv(project, "registry page --out r.html");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "wrote r.html (1 package)\n");
  EXPECT_NE(read_file_bin(project + "/r.html").find("<span class=\"coord\">@edu/a</span><span class=\"ver\">1.1.0"),
            std::string::npos);
}

}  // namespace
}  // namespace zorv::Deps
