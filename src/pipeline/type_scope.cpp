// Type-name scope facts and the loader tables behind them.
#include "pipeline/type_scope.h"

#include <algorithm>
#include <optional>
#include <set>

#include "common/qname.h"
#include "core/core_type.h"
#include "elaborator/elaborator.h"
#include "pipeline/decl_reuse.h"
#include "support/ordered_map.h"

namespace zorv::Type_scope {

// Works out, for each file of a compilation, which type names it can write and which identity each
// one stands for. The learn_ functions first fill one process-wide set of loader tables with
// files, namespaces, module keys and imports; compute then reads those tables together with the
// declarations and builds a TypeScopeFacts, which install hands to Name_scope and Core. The tables
// must therefore be filled before compute runs. A snapshot and restore pair carries the tables
// from one run to another, and seen_from lets facts computed for one file serve a second one.
ZORV_SPECIAL_MEMBERS_DEFAULTED(TypeScopeFacts)

using namespace Surface;

namespace {

// ns_of_file and file_of_ns are written by separate calls and need not mirror each other: several
// files may share a namespace, while file_of_ns keeps just the file learned last for it.
struct Loader_tables {
  OrderedMap<std::string, std::string> ns_of_file;
  OrderedMap<std::string, std::string> file_of_ns;
  OrderedMap<std::string, std::string> file_of_key;
  Pairs imports_of_ns;  // insertion order; lookups read it newest first
};

// One table set for the whole process, built on first use; everything below reads or changes this
// same object, so a result depends on what was learned before the call.
Loader_tables& loader() {
  static Loader_tables t;
  return t;
}

// A key learned twice keeps its latest value.
void put(OrderedMap<std::string, std::string>& m, const std::string& k, const std::string& v) {
  if (auto* x = m.find(k))
    *x = v;
  else
    m.insert(k, v);
}

// Reads the first entry for the namespace and stops, so a second entry under the same key would
// have no effect. A namespace without an entry gives an empty list.
std::vector<std::string> lookup_all(const Imports& imports, const std::string& ns) {
  for (const auto& [k, v] : imports)
    if (k == ns) return v;
  return {};
}

// The namespaces of a module's surface, each visited once.
void visit_surface(const std::string& module, std::set<std::string>& seen, std::vector<std::string>& out) {
  // A module with no known file adds nothing, and its imports are not followed.
  auto* file = loader().file_of_ns.find(module);
  if (!file) return;
  std::string n = ns_of_file(*file);
  // Marking the namespace before descending is what ends the recursion when modules import each
  // other in a cycle.
  if (!seen.insert(n).second) return;
  out.push_back(n);
  const Pairs& imps = loader().imports_of_ns;
  // Newest import first, depth first: if A imports B and then C, and neither imports anything, the
  // result is A, C, B.
  for (auto it = imps.rbegin(); it != imps.rend(); ++it)
    if (it->first == n) visit_surface(it->second, seen, out);
}

std::vector<std::string> surface_namespaces(const std::string& module) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  visit_surface(module, seen, out);
  return out;
}

// The qualifier used for a file's types: its namespace, or else the file name without directory
// and last extension. "src/list.x" without a namespace gives "list"; a name whose only dot comes
// first, such as ".x", is kept whole.
std::string unit_name(const std::string& file) {
  std::string n = ns_of_file(file);
  if (!n.empty()) return n;
  size_t slash = file.rfind('/');
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  size_t dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::string decl_file(const SurfaceDecl& d) { return d->span.file.str(); }

}  // namespace

void reset_loader() { loader() = Loader_tables{}; }
void learn_file(const std::string& file, const std::string& ns) { put(loader().ns_of_file, file, ns); }
void learn_namespace(const std::string& ns, const std::string& file) { put(loader().file_of_ns, ns, file); }
void learn_module_key(const std::string& key, const std::string& file) { put(loader().file_of_key, key, file); }
void learn_import(const std::string& ns, const std::string& module) { loader().imports_of_ns.emplace_back(ns, module); }

std::optional<std::string> file_of_module_key(const std::string& key) {
  if (auto* f = loader().file_of_key.find(key)) return *f;
  return std::nullopt;
}
std::optional<std::string> file_of_namespace(const std::string& ns) {
  if (auto* f = loader().file_of_ns.find(ns)) return *f;
  return std::nullopt;
}

// An unknown file and a file learned with an empty namespace both give the empty string, so
// callers cannot tell them apart.
std::string ns_of_file(const std::string& file) {
  auto* n = loader().ns_of_file.find(file);
  return n ? *n : std::string();
}

// The file's own namespace comes first, then the surface of each import in turn. Each surface is
// walked with its own visited set, so a namespace reached through two imports is listed twice.
std::vector<std::string> units_reached(const Imports& imports, const std::string& file) {
  std::string n = ns_of_file(file);
  std::vector<std::string> out{n};
  for (const auto& m : lookup_all(imports, n))
    for (auto& x : surface_namespaces(m)) out.push_back(std::move(x));
  return out;
}

// Compares namespaces, not paths: two files with the same namespace reach each other without an
// import, and so do two files that both have none.
bool file_reaches(const Imports& imports, const std::string& file, const std::string& other) {
  auto reached = units_reached(imports, file);
  return std::find(reached.begin(), reached.end(), ns_of_file(other)) != reached.end();
}

LoaderSnapshot loader_snapshot() {
  LoaderSnapshot s;
  for (const auto& [k, v] : loader().ns_of_file) s.ns_of_file.emplace_back(k, v);
  for (const auto& [k, v] : loader().file_of_ns) s.file_of_ns.emplace_back(k, v);
  for (const auto& [k, v] : loader().file_of_key) s.file_of_key.emplace_back(k, v);
  s.imports_of_ns = loader().imports_of_ns;
  return s;
}

// Replaces whatever the tables held. The second file of the pair then gets the namespace of the
// first, if that one has an entry; the other tables go on naming the first file.
void loader_restore(const LoaderSnapshot& snap, const std::pair<std::string, std::string>& files) {
  reset_loader();
  for (const auto& [k, v] : snap.ns_of_file) learn_file(k, v);
  for (const auto& [k, v] : snap.file_of_ns) learn_namespace(k, v);
  for (const auto& [k, v] : snap.file_of_key) learn_module_key(k, v);
  // Assigned whole rather than merged, which keeps the insertion order that visit_surface depends
  // on.
  loader().imports_of_ns = snap.imports_of_ns;
  // The string is copied because n points into the very table that learn_file may insert into.
  if (auto* n = loader().ns_of_file.find(files.first)) learn_file(files.second, std::string(*n));
}

// One path per module key, so a file known under two keys appears twice.
std::vector<std::string> loader_files(const LoaderSnapshot& snap) {
  std::vector<std::string> out;
  for (const auto& kv : snap.file_of_key) out.push_back(kv.second);
  return out;
}

// Gives the target file everything the source file sees. The source's own entries stay, and the
// facts not keyed by a viewing file, such as type homes and disputed names, are carried over
// unchanged.
TypeScopeFacts seen_from(const TypeScopeFacts& facts, const std::string& source, const std::string& target) {
  TypeScopeFacts out = facts;
  // Each copy is placed right after its original, so the target's entries have the same relative
  // order as the source's. The retarget lambdas take the entry by value and leave the original
  // alone.
  auto rekey = [&](auto& list, auto file_of, auto retarget) {
    std::decay_t<decltype(list)> copy;
    for (const auto& e : list) {
      copy.push_back(e);
      if (file_of(e) == source) copy.push_back(retarget(e));
    }
    list = std::move(copy);
  };
  rekey(out.type_identities, [](const auto& e) { return std::get<0>(e); },
        [&](auto e) { std::get<0>(e) = target; return e; });
  rekey(out.hidden, [](const auto& e) { return e.unit; }, [&](auto e) { e.unit = target; return e; });
  rekey(out.captures, [](const auto& e) { return e.file; }, [&](auto e) { e.file = target; return e; });
  rekey(out.scope.visible_interfaces, [](const auto& e) { return e.first; },
        [&](auto e) { e.first = target; return e; });
  rekey(out.scope.reachable_units, [](const auto& e) { return e.first; },
        [&](auto e) { e.first = target; return e; });
  auto& files = out.scope.controlled_units;
  if (std::find(files.begin(), files.end(), source) != files.end()) files.insert(files.begin(), target);
  return out;
}

// Expects preamble_files to be sorted, since membership is tested by binary search. The unit file
// is always described, even when it declares nothing.
TypeScopeFacts compute(const Base_types& base, const Imports& imports, const Imports& hidings,
                       const std::string& unit_file, const std::vector<std::string>& preamble_files,
                       const Record_fields& records, const std::vector<SurfaceDecl>& decls) {
  auto is_preamble = [&](const std::string& f) {
    return std::binary_search(preamble_files.begin(), preamble_files.end(), f);
  };
  // 1. what the declarations declare
  Pairs types, aliases, interfaces;
  for (const auto& d : decls) {
    if (auto* x = std::get_if<DData>(&d->desc)) types.emplace_back(decl_file(d), x->name.text);
    if (auto* x = std::get_if<DRecord>(&d->desc)) types.emplace_back(decl_file(d), x->decl.name.text);
    const SurfaceDecl u = Decl_reuse::unwrap_pub(d);
    if (auto* x = std::get_if<DTypeAlias>(&u->desc)) aliases.emplace_back(decl_file(d), x->name.text);
    if (auto* x = std::get_if<DInterface>(&u->desc)) interfaces.emplace_back(decl_file(d), x->decl.name.text);
  }
  const auto builtins = Elaborator::builtin_type_homes();
  // 2-3. claims and identities
  std::set<std::string> base_names, builtin_names;
  for (const auto& b : base) base_names.insert(b.first);
  for (const auto& b : builtins) builtin_names.insert(b.first.str());
  OrderedMap<std::string, int> claims;
  for (const auto& t : types) {
    if (auto* c = claims.find(t.second))
      ++*c;
    else
      claims.insert(t.second, 1);
  }
  // Counts the declarations of a name, plus one if it is also a base or built-in type; being both
  // still adds one.
  auto claimed = [&](const std::string& t) {
    auto* c = claims.find(t);
    return (c ? *c : 0) + (base_names.count(t) || builtin_names.count(t) ? 1 : 0);
  };
  // A name with a single claim is its own identity; a contested one is qualified by its unit. If
  // the files of units A and B both declare T, the count is 2 and the identities are A.T and B.T.
  // One declaration of a base type's name also makes 2, so it is qualified while the base type
  // keeps the bare name.
  auto identity = [&](const std::string& file, const std::string& t) {
    return claimed(t) <= 1 ? t : Qname::qualify(unit_name(file), t);
  };
  // 4. what a namespace declares
  auto types_of_ns = [&](const std::string& n) {
    Pairs out;
    for (const auto& [f, t] : types)
      if (ns_of_file(f) == n) out.emplace_back(t, identity(f, t));
    return out;
  };
  // Preamble entries are left out because every file receives them directly, whatever it imports.
  auto names_of_ns = [&](const Pairs& entries, const std::string& n) {
    std::vector<std::string> out;
    for (const auto& [f, t] : entries)
      if (ns_of_file(f) == n && !is_preamble(f)) out.push_back(t);
    return out;
  };
  // Applies f to each namespace the module's surface reaches and joins the results in surface
  // order; the element type is taken from what f returns.
  auto surface_of = [&](const std::string& m, auto f) {
    std::vector<typename decltype(f(std::string()))::value_type> out;
    for (const auto& n : surface_namespaces(m))
      for (auto& x : f(n)) out.push_back(std::move(x));
    return out;
  };

  std::vector<std::string> files{unit_file};
  // Declarations made up without a place (alias declarations) describe no file. Those of a
  // file come together: a declaration of the file just seen is passed by its name's symbol.
  std::optional<Sym> seen;
  for (const auto& d : decls) {
    if (d->span.file == Span::none.file || (seen && d->span.file == *seen)) continue;
    seen = d->span.file;
    if (std::find(files.begin(), files.end(), decl_file(d)) == files.end()) files.push_back(decl_file(d));
  }

  TypeScopeFacts facts;
  auto& ids = facts.type_identities;
  std::vector<Name_scope::Hidden_name> hidden;
  std::vector<Capture> captures;
  Pairs visible, reached;
  for (const std::string& f : files) {
    const std::string n = ns_of_file(f);
    auto add = [&](const std::string& name, const std::string& id) { ids.emplace_back(f, name, id); };
    for (const auto& r : units_reached(imports, f)) reached.emplace_back(f, r);
    for (const auto& [tf, t] : types)
      if (is_preamble(tf)) add(t, identity(tf, t));
    for (const auto& [iff, i] : interfaces)
      if (is_preamble(iff) || iff == f) visible.emplace_back(f, i);
    // hidings of the namespace: bare, and qualified ones under the longest import
    const auto my_imports = lookup_all(imports, n);
    // A hiding without a namespace applies to Prelude names; a qualified one applies to a single
    // import.
    std::set<std::string> bare_hidden;
    std::vector<std::pair<std::string, std::string>> qual_hidden;
    for (const auto& h : lookup_all(hidings, n)) {
      if (!Qname::namespace_dot(h)) {
        bare_hidden.insert(h);
        continue;
      }
      // With imports A and A.B, hiding A.B.T is recorded as T under A.B, not as B.T under A. A
      // hiding that fits no import is dropped.
      std::optional<std::pair<std::string, std::string>> best;
      for (const auto& m : my_imports)
        if (auto rest = Qname::under(m, h); rest && (!best || m.size() > best->first.size())) best = {{m, *rest}};
      if (best) qual_hidden.push_back(*best);
    }
    // Prelude types
    for (const auto& [t, cons] : base) {
      // Hiding removes just the bare spelling: the name is recorded as hidden, and the
      // Prelude-qualified form below is added either way.
      if (bare_hidden.count(t))
        hidden.push_back({f, t, std::nullopt, "Prelude"});
      else
        add(t, t);
      add("Prelude." + t, t);
      for (const auto& c : cons)
        if (bare_hidden.count(c)) hidden.push_back({f, c, t, "Prelude"});
    }
    // imported modules
    std::vector<std::string> reached_aliases;
    for (const auto& m : my_imports) {
      std::set<std::string> rem;
      for (const auto& [hm, r] : qual_hidden)
        if (hm == m) rem.insert(r);
      auto mfile = loader().file_of_ns.find(m);
      if (!mfile) continue;
      auto al = surface_of(m, [&](const std::string& x) { return names_of_ns(aliases, x); });
      // Inserted at the front, so aliases of later imports come before those of earlier ones.
      reached_aliases.insert(reached_aliases.begin(), al.begin(), al.end());
      for (auto& i : surface_of(m, [&](const std::string& x) { return names_of_ns(interfaces, x); }))
        visible.emplace_back(f, i);
      const std::string last = Qname::bare_of(m);
      // Types reached through the module's own imports are qualified by the module imported here,
      // not by the namespace declaring them. For an import Data.Map, a type T can be written T,
      // Data.Map.T or Map.T.
      for (const auto& [t, id] : surface_of(m, types_of_ns)) {
        if (rem.count(t)) {
          hidden.push_back({f, t, std::nullopt, m});
        } else {
          // A plain reference, because a lambda cannot capture a structured binding before C++20.
          const std::string& type_name = t;
          bool own = std::any_of(types.begin(), types.end(),
                                 [&](const auto& e) { return e.first == f && e.second == type_name; });
          // Records that an imported type takes over the bare name of a base type in this file. A
          // declaration of that name in the file itself rules this out.
          if (base_names.count(t) && !own) captures.push_back({f, t, n, id});
          add(t, id);
        }
        add(Qname::qualify(m, t), id);
        add(Qname::qualify(last, t), id);
      }
      // A hidden name may be a constructor as well as a type, so the data declarations in the
      // module's own file are searched too. The entry carries the identity of the type owning the
      // constructor.
      if (!rem.empty())
        for (const auto& d : decls) {
          auto* dd = std::get_if<DData>(&d->desc);
          if (!dd || decl_file(d) != *mfile) continue;
          for (const auto& c : dd->cons)
            if (rem.count(c.name.text)) hidden.push_back({f, c.name.text, identity(*mfile, dd->name.text), m});
        }
    }
    // built-in types
    for (const auto& [bt, home] : builtins) {
      // A built-in type is visible in its home file and in files importing that module directly;
      // when no file is known for the home key, it is skipped.
      auto hfile = file_of_module_key(home.str());
      if (!hfile) continue;
      const std::string t = bt.str();
      if (*hfile == f) {
        add(t, t);
        add(Qname::qualify(unit_name(f), t), t);
        if (!n.empty()) add(Qname::qualify(Qname::bare_of(n), t), t);
      }
      for (const auto& m : my_imports)
        if (auto mf = loader().file_of_ns.find(m); mf && *mf == *hfile) {
          add(t, t);
          add(Qname::qualify(m, t), t);
          add(Qname::qualify(Qname::bare_of(m), t), t);
        }
    }
    // own types
    for (const auto& [tf, t] : types)
      if (tf == f) add(t, identity(f, t));
    for (const auto& [tf, t] : types)
      if (tf == f) {
        add(Qname::qualify(unit_name(f), t), identity(f, t));
        // Without a namespace there is no last component to qualify with, and the unit name above
        // already covers the file.
        if (!n.empty()) add(Qname::qualify(Qname::bare_of(n), t), identity(f, t));
      }
    // aliases
    std::vector<std::string> all_aliases;
    for (const auto& [af, a] : aliases)
      if (af == f || is_preamble(af)) all_aliases.push_back(a);
    all_aliases.insert(all_aliases.end(), reached_aliases.begin(), reached_aliases.end());
    for (const auto& a : all_aliases) {
      // A name this file already has wins over an alias, so a type hides an alias of the same
      // name. The test also sees aliases added by this loop, so a repeated one is entered once.
      bool known = std::any_of(ids.begin(), ids.end(),
                               [&](const auto& e) { return std::get<0>(e) == f && std::get<1>(e) == a; });
      if (!known) add(a, a);
    }
  }
  // 6. disputed names
  for (const auto& [t, c] : claims)
    if (claimed(t) > 1) facts.disputed.push_back(t);
  // 7. assembly
  auto key_of = [&](const std::string& file) {
    for (const auto& [k, v] : loader().file_of_key)
      if (v == file) return k;
    return std::string();
  };
  // These four lists end up with the last found entry first, while type_identities stays in the
  // order it was built.
  std::reverse(hidden.begin(), hidden.end());
  std::reverse(captures.begin(), captures.end());
  std::reverse(visible.begin(), visible.end());
  std::reverse(reached.begin(), reached.end());
  facts.hidden = std::move(hidden);
  facts.captures = std::move(captures);
  auto& s = facts.scope;
  s.controlled_units = files;
  for (const auto& [f, t] : types)
    if (!is_preamble(f)) s.type_homes.emplace_back(t, key_of(f));
  for (const auto& [f, t] : aliases)
    if (!is_preamble(f)) s.type_homes.emplace_back(t, key_of(f));
  for (const auto& [f, t] : types)
    if (!is_preamble(f)) s.identity_homes.emplace_back(identity(f, t), key_of(f));
  for (const auto& [f, i] : interfaces)
    if (!is_preamble(f)) s.interface_homes.emplace_back(i, key_of(f));
  s.visible_interfaces = std::move(visible);
  s.reachable_units = std::move(reached);
  // Record fields are keyed by the type name as written plus the field, and map to the identity,
  // so records of the same name in two files yield equal keys with different identities.
  for (const auto& [f, t, fields] : records)
    for (const auto& fld : fields) s.field_types.emplace_back(Qname::qualify(t, fld), identity(f, t));
  // The empty module name stands for the unit being compiled.
  s.module_units.emplace_back("", unit_file);
  for (const auto& [ns, f] : loader().file_of_ns) s.module_units.emplace_back(ns, f);
  for (const auto& [ns, f] : loader().file_of_ns) s.qualifier_modules.emplace_back(ns, key_of(f));
  return facts;
}

// The captures come from the argument and not from facts.captures, so the caller decides which
// ones take effect.
void install(const TypeScopeFacts& facts, const std::vector<std::string>& private_names,
             const std::vector<Name_scope::Type_capture>& captures) {
  Name_scope::set_type_identities(facts.type_identities);
  Name_scope::set_scope_facts(facts.scope);
  Name_scope::set_private_names(private_names);
  Name_scope::set_hidden_names(facts.hidden);
  Name_scope::set_type_captures(captures);
  Core::set_disputed_type_names(facts.disputed);
}

}  // namespace zorv::Type_scope
