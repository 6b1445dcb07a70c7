// The data and interface environments: creation, copies and the small readers.
#include "core/env.h"

#include <algorithm>

#include "common/qname.h"
#include "support/overloaded.h"

namespace zorv {
ZORV_SPECIAL_MEMBERS_DEFAULTED(DataEnv)
ZORV_SPECIAL_MEMBERS_DEFAULTED(IfaceEnv)
}  // namespace zorv

namespace zorv::Core {

DataEnv empty_data_env() { return DataEnv{}; }
IfaceEnv empty_iface_env() { return IfaceEnv{}; }
IfaceEnv copy_iface_env(const IfaceEnv& env) { return env; }

void add_constructor_by_name(DataEnv& env, const ConstructorInfo& info) {
  // Keyed by the constructor's bare name: the part of its key after the comma.
  std::string_view key = info.key.view();
  // The last comma counts, so a key "List,Cons" gives "Cons". A key with no comma is used whole.
  size_t comma = key.rfind(',');
  Sym name(comma == std::string_view::npos ? key : key.substr(comma + 1));
  std::vector<ConstructorInfo>& list = env.constructors_by_name[name];
  // Inserting at the front keeps the list newest first, the order cell_constructors passes on to
  // its callers.
  list.insert(list.begin(), info);
}

// Only the by-key table replaces an entry when a key comes again. The other two would gain a
// second entry, so register each constructor once per environment.
void register_constructor(DataEnv& env, const ConstructorInfo& info) {
  add_constructor_by_name(env, info);
  env.constructors_by_key.set(info.key, info);
  env.type_constructors[info.type_name].push_back(info.key);
}

// An unknown name gives an empty list, the same answer as a name whose records all stand for basic
// types.
std::vector<ConstructorInfo> cell_constructors(const DataEnv& env, Sym name) {
  std::vector<ConstructorInfo> out;
  if (const auto* records = env.constructors_by_name.find(name))
    for (const ConstructorInfo& c : *records)
      if (!c.view_type) out.push_back(c);
  return out;
}

// The order of the tests matters: a view type wins over a dictionary, and a dictionary over the
// plain named type.
CoreType con_result_ty(const ConstructorInfo& info) {
  if (info.view_type) return *info.view_type;
  if (info.dict_of) return ty(Ty::Dict{*info.dict_of, info.result_args});
  return ty_apps(ty_named(info.type_name), info.result_args);
}

// Must stay in step with con_result_ty: true just when that function reaches its last case with no
// arguments to apply.
bool con_result_is_bare(const ConstructorInfo& info) {
  return !info.view_type && !info.dict_of && info.result_args.empty();
}

std::string impl_key(std::string_view iface, const std::vector<std::string>& heads) {
  std::string out(iface);
  // This colon is written even when there are no heads. "Show" with heads "List" and "Int" gives
  // "Show:List:Int", and with none "Show:".
  out += ':';
  for (size_t i = 0; i < heads.size(); ++i) {
    if (i) out += ':';
    out += heads[i];
  }
  return out;
}

namespace {

// Appends the signature text of `t` to `out`: one buffer for the whole type and a work
// list instead of recursion, so a type nested n deep costs n steps and no stack. Stops,
// returning false, once `out` passes `limit` bytes.
bool sig_atom(const CoreType& t, std::string& out, size_t limit) {
  struct Item {
    const TypeNode* type;  // nullptr: the separator before an argument
  };
  std::vector<Item> todo{{t.get()}};
  auto push_args = [&todo](const std::vector<CoreType>& args) {
    // The list is a stack, so arguments go on last first, each below its separator. Arguments Int
    // and Char are then written "_Int_Char".
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
      todo.push_back({it->get()});
      todo.push_back({nullptr});
    }
  };
  while (!todo.empty()) {
    // Checked before each piece, so the text can pass the limit by one piece at most before the
    // walk stops. The final return covers the last piece.
    if (out.size() > limit) return false;
    // The pointer is taken out before the pop, since the cases below push onto the same vector.
    const TypeNode* u = todo.back().type;
    todo.pop_back();
    if (!u) {
      out += '_';
      continue;
    }
    std::visit(overloaded{
                   [&](const Ty::Int&) { out += "Int"; },
                   [&](const Ty::Double&) { out += "Double"; },
                   [&](const Ty::Char&) { out += "Char"; },
                   [&](const Ty::String&) { out += "String"; },
                   [&](const Ty::Lazy& x) { todo.push_back({x.type.get()}); },
                   [&](const Ty::Named& x) { out += x.name.view(); },
                   [&](const Ty::Var&) { out += 'v'; },
                   [&](const Ty::TApp&) {
                     // The spine's arguments are held by `t`, which outlives this walk.
                     const TypeNode* head = u;
                     std::vector<const TypeNode*> args;
                     while (const auto* app = std::get_if<Ty::TApp>(&head->desc)) {
                       args.push_back(app->arg.get());
                       head = app->head.get();
                     }
                     for (const TypeNode* a : args) {  // gathered last argument first, as the stack wants
                       todo.push_back({a});
                       todo.push_back({nullptr});
                     }
                     // Pushed last so that it is written first: F applied to Int and then Char
                     // gives "F_Int_Char". The head may itself be a lazy type, which the next step
                     // unwraps.
                     todo.push_back({head});
                   },
                   [&](const Ty::Dict& x) {
                     out += "$Dict_";
                     out += x.iface.view();
                     push_args(x.args);
                   },
                   [&](const Ty::Arrow&) { out += "fun"; },
                   [&](const Ty::Forall&) { out += "forall"; },
                   [&](const Ty::Comp&) { out += "comp"; },
               },
               u->desc);
  }
  return out.size() <= limit;
}

}  // namespace

std::string impl_sig(const CoreType& head_type) {
  // No string is longer than npos, so the optional always holds a value here.
  return *impl_sig_within(head_type, std::string::npos);
}

std::optional<std::string> impl_sig_within(const CoreType& head_type, size_t limit) {
  // Only the outer laziness is removed here; sig_atom unwraps the lazy types inside arguments.
  CoreType t = strip_lazy(head_type);
  if (std::holds_alternative<Ty::Var>(t->desc)) return "_";
  if (std::holds_alternative<Ty::Arrow>(t->desc)) return "->";
  auto [head, args] = ty_spine(t);
  std::string out = std::visit(overloaded{
                                   [](const Ty::Int&) -> std::string { return "Int"; },
                                   [](const Ty::Double&) -> std::string { return "Double"; },
                                   [](const Ty::Char&) -> std::string { return "Char"; },
                                   [](const Ty::String&) -> std::string { return "String"; },
                                   [](const Ty::Named& x) { return x.name.str(); },
                                   [](const auto&) -> std::string { return "_"; },
                               },
                               head->desc);
  // Arguments that are all variables add nothing to the text: List of a variable is "List", but
  // List of Int is "List_Int". One other argument brings them all in, so Pair of a variable and
  // Int is "Pair_v_Int".
  bool all_vars = true;
  for (const CoreType& a : args) all_vars = all_vars && std::holds_alternative<Ty::Var>(a->desc);
  if (!args.empty() && !all_vars)
    for (const CoreType& a : args) {
      out += '_';
      // The whole text so far is passed on, so the limit also counts the head and the earlier
      // arguments.
      if (!sig_atom(a, out, limit)) return std::nullopt;
    }
  // Needed for a head whose own name passes the limit when no argument was written, as sig_atom
  // has not run then.
  if (out.size() > limit) return std::nullopt;
  return out;
}

// Works in two passes per head: a cheap try at the short limit, then one at the length of the
// longest key. A result does not promise that an implementation exists, only that no head was
// ruled out by its length.
std::optional<std::vector<std::string>> impl_sigs_keyed(const IfaceEnv& env, const std::vector<CoreType>& heads) {
  // Most heads are short: the keys are measured only for a head past this.
  constexpr size_t short_sig = 256;
  std::optional<size_t> longest;
  std::vector<std::string> sigs;
  sigs.reserve(heads.size());
  for (const CoreType& h : heads) {
    std::optional<std::string> sig = impl_sig_within(h, short_sig);
    if (!sig) {
      // Measured at most once per call, however many heads are long.
      if (!longest) {
        // With no implementations this stays 0, so a head past the short limit ends the search.
        longest = 0;
        for (const auto& [key, impl] : env.impls) longest = std::max(*longest, key.size());
      }
      // A key also holds the interface name and its colons, so a head text longer than the longest
      // key cannot be part of one.
      sig = impl_sig_within(h, *longest);
      if (!sig) return std::nullopt;
    }
    sigs.push_back(std::move(*sig));
  }
  return sigs;
}

OrderedMap<Sym, Sym> binding_homes(const IfaceEnv& env) {
  OrderedMap<Sym, Sym> homes;
  for (const auto& [key, impl] : env.impls)
    if (!impl.origin.empty()) homes.set(impl.dict_name, impl.origin);
  // Runs second, so a default replaces an implementation's entry if both have the same name.
  for (const auto& [name, origin] : env.library_defaults)
    if (!origin.empty()) homes.set(name, origin);
  return homes;
}

// Bindings with an empty origin are not in the table, so their namespace is read from the name
// itself.
std::string binding_namespace(const OrderedMap<Sym, Sym>& homes, Sym name) {
  if (const Sym* home = homes.find(name)) return home->str();
  return Qname::namespace_of(name.view());
}

ScopeTables scope_tables(const DataEnv& data, const IfaceEnv& ifaces) {
  return ScopeTables{
      [&data](Sym type) -> std::optional<Positions> {
        // An absent type gives nothing, which differs from a type entered with an empty position
        // list. The positions are copied out, so the answer does not point into the table.
        const Positions* p = data.type_scope_params.find(type);
        return p ? std::optional<Positions>(*p) : std::nullopt;
      },
      [&ifaces](Sym effect) -> std::optional<Positions> {
        const Positions* p = ifaces.effect_scope_params.find(effect);
        return p ? std::optional<Positions>(*p) : std::nullopt;
      },
  };
}

ScopeTables empty_scope_tables() {
  auto nothing = [](Sym) -> std::optional<Positions> { return std::nullopt; };
  return ScopeTables{nothing, nothing};
}

}  // namespace zorv::Core
