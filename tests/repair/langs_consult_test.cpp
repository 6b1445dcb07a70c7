// Reading prior-language dictionaries: which definitions give entries, how each is written
// and classified, the cache and the one report of a dictionary that does not parse; and every
// shipped dictionary reads cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/langs_dict.h"
#include "repair/langs_consult.h"
#include "repair/repair_fixture.h"
#include "support/text.h"

namespace zorv::Langs_consult {
namespace {

using Repair::testing_fixture::syntax;

// One dictionary served from memory under <root>/langs/<Lang>.zorv, counting the reads.
struct Fixture {
  std::map<std::string, std::string> files;
  int reads = 0;
  Reader reader() {
    return [this](const std::string& path) -> std::optional<std::string> {
      ++reads;
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
  }
};

std::vector<LangsEntry> entries(const std::string& text) {
  reset_state();
  Fixture f;
  f.files["root/langs/Python.zorv"] = text;
  return load(syntax(), f.reader(), "root", "Python");
}

const LangsEntry* find(const std::vector<LangsEntry>& es, const std::string& name) {
  for (const auto& e : es)
    if (e.name == name) return &e;
  return nullptr;
}

std::string params_of(const LangsEntry& e) {
  std::string out;
  for (const auto& p : e.params) out += (out.empty() ? "" : ",") + p.value_or("_");
  return out;
}

TEST(LangsDictionary, WhichDefinitionsGiveEntriesAndHowTheyAreWritten) {
  const std::string dict =
      "-- a test dictionary\n"
      "data Obj = Obj Int\n"
      "infixl 7 `mod`, `rem`\n"
      "len xs = length xs\n"
      "len ys = 0\n"
      "pairSum (a, b) = a + b\n"
      "pairSum x = x\n"
      "sample : Obj\n"
      "sample = Obj 1\n"
      "count : Int\n"
      "count = 3\n"
      "const2 x _ = x\n"
      "Dict.first xs = head xs\n"
      "mod x y = x `mod` y\n"
      "x ** y = x ^ y\n"
      "width : Obj -> Int\n"
      "width o = 1\n"
      "height : List Int -> Int\n"
      "height o = 1\n"
      "main = printLine \"no\"\n";
  auto es = entries(dict);
  std::vector<std::string> names;
  for (const auto& e : es) names.push_back(e.name);
  // pairSum: a tuple parameter skips the first equation, which still hides the second;
  // sample is a value of the dictionary's own type; main never counts.
  EXPECT_EQ(names, (std::vector<std::string>{"len", "count", "const2", "first", "mod", "**", "width", "height"}));

  struct Row {
    std::string name, written, params;
    EntryKind kind;
  };
  for (const Row& r : std::vector<Row>{{"len", "len xs", "xs", EntryKind::Plain},
                                       {"count", "count", "", EntryKind::Plain},
                                       {"const2", "const2 x _", "x,_", EntryKind::Plain},
                                       {"first", "first xs", "xs", EntryKind::Plain},
                                       {"mod", "mod x y", "x,y", EntryKind::Infix},
                                       {"**", "x ** y", "x,y", EntryKind::Operator},
                                       {"width", "width o", "o", EntryKind::Method},
                                       {"height", "height o", "o", EntryKind::Plain}}) {
    const LangsEntry* e = find(es, r.name);
    ASSERT_NE(e, nullptr) << r.name;
    EXPECT_EQ(e->written, r.written) << r.name;
    EXPECT_EQ(params_of(*e), r.params) << r.name;
    EXPECT_EQ(e->kind, r.kind) << r.name;
    EXPECT_EQ(e->lang, "Python");
    EXPECT_EQ(span_text(e->source, e->body->span).empty(), false) << r.name;
  }
  EXPECT_EQ(span_text(find(es, "len")->source, find(es, "len")->body->span), "length xs");

  // The fixity travels restricted to the one name, with its declaration's span.
  const LangsEntry* mod = find(es, "mod");
  ASSERT_TRUE(mod->fixity.has_value());
  auto* fx = std::get_if<Surface::DFixity>(&(*mod->fixity)->desc);
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->ops, std::vector<std::string>{"mod"});
  EXPECT_EQ(fx->precedence, 7);
  EXPECT_EQ(span_text(mod->source, (*mod->fixity)->span), "infixl 7 `mod`, `rem`");
  EXPECT_FALSE(find(es, "len")->fixity.has_value());
}

TEST(LangsDictionary, MissingBrokenAndCachedDictionaries) {
  reset_state();
  Fixture f;
  f.files["root/langs/C.zorv"] = "strlen s = length s\n";
  f.files["root/langs/Java.zorv"] = "size xs = length (xs\n";

  // A missing dictionary is silent and not cached.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(load(syntax(), f.reader(), "root", "Scala").empty());
  EXPECT_TRUE(state().cache.empty());

  // One that does not parse gives nothing and is reported once, however often it is read.
  EXPECT_TRUE(load(syntax(), f.reader(), "root", "Java").empty());
  EXPECT_TRUE(load(syntax(), f.reader(), "root", "Java").empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zorv: le dictionnaire root/langs/Java.zorv ne se lit pas ; ses notes sont absentes\n");

  // The text is part of the key: an edited dictionary is read again.
  EXPECT_EQ(load(syntax(), f.reader(), "root", "C").size(), 1u);
  f.files["root/langs/C.zorv"] = "strlen s = length s\nputs s = printLine s\n";
  EXPECT_EQ(load(syntax(), f.reader(), "root", "C").size(), 2u);
  EXPECT_EQ(state().cache.size(), 3u);
}

TEST(LangsDictionary, DefinitionsKeepAllButMain) {
  auto decls = definitions(syntax(), "Idris.zorv", "main : IO ()\nmain = printLine \"x\"\nplus x y = x + y\n");
  ASSERT_TRUE(decls.has_value());
  EXPECT_EQ(decls->size(), 1u);
  EXPECT_FALSE(definitions(syntax(), "Idris.zorv", "plus x y = (x + y\n").has_value());
}

TEST(LangsDictionary, TextSlices) {
  struct Row {
    int64_t i, j;
    std::string want;
  };
  for (const Row& r : std::vector<Row>{{1, 3, "bc"}, {2, 1, ""}, {0, 4, ""}, {-1, 2, ""}, {0, 3, "abc"}})
    EXPECT_EQ(slice("abc", r.i, r.j), r.want) << r.i << "," << r.j;
}

TEST(LangsDictionary, EveryShippedDictionaryReadsAndGivesEntries) {
  reset_state();
  const std::string root = std::string(ZORV_SOURCE_DIR) + "/lib";
  Reader disk = Text::read_file;
  testing::internal::CaptureStderr();
  for (const auto& lang : Langs_dict::all()) EXPECT_FALSE(load(syntax(), disk, root, lang).empty()) << lang;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zorv::Langs_consult
