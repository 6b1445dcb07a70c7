// The `:` commands: the table with aliases and help keys, normalising the command word,
// dispatch, the help output and the unknown-command message.
#include <cstdio>
#include <span>

#include "common/version.h"
#include "repl/repl.h"
#include "support/ascii.h"
#include "support/failure.h"
#include "support/text.h"

namespace zorv::Repl {

namespace repl_commands_detail {

}  // namespace repl_commands_detail

using namespace repl_commands_detail;

// Turns a line typed at the prompt into a call that acts on the session. One static table of
// names, aliases and help keys serves both the help output and the resolving of aliases. The
// dispatcher first rewrites the leading word to its full name, so its comparisons need to know no
// alias, then hands the remaining words on, joined or as a list. A command added to the table
// appears in the help listing at once, but runs only when the dispatcher also has a branch for it.
const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      {"help", {"h", "?"}, "repl_h_help"},   {"version", {"v"}, "repl_h_version"},
      {"type", {"t"}, "repl_h_type"},        {"inspect", {"i"}, "repl_h_inspect"},
      {"search", {"s"}, "repl_h_search"},    {"trace", {"tr"}, "repl_h_trace"},
      {"calls", {"c"}, "repl_h_calls"},      {"def", {"d"}, "repl_h_def"},
      {"doc", {}, "repl_h_doc"},             {"load", {"l"}, "repl_h_load"},
      {"clauses", {}, "repl_h_clauses"},     {"consignes", {}, "repl_h_consignes"},
      {"lang", {}, "repl_h_lang"},           {"set", {}, "repl_h_set"},
      {"quit", {"q"}, "repl_h_quit"},
  };
  return table;
}

// At most one leading colon is dropped before an exact, case-sensitive match, so `:t`, `t` and
// `:type` all give `type`. The result carries no colon; a caller that needs one puts it back. An
// empty or unknown word gives nullopt.
std::optional<std::string> canonical_command(std::string_view word) {
  if (!word.empty() && word.front() == ':') word.remove_prefix(1);
  for (const Command& c : command_table()) {
    if (c.name == word) return std::string(c.name);
    for (std::string_view a : c.aliases)
      if (a == word) return std::string(c.name);
  }
  return std::nullopt;
}

std::optional<std::string> command_help(const Session& session, std::string_view name) {
  for (const Command& c : command_table()) {
    // Only full names match here, so an alias must go through canonical_command first.
    if (c.name != name) continue;
    std::string aliases;
    if (!c.aliases.empty()) {
      aliases = " (";
      // The first alias gets a colon alone and later ones a comma as well: `help` yields ` (:h,
      // :?)`.
      for (size_t i = 0; i < c.aliases.size(); ++i) aliases += (i > 0 ? ", :" : ":") + std::string(c.aliases[i]);
      aliases += ")";
    }
    return "  :" + std::string(c.name) + aliases + "\n      " + chrome(session, c.help_key);
  }
  return std::nullopt;
}

void print_command_help(const Session& session, std::string_view name) {
  if (auto help = command_help(session, name)) std::printf("%s\n", help->c_str());
  else std::printf("%s\n", chrome(session, "repl_h_unknown", {{"cmd", std::string(name)}}).c_str());
}

void print_help(const Session& session) {
  std::printf("%s\n", chrome(session, "repl_help_header").c_str());
  // Dereferenced without a test because each name comes from the very table command_help searches.
  for (const Command& c : command_table()) std::printf("%s\n", command_help(session, c.name)->c_str());
  std::printf("\n%s\n", chrome(session, "repl_help_footer").c_str());
}

void handle_command(Session& session, const std::string& line) {
  std::vector<std::string> words = Text::owned(Text::words(Ascii::trim(line)));
  if (words.empty()) return;
  // An unrecognised word stays as typed, so it matches no branch below and the final message
  // quotes it.
  if (words[0].front() == ':')
    if (auto name = canonical_command(words[0])) words[0] = ":" + *name;
  const std::string& cmd = words[0];
  const size_t args = words.size() - 1;
  if (cmd == ":help" && args == 0) return print_help(session);
  if (cmd == ":help" && args == 1) {
    std::string_view w = words[1];
    if (!w.empty() && w.front() == ':') w.remove_prefix(1);
    // `:help t` and `:help :t` both show the entry for `type`; a word that resolves to nothing
    // goes on as it is, to be named in the unknown-command text.
    if (auto name = canonical_command(w)) return print_command_help(session, *name);
    return print_command_help(session, w);
  }
  if (cmd == ":version" && args == 0) {
    std::printf("zorv %s\n", Version::version);
    return;
  }
  if (cmd == ":quit" && args == 0) {
    // Buffered output is written before the exception unwinds, so it does not depend on how the
    // handler ends the process.
    std::fflush(stdout);
    throw ExitRequest{0};
  }
  if (cmd == ":inspect") {
    const std::string expr = Text::join(std::span(words).subspan(1), " ");
    if (expr.empty()) return print_command_help(session, "inspect");
    return inspect_expression(session, expr);
  }
  if (cmd == ":type") {
    const std::string expr = Text::join(std::span(words).subspan(1), " ");
    if (expr.empty()) return print_command_help(session, "type");
    return type_expression(session, expr);
  }
  if (cmd == ":load" && args == 0) return print_command_help(session, "load");
  if (cmd == ":load" && args == 1) return load_file(session, words[1]);
  // The handlers below receive the words without the command and judge their number themselves.
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (cmd == ":set") return set_command(session, rest);
  if (cmd == ":lang") return lang_command(session, rest);
  if (cmd == ":search") return search_command(session, rest);
  if (cmd == ":trace") return trace_command(session, rest);
  if (cmd == ":calls") return calls_command(session, rest);
  if (cmd == ":def") return def_command(session, rest);
  if (cmd == ":doc") return doc_command(session, rest);
  if (cmd == ":clauses") return clauses_command(session, rest);
  if (cmd == ":consignes") return consignes_command(session, rest);
  std::fprintf(stderr, "unknown command: %s — type :help for help\n", cmd.c_str());
}

}  // namespace zorv::Repl
