// Linking with a reference world: stubs, signature checks, data-type merging, world holes.
#include "pipeline/linked.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/dict_resolve.h"
#include "pipeline/pipeline.h"
#include "support/overloaded.h"

namespace zorv::Linked {

namespace {

// Null means that the world failed to compile and the variant holds its diagnostics instead. The
// pointer does not own the world, so c must outlive it.
const CompiledWorld* world_of(const ReferenceWorld::Compiled& c) {
  if (auto* w = std::get_if<std::shared_ptr<const CompiledWorld>>(&c)) return w->get();
  return nullptr;
}

// Peels lambdas and annotations in any nesting and asks whether a hole is left. A function of two
// arguments whose body is a hole counts as bodyless; one that returns its argument does not.
bool bodyless(const CoreTerm& t) {
  CoreTerm cur = t;
  for (;;) {
    if (auto* l = std::get_if<Kind::Lam>(&cur->kind))
      cur = l->body;
    else if (auto* a = std::get_if<Kind::Annot>(&cur->kind))
      cur = a->term;
    else
      return std::holds_alternative<Kind::Hole>(cur->kind);
  }
}

// name is the binding as the program writes it; export_name is the same binding under the world's
// main qualifier, the form in which exports are searched.
struct Stub {
  Sym name;
  std::string export_name;
};

// The stub a group stands for: one binding, bodyless, named under a world prefix.
std::optional<Stub> stub_of(const ReferenceWorld& world, const BindingGroup& g) {
  // link reads bindings[0] of a stub's group without a check of its own and relies on this size
  // test.
  if (g.bindings.size() != 1 || !bodyless(g.bindings[0].rhs)) return std::nullopt;
  std::optional<std::string> e = export_name(world, g.bindings[0].name.view());
  if (!e) return std::nullopt;
  return Stub{g.bindings[0].name, *e};
}

// Renames type variables by order of first appearance, so that types differing only in variable
// names become equal: a -> b -> a and x -> y -> x both become v0 -> v1 -> v0. One map serves the
// whole type, so an instance must not be shared between the two types compared.
struct Ty_canonizer {
  std::unordered_map<Sym, Sym> names;

  Sym rename(Sym v) {
    auto it = names.find(v);
    if (it != names.end()) return it->second;
    // The number is the map's size before the insertion, so the first variable becomes v0, the
    // second v1.
    Sym fresh("v" + std::to_string(names.size()));
    names.emplace(v, fresh);
    return fresh;
  }

  std::vector<CoreType> all(const std::vector<CoreType>& ts) {
    std::vector<CoreType> out;
    for (const CoreType& t : ts) out.push_back(go(t));
    return out;
  }

  CoreType go(const CoreType& t) {
    return std::visit(
        overloaded{
            [&](const Ty::Int&) { return t; },
            [&](const Ty::Double&) { return t; },
            [&](const Ty::Char&) { return t; },
            [&](const Ty::String&) { return t; },
            [&](const Ty::Named&) { return t; },
            [&](const Ty::Lazy& x) { return Core::ty(Ty::Lazy{go(x.type)}); },
            [&](const Ty::Var& x) { return Core::ty(Ty::Var{rename(x.name)}); },
            [&](const Ty::TApp& x) {
              // The visiting order decides the numbering; separate statements fix it as head, then
              // argument.
              CoreType head = go(x.head);
              CoreType arg = go(x.arg);
              return Core::ty(Ty::TApp{head, arg});
            },
            [&](const Ty::Dict& x) { return Core::ty(Ty::Dict{x.iface, all(x.args)}); },
            [&](const Ty::Arrow& x) {
              CoreType arg = go(x.arg);
              CoreType result = go(x.result);
              return Core::ty(Ty::Arrow{arg, result});
            },
            [&](const Ty::Forall& x) {
              std::vector<Sym> vars;
              // Bound variables are numbered in their listed order before the body. Listing the
              // same two variables the other way round therefore gives another numbering, and the
              // types do not compare equal.
              for (Sym v : x.vars) vars.push_back(rename(v));
              return Core::ty(Ty::Forall{std::move(vars), go(x.body)});
            },
            [&](const Ty::Comp& x) {
              // Labels are numbered first, then the tail, then the result. A row without a tail
              // stays without one, and the flag is carried over unchanged.
              CoreEffectRow row{all(x.row.labels), std::nullopt, x.row.flag};
              if (x.row.tail) row.tail = rename(*x.row.tail);
              CoreType result = go(x.result);
              return Core::ty(Ty::Comp{std::move(row), result});
            },
        },
        t->desc);
  }
};

bool types_equal(const std::vector<CoreType>& a, const std::vector<CoreType>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!Core::ty_equal(a[i], b[i])) return false;
  return true;
}

// Compares parameters and types as they are stored, without ty_canon, so agreement here is
// stricter than for signatures: the same constructor written with other variable names does not
// agree.
bool constructors_agree(const ConstructorInfo& a, const ConstructorInfo& b) {
  return a.type_params == b.type_params && types_equal(a.fields, b.fields) &&
         types_equal(a.constraints, b.constraints) && a.existentials == b.existentials &&
         types_equal(a.result_args, b.result_args);
}

// Takes its list by value, so sorting leaves the order stored in the data environment alone.
std::vector<Sym> sorted_keys(std::vector<Sym> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

std::vector<std::string> prefixes(const ReferenceWorld& world) {
  // The trailing dot keeps a world W from claiming names such as Wide.f.
  std::vector<std::string> out{world.qualifier + "."};
  for (const std::string& a : world.alias_qualifiers) out.push_back(a + ".");
  return out;
}

// Maps a name under the main or an alias qualifier to its main form. With qualifier W and alias X,
// both W.f and X.f give W.f, while Y.f gives nothing.
std::optional<std::string> export_name(const ReferenceWorld& world, std::string_view name) {
  for (const std::string& p : prefixes(world))
    if (name.starts_with(p)) return world.qualifier + "." + std::string(name.substr(p.size()));
  return std::nullopt;
}

// Each call starts a new numbering at v0, which is what makes two separately canonized types
// comparable.
CoreType ty_canon(const CoreType& t) {
  Ty_canonizer c;
  return c.go(t);
}

Diagnostic diag(const std::optional<Span>& span, std::string key, Slots slots) {
  return Pipeline::mk_module_diag(span, std::move(key), std::move(slots));
}

// Adds the world's data types to the program's and reports every type that both define
// differently. Types are copied as the loop goes, so program may already have gained some when
// errors are returned.
Result<void, std::vector<Diagnostic>> merge_data(const std::string& qualifier, const Type_span& type_span,
                                                 DataEnv& program, const CompiledWorld& world) {
  std::vector<Diagnostic> diags;
  const DataEnv& w = *world.data_env;
  for (const auto& [type, keys] : w.type_constructors) {
    if (w.bare_keyed_types.contains(type)) continue;
    const std::vector<Sym>* own = program.type_constructors.find(type);
    // A type unknown to the program is taken over whole: its keys, its parameter tables where
    // present, and its constructors.
    if (!own) {
      program.type_constructors.set(type, keys);
      if (const auto* p = w.type_params.find(type)) program.type_params.set(type, *p);
      if (const auto* k = w.type_param_kinds.find(type)) program.type_param_kinds.set(type, *k);
      if (const auto* s = w.type_scope_params.find(type)) program.type_scope_params.set(type, *s);
      for (Sym key : keys)
        if (const ConstructorInfo* c = w.constructors_by_key.find(key)) program.constructors_by_key.set(key, *c);
      continue;
    }
    // The key sets are compared without regard to order, then the constructors key by key. A key
    // missing on either side makes the types differ.
    bool same = sorted_keys(*own) == sorted_keys(keys);
    for (size_t i = 0; same && i < keys.size(); ++i) {
      const ConstructorInfo* mine = program.constructors_by_key.find(keys[i]);
      const ConstructorInfo* theirs = w.constructors_by_key.find(keys[i]);
      same = mine && theirs && constructors_agree(*mine, *theirs);
    }
    if (!same) diags.push_back(diag(type_span(type), "reference_type_differs", {{"ns", qualifier}, {"type", type.str()}}));
  }
  if (!diags.empty()) return Err(std::move(diags));
  return {};
}

Result<CoreTerm, std::vector<Diagnostic>> link(const ReferenceWorld& world, DataEnv& program_data,
                                               const std::vector<Top_type>& top_types, const Type_span& type_span,
                                               const CoreTerm& program) {
  // A program that is no top-level let, or has no stubs, comes back unchanged, without the world's
  // compiled form being asked for.
  auto* top = std::get_if<Kind::LetTop>(&program->kind);
  if (!top) return program;
  std::vector<std::optional<Stub>> stubs;
  bool any = false;
  for (const BindingGroup& g : top->groups) {
    stubs.push_back(stub_of(world, g));
    any = any || stubs.back().has_value();
  }
  if (!any) return program;

  const ReferenceWorld::Compiled& compiled = world.compiled();
  const CompiledWorld* w = world_of(compiled);
  if (!w) return Err(std::get<std::vector<Diagnostic>>(compiled));

  std::unordered_set<Sym> exported;
  for (const auto& [name, type] : w->exports) exported.insert(name);

  std::vector<Diagnostic> diags;
  // Differing signatures are all gathered and returned before merge_data runs, so in that case
  // program_data is not modified. A stub with no export, or no known type in the program, is not
  // compared.
  for (const std::optional<Stub>& s : stubs) {
    if (!s) continue;
    const CoreType* theirs = nullptr;
    for (const auto& [name, type] : w->exports)
      if (name.view() == s->export_name) {
        theirs = &type;
        break;
      }
    const CoreType* mine = nullptr;
    for (const Top_type& t : top_types)
      if (t.name == s->name) {
        mine = &t.type;
        break;
      }
    if (theirs && mine && !Core::ty_equal(ty_canon(*theirs), ty_canon(*mine)))
      diags.push_back(diag(std::nullopt, "reference_signature_differs",
                           {{"name", s->name.str()}, {"world", Core::pp_ty(*theirs)}, {"program", Core::pp_ty(*mine)}}));
  }
  if (!diags.empty()) return Err(std::move(diags));

  Result<void, std::vector<Diagnostic>> merged = merge_data(world.qualifier, type_span, program_data, *w);
  if (!merged) return Err(std::move(merged).error());

  // The world's groups come first, ahead of the program's groups that refer to them.
  std::vector<BindingGroup> groups = w->groups;
  for (size_t i = 0; i < top->groups.size(); ++i) {
    const BindingGroup& g = top->groups[i];
    const std::optional<Stub>& s = stubs[i];
    // With W exporting f, a stub W.f is dropped because the world's group already defines it, and
    // a stub X.f under alias X becomes a binding to W.f. A stub the world does not export stays as
    // it was, hole included.
    if (!s || !exported.count(Sym(s->export_name))) {
      groups.push_back(g);
      continue;
    }
    if (s->name.view() == s->export_name) continue;
    const CoreBinding& b = g.bindings[0];
    CoreTerm alias = Core::mk(Kind::Var{Sym(s->export_name)}, b.rhs->span);
    groups.push_back(BindingGroup{false, {CoreBinding{b.name, b.type, alias}}});
  }
  return make_rc<TermNode>(Kind::LetTop{std::move(groups), top->body}, program->span, program->node_type);
}

// Fills the holes that stand under heads named by the world, using the world's interface
// environment and not the program's. The program comes back unchanged if there are no such holes,
// none of them is pending, or the world did not compile.
CoreTerm resolve_holes(const ReferenceWorld& world, const std::vector<std::pair<int64_t, CoreType>>& pending,
                       const CoreTerm& program) {
  std::set<int64_t> holes = Dict_resolve::holes_under_heads(
      [&world](Sym head) { return export_name(world, head.view()).has_value(); }, program);
  if (holes.empty()) return program;
  const CompiledWorld* w = world_of(world.compiled());
  if (!w) return program;
  Dict_resolve::ResolveInput in;
  // pending may also list holes that belong to the program itself; these are left out here and
  // stay unresolved.
  for (const auto& p : pending)
    if (holes.count(p.first)) in.holes.push_back(p);
  if (in.holes.empty()) return program;
  return Dict_resolve::resolve(*w->iface_env, in, program).first;
}

}  // namespace zorv::Linked
