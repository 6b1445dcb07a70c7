// The data and interface environments that elaboration produces beside the Core program,
// the constructor record every reader shares, and the small operations that read or name
// things in them.
//
// Every table is an OrderedMap: a replaced value keeps its key's position and a copy keeps
// the order, because instance choice and first-candidate rules read the tables in order.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/span.h"
#include "core/core_type.h"
#include "support/ordered_map.h"
#include "support/out_of_line.h"
#include "support/sym.h"

namespace zorv {

// One constructor of a data type (or of an interface's dictionary record).
struct ConstructorInfo {
  Sym type_name;
  Sym key;                              // Con_key
  std::vector<Sym> type_params;         // the parameters of the constructor's result
  std::vector<CoreType> fields;         // declared argument types, in order
  std::vector<CoreType> constraints;    // dictionary types of its constraints, placed first
  std::vector<Sym> existentials;        // variables its result does not determine
  std::vector<CoreType> result_args;    // one Var per parameter for an ordinary constructor
  std::optional<Sym> dict_of;           // the interface of a "$MkDict_" constructor
  std::optional<CoreType> view_type;    // the basic type a Prelude view declaration stands for
};

// Kinds: the number of type arguments each parameter still accepts.
using ParamKinds = std::vector<int>;
using Positions = std::vector<int>;

struct DataEnv {
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(DataEnv)

  // 0: by bare name; several entries per name (one per declaring type), newest first.
  OrderedMap<Sym, std::vector<ConstructorInfo>> constructors_by_name;
  // 1: by constructor key.
  OrderedMap<Sym, ConstructorInfo> constructors_by_key;
  // 2: the types whose constructors have bare keys (a set).
  OrderedMap<Sym, bool> bare_keyed_types;
  // 3: a type's constructor keys in declaration order.
  OrderedMap<Sym, std::vector<Sym>> type_constructors;
  // 4: a type's parameter names.
  OrderedMap<Sym, std::vector<Sym>> type_params;
  // 5: constructor name -> the incoming type the unit declared again (dropping it).
  OrderedMap<Sym, Sym> redeclared_constructors;
  // 6: type name -> the span of its declaration (or of the replacing declaration).
  OrderedMap<Sym, Span> type_decls;
  // 7: constructor name -> the replaced type it mentions, for which it was hidden.
  OrderedMap<Sym, Sym> hidden_constructors;
  // 8: type name -> one kind per parameter.
  OrderedMap<Sym, ParamKinds> type_param_kinds;
  // 9: type name -> positions of its scope (region) parameters.
  OrderedMap<Sym, Positions> type_scope_params;
};

struct MethodEntry {
  Sym name;
  CoreType type;
  std::optional<Sym> extra;  // always left absent by interface elaboration
  int index = 0;             // position among the interface's method signatures
};

struct InterfaceInfo {
  Sym name;
  std::vector<Sym> params;
  std::vector<Sym> superclasses;  // interface names only
  std::vector<MethodEntry> methods;
  std::vector<std::pair<Sym, int>> families;  // associated type families without a definition, with arity
  std::vector<std::pair<Sym, int>> effects;   // associated effects without a definition, with arity
  // Per superclass, its arguments as written when each is a plain variable (a parameter of
  // this interface); empty when not known.
  std::vector<std::vector<Sym>> superclass_args = {};
};

struct ImplInfo {
  Sym iface;
  std::vector<Sym> head_sigs;  // Core::impl_sig of each head
  Sym dict_name;
  bool overrides = false;  // replaces an implementation of the same key from before the unit
  std::vector<std::pair<Sym, std::vector<Sym>>> context;  // (interface, variables of its arguments)
  std::vector<CoreType> head_types;
  Sym origin;  // the defining library module; empty for the program's own
  std::vector<std::pair<Sym, CoreType>> family_eqs;
  std::vector<std::pair<Sym, std::vector<CoreType>>> effect_rows;
};

struct IfaceEnv {
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(IfaceEnv)

  // 0: interface name -> record.
  OrderedMap<Sym, InterfaceInfo> interfaces;
  // 1: Core::impl_key -> record.
  OrderedMap<Sym, ImplInfo> impls;
  // 2: method name -> interface name.
  OrderedMap<Sym, Sym> methods;
  // 3: a constrained binding or constructor -> (interface, dictionary parameter) per
  // constraint after superclass expansion, in order.
  OrderedMap<Sym, std::vector<std::pair<Sym, Sym>>> constraints;
  // 4: implementation key -> the replaced type that hid it.
  OrderedMap<Sym, Sym> hidden_impls;
  // 5: overriding dictionary ("...$ovr") -> the dictionary it replaces.
  OrderedMap<Sym, Sym> overrides;
  // 6: default-method binding -> its non-empty origin.
  OrderedMap<Sym, Sym> library_defaults;
  // 7: interface name -> one kind per parameter.
  OrderedMap<Sym, ParamKinds> iface_param_kinds;
  // 8: effect name -> positions of its scope parameters.
  OrderedMap<Sym, Positions> effect_scope_params;
};

// Lookups of the scope-parameter positions of types and of effects.
struct ScopeTables {
  std::function<std::optional<Positions>(Sym)> type_scopes;
  std::function<std::optional<Positions>(Sym)> effect_scopes;
};

namespace Core {

DataEnv empty_data_env();
IfaceEnv empty_iface_env();
// A copy one compilation can extend without touching the original (the Prelude's).
IfaceEnv copy_iface_env(const IfaceEnv& env);

// Adds a constructor in front of the records of its name (table 0).
void add_constructor_by_name(DataEnv& env, const ConstructorInfo& info);
// Adds a constructor to all three tables: by name (in front), by key, and last among its
// type's constructors. For environments made by hand (tools and tests).
void register_constructor(DataEnv& env, const ConstructorInfo& info);
// The records under a name, newest first, without those standing for a basic type.
std::vector<ConstructorInfo> cell_constructors(const DataEnv& env, Sym name);
CoreType con_result_ty(const ConstructorInfo& info);
// Whether that type is the bare type name (no view, no dictionary, no arguments): matching it
// against an instance binds no variable.
bool con_result_is_bare(const ConstructorInfo& info);

// "Show:List": the interface and the head signatures, each after ":".
std::string impl_key(std::string_view iface, const std::vector<std::string>& heads);
// The short text naming an implementation head ("List", "List_Int", "_", "->").
std::string impl_sig(const CoreType& head);
// impl_sig, or nothing once the text passes `limit` bytes: the key of no implementation is
// that long, and the text of a type nested thousands deep is not written out to find so.
std::optional<std::string> impl_sig_within(const CoreType& head, size_t limit);
// The implementation key text of each head type (impl_sig), or nothing when one of them is
// longer than every key of `env`: no implementation is then keyed by them.
std::optional<std::vector<std::string>> impl_sigs_keyed(const IfaceEnv& env, const std::vector<CoreType>& heads);

// Binding name -> home module, for implementations and defaults from libraries.
OrderedMap<Sym, Sym> binding_homes(const IfaceEnv& env);
std::string binding_namespace(const OrderedMap<Sym, Sym>& homes, Sym name);

// The environments must outlive the returned lookups.
ScopeTables scope_tables(const DataEnv& data, const IfaceEnv& ifaces);
// What readers use without environments: every lookup answers nothing.
ScopeTables empty_scope_tables();

}  // namespace Core

}  // namespace zorv
