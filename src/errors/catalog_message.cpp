// From a diagnostic to the texts a reader sees: the one-line message with its derived slots,
// the notes (prior-language facts merged across languages), and the hints of suggestions.
#include <algorithm>
#include <optional>
#include <string>

#include "errors/catalog.h"
#include "errors/catalog_internal.h"
#include "support/strf.h"

namespace zorv::errors {

namespace {

// An absent parameter reads as the empty string, so a note with incomplete params still renders,
// only with blanks in its text.
std::string param(const Slots& params, std::string_view name) {
  return Diagnostic::slot(params, name).value_or("");
}

// A note on its way to text: its template key in the langs table, its slots, and the
// languages it speaks of (one per line), which only prior-language facts have.
struct NoteRecord {
  // Set for "fact" notes alone, even if to an empty string; nullopt keeps a note out of the
  // merging and leaves it without a "langs" slot.
  std::optional<std::string> languages;
  std::string key;
  Slots slots;
};

// Without a slash the whole path comes back; "lib/a.x" gives "a.x".
std::string base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Picks a template key and slots but does not fill the template yet, so that render_notes can
// still compare neighbouring records and merge them. A kind without a branch of its own becomes
// the key itself, with its params as slots.
NoteRecord record_of_note(const std::optional<std::string>& primary_file, const Catalog& c,
                          const DiagnosticNote& note) {
  if (note.kind == "fact") {
    std::string lang = param(note.params, "lang");
    std::string entry = param(note.params, "entry");
    // Parameters "p.x" fill the placeholders of the role and reserve words.
    Slots word_slots;
    // The size test skips a bare "p.", which would name no placeholder; "p.x" = "5" becomes the
    // slot "x" = "5".
    for (const auto& [n, v] : note.params)
      if (n.size() > 2 && n.compare(0, 2, "p.") == 0) word_slots.emplace_back(n.substr(2), v);
    auto word = [&](std::string_view sort) -> std::optional<std::string> {
      if (auto w = Catalog::langs_word(c, sort, lang, entry)) return Catalog::interpolate(*w, word_slots);
      return std::nullopt;
    };
    // The two words are treated differently when the table lacks them: a missing role leaves a
    // visible marker in the text, a missing reserve just selects the shorter template.
    std::optional<std::string> role = word("role");
    std::optional<std::string> reserve = word("reserve");
    Slots slots{{"role", role ? *role : "<langs.role." + entry + ": missing>"},
                {"zorv", param(note.params, "zorv")},
                {"written", param(note.params, "written")}};
    std::string key = "fact";
    if (reserve) {
      key = "fact_reserve";
      slots.emplace_back("reserve", *reserve);
    }
    return NoteRecord{lang, key, std::move(slots)};
  }
  if (note.kind == "owner_program") {
    if (!note.span) {
      // The line goes ahead of the params because a lookup takes the first pair of a name: a param
      // also called "line" cannot replace it.
      Slots slots{{"line", "?"}};
      slots.insert(slots.end(), note.params.begin(), note.params.end());
      return NoteRecord{std::nullopt, "owner_program", std::move(slots)};
    }
    const Span& s = *note.span;
    Slots slots{{"line", strf("%d", s.start.line)}};
    std::string key = "owner_program";
    // The file is named only when it is known to differ from the primary one. Full paths are
    // compared, not base names, so two files of the same name in different directories still count
    // as different.
    if (primary_file && *primary_file != s.file.str()) {
      key = "owner_program_file";
      slots.emplace_back("file", base_name(Span::display_file(s.file.str())));
    }
    slots.insert(slots.end(), note.params.begin(), note.params.end());
    return NoteRecord{std::nullopt, key, std::move(slots)};
  }
  // Where a library raised a run-time error that is reported at the user's call.
  if (note.kind == "library_origin" && note.span) {
    // A library_origin note without a span does not get here; it takes the generic return at the
    // end and has only its own params as slots.
    const Span& s = *note.span;
    return NoteRecord{std::nullopt, "library_origin",
                      {{"file", base_name(Span::display_file(s.file.str()))}, {"line", strf("%d", s.start.line)}}};
  }
  if (note.kind == "false_friend") {
    std::string variant = param(note.params, "variant");
    std::string text;
    // The variant's template sits under the code "FF" and becomes the "text" slot of the general
    // "false_friend" template, so two tables take part in one note.
    if (auto t = Catalog::resolve_template(c, "FF", variant, c.detail)) text = t->first;
    else text = "<FF." + variant + ": missing template>";
    return NoteRecord{std::nullopt, "false_friend", {{"text", std::move(text)}}};
  }
  return NoteRecord{std::nullopt, note.kind, note.params};
}

}  // namespace

// Builds up the slots in stages, each seeing what the earlier ones added, and fills the main
// template last. New pairs go to the front, where they win over older pairs of the same name.
std::string Catalog::render_message(const Catalog& c, const Diagnostic& d) {
  std::optional<std::pair<std::string, std::string>> tmpl = resolve_template(c, d.code, d.key, c.detail);
  Slots slots = capability_slots(c, d.slots);
  // What was found, worded from the token tables.
  if (auto kind = Diagnostic::slot(slots, "got_kind")) {
    // The wording falls back in two steps: the phrase of this token kind, then the "_default"
    // phrase, then the bare value.
    std::string phrase = "{value}";
    if (const std::string* p = find_entry(c.tokens, *kind)) phrase = *p;
    else if (const std::string* p = find_entry(c.tokens, "_default")) phrase = *p;
    std::string got = interpolate(phrase, {{"value", Diagnostic::slot(slots, "got_value").value_or("")}});
    slots.insert(slots.begin(), {"got", std::move(got)});
  }
  // What was expected: the grammar's raw text at full detail, a readable phrase below it.
  // The grammar's texts are English: {expected_phrase} is the readable phrase at every
  // level, for the templates of another language.
  if (auto expected = Diagnostic::slot(slots, "expected")) {
    // With no entry in the token table, the raw text serves as the phrase too, so
    // {expected_phrase} is filled whenever "expected" is given.
    const std::string* p = find_entry(c.tokens, *expected);
    slots.insert(slots.begin(), {"expected_phrase", p ? *p : *expected});
    if (p && c.detail != DetailLevel::Full) slots.insert(slots.begin(), {"expected", *p});
  }
  // Done before the inserted templates are filled, because they are interpolated from these slots.
  slots = ordinal_slots(c, std::move(slots));
  // Slots naming other templates ("hint_key" = "E0020.x" or "x") insert those templates.
  Slots result = slots;
  // The loop walks slots and inserts into result: inserting into the vector being walked would
  // invalidate its iterators. Since each inserted text is added to result at once, a later
  // template can use an earlier one.
  for (const auto& [name, value] : slots) {
    if (name.size() <= 4 || !name.ends_with("_key")) continue;
    std::string base = name.substr(0, name.size() - 4);
    // A text already present under the base name wins, so a caller can give "hint" directly and
    // the template named by "hint_key" is then ignored.
    if (has_slot(result, base)) continue;
    std::string code = d.code;
    std::string variant = value;
    // "E0020.x" splits into code "E0020" and variant "x"; a plain "x" has no dot and keeps the
    // diagnostic's own code.
    if (size_t dot = value.find('.'); dot != std::string::npos) {
      code = value.substr(0, dot);
      variant = value.substr(dot + 1);
    }
    // An unknown template leaves the base slot unset, without a marker at this point.
    if (auto t = resolve_template(c, code, variant, c.detail)) {
      std::string text = interpolate(t->first, result);
      result.insert(result.begin(), {base, std::move(text)});
    }
  }
  if (!tmpl) return strf("<%s.%s: missing template>", d.code.c_str(), d.key.c_str());
  // The ordinal step runs again so that it also covers the slots added by the loop above. The
  // finished message is then needed as input, because the container note speaks only of names that
  // the message really quotes.
  std::string message = interpolate(tmpl->first, ordinal_slots(c, std::move(result)));
  return message + undecided_container_note(c, d, message);
}

// Works in two passes: notes become records and neighbouring facts merge, then each remaining
// record is filled from the langs table. The order of the notes is kept, and equal facts with
// another note between them stay apart.
std::vector<std::string> Catalog::render_notes(const std::optional<std::string>& primary_file, const Catalog& c,
                                               const std::vector<DiagnosticNote>& notes) {
  std::vector<NoteRecord> records;
  for (const DiagnosticNote& n : notes) records.push_back(record_of_note(primary_file, c, n));

  // Neighbouring facts that say the same thing of several languages become one.
  std::vector<NoteRecord> merged;
  for (NoteRecord& r : records) {
    if (!merged.empty()) {
      NoteRecord& last = merged.back();
      // Slots are compared after the role and reserve words were filled in, so facts merge only if
      // their wording is identical. Notes without languages never merge, even when they are equal.
      if (last.languages && r.languages && last.key == r.key && last.slots == r.slots) {
        *last.languages += "\n" + *r.languages;
        continue;
      }
    }
    merged.push_back(std::move(r));
  }

  std::vector<std::string> out;
  for (const NoteRecord& r : merged) {
    std::string tmpl;
    if (const std::string* t = find_entry(c.langs, r.key)) tmpl = *t;
    else tmpl = "<langs." + r.key + ": missing template>";
    Slots slots = r.slots;
    if (r.languages) {
      std::vector<std::string> langs;
      size_t start = 0;
      // Undoes the joining by newline: "A\nB\nC" gives three entries. Text without a newline gives
      // one entry, so langs.front() below is always valid.
      for (;;) {
        size_t nl = r.languages->find('\n', start);
        langs.push_back(r.languages->substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
      std::string list = langs.front();
      if (langs.size() > 1) {
        list.clear();
        // The last language is left out here and joined by the "list_last" text, which must bring
        // its own spaces: A, B and C become "A, B", then that text, then "C".
        for (size_t i = 0; i + 1 < langs.size(); ++i) {
          if (i > 0) list += ", ";
          list += langs[i];
        }
        const std::string* last_word = find_entry(c.langs, "list_last");
        list += last_word ? *last_word : std::string("<langs.list_last: missing template>");
        list += langs.back();
      }
      slots.insert(slots.begin(), {"langs", std::move(list)});
    }
    out.push_back(interpolate(tmpl, slots));
  }
  return out;
}

// An edit with an empty span inserts text and one with a wider span replaces it, hence the two
// wordings. Without a chrome entry there is no hint at all, rather than a marker.
std::optional<std::string> Catalog::suggestion_hint(const Catalog& c, const Suggestion& s) {
  const char* key = s.span.start == s.span.stop ? "insert_here" : "did_you_mean";
  const std::string* t = find_entry(c.chrome, key);
  if (t == nullptr) return std::nullopt;
  return interpolate(*t, {{"replacement", s.replacement}});
}

// Must run after the type texts have been rendered, since Names::containers lists only names that
// were already given out. The result starts with a space because it is appended directly to the
// message.
std::string Catalog::undecided_container_note(const Catalog& c, const Diagnostic& d, std::string_view message) {
  if (!d.names) return "";
  std::vector<std::string> given = Names::containers(*d.names);
  if (given.empty()) return "";
  // Whole quoted words are compared, so a container named "f" is not found in "foo" nor in the
  // unquoted prose around it.
  std::vector<std::string> quoted = quoted_words(message);
  std::vector<std::string> kept;
  for (const std::string& n : given)
    if (std::find(quoted.begin(), quoted.end(), n) != quoted.end()) kept.push_back(n);
  if (kept.empty()) return "";
  std::sort(kept.begin(), kept.end());
  const std::string* var = find_entry(c.chrome, "undecided_container_var");
  std::string text;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) text += ", ";
    text += var ? interpolate(*var, {{"var", kept[i]}}) : kept[i];
  }
  const std::string* sentence =
      find_entry(c.chrome, kept.size() == 1 ? "undecided_container_one" : "undecided_container_many");
  if (sentence == nullptr) return "";
  return " " + interpolate(*sentence, {{"vars", text}});
}

// Collects the identifier-like words inside guillemets or backquotes; guillemets may nest, while
// backquotes simply toggle. For "`f a` is not `g`" the result is g, a, f. Repeated words are kept.
std::vector<std::string> Catalog::quoted_words(std::string_view text) {
  std::vector<std::string> out;  // built in order of appearance, reversed at the end
  std::string word;
  int depth = 0;
  bool backquoted = false;
  auto flush = [&] {
    if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  };
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // The text is UTF-8: C2 AB is the opening guillemet and C2 BB the closing one. Both bytes are
    // consumed together, and the length test keeps a lone C2 at the end from reading past the
    // text.
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xAB) {
      flush();
      ++depth;
      i += 2;
      continue;
    }
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBB) {
      flush();
      --depth;
      i += 2;
      continue;
    }
    if (b == '`') {
      flush();
      backquoted = !backquoted;
    } else if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '\'') {
      // An apostrophe counts as part of a word, so "x'" stays whole. Outside quotes nothing is
      // collected.
      if (depth > 0 || backquoted) word += static_cast<char>(b);
      else flush();
    } else {
      flush();
    }
    ++i;
  }
  // Stores a word that runs up to the very end of the text, which no delimiter has flushed.
  flush();
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace zorv::errors
