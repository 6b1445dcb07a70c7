// Content-keyed memo tables: the lexer, spec-block extraction and the pipeline return an
// earlier result when the same content comes back. Keys are built by the caller (an MD5
// digest of the content plus the ranks of the settings the result depends on), or by the
// table from a prefix and the content (find_or_compute_text); each table holds two
// generations of bounded weight, so a long-running process keeps its recent work without
// growing without limit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorv::Content_memo {

// The capacity every table of the program is created with: weights are byte lengths, so
// about two megabytes of source per generation.
inline constexpr int64_t default_capacity = 2000000;

// Process-wide switch, read from the environment on first use: ZORV_NO_LEX_MEMO set to
// exactly "1" switches every table off (each call computes, nothing is stored).
struct State {
  bool disabled = false;
};
State& state();
// Reads ZORV_NO_LEX_MEMO again (for tests).
void reset();

// Values are copied out on every hit: store a shared pointer when the value is large.
template <typename V>
struct Table {
  // The entry find_or_compute_text entered last without digesting its content: it belongs
  // to the current generation (its weight and length are counted) but is kept beside it,
  // with its content, until its key is needed. A one-shot command asks the lexer's table,
  // say, for the program's text once, which is then never digested.
  struct Pending {
    std::string prefix;
    std::string content;
    V value;
  };
  int64_t capacity = default_capacity;
  std::unordered_map<std::string, V> current;
  std::unordered_map<std::string, V> previous;
  int64_t weight = 0;    // entered into `current` since the last rotation
  int64_t lookups = 0;   // calls of find_or_compute
  int64_t computed = 0;  // calls that ran the computation
  // Whether the last value heavier than the capacity is kept, alone, until the next such
  // value: for a table whose values are small beside their text and are asked for twice in
  // a row (the run road extracts the program it runs twice).
  bool keep_last_heavy = false;
  std::string heavy_key;
  std::optional<V> heavy;
  std::optional<Pending> pending;
  // How many entries of each content length find_or_compute_text entered into each
  // generation: a text of a length neither holds can match no entry, and needs no digest.
  std::unordered_map<size_t, int> current_lengths, previous_lengths;
};

template <typename V>
Table<V> create(int64_t capacity) {
  Table<V> t;
  t.capacity = capacity;
  t.current.reserve(64);
  return t;
}

// The 16-byte MD5 digest of a text, as raw bytes: the content part of memo keys.
std::string md5(std::string_view text);

// Enters the pending entry, if any, into the current generation under its key (the prefix
// then the digest of the content, as find_or_compute_text's keys are made).
template <typename V>
void settle_pending(Table<V>& t) {
  if (!t.pending) return;
  std::string key = std::move(t.pending->prefix);
  key += md5(t.pending->content);
  t.current.insert_or_assign(std::move(key), std::move(t.pending->value));
  t.pending.reset();
}

// Enters `value` into the current generation, which first becomes the previous one when
// `weight` would take it past the capacity. From find_or_compute_text, `content` is the
// text looked up: its length is counted, and without a key the value is the pending entry.
template <typename V>
void enter(Table<V>& t, std::optional<std::string> key, int64_t weight, const V& value,
           const std::string_view* content = nullptr, std::string prefix = {}) {
  settle_pending(t);
  if (t.weight + weight > t.capacity) {
    t.previous = std::move(t.current);
    t.current = std::unordered_map<std::string, V>();
    t.current.reserve(64);
    t.previous_lengths = std::move(t.current_lengths);
    t.current_lengths = std::unordered_map<size_t, int>();
    t.weight = 0;
  }
  t.weight += weight;
  if (content) ++t.current_lengths[content->size()];
  if (key) t.current.insert_or_assign(std::move(*key), value);
  else t.pending.emplace(typename Table<V>::Pending{std::move(prefix), std::string(*content), value});
}

// The value stored under `key` in either generation, or compute()'s result, entered under
// the key with `weight`. compute runs at most once, and never on a hit. A hit in the
// previous generation is promoted (its weight counts again) without recomputing; when the
// current generation would exceed the capacity it becomes the previous one and the old
// previous generation is dropped whole. A value heavier than the whole capacity is handed
// back without being stored: it would stay for the rest of the process (a 10 MB program's
// tokens are hundreds of megabytes) for a hit that such a text seldom gets; unless the
// table keeps the last heavy value, which then replaces the one kept before.
template <typename V, typename F>
V find_or_compute(Table<V>& t, const std::string& key, int64_t weight, F&& compute) {
  ++t.lookups;
  if (state().disabled || (weight > t.capacity && !t.keep_last_heavy)) {
    ++t.computed;
    return compute();
  }
  if (weight > t.capacity) {
    if (t.heavy && t.heavy_key == key) return *t.heavy;
    t.heavy.reset();  // the value kept before goes before the new one is made
    ++t.computed;
    t.heavy = compute();
    t.heavy_key = key;
    return *t.heavy;
  }
  settle_pending(t);
  if (auto it = t.current.find(key); it != t.current.end()) return it->second;
  V value = [&]() -> V {
    if (auto node = t.previous.extract(key)) return std::move(node.mapped());
    ++t.computed;
    return compute();
  }();
  enter(t, key, weight, value);
  return value;
}

// find_or_compute under the key `prefix` followed by md5(content), with the same hits,
// computations, weights and rotations, but the content is digested only when an entry could
// match it: when neither generation holds an entry of its length, a miss needs no key, and
// the value waits as the pending entry, found again by comparing its content. A table is
// looked up through this function alone, or through find_or_compute alone.
template <typename V, typename F>
V find_or_compute_text(Table<V>& t, std::string prefix, std::string_view content, int64_t weight, F&& compute) {
  // A value the table never stores needs no key.
  if (state().disabled || (weight > t.capacity && !t.keep_last_heavy)) {
    ++t.lookups;
    ++t.computed;
    return compute();
  }
  if (weight > t.capacity) return find_or_compute(t, prefix + md5(content), weight, compute);
  ++t.lookups;
  if (t.pending && t.pending->content == content && t.pending->prefix == prefix) return t.pending->value;
  std::optional<std::string> key;
  const size_t length = content.size();
  if (t.current_lengths.count(length) || t.previous_lengths.count(length)) {
    key = prefix + md5(content);
    if (auto it = t.current.find(*key); it != t.current.end()) return it->second;
    if (auto node = t.previous.extract(*key)) {
      V value = std::move(node.mapped());
      if (auto n = t.previous_lengths.find(length); n != t.previous_lengths.end() && --n->second == 0)
        t.previous_lengths.erase(n);
      enter(t, std::move(key), weight, value, &content);
      return value;
    }
  }
  ++t.computed;
  V value = compute();
  enter(t, std::move(key), weight, value, &content, std::move(prefix));
  return value;
}

// (lookups, computed).
template <typename V>
std::pair<int64_t, int64_t> stats(const Table<V>& t) {
  return {t.lookups, t.computed};
}

// The SHA-256 digest of a text in 64 lower-case hexadecimal digits (integrity checks of the
// files zorv writes for others to read).
std::string sha256_hex(std::string_view text);

// A registry giving each distinct configuration value (by identity) one small, stable
// number for memo keys. It keeps the values alive: were a value freed, a new one could
// take its address and be confused with it.
struct Ranks {
  std::vector<std::shared_ptr<const void>> values;
};
Ranks ranks();
// The value's position, from 0; registered at the end on first sight.
int rank(Ranks& registry, std::shared_ptr<const void> value);

}  // namespace zorv::Content_memo
