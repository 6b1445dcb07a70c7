// Two passes over the words: the global options are taken out wherever they stand, then
// the remaining positional words are matched against the command grammar.
#include "cli/args.h"

#include <cstdio>
#include <limits>

#include "cli/commands.h"
#include "common/derogations.h"
#include "common/suggest.h"
#include "eval/limits.h"
#include "packages/deps.h"
#include "support/int_literal.h"
#include "support/strf.h"

namespace zorv::Cli {

namespace cli_args_detail {

#include "cli/help_text.inc"

using Words = std::vector<std::string>;

std::optional<int64_t> read_int(std::string_view s) { return read_int_literal(s); }

// The text is used as a format, so it needs exactly one %s, where the help goes, and a literal
// percent sign must be doubled.
std::string with_help(const char* fmt) { return strf(fmt, help_text().c_str()); }

// A line that fits no form of its command, or an unknown command word.
std::string unknown(const Words& w) {
  // Needs at least one word. A known command with `missing` text gets its own usage, a near miss
  // gets a suggestion with the usage of the suggested command, and the rest get the whole help.
  const std::string& head = w[0];
  const Command_row* row = command_row(head);
  if (row && !row->missing.empty()) {
    std::string usage = command_usage(head);
    // The command word alone is told what it lacks; with further words, those are listed as not
    // fitting.
    if (w.size() == 1) return strf("zorv %s: %s\n%s", head.c_str(), std::string(row->missing).c_str(), usage.c_str());
    Words extra(w.begin() + 1, w.end());
    return strf("zorv %s: these arguments do not fit the command: %s\n%s", head.c_str(), join(extra, " ").c_str(),
                usage.c_str());
  }
  // A word that starts with a dash is not compared with the command names and goes straight to the
  // full help.
  if (!head.starts_with("-"))
    if (std::optional<std::string> near = Suggest::closest(head, command_words()))
      return strf("unknown command: %s\ndid you mean `%s`?\n%s", head.c_str(), near->c_str(),
                  command_usage(*near).c_str());
  return strf("unknown command: %s\n\n%s", head.c_str(), help_text().c_str());
}

// The global pass: every recognised option is removed (with its value); the other words
// stay, in order. Without `effects` it only reads the line: no warning, no derogation.
Words take_globals(const Words& words, CliOptions& o, bool effects = true) {
  // A repeated option keeps its last value, except --with, which collects them all. The word after
  // a value option is taken as its value whatever it looks like: "--lang --json" sets lang to
  // "--json" and leaves json off.
  Words rest;
  auto int_option = [&](const std::string& word, const std::string& value,
                        std::optional<int64_t>& field, bool positive) {
    // A bad number leaves the field as it was, and both words are still consumed, so the command
    // does not see them. Options marked positive refuse 0: "--tests 0" is invalid, "--seed 0" is
    // not.
    auto n = read_int(value);
    if (!n || (positive && *n < 1)) {
      if (effects) std::fprintf(stderr, "warning: invalid %s value '%s'\n", word.c_str(), value.c_str());
      return;
    }
    field = *n;
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--report-steps") { o.report_steps = true; continue; }
    if (w == "--no-warn-self-read") { o.no_warn_self_read = true; continue; }
    if (w == "--json") { o.json = true; continue; }
    // This one acts outside `o`, hence the test of `effects`; the flags above only fill the
    // caller's options.
    if (w == "--assume-terminating-lets") {
      if (effects) Derogations::set_switch(true);
      continue;
    }
    // At most one of `text` and `number` ends up set; each points at the field of `o` that will
    // take the value.
    std::optional<std::string>* text = nullptr;
    if (w == "--lang") text = &o.lang;
    else if (w == "--profile") text = &o.profile;
    else if (w == "--opt") text = &o.opt;
    else if (w == "--detail") text = &o.detail;
    else if (w == "--config") text = &o.config;
    else if (w == "--against") text = &o.against;
    else if (w == "--function") text = &o.function;
    else if (w == "--reveal") text = &o.reveal;
    else if (w == "-o") text = &o.out;
    else if (w == "--prior-languages") text = &o.prior_languages;
    std::optional<int64_t>* number = nullptr;
    bool positive = false;
    // In the rows below, the comma keeps both assignments under the same condition; split into two
    // statements, `positive` would no longer belong to its option.
    if (w == "--budget-steps") number = &o.budget_steps;
    else if (w == "--budget-ms") number = &o.budget_ms;
    else if (w == "--seed") number = &o.seed;
    else if (w == "--tests") number = &o.tests, positive = true;
    else if (w == "--max-depth") number = &o.max_depth, positive = true;
    else if (w == "--max-heap-mb") number = &o.max_heap_mb, positive = true;
    bool takes_value = text || number || w == "--with";
    // A value option at the very end stays among the positional words, so the command's parser
    // deals with it: "seal T.zorv -o" arrives as three words and gets the usage of seal.
    if (!takes_value || i + 1 >= words.size()) {
      rest.push_back(w);
      continue;
    }
    // Steps over the value so that the loop does not read it as a word of its own.
    const std::string& value = words[++i];
    if (text) *text = value;
    else if (number) int_option(w, value, *number, positive);
    else o.with.push_back(value);
  }
  return rest;
}

// Options and the path may come in any order, but a second word that is no option is a usage
// error.
Parsed_command parse_metamorph_words(const Words& w) {
  Cmd::Metamorph m;
  std::optional<std::string> path;
  const char* usage = "usage: zorv metamorph [--only T1',T4a,T4d] [--budget n] [--verbose] <file>";
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string& x = w[i];
    bool has_value = i + 1 < w.size();
    if (x == "--only" && has_value) {
      // A new list replaces the one before it, so the last --only counts.
      m.only.clear();
      const std::string& list = w[++i];
      size_t start = 0;
      // "T1',T4a" is cut at index 3 into "T1'" and, from index 4, "T4a". Empty entries are kept:
      // "a,,b" gives three.
      for (;;) {
        size_t comma = list.find(',', start);
        m.only.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (x == "--budget" && has_value) {
      // Unlike the global number options, a bad budget here is an error and not a warning.
      auto n = read_int(w[i + 1]);
      if (!n) return Err(std::string(usage));
      m.budget = *n;
      ++i;
    } else if (x == "--verbose") {
      m.verbose = true;
    } else if (!path) {
      path = x;
    } else {
      return Err(std::string(usage));
    }
  }
  if (!path) return Err(std::string(usage));
  m.path = *path;
  return Command{m};
}

// A word that is not a recognised option becomes part of the expression, so unquoted words work:
// trace 1 + 2 gives "1 + 2". A --mark whose value is not new, next or off is not an error either;
// both words join the expression.
Parsed_command parse_trace_words(const Words& w) {
  Cmd::Trace t;
  Words expr;
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string& x = w[i];
    bool has_value = i + 1 < w.size();
    if (x == "--full") t.full = true;
    else if (x == "--sugar") t.sugar = true;
    else if (x == "--on" && has_value) t.on = w[++i];
    else if (x == "--calls" && has_value) t.calls = w[++i];
    else if (x == "--in" && has_value) t.in = w[++i];
    else if (x == "--mark" && has_value &&
             (w[i + 1] == "new" || w[i + 1] == "next" || w[i + 1] == "off"))
      t.mark = w[++i];
    else expr.push_back(x);
  }
  if (expr.empty()) return Err(with_help("trace requires an expression: zorv trace \"<expr>\"\n\n%s"));
  t.expr = join(expr, " ");
  return Command{t};
}

// Query words are collected as in trace, joined by single spaces, and options may stand between
// them.
Parsed_command parse_search_words(const Words& w) {
  Cmd::Search s;
  Words query;
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string& x = w[i];
    bool has_value = i + 1 < w.size();
    if (x == "--all") s.all = true;
    else if (x == "--no-stdlib") s.no_stdlib = true;
    else if (x == "--root" && has_value) s.root = w[++i];
    else if (x == "--limit" && has_value) {
      // The value is consumed before it is checked; 0, a negative number or a non-number ends the
      // parse.
      auto n = read_int(w[++i]);
      if (!n || *n < 1) return Err(with_help("search: --limit expects a positive number\n\n%s"));
      s.limit = *n;
    } else query.push_back(x);
  }
  if (query.empty()) return Err(with_help("search requires a query: zorv search \"<type or name>\"\n\n%s"));
  s.query = join(query, " ");
  return Command{s};
}

// The words are matched by position and count, so options have a fixed place; every form that does
// not fit returns the one usage error built here.
Parsed_command parse_exercise_words(const Words& w) {
  Parsed_command usage = Err(with_help("usage: zorv exercise strip <path> [--out DIR]\n\n%s"));
  if (w.size() < 3) return usage;
  const std::string& sub = w[1];
  if (sub == "strip") {
    // strip P [--out D] [--audit], or strip --out D P
    if (w.size() == 5 && w[2] == "--out") return Command{Cmd::ExerciseStrip{w[4], w[3], false}};
    // Provisional: the next line refuses it when the path's place holds an option.
    Cmd::ExerciseStrip s{w[2], std::nullopt, false};
    if (w[2] == "--out" || w[2] == "--audit") return usage;
    // Walks the optional tail, --out before --audit. "strip P --out D --audit" has 6 words and
    // moves i from 3 to 5 to 6, which fits; with --audit first, i stops at 4 and the usage comes
    // back.
    size_t i = 3;
    if (i + 1 < w.size() && w[i] == "--out") s.out = w[i + 1], i += 2;
    if (i < w.size() && w[i] == "--audit") s.audit = true, ++i;
    if (i != w.size()) return usage;
    return Command{s};
  }
  if (sub == "plan" && w.size() == 3) return Command{Cmd::ExercisePlan{w[2]}};
  if (sub == "reference") {
    if (w.size() == 3) return Command{Cmd::ExerciseReference{w[2], std::nullopt}};
    if (w.size() == 5 && w[3] == "--out") return Command{Cmd::ExerciseReference{w[2], w[4]}};
  }
  return usage;
}

// The counts include the command word, so 2 means a name alone, which leaves the target at its
// default. A third word on its own is taken as the version.
Parsed_command parse_update_words(const Words& w) {
  Parsed_command usage =
      Err(with_help("usage: zorv update <Name> [<version> | --tag <t> | --rev <r>]\n\n%s"));
  if (w.size() == 2) return Command{Cmd::Update{w[1], {}}};
  if (w.size() == 3) return Command{Cmd::Update{w[1], {UpdateTarget::Kind::Version, w[2]}}};
  if (w.size() == 4 && w[2] == "--tag") return Command{Cmd::Update{w[1], {UpdateTarget::Kind::Tag, w[3]}}};
  if (w.size() == 4 && w[2] == "--rev") return Command{Cmd::Update{w[1], {UpdateTarget::Kind::Rev, w[3]}}};
  return usage;
}

// No words at all means help. The help and version flags count only when they stand alone; with
// more words they go through the command table like any other head. A row's parser gets the
// command word still at index 0.
Parsed_command parse_command(const Words& w, const CliOptions& o) {
  if (w.empty()) return Command{Cmd::Help{}};
  const std::string& head = w[0];
  if (w.size() == 1 && (head == "--help" || head == "-h")) return Command{Cmd::Help{}};
  if (w.size() == 1 && (head == "--version" || head == "-v")) return Command{Cmd::Version{}};
  if (const Command_row* row = command_row(head)) return row->parse(w, o);
  return Err(unknown(w));
}

}  // namespace cli_args_detail

using namespace cli_args_detail;

// The global pass must finish first, because some command parsers read options from it: seal needs
// `o.out`, wherever -o stood on the line. The options are moved out only after the command has
// been built.
std::pair<Parsed_command, CliOptions> parse_args(const std::vector<std::string>& words) {
  CliOptions options;
  Words positional = take_globals(words, options);
  Parsed_command cmd = parse_command(positional, options);
  return {std::move(cmd), std::move(options)};
}

// Runs the global pass with effects off, so asking for the command word prints no warning and sets
// no switch, even if parse_args reads the same line too. A line of options only gives an empty
// string.
std::string command_word(const std::vector<std::string>& words) {
  CliOptions ignored;
  Words positional = take_globals(words, ignored, false);
  return positional.empty() ? std::string() : positional[0];
}

// The list must not be empty, since the message starts from its first word.
Parsed_command unknown_command(const std::vector<std::string>& words) { return Err(unknown(words)); }

namespace Parse {

// Further words are accepted and ignored.
Parsed_command lsp(const Words&, const CliOptions&) { return Command{Cmd::Lsp{}}; }

// The function name comes from the global --function, already taken off the line, so the exact
// count of 2 holds with or without it.
Parsed_command clauses(const Words& w, const CliOptions& o) {
  if (w.size() == 2) return Command{Cmd::Clauses{w[1], o.function}};
  return Err(unknown(w));
}

Parsed_command consignes(const Words& w, const CliOptions& o) {
  if (w.size() == 2) return Command{Cmd::Consignes{w[1], o.function}};
  return Err(with_help("usage: zorv consignes [--function f] <cible>\n\n%s"));
}

Parsed_command new_project(const Words& w, const CliOptions&) {
  if (w.size() == 1) return Err(with_help("new requires a project name: zorv new <name>\n\n%s"));
  if (w.size() == 2) return Command{Cmd::New{w[1]}};
  return Err(unknown(w));
}

// --update is recognised only before the path, unlike the -w of fmt, which may stand on either
// side.
Parsed_command worksheet(const Words& w, const CliOptions&) {
  if (w.size() == 2) return Command{Cmd::Worksheet{w[1], false}};
  if (w.size() == 3 && w[1] == "--update") return Command{Cmd::Worksheet{w[2], true}};
  return Err(unknown(w));
}

Parsed_command fmt(const Words& w, const CliOptions&) {
  size_t n = w.size();
  if (n == 2) return Command{Cmd::Fmt{w[1], false}};
  if (n == 3 && w[1] == "-w") return Command{Cmd::Fmt{w[2], true}};
  if (n == 3 && w[2] == "-w") return Command{Cmd::Fmt{w[1], true}};
  return Err(unknown(w));
}

Parsed_command audit_bindings(const Words& w, const CliOptions&) {
  if (w.size() == 2) return Command{Cmd::AuditBindings{w[1], false}};
  if (w.size() == 3 && w[1] == "--reachable-effect-ops") return Command{Cmd::AuditBindings{w[2], true}};
  return Err(unknown(w));
}

// The .md ending picks the page form, which takes neither --against nor --function; --promote
// exists only for pages, on either side of the path.
Parsed_command test(const Words& w, const CliOptions& o) {
  size_t n = w.size();
  if (n == 2) {
    if (w[1].ends_with(".md")) return Command{Cmd::TestPage{w[1], false}};
    return Command{Cmd::Test{w[1], o.against, o.function}};
  }
  if (n == 3 && w[1] == "--promote" && w[2].ends_with(".md")) return Command{Cmd::TestPage{w[2], true}};
  if (n == 3 && w[2] == "--promote" && w[1].ends_with(".md")) return Command{Cmd::TestPage{w[1], true}};
  return Err(unknown(w));
}

// The output, --with and --reveal were all taken by the global pass, so one positional word is
// left. A missing -o is a usage error, while a missing --reveal means "counterexample".
Parsed_command seal(const Words& w, const CliOptions& o) {
  if (w.size() == 2 && o.out) return Command{Cmd::Seal{w[1], o.with, o.reveal.value_or("counterexample"), *o.out}};
  return Err(with_help("usage: zorv seal <Test.zorv> [--with <Ref.zorv>]... [--reveal LEVEL] -o <out.ztest>\n\n%s"));
}

// Without a second argument the value is "fr". "check --all" keeps "fr" and sets the flag, "check
// de" gives "de", and "check de --all" gives both.
Parsed_command i18n(const Words& w, const CliOptions&) {
  size_t n = w.size();
  if (n >= 2 && n <= 4 && (w[1] == "extract" || w[1] == "check")) {
    if (n == 2) return Command{Cmd::I18n{w[1], "fr", false}};
    if (n == 3) {
      // Tested before the general case, which would otherwise take "--all" as the value.
      if (w[2] == "--all") return Command{Cmd::I18n{w[1], "fr", true}};
      return Command{Cmd::I18n{w[1], w[2], false}};
    }
    if (w[3] == "--all") return Command{Cmd::I18n{w[1], w[2], true}};
  }
  return Err(unknown(w));
}

Parsed_command exercise(const Words& w, const CliOptions&) { return parse_exercise_words(w); }

// --out is accepted before or after the directory, and nothing else may be added.
Parsed_command gen_sujet(const Words& w, const CliOptions&) {
  size_t n = w.size();
  if (n == 2) return Command{Cmd::GenSujet{w[1], std::nullopt}};
  if (n == 4 && w[2] == "--out") return Command{Cmd::GenSujet{w[1], w[3]}};
  if (n == 4 && w[1] == "--out") return Command{Cmd::GenSujet{w[3], w[2]}};
  return Err(with_help("usage: zorv gen-sujet <correction-dir> [--out DIR]\n\n%s"));
}

// The word after --require is passed on as given; it is not checked here against the levels named
// in the usage.
Parsed_command diff(const Words& w, const CliOptions&) {
  size_t n = w.size();
  if (n == 3) return Command{Cmd::Diff{w[1], w[2], std::nullopt}};
  if (n == 5 && w[3] == "--require") return Command{Cmd::Diff{w[1], w[2], w[4]}};
  if (n == 5 && w[1] == "--require") return Command{Cmd::Diff{w[3], w[4], w[2]}};
  return Err(with_help("usage: zorv diff OLD NEW [--require major|minor|patch]\n\n%s"));
}

Parsed_command update(const Words& w, const CliOptions&) { return parse_update_words(w); }

Parsed_command registry(const Words& w, const CliOptions&) {
  size_t n = w.size();
  if (n == 2 && w[1] == "page") return Command{Cmd::RegistryPage{std::nullopt}};
  if (n == 4 && w[1] == "page" && w[2] == "--out") return Command{Cmd::RegistryPage{w[3]}};
  return Err(with_help("usage: zorv registry page [--out FILE]\n\n%s"));
}

// The --socle forms share one command and differ by its number: 0 for the plain form, the given
// count for the bench.
Parsed_command metamorph(const Words& w, const CliOptions&) {
  size_t n = w.size();
  if (n == 3 && w[1] == "--socle") return Command{Cmd::MetamorphSocle{w[2], 0}};
  // A count that is no number falls through to the general parser, which takes "--socle-bench" for
  // the path, finds the next word one too many and returns its usage.
  if (n == 4 && w[1] == "--socle-bench") {
    if (auto count = read_int(w[2])) return Command{Cmd::MetamorphSocle{w[3], *count}};
  }
  // The type travels in the path field behind a "--socle-type:" prefix, with -1 as the number, so
  // code that reads the path must look for the prefix first.
  if (n == 3 && w[1] == "--socle-type") return Command{Cmd::MetamorphSocle{"--socle-type:" + w[2], -1}};
  return parse_metamorph_words(w);
}

Parsed_command search(const Words& w, const CliOptions&) { return parse_search_words(w); }
Parsed_command trace(const Words& w, const CliOptions&) { return parse_trace_words(w); }
// The parsers for doc, add and publish get the words without the command word, so their indices
// start at 0, unlike those above.
Parsed_command doc(const Words& w, const CliOptions&) { return parse_doc(Words(w.begin() + 1, w.end())); }
Parsed_command add(const Words& w, const CliOptions&) { return parse_add(Words(w.begin() + 1, w.end())); }
Parsed_command publish(const Words& w, const CliOptions&) { return parse_publish(Words(w.begin() + 1, w.end())); }

}  // namespace Parse

// Reads the words left after the global pass in any order; --out, --root and --exclude need a
// value, and one file at most is accepted.
Parsed_command parse_doc(const std::vector<std::string>& w) {
  Cmd::Doc d;
  // Kept apart from `d` because they decide which command is built, and that is known only after
  // the last word.
  bool manuel = false, update_translations = false;
  auto fail = [](const std::string& message) -> Parsed_command {
    return Err(strf("%s\n\n%s", message.c_str(), help_text().c_str()));
  };
  for (size_t i = 0; i < w.size(); ++i) {
    const std::string& x = w[i];
    if (x == "--html") d.html = true;
    else if (x == "--site") d.site = true;
    else if (x == "--all") d.all = true;
    else if (x == "--list-symbols") d.list_symbols = true;
    else if (x == "--manuel") manuel = true;
    else if (x == "--update-translations") update_translations = true;
    else if (x == "--out" || x == "--root" || x == "--exclude") {
      if (i + 1 >= w.size()) return fail(strf("doc: %s requires an argument", x.c_str()));
      const std::string& v = w[++i];
      if (x == "--out") d.out = v;
      else if (x == "--root") d.root = v;
      else d.exclude.push_back(v);
    } else if (x.size() >= 2 && x.starts_with("--")) {
      // Reached after the known options, so a word with two dashes is never taken for the file. A
      // word with a single dash still is.
      return fail(strf("doc: unknown option %s", x.c_str()));
    } else if (d.file) {
      return fail(strf("doc: unexpected extra argument %s", x.c_str()));
    } else {
      d.file = x;
    }
  }
  // Checked after the loop, so the place of --manuel does not matter. The other doc options and a
  // file are refused with it instead of being dropped silently.
  if (manuel) {
    if (!d.file && !d.html && !d.site && !d.all && !d.list_symbols && d.exclude.empty())
      return Command{Cmd::DocManual{d.root, d.out, update_translations}};
    return Err(with_help("doc: --manuel takes only --root, --out and --update-translations\n\n%s"));
  }
  if (update_translations) return Err(with_help("doc: --update-translations goes with --manuel\n\n%s"));
  return Command{d};
}

// The forms are told apart by word count and a leading "@", which is all that `coordinate` checks.
Parsed_command parse_add(const std::vector<std::string>& w) {
  auto coordinate = [](const std::string& x) { return !x.empty() && x[0] == '@'; };
  using K = DependencySpec::Kind;
  // "@scope/pkg@version" split by the package manager's reader; its refusal is the error.
  auto registry = [](const std::optional<std::string>& name, const std::string& word) -> Parsed_command {
    // A malformed coordinate is reported by exception; it is turned into a parse error here so
    // that it does not escape the argument parser.
    try {
      auto [coord, version] = Deps::registry_spec_of_string(word);
      return Command{Cmd::Add{name, {K::Registry, coord, version}}};
    } catch (const Deps::Dep_error& e) {
      return Err(std::string(e.what()));
    }
  };
  // A lone coordinate has no local name, so the name is left empty; with two words the first is
  // the name.
  if (w.size() == 1 && coordinate(w[0])) return registry(std::nullopt, w[0]);
  if (w.size() == 2 && coordinate(w[1])) return registry(w[0], w[1]);
  // The last field is empty for a path, which has no version; the git forms below put the tag or
  // revision there.
  if (w.size() == 3 && w[1] == "--path") return Command{Cmd::Add{w[0], {K::Path, w[2], ""}}};
  if (w.size() == 5 && w[1] == "--git" && w[3] == "--tag") return Command{Cmd::Add{w[0], {K::Git_tag, w[2], w[4]}}};
  if (w.size() == 5 && w[1] == "--git" && w[3] == "--rev") return Command{Cmd::Add{w[0], {K::Git_rev, w[2], w[4]}}};
  return Err(with_help(
      "usage: zorv add @scope/pkg@version\n       zorv add <Name> @scope/pkg@version\n"
      "       zorv add <Name> --git <url> (--tag <t> | --rev <r>)\n       zorv add <Name> --path <dir>\n\n%s"));
}

// An option that lacks its value fails the `has_value` test and is reported as an unexpected
// argument.
Parsed_command parse_publish(const std::vector<std::string>& w) {
  Cmd::Publish p;
  auto fail = [](const std::string& message) -> Parsed_command {
    return Err(strf("%s\nusage: zorv publish [--url <git-url>] [--tag <t> | --rev <r>] [--allow-dirty]\n\n%s",
                    message.c_str(), help_text().c_str()));
  };
  for (size_t i = 0; i < w.size(); ++i) {
    const std::string& x = w[i];
    bool has_value = i + 1 < w.size();
    if (x == "--allow-dirty") {
      p.allow_dirty = true;
    } else if (x == "--url" && has_value) {
      p.url = w[++i];
    } else if ((x == "--tag" || x == "--rev") && has_value) {
      // The reference can be set once: --tag with --rev is refused, and so is the same option
      // given twice.
      if (p.reference) return fail("give only one of --tag / --rev");
      // The middle field, which holds the url in the git forms of add, stays empty here; the url
      // is kept separately in `p.url`.
      p.reference = DependencySpec{x == "--tag" ? DependencySpec::Kind::Git_tag : DependencySpec::Kind::Git_rev,
                                   "", w[++i]};
    } else {
      return fail(strf("unexpected argument %s", quoted(x).c_str()));
    }
  }
  return Command{p};
}

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const std::string& help_text() {
  static const std::string text = [] {
    using K = LimitKind;
    using H = LimitHost;
    auto d = [](K k, H h) { return Limits::describe_default(k, h); };
    // The default limits are filled in from Limits, so the text follows the values there. The
    // arguments must stay in the order and number of the %s places in help_options, a match the
    // types do not enforce.
    return help_head + commands_help() +
           strf(help_options, d(K::run_budget_ms, H::cli).c_str(), d(K::run_budget_ms, H::repl).c_str(),
                d(K::test_budget_ms, H::cli).c_str(), d(K::run_budget_steps, H::cli).c_str(),
                d(K::test_budget_steps, H::cli).c_str(), d(K::run_max_depth, H::cli).c_str(),
                d(K::run_max_depth, H::browser).c_str(), d(K::run_max_heap_mb, H::cli).c_str());
  }();
  return text;
}

// The names are indexed by the variant's alternative, so they must follow the order in which
// Command lists its types.
std::string_view command_name(const Command& cmd) {
  static constexpr std::string_view names[] = {
      "Version", "Repl", "Lsp", "Install", "Audit", "Help", "Run", "Check", "Explain", "Worksheet",
      "Search", "Trace", "New", "Doc", "Test", "TestPage", "DocManual", "I18n", "ExerciseStrip",
      "ExercisePlan", "ExerciseReference", "GenSujet", "Seal", "BuildJs", "BuildC", "ShowCore",
      "Clauses", "Consignes", "AnnVariant", "MetamorphSocle", "Metamorph", "AuditBindings", "Fmt",
      "Add", "Update", "Diff", "Publish", "RegistryPage"};
  // Compares only the counts. Two names swapped, or a type inserted at another place than its
  // name, would still compile and give wrong names.
  static_assert(std::size(names) == std::variant_size_v<Command>);
  return names[cmd.index()];
}

}  // namespace zorv::Cli
