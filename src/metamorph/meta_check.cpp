// The relation checker: cited places matched through the variant's offset image, slots
// translated from the base's wording to the variant's, repair suggestions rebuilt.
#include "metamorph/meta_check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "lexer/lexer.h"
#include "metamorph/compile.h"
#include "metamorph/meta_probe.h"
#include "metamorph/meta_walk.h"
#include "metamorph/splice.h"
#include "support/strf.h"
#include "surface/pretty_equal.h"

namespace zorv::Meta_variant {

namespace {

using Metamorph::DiagnosticView;

// Decides whether the diagnostics of a variant text keep one chosen relation to those of its base
// text. check picks the branch: relations on places flatten the views into cited items and go
// through match_items, while relations on slots and letters first pair whole views with pair_views
// and then compare each pair. For slots, the base is reworded as the variant should word it and
// the variant loses its inserted pieces, before both sides are normalised alike. Suggestions are
// compared by the programs they produce. Nothing is kept between calls, and failures come back as
// outcomes with a detail text.
bool ident_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '\'';
}

// The text escaped as inside a double-quoted literal, without the quotes.
std::string escaped(std::string_view text) {
  // Relies on quoted putting exactly one byte of quote at each end.
  std::string q = quoted(text);
  return q.substr(1, q.size() - 2);
}

// The first slot of that name wins. The pointer refers into the given list, so it must not outlive
// or survive a change of that list.
const std::string* slot_value(const Slots& slots, const std::string& name) {
  for (const auto& [n, v] : slots)
    if (n == name) return &v;
  return nullptr;
}

std::vector<std::string> described(std::string_view text, const std::vector<Cited_item>& items) {
  std::vector<std::string> out;
  for (const Cited_item& item : items) out.push_back(describe(text, item));
  return out;
}

// The significant tokens of a slot value; none when it does not lex.
std::optional<std::vector<Token>> slot_tokens(const CompileEnv& env, const std::string& value) {
  // Only an error makes the value unlexable. Newline and end tokens are dropped so that callers
  // can compare token counts and walk two values in step.
  LexResult lexed = Lexer::lex(*env.syntax, "<slot>", value);
  for (const Diagnostic& d : lexed.diagnostics)
    if (d.severity == Severity::Error) return std::nullopt;
  std::vector<Token> out;
  for (const Token& t : *lexed.tokens)
    if (!std::holds_alternative<TokenKind::Newline>(t.kind.v) && !std::holds_alternative<TokenKind::Eof>(t.kind.v))
      out.push_back(t);
  return out;
}

const TokenKind::Ident* ident_of(const Token& t) { return std::get_if<TokenKind::Ident>(&t.kind.v); }

bool same_type_text(const CompileEnv& env, const std::string& x, const std::string& y) {
  // Identical texts agree without being parsed, so values that are not types can still be equal.
  // Differing texts agree only when both parse as types and those types are equal.
  if (x == y) return true;
  auto tx = Meta_probe::parse_type(env, x);
  if (!tx) return false;
  auto ty = Meta_probe::parse_type(env, y);
  return ty && Pretty::eq_ty(*tx, *ty);
}

}  // namespace

// The file is dropped: two spans with the same offsets in different files give the same pair.
std::pair<int64_t, int64_t> sp(const Span& s) { return {s.start.offset, s.stop.offset}; }
std::string pp_pair(std::pair<int64_t, int64_t> p) {
  return strf("%lld-%lld", static_cast<long long>(p.first), static_cast<long long>(p.second));
}

std::pair<std::vector<Cited_item>, std::vector<Cited_item>> match_items(const MetaVariant& v,
                                                                        const std::vector<Cited_item>& base,
                                                                        const std::vector<Cited_item>& variant) {
  // One flag per variant item keeps duplicates honest: two equal base items facing a single
  // variant item leave the second base item unmatched. A claim is never taken back, so the order
  // of the items can affect the result.
  std::vector<bool> claimed(variant.size(), false);
  std::vector<Cited_item> unmatched;
  for (const Cited_item& b : base) {
    bool found = false;
    for (size_t i = 0; i < variant.size() && !found; ++i) {
      const Cited_item& w = variant[i];
      if (claimed[i] || w.key != b.key || w.label != b.label || !matches(v, b.range, w.range)) continue;
      claimed[i] = true;
      found = true;
    }
    if (!found) unmatched.push_back(b);
  }
  std::vector<Cited_item> unclaimed;
  for (size_t i = 0; i < variant.size(); ++i)
    if (!claimed[i]) unclaimed.push_back(variant[i]);
  return {std::move(unmatched), std::move(unclaimed)};
}

std::vector<Cited_item> primaries(const Views& views) {
  std::vector<Cited_item> out;
  // Relies on cited_items giving at least one item, the primary first; secondaries skips that same
  // item.
  for (const DiagnosticView& view : views) out.push_back(cited_items(view).front());
  return out;
}

std::vector<Cited_item> secondaries(const Views& views) {
  std::vector<Cited_item> out;
  for (const DiagnosticView& view : views) {
    std::vector<Cited_item> items = cited_items(view);
    out.insert(out.end(), items.begin() + 1, items.end());
  }
  return out;
}

std::vector<std::string> keys(const Views& views) {
  std::vector<std::string> out;
  for (const DiagnosticView& view : views) out.push_back(view.key);
  // Sorting makes the comparison of two lists ignore order but not repetition: B,A equals A,B,
  // while A,A differs from A.
  std::stable_sort(out.begin(), out.end());
  return out;
}

// The result points into both view lists, which must stay alive and unchanged while it is used.
// Variant views are not claimed: two base views of one key facing a single variant view of that
// key give two pairs. A base view is therefore missing only when the variant has no view of its
// key at all.
std::vector<std::pair<const DiagnosticView*, const DiagnosticView*>> pair_views(const MetaVariant& v,
                                                                                const Views& base,
                                                                                const Views& variant) {
  std::vector<std::pair<const DiagnosticView*, const DiagnosticView*>> out;
  for (const DiagnosticView& b : base) {
    const DiagnosticView* first = nullptr;
    const DiagnosticView* matched = nullptr;
    for (const DiagnosticView& w : variant) {
      if (w.key != b.key) continue;
      // Kept as a fallback, so that a view whose primary moved elsewhere can still have its slots
      // compared.
      if (!first) first = &w;
      if (matches(v, sp(b.primary), sp(w.primary))) {
        matched = &w;
        break;
      }
    }
    if (matched) out.emplace_back(&b, matched);
    else if (first) out.emplace_back(&b, first);
  }
  return out;
}

std::string describe(std::string_view text, const Cited_item& item) {
  auto [start, stop] = item.range;
  std::string snippet = "?";
  // The range is checked against the text before slicing; an empty range at the very end is
  // accepted and gives an empty snippet.
  if (0 <= start && start <= stop && stop <= static_cast<int64_t>(text.size())) {
    snippet = escaped(text.substr(start, stop - start));
    // The cut counts bytes after escaping. A snippet of 40 bytes stays whole; one of 41 keeps 37
    // and gains the ellipsis, which takes three bytes in UTF-8.
    if (snippet.size() > 40) snippet = snippet.substr(0, 37) + "…";
  }
  return item.key + "«" + snippet + "»" + (item.label.empty() ? "" : "[" + item.label + "]");
}

std::string show_slots(const Slots& slots) {
  std::vector<std::string> parts;
  for (const auto& [name, value] : slots) parts.push_back(name + "=" + value);
  return join(parts, " ");
}

std::string ordinal_swap(const SlotTranslation& t, const DiagnosticView& view, const std::string& value) {
  if (!t.ordinals) return value;
  // Ordinals are exchanged only in a diagnostic whose primary has the offsets of a permuted call;
  // elsewhere the same number may mean something else.
  const bool on_call = std::any_of(t.permuted_calls.begin(), t.permuted_calls.end(),
                                   [&](const Span& s) { return sp(s) == sp(view.primary); });
  if (!on_call) return value;
  const std::string i = std::to_string(t.ordinals->first), j = std::to_string(t.ordinals->second);
  // The whole value must be the number. With ordinals 1 and 2, "1" becomes "2" and "2" becomes
  // "1", but "12" stays.
  if (value == i) return j;
  if (value == j) return i;
  return value;
}

Slots apply_tau(const SlotTranslation& t, const DiagnosticView& view) {
  Slots out;
  for (const auto& [name, original] : view.slots) {
    std::string value = original;
    for (const auto& [old_name, new_name] : t.renaming) {
      std::string renamed;
      size_t pos = 0;
      while (pos < value.size()) {
        const size_t at = value.find(old_name, pos);
        if (at == std::string::npos) break;
        const size_t end = at + old_name.size();
        // An occurrence counts only when neither neighbour is an identifier byte. Renaming x to y
        // turns "x, max" into "y, max", leaving the x inside max alone.
        const bool whole = (at == 0 || !ident_byte(value[at - 1])) && (end == value.size() || !ident_byte(value[end]));
        if (whole) {
          renamed += value.substr(pos, at - pos) + new_name;
          pos = end;
        } else {
          // A rejected occurrence is copied up to its first byte only, and the search resumes one
          // byte later, so an overlapping occurrence is not skipped. With x renamed to y, "xx x"
          // gives "xx y".
          renamed += value.substr(pos, at + 1 - pos);
          pos = at + 1;
        }
      }
      renamed += value.substr(std::min(pos, value.size()));
      value = std::move(renamed);
    }
    // Ordinals are exchanged after the renamings, on the already renamed value.
    out.emplace_back(name, ordinal_swap(t, view, value));
  }
  return out;
}

std::string remove_all(const std::string& value, const std::string& piece) {
  // An empty piece would be found at the same position again and again, and the loop would never
  // end.
  if (piece.empty()) return value;
  std::string out;
  size_t pos = 0;
  // A single pass from left to right: text brought together by a removal is not searched again, so
  // removing "ab" from "aabb" leaves "ab".
  for (size_t at; (at = value.find(piece, pos)) != std::string::npos; pos = at + piece.size())
    out += value.substr(pos, at - pos);
  return out + value.substr(pos);
}

Slots strip_inserted(const SlotTranslation& t, const Slots& slots) {
  Slots out = slots;
  for (auto& slot : out)
    for (const std::string& piece : t.inserted) slot.second = remove_all(slot.second, piece);
  return out;
}

Slots canon_exchange(const SlotTranslation& t, const Slots& slots) {
  if (!t.exchange) return slots;
  const std::string* expected = slot_value(slots, "expected");
  const std::string* got = slot_value(slots, "got");
  if (!expected || !got) return slots;
  // The pair is put in byte order, so that exchanging the two sides leaves no trace: expected=Int
  // got=Bool and expected=Bool got=Int both become expected=Bool got=Int.
  const std::string low = std::min(*expected, *got), high = std::max(*expected, *got);
  Slots out = slots;
  // Only the first slot of each name is rewritten, the same one slot_value read above.
  bool expected_done = false, got_done = false;
  for (auto& [name, value] : out) {
    if (name == "expected" && !expected_done) {
      value = low;
      expected_done = true;
    } else if (name == "got" && !got_done) {
      value = high;
      got_done = true;
    }
  }
  return out;
}

Slots alpha_normalize(const CompileEnv& env, const Slots& slots) {
  Slots sorted = slots;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // One table serves all the slots, so links between them survive: with a and b as identifiers,
  // expected "a -> b" and got "b" become "zz1 -> zz2" and "zz2". Sorting first makes the numbering
  // independent of the order in which the slots were stored.
  std::map<std::string, std::string> names;
  for (auto& [name, value] : sorted) {
    auto tokens = slot_tokens(env, value);
    // A value that does not lex keeps its text and adds no name to the table.
    if (!tokens) continue;
    std::string out;
    int64_t pos = 0;
    const auto length = static_cast<int64_t>(value.size());
    for (const Token& t : *tokens) {
      const TokenKind::Ident* id = ident_of(t);
      const int64_t start = t.span.start.offset, stop = t.span.stop.offset;
      // Longer identifiers are real names and stay. The offset tests keep the slices below in
      // range and in order.
      if (!id || id->text.size() != 1 || start < pos || stop > length) continue;
      auto [it, fresh] = names.emplace(id->text.str(), "");
      // The size already includes the new entry, so numbering starts at zz1.
      if (fresh) it->second = "zz" + std::to_string(names.size());
      out += value.substr(pos, start - pos) + it->second;
      pos = stop;
    }
    value = out + value.substr(pos);
  }
  return sorted;
}

bool transposed_equal(const CompileEnv& env, const SlotTranslation& t, const std::string& base,
                      const std::string& variant) {
  if (!t.transposition) return false;
  const auto [name, i, j] = *t.transposition;
  auto tb = Meta_probe::parse_type(env, base);
  auto tv = Meta_probe::parse_type(env, variant);
  if (!tb || !tv) return false;
  auto [pb, rb] = Meta_walk::params_of_sig(*tb);
  auto [pv, rv] = Meta_walk::params_of_sig(*tv);
  const auto n = static_cast<int64_t>(pb.size());
  // Both types need the same number of parameters, and both indices must fall within it, before
  // the exchange and the loop index the lists.
  if (static_cast<int64_t>(pv.size()) != n || i >= n || j >= n || i < 0 || j < 0) return false;
  if (!Pretty::eq_ty(rb, rv)) return false;
  // Exchanges the base's parameters, then requires equality one by one: with indices 0 and 1,
  // parameters Int, Bool match a variant with Bool, Int, provided the results are equal too.
  std::swap(pb[i], pb[j]);
  for (int64_t k = 0; k < n; ++k)
    if (!Pretty::eq_ty(pb[k], pv[k])) return false;
  return true;
}

namespace {

struct Difference {
  std::string name, base, variant;
};

std::string differences_text(const std::vector<Difference>& diffs) {
  std::vector<std::string> parts;
  for (const Difference& d : diffs) parts.push_back(d.name + ": " + d.base + " / " + d.variant);
  return join(parts, " ; ");
}

RelationOutcome slots_pair(const CompileEnv& env, const std::string& file, const std::string& base_text,
                           const std::string& variant_text, const MetaVariant& v, const DiagnosticView& b,
                           const DiagnosticView& w) {
  const SlotTranslation& t = v.translation;
  // The two sides are treated differently: renamings and ordinals go to the base, removal of
  // inserted pieces to the variant. Applying either to the wrong side would move the wordings
  // apart.
  const Slots sb = apply_tau(t, b);
  const Slots sw = strip_inserted(t, w.slots);
  Slots kept_base;
  for (const auto& [name, value] : sb) {
    const std::string* other = slot_value(sw, name);
    // A slot explained by the transposition is settled here and takes no part in what follows.
    if (other && transposed_equal(env, t, value, *other)) continue;
    kept_base.emplace_back(name, value);
  }
  // Drops the variant's counterpart of each settled slot, but keeps a slot that the base never
  // had, so that an addition still counts as a disagreement.
  Slots kept_variant;
  for (const auto& [name, value] : sw)
    if (slot_value(kept_base, name) || !slot_value(sb, name)) kept_variant.emplace_back(name, value);
  const Slots cb = alpha_normalize(env, canon_exchange(t, kept_base));
  const Slots cw = alpha_normalize(env, canon_exchange(t, kept_variant));
  // The size test catches a slot added by the variant; the lookup catches one it lacks or words
  // differently.
  const bool all_agree = cb.size() == cw.size() && std::all_of(cb.begin(), cb.end(), [&](const auto& slot) {
                           const std::string* y = slot_value(cw, slot.first);
                           return y && same_type_text(env, slot.second, *y);
                         });
  if (all_agree) return Holds{};
  std::vector<Difference> diffs;
  for (const auto& [name, x] : cb) {
    const std::string* y = slot_value(cw, name);
    if (!y) {
      diffs.push_back({name, x, "∅"});
    } else if (*y != x) {
      // Reports the values as they were before the exchange and the zz names, because the type
      // probes below work on these texts.
      const std::string* xb = slot_value(sb, name);
      const std::string* yw = slot_value(sw, name);
      diffs.push_back({name, xb ? *xb : x, yw ? *yw : *y});
    }
  }
  // The list is empty when the only disagreement is a slot the variant adds; there is then no pair
  // of types to weigh, and the relation is broken.
  const bool comparable = !diffs.empty() && std::all_of(diffs.begin(), diffs.end(), [&](const Difference& d) {
    return Meta_probe::is_type_syntax(env, d.base) && Meta_probe::is_type_syntax(env, d.variant);
  });
  if (!comparable) return Broken{strf("slots : %s | %s", show_slots(cb).c_str(), show_slots(cw).c_str())};
  // Each difference must have one type as an instance of the other, in either direction, and the
  // direction may change from one difference to the next. A single unrelated pair makes the whole
  // outcome Broken.
  const bool ordered = std::all_of(diffs.begin(), diffs.end(), [&](const Difference& d) {
    return Meta_probe::instance(env, file, base_text, d.base, d.variant) ||
           Meta_probe::instance(env, file, variant_text, d.variant, d.base);
  });
  if (ordered) return OrderDependent{"types comparables, dépend de l'ordre : " + differences_text(diffs)};
  return Broken{"types INCOMPARABLES : " + differences_text(diffs)};
}

// R-L on one pair of slot lists; the first finding, or nothing.
std::optional<std::string> letters_follow(const CompileEnv& env, const SlotTranslation& t,
                                          const std::set<std::string>& signature_letters, const Slots& base,
                                          const Slots& variant) {
  auto plain = [](const std::string& n, const std::string& x, const std::string& y) { return n + " : " + x + " | " + y; };
  // Walks the base's slots and looks up each by name in the variant.
  for (const auto& [n, x] : base) {
    const std::string* yp = slot_value(variant, n);
    if (!yp) return n + " : slot sans homologue";
    const std::string& y = *yp;
    // Candidate lists are compared as plain text, with no allowance for renamed letters.
    if (n == "candidates") {
      if (x != y) return n + " : candidats " + x + " | " + y;
      continue;
    }
    auto tx = slot_tokens(env, x);
    auto ty = slot_tokens(env, y);
    // Without two token lists of equal length there is nothing to align, so only identical texts
    // pass.
    if (!tx || !ty || tx->size() != ty->size()) {
      if (x != y) return plain(n, x, y);
      continue;
    }
    // The correspondence starts afresh for each slot: a free letter may have different images in
    // two slots.
    std::map<std::string, std::string> forward, backward;
    for (size_t k = 0; k < tx->size(); ++k) {
      const Token& a = (*tx)[k];
      const Token& c = (*ty)[k];
      const TokenKind::Ident* ia = ident_of(a);
      const TokenKind::Ident* ic = ident_of(c);
      // When either token is not an identifier, the two kinds must be equal.
      if (!ia || !ic) {
        if (!(a.kind == c.kind)) return plain(n, x, y);
        continue;
      }
      const std::string base_id = ia->text.str(), var_id = ic->text.str();
      const auto renamed = std::find_if(t.renaming.begin(), t.renaming.end(),
                                        [&](const auto& pair) { return pair.second == var_id; });
      if (renamed != t.renaming.end()) {
        // A name introduced by a renaming must stand where the base had its old name. With a
        // renamed to c, a variant c facing a base b is a finding.
        if (renamed->first != base_id)
          return strf("%s : « %s » ne suit pas la signature (base %s, variante %s)", n.c_str(), base_id.c_str(),
                      x.c_str(), y.c_str());
      } else if (var_id.size() == 1) {
        // A one-letter name that no renaming introduces is taken as invented by the compiler, so
        // it must not stand for a letter that the signature supplied.
        if (signature_letters.count(base_id))
          return strf("%s : la lettre inventée « %s » est une lettre de la signature (base %s, variante %s)",
                      n.c_str(), base_id.c_str(), x.c_str(), y.c_str());
        auto f = forward.find(base_id);
        // Free letters must correspond one to one. "a -> a" against "b -> c" fails because a
        // already maps to b; "a -> b" against "c -> c" fails because c is already taken by a.
        const bool consistent = f != forward.end() ? f->second == var_id : !backward.count(var_id);
        if (!consistent)
          return strf("%s : lettres libres non bijectives (base %s, variante %s)", n.c_str(), x.c_str(), y.c_str());
        forward[base_id] = var_id;
        backward[var_id] = base_id;
      } else if (base_id != var_id) {
        // Longer names outside the renaming must be identical on both sides.
        return plain(n, x, y);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> letters_pair(const CompileEnv& env, const SlotTranslation& t, const DiagnosticView& b,
                                        const DiagnosticView& w) {
  std::set<std::string> new_names;
  for (const auto& pair : t.renaming) new_names.insert(pair.second);
  std::set<std::string> letters;
  // Gathers the old names whose new names really appear in this variant view. With a renamed to c
  // and b to d, a view showing only c gives the set a, and a base b may then face an invented
  // letter.
  auto collect = [&](const Slots& slots) {
    for (const auto& slot : slots)
      if (auto tokens = slot_tokens(env, slot.second))
        for (const Token& tok : *tokens)
          if (const TokenKind::Ident* id = ident_of(tok); id && new_names.count(id->text.str()))
            for (const auto& pair : t.renaming)
              if (pair.second == id->text.str()) letters.insert(pair.first);
  };
  for (const auto& secondary : w.secondaries) collect(std::get<2>(secondary));
  // Both the labels and the main slots must be collected before the first comparison, since the
  // same set serves them all.
  collect(w.slots);
  if (auto finding = letters_follow(env, t, letters, b.slots, w.slots)) return finding;
  // Labels are compared by position, which needs equal counts; otherwise the main slots alone
  // decide.
  if (b.secondaries.size() != w.secondaries.size()) return std::nullopt;
  for (size_t k = 0; k < b.secondaries.size(); ++k)
    if (auto finding = letters_follow(env, t, letters, std::get<2>(b.secondaries[k]), std::get<2>(w.secondaries[k])))
      return finding;
  return std::nullopt;
}

// A suggestion applied to its own text, reparsed without redundant parentheses; none when
// its span lies outside the text, which is then never read.
struct Rebuilt {
  // With no program, this flag separates a span outside the text from an edited text that did not
  // parse.
  bool outside = false;
  std::optional<Surface::SurfaceProgram> program;
};

Rebuilt rebuild(const CompileEnv& env, const std::string& file, const std::string& text,
                const std::pair<Span, std::string>& suggestion) {
  const Span& s = suggestion.first;
  const auto length = static_cast<int64_t>(text.size());
  // The span must belong to this file and be well ordered; a stop equal to the length is allowed,
  // so a suggestion may append at the end.
  if (s.file.str() != file || s.start.offset < 0 || s.stop.offset < s.start.offset || s.stop.offset > length)
    return Rebuilt{true, std::nullopt};
  const std::string edited = Metamorph::splice(text, {{s.start.offset, s.stop.offset, suggestion.second}});
  auto parsed = Metamorph::parse_resolved(env, file, edited);
  if (!parsed.ok()) return Rebuilt{};
  // Parentheses are stripped so that two repairs differing only in redundant ones compare equal.
  return Rebuilt{false, Meta_walk::strip_parens(parsed.value())};
}

RelationOutcome suggestions_agree(const CompileEnv& env, const std::string& file, const std::string& base_text,
                                  const std::string& variant_text, const Views& base, const Views& variant) {
  std::vector<std::pair<Span, std::string>> sb, sv;
  // Suggestions are pooled over all views and later compared by position, so their order counts,
  // but not which view holds them.
  for (const DiagnosticView& view : base) sb.insert(sb.end(), view.suggestions.begin(), view.suggestions.end());
  for (const DiagnosticView& view : variant) sv.insert(sv.end(), view.suggestions.begin(), view.suggestions.end());
  if (sb.empty() && sv.empty()) return Holds{};
  if (sb.size() != sv.size()) return Broken{strf("%zu suggestion(s) contre %zu", sb.size(), sv.size())};
  bool differ = false;
  for (size_t k = 0; k < sb.size() && !differ; ++k) {
    const Rebuilt x = rebuild(env, file, base_text, sb[k]);
    const Rebuilt y = rebuild(env, file, variant_text, sv[k]);
    // Two suggestions outside their texts can be compared only by their replacements; one inside
    // and one outside always differ.
    if (x.outside || y.outside) differ = !(x.outside && y.outside && sb[k].second == sv[k].second);
    else differ = !x.program || !y.program || !Pretty::programs_equal(*x.program, *y.program);
  }
  if (!differ) return Holds{};
  std::vector<std::string> rb, rv;
  for (const auto& s : sb) rb.push_back(s.second);
  for (const auto& s : sv) rv.push_back(s.second);
  return Broken{"suggestions : base " + join(rb, " ; ") + " | variante " + join(rv, " ; ")};
}

std::vector<Cited_item> without_labels(std::vector<Cited_item> items) {
  // match_items compares labels, so clearing them leaves key and range to decide.
  for (Cited_item& item : items) item.label.clear();
  return items;
}

}  // namespace

RelationOutcome check(const CompileEnv& env, const std::string& file, const std::string& base_text,
                      const std::string& variant_text, const Views& base, const Views& variant,
                      const MetaVariant& v, MetaRelation relation) {
  // Used where nothing may be missing or in excess. The format must take exactly two strings,
  // first the base's unmatched places and then the variant's unclaimed ones, each described from
  // its own text.
  auto both_ways = [&](const char* format, std::vector<Cited_item> b, std::vector<Cited_item> w) -> RelationOutcome {
    auto [unmatched, unclaimed] = match_items(v, b, w);
    if (unmatched.empty() && unclaimed.empty()) return Holds{};
    return Broken{strf(format, join(described(base_text, unmatched), " ").c_str(),
                       join(described(variant_text, unclaimed), " ").c_str())};
  };
  switch (relation) {
    case MetaRelation::RN:
      if (base.size() == variant.size()) return Holds{};
      return Broken{strf("%zu diagnostic(s) contre %zu", base.size(), variant.size())};
    case MetaRelation::RK: {
      const std::vector<std::string> kb = keys(base), kv = keys(variant);
      if (kb == kv) return Holds{};
      return Broken{"clés " + join(kb, ",") + " contre " + join(kv, ",")};
    }
    case MetaRelation::RS: {
      // Checked in one direction: extra primaries in the variant do not break this relation, and
      // appear only in the detail of a failure.
      const std::vector<Cited_item> pv = primaries(variant);
      auto unmatched = match_items(v, primaries(base), pv).first;
      if (unmatched.empty()) return Holds{};
      return Broken{"primaire(s) sans image : " + join(described(base_text, unmatched), " ") +
                    " ; variante : " + join(described(variant_text, pv), " ")};
    }
    case MetaRelation::RS2:
      return both_ways("secondaire(s) sans image : %s ; en trop : %s", secondaries(base), secondaries(variant));
    case MetaRelation::RSigma: {
      // Primaries and secondaries are pooled, so a place cited as primary in the base may match
      // one cited as secondary in the variant if their keys agree.
      std::vector<Cited_item> b = primaries(base), w = primaries(variant);
      for (const Cited_item& item : secondaries(base)) b.push_back(item);
      for (const Cited_item& item : secondaries(variant)) w.push_back(item);
      return both_ways("lieux cités sans image : %s ; en trop : %s", without_labels(b), without_labels(w));
    }
    case MetaRelation::RT: {
      const auto pairs = pair_views(v, base, variant);
      if (pairs.size() < base.size()) return Broken{"diagnostic de base sans homologue"};
      // The first order-dependent outcome is held back while the other pairs are examined, because
      // a broken pair outranks it: order-dependent, holds, broken gives Broken.
      std::optional<RelationOutcome> order;
      for (const auto& [b, w] : pairs) {
        RelationOutcome outcome = slots_pair(env, file, base_text, variant_text, v, *b, *w);
        if (std::holds_alternative<Broken>(outcome)) return outcome;
        if (!order && std::holds_alternative<OrderDependent>(outcome)) order = outcome;
      }
      if (order) return *order;
      return Holds{};
    }
    case MetaRelation::RL: {
      const auto pairs = pair_views(v, base, variant);
      if (pairs.size() < base.size()) return Broken{"diagnostic de base sans homologue"};
      // The first finding in base order ends the search and becomes the detail.
      for (const auto& [b, w] : pairs)
        if (auto finding = letters_pair(env, v.translation, *b, *w)) return Broken{*finding};
      return Holds{};
    }
    case MetaRelation::RU:
      return suggestions_agree(env, file, base_text, variant_text, base, variant);
  }
  // Reached only by a relation value that no case above names.
  return Holds{};
}

}  // namespace zorv::Meta_variant
