// The command line: global options and the 38 commands. `parse_args` never throws on a
// malformed line: it answers the command or the error text to print, with the options
// gathered either way (the driver resolves settings before it reports the error).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "packages/manifest_entry.h"
#include "support/result.h"

namespace zorv::Cli {

struct CliOptions {
  std::optional<std::string> lang;
  std::optional<std::string> profile;
  std::optional<std::string> opt;
  std::optional<std::string> detail;
  std::optional<std::string> config;
  std::optional<std::string> against;
  std::optional<std::string> function;
  std::optional<int64_t> budget_steps;
  std::optional<int64_t> budget_ms;
  std::optional<int64_t> max_depth;
  std::optional<int64_t> max_heap_mb;
  std::optional<int64_t> tests;
  std::optional<int64_t> seed;
  bool report_steps = false;
  bool no_warn_self_read = false;
  std::vector<std::string> with;
  std::optional<std::string> reveal;
  std::optional<std::string> out;
  bool json = false;
  std::optional<std::string> prior_languages;
};

// Where a dependency comes from: the entry `zorv add` writes (a registry coordinate with
// its version, a git URL with a tag or revision, or a local directory).
using DependencySpec = Deps::ManifestEntry;

// Which version `update` moves to.
struct UpdateTarget {
  enum class Kind : uint8_t { Newest, Version, Tag, Rev } kind = Kind::Newest;
  std::string value;
};

namespace Cmd {
struct Version {};
struct Repl {};
struct Lsp {};
struct Install {};
struct Audit {};
struct Help {};
struct Run { std::string path; };
struct Check { std::string path; };
struct Explain { std::string code; };
struct Worksheet { std::string path; bool update = false; };
struct Search {
  std::string query;
  bool all = false;
  std::optional<int64_t> limit;
  std::optional<std::string> root;
  bool no_stdlib = false;
};
struct Trace {
  std::string expr;
  bool full = false;
  std::optional<std::string> on, calls, in;
  bool sugar = false;
  std::string mark = "new";
};
struct New { std::string name; };
struct Doc {
  std::optional<std::string> file;
  bool html = false;
  std::optional<std::string> out;
  bool site = false;
  std::optional<std::string> root;
  bool all = false;
  std::vector<std::string> exclude;
  bool list_symbols = false;
};
struct Test { std::string path; std::optional<std::string> against, function; };
struct TestPage { std::string page; bool promote = false; };
struct DocManual { std::optional<std::string> root, out; bool update_translations = false; };
struct I18n { std::string action, lang; bool all = false; };
struct ExerciseStrip { std::string path; std::optional<std::string> out; bool audit = false; };
struct ExercisePlan { std::string path; };
struct ExerciseReference { std::string path; std::optional<std::string> out; };
struct GenSujet { std::string dir; std::optional<std::string> out; };
struct Seal { std::string test_file; std::vector<std::string> with; std::string reveal, out; };
struct BuildJs { std::string path; };
struct BuildC { std::string path; };
struct ShowCore { std::string path; };
struct Clauses { std::string path; std::optional<std::string> function; };
struct Consignes { std::string target; std::optional<std::string> function; };
struct AnnVariant { std::string path; };
struct MetamorphSocle { std::string subject; int64_t mode = 0; };
struct Metamorph { std::string path; std::vector<std::string> only; int64_t budget = 40; bool verbose = false; };
struct AuditBindings { std::string path; bool reachable_effect_ops = false; };
struct Fmt { std::string path; bool write = false; };
struct Add { std::optional<std::string> local_name; DependencySpec source; };
struct Update { std::string name; UpdateTarget target; };
struct Diff { std::string old_, new_; std::optional<std::string> require; };
struct Publish { std::optional<std::string> url; std::optional<DependencySpec> reference; bool allow_dirty = false; };
struct RegistryPage { std::optional<std::string> out; };
}  // namespace Cmd

using Command = std::variant<Cmd::Version, Cmd::Repl, Cmd::Lsp, Cmd::Install, Cmd::Audit, Cmd::Help,
                             Cmd::Run, Cmd::Check, Cmd::Explain, Cmd::Worksheet, Cmd::Search,
                             Cmd::Trace, Cmd::New, Cmd::Doc, Cmd::Test, Cmd::TestPage,
                             Cmd::DocManual, Cmd::I18n, Cmd::ExerciseStrip, Cmd::ExercisePlan,
                             Cmd::ExerciseReference, Cmd::GenSujet, Cmd::Seal, Cmd::BuildJs,
                             Cmd::BuildC, Cmd::ShowCore, Cmd::Clauses, Cmd::Consignes,
                             Cmd::AnnVariant, Cmd::MetamorphSocle, Cmd::Metamorph,
                             Cmd::AuditBindings, Cmd::Fmt, Cmd::Add, Cmd::Update, Cmd::Diff,
                             Cmd::Publish, Cmd::RegistryPage>;

using Parsed_command = Result<Command, std::string>;

// The words after the program name. Prints the integer-option warnings on standard error
// and may switch the terminating-lets derogation on; nothing else.
std::pair<Parsed_command, CliOptions> parse_args(const std::vector<std::string>& words);
// The command's word in the words after the program name (the first one that is neither a
// global option nor its value; empty when there is none), read with no effect at all.
std::string command_word(const std::vector<std::string>& words);
// These three take the words after the command's own.
Parsed_command parse_doc(const std::vector<std::string>& words);
Parsed_command parse_add(const std::vector<std::string>& words);
Parsed_command parse_publish(const std::vector<std::string>& words);
// The error for a line that fits no form of its command (its usage when the command names
// what is missing, else the nearest command word or the whole help).
Parsed_command unknown_command(const std::vector<std::string>& words);

// The parsers of the command table's rows (cli/commands.h): the positional words, the
// command's own word first.
namespace Parse {
using Words = std::vector<std::string>;
Parsed_command lsp(const Words& w, const CliOptions& o);
Parsed_command clauses(const Words& w, const CliOptions& o);
Parsed_command consignes(const Words& w, const CliOptions& o);
Parsed_command new_project(const Words& w, const CliOptions& o);
Parsed_command worksheet(const Words& w, const CliOptions& o);
Parsed_command fmt(const Words& w, const CliOptions& o);
Parsed_command audit_bindings(const Words& w, const CliOptions& o);
Parsed_command test(const Words& w, const CliOptions& o);
Parsed_command seal(const Words& w, const CliOptions& o);
Parsed_command i18n(const Words& w, const CliOptions& o);
Parsed_command exercise(const Words& w, const CliOptions& o);
Parsed_command gen_sujet(const Words& w, const CliOptions& o);
Parsed_command diff(const Words& w, const CliOptions& o);
Parsed_command update(const Words& w, const CliOptions& o);
Parsed_command registry(const Words& w, const CliOptions& o);
Parsed_command metamorph(const Words& w, const CliOptions& o);
Parsed_command search(const Words& w, const CliOptions& o);
Parsed_command trace(const Words& w, const CliOptions& o);
Parsed_command doc(const Words& w, const CliOptions& o);
Parsed_command add(const Words& w, const CliOptions& o);
Parsed_command publish(const Words& w, const CliOptions& o);

// A command of its word alone ("repl"), or of its word and one argument ("run FILE").
template <typename C>
Parsed_command bare(const Words& w, const CliOptions&) {
  if (w.size() == 1) return Command{C{}};
  return unknown_command(w);
}
template <typename C>
Parsed_command one_argument(const Words& w, const CliOptions&) {
  if (w.size() == 2) return Command{C{w[1]}};
  return unknown_command(w);
}
}  // namespace Parse

// The help text, built once with the limits' defaults filled in.
const std::string& help_text();

// The command's case name ("Run", "MetamorphSocle"...).
std::string_view command_name(const Command& cmd);

}  // namespace zorv::Cli
