// The page model without running anything: natures, verdicts, the alignment of blocks with
// stored entries, the record format and the line diff.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>

#include "manuel/page_check.h"
#include "spec_tests/spec_claims.h"
#include "test_support/test_support.h"

namespace zorv::Page_check {
namespace {

// The nature's name, or "refused: " and the message.
std::string read_info(const std::optional<std::string>& info) {
  // The result is a variant: either a Refused with its message or a BlockNature. Folding both into
  // one string lets a table compare accepted and refused openings in the same column.
  auto nature = nature_of_info(info);
  if (const auto* refused = std::get_if<Refused>(&nature)) return "refused: " + refused->message;
  return nature_name(std::get<BlockNature>(nature));
}

// Blanks and tabs around and between words do not count, and `text` accepts trailing words that
// `zorv run` refuses. An error key needs `E`, four digits, one dot and a non-empty name: `E0200.x`
// passes, while `E200.x`, `W0011.x`, `E0200.` and `E0200.type_mismatch.x` all get the same
// refusal.
TEST(PageCheckNature, OpeningLines) {
  const std::string natures = "zorv run, zorv test, zorv worksheet, zorv check, zorv error <code.variant>, text";
  const std::string no_nature = "refused: the block does not say what it is; its opening line declares its nature: " + natures;
  const std::string bad_key =
      "refused: an `zorv error` block names the key of its error, e.g. `zorv error E0200.type_mismatch`";
  struct Case {
    // An absent opening (nullopt), an empty one and a blank one are three inputs with one expected
    // refusal, hence the optional rather than a plain string.
    std::optional<std::string> info;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, no_nature},
      {"", no_nature},
      {" \t ", no_nature},
      {"zorv run", "zorv run"},
      {"zorv\ttest", "zorv test"},
      {"  zorv   worksheet ", "zorv worksheet"},
      {"zorv check", "zorv check"},
      {"text", "text"},
      {"text anything at all", "text"},
      {"zorv error E0200.type_mismatch", "zorv error E0200.type_mismatch"},
      {"zorv error E0200.x", "zorv error E0200.x"},
      {"zorv error E0200.type_mismatch.x", bad_key},
      {"zorv error W0011.x", bad_key},
      {"zorv error E200.x", bad_key},
      {"zorv error E0200.", bad_key},
      {"zorv error", bad_key},
      {"zorv error E0200.x more", bad_key},
      {"zorv run extra", "refused: unknown nature `zorv run extra`; the natures: " + natures},
      {"zorv", "refused: unknown nature `zorv`; the natures: " + natures},
      {"haskell", "refused: unknown nature `haskell`; the natures: " + natures},
  };
  // The fallback label keeps a failure on the absent opening distinct from one on the empty
  // string.
  for (const Case& c : cases) EXPECT_EQ(read_info(c.info), c.expected) << c.info.value_or("(none)");
}

TEST(PageCheckNature, FrenchMessages) {
  // The locale is set for the whole process, so the destructor puts English back on every way out
  // of the test. Without it, tests that run later would compare their English texts with French
  // messages.
  struct French_for_the_scope {
    French_for_the_scope() { Spec_runner::set_locale(errors::Locale::Fr); }
    ~French_for_the_scope() { Spec_runner::set_locale(errors::Locale::En); }
  } french;
  EXPECT_EQ(read_info("zorv run extra"),
            "refused: nature inconnue « zorv run extra » ; les natures : zorv run, zorv test, zorv worksheet, "
            "zorv check, zorv error <code.variant>, text");
  BlockRun exit3{Exited{3}, "", {}};
  // An empty optional from verdict means success, so value_or("ok") turns it into something
  // comparable. The same convention serves the table below.
  EXPECT_EQ(verdict(Nature::Run{}, exit3).value_or("ok"), "`zorv run` échoue (code 3)");
}

// The process status is judged before the keys. A block stopped by SIGALRM is reported as timed
// out even when its keys match, and a failing `zorv test` reports its exit code whatever keys it
// produced. An error block must exit with a failure and produce exactly its announced key once:
// the same key twice is already a mismatch.
TEST(PageCheckVerdict, Table) {
  struct Case {
    BlockNature nature;
    Process_status status;
    std::vector<std::string> keys;
    std::string expected;
  };
  const std::string ok = "ok";
  const Case cases[] = {
      {Nature::Run{}, Exited{0}, {}, ok},
      {Nature::Worksheet{}, Exited{0}, {}, ok},
      {Nature::Run{}, Exited{3}, {}, "`zorv run` fails (exit 3)"},
      {Nature::Test{}, Exited{1}, {"E0200.type_mismatch"}, "`zorv test` fails (exit 1)"},
      {Nature::Check{}, Killed{SIGALRM}, {}, "stopped after 60 s"},
      {Nature::Run{}, Killed{SIGSEGV}, {}, "killed by signal 11"},
      {Nature::Error{"E0200.type_mismatch"}, Exited{0}, {}, "the program is accepted, but the page says it is refused"},
      {Nature::Error{"E0200.type_mismatch"}, Exited{1}, {"E0200.type_mismatch"}, ok},
      {Nature::Error{"E0200.type_mismatch"},
       Exited{1},
       {"E0200.type_mismatch", "E0200.type_mismatch"},
       "errors produced [E0200.type_mismatch, E0200.type_mismatch], the page announces [E0200.type_mismatch]"},
      {Nature::Error{"E0200.type_mismatch"}, Exited{1}, {}, "errors produced [], the page announces [E0200.type_mismatch]"},
      {Nature::Error{"E0200.type_mismatch"}, Killed{SIGALRM}, {"E0200.type_mismatch"}, "stopped after 60 s"},
  };
  for (const Case& c : cases) {
    // The captured output stays empty in every row, so the verdict can rest only on the nature,
    // the status and the keys.
    BlockRun run{c.status, "", c.keys};
    EXPECT_EQ(verdict(c.nature, run).value_or(ok), c.expected) << nature_name(c.nature);
  }
}

// Item i linked to entry e[i] ("-" for none), then the unlinked entries.
std::string show(const Alignment& a) {
  std::string out;
  // Indexes are appended without a separator, so the string is readable only while each entry
  // index has one digit. "-01 |" reads: item 0 has no entry, item 1 has entry 0, item 2 has entry
  // 1, and nothing is left over.
  for (const auto& e : a.entry_of_item) out += e ? std::to_string(*e) : std::string("-");
  out += " |";
  for (size_t j : a.unlinked_entries) out += " " + std::to_string(j);
  return out;
}

// Links never cross. For items a, b against entries b, a, only b is linked, to entry 0; a stays
// without an entry and entry 1 is left over. With a repeated item and a single entry, the first
// occurrence takes it.
TEST(PageCheckAlign, Pairs) {
  using Keys = std::vector<std::optional<std::string>>;
  struct Case {
    std::vector<std::string> items;
    // A nullopt key stands for a stored entry that has no fingerprint, which is what parse_record
    // returns for a header without a usable one.
    Keys entries;
    std::string expected;
  };
  const Case cases[] = {
      {{}, {}, " |"},
      {{"a", "b"}, {}, "-- |"},
      {{}, {"a", std::nullopt}, " | 0 1"},
      {{"a", "b", "c"}, {"a", "b", "c"}, "012 |"},
      // The middle block edited: paired by position between its neighbours.
      {{"a", "x", "c"}, {"a", "b", "c"}, "012 |"},
      // A block inserted in front: the others keep their entries, the new one has none.
      {{"n", "a", "b"}, {"a", "b"}, "-01 |"},
      // A block removed: its entry is left over.
      {{"a", "c"}, {"a", "b", "c"}, "02 | 1"},
      // Entries without a fingerprint only pair inside a gap.
      {{"a", "b"}, {std::nullopt, std::nullopt}, "01 |"},
      {{"a", "b"}, {"b", "a"}, "-0 | 1"},
      {{"a", "a"}, {"a"}, "0- |"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(align(c.items, c.entries)), c.expected);
}

// The record sits in `_attendu` beside its page, with the language before `.txt`. Only the final
// `.md` is dropped, so `b.c.md` keeps its inner dot, and a page without a directory gets a path
// without a leading slash.
TEST(PageCheckRecord, PathAndFingerprint) {
  EXPECT_EQ(record_path("guide/intro.md", "en"), "guide/_attendu/intro.en.txt");
  EXPECT_EQ(record_path("p.md", "fr"), "_attendu/p.fr.txt");
  EXPECT_EQ(record_path("a/b.c.md", "fr"), "a/_attendu/b.c.fr.txt");
  // The MD5 of "zorv run\nmain = 1 + 2\n".
  EXPECT_EQ(fingerprint(Nature::Run{}, "main = 1 + 2\n"), "c343ad2717b1");
  // The nature is part of the hashed text, so changing only a block's opening line also changes
  // its fingerprint.
  EXPECT_NE(fingerprint(Nature::Check{}, "main = 1 + 2\n"), fingerprint(Nature::Run{}, "main = 1 + 2\n"));
}

// Each output line is prefixed with "| ", and an empty line becomes a bare "|". Reading back must
// strip one prefix only: the output line "| y" is stored as "| | y" and has to return intact. An
// empty output leaves just the header. Numbers are kept as given, here 1, 2, 4, not recounted.
TEST(PageCheckRecord, RendersAndReadsBack) {
  std::vector<Record_item> items{
      {1, "zorv run", "aaaaaaaaaaaa", "a\n\n"},
      {2, "zorv error E0200.type_mismatch", "bbbbbbbbbbbb", ""},
      {4, "zorv check", "cccccccccccc", "x\n| y\n"},
  };
  std::string text = render_record("dir/p.md", "en", items);
  EXPECT_EQ(text,
            "# The outputs of p.md, en messages — written by `zorv test --promote`, read at review.\n"
            "== 1 zorv run @aaaaaaaaaaaa\n| a\n|\n"
            "== 2 zorv error E0200.type_mismatch @bbbbbbbbbbbb\n"
            "== 4 zorv check @cccccccccccc\n| x\n| | y\n");
  std::vector<RecordEntry> back = parse_record(text);
  // A fatal assertion, because the loop below indexes three entries and would read out of range on
  // a shorter result.
  ASSERT_EQ(back.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(back[k].number, items[k].number);
    EXPECT_EQ(back[k].fingerprint, items[k].fingerprint);
    EXPECT_EQ(back[k].output, items[k].output);
  }
}

// Damage costs as little as possible. A header without a fingerprint, or with a bare "@", keeps
// its output. A header whose number is unreadable is dropped together with its lines, which must
// not run on into entry 3. Text before the first header, blank lines and a "|" directly followed
// by text are ignored.
TEST(PageCheckRecord, ToleratesDamage) {
  std::vector<RecordEntry> entries = parse_record(
      "stray text before\n"
      "== 3 zorv run\n| kept\n"
      "== x zorv run @dddddddddddd\n| dropped\n"
      "== 5 zorv run @\n| five\n"
      "\n|not a line\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].number, 3);
  EXPECT_EQ(entries[0].fingerprint, std::nullopt);
  EXPECT_EQ(entries[0].output, "kept\n");
  EXPECT_EQ(entries[1].number, 5);
  EXPECT_EQ(entries[1].fingerprint, std::nullopt);
  EXPECT_EQ(entries[1].output, "five\n");
}

TEST(PageCheckRecord, WritesOnlyWhatChanged) {
  testing_support::TempDir dir;
  const std::string page = dir.write("p.md", "");
  const std::string path = record_path(page, "en");
  // No record has been written yet: a missing file reads as no entries, not as an error.
  EXPECT_TRUE(read_record(path).empty());
  std::vector<Record_item> items{{1, "zorv run", "aaaaaaaaaaaa", "3\n"}};
  write_record(page, "en", items);
  EXPECT_EQ(read_record(path).size(), 1u);
  // The same text leaves the file alone: its time stays where it was put.
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  // Both times are moved far into the past, so that a rewrite shows in the modification time
  // without waiting for the clock to advance.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  write_record(page, "en", items);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  items[0].output = "4\n";
  write_record(page, "en", items);
  EXPECT_EQ(read_record(path)[0].output, "4\n");
  // With no items left, the record must read as empty again; the second such call checks that
  // having nothing to clear is not a failure.
  write_record(page, "en", {});
  EXPECT_TRUE(read_record(path).empty());
  EXPECT_NO_THROW(write_record(page, "en", {}));
}

// Added lines come before removed ones, and unchanged lines are kept only next to a change: of the
// six equal lines, just "  6" remains. The final "  " is the empty piece after the last newline,
// which both sides share. Equal texts give an empty diff.
TEST(PageCheckDiff, Lines) {
  struct Case {
    std::string before, after;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"x\ny\n", "x\nz\n", {"  x", "+ z", "- y", "  "}},
      {"a\n", "a\n", {}},
      {"1\n2\n3\n4\n5\n6\n", "1\n2\n3\n4\n5\n6\nseven\n", {"  6", "+ seven", "  "}},
      {"", "new\n", {"+ new", "  "}},
  };
  for (const Case& c : cases) EXPECT_EQ(line_diff(c.before, c.after), c.expected) << c.before << "|" << c.after;
  // Past the bound the outputs are not compared line by line.
  std::string big;
  // The two texts differ by a single line, yet the result is just two placeholders, which shows
  // that the size alone decides.
  for (int i = 0; i < 2001; ++i) big += std::to_string(i) + "\n";
  EXPECT_EQ(line_diff(big, big + "x\n"), (std::vector<std::string>{"- …", "+ …"}));
}

TEST(PageCheckRunner, ReplaceAll) {
  EXPECT_EQ(replace_all("/tmp/d/", "", "/tmp/d/example.zorv:1:2 and /tmp/d/example.zorv"),
            "example.zorv:1:2 and example.zorv");
  // Matches are taken from the left and do not overlap: the first two letters become "b" and the
  // third stays.
  EXPECT_EQ(replace_all("aa", "b", "aaa"), "ba");
  // An empty pattern matches at every position, so it must leave the text as it is.
  EXPECT_EQ(replace_all("", "b", "text"), "text");
}

}  // namespace
}  // namespace zorv::Page_check
