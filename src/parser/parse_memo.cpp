// The per-parse table of rule results (see parse_memo.h).
#include "parser/parse_memo.h"

#include <algorithm>
#include <unordered_map>

#include "common/suggest.h"
#include "parser/parse_util.h"

namespace zorv::Parser {

size_t Memo_key_hash::operator()(const Memo_key& k) const {
  uint64_t h = static_cast<uint64_t>(k.rule) | (uint64_t(k.in_guard) << 8) | (uint64_t(k.in_range_bound) << 9) |
               (uint64_t(k.refused) << 10);
  for (int v : {k.pos, k.fence, k.stmt_col, k.bracket_depth, k.local_depth, k.block_col}) {
    h ^= static_cast<uint64_t>(static_cast<uint32_t>(v)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
  }
  return static_cast<size_t>(h ^ (h >> 33));
}

namespace {

// Whether the word may be one edit away from the keyword (four letters): any such word keeps
// at least three of the keyword's letters. A cheap test before the distance itself.
bool near_keyword(std::string_view w, std::string_view kw) {
  if (w.size() < 3 || w.size() > 5) return false;
  int common = 0;
  bool used[8] = {};
  for (char c : w) {
    char l = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    for (size_t j = 0; j < kw.size(); ++j)
      if (!used[j] && kw[j] == l) {
        used[j] = true;
        ++common;
        break;
      }
  }
  return common >= 3 && Suggest::keyword_typo(w, kw);
}

// The ASCII letters of a word as a set of bits, `A` to `Z` read as `a` to `z`.
constexpr uint32_t letter_set(std::string_view w) {
  uint32_t set = 0;
  for (char c : w) {
    const char l = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if (l >= 'a' && l <= 'z') set |= 1u << (l - 'a');
  }
  return set;
}

// Whether the word may be a misspelt `then` or `else` (near_then_or_else), and the cheap test
// before it. near_keyword keeps the words of three to five bytes with three of the keyword's
// letters; such a word holds three distinct letters of `then`, or two of `else` (whose `e`
// counts twice), which its letter set shows without the matching.
constexpr uint32_t then_letters = letter_set("then"), else_letters = letter_set("else");

// Whether the set holds at least two or three members: each step clears the lowest one (a
// count by std::popcount is a library call on a build for the baseline processor).
constexpr bool two_or_more(uint32_t set) { return (set & (set - 1)) != 0; }
constexpr bool three_or_more(uint32_t set) { return two_or_more(set & (set - 1)); }

bool may_be_near_then_or_else(std::string_view w) {
  if (w.size() < 3 || w.size() > 5) return false;
  const uint32_t letters = letter_set(w);
  return three_or_more(letters & then_letters) || two_or_more(letters & else_letters);
}

bool near_then_or_else(std::string_view w) {
  const uint32_t letters = letter_set(w);
  return (three_or_more(letters & then_letters) && near_keyword(w, "then")) ||
         (two_or_more(letters & else_letters) && near_keyword(w, "else"));
}

// The texts the memo looks for, interned once: a token's text is interned too, so each test
// compares two addresses.
struct Memo_texts {
  Token_text equals{"="}, colon{":"}, bar{"|"}, back_arrow{"<-"}, fat_arrow{"=>"}, the{"the"};
};

}  // namespace

Parse_memo::Parse_memo(const std::vector<Token>& tokens) {
  const int n = static_cast<int>(tokens.size());
  n_tokens_ = n;
  static const Memo_texts texts;
  std::unordered_map<const std::string*, bool> near_words;
  for (int i = 0; i < n; ++i) {
    const Token& t = tokens[static_cast<size_t>(i)];
    const auto& v = t.kind.v;
    if (const auto* op = std::get_if<TokenKind::Op>(&v)) {
      if (op->text == texts.equals) {
        defines_.push_back(i);
        equals_.push_back(i);
      }
    } else if (const auto* sym = std::get_if<TokenKind::Sym>(&v)) {
      if (sym->text == texts.colon || sym->text == texts.bar) defines_.push_back(i);
      if (sym->text == texts.back_arrow) arrows_.push_back(i);
      if (sym->text == texts.fat_arrow) fat_arrows_.push_back(i);
    } else if (const auto* kw = std::get_if<TokenKind::Kw>(&v)) {
      if (kw->text == texts.the) has_reserved_word_ = true;
    } else {
      // The then/else repairs of the expression grammar try a misspelt word as the keyword.
      // A text is interned, so its address stands for it: the distance is taken once per
      // word that passes the letter test (a `False` in every case, say).
      const Token_text* word = nullptr;
      if (const auto* id = std::get_if<TokenKind::Ident>(&v)) word = &id->text;
      else if (const auto* up = std::get_if<TokenKind::Upper>(&v)) word = &up->text;
      if (!word || !may_be_near_then_or_else(word->view())) continue;
      auto [it, fresh] = near_words.try_emplace(&word->str(), false);
      if (fresh) it->second = near_then_or_else(word->view());
      if (it->second) replaceable_.emplace_back(i, t.kind);
    }
  }
  defines_.shrink_to_fit();
  equals_.shrink_to_fit();
  arrows_.shrink_to_fit();
  fat_arrows_.shrink_to_fit();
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
      if (i >= st.tokens.first_chunk_end() && i < st.tokens.live_from()) continue;
      if (!(st.tokens[i].kind == kind)) return nullptr;
    }
  return memo;
}

bool Parse_memo::ahead(const ParserState& st, const std::vector<int>& at) const {
  if (st.pos < 0 || st.pos > n_tokens_) return false;
  auto it = std::lower_bound(at.begin(), at.end(), st.pos);
  return (it == at.end() ? n_tokens_ : *it) < st.fence;
}

bool Parse_memo::may_define(const ParserState& st) {
  Parse_memo* m = usable(st);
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
  return Memo_key{rule, false, false, has_reserved_word_ && the_refused(st), a, b, 0, 0, 0, 0};
}

Parse_memo::Scope::Scope(const ParserState& st, Parse_memo& memo) : st_(&st) {
  if (registry().enabled) registry().live[st_] = &memo;
}
Parse_memo::Scope::~Scope() {
  Registry& r = registry();
  r.live.erase(st_);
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
