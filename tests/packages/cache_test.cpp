// The content hash of a tree, SHA-256, the cache root and the file helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "packages/deps.h"
#include "packages/sha256.h"
#include "test_support/test_support.h"

namespace zorv::Deps {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(Sha256, KnownDigestsWholeAndStreamed) {
  // The empty text checks padding with no data, "abc" fits in one 64-byte block, and the million
  // letters run through many blocks.
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [text, hex] : cases) {
    EXPECT_EQ(Sha256::digest_string(text), hex);
    Sha256::Stream s;
    // 4099 is 64 * 64 + 3, so each chunk ends three bytes further into a block and the stream must
    // carry partial blocks over. substr shortens the last chunk to the 3943 bytes left. For the
    // empty text the loop never runs, so finish() is called on a stream that got no data.
    for (size_t i = 0; i < text.size(); i += 4099) s.update(std::string_view(text).substr(i, 4099));
    EXPECT_EQ(s.finish(), hex);
  }
  EXPECT_EQ(Sha256::rotr(0x80000001u, 1), 0xC0000000u);
  // A rotation written as two shifts would shift left by 32 here, which C++ leaves undefined for a
  // 32-bit value, so a count of zero has its own check.
  EXPECT_EQ(Sha256::rotr(0x12345678u, 0), 0x12345678u);
}

std::string hash_of_serialisation(const std::string& s) { return "sha256:" + Sha256::digest_string(s); }

// Each entry is a kind letter and path, then the byte count, then the bytes, each part ended by a
// newline. An empty tree serialises to nothing. Changing this layout changes every tree hash.
TEST(TreeHash, Serialisation) {
  TempDir t;
  EXPECT_EQ(tree_hash(t.path()), hash_of_serialisation(""));
  t.write("a", "x");
  EXPECT_EQ(tree_hash(t.path()), hash_of_serialisation("F a\n1\nx\n"));
  // An empty directory changes nothing; files below a directory are recorded under it,
  // sorted by their whole path in byte order; hidden files and .git count like the rest.
  t.mkdir("empty");
  EXPECT_EQ(tree_hash(t.path()), hash_of_serialisation("F a\n1\nx\n"));
  t.write("sub/b", "yz");
  t.write(".git/HEAD", "");
  t.write("a-b", "");
  // The link is recorded as L with its target's text, the five bytes "sub/b", and not with the
  // contents of the file it leads to.
  ASSERT_EQ(::symlink("sub/b", (t.path() + "/l").c_str()), 0);
  EXPECT_EQ(tree_hash(t.path()),
            hash_of_serialisation("F .git/HEAD\n0\n\nF a\n1\nx\nF a-b\n0\n\nL l\n5\nsub/b\nF sub/b\n2\nyz\n"));
}

TEST(TreeHash, ListingOrderDoesNotMatterButKindsDo) {
  TempDir one, two, link;
  // Both trees get the same four files, created in different orders, so the directory may list
  // them differently.
  for (const char* n : {"m", "c", "z", "a"}) one.write(std::string("d/") + n, n);
  for (const char* n : {"a", "z", "c", "m"}) two.write(std::string("d/") + n, n);
  EXPECT_EQ(tree_hash(one.path()), tree_hash(two.path()));
  one.write("f", "target");
  // Nothing named target exists in this tree, so the hash has to read the link itself. The plain
  // file below has the same path, size and bytes, which leaves the kind letter as the only
  // difference.
  ASSERT_EQ(::symlink("target", (link.path() + "/f").c_str()), 0);
  TempDir file;
  file.write("f", "target");
  EXPECT_NE(tree_hash(file.path()), tree_hash(link.path()));
}

TEST(TreeHash, UnreadableFileFailsTheHash) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir t;
  const std::string f = t.write("secret", "x");
  ::chmod(f.c_str(), 0);
  // The hash must fail as a whole; skipping the file would give a valid-looking hash for a tree
  // that was not fully read.
  EXPECT_THROW(tree_hash(t.path()), Sys_error);
}

TEST(CacheFiles, StripAndHelpers) {
  // A bare prefix comes back unchanged, so stripping never yields an empty string here.
  EXPECT_EQ(strip_sha256("sha256:"), "sha256:");
  EXPECT_EQ(strip_sha256("sha256:ab"), "ab");
  EXPECT_EQ(strip_sha256("md5:ab"), "md5:ab");

  TempDir t;
  const std::string deep = t.path() + "/a/b/c";
  mkdir_p(deep);
  // The repeated call shows that directories which already exist are not an error.
  mkdir_p(deep);
  EXPECT_TRUE(fs::is_directory(deep));
  // The explicit length keeps the byte after the NUL; built from the literal alone, the string
  // would end at "x".
  write_file(deep + "/f", std::string("x\0y", 3));
  EXPECT_EQ(read_file_bin(deep + "/f"), std::string("x\0y", 3));
  EXPECT_THROW(read_file_bin(t.path() + "/missing"), Sys_error);

  // Removing a link to a directory removes the link, never what it points at.
  const std::string keep = t.write("keep/file", "k");
  ASSERT_EQ(::symlink((t.path() + "/keep").c_str(), (t.path() + "/a/link").c_str()), 0);
  // Sets a known mode first, so that the check at the end notices if removal changed permissions
  // through the link.
  ASSERT_EQ(::chmod(keep.c_str(), 0644), 0);
  rm_rf(t.path() + "/a");
  rm_rf(t.path() + "/nothing-there");
  EXPECT_FALSE(fs::exists(t.path() + "/a"));
  EXPECT_EQ(testing_support::read_text(keep), "k");
  struct stat st;
  ASSERT_EQ(::stat(keep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(CacheRoot, RulesInOrder) {
  ScopedEnv tmpdir("TMPDIR", std::nullopt);
  {
    ScopedEnv a("ZORV_CACHE", "rel/cache"), b("XDG_CACHE_HOME", "/x"), c("HOME", "/h");
    // ZORV_CACHE wins over the other two and is used as given: it stays relative and gets no zorv
    // suffix.
    EXPECT_EQ(cache_root(), "rel/cache");
    EXPECT_EQ(clones_dir(), "rel/cache/clones");
    EXPECT_EQ(content_dir(), "rel/cache/content");
  }
  {
    // An empty ZORV_CACHE counts as unset, so the next rule applies and appends its own zorv
    // directory.
    ScopedEnv a("ZORV_CACHE", ""), b("XDG_CACHE_HOME", "/x"), c("HOME", "/h");
    EXPECT_EQ(cache_root(), "/x/zorv");
  }
  {
    ScopedEnv a("ZORV_CACHE", std::nullopt), b("XDG_CACHE_HOME", std::nullopt), c("HOME", "/h");
    EXPECT_EQ(cache_root(), "/h/.cache/zorv");
  }
}

// Without a home, the cache is a private directory of this user in the temporary
// directory; one that others could write into is refused.
TEST(CacheRoot, SharedTemporaryDirectoryIsPrivate) {
  TempDir t;
  ScopedEnv a("ZORV_CACHE", std::nullopt), b("XDG_CACHE_HOME", std::nullopt), c("HOME", std::nullopt),
      d("TMPDIR", t.path());
  // The user id in the name gives users who share a temporary directory separate caches.
  const std::string expected = t.path() + "/zorv-cache-" + std::to_string(::getuid());
  // This call also creates the directory, which the stat below depends on.
  EXPECT_EQ(cache_root(), expected);
  struct stat st;
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::chmod(expected.c_str(), 0777), 0);
  EXPECT_THROW(cache_root(), Dep_error);
  // The directory has to go first, because symlink fails when the name is already taken.
  fs::remove(expected);
  ASSERT_EQ(::symlink(t.path().c_str(), expected.c_str()), 0);  // planted by someone else
  EXPECT_THROW(cache_root(), Dep_error);
}

}  // namespace
}  // namespace zorv::Deps
