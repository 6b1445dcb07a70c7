// `zorv show-core` as a process: a list loop's final Core calls the list primitive, Int32
// addition is the fixed-width primitive, and the node types appear exactly when
// ZORV_SHOW_CORE_TYPES is "1".
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "test_support/test_support.h"

namespace zorv {
namespace {

// The line of the top-level binding `name`.
std::string binding_line(const std::string& out, const std::string& name = "main") {
  // The newline and four spaces tie the match to the start of a binding line, and the "$" ends the
  // name, so "f" cannot match a binding called "foo". The first match wins. With no match the
  // result is empty, and a later search in it gives npos, so the EXPECT_NE checks fail instead of
  // passing by accident.
  size_t at = out.find("\n    " + name + "$");
  if (at == std::string::npos) return "";
  // Position at + 1 steps over the newline that was matched. For "lettop\n    main$u1 = x\n", at
  // is 6 and the next newline is at 22, so 22 - 6 - 1 = 15 characters are taken. If no newline
  // follows, the count becomes huge and substr stops at the end of the text.
  return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

TEST(ShowCoreCommand, ListLoopAndNodeTypes) {
  testing_support::TempDir tmp;
  const std::string file = tmp.path() + "/loop.zorv";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(file) << "main : Unit with Stdout\nmain = forEach [1, 2, 3] (\\x -> printLine (show x))\n";
  const std::string zorv = std::string(ZORV_BINARY_DIR) + "/bin/zorv";
  // env -u drops a value inherited from the shell that runs the tests, so this really is the unset
  // case. Standard error is merged into the output, so a failing compilation shows its diagnostics
  // in the assertion message.
  auto plain = testing_support::run_command("env -u ZORV_SHOW_CORE_TYPES " + zorv + " show-core " + file + " 2>&1");
  EXPECT_EQ(WEXITSTATUS(plain.status), 0) << plain.out;
  EXPECT_NE(binding_line(plain.out).find("= prim.forList("), std::string::npos) << plain.out;
  // "lettop\n" is seven characters. As both streams are merged, this also fails if a warning is
  // printed ahead of the dump.
  EXPECT_EQ(plain.out.substr(0, 7), "lettop\n");
  // A value other than "1" must behave like an unset variable, down to the last byte.
  auto other = testing_support::run_command("ZORV_SHOW_CORE_TYPES=yes " + zorv + " show-core " + file + " 2>&1");
  EXPECT_EQ(other.out, plain.out);
  auto typed = testing_support::run_command("ZORV_SHOW_CORE_TYPES=1 " + zorv + " show-core " + file + " 2>&1");
  // With types on, a node is wrapped as "(node : type)", hence the parenthesis before the call
  // here and the one after the effect row below.
  EXPECT_NE(binding_line(typed.out).find("= (prim.forList("), std::string::npos) << binding_line(typed.out);
  EXPECT_NE(typed.out.find(" : Unit with {Stdout})"), std::string::npos);
}

TEST(ShowCoreCommand, Int32AdditionIsTheFixedWidthPrimitive) {
  testing_support::TempDir tmp;
  const std::string file = tmp.path() + "/add.zorv";
  std::ofstream(file) << "import Data.Int\n\nf : Int32 -> Int32 -> Int32\nf a b = a + b\n\nmain = f 1 2\n";
  const std::string zorv = std::string(ZORV_BINARY_DIR) + "/bin/zorv";
  auto r = testing_support::run_command("env -u ZORV_SHOW_CORE_TYPES " + zorv + " show-core " + file + " 2>&1");
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
  // Only the line of f is searched, so a use of the primitive elsewhere in the dump cannot satisfy
  // the check.
  EXPECT_NE(binding_line(r.out, "f").find("prim.fixAddInt32("), std::string::npos) << binding_line(r.out, "f");
  auto run = testing_support::run_command(zorv + " run " + file + " 2>&1");
  EXPECT_EQ(run.out, "3\n");
}

// The reverse-append binding and the program's own groups before `main`, with every chain of
// "$uN" suffixes renumbered by first appearance, so the text does not move with the Prelude.
std::string fusion_view(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::string kept;
  // A binding or group header has exactly two or four spaces before its text. Case branches,
  // indented by six, and closing lines such as "))" at the margin therefore count as continuations
  // of the binding above them.
  auto starts_binding = [](const std::string& l) {
    return (l.rfind("  ", 0) == 0 && l.size() > 2 && l[2] != ' ') || (l.rfind("    ", 0) == 0 && l.size() > 4 && l[4] != ' ');
  };
  // Only the first reverse-append binding is copied, with its continuation lines. When
  // comprehension fusion is off no line matches, and the view starts directly at "lettop".
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("    $cf_revappend", 0) == 0) {
      kept += lines[i] + "\n";
      for (size_t j = i + 1; j < lines.size() && !starts_binding(lines[j]); ++j) kept += lines[j] + "\n";
      break;
    }
  // The dump can hold several "lettop" lines, and the last one opens the part with the program's
  // own groups. Copying stops before the line of main but after its group header, which is why the
  // expected texts end in "  let".
  size_t last = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "lettop") last = i;
  for (size_t i = last; i < lines.size() && lines[i].find("    main$") != 0; ++i) kept += lines[i] + "\n";
  std::map<std::string, std::string> number;
  std::string renumbered;
  // The outer repetition takes a whole chain such as "$u12$u3" as one suffix, so a chain gets a
  // single new number rather than one for each link.
  const std::regex suffix(R"((\$u[0-9]+)+)");
  auto begin = std::sregex_iterator(kept.begin(), kept.end(), suffix);
  size_t at = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    renumbered += kept.substr(at, size_t(it->position()) - at);
    // The argument is computed before the insertion, so the first new chain gets 1. A chain
    // already in the map keeps its number: "x$u40 y$u7$u2 x$u40" becomes "x$u1 y$u2 x$u1".
    auto [entry, added] = number.try_emplace(it->str(), "$u" + std::to_string(number.size() + 1));
    renumbered += entry->second;
    at = size_t(it->position() + it->length());
  }
  // Adds the text after the last suffix; with no suffix at all, at is still 0 and the text comes
  // back unchanged.
  return renumbered + kept.substr(at);
}

// A comprehension with two generators and a guard becomes two loops over the reversed
// sources in every optimised compilation; ZORV_NO_COMP_FUSE=1 leaves the binds (the List
// monad's, taken from its known dictionary: `concatMap`), and general fusion never acts for
// the interpreter.
TEST(ShowCoreCommand, ComprehensionsAreFused) {
  testing_support::TempDir tmp;
  const std::string file = tmp.path() + "/pairs.zorv";
  std::ofstream(file) << "pairs : List Int -> List Int -> List Int\npairs xs ys = [x * y | x <- xs, y <- ys, x < y]\n\n"
                         "main : IO ()\nmain = print (pairs [1, 2, 3] [2, 3, 4])\n";
  const std::string show = std::string(ZORV_BINARY_DIR) + "/bin/zorv show-core " + file + " 2>&1";
  // Ends in a space and without a command, because env accepts NAME=value after its -u options.
  // The runs below append the one switch they need.
  const std::string clean = "env -u ZORV_SHOW_CORE_TYPES -u ZORV_NO_COMP_FUSE -u ZORV_NO_FUSE_GENERAL ";
  auto fused = testing_support::run_command(clean + show);
  EXPECT_EQ(WEXITSTATUS(fused.status), 0) << fused.out;
  // Both loops cons onto an accumulator, which reverses the order. Walking reversed sources
  // cancels that, so no final reverse is needed. The inner loop receives the outer accumulator as
  // its start value, so no intermediate lists are joined.
  EXPECT_EQ(fusion_view(fused.out),
            "    $cf_revappend$u1 = (\\$cf_rxs$u2 -> (\\$cf_racc$u3 -> case $cf_rxs$u2 of\n"
            "      Nil -> $cf_racc$u3\n"
            "      (:: $cf_rh$u4 $cf_rt$u5) -> ($cf_revappend$u1 $cf_rt$u5 ((:: $cf_rh$u4 $cf_racc$u3)))\n"
            "))\n"
            "lettop\n"
            "  rec\n"
            "    pairs$u6 : (List Int) -> (List Int) -> List Int = (\\xs$u7 : List Int -> (\\ys$u8 : List Int -> "
            "($cf_go$u9 ys$u8 Nil (($cf_revappend$u1 xs$u7 Nil)))))\n"
            "    $cf_go$u10 = (\\x$u11 -> (\\$cf_a$u12 -> (\\$cf_ys$u13 -> case $cf_ys$u13 of\n"
            "      Nil -> $cf_a$u12\n"
            "      (:: y$u14 $cf_t$u15) -> ($cf_go$u10 x$u11 (case prim.<(x$u11, y$u14) of\n"
            "        True -> (:: (prim.*(x$u11, y$u14)) $cf_a$u12)\n"
            "        False -> $cf_a$u12\n"
            ") $cf_t$u15)\n"
            ")))\n"
            "    $cf_go$u9 = (\\ys$u16 -> (\\$cf_a$u17 -> (\\$cf_ys$u18 -> case $cf_ys$u18 of\n"
            "      Nil -> $cf_a$u17\n"
            "      (:: x$u19 $cf_t$u20) -> ($cf_go$u9 ys$u16 (($cf_go$u10 x$u19 $cf_a$u17 (($cf_revappend$u1 ys$u16 Nil)))) "
            "$cf_t$u20)\n"
            ")))\n"
            "  let\n");
  // The raw outputs are compared, not their views, so even the unnumbered suffixes and the Prelude
  // part must be the same.
  auto general_off = testing_support::run_command(clean + "ZORV_NO_FUSE_GENERAL=1 " + show);
  EXPECT_EQ(general_off.out, fused.out);
  auto off = testing_support::run_command(clean + "ZORV_NO_COMP_FUSE=1 " + show);
  EXPECT_EQ(off.out.find("$cf_"), std::string::npos);
  EXPECT_EQ(fusion_view(off.out),
            "lettop\n"
            "  let\n"
            "    pairs$u1 : (List Int) -> (List Int) -> List Int = (\\xs$u2 : List Int -> (\\ys$u3 : List Int -> "
            "(concatMap$u4 ((\\x$u5 -> (concatMap$u4 ((\\y$u6 -> case prim.<(x$u5, y$u6) of\n"
            "      True -> (:: (prim.*(x$u5, y$u6)) Nil)\n"
            "      False -> Nil\n"
            ")) ys$u3))) xs$u2)))\n"
            "  let\n");
  auto run = testing_support::run_command(clean + std::string(ZORV_BINARY_DIR) + "/bin/zorv run " + file + " 2>&1");
  // Traced through the fused loops: x = 3 adds 12; x = 2 puts 8 and then 6 in front; x = 1 puts 4,
  // 3 and 2 in front. The result is in source order although both sources were walked backwards.
  EXPECT_EQ(run.out, "[2, 3, 4, 6, 8, 12]\n");
}

}  // namespace
}  // namespace zorv
