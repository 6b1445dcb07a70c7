// Js_backend::prim_js: every Core primitive as inline operators or a call of the runtime.
#include <cctype>
#include <cstdint>
#include <optional>

#include "js_backend/js_backend.h"
#include "js_backend/js_translate.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Js_backend {

namespace {

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Args {
  const std::vector<std::string>& a;
  const std::string& operator[](size_t i) const {
    if (i >= a.size()) throw InternalError("js-backend: a primitive call has too few arguments");
    return a[i];
  }
};

std::string bin(const Args& a, const char* op) { return "(" + a[0] + op + a[1] + ")"; }
std::string cmp(const Args& a, const char* op) { return "RT.B(" + a[0] + op + a[1] + ")"; }
std::string call(const char* f, const Args& a, int n) {
  std::string out = std::string(f) + "(";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + a[i];
  return out + ")";
}

// The value of a decimal literal from 1 to 2^31, or 0.
int64_t small_literal(const std::string& e) {
  if (e.empty() || e.size() > 10 || e[0] == '0') return 0;
  int64_t v = 0;
  for (char c : e) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v <= (int64_t{1} << 31) ? v : 0;
}

// The name whose value a translated operand is, when the operand is a name or the force of
// one (a number is never a suspension, so `typeof name === "number"` says the forced value
// is that number), or "".
std::string number_name(const std::string& e) {
  if (!js_repeatable(e, true)) return "";
  return e.compare(0, 5, "RT.f(") == 0 ? e.substr(5, e.size() - 6) : e;
}

constexpr int64_t lim = 9007199254740991;

// The test that a number computed on doubles is a safe integer: an exact result beyond 2^53 - 1
// rounds to 2^53 or more, so the test on the rounded value decides it.
std::string safe(const std::string& r) { return r + "<=" + std::to_string(lim) + "&&" + r + ">=-" + std::to_string(lim); }

// The test that the names x and y hold numbers (one test for a square).
std::string numbers(const std::string& x, const std::string& y) {
  const std::string tx = "typeof " + x + "===\"number\"";
  return x == y ? tx : tx + "&&typeof " + y + "===\"number\"";
}

// `x * y` of two names: numbers whose product stays a safe integer multiply in place (the
// product made never -0), anything else the runtime.
std::string mul_in_place(const Args& a) {
  const std::string x = number_name(a[0]), y = number_name(a[1]);
  const std::string slow = "RT.mul(" + a[0] + "," + a[1] + ")";
  if (x.empty() || y.empty()) return slow;
  const std::string r = x + "*" + y;
  return "(" + numbers(x, y) + "&&" + safe(r) + "?" + r + "+0:" + slow + ")";
}

// `x + y` and `x - y` on two names or a name and a literal from 1 to 2^31: numbers whose
// result stays a safe integer take the operator in place, anything else the runtime.
std::string add_sub_in_place(const Args& a, bool is_add) {
  const std::string f = is_add ? "RT.add(" : "RT.sub(";
  const std::string slow = f + a[0] + "," + a[1] + ")";
  const std::string x = number_name(a[0]), y = number_name(a[1]);
  const int64_t kx = small_literal(a[0]), ky = small_literal(a[1]);
  const std::string op = is_add ? "+" : "-";
  if (!x.empty() && ky > 0) {
    const std::string bound = is_add ? x + "<=" + std::to_string(lim - ky) : x + ">=" + std::to_string(ky - lim);
    return "(typeof " + x + "===\"number\"&&" + bound + "?" + x + op + a[1] + ":" + slow + ")";
  }
  if (is_add && kx > 0 && !y.empty())
    return "(typeof " + y + "===\"number\"&&" + y + "<=" + std::to_string(lim - kx) + "?" + a[0] + "+" + y + ":" + slow + ")";
  if (!x.empty() && !y.empty()) {
    const std::string r = x + op + y;
    return "(typeof " + x + "===\"number\"&&typeof " + y + "===\"number\"&&" + safe(r) + "?" + r + ":" + slow + ")";
  }
  return slow;
}

// `mod x m` and `div x m` by a literal m, and `mod x y` of two names: a number x takes the
// operators in place (a remainder below m is exact, and so is a quotient by a power of two),
// a BigInt the runtime.
std::string by_literal(const Args& a, bool is_mod) {
  // `mod x y` of two names: a divisor from 1 to 2^52 keeps the remainder plus the divisor exact.
  if (const std::string x = number_name(a[0]), y = number_name(a[1]); is_mod && !x.empty() && !y.empty())
    return "(typeof " + x + "===\"number\"&&typeof " + y + "===\"number\"&&" + y + ">0&&" + y +
           "<=4503599627370496?(" + x + "%" + y + "+" + y + ")%" + y + ":RT.emod(" + a[0] + "," + a[1] + "))";
  const int64_t m = small_literal(a[1]);
  const std::string x = number_name(a[0]);
  if (m == 0 || x.empty() || (!is_mod && (m & (m - 1)) != 0)) return "";
  const std::string fast = is_mod ? "(" + x + "%" + a[1] + "+" + a[1] + ")%" + a[1] : "Math.floor(" + x + "/" + a[1] + ")";
  return "(typeof " + x + "===\"number\"?" + fast + ":" + (is_mod ? "RT.emod(" : "RT.ediv(") + a[0] + "," + a[1] + "))";
}

}  // namespace

std::string sum_of_product_in_place(bool is_add, const Arith_operand& l, const Arith_operand& r) {
  // An operand on the number path: its value there and the tests that it is a safe integer.
  struct Fast { std::string value, guard; };
  auto fast = [](const Arith_operand& o) -> std::optional<Fast> {
    if (!o.product) {
      const std::string n = number_name(o.text);
      if (n.empty()) return std::nullopt;
      return Fast{n, "typeof " + n + "===\"number\""};
    }
    const std::string x = number_name(o.product->first), y = number_name(o.product->second);
    if (x.empty() || y.empty()) return std::nullopt;
    const std::string p = x + "*" + y;
    return Fast{"(" + p + ")", numbers(x, y) + "&&" + safe(p)};
  };
  auto text = [](const Arith_operand& o) {
    return o.product ? "RT.mul(" + o.product->first + "," + o.product->second + ")" : o.text;
  };
  const std::string slow = (is_add ? "RT.add(" : "RT.sub(") + text(l) + "," + text(r) + ")";
  std::optional<Fast> fl = fast(l), fr = fast(r);
  if (!fl || !fr) return "";
  // A product may be -0, an Int never is: on the right it cannot reach the result (y + -0 and
  // y - -0 are y, and y is never -0), on the left `+0` takes it off (-0 - 0 is -0).
  const std::string v = fl->value + (is_add ? "+" : "-") + fr->value;
  return "(" + fl->guard + "&&" + fr->guard + "&&" + safe(v) + "?" + v + (l.product ? "+0" : "") + ":" + slow + ")";
}

std::string mod_zero_test(const std::string& x, const std::string& y, bool negated) {
  const std::string xn = number_name(x), yn = number_name(y);
  if (xn.empty() || (yn.empty() && small_literal(y) == 0)) return "";
  const std::string eq = negated ? "!==0" : "===0";
  const std::string guard =
      "typeof " + xn + "===\"number\"" + (yn.empty() ? "" : "&&typeof " + yn + "===\"number\"&&" + yn + "!==0");
  return "RT.B(" + guard + "?" + xn + "%" + (yn.empty() ? y : yn) + eq + ":RT.emod(" + x + "," + y + ")" + eq + ")";
}

namespace {

std::string basic(Prim::Op op, const Args& a) {
  using O = Prim::Op;
  switch (op) {
    // Int and Nat go through the runtime, which keeps small values as Numbers.
    case O::add: case O::natAdd: return add_sub_in_place(a, true);
    case O::sub: return add_sub_in_place(a, false);
    case O::mul: case O::natMul: return mul_in_place(a);
    case O::dblAdd: case O::strAppend: return bin(a, "+");
    case O::dblSub: return bin(a, "-");
    case O::dblMul: return bin(a, "*");
    case O::dblDiv: return bin(a, "/");
    case O::div: case O::natDiv: {
      std::string lit = by_literal(a, false);
      return lit.empty() ? call("RT.ediv", a, 2) : lit;
    }
    case O::mod: case O::natMod: {
      std::string lit = by_literal(a, true);
      return lit.empty() ? call("RT.emod", a, 2) : lit;
    }
    case O::negate: return call("RT.neg", a, 1);
    case O::dblNeg: return "(-" + a[0] + ")";
    case O::Z: return "0";
    case O::S: return call("RT.inc", a, 1);
    case O::toInt: return a[0];
    case O::toNat: return call("RT.intToNat", a, 1);
    case O::intAnd: return call("RT.band", a, 2);
    case O::intOr: return call("RT.bor", a, 2);
    case O::intXor: return call("RT.bxor", a, 2);
    case O::intComplement: return call("RT.bnot", a, 1);
    case O::intShiftL: return call("RT.shl", a, 2);
    case O::intShiftR: return call("RT.shr", a, 2);
    case O::eq: case O::dblEq: case O::chrEq: case O::natEq: case O::strEq: return cmp(a, "===");
    case O::ne: case O::dblNe: return cmp(a, "!==");
    case O::lt: case O::dblLt: case O::chrLt: case O::natLt: return cmp(a, "<");
    case O::gt: case O::dblGt: return cmp(a, ">");
    case O::le: case O::dblLe: case O::chrLe: case O::natLe: return cmp(a, "<=");
    case O::ge: case O::dblGe: return cmp(a, ">=");
    // Strings order by code points, which `<` on UTF-16 units does not give past U+FFFF.
    case O::strLt: return call("RT.slt", a, 2);
    case O::strLe: return call("RT.sle", a, 2);
    case O::intCmp: case O::dblCmp: case O::chrCmp: case O::natCmp: return call("RT.cmp", a, 2);
    case O::strCmp: return call("RT.scmp", a, 2);
    case O::dblPow: return call("Math.pow", a, 2);
    case O::dblSqrt: return call("Math.sqrt", a, 1);
    case O::dblExp: return call("Math.exp", a, 1);
    case O::dblLn: return call("Math.log", a, 1);
    case O::dblSin: return call("Math.sin", a, 1);
    case O::dblCos: return call("Math.cos", a, 1);
    case O::dblTan: return call("Math.tan", a, 1);
    case O::toDouble: return call("Number", a, 1);
    case O::ratToDouble: return call("RT.ratToDbl", a, 2);
    case O::round: return "RT.d2i(RT.roundAway(" + a[0] + "),\"round\")";
    case O::floor: return "RT.d2i(Math.floor(" + a[0] + "),\"floor\")";
    case O::ceiling: return "RT.d2i(Math.ceil(" + a[0] + "),\"ceiling\")";
    case O::truncate: return "RT.d2i(Math.trunc(" + a[0] + "),\"truncate\")";
    case O::showDouble: return call("RT.showDouble", a, 1);
    case O::parseDouble: return call("RT.parseDouble", a, 1);
    case O::readDouble: return call("RT.readDouble", a, 1);
    case O::doubleShortest: return call("RT.doubleShortest", a, 1);
    case O::showInt: return call("String", a, 1);
    case O::readInt: return call("RT.readInt", a, 1);
    case O::randNext: return call("RT.randNext", a, 1);
    case O::strLength: return call("RT.slen", a, 1);
    case O::strIsEmpty: return "RT.B(" + a[0] + "===\"\")";
    case O::strHead: return call("RT.shead", a, 1);
    case O::strTail: return call("RT.stail", a, 1);
    case O::strCons: return "(RT.chr(" + a[0] + ")+" + a[1] + ")";
    case O::strToList: return call("RT.strToList", a, 1);
    case O::strFromList: return call("RT.listToStr", a, 1);
    case O::ord: return a[0];
    case O::chr: return call("RT.chrCk", a, 1);
    case O::chrToUpper: return call("RT.chrUpper", a, 1);
    case O::chrToLower: return call("RT.chrLower", a, 1);
    case O::chrIsAlpha: return call("RT.chrIsAlpha", a, 1);
    case O::chrIsDigit: return call("RT.chrIsDigit", a, 1);
    case O::uClassMem: return call("RT.uClassMem", a, 2);
    case O::uClassId: return call("RT.uClassId", a, 1);
    case O::printLine: return "{io:()=>RT.print(" + a[0] + ")}";
    case O::putStr: return "{io:()=>RT.putStr(" + a[0] + ")}";
    case O::readLine: return "{io:()=>RT.readLine()}";
    case O::getArgs: return "{io:()=>RT.getArgs()}";
    case O::clockMillis: return "{io:()=>RT.clock()}";
    case O::renderScene: case O::runUniverse: return "{io:()=>RT.unit}";
    case O::catch_: return call("RT.catchThrow", a, 1);
    case O::runAtBind: return call("RT.run", a, 1);
    case O::runMut: return call("RT.runMut", a, 1);
    case O::runConcur: return call("RT.runConcur", a, 1);
    case O::bracket: return call("RT.bracket", a, 3);
    case O::concurCancel: return "RT.concurCancel";
    case O::once: return call("RT.once", a, 1);
    case O::loopWhile: return call("RT.loopWhile", a, 2);
    case O::forList: return call("RT.loopForList", a, 2);
    case O::arrOfList: return call("RT.arrOfList", a, 1);
    case O::arrToList: return call("RT.arrToList", a, 1);
    case O::arrLookup: return call("RT.arrLookup", a, 2);
    case O::arrLen: case O::marrLen: return a[0] + ".A.length";
    case O::panic: return "RT.panic(RT.stop(" + a[0] + "))";
    case O::claimEqual: case O::claimShow:
      return "RT.panic(ZORV_E.panic(\"the claims of a specification are judged by the test runner, not by "
             "compiled code\"))";
  }
  throw InternalError("js-backend: unknown primitive");
}

template <int Tag>
std::string fixed(const Prim::Fixed<Tag>& f, const Args& a) {
  const bool s = f.is_signed;
  const int w = f.width;
  const bool small = w <= 32;
  auto wrap = [&](const std::string& e) { return small ? fix_wrap_num(s, w, e) : fix_wrap_big(s, w, e); };
  auto via_big = [&](const std::string& e) {
    return small ? "Number(" + fix_wrap_big(s, w, e) + ")" : fix_wrap_big(s, w, e);
  };
  auto big = [&](const std::string& e) { return small ? "BigInt(" + e + ")" : e; };
  switch (Tag) {
    case 0:  // wrap: an Int is a Number or a BigInt
      return small ? strf("RT.wrap%s(%d,%s)", s ? "S" : "U", w, a[0].c_str()) : fix_wrap_big(s, w, "BigInt(" + a[0] + ")");
    case 1: return small ? a[0] : "RT.norm(" + a[0] + ")";  // val
    case 2: return strf("RT.popcount(%d,%s)", w, big(a[0]).c_str());
    case 3: return strf("RT.clz(%d,%s)", w, big(a[0]).c_str());
    case 4: return strf("RT.ctz(%d,%s)", w, big(a[0]).c_str());
    case 5: return wrap("(" + a[0] + ")+(" + a[1] + ")");
    case 6: return wrap("(" + a[0] + ")-(" + a[1] + ")");
    case 7: return w == 32 ? wrap("Math.imul(" + a[0] + "," + a[1] + ")") : wrap("(" + a[0] + ")*(" + a[1] + ")");
    case 8: return wrap("-(" + a[0] + ")");
    case 9: return wrap("(" + a[0] + ")&(" + a[1] + ")");
    case 10: return wrap("(" + a[0] + ")|(" + a[1] + ")");
    case 11: return wrap("(" + a[0] + ")^(" + a[1] + ")");
    case 12: return wrap("~(" + a[0] + ")");
    case 13: return via_big("RT.shlB(" + big(a[0]) + "," + a[1] + ")");
    case 14: return via_big("RT.shrB(" + big(a[0]) + "," + a[1] + ")");
    case 15: return via_big("RT.edivB(" + big(a[0]) + "," + big(a[1]) + ")");
    case 16: return via_big("RT.emodB(" + big(a[0]) + "," + big(a[1]) + ")");
  }
  throw InternalError("js-backend: unknown fixed-width primitive");
}

}  // namespace

bool js_repeatable(const std::string& e, bool forced) {
  auto name = [](std::string_view n) {
    if (n.empty()) return false;
    for (char c : n)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '_')) return false;
    return !std::isdigit(static_cast<unsigned char>(n[0]));
  };
  if (forced && e.size() > 6 && e.compare(0, 5, "RT.f(") == 0 && e.back() == ')')
    return name(std::string_view(e).substr(5, e.size() - 6));
  return name(e);
}

std::string prim_js(const CorePrim& p, const std::vector<std::string>& args) {
  Args a{args};
  return std::visit(overloaded{
                        [&](const Prim::Basic& b) { return basic(b.op, a); },
                        [&](const Prim::Sys& s) { return "{io:()=>RT.sys(" + quoted(s.name.view()) + ",[" + joined(args) + "])}"; },
                        [&](const Prim::Perform& f) {
                          return "RT.perform(" + quoted(f.effect.view()) + "," + quoted(f.op.view()) + ",[" +
                                 joined(args) + "])";
                        },
                        [&](const Prim::ArrOfList& r) { return "RT.arrOfListT(" + typed_array_ctor(r.repr) + "," + a[0] + ")"; },
                        [&](const auto& f) { return fixed(f, a); },
                    },
                    p);
}

}  // namespace zorv::Js_backend
