// Value printing over an explicit task stack. Spine tests and the descent through infix
// left operands are loops, so nothing here recurses on the value.
#include "eval/pp_value.h"

#include <algorithm>
#include <cmath>

#include "common/qname.h"
#include "core/con_key.h"
#include "eval/big_num.h"
#include "eval/double_repr.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "unicode/utf8.h"

namespace zorv::Pp_value {

namespace {

using Field_types = std::optional<std::vector<CoreType>>;

// Indexed by one half of a byte, 0 to 15, when `escape_string_utf8` writes a control byte in
// hexadecimal.
constexpr char pp_hex_digits[] = "0123456789abcdef";

// Whether a key's display name (the text after its last comma) is `name`, without copying.
bool disp_is(Sym key, std::string_view name) {
  // Works on a view of the key, so the test costs no allocation although it runs for each cell of
  // a printed list. A key without a comma is compared whole.
  std::string_view k = key.view();
  size_t comma = k.rfind(',');
  if (comma != std::string_view::npos) k.remove_prefix(comma + 1);
  return k == name;
}

// Does not look through thunks: a forced thunk that holds the constructor still answers false.
// Callers that want it to count must apply `pp_through` first. The kind is tested before the arity
// and key are read, so any value may be passed.
bool pp_is_con(Value v, std::string_view name, size_t arity) {
  return v.is(VKind::Con) && v.con_arity() == arity && disp_is(v.con_key(), name);
}

// Follows a chain of finished thunks to the value at its end. An unfinished thunk is returned as
// it is, so printing does not start a computation.
Value pp_through(Value v) {
  while (const Value* d = v.done_value()) v = *d;
  return v;
}

// Puts type arguments in place of a constructor's type parameters: with a = Int, the field type a
// -> Maybe a becomes Int -> Maybe Int. The recursion follows the type, not the printed value, so
// its depth does not depend on the data. A replacement is not substituted again.
CoreType subst_tyvars(const std::vector<std::pair<Sym, CoreType>>& pairs, const CoreType& t) {
  return std::visit(overloaded{
                        [&](const Ty::Var& v) -> CoreType {
                          // The first pair with the name wins; a variable that has no pair stays a
                          // variable.
                          for (const auto& [name, ty] : pairs)
                            if (name == v.name) return ty;
                          return t;
                        },
                        [&](const Ty::TApp& a) -> CoreType {
                          return Core::ty_app(subst_tyvars(pairs, a.head), subst_tyvars(pairs, a.arg));
                        },
                        [&](const Ty::Arrow& a) -> CoreType {
                          return Core::ty_arrow(subst_tyvars(pairs, a.arg), subst_tyvars(pairs, a.result));
                        },
                        [&](const Ty::Comp& c) -> CoreType {
                          return Core::ty(Ty::Comp{c.row, subst_tyvars(pairs, c.result)});
                        },
                        [&](const Ty::Int&) { return t; },
                        [&](const Ty::Double&) { return t; },
                        [&](const Ty::Char&) { return t; },
                        [&](const Ty::String&) { return t; },
                        [&](const Ty::Lazy&) { return t; },
                        [&](const Ty::Named&) { return t; },
                        [&](const Ty::Dict&) { return t; },
                        [&](const Ty::Forall&) { return t; },
                    },
                    t->desc);
}

// The field types of constructor `d` as used at type `h` applied to `targs`. An empty result means
// that nothing is known about the fields, and the caller then prints the arguments without types.
Field_types con_field_types(const DataEnv* env, Sym h, const std::vector<CoreType>& targs, const std::string& d,
                            size_t n) {
  if (env == nullptr) return std::nullopt;
  for (const ConstructorInfo& info : Core::cell_constructors(*env, Sym(d))) {
    // Constructors of different types can share a display name, so the type has to match as well.
    if (info.type_name != h) continue;
    // `typed_con` indexes the result by argument position, so a list of another length must not
    // get out.
    if (info.fields.size() != n) return std::nullopt;
    // With a different number of arguments the parameters cannot be paired, and the declared types
    // go back with their variables in them. A field whose type is a bare variable is then printed
    // blind, because `ty_spine` finds no named head in it.
    if (info.type_params.size() != targs.size()) return info.fields;
    std::vector<std::pair<Sym, CoreType>> pairs;
    for (size_t i = 0; i < targs.size(); ++i) pairs.emplace_back(info.type_params[i], targs[i]);
    std::vector<CoreType> out;
    for (const CoreType& f : info.fields) out.push_back(subst_tyvars(pairs, f));
    return out;
  }
  return std::nullopt;
}

// For `List` itself the name is enough, and an unfinished tail is shown after " :: ". Another type
// with the same two constructors gets brackets only if its spine runs to Nil; otherwise it falls
// through to the rules for ordinary constructors.
bool list_sugar(const DataEnv* env, Sym h, Value v) {
  if (h.view() == "List") return true;
  return list_like(env, h.view()) && complete_spine(v);
}

// Which of the first three typed rules (tuple, unit, list) prints a constructor value.
enum class Pp_rule { Tuple, Unit, List, None };
// The order matters: tuple, unit, list. The tuple rule needs both the type and the value to be a
// Pair of two, while the unit rule goes by the type alone. `v` must already be free of thunks,
// since `pp_is_con` does not look through them.
Pp_rule typed_rule(const DataEnv* env, Sym h, const std::vector<CoreType>& targs, Value v) {
  if (h.view() == "Pair" && targs.size() == 2 && pp_is_con(v, "Pair", 2)) return Pp_rule::Tuple;
  if (h.view() == "Unit" && targs.empty()) return Pp_rule::Unit;
  if (targs.size() == 1 && list_sugar(env, h, v)) return Pp_rule::List;
  return Pp_rule::None;
}

// The left operand of an infix application at its field type.
std::optional<std::pair<CoreType, Value>> infix_left(const DataEnv* env, const CoreType& ty, Value v) {
  if (!v.is(VKind::Con) || v.con_arity() != 2 || env == nullptr) return std::nullopt;
  auto spine = ty_spine(ty);
  if (!spine) return std::nullopt;
  // Tuples, units and lists are written in their own brackets, so they have no bare left operand
  // even when the constructor is an operator such as "::".
  if (typed_rule(env, spine->first, spine->second, v) != Pp_rule::None) return std::nullopt;
  std::string d = Con_key::display(v.con_key().view());
  if (!Qname::is_operator_name(d)) return std::nullopt;
  Field_types f = con_field_types(env, spine->first, spine->second, d, 2);
  if (!f || f->size() != 2) return std::nullopt;
  return std::make_pair((*f)[0], v.con_args()[0]);
}

// Whether the untyped text of a value can stand as a constructor argument without parentheses. The
// measure is a space outside brackets of its own: "<function>" passes, "<builtin name>" does not,
// and the space character is refused too.
bool shape_blind(Value v) {
  v = pp_through(v);
  switch (v.kind()) {
    case VKind::Char:
      return v.as_char() != ' ';
    case VKind::Con: {
      if (v.con_arity() == 0) {
        std::string d = Con_key::display(v.con_key().view());
        return d == "Unit" || d == "Nil" || d.find(' ') == std::string::npos;
      }
      // The same test as in `blind_con`: only a complete list is written in brackets there, any
      // other "::" cell is written in prefix form and needs parentheses.
      if (pp_is_con(v, "::", 2)) return is_prelude_list(v.con_args()[1]);
      return pp_is_con(v, "Pair", 2);
    }
    case VKind::Builtin:
      return false;
    // `leaf_text` already puts a negative Int in parentheses. When `bare_negatives_` is set, the
    // TypedArg step tests the sign itself and does not rely on this answer.
    case VKind::Int:
    case VKind::Nat:
    case VKind::Double:
    case VKind::String:
    case VKind::Closure:
    case VKind::Thunk:
    case VKind::Comp:
    case VKind::Ref:
    case VKind::Array:
    case VKind::Cont:
      return true;
  }
  return true;
}

// The typed counterpart of `shape_blind`; its cases must follow those of `typed_con`, or arguments
// get parentheses that do not fit the text written.
bool base_shape(const DataEnv* env, const CoreType& ty, Value v) {
  v = pp_through(v);
  // Quotes and square brackets delimit their content, spaces included. A thunk that is still here
  // after `pp_through` is unfinished and prints as "<lazy>".
  if (v.is(VKind::String) || v.is(VKind::Array) || v.is(VKind::Thunk)) return true;
  if (!v.is(VKind::Con)) return shape_blind(v);
  auto spine = ty_spine(ty);
  if (!spine) return shape_blind(v);
  switch (typed_rule(env, spine->first, spine->second, v)) {
    case Pp_rule::Tuple:
    case Pp_rule::Unit:
      return true;
    case Pp_rule::List:
      return pp_is_con(v, "Nil", 0) || pp_is_con(v, "::", 2) ? true : shape_blind(v);
    case Pp_rule::None:
      break;
  }
  // A constructor with arguments is written with spaces between its parts, in prefix or infix
  // form, so it needs parentheses.
  if (v.con_arity() > 0) return false;
  return Con_key::display(v.con_key().view()).find(' ') == std::string::npos;
}

Task pp_emit(std::string s) { return Task{Task::Emit, std::move(s), Value(), CoreType()}; }
Task pp_blind(Task::Kind k, Value v) { return Task{k, {}, v, CoreType()}; }
Task pp_typed(Task::Kind k, CoreType t, Value v) { return Task{k, {}, v, std::move(t)}; }

// The task stack: the next task is at the back, so a group is pushed last task first.
class Pp_run {
 public:
  explicit Pp_run(const DataEnv* env, bool bare_negatives = false) : env_(env), bare_negatives_(bare_negatives) {
    out_.reserve(256);
  }

  // Takes one task at a time until the stack is empty. The text is moved out at the end, so one
  // `Pp_run` serves one value.
  std::string run(Task start) {
    stack_.push_back(std::move(start));
    while (!stack_.empty()) {
      // The task is moved off the stack before it runs, because `step` pushes onto the same vector
      // and may reallocate it.
      Task t = std::move(stack_.back());
      stack_.pop_back();
      step(t);
    }
    return std::move(out_);
  }

 private:
  void push(std::initializer_list<Task> group) {
    // Pushed from the last to the first so that the group runs in reading order: for "(", value,
    // ")" the closing bracket goes in first and comes out last.
    for (auto it = group.end(); it != group.begin();) stack_.push_back(*--it);
  }
  void push_seq(std::vector<Task>& group) {
    // As `push`, but it moves the tasks, which the const elements of an initializer list do not
    // allow. The group must not be used afterwards.
    for (auto it = group.end(); it != group.begin();) stack_.push_back(std::move(*--it));
  }

  // Each case either appends text or pushes smaller tasks; none calls `step` again, so nesting in
  // the value costs stack entries on the heap and no host stack.
  void step(Task& t) {
    switch (t.kind) {
      case Task::Emit:
        out_ += t.text;
        return;
      case Task::Blind:
        return blind(t.value);
      case Task::BlindArg:
        // A constructor with arguments gets parentheses even if it prints as a list or tuple, so
        // the untyped form is Just ([1, 2]).
        if ((t.value.is(VKind::Con) && t.value.con_arity() > 0) || (bare_negatives_ && negative_number(t.value)))
          return push({pp_emit("("), pp_blind(Task::Blind, t.value), pp_emit(")")});
        return blind(t.value);
      // Runs after the first element has been written. Each cell replaces its own task by a
      // separator, an element and the next tail, so the stack does not grow with the length of the
      // list.
      case Task::BlindListTail: {
        Value v = t.value;
        if (pp_is_con(v, "Nil", 0)) return;
        if (pp_is_con(v, "::", 2))
          return push({pp_emit(", "), pp_blind(Task::Blind, v.con_args()[0]), pp_blind(Task::BlindListTail, v.con_args()[1])});
        return push({pp_emit(" :: "), pp_blind(Task::Blind, v)});
      }
      // Flattens pairs nested to the right: Pair 1 (Pair 2 3) is written (1, 2, 3). The first part
      // that is not a Pair is the last component.
      case Task::BlindTupleRest: {
        Value v = t.value;
        if (pp_is_con(v, "Pair", 2))
          return push({pp_emit(", "), pp_blind(Task::Blind, v.con_args()[0]), pp_blind(Task::BlindTupleRest, v.con_args()[1])});
        return push({pp_emit(", "), pp_blind(Task::Blind, v)});
      }
      case Task::Typed:
        return typed(t.type, t.value);
      case Task::TypedArg:
        // `atomic_typed` counts a negative number as needing no parentheses, so in a bare run the
        // sign is tested here and gives Just (-3).
        if (atomic_typed(env_, t.type, t.value) && !(bare_negatives_ && negative_number(t.value)))
          return typed(t.type, t.value);
        return push({pp_emit("("), pp_typed(Task::Typed, t.type, t.value), pp_emit(")")});
      case Task::TypedListTail: {
        // The task's type is that of one element, not of the list, and is handed on unchanged from
        // cell to cell. Finished thunks in the spine are looked through.
        Value v = pp_through(t.value);
        if (pp_is_con(v, "Nil", 0)) return;
        if (pp_is_con(v, "::", 2))
          return push({pp_emit(", "), pp_typed(Task::Typed, t.type, v.con_args()[0]),
                       pp_typed(Task::TypedListTail, t.type, v.con_args()[1])});
        // A tail that is not yet computed ends the list inside the brackets: [1, 2 :: <lazy>].
        return push({pp_emit(" :: "), pp_blind(Task::Blind, t.value)});
      }
      case Task::TypedTupleRest: {
        // The type here is that of the whole rest. Flattening goes on only while both the type and
        // the value are pairs, so the last component is printed at the type that is left over.
        auto spine = ty_spine(t.type);
        Value v = t.value;
        if (spine && spine->first.view() == "Pair" && spine->second.size() == 2 && pp_is_con(v, "Pair", 2))
          return push({pp_emit(", "), pp_typed(Task::Typed, spine->second[0], v.con_args()[0]),
                       pp_typed(Task::TypedTupleRest, spine->second[1], v.con_args()[1])});
        return push({pp_emit(", "), pp_typed(Task::Typed, t.type, v)});
      }
    }
  }

  void blind(Value v) {
    switch (v.kind()) {
      case VKind::Thunk:
        // A finished thunk prints as its value, through the stack, so a long chain of them does
        // not recurse.
        if (const Value* d = v.done_value()) return push({pp_blind(Task::Blind, *d)});
        out_ += "<lazy>";
        return;
      case VKind::Array: {
        const Array_obj* a = v.array();
        // One flat group for the whole array, about two tasks per element: three elements make
        // seven tasks, brackets and commas included. An empty array gives "[]".
        std::vector<Task> group{pp_emit("[")};
        for (uint64_t i = 0; i < a->n; ++i) {
          if (i > 0) group.push_back(pp_emit(", "));
          group.push_back(pp_blind(Task::Blind, a->elems[i]));
        }
        group.push_back(pp_emit("]"));
        return push_seq(group);
      }
      case VKind::Con:
        return blind_con(v);
      case VKind::Int:
        // In a bare run the number is written without parentheses; where one is needed, the
        // argument tasks have already written it.
        if (bare_negatives_) {
          out_ += Big_num::decimal(v);
          return;
        }
        out_ += leaf_text(v);
        return;
      case VKind::Nat:
      case VKind::Double:
      case VKind::Char:
      case VKind::String:
      case VKind::Closure:
      case VKind::Builtin:
      case VKind::Comp:
      case VKind::Ref:
      case VKind::Cont:
        out_ += leaf_text(v);
        return;
    }
  }

  // A finished thunk is judged by its value, since that number is what gets printed. An unfinished
  // one is not a number and answers false.
  static bool negative_number(Value v) {
    if (const Value* d = v.is(VKind::Thunk) ? v.done_value() : nullptr) v = *d;
    return (v.is(VKind::Int) && v.sign() < 0) || (v.is(VKind::Double) && std::signbit(v.as_double()));
  }

  void blind_con(Value v) {
    auto args = v.con_args();
    std::string d = Con_key::display(v.con_key().view());
    if (args.empty()) {
      out_ += d == "Unit" ? "()" : d == "Nil" ? "[]" : d;
      return;
    }
    // Only a list whose spine ends in Nil gets brackets. Otherwise the cell falls through to the
    // prefix form below, as in :: 1 <lazy>.
    if (args.size() == 2 && d == "::" && is_prelude_list(args[1]))
      return push({pp_emit("["), pp_blind(Task::Blind, args[0]), pp_blind(Task::BlindListTail, args[1]), pp_emit("]")});
    if (args.size() == 2 && d == "Pair")
      return push({pp_emit("("), pp_blind(Task::Blind, args[0]), pp_blind(Task::BlindTupleRest, args[1]), pp_emit(")")});
    std::vector<Task> group{pp_emit(d)};
    for (Value a : args) {
      group.push_back(pp_emit(" "));
      group.push_back(pp_blind(Task::BlindArg, a));
    }
    push_seq(group);
  }

  void typed(const CoreType& ty, Value v) {
    switch (v.kind()) {
      case VKind::String:
        out_ += leaf_text(v);
        return;
      case VKind::Thunk:
        // The type stays as it is when a thunk is replaced by its value; `ty_spine` and
        // `strip_lazy` drop a Lazy wrapper later.
        if (const Value* d = v.done_value()) return push({pp_typed(Task::Typed, ty, *d)});
        out_ += "<lazy>";
        return;
      case VKind::Array: {
        auto elem = Core::array_elem(Core::strip_lazy(ty));
        // If the type is not an array type, nothing is known about the elements and the array is
        // printed without types.
        if (!elem) return blind(v);
        const Array_obj* a = v.array();
        std::vector<Task> group{pp_emit("[")};
        for (uint64_t i = 0; i < a->n; ++i) {
          if (i > 0) group.push_back(pp_emit(", "));
          group.push_back(pp_typed(Task::Typed, elem->second, a->elems[i]));
        }
        group.push_back(pp_emit("]"));
        return push_seq(group);
      }
      case VKind::Con:
        return typed_con(ty, v);
      case VKind::Int:
      case VKind::Nat:
      case VKind::Double:
      case VKind::Char:
      case VKind::Closure:
      case VKind::Builtin:
      case VKind::Comp:
      case VKind::Ref:
      case VKind::Cont:
        return blind(v);
    }
  }

  void typed_con(const CoreType& ty, Value v) {
    auto spine = ty_spine(ty);
    // A type without a named head, for instance a variable, says nothing about the constructor, so
    // the untyped rules apply.
    if (!spine) return blind(v);
    const Sym h = spine->first;
    const std::vector<CoreType>& targs = spine->second;
    auto args = v.con_args();
    switch (typed_rule(env_, h, targs, v)) {
      case Pp_rule::Tuple:
        return push({pp_emit("("), pp_typed(Task::Typed, targs[0], args[0]), pp_typed(Task::TypedTupleRest, targs[1], args[1]),
                     pp_emit(")")});
      case Pp_rule::Unit:
        out_ += "()";
        return;
      case Pp_rule::List:
        if (pp_is_con(v, "Nil", 0)) {
          out_ += "[]";
          return;
        }
        if (pp_is_con(v, "::", 2))
          return push({pp_emit("["), pp_typed(Task::Typed, targs[0], args[0]), pp_typed(Task::TypedListTail, targs[0], args[1]),
                       pp_emit("]")});
        // The type calls for a list but the constructor is neither Nil nor "::", so the value is
        // printed by its own shape.
        return blind(v);
      case Pp_rule::None:
        break;
    }
    std::string d = Con_key::display(v.con_key().view());
    if (args.empty()) {
      out_ += d;
      return;
    }
    Field_types fields = con_field_types(env_, h, targs, d, args.size());
    // Infix form needs an operator name, two arguments and known field types. An operand that is
    // itself infix is not atomic and gets parentheses, so the grouping stays visible on both
    // sides.
    if (args.size() == 2 && fields && fields->size() == 2 && Qname::is_operator_name(d))
      return push({pp_typed(Task::TypedArg, (*fields)[0], args[0]), pp_emit(" " + d + " "),
                   pp_typed(Task::TypedArg, (*fields)[1], args[1])});
    std::vector<Task> group{pp_emit(d)};
    for (size_t i = 0; i < args.size(); ++i) {
      group.push_back(pp_emit(" "));
      // The index is in range because `con_field_types` gives a result only when its length equals
      // the number of arguments.
      group.push_back(fields ? pp_typed(Task::TypedArg, (*fields)[i], args[i]) : pp_blind(Task::BlindArg, args[i]));
    }
    push_seq(group);
  }

  const DataEnv* env_;
  bool bare_negatives_;  // numbers parenthesised only as constructor arguments, as `show` writes them
  std::string out_;
  Gc_vector<Task> stack_;
};

}  // namespace

// Blind tasks do not read the environment, so none is passed.
std::string to_string(Value v) { return render(nullptr, pp_blind(Task::Blind, v)); }

std::string to_display(Value v) { return Pp_run(nullptr, true).run(pp_blind(Task::Blind, v)); }

std::string to_display_typed(const DataEnv* env, const CoreType& ty, Value v) {
  return Pp_run(env, true).run(pp_typed(Task::Typed, ty, v));
}

std::string to_string_typed(const DataEnv* env, const CoreType& ty, Value v) {
  return render(env, pp_typed(Task::Typed, ty, v));
}

// Runs with `bare_negatives_` off, so a negative Int is parenthesised wherever it stands: [(-16)],
// against [-16] from `to_display`.
std::string render(const DataEnv* env, Task start) { return Pp_run(env).run(std::move(start)); }

bool list_like(const DataEnv* env, std::string_view type_name) {
  if (type_name == "List") return true;
  if (env == nullptr) return false;
  const std::vector<Sym>* keys = env->type_constructors.find(Sym(type_name));
  if (keys == nullptr) return false;
  std::vector<std::string> names;
  for (Sym k : *keys) names.push_back(Con_key::display(k.view()));
  // The names are sorted so that the order of declaration does not matter; ':' sorts before 'N',
  // hence the order in the comparison. A third constructor, or a missing one, makes the type not
  // list-like.
  std::sort(names.begin(), names.end());
  return names == std::vector<std::string>{"::", "Nil"};
}

// Whether a value printed at a type can be a constructor argument without parentheses. One infix
// step already makes the answer false, since its text has an operator between two operands; a
// value without one is judged by `base_shape`.
bool atomic_typed(const DataEnv* env, const CoreType& ty, Value v) {
  CoreType t = ty;
  int levels = 0;
  for (;;) {
    v = pp_through(v);
    auto left = infix_left(env, t, v);
    if (!left) break;
    t = left->first;
    v = left->second;
    ++levels;
  }
  return levels == 0 && base_shape(env, t, v);
}

std::string leaf_text(Value v) {
  switch (v.kind()) {
    case VKind::Int: {
      std::string s = Big_num::decimal(v);
      return v.sign() < 0 ? "(" + s + ")" : s;
    }
    case VKind::Nat:
      return Big_num::decimal(v);
    case VKind::Double: {
      double x = v.as_double();
      // Covers both zeros, so negative zero prints without its sign.
      if (x == 0) return "0.0";
      std::string t = Double_repr::glibc_g(x);
      // Keeps a Double distinct from an Int: 3 becomes "3.0". Text with a point or an exponent is
      // left alone, and the letter n does the same for inf and nan.
      if (t.find_first_of(".en") == std::string::npos) t += ".0";
      return t;
    }
    case VKind::Char:
      return pp_char(v.as_char());
    case VKind::String:
      return "\"" + escape_string_utf8(v.as_str()) + "\"";
    case VKind::Closure:
      return "<function>";
    case VKind::Builtin:
      return "<builtin " + Core::prim_name(v.builtin()->prim) + ">";
    case VKind::Thunk:
      return "<lazy>";
    case VKind::Comp:
      return "<computation>";
    case VKind::Ref:
      return "<ref>";
    case VKind::Cont:
      return "<continuation>";
    case VKind::Con:
    case VKind::Array:
      break;
  }
  // `Pp_run` takes constructors and arrays apart before it asks for leaf text, so getting here is
  // an error in the printer and not in the program being run.
  throw InternalError("value printer: a constructor or an array reached the leaf printer");
}

std::string pp_char(int32_t c) {
  // A code point from 128 on does not fit the one-byte cast used below, so it is written as UTF-8.
  if (c >= 128) {
    std::string s = "'";
    Utf8::add_to_buffer(s, c);
    return s + "'";
  }
  switch (c) {
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    case '\t':
      return "'\\t'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    default:
      return std::string("'") + char(c) + "'";
  }
}

std::string escape_string_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // The unsigned copy is needed for the test below: where char is signed, a byte from 0x80 on
    // would be negative and would be taken for a control byte.
    auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Byte 27 becomes \x1b: 27 >> 4 is 1 and 27 & 15 is 11, the digit b. Bytes from 0x80 on go
        // to the other branch unchanged, so UTF-8 sequences stay whole.
        if (b < 32) {
          out += "\\x";
          out += pp_hex_digits[b >> 4];
          out += pp_hex_digits[b & 15];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::optional<std::pair<Sym, std::vector<CoreType>>> ty_spine(const CoreType& ty) {
  std::vector<CoreType> args;
  CoreType t = ty;
  for (;;) {
    if (const auto* l = std::get_if<Ty::Lazy>(&t->desc)) {
      t = l->type;
    } else if (const auto* a = std::get_if<Ty::TApp>(&t->desc)) {
      // The outermost application holds the last argument, so each one found goes to the front:
      // for Pair applied to Int and then Char, Char is met first and the result is [Int, Char].
      args.insert(args.begin(), a->arg);
      t = a->head;
    } else if (const auto* n = std::get_if<Ty::Named>(&t->desc)) {
      return std::make_pair(n->name, std::move(args));
    } else {
      // Variables, function types and the built-in base types have no named head.
      return std::nullopt;
    }
  }
}

// Strict about thunks: a tail held in a thunk, even a finished one, makes the answer false. The
// untyped printer uses this test.
bool is_prelude_list(Value v) {
  while (pp_is_con(v, "::", 2)) v = v.con_args()[1];
  return pp_is_con(v, "Nil", 0);
}

// As `is_prelude_list`, but it looks through finished thunks in the spine, as the typed list tasks
// do. Only an unfinished tail or a foreign constructor makes it fail; the elements are not
// examined.
bool complete_spine(Value v) {
  for (;;) {
    v = pp_through(v);
    if (!pp_is_con(v, "::", 2)) return pp_is_con(v, "Nil", 0);
    v = v.con_args()[1];
  }
}

}  // namespace zorv::Pp_value
