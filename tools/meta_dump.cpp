// meta-dump FILE: what the metamorphic harness's walker sees of FILE once parsed and
// fixity-resolved (against the Prelude found on disk): every expression site (its top-level
// declaration, enclosing span, form and span), the spans making up each outermost call, the
// named occurrences, the members of namespace blocks, and the type variables written in
// value positions with the names bound there. Spans are "line:col-col" without the file.
// `meta-dump candidates FILE [--make]` prints instead the family's candidates in run order
// (priority and label; the finders' not-applicable lines where they print them) and, with
// --make, what each maker gives: its failure reason, or the variant's text, whether it reads
// back as the tree its maker built, and the relations it is judged by.
// Exit status: 0 when FILE parses, 1 when it does not (its diagnostics' spans and keys on
// standard output), 2 on bad usage or an unreadable file. Built with the tests.
#include <cstdio>
#include <string>
#include <unordered_set>
#include <variant>

#include "metamorph/compile.h"
#include "metamorph/meta_family.h"
#include "metamorph/meta_walk.h"
#include "metamorph/splice.h"
#include "multi_program.h"
#include "tool_env.h"

namespace meta_dump_tool {

namespace {

using namespace zorv;

void line(const std::string& s) { std::fputs((s + "\n").c_str(), stdout); }

std::string form_of(const Surface::SurfaceExpr& e) {
  return std::visit([](const auto& x) { return std::string(std::decay_t<decltype(x)>::tag); },
                    static_cast<const Surface::ExprDesc::Base&>(e->desc));
}

void dump(const Surface::SurfaceProgram& p) {
  const std::vector<Meta_walk::Expr_site> sites = Meta_walk::exprs(p);
  line("-- expressions (declaration, enclosing, form, span)");
  // A call is dumped at its outermost application: one that is no other's function part.
  std::unordered_set<const void*> inner_apps;
  for (const Meta_walk::Expr_site& s : sites) {
    const std::string decl = s.decl < 0 ? "entry" : "d" + std::to_string(s.decl);
    const std::string enclosing = s.enclosing ? Metamorph::pp_span(*s.enclosing) : "-";
    line(decl + " " + enclosing + " " + form_of(s.expr) + " " + Metamorph::pp_span(s.expr->span));
    if (const auto* app = std::get_if<Surface::EApp>(&s.expr->desc)) inner_apps.insert(app->fn.get());
  }
  line("-- calls");
  for (const Meta_walk::Expr_site& s : sites) {
    if (!std::holds_alternative<Surface::EApp>(s.expr->desc) || inner_apps.count(s.expr.get())) continue;
    std::string text = Metamorph::pp_span(s.expr->span) + ":";
    for (const Span& node : Meta_walk::call_nodes(s.expr)) text += " " + Metamorph::pp_span(node);
    line(text);
  }
  line("-- occurrences");
  for (const Meta_walk::Occurrence& o : Meta_walk::occurrences(p))
    line(o.name + (o.constructor ? " constructor " : " value ") + (o.binding ? "binding " : "use ") +
         Metamorph::pp_span(o.span));
  line("-- namespace members");
  for (const std::string& m : Meta_walk::namespace_members(p)) line(m);
  line("-- signature type variables");
  const Meta_walk::Signature_tyvars tyvars = Meta_walk::signature_tyvars(p);
  for (const auto& [name, span] : tyvars.occurrences) line(name + " " + Metamorph::pp_span(span));
  std::string bound = "bound:";
  for (const std::string& b : tyvars.bound) bound += " " + b;
  line(bound);
}

void dump_candidates(const CompileEnv& env, const std::string& file, const std::string& text,
                     const Surface::SurfaceProgram& p, bool make) {
  auto seed = std::make_shared<Meta_family::Seed>();
  seed->env = &env;
  seed->file = file;
  seed->source = Metamorph::blanched(text);
  seed->program = p;
  for (const Diagnostic& d : Metamorph::diagnostics(env, file, text)) seed->primaries.push_back(d.primary.span);
  line("-- candidates (priority label)");
  for (const Meta_family::MetaCandidate& c : Meta_family::gather(seed, {})) {
    line(std::to_string(c.priority) + " " + c.label());
    if (!make) continue;
    std::fflush(stdout);
    auto made = c.make();
    if (!made.ok()) {
      line("  échec : " + made.error());
      continue;
    }
    const Meta_variant::MetaVariant& v = made.value();
    std::vector<Metamorph::SourceEdit> edits;
    for (const auto& e : v.edits) edits.push_back(e.edit);
    const std::string variant = Metamorph::splice(seed->source, edits);
    size_t start = 0;
    while (start < variant.size()) {
      size_t end = variant.find('\n', start);
      if (end == std::string::npos) end = variant.size();
      line("  | " + variant.substr(start, end - start));
      start = end + 1;
    }
    std::string relations;
    for (auto r : v.relations) relations += " " + std::string(Meta_variant::relation_name(r));
    line(std::string("  fidèle : ") + (Metamorph::faithful(env, file, v.tree, variant) ? "oui" : "NON") +
         " · relations :" + relations);
  }
}

}  // namespace

ZORV_TOOL_MAIN("meta-dump", argc, argv) {
  const bool candidates = argc >= 3 && std::string(argv[1]) == "candidates";
  const bool make = candidates && argc == 4 && std::string(argv[3]) == "--make";
  if (candidates ? (argc != 3 && !make) : argc != 2) {
    std::fprintf(stderr, "usage: meta-dump FILE | meta-dump candidates FILE [--make]\n");
    return 2;
  }
  const std::string file = argv[candidates ? 2 : 1];
  auto prepared = Tool_env::prepare("meta-dump", file);
  if (!prepared) return 2;
  const auto& [env, text] = *prepared;
  auto parsed = Metamorph::parse_resolved(env, file, text);
  if (!parsed.ok()) {
    for (const Diagnostic& d : parsed.error()) line(Metamorph::pp_span(d.primary.span) + " " + d.code + "." + d.key);
    return 1;
  }
  if (candidates) dump_candidates(env, file, text, parsed.value(), make);
  else dump(parsed.value());
  return 0;
}

}  // namespace meta_dump_tool
