// Overloaded number literals: integer literals become `fromNat` and decimal literals
// `fromDecimal` applications through fresh dictionary holes, a decimal literal carrying the
// exact rational of its shortest decimal text. Also the small naming and lookup functions
// interface and implementation compilation share.
#include <gmp.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/qname.h"
#include "core/core_children.h"
#include "core/core_term.h"
#include "elaborator/constraints.h"
#include "elaborator/core_nodes.h"
#include "elaborator/elaborator.h"
#include "elaborator/literals.h"

namespace zorv::Elaborator {

namespace {

// An mpz_t that frees itself.
struct Literal_mpz {
  mpz_t z;
  Literal_mpz() { mpz_init(z); }
  ~Literal_mpz() { mpz_clear(z); }
  Literal_mpz(const Literal_mpz&) = delete;
  Literal_mpz& operator=(const Literal_mpz&) = delete;
  Big_int big() const {
    std::string text(mpz_sizeinbase(z, 10) + 2, '\0');
    mpz_get_str(text.data(), 10, z);
    text.resize(std::strlen(text.c_str()));
    return Big_int::parse(text).value_or(Big_int(0));
  }
};

CoreTerm literal_dict_app(Known_names name, const CoreTerm& arg, const Span& span,
                          CoreTerm hole = CoreTerm()) {
  if (!hole) hole = core_at(Kind::DictHole{Core::fresh_dict_hole()}, span);
  CoreTerm fn = core_at(Kind::App{core_at(Kind::Known{name}, span), std::move(hole)}, span);
  return core_at(Kind::App{fn, arg}, span);
}

CoreTerm rewrite_int_lits(const CoreTerm& t) {
  Core::check_depth(t->span);
  if (std::holds_alternative<Kind::IntLit>(t->kind)) return literal_dict_app(Known_names::fromNat, t, t->span);
  return Core::copy_children(rewrite_int_lits, t);
}

CoreTerm rat_term(const Span& span, const Big_int& num, const Big_int& den) {
  CoreTerm n = mk_int_lit(span, num);
  CoreTerm d = mk_int_lit(span, den);
  return core_at(Kind::Con{Sym("Rat"), {n, d}}, span);
}

// `hole` makes each dictionary hole the literal needs, in the order the counter numbers them.
CoreTerm decimal_literal(double d, const Span& span, const std::function<CoreTerm(const Span&)>& hole) {
  if (d == 0 && std::signbit(d)) {
    CoreTerm h1 = hole(span);
    CoreTerm h2 = hole(span);
    CoreTerm from = core_at(Kind::App{core_at(Kind::Known{Known_names::fromDecimal}, span), h1}, span);
    CoreTerm value = core_at(Kind::App{from, rat_term(span, Big_int(0), Big_int(1))}, span);
    CoreTerm neg = core_at(Kind::App{core_at(Kind::Known{Known_names::negate}, span), h2}, span);
    return core_at(Kind::App{neg, value}, span);
  }
  auto [p, q] = rational_of_float(d);
  return literal_dict_app(Known_names::fromDecimal, rat_term(span, p, q), span, hole(span));
}

CoreTerm numbered_hole(const Span& span) { return core_at(Kind::DictHole{Core::fresh_dict_hole()}, span); }

CoreTerm rewrite_float_lits(const CoreTerm& t) {
  Core::check_depth(t->span);
  if (const auto* lit = std::get_if<Kind::DoubleLit>(&t->kind)) return decimal_literal(lit->value, t->span, numbered_hole);
  return Core::copy_children(rewrite_float_lits, t);
}

// Both rewrites in one walk, numbered as if the integer pass ran over the whole tree first:
// integer literals take holes as they are met, and the holes of decimal literals are made
// with a placeholder and numbered after the walk, in the order they were made.
// The two passes left no node of their input in their output, and later passes rewrite nodes
// in place, so a node is kept only where that cannot show: it and its ancestors up to the root
// are held by nothing else (count 1), so once the caller drops the old root it belongs to the
// new tree alone. Such a node with no literal below it is kept whole; one with a literal below
// it (literal_below_mark) takes its rewritten parts in its own slots. Every other node is
// copied.
// With `deferred`, integer literals take placeholders too, kept in their own list: the
// caller numbers both lists later (integers first), as the rewrite would have.
struct Both_literals {
  bool ints = true;
  bool floats = true;
  std::vector<CoreTerm>* deferred = nullptr;  // integer placeholders, when deferred
  std::vector<CoreTerm> decimal_holes;

  // Marks the nodes with a rewritten literal at or below them.
  bool note(const CoreTerm& t) {
    Core::check_depth(t->span);
    bool any = (ints && std::holds_alternative<Kind::IntLit>(t->kind)) ||
               (floats && std::holds_alternative<Kind::DoubleLit>(t->kind));
    Core::each_child(t->kind, [&](const CoreTerm& c) { any = note(c) || any; });
    if (any) t->scratch.word = literal_below_mark;
    return any;
  }

  CoreTerm placeholder(const Span& span) {
    CoreTerm h = core_at(Kind::DictHole{-1}, span);
    decimal_holes.push_back(h);
    return h;
  }

  CoreTerm rewrite(const CoreTerm& t, bool owned) {
    Core::check_depth(t->span);
    owned = owned && t->rc_count() == 1;
    const bool below = t->scratch.word == literal_below_mark;
    if (owned && !below) return t;
    if (below) t->scratch.word = 0;
    if (ints && std::holds_alternative<Kind::IntLit>(t->kind)) {
      CoreTerm lit = owned ? t : make_rc<TermNode>(t->kind, t->span, t->node_type);
      CoreTerm hole;
      if (deferred) {
        hole = core_at(Kind::DictHole{-1}, t->span);
        deferred->push_back(hole);
      }
      return literal_dict_app(Known_names::fromNat, lit, t->span, std::move(hole));
    }
    const auto* lit = std::get_if<Kind::DoubleLit>(&t->kind);
    if (floats && lit) return decimal_literal(lit->value, t->span, [this](const Span& at) { return placeholder(at); });
    if (owned) {
      Core::each_child_in_map_order(t->kind, [&](CoreTerm& c) { c = rewrite(c, true); });
      return t;
    }
    return Core::copy_children([&](const CoreTerm& c) { return rewrite(c, false); }, t);
  }
};

std::string shortest_general(double d, int digits) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, digits);
  return std::string(buf, res.ptr);
}

bool reads_back(const std::string& s, double d) {
  double back = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), back);
  return res.ec == std::errc() && res.ptr == s.data() + s.size() && back == d;
}

// Splits at `letter` when that gives exactly two parts.
bool split_exponent(const std::string& s, char letter, std::string& mantissa, std::string& exponent) {
  size_t at = s.find(letter);
  if (at == std::string::npos || s.find(letter, at + 1) != std::string::npos) return false;
  mantissa = s.substr(0, at);
  exponent = s.substr(at + 1);
  return true;
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

CoreTerm desugar_int_literals(const CoreTerm& t) { return rewrite_int_lits(t); }

CoreTerm desugar_float_literals(const CoreTerm& t) { return rewrite_float_lits(t); }

CoreTerm desugar_number_literals(const CoreTerm& t, bool ints, bool floats) {
  if (!ints) return floats ? rewrite_float_lits(t) : t;
  if (!floats) return rewrite_int_lits(t);
  Both_literals both;
  both.note(t);
  CoreTerm out = both.rewrite(t, true);
  for (const CoreTerm& h : both.decimal_holes) std::get<Kind::DictHole>(h->kind).hole = Core::fresh_dict_hole();
  return out;
}

CoreTerm desugar_number_literals_deferred(const CoreTerm& t, bool ints, bool floats, std::vector<CoreTerm>& holes,
                                          std::vector<Sym>* free, Free_names_walk* walk) {
  if (!ints && !floats) {
    if (free) *free = free_names_core(t);
    return t;
  }
  Both_literals both;
  both.ints = ints;
  both.floats = floats;
  both.deferred = &holes;
  if (free) *free = walk ? walk->after_literals(t, ints, floats) : free_names_after_literals(t, ints, floats);
  else both.note(t);
  CoreTerm out = both.rewrite(t, true);
  for (CoreTerm& h : both.decimal_holes) holes.push_back(std::move(h));
  return out;
}

// As the rewrite builds them: an integer literal `fromNat hole lit`, a decimal one `fromDecimal
// hole (Rat n d)`, and a negative zero `negate hole (fromDecimal hole (Rat 0 1))`.
const std::vector<Sym>& literal_rewrite_names(const TermNode& t, bool ints, bool floats) {
  static const Sym from_nat(Known_names::name(Known_names::fromNat));
  static const Sym from_decimal(Known_names::name(Known_names::fromDecimal));
  static const Sym negate(Known_names::name(Known_names::negate));
  static const Sym rat("Rat");
  static const std::vector<Sym> none, of_int{from_nat}, of_decimal{from_decimal, rat},
      of_negative_zero{negate, from_decimal, rat};
  if (ints && std::holds_alternative<Kind::IntLit>(t.kind)) return of_int;
  const auto* lit = std::get_if<Kind::DoubleLit>(&t.kind);
  if (!floats || !lit) return none;
  return lit->value == 0 && std::signbit(lit->value) ? of_negative_zero : of_decimal;
}

void number_deferred_holes(const std::vector<CoreTerm>& holes) {
  for (const CoreTerm& h : holes) std::get<Kind::DictHole>(h->kind).hole = Core::fresh_dict_hole();
}

CoreTerm mk_int_lit(const Span& span, const Big_int& z) {
  if (!z.is_negative()) return core_at(Kind::Prim{Core::prim(Prim::Op::toInt), {core_at(Kind::IntLit{z}, span)}}, span);
  CoreTerm pos = core_at(Kind::Prim{Core::prim(Prim::Op::toInt), {core_at(Kind::IntLit{z.negated()}, span)}}, span);
  return core_at(Kind::Prim{Core::prim(Prim::Op::negate), {pos}}, span);
}

std::pair<Big_int, Big_int> rational_of_float(double d) {
  const std::pair<Big_int, Big_int> zero{Big_int(0), Big_int(1)};
  if (std::isinf(d)) {
    Literal_mpz big;
    mpz_ui_pow_ui(big.z, 2, 1100);
    if (d < 0) mpz_neg(big.z, big.z);
    return {big.big(), Big_int(1)};
  }
  if (std::isnan(d) || d == 0) return zero;
  std::string s = shortest_general(d, 12);
  if (!reads_back(s, d)) s = shortest_general(d, 17);
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.erase(0, 1);
  std::string mantissa = s;
  std::string exponent;
  if (!split_exponent(s, 'e', mantissa, exponent) && !split_exponent(s, 'E', mantissa, exponent)) {
    mantissa = s;
    exponent.clear();
  }
  long x = 0;
  if (!exponent.empty()) {
    std::string digits = exponent;
    bool neg_exp = false;
    if (digits[0] == '+' || digits[0] == '-') {
      neg_exp = digits[0] == '-';
      digits.erase(0, 1);
    }
    if (!all_digits(digits) || digits.size() > 6) return zero;
    x = std::stol(digits) * (neg_exp ? -1 : 1);
  }
  std::string digits;
  long f = 0;
  size_t dot = mantissa.find('.');
  if (dot != std::string::npos && mantissa.find('.', dot + 1) == std::string::npos) {
    std::string frac = mantissa.substr(dot + 1);
    digits = mantissa.substr(0, dot) + frac;
    f = static_cast<long>(frac.size());
  } else {
    digits = mantissa;
  }
  if (!all_digits(digits)) return zero;
  Literal_mpz n, den, g;
  if (mpz_set_str(n.z, digits.c_str(), 10) != 0) return zero;
  if (negative) mpz_neg(n.z, n.z);
  long e = x - f;
  mpz_set_ui(den.z, 1);
  if (e >= 0) {
    Literal_mpz scale;
    mpz_ui_pow_ui(scale.z, 10, static_cast<unsigned long>(e));
    mpz_mul(n.z, n.z, scale.z);
  } else {
    mpz_ui_pow_ui(den.z, 10, static_cast<unsigned long>(-e));
  }
  mpz_gcd(g.z, n.z, den.z);
  if (mpz_sgn(g.z) != 0) {
    mpz_tdiv_q(n.z, n.z, g.z);
    mpz_tdiv_q(den.z, den.z, g.z);
  }
  if (mpz_sgn(den.z) < 0) {
    mpz_neg(n.z, n.z);
    mpz_neg(den.z, den.z);
  }
  return {n.big(), den.big()};
}

std::optional<CorePrim> find_prim(std::string_view name, const PrimTable& prims) {
  for (const auto& [n, p] : prims)
    if (n == name) return p;
  return std::nullopt;
}

std::string default_key(std::string_view iface, std::string_view method) { return Qname::qualify(iface, method); }

std::string default_fn_name(std::string_view iface, const MethodEntry& method) {
  std::string bare = Qname::bare_of(method.name.view());
  if (!bare.empty() && !Qname::is_operator_name(bare)) return "$dm_" + std::string(iface) + "_" + bare;
  return "$dm_" + std::string(iface) + "_op" + std::to_string(method.index);
}

int value_arity(const CoreType& t) {
  int n = 0;
  CoreType cur = t;
  while (true) {
    if (const auto* all = std::get_if<Ty::Forall>(&cur->desc)) {
      cur = all->body;
    } else if (const auto* arrow = std::get_if<Ty::Arrow>(&cur->desc)) {
      if (!Constraints::dict_dom_to_constraint(arrow->arg)) ++n;
      cur = arrow->result;
    } else {
      return n;
    }
  }
}

}  // namespace zorv::Elaborator
