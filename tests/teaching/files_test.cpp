// File utilities of the exercise commands: directories made, trees walked, errors returned.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "teaching/exercise.h"

namespace zorv::Exercise {
namespace {

namespace fs = std::filesystem;

// Gives a test its own empty directory and deletes it on scope exit, including when an ASSERT
// returns early. The name joins the process id and the test name, so test processes running side
// by side do not share a tree. Build it inside a test body, since the name comes from the test
// currently running.
struct Scratch {
  fs::path root;
  Scratch() {
    root = fs::temp_directory_path() / ("zorv-teaching-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left under the same name, so that the test starts
    // from an empty tree.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~Scratch() { fs::remove_all(root); }
};

TEST(ExerciseFiles, MkdirPCreatesEachLevelOnce) {
  Scratch s;
  const std::string deep = (s.root / "a" / "b" / "c").string();
  ASSERT_TRUE(mkdir_p(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  // Creating a directory that already exists is a success, and so is the empty path, which has no
  // level to create.
  EXPECT_TRUE(mkdir_p(deep).ok());
  EXPECT_TRUE(mkdir_p("").ok());
  ASSERT_TRUE(write_file((s.root / "f").string(), "x").ok());
  EXPECT_FALSE(mkdir_p((s.root / "f" / "g").string()).ok());  // a file stands where a parent should
}

TEST(ExerciseFiles, ReadWriteAndErrors) {
  Scratch s;
  const std::string p = (s.root / "t.zorv").string();
  // The explicit length 4 keeps the NUL inside the string; built from the bare literal it would
  // stop after "a". Reading back must return the same four bytes.
  ASSERT_TRUE(write_file(p, std::string("a\0b\n", 4)).ok());
  auto back = read_file(p);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), std::string("a\0b\n", 4));
  auto missing = read_file((s.root / "none").string());
  ASSERT_FALSE(missing.ok());
  // The error has to name the path, followed by a colon.
  EXPECT_NE(missing.error().find("none: "), std::string::npos);
  // The parent "no" does not exist, and writing does not create it.
  EXPECT_FALSE(write_file((s.root / "no" / "dir").string(), "x").ok());
}

TEST(ExerciseFiles, WalkSkipsHiddenEntriesAndLinkCycles) {
  Scratch s;
  fs::create_directories(s.root / "src" / "sub");
  fs::create_directories(s.root / ".git" / "objects");
  fs::create_directories(s.root / "empty");
  ASSERT_TRUE(write_file((s.root / ".git" / "objects" / "x").string(), "solution history").ok());
  ASSERT_TRUE(write_file((s.root / "src" / ".Listes.zorv.swp").string(), "swap").ok());
  ASSERT_TRUE(write_file((s.root / "src" / "Listes.zorv").string(), "x = 1\n").ok());
  ASSERT_TRUE(write_file((s.root / "src" / "sub" / "B.zorv").string(), "y = 2\n").ok());
  // If the walk followed this link without a check, it would descend through
  // src/sub/loop/src/sub/loop and so on without end.
  fs::create_directory_symlink(s.root, s.root / "src" / "sub" / "loop");  // back to the top
  fs::create_directory_symlink(s.root / "src" / "sub", s.root / "side");  // a link elsewhere is followed
  auto r = walk(s.root.string() + "/");
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> got = r.value();
  // Sorted here so that the test does not depend on the order in which the directories are read.
  std::sort(got.begin(), got.end());
  const std::string top = s.root.string() + "/";
  // B.zorv is listed twice, once by its real path and once through the "side" link. Hidden names
  // and the empty directory add nothing, and the trailing slash given to the walk is not doubled
  // in the results.
  EXPECT_EQ(got, (std::vector<std::string>{top + "side/B.zorv", top + "src/Listes.zorv", top + "src/sub/B.zorv"}));
}

TEST(ExerciseFiles, WalkPassesOnADanglingLink) {
  Scratch s;
  fs::create_symlink(s.root / "gone", s.root / "dangling");
  auto r = walk(s.root.string());
  // A link without a target makes the whole walk fail, with the link named in the error, instead
  // of being left out silently.
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("dangling"), std::string::npos);
}

TEST(ExerciseFiles, ZorvFilesOfDir) {
  Scratch s;
  // A directory with the right extension, which must not be taken for a source file.
  fs::create_directories(s.root / "d.zorv");
  ASSERT_TRUE(write_file((s.root / "A.zorv").string(), "a = 1\n").ok());
  ASSERT_TRUE(write_file((s.root / "notes.txt").string(), "n").ok());
  auto files = zorv_files_of_dir(s.root.string());
  // An ASSERT, because the next line indexes the first element.
  ASSERT_EQ(files.size(), 1u);
  // Each result pairs the bare file name, without its directory, with the content.
  EXPECT_EQ(files[0], (std::pair<std::string, std::string>{"A.zorv", "a = 1\n"}));
  // A missing directory gives an empty list, not an error.
  EXPECT_TRUE(zorv_files_of_dir((s.root / "missing").string()).empty());
}

}  // namespace
}  // namespace zorv::Exercise
