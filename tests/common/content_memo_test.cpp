// Content memo tables: hits, the memo switch, generation rotation, ranks and digests.
#include "common/content_memo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/test_support.h"

namespace zorv {
namespace {

using testing_support::ScopedEnv;

// Each test runs with the memo switch read from the environment it sets up.
class ContentMemo : public ::testing::Test {
 protected:
  void TearDown() override { Content_memo::reset(); }

  // Looks `key` up; the computation returns "v:<key>" and counts its calls.
  std::string get(Content_memo::Table<std::string>& t, const std::string& key, int64_t weight) {
    return Content_memo::find_or_compute(t, key, weight, [&] {
      ++calls;
      return "v:" + key;
    });
  }
  int calls = 0;
};

TEST_F(ContentMemo, SecondLookupIsAHit) {
  ScopedEnv env("ZORV_NO_LEX_MEMO", std::nullopt);
  Content_memo::reset();
  auto t = Content_memo::create<std::string>(Content_memo::default_capacity);
  EXPECT_EQ(get(t, "a", 10), "v:a");
  EXPECT_EQ(get(t, "a", 10), "v:a");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Content_memo::stats(t), (std::pair<int64_t, int64_t>{2, 1}));
}

TEST_F(ContentMemo, SwitchOffOnlyWithExactlyOne) {
  for (const char* value : {"true", "0", "", "11"}) {
    ScopedEnv env("ZORV_NO_LEX_MEMO", value);
    Content_memo::reset();
    EXPECT_FALSE(Content_memo::state().disabled) << value;
  }
  ScopedEnv env("ZORV_NO_LEX_MEMO", "1");
  Content_memo::reset();
  auto t = Content_memo::create<std::string>(100);
  get(t, "a", 1);
  get(t, "a", 1);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Content_memo::stats(t), (std::pair<int64_t, int64_t>{2, 2}));
  EXPECT_TRUE(t.current.empty());
}

TEST_F(ContentMemo, RotationKeepsOneGenerationBack) {
  ScopedEnv env("ZORV_NO_LEX_MEMO", std::nullopt);
  Content_memo::reset();
  auto t = Content_memo::create<std::string>(100);
  get(t, "a", 60);
  get(t, "b", 60);  // 120 > 100: a moves to the previous generation
  EXPECT_EQ(t.weight, 60);
  EXPECT_TRUE(t.previous.count("a"));
  EXPECT_EQ(get(t, "a", 30), "v:a");  // found in the previous generation, not recomputed
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(t.current.count("a"));
  EXPECT_EQ(t.weight, 90);  // the promoted entry counts its weight again
  get(t, "c", 20);          // rotates: a and b go back, the old previous is dropped
  get(t, "d", 90);          // rotates again: only c survives, one generation back
  EXPECT_TRUE(t.previous.count("c"));
  EXPECT_FALSE(t.previous.count("a"));
  get(t, "a", 1);
  EXPECT_EQ(calls, 5);  // a was forgotten at the second rotation after its last use
}

// An entry heavier than the capacity is computed on every lookup and never stored, so it
// neither stays for the rest of the process nor pushes the stored entries back; an entry of
// exactly the capacity is stored.
TEST_F(ContentMemo, OversizedEntryIsNotStored) {
  ScopedEnv env("ZORV_NO_LEX_MEMO", std::nullopt);
  Content_memo::reset();
  auto t = Content_memo::create<std::string>(100);
  get(t, "a", 10);
  EXPECT_EQ(get(t, "big", 101), "v:big");
  EXPECT_EQ(get(t, "big", 101), "v:big");
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(t.current.count("big") || t.previous.count("big"));
  EXPECT_TRUE(t.current.count("a"));
  EXPECT_EQ(t.weight, 10);
  get(t, "full", 100);  // 110 > 100: rotates, then stores
  EXPECT_TRUE(t.current.count("full"));
  EXPECT_TRUE(t.previous.count("a"));
  EXPECT_EQ(Content_memo::stats(t), (std::pair<int64_t, int64_t>{4, 4}));
}

// Keyed by the table from a prefix and a content, a table gives the same values, hits,
// weights and generations as one keyed by the caller with the prefix and the content's
// digest, whatever the order of the lookups; its only entry is not digested.
TEST_F(ContentMemo, TextKeysBehaveAsDigestKeys) {
  ScopedEnv env("ZORV_NO_LEX_MEMO", std::nullopt);
  Content_memo::reset();
  struct Lookup {
    std::string prefix, content;
    int64_t weight;
  };
  const std::string large(70000, 'x');  // past the size from which md5 keeps its last digest
  const std::vector<std::vector<Lookup>> cases = {
      {{"p", "a", 10}, {"p", "a", 10}, {"p", "a", 10}},
      {{"p", "a", 10}, {"q", "a", 10}, {"p", "a", 10}, {"q", "a", 10}},  // the prefix is part of the key
      {{"p", "a", 60}, {"p", "b", 60}, {"p", "a", 30}, {"p", "c", 20}, {"p", "d", 90}, {"p", "a", 1}},
      {{"p", "a", 100}, {"p", "b", 100}, {"p", "a", 100}, {"p", "b", 100}},  // one per generation
      {{"p", "a", 10}, {"p", "big", 101}, {"p", "big", 101}, {"p", "a", 10}, {"p", "full", 100}, {"p", "a", 1}},
      {{"p", large, 50}, {"p", large.substr(1) + "y", 50}, {"p", large, 50}, {"p", large + "z", 1}},
      {{"p", "", 0}, {"p", "", 0}, {"", "p", 0}},
  };
  for (size_t c = 0; c < 2 * cases.size(); ++c) {
    auto by_digest = Content_memo::create<std::string>(100);
    auto by_text = Content_memo::create<std::string>(100);
    // Each case twice: the second time, the last value heavier than the capacity is kept.
    by_digest.keep_last_heavy = by_text.keep_last_heavy = c >= cases.size();
    int digest_calls = 0, text_calls = 0;
    const std::vector<Lookup>& lookups = cases[c % cases.size()];
    for (size_t i = 0; i < lookups.size(); ++i) {
      const Lookup& l = lookups[i];
      const std::string made = std::to_string(i);  // which lookup computed the value
      const std::string a = Content_memo::find_or_compute(by_digest, l.prefix + Content_memo::md5(l.content), l.weight,
                                                          [&] { return ++digest_calls, made; });
      const std::string b = Content_memo::find_or_compute_text(by_text, l.prefix, l.content, l.weight,
                                                               [&] { return ++text_calls, made; });
      EXPECT_EQ(a, b) << "case " << c << ", lookup " << i;
      EXPECT_EQ(digest_calls, text_calls) << "case " << c << ", lookup " << i;
      EXPECT_EQ(by_text.weight, by_digest.weight) << "case " << c << ", lookup " << i;
      if (i == 0) {
        EXPECT_TRUE(by_text.current.empty() && by_text.pending) << "case " << c;
      }
    }
    EXPECT_EQ(Content_memo::stats(by_text), Content_memo::stats(by_digest)) << "case " << c;
    Content_memo::settle_pending(by_text);
    EXPECT_EQ(by_text.current, by_digest.current) << "case " << c;
    EXPECT_EQ(by_text.previous, by_digest.previous) << "case " << c;
  }
}

TEST(ContentMemoRanks, IdentityNotEquality) {
  auto r = Content_memo::ranks();
  auto a = std::make_shared<const std::string>("same");
  auto b = std::make_shared<const std::string>("same");
  EXPECT_EQ(Content_memo::rank(r, a), 0);
  EXPECT_EQ(Content_memo::rank(r, b), 1);
  EXPECT_EQ(Content_memo::rank(r, a), 0);
  EXPECT_EQ(Content_memo::rank(r, b), 1);
  EXPECT_EQ(Content_memo::rank(r, std::make_shared<int>(1)), 2);
}

// The registry keeps its values alive, so a freed value's address is never reused for a
// new value that would then inherit its rank.
TEST(ContentMemoRanks, RankedValuesStayAlive) {
  auto r = Content_memo::ranks();
  std::weak_ptr<const std::string> watch;
  {
    auto v = std::make_shared<const std::string>("syntax");
    watch = v;
    EXPECT_EQ(Content_memo::rank(r, v), 0);
  }
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(Content_memo::rank(r, std::make_shared<const std::string>("syntax")), 1);
}

TEST(ContentMemoDigest, Md5RawBytes) {
  auto hex = [](const std::string& raw) {
    constexpr const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  };
  EXPECT_EQ(Content_memo::md5("").size(), 16u);
  EXPECT_EQ(hex(Content_memo::md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hex(Content_memo::md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_NE(Content_memo::md5(std::string("a\0b", 3)), Content_memo::md5("a"));
  // A large text's digest is given again for an equal text, never for one that differs in a
  // byte, whatever the order of the calls.
  std::string large(100000, 'a');
  const std::string other = large.substr(0, large.size() - 1) + "b";
  const std::string* order[] = {&large, &large, &other, &large, &other, &other};
  for (const std::string* t : order) {
    const std::string text = *t;  // at another address each time
    EXPECT_EQ(hex(Content_memo::md5(text)), t == &large ? "1af6d6f2f682f76f80e606aeaaee1680"
                                                        : "c77a61614cb2dea2ea8e03ac5505c246");
  }
  EXPECT_EQ(hex(Content_memo::md5(large)), "1af6d6f2f682f76f80e606aeaaee1680");
  large.back() = 'b';  // the same buffer, changed in place
  EXPECT_EQ(hex(Content_memo::md5(large)), "c77a61614cb2dea2ea8e03ac5505c246");
}

}  // namespace
}  // namespace zorv
