// Values: the tagged word, heap kinds surviving collections, lists, cells, environments.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>

#include "eval/value.h"
#include "eval_fixture.h"
#include "support/failure.h"

namespace zorv {
namespace {

using namespace eval_test;

// Every test runs on the big-stack thread, which the collector must know.
class Gc_thread_env : public testing::Environment {
 public:
  void SetUp() override { registered_ = Gc_heap::attach_current_thread(); }
  void TearDown() override {
    if (registered_) Gc_heap::detach_current_thread();
  }

 private:
  bool registered_ = false;
};
testing::Environment* const gc_thread_env = testing::AddGlobalTestEnvironment(new Gc_thread_env);

TEST(Value, KindsAndInlineForms) {
  EXPECT_EQ(sizeof(Value), 16u);
  EXPECT_EQ(int(VKind::Cont), 12);
  EXPECT_TRUE(I(-5).is(VKind::Int));
  EXPECT_TRUE(N(5).is(VKind::Nat));
  EXPECT_EQ(I(-5).small(), -5);
  EXPECT_EQ(D(-0.5).as_double(), -0.5);
  EXPECT_EQ(Value::chr(0x1F600).as_char(), 0x1F600);
  EXPECT_EQ(S("héllo").as_str(), "héllo");
  Value t = Value::boolean(true);
  EXPECT_EQ(t.con_key().view(), "True");
  EXPECT_EQ(t.con_arity(), 0u);
}

TEST(Value, HeapValuesSurviveCollectionsWhenHeldInGcContainers) {
  Gc_vector<Value> kept;
  for (int i = 0; i < 20000; ++i) kept.push_back(Value::cons(S(std::to_string(i)), Value::nil()));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20000; ++i) (void)Value::cons(S("garbage"), Value::nil());  // churn
    Gc_heap::collect();
  }
  for (int i = 0; i < 20000; i += 997) EXPECT_EQ(kept[size_t(i)].con_args()[0].as_str(), std::to_string(i));
}

// A root stack that was deep and is shallow again gives the pages far above its top back at
// the next collection, keeps those just above it, and its entries (and what they hold)
// survive; growing it again reads what is written.
TEST(Value, RootStackGivesBackPagesFarAboveItsTop) {
  constexpr size_t deep = size_t(1) << 19;  // 8 MiB of values
  constexpr size_t shallow = 1000;
  auto resident = [](const void* at) {
    const auto page = reinterpret_cast<uintptr_t>(at) & ~uintptr_t(4095);
    unsigned char in = 0;
    EXPECT_EQ(mincore(reinterpret_cast<void*>(page), 4096, &in), 0);
    return (in & 1) != 0;
  };
  Root_stack<Value> s;
  for (size_t i = 0; i < deep; ++i) s.push_back(Value::cons(I(int64_t(i)), Value::nil()));
  const Value* far = s.data() + deep - 1;
  const Value* near = s.data() + shallow + 64;
  s.resize(shallow);
  Gc_heap::collect();
  EXPECT_FALSE(resident(far));
  EXPECT_TRUE(resident(near));
  for (size_t i = 0; i < shallow; i += 99) EXPECT_EQ(s[i].con_args()[0].small(), int64_t(i));
  for (size_t i = shallow; i < deep; ++i) s.push_back(I(int64_t(i)));
  Gc_heap::collect();
  for (size_t i = shallow; i < deep; i += 4099) EXPECT_EQ(s[i].small(), int64_t(i));
  EXPECT_EQ(s.back().small(), int64_t(deep - 1));
}

// The call armed on the heap comes once, from the allocation that passes its mark: small
// objects count a block at a time, a large object by its size.
TEST(Value, WhenTakenCallsOnceOnceTheBytesAreTaken) {
  static int calls = 0;
  calls = 0;
  Gc_heap::when_taken(size_t(64) << 10, [] { ++calls; });
  Gc_vector<Value> kept;
  for (int i = 0; i < 400; ++i) kept.push_back(Value::cons(I(i), Value::nil()));  // 12.5 KiB of cells
  EXPECT_EQ(calls, 0);
  for (int i = 0; i < 10000; ++i) kept.push_back(Value::cons(I(i), Value::nil()));
  EXPECT_EQ(calls, 1);
  for (int i = 0; i < 10000; ++i) kept.push_back(Value::cons(I(i), Value::nil()));
  EXPECT_EQ(calls, 1);
  Gc_heap::when_taken(size_t(64) << 10, [] { ++calls; });
  (void)Gc_heap::alloc(size_t(100) << 10);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(kept[10399].con_args()[0].small(), 9999);
}

// Constructors keep key and arity in the value's word up to 31 fields, in the object past
// that; every form reads back the same.
TEST(Value, ConstructorsOfEveryWidthReadBack) {
  for (size_t n : {1u, 2u, 3u, 31u, 32u, 40u}) {
    std::vector<Value> fields;
    for (size_t i = 0; i < n; ++i) fields.push_back(S("f" + std::to_string(i)));
    Value v = Value::con(Sym("Wide"), fields);
    Gc_heap::collect();
    EXPECT_TRUE(v.is(VKind::Con));
    EXPECT_EQ(v.con_key().view(), "Wide") << n;
    ASSERT_EQ(v.con_arity(), n);
    ASSERT_EQ(v.con_args().size(), n);
    for (size_t i = 0; i < n; i += 7) EXPECT_EQ(v.con_args()[i].as_str(), "f" + std::to_string(i));
  }
}

// Objects allocated at their exact size get no byte after them, and the collector does not
// read their last word: whatever they point at must still be kept. Each structure below is
// held by one root only, its inner objects through heap pointers alone.
// A done cell holding a reference to `Just` a list of the texts of 0 .. n-1.
[[gnu::noinline]] Value nested_structure(int n) {
  Value list = Value::nil();
  for (int i = n; i-- > 0;) list = Value::cons(S(std::to_string(i)), list);
  Value cell = Value::thunk(nullptr, Eval::empty_env(), ThunkState::Done);
  cell.thunk()->value = Value::ref(Value::con(Sym("Just"), std::vector<Value>{list}));
  return cell;
}

TEST(Value, ObjectsReachedOnlyThroughTheHeapSurviveCollections) {
  const int n = 3000;
  Gc_vector<Value> roots{nested_structure(n)};
  Env two = Eval::empty_env(), four = Eval::empty_env();
  for (int i = 0; i < n; ++i) {
    two = Eval::bindn(std::vector<Value>{I(i), S(std::to_string(i))}, two);
    four = Eval::bindn(std::vector<Value>{I(i), I(-i), S("x"), S(std::to_string(i))}, four);
  }
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 50000; ++i) (void)Value::cons(S("garbage"), Value::ref(Value::nil()));  // churn
    Gc_heap::collect();
  }
  Value v = roots[0].done_value()->ref()->value.con_args()[0];
  for (int i = 0; i < n; ++i, v = v.con_args()[1]) ASSERT_EQ(v.con_args()[0].as_str(), std::to_string(i));
  EXPECT_EQ(v.con_key().view(), "Nil");
  for (int i = n; i-- > 0;) {
    ASSERT_EQ(Eval::env_local(two, 2 * size_t(n - 1 - i) + 1).as_str(), std::to_string(i));
    ASSERT_EQ(Eval::env_local(four, 4 * size_t(n - 1 - i) + 3).as_str(), std::to_string(i));
  }
}

// Joins write into the room of a shared buffer; no text already handed out may change.
TEST(Value, JoinsGrowBuffersWithoutChangingSharedTexts) {
  std::string big(100, 'b');
  Value base = Value::str_append(S(big), S("!"));  // long enough to get room at its end
  Value left = Value::str_append(base, S("x"));    // written into the room
  Value right = Value::str_append(base, S("y"));   // the room is taken: a copy
  Value front = Value::str_append(S("<"), Value::str_append(S("a"), S(big)));  // room in front
  Value front2 = Value::str_prepend("[", Value::str_append(S("a"), S(big)));
  Value tail = Value::str_append(S("x"), S(""));
  struct Case {
    Value v;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{base, big + "!"},
                                         {left, big + "!x"},
                                         {right, big + "!y"},
                                         {front, "<a" + big},
                                         {front2, "[a" + big},
                                         {tail, "x"},
                                         {Value::str_append(S(""), S("z")), "z"}})
    EXPECT_EQ(c.v.as_str(), c.want);

  // A loop of joins on either side survives collections and keeps every step's text.
  Gc_vector<Value> steps{Value::str("")};
  Gc_vector<Value> back_steps{Value::str("")};
  for (int i = 0; i < 2000; ++i) {
    steps.push_back(Value::str_append(steps.back(), S("ab")));
    back_steps.push_back(Value::str_append(S("cd"), back_steps.back()));
    if (i % 500 == 0) Gc_heap::collect();
  }
  for (size_t i = 0; i < steps.size(); i += 199) {
    EXPECT_EQ(steps[i].as_str().size(), 2 * i);
    EXPECT_EQ(steps[i].as_str().substr(0, 2), i == 0 ? "" : "ab");
    EXPECT_EQ(back_steps[i].as_str(), [&] {
      std::string s;
      for (size_t k = 0; k < i; ++k) s += "cd";
      return s;
    }());
  }
}

TEST(Value, ListsBuiltAndRead) {
  std::vector<int> none;
  Value empty = Value::list_of(none, [](int x) { return I(x); });
  EXPECT_EQ(empty.con_key().view(), "Nil");
  std::vector<int> ab{1, 2};
  EXPECT_EQ(Pp_value::to_string(Value::list_of_rev(ab, [](int x) { return I(x); })), "[2, 1]");
  EXPECT_EQ(Pp_value::to_string(Value::list_of(ab, [](int x) { return I(x); })), "[1, 2]");

  Value lazy = Value::thunk(nullptr, Eval::empty_env(), ThunkState::Delay_idle);
  auto xs = Eval::list_values(Value::cons(I(7), lazy));
  ASSERT_EQ(xs.size(), 1u);
  EXPECT_EQ(xs[0].small(), 7);
  EXPECT_TRUE(Eval::list_values(I(3)).empty());
  EXPECT_EQ(Pp_value::to_string(Eval::v_string_list({"a", "b"})), "[\"a\", \"b\"]");
}

TEST(Value, CellTransitions) {
  Value d = Value::thunk(nullptr, Eval::empty_env(), ThunkState::Delay_idle);
  Value n = Value::thunk(nullptr, Eval::empty_env(), ThunkState::Named_idle);
  Value::start(*d.thunk());
  Value::start(*n.thunk());
  EXPECT_EQ(d.thunk()->state, ThunkState::Delay_running);
  EXPECT_EQ(n.thunk()->state, ThunkState::Named_running);
  Value::abandon(*d.thunk());
  Value::abandon(*n.thunk());
  EXPECT_EQ(d.thunk()->state, ThunkState::Delay_idle);
  EXPECT_EQ(n.thunk()->state, ThunkState::Named_idle);
  d.thunk()->state = ThunkState::Done;
  d.thunk()->value = I(4);
  Value::abandon(*d.thunk());
  ASSERT_NE(d.done_value(), nullptr);
  EXPECT_EQ(d.done_value()->small(), 4);
}

TEST(Value, EnvironmentsShareGlobals) {
  Env g = Eval::make_globals(3);
  Env e = Eval::bindn(std::vector<Value>{I(1), I(2)}, Eval::bind1(I(9), g));
  EXPECT_EQ(Eval::env_local(e, 0).small(), 1);
  EXPECT_EQ(Eval::env_local(e, 1).small(), 2);
  EXPECT_EQ(Eval::env_local(e, 2).small(), 9);
  EXPECT_EQ(e.globals, g.globals);
  EXPECT_THROW(Eval::env_local(e, 3), InternalError);
}

}  // namespace
}  // namespace zorv
