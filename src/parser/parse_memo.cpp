// The per-parse table of rule results (see parse_memo.h).
#include "parser/parse_memo.h"

#include <algorithm>
#include <unordered_map>

#include "parser/parse_util.h"
#include "parser/token_marks.h"

namespace zorv::Parser {

size_t Memo_key_hash::operator()(const Memo_key& k) const {
  // The rule takes the low 8 bits and the flags take bits 8 to 10, so none overlaps another: Stmt
  // (1) inside a guard, with the other flags off, starts as 1 | 256 = 257.
  uint64_t h = static_cast<uint64_t>(k.rule) | (uint64_t(k.in_guard) << 8) | (uint64_t(k.in_range_bound) << 9) |
               (uint64_t(k.refused) << 10);
  for (int v : {k.pos, k.fence, k.stmt_col, k.bracket_depth, k.local_depth, k.block_col}) {
    // Going through uint32_t keeps a negative field from filling the upper 32 bits with its sign.
    // Each round mixes in the hash so far, so the order of the fields counts as well as their
    // values.
    h ^= static_cast<uint64_t>(static_cast<uint32_t>(v)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
  }
  return static_cast<size_t>(h ^ (h >> 33));
}

Parse_memo::Parse_memo(const std::vector<Token>& tokens, const Token_marks& marks)
    : has_reserved_word_(marks.has_the),
      n_tokens_(static_cast<int>(tokens.size())),
      defines_(marks.defines),
      equals_(marks.equals),
      arrows_(marks.back_arrows),
      fat_arrows_(marks.fat_arrows) {
  // The kinds are recorded here, at construction, so that `usable` can later tell a replaced token
  // from the one the table was built over.
  for (int i : marks.near_then_or_else) replaceable_.emplace_back(i, tokens[static_cast<size_t>(i)].kind);
}

Parse_memo* Parse_memo::usable(const ParserState& st) {
  Registry& r = registry();
  Parse_memo* memo = nullptr;
  if (r.last_state == &st) {
    memo = r.last_memo;
  } else {
    if (r.live.empty()) return nullptr;
    auto it = r.live.find(&st);
    if (it == r.live.end()) return nullptr;
    r.last_state = &st;
    r.last_memo = memo = it->second;
  }
  // Only a keyword trial replaces tokens, and only tokens the parse has not moved past.
  if (st.keyword_trial_depth > 0)
    for (const auto& [k, kind] : memo->replaceable_) {
      const size_t i = static_cast<size_t>(k);
      // Indices from the end of the first chunk up to `live_from` are passed over unread.
      // Elsewhere a single token of another kind withholds the table for this call.
      if (i >= st.tokens.first_chunk_end() && i < st.tokens.live_from()) continue;
      if (!(st.tokens[i].kind == kind)) return nullptr;
    }
  return memo;
}

bool Parse_memo::ahead(const ParserState& st, const std::vector<int>& at) const {
  if (st.pos < 0 || st.pos > n_tokens_) return false;
  auto it = std::lower_bound(at.begin(), at.end(), st.pos);
  // `at` must be ascending for the search. With at = {4, 9} and pos 5 the search finds 9: a fence
  // of 10 gives true, a fence of 9 gives false, since the fence itself is outside. With nothing
  // left, the token count stands in and fails for a fence within the tokens.
  return (it == at.end() ? n_tokens_ : *it) < st.fence;
}

bool Parse_memo::may_define(const ParserState& st) {
  Parse_memo* m = usable(st);
  // Without a table the answer is true, so the caller still makes its trial; false is given only
  // on the evidence of the marks. The three look-aheads below do the same.
  return !m || m->ahead(st, m->defines_);
}

bool Parse_memo::may_bind_pattern(const ParserState& st) {
  Parse_memo* m = usable(st);
  return !m || m->ahead(st, m->equals_);
}

bool Parse_memo::may_back_arrow(const ParserState& st) {
  Parse_memo* m = usable(st);
  return !m || m->ahead(st, m->arrows_);
}

bool Parse_memo::may_constrain(const ParserState& st) {
  Parse_memo* m = usable(st);
  return !m || m->ahead(st, m->fat_arrows_);
}

Memo_key Parse_memo::key(const ParserState& st, Memo_rule rule) const {
  return Memo_key{rule,         st.in_guard, st.in_range_bound, has_reserved_word_ && the_refused(st),
                  st.pos,       st.fence,    st.stmt_col,       st.bracket_depth,
                  st.local_depth > 0 ? 1 : 0, st.block_col};  // only "inside a local block" shows
}

Memo_key Parse_memo::range_key(const ParserState& st, Memo_rule rule, int a, int b) const {
  // `a` and `b` take the places of pos and fence, and the caller's flags, columns and depths are
  // left at zero, so two callers in different surroundings share one entry for the same range.
  return Memo_key{rule, false, false, has_reserved_word_ && the_refused(st), a, b, 0, 0, 0, 0};
}

Parse_memo::Scope::Scope(const ParserState& st, Parse_memo& memo) : st_(&st) {
  if (registry().enabled) registry().live[st_] = &memo;
}
Parse_memo::Scope::~Scope() {
  Registry& r = registry();
  r.live.erase(st_);
  // The shortcut must go together with the map entry: a later state built at the same address
  // would otherwise be handed this table after its end.
  if (r.last_state == st_) r.last_state = nullptr, r.last_memo = nullptr;
}

Parse_memo::Registry& Parse_memo::registry() {
  static Registry* r = new Registry();  // leaked: lives for the whole process
  return *r;
}

void Parse_memo::reset() {
  registry().live.clear();
  registry().last_state = nullptr;
  registry().last_memo = nullptr;
  registry().enabled = true;
}

// Only the constructor of Scope reads the switch, so a table registered before it is turned off
// stays in use until its scope ends.
void Parse_memo::set_enabled(bool on) { registry().enabled = on; }

namespace {

// The list before and after the pushes; false when `before` is no longer a tail of `now` (a
// rule rewrote older cells).
template <typename T>
bool pushed_since(const Splice_list<T>& now, const Splice_list<T>& before, Memo_pushed<T>& out) {
  if (!Splice_list<T>::reaches(now, before)) return false;
  out.from = before;
  out.to = now;
  return true;
}

template <typename T>
void replay_pushed(Splice_list<T>& list, const Memo_pushed<T>& pushed) {
  list = Splice_list<T>::same(list, pushed.from) ? pushed.to : list.splice(pushed.from, pushed.to);
}

}  // namespace

std::optional<Memo_effects> effects_since(const ParserState& st, const Snapshot& before) {
  Memo_effects e;
  // One rewritten list voids the effects of all five; `memoized` then returns the result without
  // storing it, and the next reading runs the rule again.
  if (!pushed_since(st.diags, before.diags, e.diags) || !pushed_since(st.specs, before.specs, e.specs) ||
      !pushed_since(st.marks, before.marks, e.marks) ||
      !pushed_since(st.keyword_hints, before.keyword_hints, e.keyword_hints) ||
      !pushed_since(st.modifier_words, before.modifier_words, e.modifier_words))
    return std::nullopt;
  return e;
}

void replay(ParserState& st, const Memo_effects& e) {
  replay_pushed(st.diags, e.diags);
  replay_pushed(st.specs, e.specs);
  replay_pushed(st.marks, e.marks);
  replay_pushed(st.keyword_hints, e.keyword_hints);
  replay_pushed(st.modifier_words, e.modifier_words);
}

}  // namespace zorv::Parser
