// Files, PATH lookup, module trees, list helpers, decimal literals, signals, version.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "common/exe_path.h"
#include "common/span.h"
#include "common/io.h"
#include "common/io_dir.h"
#include "common/list_util.h"
#include "common/module_tree.h"
#include "common/num_lit.h"
#include "common/paths.h"
#include "common/signal_posix.h"
#include "common/version.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {
using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(Io, ReadErrorsNameTheFile) {
  TempDir dir;
  auto missing = Io::read_file(dir.path() + "/nope.zorv");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), dir.path() + "/nope.zorv: No such file or directory");
  // POSIX lets a directory be opened for reading, so a successful open alone does not show that
  // there is a file to read.
  EXPECT_FALSE(Io::read_file(dir.path()).ok());  // a directory
  EXPECT_EQ(Io::read_file(dir.write("empty", "")).value(), "");
  // The explicit length keeps the bytes after the embedded NUL, where a plain C string would end
  // after three. CRLF, NUL and 0xff must all come back untranslated.
  std::string bytes("a\r\n\0b\xff", 6);
  EXPECT_EQ(Io::read_file(dir.write("bin", bytes)).value(), bytes);
}

// Source positions count bytes in 32 bits: a file of 2 GiB is refused from its size alone
// (the file is sparse: nothing is read).
TEST(Io, RefusesAFileTooLargeForSourcePositions) {
  TempDir dir;
  const std::string p = dir.write("huge.zorv", "");
  // Extends the empty file to one byte past the limit, the smallest size that must be refused.
  ASSERT_EQ(::truncate(p.c_str(), Position::max_text_bytes + 1), 0);
  auto read = Io::read_file(p);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), p + ": File too large");
}

// A device never ends and a FIFO may never be written: both are refused before any read,
// and opening the FIFO does not wait for a writer.
TEST(Io, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  const std::string fifo = dir.path() + "/pipe.zorv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nothing here opens the FIFO for writing, so a blocking open would hang the test instead of
  // failing it.
  for (const std::string& p : {std::string("/dev/zero"), fifo}) {
    auto read = Io::read_file(p);
    ASSERT_FALSE(read.ok()) << p;
    EXPECT_EQ(read.error(), p + ": not a regular file");
  }
}

TEST(Io, WriteReplacesWholeContentAndKeepsMode) {
  TempDir dir;
  std::string p = dir.write("f.txt", "a long old content");
  ::chmod(p.c_str(), 0750);
  ASSERT_TRUE(Io::write_file(p, "new").ok());
  EXPECT_EQ(Io::read_file(p).value(), "new");
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits. 0750 has execute bits that an ordinary newly created file
  // lacks, so the mode cannot match by accident.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // No temporary sibling is left behind.
  auto listing = Module_tree::modules([](const std::string&) { return true; }, dir.path(), {});
  EXPECT_TRUE(listing.empty());
}

TEST(Io, WriteFailureKeepsTheOldFile) {
  TempDir dir;
  std::string p = dir.write("keep.txt", "precious");
  // Missing parent directories are an error; they are not created on the way.
  EXPECT_FALSE(Io::write_file(dir.path() + "/missing/dir/f.txt", "x").ok());
  EXPECT_FALSE(Io::write_file(dir.path(), "x").ok());  // a directory
  if (::geteuid() != 0) {  // root ignores permissions
    ::chmod(dir.path().c_str(), 0500);
    ::chmod(p.c_str(), 0400);
    // Both permissions are removed because either could let the write through: the directory's by
    // way of a new sibling, the file's by writing in place.
    EXPECT_FALSE(Io::write_file(p, "lost?").ok());
    ::chmod(dir.path().c_str(), 0700);
  }
  EXPECT_EQ(Io::read_file(p).value(), "precious");
}

TEST(Io, WritesThroughSymbolicLinks) {
  TempDir dir;
  std::string target = dir.write("target.txt", "old");
  std::string link = dir.path() + "/link.txt";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(Io::write_file(link, "new").ok());
  EXPECT_EQ(Io::read_file(target).value(), "new");
  struct stat st;
  // lstat examines the link itself; stat would follow it and could never report S_ISLNK.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // A device is written to, never replaced by a regular file.
  ASSERT_TRUE(Io::write_file("/dev/null", "gone").ok());
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A write in place would show up twice: the write cut short by the size limit would damage the old
// text, and the read-only directory would not stop it. The mode check covers the opposite risk,
// that a new file loses the old one's 0640.
TEST(Io, ReplaceNeverWritesInPlace) {
  TempDir dir;
  std::string p = dir.write("sheet.zorv", "old text");
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(Io::replace_file(p, "new text").ok());
  EXPECT_EQ(Io::read_file(p).value(), "new text");
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto only_the_file = [&] {  // no temporary left behind, hidden or not
    // The iterator leaves out only the two dot entries, so hidden files count too. It is
    // single-pass, hence a new one for each call.
    auto it = std::filesystem::directory_iterator(dir.path());
    return std::distance(it, std::filesystem::directory_iterator()) == 1;
  };
  EXPECT_TRUE(only_the_file());
  // The target must already exist. The error is the bare system text, without the path that
  // read_file puts in front.
  EXPECT_EQ(Io::replace_file(dir.path() + "/absent.zorv", "x").error(), "No such file or directory");
  // A full disk, as a file-size limit: the write fails half-way, even for root.
  pid_t pid = ::fork();
  // The limit applies to the whole process and an unprivileged one cannot raise its hard limit
  // again, so it is set in a child.
  if (pid == 0) {
    // By default SIGXFSZ kills the process; ignored, it lets the write fail with EFBIG, which is
    // the error being tested.
    std::signal(SIGXFSZ, SIG_IGN);
    // Four bytes is well under the 28 of the new text, so the write can start but cannot finish.
    struct rlimit limit{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child reports through its exit status and leaves by _exit, so it runs neither the
    // destructors of this test's locals nor the rest of the test program.
    auto r = Io::replace_file(p, "a text longer than the limit");
    ::_exit(!r.ok() && r.error() == "File too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WIFEXITED rules out a child killed by a signal, whose status holds no exit code.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Io::read_file(p).value(), "new text");
  EXPECT_TRUE(only_the_file());
  if (::geteuid() != 0) {  // root ignores permissions
    ::chmod(dir.path().c_str(), 0500);
    // Replacing needs a new entry in the directory, which 0500 forbids. A failure here shows there
    // is no fallback to writing in place.
    EXPECT_FALSE(Io::replace_file(p, "lost?").ok());  // the file itself is still writable
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(Io::read_file(p).value(), "new text");
  }
}

// A file nobody may write is refused as the shell refuses it (root included: no write bit at
// all); with a snapshot, a file changed since it was read is left as the other writer made it.
TEST(Io, ReplaceRefusesReadOnlyAndChangedFiles) {
  TempDir dir;
  const std::string ro = dir.write("ro.zorv", "kept");
  ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
  // Renaming over a file needs write permission on its directory, not on the file, so a 0444
  // target is only protected if its mode is checked.
  EXPECT_EQ(Io::replace_file(ro, "lost?").error(), "Permission denied");
  EXPECT_EQ(Io::write_file(ro, "lost?").error(), ro + ": Permission denied");
  EXPECT_EQ(Io::read_file(ro).value(), "kept");

  const std::string p = dir.write("sheet.zorv", "as read");
  const Io::Snapshot read = Io::snapshot(p, "as read");
  ASSERT_TRUE(Io::write_file(p, "edited meanwhile").ok());
  // The snapshot was made for the text "as read", which the write above has replaced, so the
  // update is refused.
  EXPECT_EQ(Io::replace_file(p, "update", &read).error(), Io::changed_since_read);
  EXPECT_EQ(Io::read_file(p).value(), "edited meanwhile");
  // With a snapshot of the current text the same update succeeds, so the refusal came from the
  // mismatch alone.
  const Io::Snapshot again = Io::snapshot(p, "edited meanwhile");
  ASSERT_TRUE(Io::replace_file(p, "update", &again).ok());
  EXPECT_EQ(Io::read_file(p).value(), "update");
  auto it = std::filesystem::directory_iterator(dir.path());
  EXPECT_EQ(std::distance(it, std::filesystem::directory_iterator()), 2);  // no temporary left
}

TEST(Paths, ContainmentSeesThroughLinksAndDots) {
  TempDir dir;
  const std::string proj = dir.mkdir("proj");
  dir.mkdir("proj-sujet");
  ASSERT_EQ(::symlink(proj.c_str(), (dir.path() + "/link").c_str()), 0);
  // Paths need not exist. In proj/missing/../.. the first step up cancels "missing" and the second
  // leaves proj, so it is outside; adding /proj/ leads back in. proj-sujet starts with the same
  // characters as proj, so comparing plain string prefixes would wrongly accept it.
  const std::pair<std::string, bool> cases[] = {
      {proj, true},
      {dir.path() + "/link", true},
      {dir.path() + "/link/sub/new", true},
      {proj + "/missing/../..", false},
      {proj + "/missing/../../proj/", true},
      {dir.path() + "/proj-sujet", false},
      {dir.path(), false},
  };
  for (const auto& [out, inside] : cases) EXPECT_EQ(Paths::within(proj, out), inside) << out;
  // The containing directory comes first: the same pair in the other order is the last case above,
  // which is false.
  EXPECT_TRUE(Paths::within(dir.path(), proj));
  EXPECT_EQ(Paths::resolved(dir.path() + "/link/"), Paths::resolved(proj));
}

TEST(ExePath, SearchesPathForExecutableFiles) {
  TempDir dir;
  std::string bin = dir.mkdir("bin"), other = dir.mkdir("other");
  std::string plain = dir.write("other/tool", "not executable");
  std::string exe = dir.write("bin/tool", "#!/bin/sh\n");
  ::chmod(exe.c_str(), 0755);
  dir.mkdir("other/dirtool");
  {
    // The directory holding the unsuitable candidates comes first, so the search must go on past
    // them to reach bin.
    ScopedEnv env("PATH", other + ":" + bin);
    EXPECT_EQ(Exe_path::resolve("tool"), exe);  // the non-executable one is passed over
    // Directories normally carry execute bits, so testing for execute permission alone would
    // accept this one.
    EXPECT_EQ(Exe_path::find("dirtool"), std::nullopt);
    EXPECT_EQ(Exe_path::find("zorv-no-such-program"), std::nullopt);
    // A name with a slash is not searched for in PATH; resolve returns it as given.
    EXPECT_EQ(Exe_path::resolve("./tool"), "./tool");
    EXPECT_EQ(Exe_path::find(exe), exe);
    EXPECT_EQ(Exe_path::find(plain), std::nullopt);
  }
  {
    // An empty entry is not the current directory.
    ScopedEnv env("PATH", ":" + other);
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    // bin holds an executable "tool", so the lookup would succeed if the empty entry meant the
    // current directory. The old directory is restored because it is shared by the whole process.
    ASSERT_EQ(::chdir(bin.c_str()), 0);
    EXPECT_EQ(Exe_path::find("tool"), std::nullopt);
    ASSERT_EQ(::chdir(cwd), 0);
  }
  {
    // Without PATH the search falls back on default directories; which one has sh depends on the
    // system, so both are accepted.
    ScopedEnv env("PATH", std::nullopt);
    std::string sh = Exe_path::resolve("sh");
    EXPECT_TRUE(sh == "/usr/bin/sh" || sh == "/bin/sh") << sh;
  }
}

TEST(ModuleTree, SortedWalkSkipsRefusedAndLinkedDirectories) {
  TempDir dir;
  dir.write("A/B.zorv", "");
  dir.write("A.zorv", "");
  dir.write("notes.txt", "");
  dir.write("lower/C.zorv", "");
  dir.write("Tests/T.zorv", "");
  dir.write("Z/y.zorv", "");
  // Loop has an acceptable name and points to its own directory, so only the refusal to follow
  // directory links keeps the walk from recursing. Linked, a link to a file, is still listed.
  ASSERT_EQ(::symlink(".", (dir.path() + "/Loop").c_str()), 0);
  ASSERT_EQ(::symlink((dir.path() + "/A.zorv").c_str(), (dir.path() + "/Linked.zorv").c_str()), 0);
  auto capital = [](const std::string& n) { return !n.empty() && n[0] >= 'A' && n[0] <= 'Z'; };
  // "lower" and Z/y fail the name test, while Tests passes it and is left out by the skip list.
  auto mods = Module_tree::modules(capital, dir.path(), {"Tests"});
  std::vector<std::string> names;
  for (const auto& m : mods) names.push_back(m.name);
  // A module comes before those in the directory of the same name. Z adds nothing, since its only
  // file is refused.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A.B", "Linked"}));
  EXPECT_EQ(mods[1].segments, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(mods[1].path, dir.path() + "/A/B.zorv");
  EXPECT_TRUE(Module_tree::modules(capital, dir.path() + "/absent", {}).empty());
}

TEST(IoDir, EntriesEndingAreSortedByBytesJoinedAndNeverTheDots) {
  TempDir dir;
  for (const char* name : {"b.ztest", "a.ztest", "B.ztest", "c.zorv", ".ztest", "e.ztest.txt"}) dir.write(name, "");
  dir.mkdir("d.ztest");
  ASSERT_EQ(::symlink("a.ztest", (dir.path() + "/link.ztest").c_str()), 0);
  const std::string p = dir.path() + "/";
  // Bytes order '.' before capitals and capitals before small letters. Directories and links count
  // as well, and so does a name that is nothing but the suffix; e.ztest.txt has it in the wrong
  // place.
  EXPECT_EQ(Io::entries_ending(dir.path(), ".ztest"),
            (std::vector<std::string>{p + ".ztest", p + "B.ztest", p + "a.ztest", p + "b.ztest", p + "d.ztest",
                                      p + "link.ztest"}));
  EXPECT_EQ(Io::entries_ending(dir.path(), ""),
            (std::vector<std::string>{p + ".ztest", p + "B.ztest", p + "a.ztest", p + "b.ztest", p + "c.zorv",
                                      p + "d.ztest", p + "e.ztest.txt", p + "link.ztest"}));
  // A trailing slash on the directory is not doubled in the joined paths.
  EXPECT_EQ(Io::entries_ending(dir.path() + "/", ".zorv"), (std::vector<std::string>{p + "c.zorv"}));
  EXPECT_TRUE(Io::entries_ending(dir.path() + "/absent", "").empty());
  EXPECT_TRUE(Io::entries_ending(p + "c.zorv", "").empty());
}

TEST(ListUtil, MapResultAndDedup) {
  auto half = [](int x) -> Result<int, std::string> {
    if (x % 2) return Err(std::to_string(x));
    return x / 2;
  };
  auto ok = List_util::map_result<int, std::string>(std::vector<int>{2, 4}, half);
  EXPECT_EQ(ok.value(), (std::vector<int>{1, 2}));
  auto bad = List_util::map_result<int, std::string>(std::vector<int>{2, 3, 5}, half);
  // The first failing element decides the error: 3 is reported, not the later 5.
  EXPECT_EQ(bad.error(), "3");
  // Each value stays at its first occurrence; the result is not sorted.
  EXPECT_EQ(List_util::dedup(std::vector<int>{3, 1, 3, 2, 1}), (std::vector<int>{3, 1, 2}));
}

TEST(NumLit, Decimal) {
  // Seventeen significant digits let every finite double be read back exactly, hence the long form
  // of 0.1. A result that would look like an integer gets ".0"; one with an exponent, or an
  // infinity, does not.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"}, {0.1, "0.10000000000000001"}, {1e21, "1e+21"}, {2.5, "2.5"},
      {100.0, "100.0"}, {-3.0, "-3.0"}, {1.0 / 0.0, "inf"}, {-1.0 / 0.0, "-inf"}};
  for (auto [x, want] : cases) EXPECT_EQ(Num_lit::decimal(x), want);
  EXPECT_EQ(Num_lit::decimal(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(SignalPosix, Numbers) {
  EXPECT_EQ(Signal_posix::numero(Signal_posix::sigkill), 9);
  // Shells report a process killed by signal n as status 128 + n, so SIGKILL gives 137.
  EXPECT_EQ(128 + Signal_posix::numero(Signal_posix::sigkill), 137);
  EXPECT_EQ(Signal_posix::numero(Signal_posix::sigabrt), 6);
  EXPECT_EQ(Signal_posix::numero(Signal_posix::sigxfsz), 25);
  EXPECT_EQ(Signal_posix::numero(Signal_posix::sigpoll), 29);
  EXPECT_EQ(Signal_posix::numero(15), 15);
  // A number with no named constant here still converts: a positive one is unchanged, and -40
  // gives 40.
  EXPECT_EQ(Signal_posix::numero(-40), 40);
}

TEST(Version, FullCommitDate) {
  EXPECT_EQ(Version::commit_of("0123456789ab, 2026-12-12 13:54"), "0123456789ab");
  EXPECT_EQ(Version::date_of("0123456789ab, 2026-12-12 13:54"), "2026-12-12 13:54");
  // Without a comma the whole text is taken as the commit.
  EXPECT_EQ(Version::commit_of("nocomma"), "nocomma");
  EXPECT_EQ(Version::date_of("nocomma"), "");
  std::string full = Version::full();
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(full.rfind("0.0.7 (", 0), 0u);
  EXPECT_EQ(full.back(), ')');
  // The sizes match the sample above: 12 characters of commit, and 16 for a date with hours and
  // minutes.
  EXPECT_EQ(Version::commit().size(), 12u);
  EXPECT_EQ(Version::date().size(), 16u);
}

}  // namespace
}  // namespace zorv
