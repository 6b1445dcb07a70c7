/*
 * Turns the `[sujet]` section of a project manifest into a role for each file of a correction, and
 * writes the manifest that a subject carries. The section is cut line by line into entries, from
 * which one reader takes the file lists, ignoring what it does not know, and another the policy,
 * refusing unknown words. sorts_of_string joins both with the file names, checks the declared
 * tests against them and then assigns the roles. Functions that take a path add only the reading,
 * with default values for a missing manifest, and no state is kept between calls.
 */
#include "teaching/sujet_manifest.h"

#include <sys/stat.h>

#include <algorithm>

#include "support/text.h"
#include "teaching/exercise.h"
#include "teaching/text_format.h"

namespace zorv::Sujet_manifest {

namespace {

// An indented header counts too. Only the opening bracket is looked at; which section it opens is
// decided by the callers, which compare the whole trimmed line.
bool is_header(std::string_view line) {
  const std::string_view t = Text::trim(line, Text::spaces_but_vt);
  return !t.empty() && t.front() == '[';
}

// An entry: the line cut at its first "=", unless that "=" opens or closes the line.
struct Entry {
  std::string_view key;  // trimmed
  // The text before the "=", blanks included.
  std::string_view key_part;
  // The untrimmed text after the "="; none when the line was not cut.
  std::optional<std::string_view> value;
  // The whole line without its carriage return, for the readers of inline tables, which search it
  // from its first brace or quote.
  std::string_view line;
};

// Only the first "=" cuts, so `tests = { "A.zorv" = "scelle" }` gives the key tests and keeps the
// table's own "=" in the value. The views point into the caller's text, which must outlive the
// entry.
Entry entry_of(std::string_view line) {
  // A carriage return ending the line belongs to its line end, not to the value.
  std::string_view l = line;
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  const size_t eq = l.find('=');
  // `reference =` has nothing after its "=": the whole line becomes the key, which matches no
  // known name, and the entry is passed over.
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == l.size()) return {Text::trim(l, Text::spaces_but_vt), l, std::nullopt, l};
  return {Text::trim(l.substr(0, eq), Text::spaces_but_vt), l.substr(0, eq), l.substr(eq + 1), l};
}

// The entries of the `[sujet]` section, in order.
std::vector<Entry> section_entries(std::string_view text) {
  std::vector<Entry> out;
  bool inside = false;
  for (std::string_view line : Text::split_lines(text)) {
    if (is_header(line)) {
      // Every `[sujet]` header opens the section again, so the entries of a repeated section
      // follow those of the first.
      inside = Text::trim(line, Text::spaces_but_vt) == "[sujet]";
      continue;
    }
    // Blank lines and comments become entries too; they do no harm, because a key such as "#
    // tests" equals none of the names looked for.
    if (inside) out.push_back(entry_of(line));
  }
  return out;
}

// Every "…" string of `s` (no escapes), in order.
std::vector<std::string> quoted_strings(std::string_view s) {
  // `["a.zorv", "b.zorv"]` gives a.zorv and b.zorv; brackets, commas and anything else outside the
  // quotes are skipped. A quote left open ends the search but keeps the strings found before it.
  std::vector<std::string> out;
  size_t p = 0;
  for (;;) {
    const size_t open = s.find('"', p);
    if (open == std::string_view::npos) return out;
    const size_t close = s.find('"', open + 1);
    if (close == std::string_view::npos) return out;
    out.emplace_back(s.substr(open + 1, close - open - 1));
    p = close + 1;
  }
}

// The result can be the size of `s`, so callers test it before they read the character there.
size_t skip_blanks(std::string_view s, size_t p) {
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
  return p;
}

// The pair "a" = "b" starting at the double quote at `p`: its two words and its end.
std::optional<std::tuple<std::string, std::string, size_t>> pair_at(std::string_view s, size_t p) {
  // On `"T" = "v"` with p = 0, the first word closes at 2, the "=" is at 4, the second word opens
  // at 6 and closes at 8, and the result is T, v and 9, the place to go on from. Only spaces and
  // tabs may stand around the "=".
  const size_t close1 = s.find('"', p + 1);
  if (close1 == std::string_view::npos) return std::nullopt;
  size_t q = skip_blanks(s, close1 + 1);
  if (q >= s.size() || s[q] != '=') return std::nullopt;
  q = skip_blanks(s, q + 1);
  if (q >= s.size() || s[q] != '"') return std::nullopt;
  const size_t close2 = s.find('"', q + 1);
  if (close2 == std::string_view::npos) return std::nullopt;
  return std::tuple{std::string(s.substr(p + 1, close1 - p - 1)), std::string(s.substr(q + 1, close2 - q - 1)),
                    close2 + 1};
}

// The "name" = "value" pairs of an inline table, read from the line's first "{"; each
// search starts where the previous pair ended.
std::optional<std::vector<std::pair<std::string, std::string>>> inline_table(std::string_view line) {
  const size_t brace = line.find('{');
  if (brace == std::string_view::npos) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  size_t p = brace + 1;
  while (p < line.size()) {
    const size_t quote = line.find('"', p);
    if (quote == std::string_view::npos) break;
    if (auto pr = pair_at(line, quote)) {
      auto& [a, b, end] = *pr;
      out.emplace_back(std::move(a), std::move(b));
      p = end;
    } else {
      // Moves past this one quote instead of the whole word. In `{ "a", "b" = "c" }` the attempts
      // from both quotes of "a" fail, and the one from the opening quote of "b" finds the pair.
      p = quote + 1;
    }
  }
  return out;
}

// "src/Test.zorv" gives "Test.zorv". Lists and tests are matched on this name alone, so files of
// the same name in different directories get the same role.
std::string base_name(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Follows links, so a link whose target is gone counts as a missing file.
bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string manifest_of(const std::string& dir) {
  if (!dir.empty() && dir.back() == '/') return dir + "zorv.toml";
  return dir + "/zorv.toml";
}

}  // namespace

Result<std::string> read_file(const std::string& path) { return Exercise::read_file(path); }

SubjectFileLists subject_file_lists_of_string(std::string_view text) {
  SubjectFileLists lists;
  for (const Entry& e : section_entries(text)) {
    if (!e.value) continue;
    // A key other than these three leaves the pointer null and the entry is ignored, since the
    // policy keys live in the same section.
    std::vector<std::string>* list = e.key == "exclude"    ? &lists.exclude
                                     : e.key == "hidden"   ? &lists.hidden
                                     : e.key == "readonly" ? &lists.readonly
                                                           : nullptr;
    if (!list)
      continue;
    // Each string goes to the front, so `exclude = ["a", "b"]` ends up as b, a. The role checks in
    // this file only ask whether a name is in a list. A repeated key adds to its list instead of
    // replacing it.
    for (std::string& s : quoted_strings(*e.value)) list->insert(list->begin(), std::move(s));
  }
  return lists;
}

// An unreadable manifest gives empty lists here, whereas sujet_policy returns the error; a caller
// that must tell the two cases apart needs the latter.
SubjectFileLists subject_file_lists(const std::string& path) {
  if (!file_exists(path)) return {};
  auto text = read_file(path);
  return text.ok() ? subject_file_lists_of_string(text.value()) : SubjectFileLists{};
}

Result<SujetPolicy, std::string> sujet_policy_of_string(std::string_view text) {
  using Text_format::format;
  // Starts from the type's default values, and an entry changes only its own field. Unknown keys
  // are ignored, while an unknown word for a known key refuses the whole policy.
  SujetPolicy policy;
  for (const Entry& e : section_entries(text)) {
    if (e.key == "tests" || e.key == "geste") {
      const std::string key(e.key);
      auto table = inline_table(e.line);
      // A table left open would ship a sealed test readable, or the geste unset: refuse it.
      if (!table)
        return Err(format("[sujet] %s : attendu une table en ligne, par exemple { \"Test.zorv\" = \"scelle\" }",
                          key.c_str()));
      for (const auto& [a, b] : *table) {
        if (e.key == "tests") {
          auto v = visibility_of_string(b);
          if (!v)
            return Err(format(
                "[sujet] tests : visibilité inconnue \"%s\" pour \"%s\" (attendu : \"visible\" ou \"scelle\")",
                b.c_str(), a.c_str()));
          // Pairs are kept in written order and duplicates are not merged; for a file named twice,
          // sort_de follows the first.
          policy.tests.emplace_back(a, *v);
        } else {
          if (a != "*")
            return Err(format("[sujet] geste : scope \"%s\" pas encore servi — seul le scope global \"*\" existe "
                              "aujourd'hui (la granularité par fichier/fonction viendra)",
                              a.c_str()));
          auto v = geste_v_of_string(b);
          if (!v)
            return Err(format(
                "[sujet] geste : valeur inconnue \"%s\" pour \"%s\" (attendu : \"tous\" ou \"sans-scelles\")",
                b.c_str(), a.c_str()));
          policy.geste.emplace_back(a, *v);
        }
      }
      continue;
    }
    // An entry without a value leaves the default in place.
    if (!e.value) continue;
    // Quotes are optional as a result: `reference = "privee"` and `reference = privee` read the
    // same. When the key is repeated, the last value stands.
    const std::string word = unquote_value(*e.value);
    if (e.key == "reference") {
      auto v = reference_policy_of_string(word);
      if (!v)
        return Err(format(
            "[sujet] reference : valeur inconnue \"%s\" (attendu : \"aucune\", \"privee\" ou \"interrogeable\")",
            word.c_str()));
      policy.reference = *v;
    } else if (e.key == "proprietes") {
      auto v = properties_visibility_of_string(word);
      if (!v)
        return Err(format("[sujet] proprietes : valeur inconnue \"%s\" (attendu : \"affichees\" ou \"masquees\")",
                          word.c_str()));
      policy.proprietes_masquees = *v;
    } else if (e.key == "exemples") {
      auto v = examples_visibility_of_string(word);
      if (!v)
        return Err(format("[sujet] exemples : valeur inconnue \"%s\" (attendu : \"affiches\" ou \"masques\")",
                          word.c_str()));
      policy.exemples_masques = *v;
    }
  }
  return policy;
}

Result<SujetPolicy, std::string> sujet_policy(const std::string& path) {
  if (!file_exists(path)) return SujetPolicy{};
  auto text = read_file(path);
  if (!text.ok()) return Err(text.error());
  return sujet_policy_of_string(text.value());
}

// Answers even when the policy as a whole is refused: a wrong word under `reference`, say, must
// not hide a valid `geste` entry, so the lines are then searched directly for the pair.
bool geste_excludes_sealed_of_string(std::string_view text) {
  auto policy = sujet_policy_of_string(text);
  if (policy.ok()) {
    // The first "*" entry decides and later ones are not read.
    for (const auto& [scope, value] : policy.value().geste)
      if (scope == "*") return value == GesteValue::SansScelles;
    return false;
  }
  for (const Entry& e : section_entries(text)) {
    if (e.key != "geste") continue;
    // Tries every quote as the start of a pair, including closing ones, from which a wanted pair
    // cannot normally be read.
    for (size_t p = e.line.find('"'); p != std::string_view::npos; p = e.line.find('"', p + 1))
      if (auto pr = pair_at(e.line, p); pr && std::get<0>(*pr) == "*" && std::get<1>(*pr) == "sans-scelles")
        return true;
  }
  return false;
}

// The order of the tests is the order of precedence: exclude, then hidden, then the manifest, then
// the tests. A zorv.toml listed under `exclude` is therefore Exclu and not ManifesteReecrit, and a
// name that matches nothing is delivered as it is.
FileRole sort_de(const SubjectFileLists& lists, const std::vector<std::pair<std::string, TestVisibility>>& tests,
                 std::string_view path) {
  const std::string base = base_name(path);
  if (contains(lists.exclude, base)) return FileRole::Exclu;
  if (contains(lists.hidden, base)) return FileRole::SupportScelle;
  if (base == "zorv.toml") return FileRole::ManifesteReecrit;
  for (const auto& [name, vis] : tests)
    if (name == base) return vis == TestVisibility::Visible ? FileRole::TestsLisibles : FileRole::TestsScelles;
  return FileRole::Livre;
}

Result<SubjectRoles, std::string> sorts_of_string(std::string_view dir, const std::optional<std::string>& manifest,
                                                  const std::vector<std::string>& files) {
  using Text_format::format;
  const SubjectFileLists lists = manifest ? subject_file_lists_of_string(*manifest) : SubjectFileLists{};
  SujetPolicy policy;
  if (manifest) {
    auto read = sujet_policy_of_string(*manifest);
    if (!read.ok()) return Err(read.error());
    policy = std::move(read).value();
  }
  std::vector<std::string> bases;
  for (const std::string& f : files) bases.push_back(base_name(f));
  const std::string dir_s(dir);
  // A misspelt name has to be refused: otherwise the real file would match no declaration and be
  // delivered as an ordinary, readable source.
  for (const auto& [name, vis] : policy.tests)
    if (!contains(bases, name))
      return Err(format("[sujet] tests déclare \"%s\", introuvable dans %s", name.c_str(), dir_s.c_str()));
  // Without this refusal sort_de would quietly let exclude or hidden win over the declaration.
  for (const auto& [name, vis] : policy.tests)
    if (contains(lists.exclude, name) || contains(lists.hidden, name))
      return Err(format("\"%s\" est déclaré à la fois dans [sujet] tests et dans exclude/hidden — un fichier de "
                        "tests ne peut pas être les deux",
                        name.c_str()));
  SubjectRoles roles;
  // A copy, because the policy itself is moved into the result at the end.
  roles.tests = policy.tests;
  const bool named = std::any_of(policy.tests.begin(), policy.tests.end(),
                                 [](const auto& t) { return t.first == "Test.zorv"; });
  // A Test.zorv that is present but undeclared counts as a visible test. It is added to
  // roles.tests only, so policy.tests still tells what the manifest declared.
  if (!named && contains(bases, "Test.zorv")) roles.tests.emplace_back("Test.zorv", TestVisibility::Visible);
  // Must follow the addition above and use roles.tests, or an undeclared Test.zorv would get the
  // role Livre.
  for (const std::string& f : files) roles.files.emplace_back(f, sort_de(lists, roles.tests, f));
  roles.policy = std::move(policy);
  return roles;
}

Result<SubjectRoles, std::string> sorts(const std::string& dir, const std::vector<std::string>& files) {
  std::optional<std::string> manifest;
  const std::string path = manifest_of(dir);
  if (file_exists(path)) {
    auto text = read_file(path);
    if (!text.ok()) return Err(text.error());
    manifest = std::move(text).value();
  }
  return sorts_of_string(dir, manifest, files);
}

// Drops every `[sujet]` section, so the teacher's choices about tests and reference do not reach
// the subject, and writes a new one holding at most `readonly` and `geste`. The other lines are
// kept, apart from the project's name.
std::string rewrite_manifest(std::string_view text, const std::vector<std::string>& readonly, bool sans_scelles) {
  std::vector<std::string> kept;
  bool in_sujet = false;
  bool in_project = false;
  for (std::string_view line : Text::split_lines(text)) {
    if (is_header(line)) {
      in_sujet = Text::trim(line, Text::spaces_but_vt) == "[sujet]";
      in_project = Text::trim(line, Text::spaces_but_vt) == "[project]";
      // The header goes here and the lines under it in the next branch, until another header ends
      // the section.
      if (in_sujet) continue;
    } else if (in_sujet) {
      continue;
    } else if (in_project) {
      // Cuts the line under the same conditions as entry_of, so a `name` without a value stays as
      // it is.
      const size_t eq = line.find('=');
      if (eq != std::string_view::npos && eq != 0 && eq + 1 != line.size() &&
          Text::trim(line.substr(0, eq), Text::spaces_but_vt) == "name") {
        std::string_view bare = Text::trim(line.substr(eq + 1), Text::spaces_but_vt);
        if (bare.size() >= 2 && bare.front() == '"') bare = bare.substr(1, bare.size() - 2);
        // A name that already has the ending is not given a second one.
        if (!bare.ends_with("-sujet")) {
          // `name = "tp"` becomes `name = "tp-sujet"`; the part before the "=" keeps its own
          // spacing. Sujet::written_by_gen_sujet later looks for this ending before it lets an
          // output be replaced.
          kept.push_back(std::string(line.substr(0, eq)) + "= \"" + std::string(bare) + "-sujet\"");
          continue;
        }
      }
    }
    kept.emplace_back(line);
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) out += (i ? "\n" : "") + kept[i];
  std::vector<std::string> section;
  if (!readonly.empty()) {
    std::string l = "readonly = [";
    // The separator carries the opening quote of the next name: a and b give `readonly = ["a",
    // "b"]`.
    for (size_t i = 0; i < readonly.size(); ++i) l += (i ? ", \"" : "\"") + readonly[i] + "\"";
    section.push_back(l + "]");
  }
  if (sans_scelles) section.emplace_back("geste = { \"*\" = \"sans-scelles\" }");
  // With neither setting to pass on, no empty `[sujet]` header is written.
  if (section.empty()) return out;
  out += "\n[sujet]\n";
  for (size_t i = 0; i < section.size(); ++i) out += (i ? "\n" : "") + section[i];
  return out + "\n";
}

// Like the readers below, matches the exact word, case included, and returns nothing for any
// other, so that the caller can word the refusal with the key and the file at hand.
std::optional<TestVisibility> visibility_of_string(std::string_view s) {
  if (s == "visible") return TestVisibility::Visible;
  if (s == "scelle") return TestVisibility::Scelle;
  return std::nullopt;
}

std::optional<ReferencePolicy> reference_policy_of_string(std::string_view s) {
  if (s == "aucune") return ReferencePolicy::Aucune;
  if (s == "privee") return ReferencePolicy::Privee;
  if (s == "interrogeable") return ReferencePolicy::Interrogeable;
  return std::nullopt;
}

std::optional<GesteValue> geste_v_of_string(std::string_view s) {
  if (s == "tous") return GesteValue::Tous;
  if (s == "sans-scelles") return GesteValue::SansScelles;
  return std::nullopt;
}

// The result answers "masked?", hence false for the word that shows the properties.
std::optional<bool> properties_visibility_of_string(std::string_view s) {
  if (s == "affichees") return false;
  if (s == "masquees") return true;
  return std::nullopt;
}

// The words differ from those for the properties by one letter: "affichees" is refused here, just
// as "affiches" is refused there.
std::optional<bool> examples_visibility_of_string(std::string_view s) {
  if (s == "affiches") return false;
  if (s == "masques") return true;
  return std::nullopt;
}

// The inverse of reference_policy_of_string; a new policy needs its word in both. The final return
// serves only a value outside the enumerators.
std::string string_of_reference_policy(ReferencePolicy p) {
  switch (p) {
    case ReferencePolicy::Aucune: return "aucune";
    case ReferencePolicy::Privee: return "privee";
    case ReferencePolicy::Interrogeable: return "interrogeable";
  }
  return "";
}

// Everything but Tous gives "sans-scelles", so a third value would need a case of its own.
std::string string_of_geste_v(GesteValue g) { return g == GesteValue::Tous ? "tous" : "sans-scelles"; }

std::string nom_du_sort(FileRole role) {
  switch (role) {
    case FileRole::Livre: return "livre";
    case FileRole::Exclu: return "exclu";
    case FileRole::SupportScelle: return "support-scelle";
    case FileRole::TestsLisibles: return "tests-lisibles";
    case FileRole::TestsScelles: return "tests-scelles";
    case FileRole::ManifesteReecrit: return "manifeste-reecrit";
  }
  return "";
}

// Removes one pair of quotes and keeps the blanks inside them. A lone quote is shorter than two
// characters and stays, and so does a quote on one side only.
std::string unquote_value(std::string_view s) {
  std::string_view t = Text::trim(s, Text::spaces_but_vt);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return std::string(t);
}

}  // namespace zorv::Sujet_manifest
