// Constructor keys: after elaboration a constructor is known everywhere (Core, the data
// environment, the interpreter, both generated programs) by one string, normally its type
// name and its name joined by a comma; the constructors the runtimes hard-code keep their
// bare name. Also the native representations of naturals and strings.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_term.h"
#include "core/env.h"
#include "support/sym.h"

namespace zorv {

namespace Con_key {

// "Key,KeyEnter". A comma in either name is an internal error: the key could not be read back.
Sym qualified(std::string_view type_name, std::string_view ctor);
Sym make(bool bare, std::string_view type_name, std::string_view ctor);
bool is_qualified(std::string_view key);
// The name shown to users: the text after the last comma.
std::string display(std::string_view key);
// The type of a qualified key; nothing for a bare one.
std::optional<std::string> type_of(std::string_view key);
std::string dict_type(std::string_view iface);  // "$Dict_" + iface
std::string dict_con(std::string_view iface);   // "$MkDict_" + iface
bool is_dict_con(std::string_view name);

// A constructor the runtimes hard-code.
struct Pin {
  Sym type_name;
  Sym ctor;
  bool bare;
};
Pin bare(Sym type_name, Sym ctor);
Pin qual(Sym type_name, Sym ctor);
Sym key(const Pin& pin);
// The 45 pins, in order.
const std::vector<Pin>& runtime_pins();
// Checks every pin against the environment being built: `is_declared` tells whether the
// Prelude declares a type, `owner` gives the type that declares a key. Internal error on
// the first pin the Prelude contradicts.
void verify_pins(const std::function<bool(Sym)>& is_declared, const std::function<std::optional<Sym>(Sym)>& owner);

}  // namespace Con_key

// The native representation class of a constructor.
enum class NativeForm : uint8_t { NatZero, NatSucc, StrEmpty, StrCons, Ordinary };

namespace Native_repr {
// Decided by the record's key (a user's own Cons stays ordinary).
NativeForm form(const ConstructorInfo& info);
// Rewrites the term's kind in place into the native form of the constructor (Z, S,
// "", strCons), or re-keys it when the record's key differs from the written one.
void lower_con(const CoreTerm& term, Sym written_key, const std::vector<CoreTerm>& args, const ConstructorInfo& info);
// The same for a pattern's form (Zero, Succ, EmptyString, Cons).
void lower_con_pat(const CorePattern& pat, Sym written_key, const std::vector<CorePattern>& subs,
                   const ConstructorInfo& info);
}  // namespace Native_repr

}  // namespace zorv
