// Typed value generator and shrinker.
#include "clauses/clause_gen.h"

#include "clauses/clause_meet.h"
#include "support/overloaded.h"

namespace zorv::Clause_gen {

namespace {

CoreTerm mk(CoreKind k) { return Core::mk(std::move(k)); }

// Keeps the span and type of the term being replaced, so a shrunk literal still carries the type
// that the original had.
CoreTerm like(const CoreTerm& t, CoreKind k) {
  std::optional<CoreType> ty = t->node_type;
  return make_rc<TermNode>(std::move(k), t->span, std::move(ty));
}

bool named(const CoreType& t, std::string_view name) {
  const auto* n = std::get_if<Ty::Named>(&t->desc);
  return n && n->name.view() == name;
}

// Half of n, truncated toward zero: long division of the decimal text.
Big_int halved(const Big_int& n) {
  // Works on the text so that the size of the number does not matter. For -15 the digits give 0
  // and then 7 (15 / 2), so the text is -07 and becomes -7 once the zero is stripped.
  const std::string& s = n.decimal();
  std::string out;
  int carry = 0;
  for (char c : s) {
    if (c == '-') {
      out += c;
      continue;
    }
    int d = carry * 10 + (c - '0');
    out += char('0' + d / 2);
    carry = d % 2;
  }
  // Skips the sign, so that zeros are stripped after it. The loop below leaves at least one digit,
  // which is why 1 gives 0 and not an empty text.
  size_t first = out[0] == '-' ? 1 : 0;
  while (out.size() > first + 1 && out[first] == '0') out.erase(first, 1);
  // Halving -1 leaves a zero with a sign; it is turned into plain zero before parsing.
  if (out == "-0") out = "0";
  return *Big_int::parse(out);
}

}  // namespace

std::pair<CoreType, std::vector<CoreType>> ty_spine(const CoreType& t) { return Core::ty_spine(t); }

bool is_dict_ty(const CoreType& t) { return std::holds_alternative<Ty::Dict>(t->desc); }

// Walks down the result side of the type, looking through quantifiers and computation types, and
// collects what stands left of each arrow. Dictionary arguments are left out, so n counts only
// ordinary arguments. A negative n or too few arrows gives nullopt; arguments past the first n are
// dropped.
std::optional<std::vector<CoreType>> arg_types(int n, const CoreType& fn_type) {
  std::vector<CoreType> all;
  CoreType t = fn_type;
  for (;;) {
    if (const auto* a = std::get_if<Ty::Arrow>(&t->desc)) {
      if (!is_dict_ty(a->arg)) all.push_back(a->arg);
      t = a->result;
    } else if (const auto* f = std::get_if<Ty::Forall>(&t->desc)) {
      t = f->body;
    } else if (const auto* c = std::get_if<Ty::Comp>(&t->desc)) {
      t = c->result;
    } else {
      break;
    }
  }
  if (n < 0 || all.size() < size_t(n)) return std::nullopt;
  all.resize(size_t(n));
  return all;
}

// Replaces all variables at once: a type put in is not searched again, so a pair a := b next to b
// := Int turns a into b, not Int. When a name occurs twice, the first pair wins.
CoreType subst_ty(const std::vector<std::pair<Sym, CoreType>>& s, const CoreType& t) {
  if (s.empty()) return t;
  return std::visit(overloaded{
                        [&](const Ty::Var& v) -> CoreType {
                          for (const auto& [name, ty] : s)
                            if (name == v.name) return ty;
                          return t;
                        },
                        [&](const Ty::Forall& f) -> CoreType {
                          // Variables bound by this quantifier hide outer ones of the same name,
                          // so their pairs are dropped for the body. With a := Int, the type
                          // forall a. a stays as it is.
                          std::vector<std::pair<Sym, CoreType>> inner;
                          for (const auto& pair : s)
                            if (std::find(f.vars.begin(), f.vars.end(), pair.first) == f.vars.end()) inner.push_back(pair);
                          return Core::ty(Ty::Forall{f.vars, subst_ty(inner, f.body)});
                        },
                        [&](const Ty::Lazy& l) { return Core::ty(Ty::Lazy{subst_ty(s, l.type)}); },
                        [&](const Ty::TApp& a) { return Core::ty(Ty::TApp{subst_ty(s, a.head), subst_ty(s, a.arg)}); },
                        [&](const Ty::Dict& d) {
                          std::vector<CoreType> args;
                          for (const CoreType& x : d.args) args.push_back(subst_ty(s, x));
                          return Core::ty(Ty::Dict{d.iface, std::move(args)});
                        },
                        [&](const Ty::Arrow& a) { return Core::ty(Ty::Arrow{subst_ty(s, a.arg), subst_ty(s, a.result)}); },
                        [&](const Ty::Comp& c) { return Core::ty(Ty::Comp{c.row, subst_ty(s, c.result)}); },
                        [&](const auto&) { return t; },
                    },
                    t->desc);
}

// Matches the arguments of the value type to the constructor's type parameters by position. With
// parameter a and fields a and T a, the value type T Int gives Int and T Int. The head of the type
// is not compared with the constructor, so callers must pass a key that belongs to it. An unknown
// key or a different number of arguments gives nullopt.
std::optional<std::vector<CoreType>> con_field_types(const DataEnv& env, Sym key, const CoreType& value_type) {
  const ConstructorInfo* info = env.constructors_by_key.find(key);
  if (!info) return std::nullopt;
  auto [head, args] = ty_spine(value_type);
  if (args.size() != info->type_params.size()) return std::nullopt;
  std::vector<std::pair<Sym, CoreType>> s;
  for (size_t i = 0; i < args.size(); ++i) s.emplace_back(info->type_params[i], args[i]);
  std::vector<CoreType> out;
  for (const CoreType& f : info->fields) out.push_back(subst_ty(s, f));
  return out;
}

namespace {

// Appends each variable with its type, from left to right, as it descends through the pattern. On
// false, out may already hold some entries, so the caller has to discard it.
bool walk_vars(const DataEnv& env, const CoreType& t, const CorePattern& p, std::vector<std::pair<Sym, CoreType>>& out) {
  return std::visit(overloaded{
                        [&](const Pat::Var& v) {
                          out.emplace_back(v.binder.name, t);
                          return true;
                        },
                        [&](const Pat::As& a) {
                          // The name stands for the whole value, so it gets the same type as the
                          // inner pattern and is listed before the inner variables.
                          out.emplace_back(a.name, t);
                          return walk_vars(env, t, a.pattern, out);
                        },
                        [&](const Pat::Succ& s) { return walk_vars(env, t, s.pred, out); },
                        [&](const Pat::Annot& a) { return walk_vars(env, t, a.pattern, out); },
                        [&](const Pat::Cons& c) {
                          // A cons pattern here takes a string apart, so its parts are Char and
                          // String whatever t says.
                          return walk_vars(env, Core::ty_char(), c.head, out) &&
                                 walk_vars(env, Core::ty_string(), c.tail, out);
                        },
                        [&](const Pat::Con& c) {
                          std::optional<std::vector<CoreType>> fields = con_field_types(env, c.key, t);
                          if (!fields || fields->size() != c.args.size()) return false;
                          for (size_t i = 0; i < c.args.size(); ++i)
                            if (!walk_vars(env, (*fields)[i], c.args[i], out)) return false;
                          return true;
                        },
                        [&](const auto&) { return true; },
                    },
                    p->desc);
}

// Rebuilds the pattern with a type on every node. Unlike walk_vars it cannot fail: where the type
// is not known, the node gets none and the shape of the pattern is still kept.
CorePattern typed(const DataEnv& env, const std::optional<CoreType>& t, const CorePattern& p) {
  auto remade = [&](PatDesc d) { return make_rc<PatNode>(std::move(d), p->span, t); };
  return std::visit(overloaded{
                        [&](const Pat::Con& c) {
                          std::optional<std::vector<CoreType>> fields;
                          if (t) fields = con_field_types(env, c.key, *t);
                          // If the field types are missing or their number differs, all the
                          // arguments go on untyped, so that no field type lands on the wrong
                          // argument.
                          bool fits = fields && fields->size() == c.args.size();
                          std::vector<CorePattern> args;
                          for (size_t i = 0; i < c.args.size(); ++i)
                            args.push_back(typed(env, fits ? std::optional<CoreType>((*fields)[i]) : std::nullopt, c.args[i]));
                          return remade(Pat::Con{c.key, std::move(args)});
                        },
                        [&](const Pat::Cons& c) {
                          return remade(Pat::Cons{typed(env, Core::ty_char(), c.head), typed(env, Core::ty_string(), c.tail)});
                        },
                        [&](const Pat::Succ& s) { return remade(Pat::Succ{typed(env, t, s.pred)}); },
                        [&](const Pat::As& a) { return remade(Pat::As{a.name, typed(env, t, a.pattern)}); },
                        [&](const Pat::Annot& a) { return remade(Pat::Annot{typed(env, t, a.pattern), a.type}); },
                        [&](const auto& d) { return remade(d); },
                    },
                    p->desc);
}

}  // namespace

std::optional<std::vector<std::pair<Sym, CoreType>>> var_types(const DataEnv& env, const std::vector<CoreType>& types,
                                                               const std::vector<CorePattern>& ps) {
  if (types.size() != ps.size()) return std::nullopt;
  std::vector<std::pair<Sym, CoreType>> out;
  for (size_t i = 0; i < ps.size(); ++i)
    if (!walk_vars(env, types[i], ps[i], out)) return std::nullopt;
  return out;
}

std::vector<CorePattern> annotate(const DataEnv& env, const std::vector<CoreType>& types,
                                  const std::vector<CorePattern>& ps) {
  // Without one type per pattern nothing can be paired, so the patterns come back unchanged,
  // whereas var_types reports nullopt.
  if (types.size() != ps.size()) return ps;
  std::vector<CorePattern> out;
  for (size_t i = 0; i < ps.size(); ++i) out.push_back(typed(env, types[i], ps[i]));
  return out;
}

// Only the low 30 bits of the seed count, the same range that next keeps its state in; seeds equal
// in those bits give the same sequence.
Rnd rnd(uint64_t seed) { return Rnd{seed & ((uint64_t(1) << 30) - 1)}; }

// An FNV-1a hash of the name and both indices, cut to the 30 bits that rnd keeps. It depends on
// nothing but its arguments, so the same pair gets the same values in every run.
uint64_t pair_seed(std::string_view fn, int i, int j) {
  uint64_t h = 14695981039346656037ull;
  auto eat = [&](std::string_view bytes) {
    // Read as unsigned, a byte above 127 cannot be sign-extended and flip the upper bits of the
    // hash.
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 1099511628211ull;
    }
  };
  eat(fn);
  // The zero byte keeps the parts apart: without it, the indices 1 and 12 would hash like 11 and
  // 2. The length is given because a view made from the bare literal would stop at the zero byte
  // and be empty.
  eat(std::string_view("\0", 1));
  eat(std::to_string(i));
  eat(std::string_view("\0", 1));
  eat(std::to_string(j));
  return h & ((uint64_t(1) << 30) - 1);
}

// Advances the generator and gives a number from 0 to bound - 1. From state 0 the new state is
// 12345, so a bound of 10 gives 5. The state moves even when the bound is zero or negative and the
// answer is 0.
int64_t next(Rnd& g, int64_t bound) {
  g.state = (g.state * 1103515245ull + 12345ull) & ((uint64_t(1) << 30) - 1);
  if (bound <= 0) return 0;
  return int64_t(g.state % uint64_t(bound));
}

// Draws a scale first and then a number from -m to m, both ends included: for m = 10 the second
// draw is 0 to 20, less 10. The smaller scales make values near zero, which literal patterns often
// use, come up more often.
int64_t scaled_int(Rnd& g) {
  static constexpr int64_t scales[] = {1, 10, 100, 1000};
  int64_t m = scales[next(g, 4)];
  return next(g, 2 * m + 1) - m;
}

int32_t scaled_char(Rnd& g) {
  switch (next(g, 4)) {
    case 0: return int32_t('A' + next(g, 26));
    case 1: return int32_t('0' + next(g, 10));
    // Covers the printable ASCII characters, codes 32 to 126.
    case 2: return int32_t(32 + next(g, 95));
    default: return int32_t('a' + next(g, 26));
  }
}

std::optional<std::vector<Sym>> ctors_of(const DataEnv& env, const CoreType& t) {
  auto [head, args] = ty_spine(t);
  const auto* n = std::get_if<Ty::Named>(&head->desc);
  if (!n) return std::nullopt;
  const std::vector<Sym>* keys = env.type_constructors.find(n->name);
  if (!keys) return std::nullopt;
  return *keys;
}

// Builds a random closed value of type t, taking all its choices from g, so the order of the draws
// is part of the result: changing it changes the values a seed gives. A type it has no case for,
// such as a function, gives nullopt, and so does any value with such a field.
std::optional<CoreTerm> gen(const DataEnv& env, Rnd& g, int size, const CoreType& t) {
  const TypeDesc& d = t->desc;
  if (std::holds_alternative<Ty::Int>(d) || named(t, "Int")) return Clause_meet::int_term(t, Big_int(scaled_int(g)));
  // A type variable is filled with an integer wherever it occurs, so separate occurrences of the
  // same variable agree on their type.
  if (std::holds_alternative<Ty::Var>(d)) return Clause_meet::int_term(Core::ty_int(), Big_int(scaled_int(g)));
  if (named(t, "Nat")) {
    int64_t v = scaled_int(g);
    // Nat has no negative values, so the sign of the draw is dropped.
    return mk(Kind::IntLit{Big_int(v < 0 ? -v : v)});
  }
  // Gives halves from -2.5 to 2.5, which binary floating point holds exactly.
  if (std::holds_alternative<Ty::Double>(d) || named(t, "Double"))
    return mk(Kind::DoubleLit{double(next(g, 11) - 5) / 2.0});
  if (std::holds_alternative<Ty::Char>(d) || named(t, "Char")) return mk(Kind::CharLit{scaled_char(g)});
  if (std::holds_alternative<Ty::String>(d) || named(t, "String")) {
    int64_t len = size <= 0 ? 0 : next(g, 4);
    std::string s;
    for (int64_t i = 0; i < len; ++i) s += char('a' + next(g, 26));
    return mk(Kind::StringLit{s});
  }
  if (const auto* f = std::get_if<Ty::Forall>(&d)) return gen(env, g, size, f->body);
  if (!std::holds_alternative<Ty::Named>(d) && !std::holds_alternative<Ty::TApp>(d)) return std::nullopt;
  std::optional<std::vector<Sym>> keys = ctors_of(env, t);
  if (!keys || keys->empty()) return std::nullopt;
  std::vector<Sym> candidates;
  // Once the size is used up, constructors without fields are preferred, as they end the
  // recursion.
  if (size <= 0)
    for (Sym k : *keys) {
      const ConstructorInfo* info = env.constructors_by_key.find(k);
      if (info && info->fields.empty()) candidates.push_back(k);
    }
  // Applies while there is size left, and also when every constructor has fields: a wrapper around
  // an Int must still be built at size 0.
  if (candidates.empty()) candidates = *keys;
  Sym key = candidates[size_t(next(g, int64_t(candidates.size())))];
  std::optional<std::vector<CoreType>> fields = con_field_types(env, key, t);
  if (!fields) return std::nullopt;
  std::vector<CoreTerm> args;
  for (const CoreType& f : *fields) {
    // Each field gets the full size less one, so size steers the depth of the value and not its
    // number of nodes.
    std::optional<CoreTerm> v = gen(env, g, size - 1, f);
    if (!v) return std::nullopt;
    args.push_back(*v);
  }
  return mk(Kind::Con{key, std::move(args)});
}

// Gives the candidates of a single shrinking step, the simplest first for literals. An empty list
// means that v cannot be made smaller here; going further means calling this again on a chosen
// candidate.
std::vector<CoreTerm> shrinks(const CoreTerm& v) {
  return std::visit(
      overloaded{
          [&](const Kind::IntLit& n) -> std::vector<CoreTerm> {
            if (n.value.is_zero()) return {};
            std::vector<CoreTerm> out{like(v, Kind::IntLit{Big_int(0)})};
            // 8 gives 0 and 4. For 1 and -1 the half is 0, which is already in the list.
            if (n.value > Big_int(1) || n.value < Big_int(-1)) out.push_back(like(v, Kind::IntLit{halved(n.value)}));
            return out;
          },
          [&](const Kind::DoubleLit& d) -> std::vector<CoreTerm> {
            if (d.value == 0.0) return {};
            return {like(v, Kind::DoubleLit{0.0})};
          },
          [&](const Kind::CharLit& c) -> std::vector<CoreTerm> {
            if (c.code_point == 'a') return {};
            return {like(v, Kind::CharLit{'a'})};
          },
          [&](const Kind::StringLit& s) -> std::vector<CoreTerm> {
            if (s.value.empty()) return {};
            std::vector<CoreTerm> out{like(v, Kind::StringLit{""})};
            // A string of one byte would halve to the empty one, already listed; abc gives the
            // empty string and a.
            if (s.value.size() > 1) out.push_back(like(v, Kind::StringLit{s.value.substr(0, s.value.size() / 2)}));
            return out;
          },
          [&](const Kind::Con& c) {
            std::vector<CoreTerm> out;
            for (const CoreTerm& a : c.args)
              if (std::holds_alternative<Kind::IntLit>(a->kind) || std::holds_alternative<Kind::StringLit>(a->kind) ||
                  std::holds_alternative<Kind::Con>(a->kind))
                out.push_back(a);
            return out;
          },
          [&](const Kind::Prim& p) -> std::vector<CoreTerm> {
            const auto* b = std::get_if<Prim::Basic>(&p.prim);
            if (!b || p.args.size() != 1) return {};
            if (b->op == Prim::Op::negate) {
              // First the operand without its minus, then the negation of each of its own shrinks:
              // the negation of 8 gives 8, then the negations of 0 and 4.
              std::vector<CoreTerm> out{p.args[0]};
              for (const CoreTerm& c : shrinks(p.args[0])) out.push_back(like(v, Kind::Prim{p.prim, {c}}));
              return out;
            }
            const auto* n = std::get_if<Kind::IntLit>(&p.args[0]->kind);
            // Zero is left out because it would only shrink to itself. A literal 9 under toInt
            // gives 0 and 4, both rebuilt by int_term from the type of the whole term.
            if (b->op == Prim::Op::toInt && n && !n->value.is_zero()) {
              std::optional<CoreType> ty = v->node_type;
              std::vector<CoreTerm> out{Clause_meet::int_term(ty, Big_int(0))};
              if (n->value > Big_int(1)) out.push_back(Clause_meet::int_term(ty, halved(n->value)));
              return out;
            }
            return {};
          },
          [&](const auto&) -> std::vector<CoreTerm> { return {}; },
      },
      v->kind);
}

}  // namespace zorv::Clause_gen
