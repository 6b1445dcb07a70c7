// Core types and effect rows: the one printer every stage shows a type with, structural
// equality, substitution and one-way matching, and the small type facts later stages share
// (fixed-width names, array element representations, label collapsing for display).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/rc.h"
#include "support/sym.h"

namespace zorv {

struct TypeNode;
// Immutable and shared: a type is never rewritten in place, so subtrees are shared freely.
using CoreType = Rc<const TypeNode>;

// Effects performed by a computation: labels (an effect name, possibly applied), an optional
// row variable standing for further effects, and a flag carried unchanged by every operation
// here (the type checker marks a generalised rest row with it).
struct CoreEffectRow {
  std::vector<CoreType> labels;
  std::optional<Sym> tail;
  bool flag = false;
};

// The type forms, in declared order: four constants, then eight forms with fields.
namespace Ty {
struct Int {};
struct Double {};
struct Char {};
struct String {};
struct Lazy { CoreType type; };
// A named type constructor, qualified or bare; skolem constants are named "$sk...".
struct Named { Sym name; };
struct Var { Sym name; };
// Application to ONE argument: F a b is TApp (TApp (Named F, a), b).
struct TApp { CoreType head; CoreType arg; };
struct Dict { Sym iface; std::vector<CoreType> args; };
struct Arrow { CoreType arg; CoreType result; };
struct Forall { std::vector<Sym> vars; CoreType body; };
struct Comp { CoreEffectRow row; CoreType result; };
}  // namespace Ty

using TypeDesc = std::variant<Ty::Int, Ty::Double, Ty::Char, Ty::String, Ty::Lazy, Ty::Named, Ty::Var,
                              Ty::TApp, Ty::Dict, Ty::Arrow, Ty::Forall, Ty::Comp>;

// The constructor is out of line (core_type.cpp, where every node is built): inline, it
// compiled the moving and destruction of every case of the sum into each file that includes
// this header.
struct TypeNode final : RcObject {
  explicit TypeNode(TypeDesc d);
  // Built from one form, which is moved straight into the node's sum (no whole sum is made
  // first and moved in). One instance per form, in core_type.cpp.
  template <typename Form>
    requires(!std::is_same_v<std::remove_cvref_t<Form>, TypeDesc>)
  explicit TypeNode(Form&& form);
  const TypeDesc desc;
};

// An interface requirement: the interface name and its argument types.
using Predicate = std::pair<Sym, std::vector<CoreType>>;
// Variable bindings of a substitution or a match, searched from the front.
using TySubst = std::vector<std::pair<Sym, CoreType>>;

// The unboxed element representation of an array, in declared order.
enum class ArrayRepr : uint8_t { Int8, Int16, Int32, Word8, Word16, Word32, Double, Int64, Word64 };
enum class ArrayContainer : uint8_t { Array, Vector };

namespace Core {

// ---- building ------------------------------------------------------------------------
CoreType ty(TypeDesc d);
CoreType ty_int();
CoreType ty_double();
CoreType ty_char();
CoreType ty_string();
CoreType ty_named(Sym name);
CoreType ty_var(Sym name);
CoreType ty_app(CoreType head, CoreType arg);
// head applied to each argument, left to right.
CoreType ty_apps(CoreType head, const std::vector<CoreType>& args);
CoreType ty_arrow(CoreType arg, CoreType result);
CoreType ty_lazy(CoreType inner);

// (head, arguments) of a TApp spine: F a b gives (F, [a, b]).
std::pair<CoreType, std::vector<CoreType>> ty_spine(const CoreType& t);
// The type inside any Lazy layers.
CoreType strip_lazy(const CoreType& t);

// Deep structural equality (rows included: labels, tail and flag).
bool ty_equal(const CoreType& a, const CoreType& b);
// ty_equal when the answer is found comparing at most `nodes` pairs of nodes; false past that
// (for a cache check, where a false "different" only costs the cache).
bool ty_equal_within(const CoreType& a, const CoreType& b, int64_t nodes);
bool row_equal(const CoreEffectRow& a, const CoreEffectRow& b);

// ---- printing --------------------------------------------------------------------------
std::string pp_ty(const CoreType& t);
// The form used for Lazy's operand, a TApp argument and Dict arguments: parenthesised
// when compound.
std::string pp_ty_arg(const CoreType& t);
// " with l1, l2, tail", or "" for an empty row.
std::string pp_effect_row(const CoreEffectRow& row);
std::string pp_predicate(Sym iface, const std::vector<CoreType>& args);
std::string pp_qualified(const std::vector<Predicate>& preds, const CoreType& t);
// "Prelude." in front of a bare name that several modules of the compilation define.
std::string display_type_name(std::string_view name);
// The written name of a skolem ($sk12$a gives a), or nothing.
std::optional<std::string> skolem_var_name(std::string_view name);
void set_disputed_type_names(const std::vector<std::string>& names);

// ---- effect labels ---------------------------------------------------------------------
std::optional<Sym> ty_label_head(const CoreType& label);
void set_beginner_effect_display(bool on);
// The display form of a row's labels: a set of system labels forming a known group is
// shown as that group (IO, Console, FileSystem), or as IO in the beginner display.
std::vector<CoreType> collapse_effect_labels(const std::vector<CoreType>& labels);
// "Mut" and "Concur": the effects a native runner discharges.
bool native_backed_effect(std::string_view effect);

// ---- substitution and matching ---------------------------------------------------------
// Replaces bound Vars (first binding wins); Forall-bound names are shielded; a Comp's
// labels and result are substituted, its tail and flag kept.
CoreType subst_ty(const TySubst& s, const CoreType& t);
// The type with f applied to each immediate part, left to right (a row's labels before the
// result; a row's tail and a forall's variables kept); the four constants, named types and
// variables come back as they are.
CoreType map_ty_parts(const std::function<CoreType(const CoreType&)>& f, const CoreType& t);
// One-way matching of a pattern type against a target; bindings most recent first.
// A Comp is transparent (rows are ignored); a Forall in the pattern never matches.
std::optional<TySubst> match_ty(const CoreType& pattern, const CoreType& target);
// Whether the predicate holds of some Named inside the type (Dict interface names and row
// tails excluded), left parts first.
bool ty_mentions(const std::function<bool(Sym)>& pred, const CoreType& t);
bool ty_mentions_dict(const CoreType& t);
// An Arrow, or a Forall directly over an Arrow.
bool ty_is_arrow(const std::optional<CoreType>& t);

// ---- fixed-width integers and arrays ---------------------------------------------------
// "Int8", "Word64", ...
std::string fix_type_name(bool is_signed, int width);
// (signed, width) of a fixed-width type name, or nothing.
std::optional<std::pair<bool, int>> fix_type_of_name(std::string_view name);
std::string_view array_repr_name(ArrayRepr r);
// Double and the fixed-width integers have an unboxed representation; nothing else.
std::optional<ArrayRepr> array_repr_of_ty(const CoreType& elem);
std::optional<ArrayContainer> array_container(const CoreType& t);
std::optional<std::pair<ArrayContainer, CoreType>> array_elem(const CoreType& t);
std::string_view array_ctor_name(ArrayContainer c);
inline constexpr std::string_view region_var = "$region";
// Array $region elem.
CoreType mutable_array_ty(const CoreType& elem);

// Process-wide display settings of this module (the disputed names, the beginner switch).
void reset_type_display_for_tests();
// The settings in force, taken to print a type later as it would print now.
struct Type_display_settings {
  std::vector<std::string> disputed;
  bool beginner = false;
};
Type_display_settings type_display_settings();
void set_type_display_settings(const Type_display_settings& settings);

}  // namespace Core

}  // namespace zorv
