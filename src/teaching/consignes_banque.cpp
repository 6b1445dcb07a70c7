// The instruction bank: one line read into an instruction, and the `[consignes]` section of
// the manifest scanned line by line from its raw text.
#include "teaching/consignes_banque.h"

#include <charconv>

#include "support/strf.h"
#include "support/text.h"

namespace zorv::Consignes_banque {

namespace {

// Compares bytes exactly, so each spelling a pupil may type, accented or not, needs its own item
// in the list of lift words.
bool is_lift_word(std::string_view w) {
  for (const auto& l : lift_words())
    if (l == w) return true;
  return false;
}

// Largest count of `@clauses` that the checks can hold.
constexpr std::string_view max_count = "2147483647";

// A count of digits only, not zero, and small enough to convert.
bool count_fits(std::string_view digits) {
  // Skips leading zeros but keeps the last digit: "007" becomes "7", and "000" becomes "0", which
  // the next test refuses. The digits must already have passed `is_int`, since an empty string
  // would be accepted here.
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  const std::string_view v = digits.substr(i);
  if (v == "0") return false;
  // With leading zeros gone, a shorter number is a smaller one, and at equal length text order is
  // numeric order. So "999999999" fits by its length, while "2147483648" has the same ten digits
  // as the limit and is refused on the last one. Nothing is converted, so nothing can overflow.
  if (v.size() != max_count.size()) return v.size() < max_count.size();
  return v <= max_count;
}

// Adds to `depth` without resetting it, so a list can be followed over several lines. The caller
// sets it to zero before the first line.
void count_brackets(std::string_view s, int& depth) {
  for (char c : s) {
    if (c == '[') ++depth;
    else if (c == ']') --depth;
  }
}

}  // namespace

// Each entry holds the canonical key, its aliases and the kind of arguments it takes. Parsed
// instructions carry the canonical key, and `check_of` compares against that spelling, so renaming
// a key here means changing it there too. The order is also the one shown in error messages by
// `served_keys`.
const std::vector<BankEntry>& table() {
  static const std::vector<BankEntry> entries = {
      {"recursive", {"récursive"}, ArgKind::No_argument},
      {"not-recursive", {"non-récursive", "non-recursive"}, ArgKind::No_argument},
      {"clauses", {}, ArgKind::Positive_int},
      {"use", {"utiliser"}, ArgKind::Function_names},
      {"without", {"sans-utiliser"}, ArgKind::Function_names},
      {"no-helpers", {"sans-auxiliaires", "sans-auxiliaire"}, ArgKind::No_argument},
      {"pattern-matching", {"filtrage"}, ArgKind::No_argument},
      {"general-cases-first", {"cas-généraux-d-abord", "cas-generaux-d-abord"}, ArgKind::No_argument},
      {"independent-clauses", {"clauses-indépendantes", "clauses-independantes"}, ArgKind::No_argument},
  };
  return entries;
}

const std::vector<std::string>& lift_words() {
  static const std::vector<std::string> words = {"lifted", "levée", "levee"};
  return words;
}

std::string strip_comment(std::string_view line) {
  // A comment needs the space before its two hyphens: "--" opening the line is text.
  for (size_t i = 0; i + 2 < line.size(); ++i)
    if (line[i] == ' ' && line[i + 1] == '-' && line[i + 2] == '-') return Text::trimmed(line.substr(0, i), Text::spaces_tabs_breaks);
  return Text::trimmed(line, Text::spaces_tabs_breaks);
}

// Spaces and commas both separate, and empty pieces are dropped, so "map, filter" gives two words
// and a text of separators gives none.
std::vector<std::string> split_args(std::string_view text) {
  std::vector<std::string> words;
  std::string cur;
  auto flush = [&] {
    std::string w = Text::trimmed(cur, Text::spaces_tabs_breaks);
    if (!w.empty()) words.push_back(std::move(w));
    cur.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == ',') flush();
    else cur += c;
  }
  // The last word has no separator after it, so it would be lost without this call.
  flush();
  return words;
}

// Refusing '@' catches a second instruction typed on the same line: in "@use map @recursive" the
// word "@recursive" is not taken for a function name.
bool looks_like_name(std::string_view word) {
  return !word.empty() && word.find('@') == std::string_view::npos && word.find('"') == std::string_view::npos;
}

bool is_int(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word)
    if (c < '0' || c > '9') return false;
  return true;
}

// A '#' between double quotes is text and stays; the first one outside them starts the comment.
// The quote state starts afresh on each call, hence on each line of the manifest.
std::string cut_hash(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (line[i] == '#' && !quoted) return std::string(line.substr(0, i));
  }
  return std::string(line);
}

// Pairs the quotes from left to right and returns what lies inside each pair, ignoring what stands
// between pairs. An opening quote with no partner ends the scan and adds nothing.
std::vector<std::string> quoted_strings(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    const size_t open = text.find('"', i);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(text.substr(open + 1, close - open - 1));
    i = close + 1;
  }
  return out;
}

// An alias leads to the same entry as its key, so "filtrage" returns the entry whose key is
// "pattern-matching". Callers keep `entry->key`, not the word typed.
std::optional<BankEntry> find_entry(std::string_view word) {
  for (const auto& e : table()) {
    if (e.key == word) return e;
    for (const auto& a : e.aliases)
      if (a == word) return e;
  }
  return std::nullopt;
}

std::string served_keys() {
  std::string out;
  for (const auto& e : table()) out += "@" + e.key + ", ";
  return out + "@lifted <clé>";
}

// The comment is removed first, so a line holding nothing else is reported as empty. Text without
// a leading '@' becomes a free instruction; the rest must name a lift word or a key of the bank,
// with arguments of the right kind.
Result<Instruction, std::string> parse_line(std::string_view line) {
  const std::string text = strip_comment(line);
  if (text.empty()) return Err(std::string("ligne de consigne vide"));
  if (text[0] != '@') return Instruction{Free{text}};
  const std::vector<std::string> words = split_args(std::string_view(text).substr(1));
  if (words.empty()) return Err("consigne vide : « @ » sans clé (clés servies : " + served_keys() + ")");
  const std::string& key = words[0];
  const std::vector<std::string> args(words.begin() + 1, words.end());
  // Lift words are not in the table, so they must be recognized before the bank lookup, which
  // would report them as unknown.
  if (is_lift_word(key)) {
    if (args.size() != 1)
      return Err(std::string("@levée attend exactement UNE clé de la banque (ex. : @levée pattern-matching)"));
    auto entry = find_entry(args[0]);
    if (!entry) return Err(strf("@levée : clé inconnue « %s » (clés servies : %s)", args[0].c_str(), served_keys().c_str()));
    // Storing the canonical key lets `assemble` match lifts by plain equality: "@levée filtrage"
    // lifts a default written "@pattern-matching".
    return Instruction{Lifted{entry->key}};
  }
  auto entry = find_entry(key);
  if (!entry)
    return Err(strf("consigne inconnue de la banque : « @%s » (clés servies : %s) — pour une consigne libre, écrivez la "
                    "phrase sans @",
                    key.c_str(), served_keys().c_str()));
  const char* k = entry->key.c_str();
  switch (entry->arg) {
    case ArgKind::No_argument:
      if (!args.empty()) return Err(strf("@%s ne prend pas d'argument", k));
      break;
    case ArgKind::Positive_int:
      // The order of the tests matters: `args[0]` is read once there is exactly one argument, and
      // `count_fits` relies on `is_int` having accepted it.
      if (args.size() != 1 || !is_int(args[0]) || !count_fits(args[0]))
        return Err(strf("@%s attend exactement un entier positif (ex. : @%s 1)", k, k));
      break;
    case ArgKind::Function_names: {
      bool ok = !args.empty();
      for (const auto& a : args) ok = ok && looks_like_name(a);
      if (!ok) return Err(strf("@%s attend un ou plusieurs noms de fonctions (ex. : @%s map filter)", k, k));
      break;
    }
  }
  // Arguments stay as typed; a count is turned into a number later, in `check_of`.
  return Instruction{Bank{entry->key, args}};
}

// Expects a canonical key, as stored by `parse_line`. An alias would match no test and end up as
// `Manual`, as "general-cases-first" does.
CheckFamily check_of(const std::string& key, const std::vector<std::string>& args) {
  if (key == "recursive") return Structural{Recursive{}};
  if (key == "not-recursive") return Structural{Not_recursive{}};
  if (key == "no-helpers") return Structural{No_helpers{}};
  if (key == "pattern-matching") return Structural{Pattern_matching{}};
  if (key == "clauses") {
    int n = 1;
    // The line reader bounds the count; anything else read here counts as 1.
    if (args.size() == 1 && is_int(args[0]) && count_fits(args[0])) {
      long long v = 0;
      std::from_chars(args[0].data(), args[0].data() + args[0].size(), v);
      // The cast cannot lose anything, because `count_fits` has bounded the value by the largest
      // 32-bit signed integer.
      n = static_cast<int>(v);
    }
    return Structural{Clause_count{n}};
  }
  if (key == "use") return Structural{Use{args}};
  if (key == "without") return Structural{Without{args}};
  if (key == "independent-clauses") return Clauses{};
  return Manual{};
}

// For example, "not-recursive" gives "bank_not_recursive".
std::string variant_of_key(const std::string& key) {
  std::string out = "bank_" + key;
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

// Merges the defaults with a function's own instructions; the flag in each pair is true for the
// function's own. With defaults "@recursive" and "@use map", and own lines "@lifted recursive" and
// "@use filter", `lifted` receives "recursive" and `items` holds just "@use filter": an own
// instruction replaces a default of the same key, whatever the arguments.
AssembledInstructions assemble(const std::vector<Instruction>& defaults, const std::vector<Instruction>& own) {
  std::vector<std::string> lifts;
  std::vector<std::string> own_keys;
  // Lifts and own keys are collected before any default is examined, so their position among the
  // function's lines does not matter.
  for (const auto& i : own) {
    if (const auto* l = std::get_if<Lifted>(&i)) lifts.push_back(l->key);
    else if (const auto* b = std::get_if<Bank>(&i)) own_keys.push_back(b->key);
  }
  auto has = [](const std::vector<std::string>& v, const std::string& k) {
    for (const auto& x : v)
      if (x == k) return true;
    return false;
  };
  AssembledInstructions out;
  for (const auto& d : defaults) {
    if (const auto* b = std::get_if<Bank>(&d)) {
      // The lift is tested first: a default that is both lifted and restated is recorded as
      // lifted, and the restated one still enters `items` below.
      if (has(lifts, b->key)) out.lifted.emplace_back(false, b->key);
      else if (!has(own_keys, b->key)) out.items.emplace_back(false, d);
    } else if (std::holds_alternative<Free>(d)) {
      out.items.emplace_back(false, d);
    }
  }
  // A lift that removed no default is reported apart, so the caller can tell that it had no
  // effect.
  for (const auto& k : lifts) {
    bool matched = false;
    for (const auto& l : out.lifted) matched = matched || l.second == k;
    if (!matched) out.unmatched_lifts.push_back(k);
  }
  for (const auto& i : own)
    if (!std::holds_alternative<Lifted>(i)) out.items.emplace_back(true, i);
  return out;
}

// Reads line by line with two states: `inside` while in the `[consignes]` section, and
// `collecting` while a `defaut` list is still open. Other sections are skipped without being
// checked, and when a key is repeated the last value wins.
Result<ConsignesSection, std::string> scan_section(std::string_view manifest) {
  ConsignesSection section;
  bool inside = false;
  bool collecting = false;
  int depth = 0;
  std::string buffer;
  size_t pos = 0;
  // Using `<=` gives one last pass at the end of the text, harmless when the line is empty; `pos`
  // then becomes the size plus one and the loop stops.
  while (pos <= manifest.size()) {
    size_t nl = manifest.find('\n', pos);
    if (nl == std::string_view::npos) nl = manifest.size();
    const std::string line = Text::trimmed(cut_hash(manifest.substr(pos, nl - pos)), Text::spaces_tabs_breaks);
    pos = nl + 1;
    // This must come before the header test: a continuation line that starts with '[' and ends
    // with ']' would otherwise be taken for a section header.
    if (collecting) {
      buffer += " " + line;
      count_brackets(line, depth);
      if (depth <= 0) {
        collecting = false;
        section.defaut = buffer;
      }
      continue;
    }
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      inside = line == "[consignes]";
      continue;
    }
    if (!inside || line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return Err(strf("[consignes] : ligne illisible « %s »", line.c_str()));
    const std::string key = Text::trimmed(std::string_view(line).substr(0, eq), Text::spaces_tabs_breaks);
    const std::string value = line.substr(eq + 1);
    if (key == "defaut") {
      depth = 0;
      count_brackets(value, depth);
      // Also true for a value without brackets, which is stored as it is and refused later by
      // `raw_defaults`.
      if (depth <= 0) {
        section.defaut = value;
      } else {
        buffer = value;
        collecting = true;
      }
    } else if (key == "affichage") {
      section.affichage = Text::trimmed(value, Text::spaces_tabs_breaks);
    } else {
      return Err(strf("[consignes] : clé inconnue « %s » (servies : « defaut », « affichage »)", key.c_str()));
    }
  }
  if (collecting) return Err(std::string("[consignes] defaut : liste jamais refermée"));
  return section;
}

// A missing `defaut` key is not an error and gives an empty list, as "[]" does.
Result<std::vector<std::string>, std::string> raw_defaults(std::string_view manifest) {
  auto section = scan_section(manifest);
  if (!section.ok()) return Err(section.error());
  if (!section.value().defaut) return std::vector<std::string>{};
  const std::string v = Text::trimmed(*section.value().defaut, Text::spaces_tabs_breaks);
  if (v.empty() || v[0] != '[')
    return Err(std::string("[consignes] defaut : attendu une liste de chaînes (ex. : defaut = [\"@pattern-matching\"])"));
  return quoted_strings(v);
}

Result<std::vector<Instruction>, std::string> defaults_of_manifest(std::string_view manifest) {
  auto raw = raw_defaults(manifest);
  if (!raw.ok()) return Err(raw.error());
  std::vector<Instruction> out;
  for (const auto& s : raw.value()) {
    auto parsed = parse_line(s);
    if (!parsed.ok()) return Err("[consignes] defaut : " + parsed.error());
    // Lifts are refused here because they act on the defaults themselves; `assemble` reads them
    // from the function's own list.
    if (std::holds_alternative<Lifted>(parsed.value()))
      return Err(strf("[consignes] defaut : « %s » — @levée n'a de sens que dans la section consignes d'une fonction",
                      s.c_str()));
    out.push_back(std::move(parsed.value()));
  }
  return out;
}

// Returns the instructions that could be read, then the raw text of those that could not, lifts
// included. If the section itself cannot be read, both lists are empty, so the caller gets no sign
// of the failure.
std::pair<std::vector<Instruction>, std::vector<std::string>> defaults_of_manifest_tolerant(
    std::string_view manifest) {
  std::pair<std::vector<Instruction>, std::vector<std::string>> out;
  auto raw = raw_defaults(manifest);
  if (!raw.ok()) return out;
  for (const auto& s : raw.value()) {
    auto parsed = parse_line(s);
    if (parsed.ok() && !std::holds_alternative<Lifted>(parsed.value())) out.first.push_back(std::move(parsed.value()));
    else out.second.push_back(s);
  }
  return out;
}

std::optional<DisplayMode> affichage_of_string(std::string_view word) {
  if (word == "complet") return DisplayMode::Complet;
  if (word == "discret") return DisplayMode::Discret;
  return std::nullopt;
}

// The quotes around the value are optional, and a missing key means `Discret`. An unreadable
// section or an unknown word is an error, which the tolerant form below turns into `Discret`.
Result<DisplayMode, std::string> affichage_of_manifest(std::string_view manifest) {
  auto section = scan_section(manifest);
  if (!section.ok()) return Err(section.error());
  if (!section.value().affichage) return DisplayMode::Discret;
  std::string v = Text::trimmed(*section.value().affichage, Text::spaces_tabs_breaks);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (auto mode = affichage_of_string(v)) return *mode;
  return Err(strf("[consignes] affichage : valeur inconnue « %s » (attendu : \"discret\" ou \"complet\")", v.c_str()));
}

DisplayMode affichage_of_manifest_tolerant(std::string_view manifest) {
  auto mode = affichage_of_manifest(manifest);
  return mode.ok() ? mode.value() : DisplayMode::Discret;
}

}  // namespace zorv::Consignes_banque
