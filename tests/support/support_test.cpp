// Contracts of the support library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <csignal>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/allocator.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "support/fatal_signal.h"
#include "support/guard.h"
#include "support/ordered_map.h"
#include "support/packed_optional.h"
#include "support/plist.h"
#include "support/rc.h"
#include "support/result.h"
#include "support/strf.h"
#include "support/sym.h"
#include "support/text.h"

namespace zorv {
namespace {

struct Node : RcObject {
  explicit Node(int v, int* deaths) : value(v), deaths(deaths) {}
  ~Node() override { ++*deaths; }
  int value;
  int* deaths;
};

TEST(Rc, CountsAndFreesOnLastRelease) {
  int deaths = 0;
  {
    Rc<Node> a = make_rc<Node>(1, &deaths);
    EXPECT_EQ(a->rc_count(), 1);
    Rc<Node> b = a;
    EXPECT_EQ(a->rc_count(), 2);
    EXPECT_TRUE(a == b);
    Rc<Node> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->rc_count(), 2);
    c = nullptr;
    EXPECT_EQ(a->rc_count(), 1);
    Rc<Node>& same = a;
    a = same;  // self-assignment keeps the node alive
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);
}

// A node with two children: a spine through `next`, and now and then a long side chain, so
// that the nodes queued past the nesting bound free, as they go, chains that pass the bound
// again while the queue is being drained.
struct Forked : RcObject {
  explicit Forked(int* deaths) : deaths(deaths) {}
  ~Forked() override { ++*deaths; }
  Rc<Forked> next, side;
  int* deaths;
};

TEST(Rc, DeepTreesAreFreedWholeAndTheNextFreeStartsClean) {
  auto chain = [](int length, int* deaths) {
    Rc<Forked> head;
    for (int i = 0; i < length; ++i) {
      Rc<Forked> n = make_rc<Forked>(deaths);
      n->next = std::move(head);
      head = std::move(n);
    }
    return head;
  };
  for (int round = 0; round < 2; ++round) {
    int deaths = 0, made = 0;
    Rc<Forked> spine;
    for (int i = 0; i < 5000; ++i) {
      Rc<Forked> n = make_rc<Forked>(&deaths);
      ++made;
      if (i % 500 == 0) {
        n->side = chain(2000, &deaths);
        made += 2000;
      }
      n->next = std::move(spine);
      spine = std::move(n);
    }
    Rc<Forked> kept = spine->next->next;  // a node deep in the tree outlives its parents
    spine = nullptr;
    EXPECT_EQ(deaths, 2);
    kept = nullptr;
    EXPECT_EQ(deaths, made);
  }
}

TEST(Rc, IdentityNotContents) {
  int deaths = 0;
  Rc<Node> a = make_rc<Node>(1, &deaths), b = make_rc<Node>(1, &deaths);
  EXPECT_FALSE(a == b);
}

TEST(Sym, InternsAndOrdersByBytes) {
  Sym b("beta"), a("alpha"), b2(std::string("beta"));
  EXPECT_TRUE(b == b2);
  EXPECT_EQ(&b.str(), &b2.str());
  EXPECT_TRUE(a < b);  // "alpha" was interned after "beta": order is by bytes
  EXPECT_TRUE(Sym("Z") < Sym("a"));
  EXPECT_TRUE(Sym() == Sym(""));
  std::string with_nul("a\0b", 3);
  EXPECT_EQ(Sym(with_nul).size(), 3u);
  EXPECT_FALSE(Sym(with_nul) == Sym("a"));
}

TEST(Sym, FindLeavesNothingBehind) {
  EXPECT_EQ(Sym::find("beta-find"), std::nullopt);
  EXPECT_EQ(Sym::find("beta-find"), std::nullopt);  // the first lookup did not intern it
  Sym b("beta-find");
  EXPECT_EQ(Sym::find("beta-find"), std::optional<Sym>(b));
  EXPECT_EQ(Sym::find(std::string_view("beta-finder", 9)), std::optional<Sym>(b));
}

// Texts of every length around the ones a table slot holds itself (up to 7 bytes) and the
// word boundaries of the hash, each beside near-misses: one byte changed at either end, a
// trailing NUL added, the last byte dropped. Each must be its own Sym, found again from a
// fresh copy of its bytes; many interned at once make the table grow under them.
TEST(Sym, TextsOfEveryLengthStayDistinct) {
  std::vector<std::string> texts;
  for (size_t n = 0; n <= 33; ++n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('a' + (i * 7) % 26);
    texts.push_back(s);
    if (n == 0) continue;
    std::string first = s, last = s, nul = s;
    first.front() = '\0';
    last.back() = char(0xff);
    nul += '\0';
    texts.insert(texts.end(), {first, last, nul, "sym-test-" + s});
  }
  std::vector<Sym> syms;
  for (const std::string& t : texts) syms.emplace_back(t);
  for (int i = 0; i < 5000; ++i) Sym("sym-test-filler-" + std::to_string(i));
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(syms[i].str(), texts[i]);
    EXPECT_TRUE(Sym(std::string(texts[i])) == syms[i]);
    EXPECT_EQ(Sym::find(texts[i]), std::optional<Sym>(syms[i]));
    for (size_t j = 0; j < i; ++j)
      if (texts[j] != texts[i]) {
        EXPECT_FALSE(syms[j] == syms[i]) << j;
      }
  }
}

// An interned text is its string: made from any spelling of the same bytes it is the same
// text with the same Sym, it compares with strings and literals by bytes (a NUL inside
// included), orders as strings do, and joins with them into plain strings.
TEST(Sym, InternedTextReadsAsItsStringAndSharesItsSym) {
  const Interned_text a("beta"), b(std::string("beta")), c(std::string_view("betamax", 4));
  EXPECT_TRUE(a == b && b == c);
  EXPECT_EQ(&a.str(), &c.str());
  EXPECT_TRUE(a.sym() == Sym("beta") && Sym(b) == Sym("beta"));
  EXPECT_TRUE(Interned_text(Sym("beta")) == a);
  EXPECT_TRUE(a == "beta" && a == std::string("beta") && std::string_view("beta") == a);
  EXPECT_FALSE(a == "bet" || a == "betas" || a == Interned_text("Beta"));
  const std::string with_nul("be\0a", 4);
  EXPECT_FALSE(Interned_text(with_nul) == a);
  EXPECT_EQ(Interned_text(with_nul).size(), 4u);
  EXPECT_TRUE(Interned_text() == "" && Interned_text().empty() && Interned_text() == Interned_text(""));
  EXPECT_TRUE(Interned_text("Z") < Interned_text("a") && Interned_text("ab") < Interned_text("abc"));
  EXPECT_TRUE(a < "gamma" && !(a < "alpha"));
  EXPECT_EQ(a + "." + Interned_text("x"), "beta.x");
  EXPECT_EQ("(" + a + ")", "(beta)");
  EXPECT_EQ(a + a, "betabeta");
  const std::string& as_string = a;
  const std::string_view as_view = a;
  EXPECT_EQ(as_string, "beta");
  EXPECT_EQ(as_view, "beta");
  EXPECT_EQ(a.substr(1, 2), "et");
  EXPECT_EQ(a.find('t'), 2u);
  EXPECT_TRUE(a.starts_with("be") && a.ends_with('a') && !a.ends_with("be"));
  EXPECT_EQ(std::hash<Interned_text>()(a), std::hash<Interned_text>()(b));
}

TEST(OrderedMap, InsertionOrderReplaceKeepsPosition) {
  OrderedMap<std::string, int> m;
  m.set("c", 1);
  m.set("a", 2);
  m.set("b", 3);
  m.set("c", 9);  // replaced in place
  EXPECT_FALSE(m.insert("a", 7));
  std::vector<std::string> keys;
  for (auto& [k, v] : m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(*m.find("c"), 9);
  EXPECT_EQ(*m.find("a"), 2);
  EXPECT_TRUE(m.erase("c"));
  EXPECT_EQ(m.at_index(0).first, "a");
  EXPECT_EQ(*m.find("b"), 3);  // index rebuilt after the shift
  EXPECT_EQ(m.find("c"), nullptr);
  m["d"] += 4;
  EXPECT_EQ(m.at_index(2).first, "d");
  EXPECT_EQ(m.size(), 3u);
}

// The map against a plain model (a vector searched from the front), on a random mix of
// operations, with a hash that piles keys into few slots so that probing and the backward
// shift of erasure are exercised.
struct Crowding_hash {
  size_t operator()(int k) const noexcept { return static_cast<size_t>(k % 3); }
};
struct Ordered_model {
  std::vector<std::pair<int, int>> entries;
  std::vector<std::pair<int, int>>::iterator at(int k) {
    return std::find_if(entries.begin(), entries.end(), [k](const auto& e) { return e.first == k; });
  }
  bool insert(int k, int v) {
    if (at(k) != entries.end()) return false;
    entries.emplace_back(k, v);
    return true;
  }
  void set(int k, int v) {
    if (!insert(k, v)) at(k)->second = v;
  }
  bool erase(int k) {
    auto it = at(k);
    if (it == entries.end()) return false;
    entries.erase(it);
    return true;
  }
  int& operator[](int k) {
    insert(k, 0);
    return at(k)->second;
  }
};

template <typename Map>
void expect_as_model(const Map& m, Ordered_model& model) {
  ASSERT_EQ(m.size(), model.entries.size());
  for (size_t i = 0; i < model.entries.size(); ++i) {
    EXPECT_EQ(m.at_index(i).first, model.entries[i].first);
    EXPECT_EQ(m.at_index(i).second, model.entries[i].second);
  }
  for (int k = 0; k < 300; ++k) {
    const int* found = m.find(k);
    auto it = model.at(k);
    ASSERT_EQ(found != nullptr, it != model.entries.end()) << k;
    if (found) {
      EXPECT_EQ(*found, it->second);
    }
    EXPECT_EQ(m.index_of(k), found ? size_t(it - model.entries.begin()) : m.size()) << k;
  }
}

TEST(OrderedMap, AgreesWithAPlainModelOnRandomOperations) {
  OrderedMap<int, int> plain;
  OrderedMap<int, int, Crowding_hash> piled;
  Ordered_model model;
  std::mt19937 rng(7);
  for (int step = 0; step < 4000; ++step) {
    int k = static_cast<int>(rng() % 300);
    int v = static_cast<int>(rng() % 1000);
    switch (rng() % 6) {
      case 0:
      case 1:
        plain.set(k, v);
        piled.set(k, v);
        model.set(k, v);
        break;
      case 2: {
        bool inserted = model.insert(k, v);
        EXPECT_EQ(plain.insert(k, v), inserted);
        EXPECT_EQ(piled.insert(k, v), inserted);
        break;
      }
      case 3: {
        bool erased = model.erase(k);
        EXPECT_EQ(plain.erase(k), erased);
        EXPECT_EQ(piled.erase(k), erased);
        break;
      }
      case 4: {
        // The last few entries go (a crowded table must find each one's slot).
        const size_t n = model.entries.size() - std::min<size_t>(model.entries.size(), rng() % 4);
        plain.truncate(n);
        piled.truncate(n);
        model.entries.resize(n);
        break;
      }
      default:
        plain[k] += v;
        piled[k] += v;
        model[k] += v;
    }
  }
  expect_as_model(plain, model);
  expect_as_model(piled, model);
  plain.clear();
  EXPECT_TRUE(plain.empty());
  EXPECT_FALSE(plain.contains(1));
}

// Emptied when full and after a truncation to a few entries, then filled again: every key
// placed before the clear is gone, and the new ones (placed where their one probe ends)
// are found, replaced and erased as in a fresh map.
TEST(OrderedMap, RefilledAfterClearAsAFreshMap) {
  OrderedMap<int, int> plain;
  OrderedMap<int, int, Crowding_hash> piled;
  for (size_t kept : {size_t(200), size_t(2)}) {
    Ordered_model model;
    for (int k = 0; k < 200; ++k) {
      plain.set(k, k);
      piled.set(k, k);
    }
    plain.truncate(kept);
    piled.truncate(kept);
    plain.clear();
    piled.clear();
    for (int k = 299; k >= 100; k -= 3) {
      plain.set(k, -k);
      piled.set(k, -k);
      model.set(k, -k);
    }
    plain[101] += 5;
    piled[101] += 5;
    model[101] += 5;
    EXPECT_TRUE(plain.erase(299));
    EXPECT_TRUE(piled.erase(299));
    model.erase(299);
    expect_as_model(plain, model);
    expect_as_model(piled, model);
  }
}

TEST(PList, PersistentSnapshotsAndIdentity) {
  PList<int> empty;
  PList<int> one = empty.push(1);
  PList<int> two = one.push(2);
  PList<int> other = one.push(3);
  EXPECT_EQ(two.to_vector(), (std::vector<int>{2, 1}));
  EXPECT_EQ(other.to_vector(), (std::vector<int>{3, 1}));
  EXPECT_EQ(one.size(), 1u);  // the snapshot is untouched
  EXPECT_TRUE(PList<int>::same(two.tail(), one));
  EXPECT_FALSE(PList<int>::same(two, PList<int>::from_vector({2, 1})));
  EXPECT_EQ(two.to_vector_reversed(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(empty.empty());
}

TEST(PList, LongListFreesWithoutDeepRecursion) {
  PList<int> l;
  for (int i = 0; i < 3'000'000; ++i) l = l.push(i);
  EXPECT_EQ(l.head(), 2'999'999);
  l = PList<int>();  // must not overflow the stack
  SUCCEED();
}

Result<int> half(int x) {
  if (x % 2) return Err(strf("%d is odd", x));
  return x / 2;
}
Result<int> quarter(int x) {
  ZORV_TRY(h, half(x));
  ZORV_TRY(q, half(h));
  return q;
}
Result<void> even_only(int x) {
  ZORV_CHECK(half(x));
  return {};
}

TEST(Result, PropagatesTheFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error(), "3 is odd");
  EXPECT_EQ(quarter(6).value_or(-1), -1);
  EXPECT_TRUE(even_only(2).ok());
  EXPECT_EQ(even_only(3).error(), "3 is odd");
  EXPECT_THROW((void)quarter(8).error(), InternalError);
  EXPECT_THROW((void)quarter(6).value(), InternalError);
}

TEST(Strf, FormatsAnyLength) {
  EXPECT_EQ(strf("%s:%d", "a", 3), "a:3");
  std::string big(10000, 'x');
  EXPECT_EQ(strf("[%s]", big.c_str()).size(), 10002u);
  EXPECT_EQ(strf("%s", ""), "");
}

TEST(Guard, RestoresOnExceptionToo) {
  int depth = 1;
  try {
    Restore<int> g(depth, 5);
    EXPECT_EQ(depth, 5);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(depth, 1);
  bool ran = false;
  { ScopeExit e([&] { ran = true; }); }
  EXPECT_TRUE(ran);
}

int recurse(int n) {
  if (!Big_stack::has_room(64 * 1024)) return n;
  volatile char pad[4096];
  pad[0] = 1;
  return recurse(n + 1) + pad[0] - 1;
}

// A packed option of an Rc behaves as std::optional<Rc> does, except that it takes one word
// and that a null node is the empty state.
TEST(PackedOptional, ReadsLikeStdOptionalInOneWord) {
  int deaths = 0;
  using Opt = Packed_optional<Rc<Node>>;
  static_assert(sizeof(Opt) == sizeof(Rc<Node>));
  Opt none;
  EXPECT_FALSE(none.has_value());
  EXPECT_TRUE(none == std::nullopt);
  EXPECT_THROW(none.value(), std::bad_optional_access);
  Rc<Node> n = make_rc<Node>(7, &deaths);
  Opt some = n;
  ASSERT_TRUE(some);
  EXPECT_EQ((*some)->value, 7);
  EXPECT_EQ(some.value_or(nullptr), n);
  EXPECT_EQ(none.value_or(n), n);
  // Round trips through std::optional keep both states.
  std::optional<Rc<Node>> back = some;
  EXPECT_TRUE(back && *back == n);
  EXPECT_FALSE(Opt(std::optional<Rc<Node>>()).has_value());
  EXPECT_TRUE(Opt(back) == some);
  EXPECT_FALSE(some == none);
  // Storing the empty state empties it; reset frees the node.
  EXPECT_FALSE(Opt(Rc<Node>()).has_value());
  n = nullptr;
  back.reset();
  some.reset();
  EXPECT_FALSE(some.has_value());
  EXPECT_EQ(deaths, 1);
}

TEST(BigStack, RunsBodyAndCarriesExceptions) {
  EXPECT_EQ(Big_stack::run([] { return 42; }, 8 << 20), 42);
  EXPECT_THROW(Big_stack::run([]() -> int { throw InternalError("boom"); }, 8 << 20), InternalError);
  try {
    Big_stack::run([]() -> int { throw ExitRequest{3}; }, 8 << 20);
    FAIL();
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.status, 3);
  }
}

TEST(BigStack, RemainingStackStopsRecursionCleanly) {
  // On an 8 MiB stack, recursion that checks the remaining room stops before the end,
  // whatever the compiler makes of its frames (a sanitizer moves the pad off the stack).
  size_t at_start = 0;
  int depth = Big_stack::run([&] {
    at_start = Big_stack::remaining();
    return recurse(0);
  }, 8 << 20);
  EXPECT_GT(depth, 100);
  EXPECT_LT(at_start, size_t(8) << 20);
  EXPECT_GT(at_start, size_t(7) << 20);
  EXPECT_GT(Big_stack::run([] { return static_cast<int>(Big_stack::remaining() >> 20); }),
            Big_stack::depth_limited() ? 40 : 900);
}

// The pages of [from, to) that are resident.
size_t resident_pages(uintptr_t from, uintptr_t to) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  from &= ~(page - 1);
  std::vector<unsigned char> in((to - from + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return 0;
  return size_t(std::count_if(in.begin(), in.end(), [](unsigned char b) { return (b & 1) != 0; }));
}

TEST(BigStack, TheFramesOfAFinishedRecursionAreGivenBack) {
  if (Big_stack::depth_limited()) GTEST_SKIP() << "the sanitizer keeps frames off the stack";
  // 32 MiB of frames touched, then returned from: their pages stay resident until released.
  size_t before = 0, after = 0;
  Big_stack::run([&] {
    const auto top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - 128 * 1024;
    const uintptr_t low = top - (size_t(32) << 20);
    std::function<int(int)> deep = [&](int n) {
      volatile char pad[4096];
      pad[0] = 1;
      return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) > low ? deep(n + 1) + pad[0] - 1 : n;
    };
    EXPECT_GT(deep(0), 1000);
    before = resident_pages(low, top);
    Big_stack::release_unused();
    after = resident_pages(low, top);
    return 0;
  });
  EXPECT_GT(before, size_t(4000));
  EXPECT_EQ(after, 0u);
}

// Constant data of the test program's read-only pages, 64 KiB of a known pattern, aligned to
// 64 KiB so that its window holds nothing else: the kernel maps a faulted page's neighbours in
// the same aligned 64 KiB with it, so a read of other constant data must not map the page
// looked at.
constexpr std::array<unsigned char, size_t(1) << 16> make_pattern() {
  std::array<unsigned char, size_t(1) << 16> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<unsigned char>(i * 131 + 7);
  return t;
}
alignas(65536) constexpr auto pattern = make_pattern();

uint64_t pattern_sum() {
  uint64_t sum = 0;
  for (size_t i = 0; i < pattern.size(); ++i) sum += *static_cast<const volatile unsigned char*>(&pattern[i]);
  return sum;
}

// Whether the page holding `at` is mapped in this process (the page map's present bit);
// nullopt where the page map cannot be read.
std::optional<bool> mapped_here(const void* at) {
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  uint64_t entry = 0;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const bool read_ok = pread(fd, &entry, sizeof entry, off_t(reinterpret_cast<uintptr_t>(at) / page * 8)) == 8;
  close(fd);
  if (!read_ok) return std::nullopt;
  return (entry >> 63) != 0;
}

TEST(Allocator, ReleaseForRunDropsCleanPagesAndKeepsEveryContent) {
  const uint64_t sum = pattern_sum();
  const unsigned char* middle = &pattern[pattern.size() / 2];
  const auto before = mapped_here(middle);
  if (!before) GTEST_SKIP() << "no page map to read";
  EXPECT_TRUE(*before);
  // Memory the program wrote (the heap, relocated and written data) keeps its contents.
  std::vector<std::string> heap;
  for (int i = 0; i < 20000; ++i) heap.push_back(strf("text %d", i));
  static int written = 41;
  ++written;
  Allocator::release_for_run();
  EXPECT_EQ(mapped_here(middle), std::optional<bool>(false));
  EXPECT_EQ(pattern_sum(), sum);
  EXPECT_EQ(mapped_here(middle), std::optional<bool>(true));
  EXPECT_EQ(written, 42);
  for (int i = 0; i < 20000; i += 997) EXPECT_EQ(heap[size_t(i)], strf("text %d", i));
  EXPECT_EQ(Text::trim("  code runs again  "), "code runs again");
}

// Runs out of any stack well before its count ends.
int recurse_without_check(int n) {
  if (n > (1 << 30)) return n;
  volatile char pad[4096];
  pad[0] = char(n);
  return recurse_without_check(n + 1) + pad[0];
}

// A crash of the tool is reported as an internal failure (status 70 and a line on standard
// error), a stack run out on the big-stack thread included; it never ends without a word.
TEST(FatalSignalDeathTest, CrashesAreReportedInternalFailures) {
  if (!Fatal_signal::available()) GTEST_SKIP() << "the address sanitizer reports crashes itself";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int sig;
    const char* report;
  };
  for (const Case& c : {Case{SIGSEGV, "segmentation fault"}, Case{SIGBUS, "bus error"},
                        Case{SIGILL, "illegal instruction"}, Case{SIGFPE, "arithmetic exception"},
                        Case{SIGABRT, "aborted"}}) {
    EXPECT_EXIT(
        {
          Fatal_signal::install();
          std::raise(c.sig);
        },
        testing::ExitedWithCode(70), std::string("^zorv: internal compiler error: ") + c.report + "\n$");
  }
  EXPECT_EXIT(
      {
        Fatal_signal::install();
        Big_stack::run([] { return recurse_without_check(0); }, 1 << 20);
      },
      testing::ExitedWithCode(70), "^zorv: internal compiler error: segmentation fault\n$");
}

}  // namespace
}  // namespace zorv
