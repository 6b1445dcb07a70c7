// Archives are checked before extraction: members that lead outside the tree are refused,
// whatever header form carries their names.
#include <gtest/gtest.h>

#include "packages/deps.h"
#include "packages/fixture.h"
#include "test_support/test_support.h"

namespace zorv::Deps {
namespace {

// Each case is a list of members written by Python's tarfile: (kind, name, link or data),
// in a format.
const char* const make_archives = R"PY(
import io, sys, tarfile
out = sys.argv[1]
cases = {
  "plain":      ("ustar", [("d", "sub", ""), ("f", "sub/a", "x"), ("l", "sub/l", "../top"), ("f", "top", "t"),
                           ("h", "hard", "top"), ("l", "d", "sub"), ("f", "d/through", "ok"), ("f", "./dot", "")]),
  "pax_ok":     ("pax",   [("f", "p/" + "n" * 150, "long")]),
  "absolute":   ("ustar", [("f", "/etc/evil", "x")]),
  "dotdot":     ("ustar", [("f", "../x", "x")]),
  "inner_up":   ("ustar", [("f", "a/../../x", "x")]),
  "abs_link":   ("ustar", [("l", "passwd", "/etc/passwd")]),
  "climb_link": ("ustar", [("d", "a", ""), ("l", "a/up", "../..")]),
  "chain_link": ("ustar", [("d", "x", ""), ("l", "x/l", ".."), ("l", "x/l2", "l/..")]),
  "loop":       ("ustar", [("l", "root", "."), ("l", "loop", "loop"), ("f", "loop/x", "x")]),
  "hard_out":   ("ustar", [("h", "h", "../outside")]),
  "pax_path":   ("pax",   [("f", "safe", "x", {"path": "../pax-evil"})]),
  "pax_link":   ("pax",   [("l", "safe", "ok", {"linkpath": "/etc/shadow"})]),
  "gnu_long":   ("gnu",   [("f", "../" + "g" * 120, "x")]),
  "gnu_link":   ("gnu",   [("l", "lnk", "../" + "k" * 120)]),
  "device":     ("ustar", [("c", "dev", "")]),
  "fifo":       ("ustar", [("p", "pipe", "")]),
}
formats = {"ustar": tarfile.USTAR_FORMAT, "pax": tarfile.PAX_FORMAT, "gnu": tarfile.GNU_FORMAT}
for name, (fmt, members) in cases.items():
    with tarfile.open(f"{out}/{name}.tar", "w", format=formats[fmt]) as t:
        for m in members:
            kind, path, extra = m[0], m[1], m[2]
            ti = tarfile.TarInfo(path)
            if len(m) > 3: ti.pax_headers = m[3]
            data = None
            if kind == "f":
                data = extra.encode(); ti.size = len(data)
            elif kind == "d": ti.type = tarfile.DIRTYPE
            elif kind == "l": ti.type = tarfile.SYMTYPE; ti.linkname = extra
            elif kind == "h": ti.type = tarfile.LNKTYPE; ti.linkname = extra
            elif kind == "c": ti.type = tarfile.CHRTYPE
            elif kind == "p": ti.type = tarfile.FIFOTYPE
            t.addfile(ti, io.BytesIO(data) if data is not None else None)
)PY";

TEST(ArchiveCheck, HostileMembersAreRefused) {
  packages_test::Sandbox box;
  // One Python run writes every archive as tars/<case>.tar. The directory must exist before the
  // script opens files in it, and shq keeps the whole script a single shell argument.
  box.sh("mkdir tars && python3 -c " + packages_test::shq(make_archives) + " tars");
  // Gives the message of the refusal, or an empty string when the archive passes. Only Dep_error
  // is caught, so an exception of another type fails the test.
  auto check = [&](const std::string& name) -> std::string {
    try {
      check_archive(read_file_bin(box.path("tars/" + name + ".tar")), "P", "C");
    } catch (const Dep_error& e) {
      return e.what();
    }
    return "";
  };
  // Links are accepted while they stay inside: sub/l points to ../top, which is top at the root,
  // and d/through is written through the link d into sub.
  EXPECT_EQ(check("plain"), "");
  // The name has 152 characters, more than the 100 of the plain name field, so it travels in a pax
  // header.
  EXPECT_EQ(check("pax_ok"), "");
  // The message names the member, not the target of its link. In climb_link, a/up goes from a to
  // the root and then one step above it. In chain_link, l/.. looks like x itself, but x/l already
  // leads to the root, so the next step leaves the tree. In pax_path the header overrides the
  // harmless name safe, and it is the overriding name that is reported.
  const std::pair<const char*, std::string> refused[] = {
      {"absolute", "\"/etc/evil\""},
      {"dotdot", "\"../x\""},
      {"inner_up", "\"a/../../x\""},
      {"abs_link", "\"passwd\""},
      {"climb_link", "\"a/up\""},
      {"chain_link", "\"x/l2\""},
      {"loop", "\"loop\""},
      {"hard_out", "\"h\""},
      {"pax_path", "\"../pax-evil\""},
      {"pax_link", "\"safe\""},
      {"gnu_long", "\"../" + std::string(120, 'g') + "\""},
      {"gnu_link", "\"lnk\""},
  };
  for (const auto& [name, member] : refused)
    EXPECT_EQ(check(name), "package P at C holds " + member + ", which leads outside its tree") << name;
  // Here the kind of the member is what counts, since both names lie inside the tree.
  EXPECT_EQ(check("device"), "package P at C holds \"dev\", which is neither a file, a directory nor a link");
  EXPECT_EQ(check("fifo"), "package P at C holds \"pipe\", which is neither a file, a directory nor a link");
}

TEST(ArchiveCheck, TruncatedArchiveIsMalformed) {
  std::string header(512, '\0');
  header.replace(0, 1, "a");
  // The size field is octal, so 1000 means 512; the string ends right after the header block.
  header.replace(124, 11, "00000001000");  // 512 bytes announced, none there
  // Offset 156 holds the type flag, and '0' marks a regular file.
  header[156] = '0';
  EXPECT_THROW(check_archive(header, "P", "C"), Dep_error);
}

}  // namespace
}  // namespace zorv::Deps
