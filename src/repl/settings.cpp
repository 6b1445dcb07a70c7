// `:set` and `:lang`: the session's display settings, the language of its labels and
// diagnostics, and its run limits. Display settings and the language are kept in the
// personal settings when the session is interactive; run limits last as long as the process.
#include <algorithm>
#include <array>
#include <cstdio>

#include "repl/repl.h"
#include "support/int_literal.h"

namespace zorv::Repl {

namespace repl_settings_detail {

// One row per setting: `key` is the word typed after `:set`, `personal_key` the name it is stored
// under, as in inspect.types and inspect_types.
struct Display_setting {
  std::string_view key;
  std::vector<std::string_view> values;  // empty: any word
  std::string_view personal_key;
};

const std::array<Display_setting, 5>& display_settings() {
  static const std::array<Display_setting, 5> rows = {{
      {"printer", {}, "printer"},
      {"inspect.types", {"all", "none", "data"}, "inspect_types"},
      {"search.all", {"on", "off"}, "search_all"},
      {"trace.sugar", {"on", "off"}, "trace_sugar"},
      {"trace.mark", {"new", "next", "off"}, "trace_mark"},
  }};
  return rows;
}

// A key that has a row in display_settings needs a branch here too: an unknown key falls through
// without a word, yet set_command would still persist and echo it. The on/off settings become
// booleans by comparison with "on", which relies on set_command having checked the value against
// the row first.
void apply(Session& session, std::string_view key, const std::string& value) {
  if (key == "printer") session.printer = value;
  else if (key == "inspect.types") session.inspect_types = value;
  else if (key == "search.all") session.search_all = value == "on";
  else if (key == "trace.sugar") session.trace_sugar = value == "on";
  else if (key == "trace.mark") session.trace_mark = value;
}

// Does nothing in a session that is not interactive or that was given no write_setting function,
// so the change then lasts only for the session.
void persist(const Session& session, std::string_view personal_key, const std::string& value) {
  if (session.interactive && session.write_setting) session.write_setting(personal_key, value);
}

bool is_run_kind(LimitKind kind) {
  return kind == LimitKind::run_budget_ms || kind == LimitKind::run_budget_steps || kind == LimitKind::run_max_depth;
}

// Changes a run limit; false when the key or the value is not one.
bool set_limit(const std::string& key, const std::string& value) {
  // Names of limits that are not run limits are refused as well, so `:set` cannot change them.
  const std::optional<LimitKind> kind = Limits::of_name(key);
  if (!kind || !is_run_kind(*kind)) return false;
  auto& overrides = state().limit_overrides;
  // "auto" is the absence of an override, so the entry is removed and none is put in its place.
  if (value == "auto") {
    std::erase_if(overrides, [&](const auto& o) { return o.first == *kind; });
    return true;
  }
  const std::optional<int64_t> n = read_int_literal(value);
  // The depth must be at least 1, while the two budgets also take 0: run_max_depth 0 is refused,
  // run_budget_ms 0 is kept. The test comes before the erase, so a refused value leaves the
  // earlier override standing.
  if (!n || *n < (*kind == LimitKind::run_max_depth ? 1 : 0)) return false;
  // Erasing before appending keeps at most one entry per kind; setting 500 and then 800 leaves
  // only 800.
  std::erase_if(overrides, [&](const auto& o) { return o.first == *kind; });
  overrides.emplace_back(*kind, *n);
  return true;
}

std::string lang_source_label(const Session& session) { return chrome(session, "repl_lang_src_" + session.lang_source); }

// Touches A to Z only and ignores the C locale; other bytes, those of UTF-8 sequences included,
// pass unchanged.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace repl_settings_detail

using namespace repl_settings_detail;

void show_settings(const Session& session) {
  std::printf("printer = %s\n", session.printer.c_str());
  std::printf("inspect.types = %s\n", session.inspect_types.c_str());
  std::printf("search.all = %s\n", session.search_all ? "on" : "off");
  std::printf("trace.sugar = %s\n", session.trace_sugar ? "on" : "off");
  std::printf("trace.mark = %s\n", session.trace_mark.c_str());
  // An empty display_lang means both languages are shown; the locale is still printed, as in "lang
  // = fr (+both)".
  std::printf("lang = %s%s   (%s)\n", session.locale == errors::Locale::En ? "en" : "fr",
              session.display_lang ? "" : " (+both)", lang_source_label(session).c_str());
  for (LimitKind kind : {LimitKind::run_budget_ms, LimitKind::run_budget_steps, LimitKind::run_max_depth})
    std::printf("%s\n", show_limit(kind).c_str());
}

void set_command(Session& session, const std::vector<std::string>& args) {
  if (args.empty()) return show_settings(session);
  if (args.size() == 2) {
    const std::string& key = args[0];
    const std::string& value = args[1];
    for (const Display_setting& row : display_settings()) {
      if (row.key != key) continue;
      // An empty list accepts any word. A value outside the list leaves the loop with nothing
      // changed, and the command goes on to the checks below, down to the help text.
      if (!row.values.empty() && std::find(row.values.begin(), row.values.end(), value) == row.values.end()) break;
      apply(session, key, value);
      persist(session, row.personal_key, value);
      std::printf("%s = %s\n", key.c_str(), value.c_str());
      return;
    }
    // Run limits are not persisted, unlike the rows above. set_limit has already resolved the name
    // when it returns true, so of_name can be dereferenced here.
    if (set_limit(key, value)) {
      std::printf("%s\n", show_limit(*Limits::of_name(key)).c_str());
      return;
    }
  }
  // `:set lang fr` behaves as `:lang fr`: the first word is dropped and the rest handed over.
  if (args[0] == "lang") return lang_command(session, std::vector<std::string>(args.begin() + 1, args.end()));
  print_command_help(session, "set");
}

void lang_command(Session& session, const std::vector<std::string>& raw) {
  session.lang_source = "session";
  std::vector<std::string> args;
  // Case is folded once here, so "FR" and "En+Fr" match the lower-case comparisons below.
  for (const std::string& a : raw) args.push_back(ascii_lower(a));
  if (args.empty()) {
    std::printf("%s\n", chrome(session, "repl_lang_current", {{"src", lang_source_label(session)}}).c_str());
    if (!session.display_lang) std::printf("%s\n", chrome(session, "repl_lang_both").c_str());
    return;
  }
  if (args.size() == 1 && (args[0] == "en" || args[0] == "fr")) {
    const errors::Locale locale = args[0] == "en" ? errors::Locale::En : errors::Locale::Fr;
    // Both fields change before the confirmation is looked up, so chrome receives the session with
    // its new language.
    session.locale = locale;
    session.display_lang = locale;
    persist(session, "locale", args[0]);
    std::printf("%s\n", chrome(session, "repl_lang_set").c_str());
    return;
  }
  if (args.size() == 1 && (args[0] == "both" || args[0] == "fr+en" || args[0] == "en+fr")) {
    // Only the display choice is cleared; the locale keeps its last value.
    session.display_lang.reset();
    std::printf("%s\n", chrome(session, "repl_lang_both").c_str());
    return;
  }
  print_command_help(session, "lang");
}

}  // namespace zorv::Repl
