// Module import loading: search, reading, parsing, gating, linting, qualification and
// registration of every imported module, then the alias declarations and the facts.
#include "pipeline/import_loader.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/qname.h"
#include "errors/render.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "pipeline/compile.h"
#include "pipeline/surface_lints.h"
#include "spec_block/spec_block.h"
#include "support/failure.h"

namespace zorv::Pipeline {

using namespace Surface;

namespace {

using Decls = std::vector<SurfaceDecl>;
using Diags = std::vector<Diagnostic>;
// Loading appends the qualified declarations to one list, in load order; a failure ends the
// whole call, so what a failed load appended is never read.
using Loaded = Result<std::monostate, Diags>;

// Holds what the latest loading left for the accessors at the end. It is written once a loading
// has succeeded, so a failed call leaves the earlier values. The snapshot is replaced only under
// keep_snapshot and can therefore be older than public_infos.
struct Last_loading {
  std::shared_ptr<const LoaderSnapshot> snapshot;
  std::shared_ptr<const Public_infos> public_infos;
};
Last_loading& last_loading() {
  static Last_loading l;
  return l;
}

// Names in first-seen order without repeats. Membership is a set lookup: a program or
// module of many definitions made a linear search per name quadratic.
struct Loader_unique_names {
  // The set answers membership and the vector keeps the order; add is what keeps the two in step.
  // Adding b, a, b leaves names as b, a.
  Names names;
  std::unordered_set<std::string> seen;
  Loader_unique_names() = default;
  explicit Loader_unique_names(const Names& xs) {
    for (const auto& x : xs) add(x);
  }
  void add(const std::string& x) {
    if (seen.insert(x).second) names.push_back(x);
  }
  bool contains(const std::string& x) const { return seen.count(x) != 0; }
};
// Does the same for a plain Names list by linear search, which suits a list kept in the tables
// without a set beside it.
void push_unique(Names& xs, const std::string& x) {
  if (std::find(xs.begin(), xs.end(), x) == xs.end()) xs.push_back(x);
}
Names dedup(const Names& xs) { return Loader_unique_names(xs).names; }
Names append(Names a, const Names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::string dotted(const std::vector<std::string>& path) { return Qname::path(path); }

// Returns null for an import wrapped in DPub, because it looks at the outermost node and does not
// unwrap. The pointer refers into d and is valid as long as that declaration lives.
const ImportDecl* plain_import(const SurfaceDecl& d) {
  auto* i = std::get_if<DImport>(&d->desc);
  return i ? &i->decl : nullptr;
}

// One call's loader: the tables and what it needs from its caller.
struct Loader {
  // env and opts are references to the caller's objects, so a Loader must not outlive the call
  // that builds it.
  const CompileEnv& env;
  const Import_options& opts;
  std::string root;
  Import_loader_tables t;
  // Modules whose own imports or re-exports are still being loaded. A failed load leaves its entry
  // here, which does no harm because the Loader is dropped with the failed call.
  OrderedMap<std::string, bool> in_progress;

  // A name without a recorded origin counts as its own origin, so callers need no separate case
  // for it.
  std::string origin_qual(const std::string& n) const {
    auto* o = t.origins.find(n);
    return o ? *o : n;
  }
  std::string origin_of_pub(const std::string& q, const std::string& n) const { return origin_qual(Qname::qualify(q, n)); }

  std::vector<std::string> bases(const std::vector<std::string>& path) const {
    return module_search_bases(root, opts.dependency_roots, opts.stdlib_root, path);
  }
  // A source resolver, when there is one, replaces the file system entirely. Without it, the
  // error_code overload makes a failing lookup read as absent instead of throwing.
  bool path_present(const std::string& file) const {
    if (env.source_resolver && *env.source_resolver) return (*env.source_resolver)(file).has_value();
    std::error_code ec;
    return std::filesystem::exists(file, ec);
  }
  bool module_file_exists(const std::vector<std::string>& path) const {
    for (const auto& b : bases(path))
      if (path_present(b + ".zorv") || path_present(b + ".idr")) return true;
    return false;
  }

  // The pair in effect_surface is effects first, operations second; this returns the operations.
  Names ops_republiees(const std::string& q) const {
    auto* e = t.effect_surface.find(q);
    return e ? e->second : Names{};
  }
  // Joins the methods the module declares with those it re-exports, and puts both under q,
  // whichever module they came from.
  Names methodes_transportees(const std::string& q) const {
    auto* m = t.iface_methods.find(q);
    if (!m) return {};
    Names out;
    for (const auto& n : append(m->first, m->second)) out.push_back(Qname::qualify(q, n));
    return out;
  }

  // Goes depth first in source order: load_one loads a module's own imports before it appends that
  // module's declarations, so in out a dependency comes before the module that needs it.
  Loaded load_imports(const Decls& decls, Decls& out) {
    for (const auto& d : decls) {
      const ImportDecl* imp = plain_import(d);
      if (!imp) continue;
      // In the dialect a standard-library import is skipped, unless a file of that name exists in
      // the search bases; then the file is loaded like any other module.
      if (opts.dialect && is_idris_stdlib_import(imp->path) && !module_file_exists(imp->path)) continue;
      if (imp->path.size() == 1 && imp->path[0] == "Prelude") {
        // Prelude has no file to load. A bare import, or one that only hides names, passes here
        // and import_hidden_names picks up the hiding; an alias or an exposing list is an error.
        if (!imp->alias && !imp->exposing) continue;
        return Err(Diags{mk_module_diag(d->span, "prelude_virtual_module", {})});
      }
      auto r = load_one(imp->path, qualifier_of_import(*imp), d->span, out);
      if (!r.ok()) return r;
    }
    return std::monostate{};
  }

  // A module already loaded, seen under another qualifier: facts are copied, aliases asked.
  void reuse(const std::string& name, const std::string& q, const Span& span) {
    // Suppose A.B was first loaded as A.B, exports f, and is now imported as X. X gets its own
    // registration and table entries, the origin of X.f becomes that of A.B.f, and the request (X,
    // A.B) later yields the alias X.f for A.B.f. Nothing is read or parsed again.
    t.seen_pairs.set(name + " " + q, true);
    auto* c = t.canonical.find(name);
    const std::string owner = c ? *c : q;
    auto* pv = t.public_values.find(owner);
    const Names items = pv ? *pv : Names{};
    t.registrations.emplace_back(q, items);
    t.sites.set(q, span);
    if (pv) t.public_values.set(q, items);
    // x points into the very table being written, so the value is copied out before set can add an
    // entry.
    if (auto* x = t.effect_surface.find(owner)) t.effect_surface.set(q, std::pair(*x));
    if (auto* x = t.iface_methods.find(owner)) t.iface_methods.set(q, std::pair(*x));
    if (auto* x = t.public_names.find(owner)) t.public_names.set(q, Names(*x));
    if (auto* x = t.all_names.find(owner)) t.all_names.set(q, Names(*x));
    t.alias_requests.emplace_back(q, owner);
    // Stores the final origin of owner.n and not owner.n itself, so that origin lookups need one
    // step however long the chain of re-exports is.
    for (const auto& n : items) t.origins.set(Qname::qualify(q, n), origin_of_pub(owner, n));
    if (auto f = Type_scope::file_of_module_key(name)) Type_scope::learn_namespace(q, *f);
  }

  // Loads the module at path under qualifier q, or hands over to reuse when it is already loaded.
  // The module enters `loaded` near the end, after its imports and re-exports, so meeting it again
  // in between finds it in in_progress: A importing B importing A stops at the second A with
  // circular_import.
  Loaded load_one(const std::vector<std::string>& path, const std::string& q, const Span& span, Decls& out) {
    const std::string name = dotted(path);
    if (t.loaded.contains(name)) {
      if (!t.seen_pairs.contains(name + " " + q)) reuse(name, q, span);
      return std::monostate{};
    }
    if (in_progress.contains(name)) return Err(Diags{mk_module_diag(span, "circular_import", {{"module", name}})});
    // search: the first readable candidate
    const auto bs = bases(path);
    // Bases are tried in order, and within a base .zorv comes before .idr, which is tried only in
    // the dialect. An .idr file in an earlier base thus wins over a .zorv file in a later one.
    std::optional<std::string> file, raw;
    for (const auto& b : bs) {
      for (const char* ext : {".zorv", ".idr"}) {
        if (std::string(ext) == ".idr" && !opts.dialect) continue;
        if ((raw = read_module_source(env, b + ext))) {
          file = b + ext;
          break;
        }
      }
      if (file) break;
    }
    if (!file) {
      std::string shown;
      for (size_t i = 0; i < bs.size(); ++i) shown += (i ? ", " : "") + Span::display_file(bs[i] + ".zorv");
      return Err(Diags{mk_module_diag(span, "module_not_found", {{"module", name}, {"path", shown}})});
    }
    const bool idr = file->size() > 4 && file->compare(file->size() - 4, 4, ".idr") == 0;
    // reading; the text is what the spec-block extraction leaves, as declaration reuse
    // presents it
    const std::shared_ptr<const SpecBlock> extracted = Spec_block::extract(*raw);
    const std::optional<std::string> blanked = Decl_reuse::blanked_view(*file, extracted->code);
    // A reference to one of the two texts, so blanked and extracted must stay alive while text is
    // used. The same text is registered for rendering and lexed, which keeps spans and shown
    // source in step.
    const std::string& text = blanked ? *blanked : extracted->code;
    errors::Render::register_source(*file, text);
    note_misplaced(*file, {});
    // lexing
    LexResult lexed = Lexer::lex(*env.syntax, *file, text, idr);
    Diags lex_errors, lex_others;
    // Lexical errors end the load before layout and parsing; the other lexer diagnostics are
    // replayed and loading goes on.
    for (const auto& d : lexed.diagnostics) (is_error(d) ? lex_errors : lex_others).push_back(d);
    if (!lex_errors.empty()) return Err(lex_errors);
    replay_warnings(lex_others);
    // layout, parsing
    auto [program, parse_diags] =
        parse_verified(idr ? Parser::idris_options() : ParseOptions{}, Layout::apply(*env.syntax, *lexed.tokens));
    // A file found in any base but the first is marked as library. The mark has to be set before
    // is_user_file is asked below, since that answer decides on linting and on the implicit `pub`.
    const bool first_base = *file == bs[0] + ".zorv" || *file == bs[0] + ".idr";
    if (!first_base) Provenance::mark_library(Sym(*file));
    Diags gated;
    // The full profile drops these three diagnostics and no others; what remains still goes
    // through gate_diags together with the visibility warnings.
    const bool full = env.profile && *env.profile == Profile::full;
    for (const auto& d : parse_diags)
      if (!(full && (d.key == "imperative_full_only" || d.key == "opaque_full_only" || d.key == "foreign_full_only")))
        gated.push_back(d);
    for (auto& d : inert_visibility_warnings(env, *file, program)) gated.push_back(std::move(d));
    if (auto g = gate_diags(gated); !g.ok()) return Err(g.error());
    const bool user_file = Provenance::is_user_file(Sym(*file));
    // Lints are replayed as warnings and do not stop the load. They are given the raw source, not
    // the text left after extraction, and unused definitions are gathered only for files that are
    // not .idr.
    if (opts.lint_user_modules && user_file) {
      Diags lints = Surface_lints::scan(idr, *file, raw, program);
      note_clause_typos(lints);
      replay_warnings(lints);
      if (!idr) add_unused_definitions(*file, Surface_lints::unused_definitions(false, program, lints));
    }
    Decls decls = program.decls;
    // registration of the file and of its per-unit lists
    Type_scope::learn_file(*file, q);
    Type_scope::learn_namespace(q, *file);
    Type_scope::learn_module_key(name, *file);
    for (const auto& qi : direct_import_quals(decls)) Type_scope::learn_import(q, qi);
    // The per-unit lists are filled before the imports load, while registrations is filled after.
    // With A importing B, unit_imports reads A, B but registrations reads B, A. Code that walks
    // either list depends on its own order.
    t.unit_imports.emplace_back(q, direct_import_quals(decls));
    t.unit_hidden.emplace_back(q, import_hidden_names(decls));
    t.unit_exposed.emplace_back(q, import_exposed_names(decls));
    t.unit_sites.emplace_back(q, import_sites(decls));
    // Must be set before load_imports, or a cycle of imports would recurse without end.
    in_progress.set(name, true);
    if (auto imported = load_imports(decls, out); !imported.ok()) return imported;
    // Where visibility does not apply, a user file's declarations all become public by being
    // wrapped. This has to follow the import lists and load_imports above, because plain_import
    // does not see a wrapped import.
    if (!visibility_applies(env) && user_file)
      for (auto& d : decls)
        if (!std::holds_alternative<DPub>(d->desc)) d = mk_decl(DPub{d}, d->span);
    Loader_unique_names own_public_set;
    for (const auto& d : decls)
      if (std::holds_alternative<DPub>(d->desc))
        if (auto n = decl_value_name(d)) own_public_set.add(*n);
    const Names& own_public = own_public_set.names;
    // re-exports
    struct Entry {
      std::string name, source;
      Span span;
    };
    std::vector<Entry> entries;
    Names rx_effects, rx_ops, rx_methods;
    for (const auto& d : decls) {
      auto* ex = std::get_if<DExport>(&d->desc);
      if (!ex) continue;
      const std::string dq = dotted(ex->path);
      Type_scope::learn_import(q, dq);
      // The re-exported module is loaded under its full dotted path. If it was already loaded
      // under another qualifier, reuse copies its facts to dq, so the lookups below find them in
      // either case.
      if (auto r = load_one(ex->path, dq, d->span, out); !r.ok()) return r;
      if (auto* pv = t.public_values.find(dq))
        for (const auto& n : *pv) entries.push_back({n, dq, d->span});
      if (auto* e = t.effect_surface.find(dq)) {
        rx_effects = append(rx_effects, e->first);
        rx_ops = append(rx_ops, e->second);
      }
      if (auto* m = t.iface_methods.find(dq)) rx_methods = append(append(rx_methods, m->first), m->second);
    }
    // Names are compared by origin, not by source. If B and C both pass on D.f, the origins agree
    // and the second is dropped; if B and C each define their own f, the origins B.f and C.f
    // differ and the export is a conflict.
    OrderedMap<std::string, std::pair<std::string, std::string>> sighted;  // name -> origin, source
    std::vector<Entry> accepted;
    for (const auto& e : entries) {
      if (own_public_set.contains(e.name))
        return Err(Diags{mk_module_diag(e.span, "reexport_shadows_local",
                                        {{"name", e.name}, {"module", name}, {"source", e.source}})});
      const std::string o = origin_of_pub(e.source, e.name);
      if (auto* s = sighted.find(e.name)) {
        if (s->first != o)
          return Err(Diags{mk_module_diag(e.span, "reexport_conflict",
                                          {{"name", e.name}, {"first", s->second}, {"second", e.source}})});
        continue;
      }
      sighted.insert(e.name, {o, e.source});
      accepted.push_back(e);
    }
    // what the module publishes
    Names public_values = own_public;
    for (const auto& e : accepted) public_values.push_back(e.name);
    const std::unordered_set<std::string> public_set(public_values.begin(), public_values.end());
    // A module's own public names are their own origin; the re-exported ones below take over the
    // origin of their source.
    for (const auto& n : own_public) t.origins.set(Qname::qualify(q, n), Qname::qualify(q, n));
    for (const auto& e : accepted) {
      t.origins.set(Qname::qualify(q, e.name), origin_of_pub(e.source, e.name));
      // The alias targets the name in the module it was re-exported from, while origins already
      // holds the final definition. alias_decls goes through origins, so the equation refers to
      // that definition directly.
      t.aliases.push_back({Qname::qualify(q, e.name), Qname::qualify(e.source, e.name), e.span, q});
    }
    auto [own_effects, own_ops] = pub_effect_surface(q, decls);
    t.effect_surface.set(q, {dedup(append(own_effects, rx_effects)), dedup(append(own_ops, rx_ops))});
    Loader_unique_names values;
    for (const auto& d : decls) {
      const SurfaceDecl u = unwrap_pub(d);
      // An effect declared without `pub` is private along with all of its operations, which have
      // no declaration of their own to be met by this loop.
      if (auto* e = std::get_if<DEffect>(&u->desc); e && !std::holds_alternative<DPub>(d->desc)) {
        t.private_names.set(Qname::qualify(q, e->decl.name.text), true);
        for (const auto& op : e->decl.ops) t.private_names.set(Qname::qualify(q, op.first), true);
      }
      if (auto n = decl_value_name(d)) {
        values.add(*n);
        if (!public_set.count(*n))
          t.private_names.set(Qname::qualify(q, *n), true);
      }
    }
    // Qualification works on declarations stripped of `pub`, so whatever depends on visibility has
    // to read decls and not this list.
    Decls unwrapped;
    for (const auto& d : decls) unwrapped.push_back(unwrap_pub(d));
    auto qualified = qualify_decls(q, exposing_map_of(unwrapped), unwrapped);
    // A failure to qualify is thrown as an internal error, unlike the failures above, which return
    // diagnostics to the caller.
    if (!qualified.ok()) throw InternalError(qualified.error());
    // final registration
    t.registrations.emplace_back(q, public_values);
    for (const auto& n : owned_value_names(qualified.value())) t.owned_values.emplace_back(n, q);
    Names declared_methods;
    for (const auto& d : unwrapped)
      if (auto* i = std::get_if<DInterface>(&d->desc))
        declared_methods = append(declared_methods, interface_method_names(i->decl.body));
    t.iface_methods.set(q, {declared_methods, dedup(rx_methods)});
    // Everything an importer may list as exposed: global names, effects including re-exported
    // ones, and public values. The list `all` adds the private values, and the difference lets
    // validate_exposing tell a private name from an unknown one.
    Names pub_names = dedup(append(append(module_global_names(decls), dedup(append(own_effects, rx_effects))),
                                   public_values));
    Names all = pub_names;
    for (const auto& v : values.names)
      if (!public_set.count(v)) all.push_back(v);
    t.public_names.set(q, pub_names);
    t.all_names.set(q, all);
    t.public_values.set(q, public_values);
    Names type_names;
    // Only declarations marked `pub` count here, so public_infos lists no private type; the data
    // types recorded further down include private ones.
    for (const auto& d : decls)
      if (auto* p = std::get_if<DPub>(&d->desc)) {
        const SurfaceDecl u = unwrap_pub(p->inner);
        if (auto* x = std::get_if<DData>(&u->desc)) type_names.push_back(x->name.text);
        if (auto* x = std::get_if<DRecord>(&u->desc)) type_names.push_back(x->decl.name.text);
        if (auto* x = std::get_if<DTypeAlias>(&u->desc)) type_names.push_back(x->name.text);
        if (auto* x = std::get_if<DInterface>(&u->desc)) type_names.push_back(x->decl.name.text);
      }
    t.public_infos.emplace_back(name, append(public_values, type_names));
    for (const auto& d : unwrapped)
      if (auto* x = std::get_if<DData>(&d->desc)) {
        t.type_owners.set(x->name.text, q);
        if (x->opaque) push_unique(t.opaque, x->name.text);
      }
    in_progress.erase(name);
    t.loaded.set(name, true);
    // The first qualifier stays the canonical one. reuse copies from the entries under it, so
    // changing it later would detach the module from its tables.
    if (!t.canonical.contains(name)) t.canonical.set(name, q);
    t.seen_pairs.set(name + " " + q, true);
    Diags exposing = validate_exposing(decls);
    if (!exposing.empty()) return Err(exposing);
    out.insert(out.end(), qualified.value().begin(), qualified.value().end());
    return std::monostate{};
  }

  // Relies on public_names, which is filled as modules load, so it must run after load_imports. An
  // import without an entry, such as a skipped standard-library module, is passed over. All bad
  // names are collected, not just the first.
  Diags validate_exposing(const Decls& decls) const {
    Diags out;
    for (const auto& d : decls) {
      const ImportDecl* imp = plain_import(d);
      if (!imp || !imp->exposing) continue;
      const std::string q = qualifier_of_import(*imp);
      auto* pub = t.public_names.find(q);
      if (!pub) continue;
      auto* all = t.all_names.find(q);
      for (const auto& n : *imp->exposing) {
        if (std::find(pub->begin(), pub->end(), n) != pub->end()) continue;
        const bool priv = all && std::find(all->begin(), all->end(), n) != all->end();
        out.push_back(exposing_diag(d->span, priv, n, dotted(imp->path)));
      }
    }
    return out;
  }

  // The signature of the alias's origin (from `t.signatures`), then the equation.
  Decls alias_decls(const Import_alias& a) const {
    const std::string o = origin_qual(a.target);
    const Span at = a.span ? *a.span : Span::none;
    const LocatedName name{a.name, a.span, Binder_origin::written()};
    Decls out;
    if (const SurfaceType* ty = t.signatures.find(o)) out.push_back(mk_decl(DSig{name, *ty}, at));
    out.push_back(mk_decl(DEquation{name, {}, mk_expr(EVar{o}, at)}, at));
    return out;
  }
};

}  // namespace

// Gives one entry per plain import in source order; two imports with the same qualifier give it
// twice.
Names direct_import_quals(const std::vector<SurfaceDecl>& decls) {
  Names out;
  for (const auto& d : decls)
    if (const ImportDecl* i = plain_import(d)) out.push_back(qualifier_of_import(*i));
  return out;
}

Names import_hidden_names(const std::vector<SurfaceDecl>& decls) {
  Names out;
  for (const auto& d : decls)
    if (const ImportDecl* i = plain_import(d); i && i->hiding) {
      // Names hidden from Prelude stay bare, while others are put under the import's qualifier:
      // hiding f from a module imported as X gives X.f.
      const bool prelude = i->path.size() == 1 && i->path[0] == "Prelude";
      for (const auto& n : *i->hiding) out.push_back(prelude ? n : Qname::qualify(qualifier_of_import(*i), n));
    }
  return out;
}

Names import_exposed_names(const std::vector<SurfaceDecl>& decls) {
  Names out;
  for (const auto& d : decls)
    if (const ImportDecl* i = plain_import(d); i && i->exposing)
      for (const auto& n : *i->exposing) out.push_back(Qname::qualify(qualifier_of_import(*i), n));
  return out;
}

// Imports that hide nothing are listed too, with an empty list. The hidden names stay bare here,
// unlike in import_hidden_names.
std::vector<Import_site> import_sites(const std::vector<SurfaceDecl>& decls) {
  std::vector<Import_site> out;
  for (const auto& d : decls)
    if (const ImportDecl* i = plain_import(d))
      out.push_back({qualifier_of_import(*i), d->span, i->hiding ? *i->hiding : Names{}});
  return out;
}

Names owned_value_names(const std::vector<SurfaceDecl>& decls) {
  Loader_unique_names out;
  for (const auto& d : decls) {
    if (auto n = decl_value_name(d)) out.add(*n);
    if (auto* i = std::get_if<DInterface>(&unwrap_pub(d)->desc))
      for (const auto& m : interface_method_names(i->decl.body)) out.add(m);
  }
  // A member is not moved implicitly on return, so without std::move the list would be copied.
  return std::move(out.names);
}

Result<Loaded_imports, std::vector<Diagnostic>> load_imported_modules(const CompileEnv& env, const Import_options& opts,
                                                                      const std::string& source_root,
                                                                      const std::vector<SurfaceDecl>& program) {
  Loader l{env, opts, source_root, {}, {}};
  // A resumed loading works on a copy of the tables, so the shared snapshot stays as it was and
  // can be resumed again. Otherwise the type scope is reset, so that nothing from an earlier
  // loading remains in it.
  if (opts.resume) {
    l.t = opts.resume->tables;
    Type_scope::loader_restore(opts.resume->type_scope, {"", ""});
  } else {
    Type_scope::reset_loader();
  }
  // Registrations are only appended, so entries from this index on belong to the present call.
  const size_t resumed_registrations = l.t.registrations.size();
  Decls decls;
  if (auto loaded = l.load_imports(program, decls); !loaded.ok()) return Err(loaded.error());
  Diags exposing = l.validate_exposing(program);
  if (!exposing.empty()) return Err(exposing);
  auto& t = l.t;
  // The earlier loading may already have turned a short alias into declarations that can't be
  // withdrawn. With Data.List registered before, a new My.List shares the last part List and is
  // refused; in a fresh loading the two would merely get no short alias.
  if (opts.resume) {
    Names before;
    for (size_t i = 0; i < resumed_registrations; ++i) before.push_back(t.registrations[i].first);
    for (size_t i = t.registrations.size(); i-- > resumed_registrations;) {
      const std::string& q = t.registrations[i].first;
      if (std::find(before.begin(), before.end(), q) != before.end()) continue;
      for (const auto& old : before)
        if (old != q && Qname::is_qualified(old) && Qname::bare_of(old) == Qname::bare_of(q))
          return Err(Diags{Diagnostic::make("E0098", "resume_suffix_conflict", Severity::Error, Span::none,
                                            {{"module", q}})});
    }
  }
  auto site_of = [&](const std::string& q) -> std::optional<Span> {
    // Sites are recorded by reuse alone, so a qualifier that came from a first load has none and
    // its aliases carry no span.
    if (auto* s = t.sites.find(q)) return *s;
    return std::nullopt;
  };
  // Counts registrations by the last part of their qualifier. Data.Map alone gives Map.insert as
  // an alias for Data.Map.insert; Data.List and My.List both count under List, making 2, so
  // neither is shortened.
  OrderedMap<std::string, int> last_counts;
  for (const auto& [q, items] : t.registrations) last_counts[Qname::bare_of(q)] += 1;
  for (const auto& [q, items] : t.registrations) {
    const std::string b = Qname::bare_of(q);
    if (!Qname::is_qualified(q) || *last_counts.find(b) > 1) continue;
    for (const auto& n : items) t.aliases.push_back({Qname::qualify(b, n), Qname::qualify(q, n), site_of(q), q});
  }
  for (const auto& [q, owner] : t.alias_requests)
    if (auto* pv = t.public_values.find(owner))
      for (const auto& n : *pv) t.aliases.push_back({Qname::qualify(q, n), Qname::qualify(owner, n), site_of(q), q});
  // duplicates, and those a resumed loading already turned into declarations, go
  std::vector<std::pair<std::string, std::string>> emitted =
      opts.resume ? opts.resume->emitted_aliases : std::vector<std::pair<std::string, std::string>>{};
  // Seeded with the pairs emitted before, because a resumed loading builds its aliases from all
  // registrations again, old ones included. Without this, an old alias would be defined a second
  // time.
  std::set<std::pair<std::string, std::string>> emitted_set(emitted.begin(), emitted.end());
  std::vector<Import_alias> kept;
  // Must run before the alias loop, which looks signatures up and appends its own to decls. The
  // first signature of a name is kept, and those of resumed modules are already in the tables.
  for (const auto& d : decls)
    if (auto* s = std::get_if<DSig>(&d->desc); s && !t.signatures.contains(s->name.text))
      t.signatures.set(s->name.text, s->ty);
  for (const auto& a : t.aliases) {
    std::pair<std::string, std::string> key{a.name, a.target};
    if (!emitted_set.insert(key).second) continue;
    emitted.push_back(key);
    kept.push_back(a);
    for (auto& d : l.alias_decls(a)) decls.push_back(std::move(d));
  }
  // Assigned after the loop because the loop walks t.aliases. On a resume it holds just the
  // aliases made now; the earlier ones live on in `emitted`.
  t.aliases = kept;
  // the facts
  ImportFacts f;
  for (auto it = t.registrations.rbegin(); it != t.registrations.rend(); ++it) f.registered.push_back(it->first);
  // Puts the program first under the empty unit name, then the units from newest to oldest.
  auto program_first = [](const Names& own, const Unit_names& units) {
    Unit_names out{{"", own}};
    for (auto it = units.rbegin(); it != units.rend(); ++it) out.push_back(*it);
    return out;
  };
  f.direct_imports = program_first(direct_import_quals(program), t.unit_imports);
  f.hidden_names = program_first(import_hidden_names(program), t.unit_hidden);
  const Unit_names exposed = program_first(import_exposed_names(program), t.unit_exposed);
  // Each unit's exposed names gathered once: a chain of contexts repeats the same unit name
  // once per level (a session's declarations), and looking them up per entry grew with its square.
  std::unordered_map<std::string, Names> exposed_of;
  for (const auto& [eu, ns] : exposed) {
    Names& into = exposed_of[eu];
    into.insert(into.end(), ns.begin(), ns.end());
  }
  std::unordered_set<std::string> listed;
  for (const auto& [u, imports] : f.direct_imports) {
    listed.insert(u);
    auto own = exposed_of.find(u);
    Names names = own == exposed_of.end() ? Names{} : own->second;
    // A unit sees the names it exposes itself, plus the operations and interface methods of each
    // module it imports directly, even if its import does not list them.
    for (const auto& qi : imports) names = append(append(names, l.ops_republiees(qi)), l.methodes_transportees(qi));
    names = dedup(names);
    if (!names.empty()) f.visible_names.emplace_back(u, names);
  }
  for (const auto& unit_exposed : exposed)
    if (!listed.count(unit_exposed.first) && !unit_exposed.second.empty()) f.visible_names.push_back(unit_exposed);
  f.import_sites.emplace_back("", import_sites(program));
  for (auto it = t.unit_sites.rbegin(); it != t.unit_sites.rend(); ++it) f.import_sites.push_back(*it);
  for (const auto& [ty, q] : t.type_owners) f.type_owners.emplace_back(ty, q);
  f.opaque_types = t.opaque;
  for (const auto& n : owned_value_names(program)) f.owned_values.emplace_back(n, "");
  for (auto it = t.owned_values.rbegin(); it != t.owned_values.rend(); ++it) f.owned_values.push_back(*it);
  for (const auto& a : t.aliases) f.owned_values.emplace_back(a.name, a.qualifier);
  f.aliases = t.aliases;
  // The program's own lists join the tables only after the facts are built; any earlier,
  // program_first would list them twice. A later resume then finds them as those of an older unit.
  t.unit_imports.emplace_back("", direct_import_quals(program));
  t.unit_hidden.emplace_back("", import_hidden_names(program));
  t.unit_exposed.emplace_back("", import_exposed_names(program));
  t.unit_sites.emplace_back("", import_sites(program));
  last_loading().public_infos = std::make_shared<const Public_infos>(t.public_infos);
  last().public_infos = last_loading().public_infos;
  if (opts.keep_snapshot) {
    // Taken last, so that the copied tables include the program's lists and the reduced aliases.
    // The snapshot keeps the program's plain imports and none of its other declarations.
    auto snap = std::make_shared<LoaderSnapshot>();
    snap->tables = t;
    for (const auto& d : program)
      if (plain_import(d)) snap->program_imports.push_back(d);
    snap->emitted_aliases = emitted;
    snap->type_scope = Type_scope::loader_snapshot();
    last_loading().snapshot = snap;
  }
  Names priv;
  for (const auto& [n, _] : t.private_names) priv.push_back(n);
  return Loaded_imports{std::move(decls), std::move(priv), std::move(f)};
}

std::shared_ptr<const LoaderSnapshot> loader_snapshot_of_last() { return last_loading().snapshot; }
// Drops the reference held here; a caller that already holds the snapshot keeps it alive. The
// public infos are untouched.
void clear_loader_snapshot_of_last() { last_loading().snapshot = nullptr; }
std::shared_ptr<const Public_infos> public_infos_of_last_loading() { return last_loading().public_infos; }

}  // namespace zorv::Pipeline
