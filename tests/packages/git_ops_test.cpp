// The child runner and the cache operations on real git repositories made in a sandbox.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "packages/deps.h"
#include "packages/fixture.h"
#include "packages/sha256.h"
#include "support/strf.h"

namespace zorv::Deps {
namespace {

using packages_test::error_of;

namespace fs = std::filesystem;
using packages_test::Sandbox;
using packages_test::shq;
using testing_support::ScopedEnv;

GitPin tag(const std::string& t) { return {GitPin::Tag{t}}; }
GitPin rev(const std::string& r) { return {GitPin::Rev{r}}; }

TEST(Capture, ExitStatusOutputsAndEnvironment) {
  EXPECT_EQ(error_of([] { capture({"zorv-no-such-program"}); }), "zorv-no-such-program: command not found in PATH");
  // No input (a question gets end of file at once), no terminal prompts from git.
  Capture r = capture({"sh", "-c", "cat; echo \"[$GIT_TERMINAL_PROMPT]\"; echo e >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "[0]\n");
  EXPECT_EQ(r.err, "e\n");
  Capture killed = capture({"sh", "-c", "echo out; kill -9 $$"});
  EXPECT_EQ(killed.status, 128);
  EXPECT_EQ(killed.out, "out\n");
}

TEST(Capture, ChildPastTheTimeLimitIsKilled) {
  settings().child_timeout_ms = 300;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([] { capture({"sleep", "30"}); }), "sleep 30 timed out after 300 ms");
  reset_settings();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(settings().child_timeout_ms, 10 * 60 * 1000);
}

// A process that is not a zombie is still running.
bool running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::string stat = testing_support::read_text("/proc/" + std::to_string(pid) + "/stat");
  auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

TEST(Capture, TimeOutEndsTheHelpersTheChildStarted) {
  Sandbox box;
  const std::string pid_file = box.path("helper.pid");
  settings().child_timeout_ms = 300;
  EXPECT_NE(error_of([&] { capture({"sh", "-c", "sleep 60 & echo $! > " + shq(pid_file) + "; wait"}); })
                .find("timed out after 300 ms"),
            std::string::npos);
  reset_settings();
  const std::string text = testing_support::read_text(pid_file);
  ASSERT_FALSE(text.empty());
  const pid_t helper = static_cast<pid_t>(std::stol(text));
  // The kill is sent before capture returns; the helper may take a moment to die.
  for (int i = 0; i < 200 && running(helper); ++i) ::usleep(50000);
  EXPECT_FALSE(running(helper)) << "the helper " << helper << " outlived the time-out";
  if (running(helper)) ::kill(helper, SIGKILL);
}

class GitOps : public ::testing::Test {
 protected:
  Sandbox box;
  std::string src = box.repo("src", {{"Util.zorv", "module Util\n"}, {"sub/data.txt", "d\n"}});
};

TEST_F(GitOps, FetchByPathAndFileUrl) {
  const std::string bare = box.bare(src, "served.git");
  const std::string head = box.sh("git rev-parse v1", src);
  Fetched by_path = fetch(bare, tag("v1"));
  EXPECT_EQ(by_path.commit + "\n", head);
  EXPECT_EQ(by_path.hash, tree_hash(by_path.dir));
  EXPECT_EQ(by_path.dir, box.cache() + "/content/" + strip_sha256(by_path.hash));
  EXPECT_TRUE(fs::exists(by_path.dir + "/sub/data.txt"));
  Fetched by_url = fetch("file://" + bare, rev(head.substr(0, 10)));
  EXPECT_EQ(by_url.commit, by_path.commit);
  EXPECT_EQ(by_url.dir, by_path.dir);
  // Two clones (one per URL), no temporary entry left behind.
  std::vector<std::string> left;
  for (const auto& sub : {"clones", "content"})
    for (const auto& e : fs::directory_iterator(box.cache() + "/" + sub)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
  for (const auto& name : left) EXPECT_EQ(name.find("tmp"), std::string::npos) << name;
  EXPECT_EQ(read_file_bin(ensure_bare_clone(bare) + "/info/attributes"), "* -export-subst\n");
  // A clone that exists is used as it is: no git runs.
  ScopedEnv no_path("PATH", "/nonexistent");
  EXPECT_EQ(ensure_bare_clone(bare), box.cache() + "/clones/" + Sha256::digest_string(bare) + ".git");
}

TEST_F(GitOps, PinsMadeAfterTheClone) {
  fetch(src, tag("v1"));
  const std::string tagged = box.commit(src, {{"Util.zorv", "module Util -- 2\n"}}, "v2");
  EXPECT_EQ(fetch(src, tag("v2")).commit, tagged);
  // A commit on a branch, pushed after the clone, with no tag pointing at it.
  const std::string branch = box.commit(src, {{"Util.zorv", "module Util -- 3\n"}});
  EXPECT_EQ(fetch(src, rev(branch)).commit, branch);
  EXPECT_EQ(error_of([&] { fetch(src, tag("nosuch")); }), "ref \"nosuch\" not found in " + src);
  EXPECT_EQ(error_of([&] { fetch(src, rev("t\xc3\xa9")); }), "ref \"t\\195\\169\" not found in " + src);
}

TEST_F(GitOps, IdenticalTreesShareOneDirectory) {
  const std::string first = box.sh("git rev-parse HEAD", src);
  box.commit(src, {}, "v2");  // an empty commit: same tree
  Fetched a = fetch(src, tag("v1")), b = fetch(src, tag("v2"));
  EXPECT_NE(a.commit, b.commit);
  EXPECT_EQ(a.dir, b.dir);
}

TEST_F(GitOps, ExportSubstitutionsStayUnexpanded) {
  box.commit(src, {{".gitattributes", "* export-subst\n"}, {"stamp.txt", "$Format:%H %d$\n"}}, "v2");
  Fetched f = fetch(src, tag("v2"));
  EXPECT_EQ(read_file_bin(f.dir + "/stamp.txt"), "$Format:%H %d$\n");
}

TEST_F(GitOps, OptionLikeValuesNeverReachGit) {
  const std::pair<std::function<void()>, std::string> refused[] = {
      {[&] { fetch("--upload-pack=touch pwned", tag("v1")); },
       "refusing the git URL \"--upload-pack=touch pwned\": it begins with \"-\", which git would read as an option"},
      {[&] { fetch(src, tag("--output=pwned")); },
       "refusing the git tag \"--output=pwned\": it begins with \"-\", which git would read as an option"},
      {[&] { fetch(src, rev("-pwned")); },
       "refusing the git rev \"-pwned\": it begins with \"-\", which git would read as an option"},
      {[&] { ensure_locked({"x", "-u", std::nullopt, "r", "c", "sha256:" + std::string(64, 'a'), std::nullopt,
                            std::nullopt}); },
       "refusing the git URL \"-u\": it begins with \"-\", which git would read as an option"},
  };
  for (const auto& [run, message] : refused) EXPECT_EQ(error_of(run), message);
  EXPECT_EQ(box.entries_outside({"cache", "src", "home"}), std::vector<std::string>{});
}

TEST_F(GitOps, HostileTreesAreRefused) {
  // A tree naming "../x", written with git's plumbing (git refuses to make one otherwise).
  const std::string blob = box.sh("printf evil | git hash-object -w --stdin", src).substr(0, 40);
  auto tree_of = [&](const std::string& python_bytes) {
    return box.sh("python3 -c " + shq("import sys,binascii\nb=lambda h: binascii.unhexlify(h)\nsys.stdout.buffer.write(" +
                                      python_bytes + ")") +
                      " | git hash-object -t tree --literally -w --stdin",
                  src)
        .substr(0, 40);
  };
  auto commit_tag = [&](const std::string& tree, const std::string& name) {
    box.sh("git tag " + name + " $(git commit-tree " + tree + " -m hostile)", src);
  };
  commit_tag(tree_of("b'100644 ../x\\0' + b('" + blob + "')"), "up");
  const std::string sub = tree_of("b'100644 x\\0' + b('" + blob + "')");
  const std::string target = box.path("outside");
  const std::string link = box.sh("printf %s " + shq(target) + " | git hash-object -w --stdin", src).substr(0, 40);
  commit_tag(tree_of("b'120000 l\\0' + b('" + link + "') + b'40000 l\\0' + b('" + sub + "')"), "through");
  box.commit(src, {}, "");
  box.sh("ln -s /etc/passwd passwd && git add passwd && git commit -qm link && git tag passwd", src);

  EXPECT_NE(error_of([&] { fetch(src, tag("up")); }), "(no error)");
  const std::string through_commit = box.sh("git rev-parse through", src).substr(0, 40);
  EXPECT_EQ(error_of([&] { fetch(src, tag("through")); }),
            "package " + src + " at " + through_commit + " holds \"l\", which leads outside its tree");
  const std::string passwd_commit = box.sh("git rev-parse passwd", src).substr(0, 40);
  EXPECT_EQ(error_of([&] { fetch(src, tag("passwd")); }),
            "package " + src + " at " + passwd_commit + " holds \"passwd\", which leads outside its tree");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(box.entries_outside({"cache", "src", "home"}), std::vector<std::string>{});
  // Refused trees leave nothing in the content directory.
  for (const auto& e : fs::directory_iterator(box.cache() + "/content")) ADD_FAILURE() << e.path();
}

TEST_F(GitOps, LockedEntries) {
  Fetched f = fetch(src, tag("v1"));
  LockEntry entry{"util", src, "v1", std::nullopt, f.commit, f.hash, std::nullopt, std::nullopt};
  {
    // Present in the cache: trusted as it is, without git.
    ScopedEnv no_path("PATH", "/nonexistent");
    EXPECT_EQ(ensure_locked(entry), f.dir);
  }
  rm_rf(f.dir);
  EXPECT_EQ(ensure_locked(entry), f.dir);  // extracted again from the clone
  rm_rf(f.dir);
  LockEntry tampered = entry;
  tampered.hash = "sha256:" + std::string(64, '0');
  EXPECT_EQ(error_of([&] { ensure_locked(tampered); }),
            "integrity check failed for util: zorv.lock pins " + tampered.hash + " but commit " + f.commit +
                " produced " + f.hash + " — the source moved under a fixed pin");
  EXPECT_TRUE(fs::exists(f.dir));  // kept under the hash it really has
  LockEntry missing = entry;
  missing.commit = std::string(40, 'e');
  missing.hash = "sha256:" + std::string(64, '1');
  EXPECT_EQ(error_of([&] { ensure_locked(missing); }),
            "locked commit " + missing.commit + " of util not found in " + src);
  LockEntry climbing = entry;
  climbing.hash = "sha256:../../../etc";
  EXPECT_EQ(error_of([&] { ensure_locked(climbing); }),
            "zorv.lock pins \"sha256:../../../etc\" for util, which is not a content hash — run `zorv install`");
}

}  // namespace
}  // namespace zorv::Deps
