// System operations in a temporary tree: error tags, directory listing and removal (links
// are never followed), bytes, handles, processes, exit and bad argument lists.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "eval/sys_host.h"
#include "eval_fixture.h"
#include "support/failure.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using namespace eval_test;
using testing_support::TempDir;

// Failures such as NotFound come back as ordinary values and are printed like any other.
// Host_error and ExitRequest are exceptions and pass through to the test.
std::string sys(std::string_view name, std::vector<Value> args) {
  return Pp_value::to_string(Sys_host::default_h_sys(name, args));
}

// The handle table outlives a single test, so it is reset on both sides: handle numbers start from
// 1 in each test, and none is left over for the next. The directory is a member and thus new for
// each test, and TearDown runs before it is destroyed.
class SysHost : public testing::Test {
 protected:
  void SetUp() override { Sys_host::reset_handles(); }
  void TearDown() override { Sys_host::reset_handles(); }
  // Only builds the path and creates nothing, so it also serves for files that must not exist yet.
  std::string p(const std::string& rel) const { return dir.path() + "/" + rel; }
  TempDir dir;
};

TEST_F(SysHost, FilesAndTags) {
  std::string f = dir.write("a.txt", "hello");
  dir.mkdir("sub");
  EXPECT_EQ(sys("readFile", {S(f)}), "Ok \"hello\"");
  EXPECT_EQ(sys("readFile", {S(p("missing"))}), "Error \"NotFound\"");
  EXPECT_EQ(sys("readFile", {S(p("sub"))}), "Error \"NotAFile\"");
  // Root can read a file whatever its mode, so this check would fail there.
  if (geteuid() != 0) {
    std::string locked = dir.write("locked", "x");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(sys("readFile", {S(locked)}), "Error \"PermissionDenied\"");
  }
  EXPECT_EQ(sys("appendFile", {S(f), S("!")}), "Ok ()");
  EXPECT_EQ(sys("fileSize", {S(f)}), "Ok 6");
  // createDir insists on making the directory itself, while createDirAll is content if the path is
  // already there.
  EXPECT_EQ(sys("createDir", {S(p("sub"))}), "Error \"AlreadyExists\"");
  EXPECT_EQ(sys("createDirAll", {S(p("sub"))}), "Ok ()");
  EXPECT_EQ(sys("createDirAll", {S(f)}), "Ok ()");
  EXPECT_EQ(sys("createDirAll", {S(p("x/y/z"))}), "Ok ()");
  EXPECT_EQ(sys("isDir", {S(p("x/y/z"))}), "True");
  EXPECT_EQ(sys("isFile", {S(p("x/y"))}), "False");
  EXPECT_EQ(sys("exists", {S(p("nothing"))}), "False");
  EXPECT_EQ(sys("removeDirAll", {S(p("nothing"))}), "Ok ()");
  // These steps build on each other: the copy includes the "!" appended above, and the rename
  // moves it to the name that is read back.
  EXPECT_EQ(sys("copyFile", {S(f), S(p("b.txt"))}), "Ok ()");
  EXPECT_EQ(sys("rename", {S(p("b.txt")), S(p("c.txt"))}), "Ok ()");
  EXPECT_EQ(sys("readFile", {S(p("c.txt"))}), "Ok \"hello!\"");
  // x still holds y/z from createDirAll above.
  EXPECT_EQ(sys("removeDir", {S(p("x"))}), "Error \"IOError\"");  // not empty
}

TEST_F(SysHost, ListDirSorted) {
  std::string d = dir.mkdir("l");
  // Written in reverse order, so a listing in order of creation would not pass.
  dir.write("l/b", "");
  dir.write("l/a", "");
  EXPECT_EQ(sys("listDir", {S(d)}), "Ok ([\"a\", \"b\"])");
}

TEST_F(SysHost, RemoveDirAllLeavesTheTargetOfALinkAlone) {
  std::string outside = dir.mkdir("outside");
  std::string keep = dir.write("outside/keep.txt", "precious");
  std::string tree = dir.mkdir("tree");
  dir.write("tree/inner/file", "x");
  // Assertions, because without the links the removal below would have nothing to follow and the
  // test would prove nothing.
  ASSERT_EQ(::symlink(outside.c_str(), (tree + "/link").c_str()), 0);
  ASSERT_EQ(::symlink(keep.c_str(), (tree + "/filelink").c_str()), 0);
  EXPECT_EQ(sys("removeDirAll", {S(tree)}), "Ok ()");
  EXPECT_EQ(sys("exists", {S(tree)}), "False");
  EXPECT_EQ(sys("readFile", {S(keep)}), "Ok \"precious\"");
  // A link given as the root is removed itself.
  std::string root_link = p("root_link");
  ASSERT_EQ(::symlink(outside.c_str(), root_link.c_str()), 0);
  EXPECT_EQ(sys("removeDirAll", {S(root_link)}), "Ok ()");
  EXPECT_EQ(sys("readFile", {S(keep)}), "Ok \"precious\"");
}

TEST_F(SysHost, BytesRoundTripAndRange) {
  // The length is given because the data starts with a zero byte, where a plain C string would end
  // and leave the file empty.
  std::string bin = dir.write("bin", std::string("\x00\xff\x10z", 4));
  // Kept as a value and not as text, so the bytes inside Ok can be passed straight back to
  // writeBytes.
  Value bytes = Sys_host::default_h_sys("readBytes", std::vector<Value>{S(bin)});
  EXPECT_EQ(Pp_value::to_string(bytes), "Ok ([0, 255, 16, 122])");
  EXPECT_EQ(sys("writeBytes", {S(p("copy")), bytes.con_args()[0]}), "Ok ()");
  EXPECT_EQ(testing_support::read_text(p("copy")), std::string("\x00\xff\x10z", 4));
  try {
    // 1 is valid and 256 is one past the largest byte. The range error is thrown, not returned as
    // an Error value, and the missing file checked below shows that nothing was created before the
    // bad byte was found.
    sys("writeBytes", {S(p("never")), list({N(1), N(256)})});
    ADD_FAILURE() << "no Host_error";
  } catch (const Sys_host::Host_error& e) {
    EXPECT_EQ(e.diagnostic.key, "byte_out_of_range");
    EXPECT_EQ(Diagnostic::slot(e.diagnostic.slots, "byte"), "256");
  }
  EXPECT_EQ(sys("exists", {S(p("never"))}), "False");
}

TEST_F(SysHost, Handles) {
  std::string f = p("h.txt");
  EXPECT_EQ(sys("openFile", {S(f), S("w")}), "Ok 1");
  EXPECT_EQ(sys("hPutStr", {I(1), S("one\ntwo")}), "Ok ()");
  EXPECT_EQ(sys("hGetLine", {I(1)}), "Error \"IOError\"");  // a write handle
  EXPECT_EQ(sys("hClose", {I(1)}), "()");
  // A closed handle gives the same tag as one opened for the wrong direction.
  EXPECT_EQ(sys("hGetLine", {I(1)}), "Error \"IOError\"");
  EXPECT_EQ(sys("openFile", {S(p("missing")), S("r")}), "Error \"NotFound\"");  // uses number 2
  EXPECT_EQ(sys("openFile", {S(f), S("r")}), "Ok 3");
  EXPECT_EQ(sys("hGetLine", {I(3)}), "Ok \"one\"");
  // The last line has no newline and is still returned whole; the end of the file is reported only
  // by the next read.
  EXPECT_EQ(sys("hGetLine", {I(3)}), "Ok \"two\"");
  EXPECT_EQ(sys("hGetLine", {I(3)}), "Error \"EOF\"");
  EXPECT_EQ(sys("hPutStr", {I(3), S("x")}), "Error \"IOError\"");
  EXPECT_EQ(sys("hClose", {I(99)}), "()");
}

TEST_F(SysHost, OpenFileWithAnUnknownModeLeavesTheFileAndTheNumbering) {
  std::string f = dir.write("keep.txt", "content");
  // The mode is checked before the file is touched and before a number is used. The content
  // therefore survives, and the next open gets 1, whereas a failed open with a valid mode does use
  // up a number.
  EXPECT_EQ(sys("openFile", {S(f), S("x")}), "Error \"unsupported:openFile\"");
  EXPECT_EQ(testing_support::read_text(f), "content");
  EXPECT_EQ(sys("openFile", {S(f), S("a")}), "Ok 1");
}

TEST_F(SysHost, Processes) {
  EXPECT_EQ(sys("runProcess", {S("sh"), list({S("-c"), S("echo out; echo err >&2; exit 3")})}),
            "(\"out\\n\", \"err\\n\", 3)");
  // Death by a signal is reported as 128 plus its number: 128 + 9 = 137.
  EXPECT_EQ(sys("runProcess", {S("sh"), list({S("-c"), S("kill -9 $$")})}), "(\"\", \"\", 137)");
  // A program that cannot be started still gives a normal triple, with the message in the place of
  // its error output and the status 127.
  std::string missing = sys("runProcess", {S("/nonexistent/zorv-no-such-program"), Value::nil()});
  EXPECT_EQ(missing, "(\"\", \"could not run: /nonexistent/zorv-no-such-program\", 127)");
}

TEST_F(SysHost, ArgumentsExitAndEnvironment) {
  // sleep takes a Nat, so an Int is refused. Arguments of the wrong kind or number get the same
  // tag as an unknown operation.
  EXPECT_EQ(sys("sleep", {I(1)}), "Error \"unsupported:sleep\"");
  EXPECT_EQ(sys("sleep", {N(0)}), "()");
  EXPECT_EQ(sys("frobnicate", {}), "Error \"unsupported:frobnicate\"");
  EXPECT_EQ(sys("readFile", {}), "Error \"unsupported:readFile\"");
  EXPECT_EQ(sys("pure", {I(4)}), "4");
  // Only the low eight bits of the status are kept: 256 becomes 0 and -1 becomes 255. The exit
  // arrives as an exception, so the test process goes on.
  for (auto [status, expected] : {std::pair{256, 0}, {-1, 255}, {3, 3}}) {
    try {
      sys("exit", {I(status)});
      ADD_FAILURE() << "exit returned";
    } catch (const ExitRequest& e) {
      EXPECT_EQ(e.status, expected) << status;
    }
  }
  testing_support::ScopedEnv var("ZORV_TEST_VAR", "v");
  EXPECT_EQ(sys("lookupEnv", {S("ZORV_TEST_VAR")}), "Just \"v\"");
  EXPECT_EQ(sys("lookupEnv", {S("ZORV_TEST_UNSET_VAR")}), "Nothing");
  // Must be set before mkTempDir runs, so that the new directory lands inside the tree of this
  // test.
  testing_support::ScopedEnv tmp("TMPDIR", dir.path());
  Value t = Sys_host::default_h_sys("mkTempDir", {});
  std::string made(t.con_args()[0].as_str());
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the path has this prefix.
  EXPECT_EQ(made.rfind(dir.path() + "/zorv", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  // The mask drops the file type bits. What remains must grant access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace zorv
