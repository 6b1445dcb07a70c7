// The public API of a package: modules, snapshots read from one in-memory compilation, and
// their comparison with the version rules.
#include "packages/api_diff.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <unordered_map>

#include "common/module_tree.h"
#include "common/qname.h"
#include "core/con_key.h"
#include "core/env.h"
#include "elaborator/elaborator.h"
#include "lexer/lexer.h"
#include "packages/deps.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Api_diff {

// Nothing here sorts, so the order by name that the header promises has to come from
// Module_tree::modules.
std::vector<std::string> modules_under(const Syntax_def& syntax, const std::string& dir,
                                       const std::vector<std::string>& excluded) {
  std::vector<std::string> names;
  for (const auto& m : Module_tree::modules([&](const std::string& w) { return Lexer::is_module_name(syntax, w); }, dir,
                                            excluded))
    names.push_back(m.name);
  return names;
}

namespace api_diff_detail {

std::vector<std::string> strs(const std::vector<Sym>& syms) {
  std::vector<std::string> out;
  out.reserve(syms.size());
  for (Sym s : syms) out.push_back(s.str());
  return out;
}

template <typename T>
void sort_by_name(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.name < b.name; });
}

// ---- type normalisation

// The label with every variable "_", quantifier binders dropped and rows without tails.
CoreType erase_vars(const CoreType& t) {
  return std::visit(overloaded{
                        [](const Ty::Var&) { return Core::ty_var(Sym("_")); },
                        [](const Ty::Forall& f) { return erase_vars(f.body); },
                        [](const Ty::Comp& c) {
                          // The row starts empty and receives only the labels, so neither the tail
                          // nor the flag of the original reaches the sort key.
                          CoreEffectRow row;
                          for (const auto& l : c.row.labels) row.labels.push_back(erase_vars(l));
                          return Core::ty(Ty::Comp{std::move(row), erase_vars(c.result)});
                        },
                        [&](const auto&) { return Core::map_ty_parts(erase_vars, t); },
                    },
                    t->desc);
}

// Works from the inside out: map_ty_parts first sorts the rows nested in the parts, then this
// level sorts its own. A row of fewer than two labels has no order to fix.
CoreType sort_rows(const CoreType& t) {
  CoreType inner = Core::map_ty_parts(sort_rows, t);
  const auto* comp = std::get_if<Ty::Comp>(&inner->desc);
  if (!comp || comp->row.labels.size() < 2) return inner;
  std::vector<std::pair<std::string, CoreType>> keyed;
  // The key is the label's printed text with its variables erased, so the names chosen for
  // variables cannot affect the order: "E a" and "E b" share one key. Labels with equal keys keep
  // the order they were written in, because the sort is stable.
  for (const auto& l : comp->row.labels) keyed.emplace_back(Core::pp_ty(erase_vars(l)), l);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Copying the whole row keeps its tail and flag; only the label positions are then overwritten.
  CoreEffectRow row = comp->row;
  for (size_t i = 0; i < keyed.size(); ++i) row.labels[i] = keyed[i].second;
  return Core::ty(Ty::Comp{std::move(row), comp->result});
}

// Renames every variable to $0, $1, ... in the order of first visit.
struct Canon {
  // Shared by the whole walk of one type, so a variable gets the same new name wherever it occurs.
  // A Canon must not be reused for a second type, or its numbering would continue from the first
  // instead of starting at $0.
  std::unordered_map<Sym, Sym> names;
  // The number is the count of names already given: visiting b, a, b yields $0, $1, $0.
  Sym name(Sym v) {
    auto it = names.find(v);
    if (it != names.end()) return it->second;
    Sym fresh("$" + std::to_string(names.size()));
    names.emplace(v, fresh);
    return fresh;
  }
  CoreType go(const CoreType& t) {
    return std::visit(overloaded{
                          [&](const Ty::Lazy& l) { return Core::ty_lazy(go(l.type)); },
                          [&](const Ty::Var& v) { return Core::ty_var(name(v.name)); },
                          [&](const Ty::TApp& a) {
                            // Head and argument are visited in separate statements because C++
                            // leaves the evaluation order of call arguments open. Nested inside
                            // the ty_app call, the two visits could number the variables
                            // differently from one compiler to another.
                            CoreType head = go(a.head);
                            CoreType arg = go(a.arg);
                            return Core::ty_app(head, arg);
                          },
                          [&](const Ty::Dict& d) {
                            std::vector<CoreType> args;
                            for (const auto& x : d.args) args.push_back(go(x));
                            return Core::ty(Ty::Dict{d.iface, std::move(args)});
                          },
                          [&](const Ty::Arrow& a) {
                            // Separate statements for the same reason as in the TApp case:
                            // argument first, then result.
                            CoreType arg = go(a.arg);
                            CoreType result = go(a.result);
                            return Core::ty_arrow(arg, result);
                          },
                          [&](const Ty::Forall& f) {
                            // The body is visited before the binders, so variables are numbered by
                            // their use in the body and not by their place in the binder list. A
                            // binder the body never uses gets its number afterwards.
                            CoreType body = go(f.body);
                            std::vector<Sym> vars;
                            for (Sym v : f.vars) vars.push_back(name(v));
                            return Core::ty(Ty::Forall{std::move(vars), body});
                          },
                          [&](const Ty::Comp& c) {
                            // The result is visited before the row, then the labels in their
                            // sorted order, then the tail. Changing this order would change the
                            // numbers, though not which types are equal as long as both sides go
                            // through the same code. The tail draws from the same name table as
                            // ordinary variables.
                            CoreType result = go(c.result);
                            CoreEffectRow row;
                            for (const auto& l : c.row.labels) row.labels.push_back(go(l));
                            if (c.row.tail) row.tail = name(*c.row.tail);
                            row.flag = c.row.flag;
                            return Core::ty(Ty::Comp{std::move(row), result});
                          },
                          [&](const auto&) { return t; },
                      },
                      t->desc);
  }
};

// ---- snapshot comparison

// Positions of the entries by key; the first of equal keys wins.
template <typename T, typename Key>
std::unordered_map<std::string, size_t> index_of(const std::vector<T>& items, Key key) {
  std::unordered_map<std::string, size_t> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) out.emplace(key(items[i]), i);
  return out;
}

// Gathers the changes in the order they are found. That order matters later: diff uses the
// position as its last tie-break.
struct Collector {
  std::vector<ApiChange> changes;
  void add(Magnitude m, const char* kind, std::string name, std::string detail) {
    changes.push_back({m, kind, std::move(name), std::move(detail)});
  }
};

// Removed (old order), added (new order), then in both (old order).
template <typename T, typename Key, typename Removed, typename Added, typename Both>
void compare_lists(const std::vector<T>& old_items, const std::vector<T>& new_items, Key key, Removed removed,
                   Added added, Both both) {
  // Both lists are indexed by key so that each lookup is a hash probe and not a scan. Items are
  // paired by key alone, so reordering a list is not a change in itself. When keys repeat, every
  // old item is still visited, but each is paired with the first new item of that key.
  auto old_index = index_of(old_items, key);
  auto new_index = index_of(new_items, key);
  for (size_t i = 0; i < old_items.size(); ++i)
    if (!new_index.count(key(old_items[i]))) removed(old_items[i]);
  for (size_t i = 0; i < new_items.size(); ++i)
    if (!old_index.count(key(new_items[i]))) added(new_items[i]);
  for (size_t i = 0; i < old_items.size(); ++i) {
    auto it = new_index.find(key(old_items[i]));
    if (it != new_index.end()) both(old_items[i], new_items[it->second]);
  }
}

std::string type_changed(const CoreType& a, const CoreType& b) {
  return "type changed: " + ty_str(a) + " → " + ty_str(b);
}

void compare_values(Collector& c, const std::vector<ApiValue>& o, const std::vector<ApiValue>& n) {
  compare_lists(
      o, n, [](const ApiValue& v) { return v.name; },
      [&](const ApiValue& v) { c.add(Magnitude::major, "value", v.name, "removed"); },
      [&](const ApiValue& v) { c.add(Magnitude::minor, "value", v.name, "added"); },
      [&](const ApiValue& a, const ApiValue& b) {
        // A missing signature on either side is a major change, even when both sides lack one,
        // since there is then no type to compare.
        if (!a.type || !b.type)
          c.add(Magnitude::major, "value", a.name, "no type signature — cannot verify compatibility");
        else if (!ty_eq(*a.type, *b.type))
          c.add(Magnitude::major, "value", a.name, type_changed(*a.type, *b.type));
      });
}

void compare_types(Collector& c, const std::vector<ApiType>& o, const std::vector<ApiType>& n) {
  compare_lists(
      o, n, [](const ApiType& t) { return t.name; },
      [&](const ApiType& t) { c.add(Magnitude::major, "type", t.name, "removed"); },
      [&](const ApiType& t) { c.add(Magnitude::minor, "type", t.name, "added"); },
      [&](const ApiType& a, const ApiType& b) {
        // A changed parameter count does not end the comparison; the constructor checks below may
        // add further changes for the same type.
        if (a.params.size() != b.params.size())
          c.add(Magnitude::major, "type", a.name,
                strf("arity changed: %zu → %zu parameters", a.params.size(), b.params.size()));
        // The returns here and below let one entry stand for the whole switch between abstract and
        // exposed. Without them, each constructor would be reported as added or removed as well.
        if (a.constructors.empty() && !b.constructors.empty()) {
          c.add(Magnitude::minor, "type", a.name, "constructors are now exposed");
          return;
        }
        if (!a.constructors.empty() && b.constructors.empty()) {
          c.add(Magnitude::major, "type", a.name, "constructors are no longer exposed");
          return;
        }
        auto qualified = [&](const ApiConstructor& k) { return a.name + "." + k.name; };
        // Reached when both sides expose constructors or neither does. Constructors are matched by
        // name, so their order is free, but adding one is as major as removing one.
        compare_lists(
            a.constructors, b.constructors, [](const ApiConstructor& k) { return k.name; },
            [&](const ApiConstructor& k) { c.add(Magnitude::major, "constructor", qualified(k), "removed"); },
            [&](const ApiConstructor& k) { c.add(Magnitude::major, "constructor", qualified(k), "added"); },
            [&](const ApiConstructor& x, const ApiConstructor& y) {
              if (x.existentials != y.existentials || !tys_eq(x.fields, y.fields) ||
                  !tys_eq(x.result_args, y.result_args))
                c.add(Magnitude::major, "constructor", qualified(x), "fields changed");
            });
      });
}

void compare_interfaces(Collector& c, const std::vector<ApiInterface>& o, const std::vector<ApiInterface>& n) {
  compare_lists(
      o, n, [](const ApiInterface& i) { return i.name; },
      [&](const ApiInterface& i) { c.add(Magnitude::major, "interface", i.name, "removed"); },
      [&](const ApiInterface& i) { c.add(Magnitude::minor, "interface", i.name, "added"); },
      [&](const ApiInterface& a, const ApiInterface& b) {
        if (a.params.size() != b.params.size()) c.add(Magnitude::major, "interface", a.name, "parameter count changed");
        // Sorted copies are needed because binary_search requires sorted input; they also make the
        // declared order irrelevant. Going from [Eq, Show] to [Show, Eq] gives no change, while
        // going to [Eq, Ord] gives "added Ord" and "removed Show", both major.
        std::vector<std::string> old_supers = a.superclasses, new_supers = b.superclasses;
        std::sort(old_supers.begin(), old_supers.end());
        std::sort(new_supers.begin(), new_supers.end());
        for (const auto& s : new_supers)
          if (!std::binary_search(old_supers.begin(), old_supers.end(), s))
            c.add(Magnitude::major, "superclass", a.name, "added " + s);
        for (const auto& s : old_supers)
          if (!std::binary_search(new_supers.begin(), new_supers.end(), s))
            c.add(Magnitude::major, "superclass", a.name, "removed " + s);
        auto member = [&](const std::string& m) { return a.name + "." + m; };
        using Family = std::pair<std::string, int>;
        // Families are matched by name, and the number paired with each is its parameter count.
        // Every difference here is major.
        compare_lists(
            a.families, b.families, [](const Family& f) { return f.first; },
            [&](const Family& f) { c.add(Magnitude::major, "family", member(f.first), "removed"); },
            [&](const Family& f) { c.add(Magnitude::major, "family", member(f.first), "added"); },
            [&](const Family& x, const Family& y) {
              if (x.second != y.second) c.add(Magnitude::major, "family", member(x.first), "arity changed");
            });
        compare_lists(
            a.methods, b.methods, [](const ApiMethod& m) { return m.name; },
            [&](const ApiMethod& m) { c.add(Magnitude::major, "method", member(m.name), "removed"); },
            [&](const ApiMethod& m) {
              // A new method is minor only with a default, because implementations that do not
              // define it can then fall back on that default.
              if (m.has_default) c.add(Magnitude::minor, "method", member(m.name), "added (has default)");
              else c.add(Magnitude::major, "method", member(m.name), "added (no default)");
            },
            [&](const ApiMethod& x, const ApiMethod& y) {
              // The three checks are independent, so one method can yield two changes, such as a
              // changed type together with a removed default.
              if (!ty_eq(x.type, y.type)) c.add(Magnitude::major, "method", member(x.name), type_changed(x.type, y.type));
              if (x.has_default && !y.has_default) c.add(Magnitude::major, "method", member(x.name), "default removed");
              if (!x.has_default && y.has_default) c.add(Magnitude::minor, "method", member(x.name), "default added");
            });
      });
}

// Works on its own copy, so the snapshots stay untouched. Arguments are sorted before the
// constraints because the outer sort compares them whenever two constraints name the same
// interface. A context of Show a, Eq a thus equals one of Eq a, Show a.
std::vector<ApiConstraint> constraints_norm(std::vector<ApiConstraint> context) {
  for (auto& [iface, args] : context) std::sort(args.begin(), args.end());
  std::sort(context.begin(), context.end());
  return context;
}

// Instances have no name, so inst_key pairs them. An implementation whose head type changes
// therefore appears as one removed and one added, not as changed. An added one is major when it is
// an orphan and minor otherwise.
void compare_instances(Collector& c, const std::vector<ApiInstance>& o, const std::vector<ApiInstance>& n) {
  compare_lists(
      o, n, inst_key, [&](const ApiInstance& i) { c.add(Magnitude::major, "instance", inst_key(i), "removed"); },
      [&](const ApiInstance& i) {
        if (i.orphan) c.add(Magnitude::major, "instance", inst_key(i), "added (orphan)");
        else c.add(Magnitude::minor, "instance", inst_key(i), "added");
      },
      [&](const ApiInstance& a, const ApiInstance& b) {
        // The key already covers the interface and the set of heads. What is left to compare is
        // the context, in any order, and the full argument types, in order.
        if (constraints_norm(a.context) != constraints_norm(b.context) || !tys_eq(a.args, b.args))
          c.add(Magnitude::major, "instance", inst_key(a), "changed");
      });
}


// Accepts digits only, so signs, blanks and empty text give none. Leading zeros are allowed: "007"
// reads as 7. A number beyond int64_t, such as 9223372036854775808, passes the digit test but is
// refused by from_chars through its error code.
std::optional<int64_t> read_part(std::string_view part) {
  if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace api_diff_detail

using namespace api_diff_detail;

// The dot is part of the prefix, so a name like "Preludes.x" does not match. A name shorter than
// eight characters is compared whole and cannot match either.
bool is_generated(std::string_view name) {
  return name.find('$') != std::string_view::npos || name.substr(0, 8) == "Prelude.";
}

// Each part of the environment may be null; its set then stays empty and snapshot filters nothing
// by it. Value names come from two sources, the bindings of the Prelude groups and the value
// schemes, and the set merges any overlap.
ApiBaseline capture_baseline(const CompileEnv& env) {
  ApiBaseline b;
  if (env.prelude_groups)
    for (const auto& group : *env.prelude_groups)
      for (const auto& binding : group.bindings) b.values.insert(binding.name.str());
  if (env.value_schemes)
    for (const auto& [name, type] : *env.value_schemes) b.values.insert(name.str());
  if (env.data_env)
    for (const auto& [name, keys] : env.data_env->type_constructors) b.types.insert(name.str());
  if (env.iface_env) {
    for (const auto& [name, info] : env.iface_env->interfaces) {
      b.interfaces.insert(name.str());
      // The dictionary type of an interface can also turn up among the data types, so its name is
      // kept for the type filter in snapshot.
      b.dict_types.insert(Con_key::dict_type(name.view()));
    }
    for (const auto& [key, info] : env.iface_env->impls) b.impl_keys.insert(key.str());
  }
  return b;
}

Result<ApiSnapshot, std::vector<Diagnostic>> snapshot(const CompileEnv& env, const ApiBaseline& baseline,
                                                      const std::string& dir, const std::vector<std::string>& modules) {
  // The modules are pulled in by a generated source of one import line each: A and B.C give
  // "import A\nimport B.C\n".
  std::string entry;
  for (const auto& m : modules) entry += "import " + m + "\n";
  Pipeline::Compile_settings settings;
  settings.optimize = false;
  const std::string file = (std::filesystem::path(dir) / "__zorv_apidiff_entry__.zorv").string();
  Pipeline::CompileResult compiled = Pipeline::compile_program(env, file, entry, settings);
  if (!compiled.ok()) {
    // Keeps only real errors for the caller. If no diagnostic counts as an error, the full list is
    // returned, so a failed compilation does not lose its explanation.
    std::vector<Diagnostic> errors;
    for (const auto& d : compiled.error())
      if (Pipeline::is_error(d)) errors.push_back(d);
    return Err(errors.empty() ? compiled.error() : errors);
  }
  const Pipeline::Compiled& program = compiled.value();
  const DataEnv& data = program.data_env;
  // This and the other calls ending in "_of_last" take no program as argument, so they must follow
  // the compilation above with no other compilation in between. The local shared_ptr also keeps
  // the environment alive while iface_env refers to it.
  std::shared_ptr<const IfaceEnv> ifaces = Pipeline::iface_env_of_last();
  const IfaceEnv empty = Core::empty_iface_env();
  const IfaceEnv& iface_env = ifaces ? *ifaces : empty;
  const std::unordered_set<std::string> private_names(Pipeline::private_names_of_last().begin(),
                                                      Pipeline::private_names_of_last().end());
  std::unordered_set<std::string> defaults;
  // Each key has the form interface, dot, method; the interface loop below builds the same text to
  // decide whether a method has a default.
  for (Sym key : Elaborator::interface_default_keys()) defaults.insert(key.str());

  ApiSnapshot snap;
  for (const auto& [name, keys] : data.type_constructors) {
    const std::string& n = name.str();
    // The baseline's dictionary types are skipped as well as its data types, since both appear in
    // type_constructors.
    if (baseline.types.count(n) || baseline.dict_types.count(n) || is_generated(n)) continue;
    ApiType type{n, {}, {}};
    if (const auto* params = data.type_params.find(name)) type.params = strs(*params);
    for (Sym key : keys) {
      const ConstructorInfo* info = data.constructors_by_key.find(key);
      // A key without constructor information is passed over. A type whose keys are all passed
      // over ends up with no constructors, which the comparison treats as abstract.
      if (!info) continue;
      type.constructors.push_back({Con_key::display(key.view()), info->fields, strs(info->existentials),
                                   info->result_args});
    }
    snap.types.push_back(std::move(type));
  }
  for (const auto& [name, info] : iface_env.interfaces) {
    const std::string& n = name.str();
    if (baseline.interfaces.count(n) || is_generated(n)) continue;
    ApiInterface iface{n, strs(info.params), strs(info.superclasses), {}, {}};
    for (const auto& m : info.methods)
      iface.methods.push_back({m.name.str(), m.type, defaults.count(n + "." + m.name.str()) > 0});
    for (const auto& [family, arity] : info.families) iface.families.emplace_back(family.str(), arity);
    snap.interfaces.push_back(std::move(iface));
  }
  // Filled from the snapshot itself, so the loops over types and interfaces must have finished
  // before any implementation is judged.
  std::unordered_set<std::string> own_types, own_ifaces;
  for (const auto& t : snap.types) own_types.insert(t.name);
  for (const auto& i : snap.interfaces) own_ifaces.insert(i.name);
  for (const auto& [key, impl] : iface_env.impls) {
    if (baseline.impl_keys.count(key.str())) continue;
    ApiInstance instance{impl.iface.str(), strs(impl.head_sigs), {}, impl.head_types, false};
    for (const auto& [iface, args] : impl.context) instance.context.emplace_back(iface.str(), strs(args));
    // An implementation is an orphan when neither its interface nor any of its head types was
    // collected above. One for a Prelude interface on a Prelude type is such a case; a single
    // collected head is enough to avoid it.
    bool own = own_ifaces.count(instance.iface) > 0;
    for (const auto& h : instance.heads) own = own || own_types.count(h) > 0;
    instance.orphan = !own;
    snap.instances.push_back(std::move(instance));
  }
  // Top-level bindings, outermost group first; a later binding of a name replaces it. Only
  // the package's own modules count: the loader also binds a module under the short alias
  // of its name, and the program holds the values of the package's dependencies.
  const std::unordered_set<std::string> own_modules(modules.begin(), modules.end());
  // Maps a name to its position in snap.values. The positions hold only while that vector is
  // appended to, so it may be sorted only after the walk.
  std::unordered_map<std::string, size_t> value_at;
  const CoreTerm* at = &program.program;
  // Follows the chain of nested LetTop terms through their bodies and stops at the first term of
  // another kind.
  while (const auto* top = std::get_if<Kind::LetTop>(&(*at)->kind)) {
    for (const auto& group : top->groups)
      for (const auto& binding : group.bindings) {
        const std::string& n = binding.name.str();
        // Passes over Prelude values, private names, interface methods (reported with their
        // interface), generated names, and names whose namespace is not one of the requested
        // modules.
        if (baseline.values.count(n) || private_names.count(n) || iface_env.methods.contains(binding.name) ||
            is_generated(n) || !own_modules.count(Qname::namespace_of(n)))
          continue;
        // When the name is already known, emplace changes nothing and returns the existing
        // position, so the later type overwrites the earlier one in place, even if the later
        // binding has no signature.
        auto [it, fresh] = value_at.emplace(n, snap.values.size());
        if (fresh) snap.values.push_back({n, binding.type});
        else snap.values[it->second].type = binding.type;
      }
    at = &top->body;
  }
  // Instances are left unsorted; compare_instances matches them by key.
  sort_by_name(snap.values);
  sort_by_name(snap.types);
  sort_by_name(snap.interfaces);
  return snap;
}

// Rows must be sorted before variables are renamed, because numbers follow the order of visits.
// The rows {F b, E a} and {E a, F b} both sort to E a, F b and become E $0, F $1. Renamed first,
// the former would be F $0, E $1 and would no longer match. Each call starts with a fresh Canon,
// so numbering begins at $0.
CoreType normalize(const CoreType& t) {
  Canon canon;
  return canon.go(sort_rows(t));
}

bool ty_eq(const CoreType& a, const CoreType& b) { return Core::ty_equal(normalize(a), normalize(b)); }

// Compares position by position, so order matters here, unlike in compare_lists. Two empty lists
// are equal.
bool tys_eq(const std::vector<CoreType>& a, const std::vector<CoreType>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!ty_eq(a[i], b[i])) return false;
  return true;
}

// Prints the form that ty_eq compares, so change messages show $0, $1 and not the variable names
// of the source.
std::string ty_str(const CoreType& t) { return Core::pp_ty(normalize(t)); }

// Sorting the heads makes their order irrelevant: interface Conv with heads Int, Bool gives "Conv
// Bool Int". Without heads the key still ends in the space.
std::string inst_key(const ApiInstance& instance) {
  std::vector<std::string> heads = instance.heads;
  std::sort(heads.begin(), heads.end());
  std::string key = instance.iface + " ";
  for (size_t i = 0; i < heads.size(); ++i) key += (i ? " " : "") + heads[i];
  return key;
}

std::vector<ApiChange> diff(const ApiSnapshot& old_api, const ApiSnapshot& new_api) {
  Collector c;
  compare_values(c, old_api.values, new_api.values);
  compare_types(c, old_api.types, new_api.types);
  compare_interfaces(c, old_api.interfaces, new_api.interfaces);
  compare_instances(c, old_api.instances, new_api.instances);
  // Largest magnitude first, then kind and name; changes equal on those three come in the
  // reverse of the order they were found in.
  std::vector<size_t> order(c.changes.size());
  // Positions are sorted in place of the changes themselves, because the last tie-break needs to
  // know where each change was found.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    const ApiChange& a = c.changes[x];
    const ApiChange& b = c.changes[y];
    if (a.magnitude != b.magnitude) return a.magnitude > b.magnitude;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.name != b.name) return a.name < b.name;
    // No two positions are equal, so the order is total and the result is the same on every run
    // although std::sort is not stable. If one method has "type changed" at position 4 and
    // "default removed" at 5, both major, position 5 comes first.
    return x > y;
  });
  std::vector<ApiChange> out;
  out.reserve(order.size());
  // Moving is possible only now: the comparator reads c.changes, so the sort must be complete
  // before entries are emptied.
  for (size_t i : order) out.push_back(std::move(c.changes[i]));
  return out;
}

// An empty list gives patch, the smallest step. The maximum relies on the enumerators being
// declared from smallest to largest, as do magnitude_le and the sort in diff.
Magnitude magnitude_of(const std::vector<ApiChange>& changes) {
  Magnitude m = Magnitude::patch;
  for (const auto& change : changes) m = std::max(m, change.magnitude);
  return m;
}

bool magnitude_le(Magnitude a, Magnitude b) { return a <= b; }

const char* magnitude_to_string(Magnitude m) {
  switch (m) {
    case Magnitude::patch: return "patch";
    case Magnitude::minor: return "minor";
    case Magnitude::major: return "major";
  }
  return "patch";
}

std::optional<Magnitude> magnitude_of_string(std::string_view text) {
  const char* blanks = " \t\n\r\f\v";
  size_t start = text.find_first_not_of(blanks);
  // Text that is empty or all blanks ends here, so the search from the end below is sure to find a
  // character.
  if (start == std::string_view::npos) return std::nullopt;
  size_t stop = text.find_last_not_of(blanks);
  std::string word(text.substr(start, stop - start + 1));
  // Letters are lowered by hand, so the result does not depend on the locale: " Minor\n" becomes
  // "minor".
  for (char& ch : word)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (word == "patch") return Magnitude::patch;
  if (word == "minor") return Magnitude::minor;
  if (word == "major") return Magnitude::major;
  return std::nullopt;
}

// The first differing part decides, and later parts are not looked at: 1.2.3 to 1.3.0 is minor,
// 1.9.0 to 2.0.0 is major, and 1.2.3 to 1.1.9 gives none because the second part falls.
std::optional<Magnitude> version_jump(std::string_view old_version, std::string_view new_version) {
  auto o = Deps::version_pieces(old_version), n = Deps::version_pieces(new_version);
  // Fills in missing parts with empty text, so a version of fewer than three parts can still be
  // compared.
  auto part = [](const std::vector<std::string_view>& parts, size_t i) { return i < parts.size() ? parts[i] : ""; };
  for (size_t i = 0; i < 3; ++i) {
    int c = Deps::compare_version_pieces(part(o, i), part(n, i));
    if (c > 0) return std::nullopt;
    if (c < 0) return i == 0 ? Magnitude::major : i == 1 ? Magnitude::minor : Magnitude::patch;
  }
  // The first three parts are equal, which is not a step; anything after the third part is
  // ignored.
  return std::nullopt;
}

// Raises the part for the step and resets the parts below it: 1.2.3 becomes 1.2.4, 1.3.0 or 2.0.0.
// Unlike version_jump, it does not fill in missing parts, so "1.2" gives none.
std::optional<std::string> bump(Magnitude m, std::string_view version) {
  auto parts = Deps::version_pieces(version);
  if (parts.size() != 3) return std::nullopt;
  auto major = read_part(parts[0]), minor = read_part(parts[1]), patch = read_part(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  // The largest value a part can hold. Adding one to it would be signed overflow, which is
  // undefined, so each case gives none when the part it raises is already there.
  const int64_t top = std::numeric_limits<int64_t>::max();
  auto text = [](int64_t x) { return std::to_string(x); };
  switch (m) {
    case Magnitude::patch:
      if (*patch == top) return std::nullopt;
      return text(*major) + "." + text(*minor) + "." + text(*patch + 1);
    case Magnitude::minor:
      if (*minor == top) return std::nullopt;
      return text(*major) + "." + text(*minor + 1) + ".0";
    case Magnitude::major:
      if (*major == top) return std::nullopt;
      return text(*major + 1) + ".0.0";
  }
  return std::nullopt;
}

}  // namespace zorv::Api_diff
