// args-dump WORDS...: how the command line parses. Prints "command: Case field=value ..."
// (or "error: " and the error text's first line), one "option: name=value" per option
// that is set, then "role: file|dir|none PATH". Strings are printed quoted, absent values
// as "none", lists in brackets.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/settings.h"
#include "multi_program.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace args_dump_tool {

using namespace zorv;
using namespace zorv::Cli;

namespace {

// Parses the command line given as words and prints the outcome as text. Everything is appended to
// this one string and written out once at the end, so the order of the calls is the output format.
// The entry point adds the command or the error, then the options that are set, then the project
// role. For a command, fields visits the variant and calls field for each listed member, and the
// overload chosen by the member's type decides how the value looks.
std::string out;

// The leading space lets fields follow the command name and each other without a separator. Pass a
// std::string: a bare literal would pick the bool overload, since a pointer converts to bool by a
// standard conversion, which ranks above a user-defined one.
void field(const char* name, const std::string& v) { out += strf(" %s=%s", name, zorv::quoted(v).c_str()); }
void field(const char* name, bool v) { out += strf(" %s=%s", name, v ? "true" : "false"); }
// The cast matches %lld on platforms where int64_t is long. A plain int argument would not
// compile, being equally close to bool and int64_t.
void field(const char* name, int64_t v) { out += strf(" %s=%lld", name, static_cast<long long>(v)); }
void field(const char* name, const std::vector<std::string>& v) {
  std::string items;
  // The comma goes before each item but the first, so an empty list prints as [].
  for (size_t i = 0; i < v.size(); ++i) items += (i ? "," : "") + zorv::quoted(v[i]);
  out += strf(" %s=[%s]", name, items.c_str());
}
template <typename T>
void field(const char* name, const std::optional<T>& v) {
  // This call sees only the overloads declared above it, because those further down are not in the
  // namespace of their argument types. An optional of a type handled below needs an overload of
  // its own, as DependencySpec has.
  if (v) field(name, *v);
  else out += strf(" %s=none", name);
}
void field(const char* name, const DependencySpec& d) {
  // Indexed by the enum's numeric value, so the names must stay in the order of
  // DependencySpec::Kind, with one entry for each kind.
  static const char* kinds[] = {"registry", "git-tag", "git-rev", "path"};
  out += strf(" %s=%s:%s", name, kinds[static_cast<int>(d.kind)], zorv::quoted(d.where).c_str());
  // The reference is added only when there is one, so its absence shows as a missing @ part and
  // not as empty quotes.
  if (!d.reference.empty()) out += "@" + zorv::quoted(d.reference);
}
void field(const char* name, const UpdateTarget& t) {
  // The same rule as for the kinds above: the order must match UpdateTarget::Kind.
  static const char* kinds[] = {"newest", "version", "tag", "rev"};
  out += strf(" %s=%s", name, kinds[static_cast<int>(t.kind)]);
  // Newest carries no value, so it prints as the bare word; the other kinds print as in
  // version:"1.2".
  if (t.kind != UpdateTarget::Kind::Newest) out += ":" + zorv::quoted(t.value);
}
// Preferred to the template above because a non-template wins when both match equally well. It
// prints the kind and reference but leaves out where, unlike the overload for a plain
// DependencySpec.
void field(const char* name, const std::optional<DependencySpec>& d) {
  if (!d) out += strf(" %s=none", name);
  else out += strf(" %s=%s:%s", name, d->kind == DependencySpec::Kind::Git_tag ? "tag" : "rev", zorv::quoted(d->reference).c_str());
}

void fields(const Command& cmd) {
  // The lambda for the exact command type wins over the generic one at the end. That last one
  // accepts whatever is not listed, so a command type added without a lambda still compiles and
  // prints its name with no fields.
  std::visit(overloaded{
                 [](const Cmd::Run& c) { field("path", c.path); },
                 [](const Cmd::Check& c) { field("path", c.path); },
                 [](const Cmd::Explain& c) { field("code", c.code); },
                 [](const Cmd::Worksheet& c) { field("path", c.path), field("update", c.update); },
                 [](const Cmd::Search& c) {
                   // The comma operator evaluates from left to right, which fixes the order of the
                   // fields in the output.
                   field("query", c.query), field("all", c.all), field("limit", c.limit), field("root", c.root),
                       field("no_stdlib", c.no_stdlib);
                 },
                 [](const Cmd::Trace& c) {
                   field("expr", c.expr), field("full", c.full), field("on", c.on), field("calls", c.calls),
                       field("in", c.in), field("sugar", c.sugar), field("mark", c.mark);
                 },
                 [](const Cmd::New& c) { field("name", c.name); },
                 [](const Cmd::Doc& c) {
                   field("file", c.file), field("html", c.html), field("out", c.out), field("site", c.site),
                       field("root", c.root), field("all", c.all), field("exclude", c.exclude),
                       field("list_symbols", c.list_symbols);
                 },
                 [](const Cmd::Test& c) { field("path", c.path), field("against", c.against), field("function", c.function); },
                 [](const Cmd::TestPage& c) { field("page", c.page), field("promote", c.promote); },
                 [](const Cmd::DocManual& c) {
                   field("root", c.root), field("out", c.out), field("update_translations", c.update_translations);
                 },
                 [](const Cmd::I18n& c) { field("action", c.action), field("lang", c.lang), field("all", c.all); },
                 [](const Cmd::ExerciseStrip& c) { field("path", c.path), field("out", c.out), field("audit", c.audit); },
                 [](const Cmd::ExercisePlan& c) { field("path", c.path); },
                 [](const Cmd::ExerciseReference& c) { field("path", c.path), field("out", c.out); },
                 [](const Cmd::GenSujet& c) { field("dir", c.dir), field("out", c.out); },
                 [](const Cmd::Seal& c) {
                   // with, reveal and out exist here as members of the command and also among the
                   // general options, which get lines of their own further down; the dump shows
                   // both places.
                   field("test_file", c.test_file), field("with", c.with), field("reveal", c.reveal), field("out", c.out);
                 },
                 [](const Cmd::BuildJs& c) { field("path", c.path); },
                 [](const Cmd::BuildC& c) { field("path", c.path); },
                 [](const Cmd::ShowCore& c) { field("path", c.path); },
                 [](const Cmd::Clauses& c) { field("path", c.path), field("function", c.function); },
                 [](const Cmd::Consignes& c) { field("target", c.target), field("function", c.function); },
                 [](const Cmd::AnnVariant& c) { field("path", c.path); },
                 [](const Cmd::MetamorphSocle& c) { field("subject", c.subject), field("mode", c.mode); },
                 [](const Cmd::Metamorph& c) {
                   field("path", c.path), field("only", c.only), field("budget", c.budget), field("verbose", c.verbose);
                 },
                 [](const Cmd::AuditBindings& c) { field("path", c.path), field("reachable_effect_ops", c.reachable_effect_ops); },
                 [](const Cmd::Fmt& c) { field("path", c.path), field("write", c.write); },
                 [](const Cmd::Add& c) { field("local_name", c.local_name), field("source", c.source); },
                 [](const Cmd::Update& c) { field("name", c.name), field("target", c.target); },
                 [](const Cmd::Diff& c) { field("old", c.old_), field("new", c.new_), field("require", c.require); },
                 [](const Cmd::Publish& c) {
                   field("url", c.url), field("reference", c.reference), field("allow_dirty", c.allow_dirty);
                 },
                 [](const Cmd::RegistryPage& c) { field("out", c.out); },
                 [](const auto&) {},
             },
             cmd);
}

template <typename T>
void option(const char* name, const std::optional<T>& v) {
  // An unset option prints nothing, whereas an unset field prints none.
  if (!v) return;
  out += strf("option: %s=", name);
  // Must be if constexpr: std::to_string has no overload for a string, so the other branch would
  // not compile for one. Types other than std::string have to be numeric.
  if constexpr (std::is_same_v<T, std::string>) out += zorv::quoted(*v);
  else out += std::to_string(*v);
  out += "\n";
}

}  // namespace

ZORV_TOOL_MAIN("args-dump", argc, argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  // The options come back beside the command result, not inside it, so they are printed even when
  // the command is refused.
  auto [parsed, o] = parse_args(words);
  if (parsed.ok()) {
    out += "command: " + std::string(command_name(parsed.value()));
    fields(parsed.value());
    out += "\n";
  } else {
    const std::string& e = parsed.error();
    // Without a newline, find returns npos and substr keeps the whole text.
    out += "error: " + e.substr(0, e.find('\n')) + "\n";
  }
  option("lang", o.lang), option("profile", o.profile), option("opt", o.opt), option("detail", o.detail);
  option("config", o.config), option("against", o.against), option("function", o.function);
  option("budget_steps", o.budget_steps), option("budget_ms", o.budget_ms), option("max_depth", o.max_depth);
  option("tests", o.tests), option("seed", o.seed);
  // Plain flags have no unset state, so they are printed only when true.
  if (o.report_steps) out += "option: report_steps=true\n";
  if (o.no_warn_self_read) out += "option: no_warn_self_read=true\n";
  // One line for each value, in order, so a repeated option stays visible as such.
  for (const auto& w : o.with) out += "option: with=" + zorv::quoted(w) + "\n";
  option("reveal", o.reveal), option("out", o.out);
  if (o.json) out += "option: json=true\n";
  option("prior_languages", o.prior_languages);
  // value() may be read only after ok(), so a refused command line gets no role and prints none,
  // as does a command that has no role.
  auto role = parsed.ok() ? project_role(parsed.value()) : std::nullopt;
  if (!role) out += "role: none\n";
  else out += strf("role: %s %s\n", role->kind == Project_role::Kind::File ? "file" : "dir", role->path.c_str());
  // Nothing here clears out, so the text is right for one run per process.
  std::fputs(out.c_str(), stdout);
  return 0;
}

}  // namespace args_dump_tool
