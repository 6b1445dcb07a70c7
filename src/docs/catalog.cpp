// Translatable units of a source and the translation catalogue of one language.
#include "docs/catalog.h"

#include <algorithm>
#include <map>

#include "common/content_memo.h"
#include "common/toml_reader.h"
#include "docs/line_facts.h"

namespace zorv::docs::Catalog {

using Render::indented;
using Render::is_blank;
using Render::starts_with;
using Render::trim;
using Render::words;

namespace {

// Bytes that may continue a name, for the whole-word test in normalise. The dot counts, so `map`
// inside `List.map` is not a match for `map` itself.
bool ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\'' ||
         c == '.';
}

// Twelve hex digits from the first six bytes of the MD5 digest. The unsigned char cast matters: a
// byte above 127 held in a signed char would shift to a negative index into `digits`.
std::string hex12(std::string_view text) {
  static const char* const digits = "0123456789abcdef";
  const std::string d = Content_memo::md5(text);
  std::string out;
  for (size_t k = 0; k < 6; ++k) {
    const auto b = static_cast<unsigned char>(d[k]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string strip_pub(std::string_view t) { return starts_with("pub ", t) ? trim(t.substr(4)) : std::string(t); }

// The name is what stands before the first " : ", so `id : a -> a` gives `id`. A name containing a
// space is refused unless it starts with a parenthesis, which keeps ordinary phrases from passing
// as signatures.
std::optional<std::string> signature_name(std::string_view t) {
  const size_t c = t.find(" : ");
  if (c == std::string_view::npos || c == 0) return std::nullopt;
  std::string name = trim(t.substr(0, c));
  if (name.empty() || (name.find(' ') != std::string::npos && !starts_with("(", name))) return std::nullopt;
  return name;
}

bool capital(char c) { return c >= 'A' && c <= 'Z'; }

// The constructor a line of a data declaration introduces (the line without its comment).
std::optional<std::string> constructor_of(std::string_view code) {
  std::string t = trim(code);
  if (starts_with("data ", t)) {
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return std::nullopt;
    // Everything after `=` is kept, but only its first constructor is returned: `data T = A | B`
    // gives `A`.
    t = t.substr(eq + 1);
  } else if (starts_with("|", t) || starts_with("= ", t)) {
    t = t.substr(1);
  } else if (t.empty() || !capital(t[0])) {
    return std::nullopt;
  }
  const auto ws = words(trim(t));
  if (ws.empty()) return std::nullopt;
  if (capital(ws[0][0])) return ws[0];
  // An operator in parentheses loses them, `(:+:)` giving `:+:`. The next test handles the infix
  // form, where `a :+: b` has its constructor as the second word.
  if (starts_with("(:", ws[0])) return ws[0].size() >= 2 ? ws[0].substr(1, ws[0].size() - 2) : std::string();
  if (ws.size() >= 2 && ws[1][0] == ':') return ws[1];
  return std::nullopt;
}

// Counts the `->` outside parentheses and square brackets, so `(a -> b) -> List a -> List b` gives
// 2. Depth starts at zero on each call, so a bracket left open on one line is not carried over to
// the next.
int arrows(std::string_view s) {
  int depth = 0, n = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    const char c = s[k];
    if (c == '(' || c == '[') ++depth;
    else if (c == ')' || c == ']') --depth;
    else if (c == '-' && k + 1 < s.size() && s[k + 1] == '>' && depth == 0) ++n;
  }
  return n;
}

std::string joined(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k) out += sep;
    out += lines[k];
  }
  return out;
}

// The raw text of the consecutive code lines from `s` (before `limit`), joined by spaces.
std::string code_text(const Line_facts& l, size_t s, size_t limit) {
  std::vector<std::string> parts;
  for (size_t k = s; k < std::min(limit, l.text.size()); ++k) {
    if (is_blank(l.text[k]) || l.comment(k)) break;
    parts.push_back(l.text[k]);
  }
  return joined(parts, " ");
}

// Gathers consecutive comment lines into one pending block, whose kind is settled by what follows
// it. A doc block directly above a recognised declaration becomes its leading doc; any other block
// goes through `flush` and becomes a free comment.
void leading_and_free(const Line_facts& l, std::vector<DocRegion>& out) {
  struct Block {
    size_t start;
    std::vector<std::string> lines;
    bool doc;
  };
  std::optional<Block> pending;
  std::string ns;
  auto flush = [&] {
    if (!pending) return;
    const std::string text = joined(pending->lines, "\n");
    // A free comment has no declaration to name it, so a hash of its text serves as its path and
    // its code hash stays empty. Editing the text therefore gives it a new identity, and reconcile
    // finds no earlier entry for it.
    out.push_back(DocRegion{int(pending->start), int(pending->start + pending->lines.size()), comment_key(text),
                            "comment", "", text, RegionKind::FreeComment, 0});
    pending.reset();
  };
  for (size_t i = 0; i < l.text.size(); ++i) {
    const std::string& line = l.text[i];
    const std::string t = trim(line);
    // A namespace lasts until the next unindented text, comments included. Indented lines leave it
    // alone, which is how the declarations below it get their qualified paths.
    if (!indented(line) && !line.empty()) {
      if (starts_with("namespace ", t)) {
        const auto ws = words(std::string_view(t).substr(10));
        ns = ws.empty() ? std::string() : ws.front();
      } else if (!t.empty()) {
        ns.clear();
      }
    }
    if (auto h = l.heading_of(i)) {
      flush();
      const std::string title = (*l.index)->text.substr(size_t(h->start), size_t(h->stop - h->start));
      out.push_back(DocRegion{int(i), int(i + 1), title, "section", "", title, RegionKind::Section, 0});
    } else if (is_blank(line)) {
      flush();
    } else if (l.opens_doc(i)) {
      // A doc opener ends a plain comment above it but extends a doc block already open. The
      // reverse differs: a plain comment line joins whichever block is pending.
      if (pending && !pending->doc) flush();
      if (pending) pending->lines.push_back(l.comment_text(i));
      else pending = Block{i, {l.comment_text(i)}, true};
    } else if (l.comment(i)) {
      if (pending) pending->lines.push_back(l.comment_text(i));
      else pending = Block{i, {l.comment_text(i)}, false};
    } else if (l.code(i)) {
      if (!pending) continue;
      // A plain comment stays a free comment even when it touches the code below it.
      if (!pending->doc) {
        flush();
        continue;
      }
      // Code without a recognisable head, such as an equation with no " : ", cannot own the doc,
      // so the text is kept as a free comment rather than lost.
      const auto name = decl_head(t);
      if (!name) {
        flush();
        continue;
      }
      // Under `namespace List`, an indented `map : ...` gets the path `List.map`. A name that
      // already contains a dot is taken as written.
      const std::string path =
          indented(line) && !ns.empty() && name->find('.') == std::string::npos ? ns + "." + *name : *name;
      // The line range covers only the comment, which is what render replaces. The hash covers the
      // code below it, up to the next blank or comment line.
      out.push_back(DocRegion{int(pending->start), int(pending->start + pending->lines.size()), path, "leading-doc",
                              code_hash(path, code_text(l, i, l.text.size())), joined(pending->lines, "\n"),
                              RegionKind::LeadingDoc, 0});
      pending.reset();
    } else {
      flush();
    }
  }
  // A comment that ends the source has no following line to close it.
  flush();
}

// Collects the notes written at the end of code lines, attached either to a constructor of a data
// declaration or to a position in a signature.
void trailing(const Line_facts& l, std::vector<DocRegion>& out) {
  auto note = [&](size_t j) -> const DocLine::Trailing* {
    const auto* c = l.code(j);
    return c && c->trailing && !c->trailing->text.empty() ? &*c->trailing : nullptr;
  };
  // The line without its trailing comment, so that an arrow written in the note's prose is not
  // counted as part of the type.
  auto code_part = [&](size_t j) {
    const auto* c = l.code(j);
    if (c && c->trailing) return l.text[j].substr(0, std::min(l.text[j].size(), size_t(c->trailing->col)));
    return l.text[j];
  };
  for (size_t i = 0; i < l.text.size(); ++i) {
    const std::string t = strip_pub(trim(l.text[i]));
    if (starts_with("data ", t)) {
      const auto type = decl_head(t);
      if (!type) continue;
      // The declaration runs through the indented lines below its header and stops at a blank or
      // unindented one. A note on a line that introduces no constructor is dropped.
      for (size_t j = i; j < l.text.size(); ++j) {
        if (j > i && (is_blank(l.text[j]) || !indented(l.text[j]))) break;
        const auto* n = note(j);
        if (!n) continue;
        const std::string code = l.text[j].substr(0, std::min(l.text[j].size(), size_t(n->col)));
        // The hash covers this constructor's line alone, so changing a sibling constructor does
        // not mark this note's translation stale.
        if (auto k = constructor_of(code))
          out.push_back(DocRegion{int(j), int(j + 1), *type, "ctor:" + *k, code_hash(*k, trim(code)), n->text,
                                  RegionKind::TrailingDoc, int(n->col)});
      }
      continue;
    }
    if (t.empty() || starts_with(" ", l.text[i])) continue;
    const auto name = signature_name(t);
    if (!name) continue;
    size_t end = i + 1;
    // A signature continues only over indented lines that begin with an arrow. A `=>` line belongs
    // to it but adds nothing to the argument count, since `arrows` looks for `->` only.
    while (end < l.text.size()) {
      const std::string& line = l.text[end];
      const std::string u = trim(line);
      if (is_blank(line) || !indented(line) || (!starts_with("->", u) && !starts_with("=>", u))) break;
      ++end;
    }
    const std::string hash = code_hash(*name, code_text(l, i, end));
    // The total must be known first, because a note is the result's only once all the arrows have
    // been passed. For `f : (a -> b)`, `-> List a`, `-> List b` on three lines the total is 2, and
    // the running counts 0, 1, 2 give `sig.arg:1`, `sig.arg:2` and `sig.result`. With no arrow at
    // all the note belongs to the result.
    int total = 0;
    for (size_t j = i; j < end; ++j) total += arrows(code_part(j));
    int running = 0;
    for (size_t j = i; j < end; ++j) {
      const int here = arrows(code_part(j));
      if (const auto* n = note(j)) {
        const int a = running + here;
        out.push_back(DocRegion{int(j), int(j + 1), *name, a >= total ? "sig.result" : "sig.arg:" + std::to_string(a + 1),
                                hash, n->text, RegionKind::TrailingDoc, int(n->col)});
      }
      running += here;
    }
  }
}


}  // namespace

// ---- units

std::string normalise(std::string_view name, std::string_view text) {
  // Replaces whole occurrences of the name by a star and squeezes whitespace, so that neither
  // renaming nor reflowing a declaration alters its hash: `id : a -> a` and `same : a -> a` both
  // become `★ : a -> a`.
  std::string replaced;
  replaced.reserve(text.size() + 8);
  size_t i = 0;
  // An empty name must skip this loop: it would match at `i` each time without moving forward.
  while (!name.empty()) {
    const size_t at = text.find(name, i);
    if (at == std::string_view::npos) break;
    const size_t end = at + name.size();
    const bool whole = (at == 0 || !ident_byte(text[at - 1])) && (end >= text.size() || !ident_byte(text[end]));
    replaced.append(text.substr(i, at - i));
    if (whole) replaced += "\u2605";
    else replaced.append(name);
    i = end;
  }
  replaced.append(text.substr(i));
  std::string out;
  out.reserve(replaced.size());
  // A run of whitespace is held back until a visible character follows, so it comes out as one
  // space and vanishes at either end of the text.
  bool space = false;
  for (char c : replaced) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The `c:` prefix keeps hashes of code apart from the `h:` keys that comment_key makes from
// comment text.
std::string code_hash(std::string_view name, std::string_view text) { return "c:" + hex12(normalise(name, text)); }

std::string comment_key(std::string_view text) { return "h:" + hex12(text); }

// Returns the type of a data declaration, the name of an interface, or failing those the name of a
// signature. An empty result means the line declares nothing that can own a doc.
std::optional<std::string> decl_head(std::string_view trimmed_line) {
  const std::string t = strip_pub(trimmed_line);
  if (starts_with("data ", t)) {
    const auto ws = words(std::string_view(t).substr(5));
    if (ws.empty()) return std::nullopt;
    return ws.front();
  }
  if (starts_with("interface", t)) {
    std::vector<std::string> ws;
    for (auto& w : words(std::string_view(t).substr(9))) {
      if (w == "where") break;
      ws.push_back(std::move(w));
    }
    if (ws.empty()) return std::nullopt;
    // The search runs backwards so that the last `=>` decides: `interface Eq a => Ord a where`
    // gives `Ord`, not the constraint `Eq`. Without a `=>` the first word is the name.
    for (size_t k = ws.size(); k-- > 0;)
      if (ws[k] == "=>") return k + 1 < ws.size() ? ws[k + 1] : ws.front();
    return ws.front();
  }
  return signature_name(t);
}

// The result is stored on the line facts, so a later call that gets the same facts skips both
// scans.
std::vector<DocRegion> comment_regions(std::string_view source) {
  const auto facts = Line_facts::of(source);
  const Line_facts& l = *facts;
  if (l.regions) return *l.regions;
  std::vector<DocRegion> out;
  leading_and_free(l, out);
  trailing(l, out);
  // The two scans each append their own regions, so the list has to be put back into source order.
  // Being stable, the sort leaves leading and free regions ahead of trailing ones on a tie.
  std::stable_sort(out.begin(), out.end(),
                   [](const DocRegion& a, const DocRegion& b) { return std::tie(a.start, a.col) < std::tie(b.start, b.col); });
  l.regions = out;
  return out;
}

// The prefix is joined to the path with no separator. Render must be given the same prefix, or its
// lookups will miss these entries.
std::vector<DocUnit> extract_units(std::string_view prefix, std::string_view source) {
  std::vector<DocUnit> out;
  for (DocRegion& r : comment_regions(source))
    if (!r.en.empty()) out.push_back(DocUnit{std::string(prefix) + r.path, r.slot, r.code_hash, r.en});
  return out;
}

// ---- the catalogue file

std::string_view status_to_string(DocStatus s) {
  switch (s) {
    case DocStatus::New: return "new";
    case DocStatus::Ok: return "ok";
    case DocStatus::Fuzzy: return "fuzzy";
    case DocStatus::StaleCode: return "stale-code";
  }
  return "new";
}

DocStatus status_of_string(std::string_view s) {
  // `new` is not tried because it is also the fallback: unknown status text reads as New.
  for (DocStatus st : {DocStatus::Ok, DocStatus::Fuzzy, DocStatus::StaleCode})
    if (status_to_string(st) == s) return st;
  return DocStatus::New;
}

// Text that does not parse gives an empty catalogue, with no error passed to the caller. Only
// plain `[doc]` sections with a non-empty path are kept; other missing fields get defaults.
DocCatalog load(std::string_view lang, std::string_view file_text) {
  DocCatalog out;
  auto doc = Toml_reader::parse_string(file_text);
  if (!doc.ok()) return out;
  for (const TomlSection& section : doc.value()) {
    if (section.is_array || section.path != std::vector<std::string>{"doc"}) continue;
    auto field = [&](std::string_view key) -> std::optional<std::string> {
      for (const auto& [k, v] : section.entries)
        if (k == key) return Toml_reader::get_string(v);
      return std::nullopt;
    };
    DocEntry e;
    e.path = field("path").value_or("");
    if (e.path.empty()) continue;
    e.slot = field("slot").value_or("leading-doc");
    e.code_hash = field("code_hash").value_or("");
    e.en = field("en").value_or("");
    e.en_prev = field("en_prev");
    e.code_prev = field("code_prev");
    e.status = status_of_string(field("status").value_or("new"));
    // The translation sits under a key named after the language, so loading a file under a
    // different code leaves the entries untranslated.
    e.tr = field(lang).value_or("");
    out.push_back(std::move(e));
  }
  return out;
}

// Writes the form that load reads back. The two `_prev` fields appear only when set, and the
// translation comes last, under the language's own key.
std::string to_string(std::string_view lang, const DocCatalog& catalog) {
  std::string out;
  out.reserve(8192);
  out +=
      "# Prelude documentation translations \u2014 GENERATED skeleton, edit only the\n"
      "# translation field (e.g. `fr`). Regenerate with `zorv i18n extract`; the\n"
      "# `path`/`slot`/`code_hash`/`en`/`status` fields are managed by the tool.\n"
      "# status: new = untranslated \u00b7 ok = current \u00b7 fuzzy = English wording\n"
      "# changed (see en_prev) \u00b7 stale-code = the code moved (recheck the doc).\n";
  auto key = [&](std::string_view k, std::string_view v) {
    out += std::string(k) + " = " + Toml_reader::quoted(v) + "\n";
  };
  for (const DocEntry& e : catalog) {
    out += "\n[doc]\n";
    key("path", e.path);
    key("slot", e.slot);
    key("status", status_to_string(e.status));
    key("code_hash", e.code_hash);
    if (e.code_prev) key("code_prev", *e.code_prev);
    if (e.en_prev) key("en_prev", *e.en_prev);
    key("en", e.en);
    key(lang, e.tr);
  }
  return out;
}

// Builds the new catalogue from the current units, in their order, carrying translations over from
// the old one. An old entry that no unit matches is dropped together with its translation.
DocCatalog reconcile(const DocCatalog& previous, const std::vector<DocUnit>& units) {
  std::map<std::pair<std::string, std::string>, const DocEntry*> by_key;
  std::map<std::string, const DocEntry*> by_hash;
  for (const DocEntry& e : previous) {
    // On duplicates the two indexes differ: the last entry wins for a path and slot, the first for
    // a code hash.
    by_key[{e.path, e.slot}] = &e;
    if (!e.code_hash.empty()) by_hash.emplace(e.code_hash, &e);
  }
  DocCatalog out;
  for (const DocUnit& u : units) {
    // Path and slot are tried first, then the code hash, which lets a renamed declaration pick up
    // the entry filed under its old name. Empty hashes are never matched, as they would tie
    // unrelated comments together.
    const DocEntry* p = nullptr;
    if (auto it = by_key.find({u.path, u.slot}); it != by_key.end()) p = it->second;
    else if (!u.code_hash.empty())
      if (auto h = by_hash.find(u.code_hash); h != by_hash.end()) p = h->second;
    DocEntry e{u.path, u.slot, u.code_hash, u.en, std::nullopt, std::nullopt, DocStatus::New, ""};
    if (p && !p->tr.empty()) {
      e.tr = p->tr;
      // Code is compared before wording, so when both changed the status is stale-code, and
      // `en_prev` still records the old English. Fuzzy means that the wording alone changed. An
      // old entry without a translation leaves the unit New.
      if (p->code_hash != u.code_hash) {
        e.status = DocStatus::StaleCode;
        e.code_prev = p->code_hash;
        if (p->en != u.en) e.en_prev = p->en;
      } else if (p->en != u.en) {
        e.status = DocStatus::Fuzzy;
        e.en_prev = p->en;
      } else {
        e.status = DocStatus::Ok;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

// The pointer refers into `catalog`, so it must not outlive the catalogue or a change to its
// elements.
const DocEntry* lookup(const DocCatalog& catalog, std::string_view path, std::string_view slot) {
  for (const DocEntry& e : catalog)
    if (e.path == path && e.slot == slot) return &e;
  return nullptr;
}

// An empty translation counts as none, so a caller sees the same result for an untranslated entry
// and an absent one.
std::optional<std::string> translate(const DocCatalog& catalog, std::string_view path) {
  const DocEntry* e = lookup(catalog, path, "leading-doc");
  if (!e || e->tr.empty()) return std::nullopt;
  return e->tr;
}

// ---- uses

std::string render(std::string_view prefix, std::string_view, const DocCatalog& catalog, std::string_view source) {
  // Untranslated entries are left out here, so their comments pass through in the original
  // wording.
  std::map<std::pair<std::string, std::string>, std::string> translations;
  for (const DocEntry& e : catalog)
    if (!e.tr.empty()) translations[{e.path, e.slot}] = e.tr;
  const auto facts = Line_facts::of(source);
  const Line_facts& l = *facts;
  // Keyed by starting line, so each line begins at most one replacement, and a later region on the
  // same line overwrites an earlier one.
  std::map<int, std::pair<DocRegion, std::string>> at;
  for (DocRegion& r : comment_regions(source))
    if (auto it = translations.find({std::string(prefix) + r.path, r.slot}); it != translations.end())
      at[r.start] = {r, it->second};

  std::string out;
  out.reserve(source.size() + 256);
  bool first = true;
  // Newlines go between lines rather than after each, so none is added at the end of the output.
  auto put = [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    out += line;
  };
  auto indentation = [](const std::string& line) { return line.substr(0, line.find_first_not_of(" \t") == std::string::npos ? line.size() : line.find_first_not_of(" \t")); };
  size_t i = 0;
  while (i < l.text.size()) {
    auto it = at.find(int(i));
    if (it == at.end()) {
      put(l.text[i++]);
      continue;
    }
    const auto& [r, tr] = it->second;
    const std::vector<std::string> pieces = Render::split_lines(tr);
    switch (r.kind) {
      case RegionKind::LeadingDoc:
      case RegionKind::FreeComment: {
        const std::string indent = indentation(l.text[size_t(r.start)]);
        // The translation may have more or fewer lines than the original. Each gets the original
        // indentation, and only the first line of a leading doc carries the `|` marker.
        for (size_t k = 0; k < pieces.size(); ++k)
          put(indent + (r.kind == RegionKind::LeadingDoc && k == 0 ? "-- | " : "-- ") + pieces[k]);
        break;
      }
      case RegionKind::TrailingDoc:
        // The code up to the note's column is kept, and the translation is joined into one line
        // because a second line would fall outside the trailing comment.
        put(l.text[i].substr(0, std::min(l.text[i].size(), size_t(r.col))) + "-- ^ " + joined(pieces, " "));
        break;
      case RegionKind::Section:
        if (auto h = l.heading_of(i))
          put(indentation(l.text[i]) + std::string(size_t(h->level), '#') + " " + pieces.front());
        else
          put(l.text[i]);
        break;
    }
    // Jumps over the original comment lines just replaced, always moving at least one line on so
    // that the loop ends.
    i = size_t(std::max(r.stop, int(i) + 1));
  }
  return out;
}

// Each status appears, even with a count of zero, in a fixed order.
std::vector<std::pair<DocStatus, int>> counts(const DocCatalog& catalog) {
  std::vector<std::pair<DocStatus, int>> out;
  for (DocStatus s : {DocStatus::New, DocStatus::Ok, DocStatus::Fuzzy, DocStatus::StaleCode})
    out.emplace_back(s, int(std::count_if(catalog.begin(), catalog.end(), [&](const DocEntry& e) { return e.status == s; })));
  return out;
}

// Backticks are paired from left to right, and one left unclosed is ignored: "`f` or `g" gives
// only `f`.
std::vector<std::string> code_spans(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    const size_t a = text.find('`', i);
    if (a == std::string_view::npos) return out;
    const size_t b = text.find('`', a + 1);
    if (b == std::string_view::npos) return out;
    out.emplace_back(text.substr(a + 1, b - a - 1));
    i = b + 1;
  }
}

// Reports translations whose code spans differ from the English. Both lists are sorted first,
// since a translation may reorder them, but repeats count: a span used twice in English and once
// in the translation is reported.
std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>> lint(const DocCatalog& catalog) {
  std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>> out;
  for (const DocEntry& e : catalog) {
    if (e.tr.empty()) continue;
    auto en = code_spans(e.en), tr = code_spans(e.tr);
    std::sort(en.begin(), en.end());
    std::sort(tr.begin(), tr.end());
    if (en != tr) out.emplace_back(e.path, std::move(en), std::move(tr));
  }
  return out;
}

}  // namespace zorv::docs::Catalog
