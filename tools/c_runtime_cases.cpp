// c-runtime-cases ints|fixed|doubles|strings|print
// Writes on standard output a C test for c-runtime-unit whose expected results come from
// the interpreter's own primitives (Prims::exec_prim) and value printer (Pp_value): each
// case computes a value with the C runtime, prints it with the runtime's printer and
// compares the text (or a Double's bits) with the interpreter's. The test reports every
// mismatch and exits 1 when there is one. Built with the tests, not installed.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "c_backend/c_emit.h"
#include "core/env.h"
#include "eval/pp_value.h"
#include "eval/prims.h"
#include "eval/value.h"
#include "multi_program.h"
#include "support/strf.h"

namespace c_runtime_cases_tool {

namespace {

using namespace zorv;
using Prim::Op;

// Every host container of values is visible to the interpreter's collector.
Value call(const CorePrim& p, Gc_vector<Value> args) {
  // Runs one primitive and unwraps its result. A failed primitive becomes an exception, which the
  // main function turns into exit status 70, so a case without a trustworthy expected value never
  // reaches the output.
  auto r = Prims::exec_prim(Span::none, p, args);
  if (!r.ok()) throw std::runtime_error("interpreter primitive failed");
  return r.value();
}
Value bop(Op op, Value a, Value b) { return call(Core::prim(op), {a, b}); }
Value uop(Op op, Value a) { return call(Core::prim(op), {a}); }

// An Int from its decimal text, through the interpreter's readInt.
Value int_of(const std::string& dec) {
  // readInt answers with a constructor: its first argument is the Int, and an empty argument list
  // means the text was not read. The check must come before the index on the return line, since
  // the failing constructor has no element 0.
  Value r = call(Core::prim(Op::readInt), {Value::str(dec)});
  if (r.con_args().empty()) throw std::runtime_error("not an integer: " + dec);
  return r.con_args()[0];
}
std::string dec_of(Value v) { return std::string(uop(Op::showInt, v).as_str()); }
std::string lit(const std::string& bytes) { return "\"" + C_emit::c_string_lit(bytes) + "\""; }
Value zero() { return Value::int_(0); }
// The C operand is wrapped in K, which records it in the kept array and returns it unchanged. The
// functions called on it only borrow it, so without K nothing would release it and the live-cell
// check at the end would fail.
std::string int_c(Value v) { return "K(zorv_big_lit(\"" + dec_of(v) + "\"))"; }
std::string dbl_c(double d) {
  // The bits travel as a hexadecimal integer instead of a decimal text, so -0.0, NaN payloads and
  // the last bit of the fraction arrive in the C test unchanged. For example, 1.0 becomes
  // dbits(0x3ff0000000000000ull).
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return strf("dbits(0x%016" PRIx64 "ull)", u);
}
std::string text_of(Value v) { return Pp_value::to_string(v); }

struct Out {
  // Statements for the generated main, in the order in which they will run. Rows of the table are
  // collected apart from them because they are initializers at file scope.
  std::string body;
  std::string rows;  // rows of the operation table
  // The next case number for statements in body. Table rows do not use it: a failing row is
  // reported under its index in the table.
  int n = 0;
  // One operation on Ints given in decimal (or a Double given by its bits).
  void row(const char* op, Value a, Value b, int w, bool s, const std::string& want) {
    // The fields follow the generated Row struct: op, a, b, w, s, x, want, wantd. Adding 1 and 2
    // gives {ADD, "1", "2", 0, 0, 0, "3", 0}. The operands go as decimal text because they may
    // exceed 64 bits; the C side rebuilds them with zorv_big_lit.
    rows += strf("  {%s, \"%s\", \"%s\", %d, %d, 0, %s, 0},\n", op, dec_of(a).c_str(), dec_of(b).c_str(), w, s ? 1 : 0,
                 lit(want).c_str());
  }
  void row_d(const char* op, Value a, Value b, double want) {
    uint64_t u;
    std::memcpy(&u, &want, 8);
    // The want field is 0 here, and that null pointer is what makes the runner compare the double
    // in d with wantd instead of printing a value.
    rows += strf("  {%s, \"%s\", \"%s\", 0, 0, 0, 0, 0x%016" PRIx64 "ull},\n", op, dec_of(a).c_str(), dec_of(b).c_str(), u);
  }
  void row_dbl(const char* op, double x, const std::string& want) {
    uint64_t u;
    std::memcpy(&u, &x, 8);
    // Both Int operands are written as "0" although the operation reads only x, because the runner
    // parses a and b for every row before it looks at the op.
    rows += strf("  {%s, \"0\", \"0\", 0, 0, 0x%016" PRIx64 "ull, %s, 0},\n", op, u, lit(want).c_str());
  }
  void row_dbl_d(const char* op, double x, double want) {
    uint64_t u, v;
    std::memcpy(&u, &x, 8);
    std::memcpy(&v, &want, 8);
    // Input bits go in x and expected bits in wantd. The null want between them again selects the
    // comparison of doubles.
    rows += strf("  {%s, \"0\", \"0\", 0, 0, 0x%016" PRIx64 "ull, 0, 0x%016" PRIx64 "ull},\n", op, u, v);
  }
  // The C expression's value printed structurally must equal the text.
  void text(const std::string& c_expr, const std::string& want) {
    // The generated same() releases the value it prints, so c_expr has to yield an owned
    // reference. An expression that returns a kept operand itself would be released twice.
    body += strf("  same(%d, %s, %s);\n", n++, c_expr.c_str(), lit(want).c_str());
  }
  void dbl(const std::string& c_expr, double want) {
    body += strf("  same_d(%d, %s, %s);\n", n++, c_expr.c_str(), dbl_c(want).c_str());
  }
};

// The text stops inside main, after zorv_test_start, so that statements can simply be appended.
// The main function of this tool also searches it for the exact words "int main(void){" to insert
// definitions before them; changing that spelling here means changing the search too.
constexpr const char* preamble = R"(#include <assert.h>
static int failures;
ZORV_UNUSED static double dbits(uint64_t u){ double d; memcpy(&d, &u, 8); return d; }
/* The value's structural text against the expected text; the value is released. */
ZORV_UNUSED static void same(int i, zorv v, const char* want){
  OBuf b={0, 0, 0};
  ob_need(&b, 0);
  ob_struct(&b, v);
  if(strcmp(b.p, want)){ fprintf(stderr, "case %d: got %s, want %s\n", i, b.p, want); failures++; }
  free(b.p);
  zorv_dec(v);
}
ZORV_UNUSED static void same_d(int i, double got, double want){
  if(memcmp(&got, &want, 8)){ fprintf(stderr, "case %d: got %.17g, want %.17g\n", i, got, want); failures++; }
}
ZORV_UNUSED static zorv mk(int64_t tag, int n, ...){
  va_list ap; va_start(ap, n);
  zorv c=zorv_alloc(tag, n);
  for(int i=0; i<n; i++) CELL(c)->f[i]=va_arg(ap, zorv);
  va_end(ap);
  return c;
}
ZORV_UNUSED static zorv sgl(zorv s){ return zorv_inc(s); }
/* Operands live to the end of the test. */
static zorv kept[1 << 16];
static int nkept;
ZORV_UNUSED static zorv K(zorv v){ assert(nkept < (1 << 16)); kept[nkept++]=v; return v; }
ZORV_UNUSED static zorv typed_text_check(int i, const TyD* t, zorv v, const char* want){
  OBuf b={0, 0, 0};
  ob_need(&b, 0);
  ob_typed(&b, t, v);
  if(strcmp(b.p, want)){ fprintf(stderr, "case %d (typed): got %s, want %s\n", i, b.p, want); failures++; }
  free(b.p);
  return v;
}
int main(void){
  zorv_test_start();
)";

// The operation table's runner, for ints, fixed and doubles.
constexpr const char* op_runner = R"(enum { NEG, COM, SHOW, B2D, ADD, SUB, MUL, DIV, MOD, CMP, LT, EQ, AND, OR, XOR, RAT, SHL, SHR,
       WRAP, FNEG, FCOM, POP, CLZ, CTZ, FADD, FSUB, FMUL, FAND, FOR, FXOR, FDIV, FMOD, FSHR, FSHL,
       DTEXT, DG, SHORT, ROUND, FLOOR, CEIL, TRUNC, BACK };
typedef struct { int op; const char* a; const char* b; int w, s; uint64_t x; const char* want; uint64_t wantd; } Row;
static zorv run_op(const Row* r, zorv a, zorv b, double x, double* d){
  int w=r->w, s=r->s;
  switch(r->op){
    case NEG: return zorv_neg(a);
    case COM: return zorv_com(a);
    case SHOW: return zorv_str_of_int(a);
    case B2D: *d=zorv_big2dbl(a); return 0;
    case ADD: return zorv_add(a, b);
    case SUB: return zorv_sub(a, b);
    case MUL: return zorv_mul(a, b);
    case DIV: return zorv_div(a, b);
    case MOD: return zorv_mod(a, b);
    case CMP: return MK_INT(zorv_icmp(a, b));
    case LT: return MK_BOOL(zorv_ilt(a, b));
    case EQ: return MK_BOOL(zorv_ieq(a, b));
    case AND: return zorv_and(a, b);
    case OR: return zorv_or(a, b);
    case XOR: return zorv_xor(a, b);
    case RAT: *d=zorv_rat2dbl(a, b); return 0;
    case SHL: return zorv_shl(a, b);
    case SHR: return zorv_shr(a, b);
    case WRAP: return zorv_fix_wrap(a, w, s);
    case POP: return zorv_fix_popcount(a, w);
    case CLZ: return zorv_fix_clz(a, w);
    case CTZ: return zorv_fix_ctz(a, w);
    case FDIV: return zorv_fix_div(a, b, w, s);
    case FMOD: return zorv_fix_mod(a, b, w, s);
    case FSHR: return zorv_fix_shr(a, b, w, s);
    case FSHL: return zorv_fix_shl(a, b, w, s);
    case DTEXT: return zorv_dbl(x);
    case DG: return zorv_dbl_g(x);
    case SHORT: return zorv_dbl_shortest(x);
    case ROUND: return zorv_dbl2int(round(x), "round");
    case FLOOR: return zorv_dbl2int(floor(x), "floor");
    case CEIL: return zorv_dbl2int(ceil(x), "ceiling");
    case TRUNC: return zorv_dbl2int(trunc(x), "truncate");
    case BACK: { zorv n=zorv_dbl2int(trunc(x), "truncate"); *d=zorv_big2dbl(n); zorv_dec(n); return 0; }
    default: break;
  }
  /* The wrapped unbounded operations. */
  zorv u;
  switch(r->op){
    case FNEG: u=zorv_neg(a); break;
    case FCOM: u=zorv_com(a); break;
    case FADD: u=zorv_add(a, b); break;
    case FSUB: u=zorv_sub(a, b); break;
    case FMUL: u=zorv_mul(a, b); break;
    case FAND: u=zorv_and(a, b); break;
    case FOR: u=zorv_or(a, b); break;
    default: u=zorv_xor(a, b); break;
  }
  zorv v=zorv_fix_wrap(u, w, s);
  zorv_dec(u);
  return v;
}
static const Row rows[] = {
)";

// Edge values and a seeded random sample, as decimal texts.
std::vector<std::string> int_table() {
  // The large entries sit on both sides of limits: 2^62 - 1 and 2^62, -2^62 and -2^62 - 1, 2^63 -
  // 1 and 2^63, then 2^64 and 2^64 + 1. 3037000499 squared still fits in a signed 64-bit integer,
  // while 3037000500 squared does not, so products of this table cross the overflow limit closely.
  std::vector<std::string> t = {"0", "1", "-1", "2", "-2", "7", "-7", "3", "-3", "100",
                                "4611686018427387903", "-4611686018427387904", "4611686018427387904",
                                "-4611686018427387905", "9223372036854775807", "-9223372036854775808",
                                "9223372036854775808", "18446744073709551616", "-18446744073709551616",
                                "18446744073709551617", "1000000000000000000000000000000",
                                "-999999999999999999999999999993", "3037000499", "-3037000500", "2147483648"};
  // The seed is fixed and the standard defines the output of this engine, so repeated runs draw
  // the same numbers and a reported row index keeps its meaning.
  std::mt19937_64 rng(20261214);
  for (int i = 0; i < 14; ++i) {
    int64_t r = int64_t(rng());
    // A shift of 0 to 63 spreads the sample over all magnitudes. Without it nearly all draws would
    // be close to 2^63 in size; at 63 only the sign is left, giving 0 or -1. The table may
    // therefore hold duplicates, which do no harm.
    int shift = int(rng() % 64);
    t.push_back(std::to_string(r >> shift));
  }
  return t;
}

// Crosses each table value with each, itself included: 25 fixed and 14 random values make 39 * 39
// = 1521 pairs with up to twelve rows each. One more value in the table adds about a thousand
// rows.
void ints(Out& o) {
  std::vector<std::string> t = int_table();
  Gc_vector<Value> v;
  for (auto& s : t) v.push_back(int_of(s));
  // Fills the unused second operand of the unary rows, which the runner still parses.
  Value z = zero();
  for (Value a : v) {
    o.row("NEG", a, z, 0, 0, text_of(uop(Op::negate, a)));
    o.row("COM", a, z, 0, 0, text_of(uop(Op::intComplement, a)));
    o.row("SHOW", a, z, 0, 0, text_of(uop(Op::showInt, a)));
    o.row_d("B2D", a, z, uop(Op::toDouble, a).as_double());
    for (Value b : v) {
      o.row("ADD", a, b, 0, 0, text_of(bop(Op::add, a, b)));
      o.row("SUB", a, b, 0, 0, text_of(bop(Op::sub, a, b)));
      o.row("MUL", a, b, 0, 0, text_of(bop(Op::mul, a, b)));
      // No DIV or MOD row is written for a zero divisor. Were the interpreter to refuse one, call
      // would throw and the whole run would end without output. The random sample can contain
      // further zeros, so the value is tested and not its position.
      if (dec_of(b) != "0") {
        o.row("DIV", a, b, 0, 0, text_of(bop(Op::div, a, b)));
        o.row("MOD", a, b, 0, 0, text_of(bop(Op::mod, a, b)));
      }
      std::string c = text_of(bop(Op::intCmp, a, b));
      // The interpreter answers with a constructor and the C function with a number, so the
      // expected text is translated: for 1 and 2 the interpreter says LT and the row wants "(-1)",
      // in the parentheses the printer puts around a negative Int. zorv_icmp must return exactly
      // -1, 0 or 1, not just the right sign.
      o.row("CMP", a, b, 0, 0, c == "LT" ? "(-1)" : c == "EQ" ? "0" : "1");
      o.row("LT", a, b, 0, 0, text_of(bop(Op::lt, a, b)));
      o.row("EQ", a, b, 0, 0, text_of(bop(Op::eq, a, b)));
      o.row("AND", a, b, 0, 0, text_of(bop(Op::intAnd, a, b)));
      o.row("OR", a, b, 0, 0, text_of(bop(Op::intOr, a, b)));
      o.row("XOR", a, b, 0, 0, text_of(bop(Op::intXor, a, b)));
      if (dec_of(b) != "0") o.row_d("RAT", a, b, bop(Op::ratToDouble, a, b).as_double());
    }
    // Shifts by counts small enough to print, and by a big count.
    for (std::string n : {"0", "-3", "1", "5", "61", "62", "63", "64", "130", "-18446744073709551616",
                          "1180591620717411303424"}) {
      Value c = int_of(n);
      // The last count is 2^70. Shifting a nonzero value left by it would need about 2^70 bits, so
      // that row exists for a zero operand only. The right shift by the same count has a small
      // result and is written for every operand.
      if (n != "1180591620717411303424" || dec_of(a) == "0") o.row("SHL", a, c, 0, 0, text_of(bop(Op::intShiftL, a, c)));
      o.row("SHR", a, c, 0, 0, text_of(bop(Op::intShiftR, a, c)));
    }
  }
  // Rounding to Double at 2^53 and beyond, and quotients far outside the Double range.
  std::string e320 = std::string(320, '0'), e330 = std::string(330, '0');
  // 9007199254740993 is 2^53 + 1, halfway between the doubles ending in 992 and 994;
  // 9007199254740995 is halfway between those ending in 994 and 996. Rounding half to even sends
  // the first down and the second up, so truncation would miss the second and always rounding up
  // would miss the first. The last entry, 10^330, is beyond the largest Double.
  for (const std::string& s : std::vector<std::string>{"9007199254740993", "9007199254740995", "-9007199254740993",
                                                       "36028797018963971", "340282366920938463463374607431768211455",
                                                       "1" + e330}) {
    Value a = int_of(s);
    o.row_d("B2D", a, z, uop(Op::toDouble, a).as_double());
  }
  // 9007199254740993 / 3 is exactly 3002399751580331, yet the numerator is not a Double.
  // Converting the operands first would round it to 9007199254740992 and give 3002399751580330.5,
  // so this row catches a division done on already rounded operands.
  for (auto [p, q] : std::vector<std::pair<std::string, std::string>>{
           {"1", "1" + e330}, {"3" + e320, "7"}, {"-1", "3"}, {"10", "4"}, {"9007199254740993", "1"},
           {"9007199254740993", "3"}, {"1", "9007199254740993"}, {"-7" + e320, "3" + std::string(10, '0')}}) {
    Value a = int_of(p), b = int_of(q);
    o.row_d("RAT", a, b, bop(Op::ratToDouble, a, b).as_double());
  }
}

// The tag number picks the interpreter's fixed-width operation, and nothing but the call sites
// ties it to an op name: 5 goes with FADD, 15 with FDIV, 16 with FMOD. A wrong pairing still
// compiles and shows up only as mismatches in the generated test. The width w and signedness s
// must equal those written in the row.
template <int Tag>
Value fx(bool s, int w, Gc_vector<Value> args) {
  return call(Prim::Fixed<Tag>{s, w}, std::move(args));
}

void fixed(Out& o) {
  std::vector<std::string> t = int_table();
  Value z = zero();
  // Int8 127 + 1 and (-128) div (-1) wrap to -128; Word8 shiftR by 8 gives 0.
  Value i127 = int_of("127"), one = int_of("1"), m128 = int_of("-128"), m1 = int_of("-1"), eight = int_of("8");
  o.row("FADD", i127, one, 8, true, text_of(fx<5>(true, 8, {i127, one})));
  o.row("FDIV", m128, m1, 8, true, text_of(fx<15>(true, 8, {m128, m1})));
  o.row("FMOD", m128, m1, 8, true, text_of(fx<16>(true, 8, {m128, m1})));
  o.row("FSHR", int_of("255"), eight, 8, false, text_of(fx<14>(false, 8, {int_of("255"), eight})));
  for (int w : {8, 16, 32, 64})
    for (bool s : {true, false}) {
      Gc_vector<Value> v;
      for (auto& d : t) {
        Value raw = int_of(d);
        // The raw value is the operand of the WRAP row, and the wrapped one joins v as an operand
        // for the rows below, which thus see values already in range. At width 8, both
        // 18446744073709551616 and 4611686018427387904 wrap to 0, so v holds repeats.
        Value c = fx<0>(s, w, {raw});
        o.row("WRAP", raw, z, w, s, text_of(c));
        v.push_back(c);
      }
      if (s) {  // the minimum
        Value mn = fx<0>(s, w, {uop(Op::negate, bop(Op::intShiftL, int_of("1"), int_of(std::to_string(w - 1))))});
        v.push_back(mn);
      }
      // Every other value against every third: the sample keeps the table small.
      for (size_t i = 0; i < v.size(); i += 2) {
        Value a = v[i];
        o.row("FNEG", a, z, w, s, text_of(fx<8>(s, w, {a})));
        o.row("FCOM", a, z, w, s, text_of(fx<12>(s, w, {a})));
        o.row("POP", a, z, w, s, text_of(fx<2>(s, w, {a})));
        o.row("CLZ", a, z, w, s, text_of(fx<3>(s, w, {a})));
        o.row("CTZ", a, z, w, s, text_of(fx<4>(s, w, {a})));
        for (size_t j = 1; j < v.size(); j += 3) {
          Value b = v[j];
          o.row("FADD", a, b, w, s, text_of(fx<5>(s, w, {a, b})));
          o.row("FSUB", a, b, w, s, text_of(fx<6>(s, w, {a, b})));
          o.row("FMUL", a, b, w, s, text_of(fx<7>(s, w, {a, b})));
          o.row("FAND", a, b, w, s, text_of(fx<9>(s, w, {a, b})));
          o.row("FOR", a, b, w, s, text_of(fx<10>(s, w, {a, b})));
          o.row("FXOR", a, b, w, s, text_of(fx<11>(s, w, {a, b})));
          // The test is on the wrapped divisor, because a nonzero table entry can become zero:
          // 2^64 wraps to 0 at all four widths.
          if (dec_of(b) != "0") {
            o.row("FDIV", a, b, w, s, text_of(fx<15>(s, w, {a, b})));
            o.row("FMOD", a, b, w, s, text_of(fx<16>(s, w, {a, b})));
          }
        }
        // Counts just below and at each width: 7 and 8, 15 and 16, 31 and 32, 63 and 64. They are
        // used at every width, so an 8-bit value is also shifted by 64. The last two lie just
        // outside the range from -2^62 to 2^62 - 1.
        for (std::string n : {"0", "-1", "1", "3", "7", "8", "15", "16", "31", "32", "63", "64", "65",
                              "4611686018427387904", "-4611686018427387905"}) {
          Value c = int_of(n);
          o.row("FSHR", a, c, w, s, text_of(fx<14>(s, w, {a, c})));
          // As with SHL, a left shift by 2^62 is limited to a zero operand, since the unwrapped
          // result of any other would need about 2^62 bits.
          if (n != "4611686018427387904" || dec_of(a) == "0") o.row("FSHL", a, c, w, s, text_of(fx<13>(s, w, {a, c})));
        }
      }
    }
}

std::vector<double> dbl_table() {
  // Includes the smallest subnormal, the smallest normal and the largest finite Double, and halves
  // of both signs for the rounding rows. The literal -4611686018427387905.0 cannot be represented
  // and becomes -2^62, so its product with 2 is exactly -2^63.
  std::vector<double> t = {0.0, -0.0, 0.1, 1.0 / 3, 2.0, -2.0, 1e20, 1e21, 123456789.0, 1e-5, 1e-4, 0.0001234,
                           5e-324, 1.7976931348623157e308, 4611686018427387904.0, 9223372036854775808.0,
                           -4611686018427387904.0, -4611686018427387905.0 * 2, 4.5, 2.5, -2.5, 0.5, -0.5, 1e100,
                           999999.5, 9999995.0, 0.30000000000000004, 123456.5, 1234565.0, 100000.0, 1000000.0,
                           2.2250738585072014e-308, 1e15 + 0.3, 3.0e-7, 7.0};
  std::mt19937_64 rng(77);
  for (int i = 0; i < 30; ++i) {
    uint64_t u = rng();
    double d;
    std::memcpy(&d, &u, 8);
    // Random bits cover the whole range of exponents but can also form a NaN or an infinity. Those
    // are dropped here, and the caller adds its own non-finite values.
    if (std::isfinite(d)) t.push_back(d);
    t.push_back(double(int64_t(rng()) >> (rng() % 60)) / double(1 + rng() % 1000));
  }
  return t;
}

void doubles(Out& o) {
  std::vector<double> t = dbl_table();
  for (double nonfinite : {NAN, -NAN, INFINITY, -INFINITY}) t.push_back(nonfinite);
  for (double d : t) {
    Value v = Value::dbl(d);
    o.row_dbl("DTEXT", d, text_of(v));
    o.row_dbl("DG", d, text_of(uop(Op::showDouble, v)));
    // NaN and the infinities have no Int to convert to, so they get only the two text rows above.
    if (!std::isfinite(d)) continue;
    // -0.0 passes this test, since it compares equal to 0, and so gets a SHORT row as well.
    if (d >= 0) o.row_dbl("SHORT", d, text_of(uop(Op::doubleShortest, v)));
    // The C side calls round(), which takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    // The row passes only if the interpreter rounds the same way.
    o.row_dbl("ROUND", d, text_of(uop(Op::round, v)));
    o.row_dbl("FLOOR", d, text_of(uop(Op::floor, v)));
    o.row_dbl("CEIL", d, text_of(uop(Op::ceiling, v)));
    o.row_dbl("TRUNC", d, text_of(uop(Op::truncate, v)));
    // Truncates to an Int and converts back, comparing bits. For 1e100 this passes through an Int
    // far wider than 64 bits in both directions.
    o.row_dbl_d("BACK", d, uop(Op::toDouble, uop(Op::truncate, v)).as_double());
  }
}

void strings(Out& o) {
  // Besides well-formed text this holds malformed UTF-8: cut-off sequences, an overlong NUL, an
  // encoded surrogate and a value above 0x10FFFF. The later entries are for reading integers, with
  // spaces, lone signs and a number one below the 64-bit minimum. "\x80" and "abc" are separate
  // literals because a, b and c are hex digits and would be taken into the escape. Strings with a
  // NUL need the constructor that takes a length.
  std::vector<std::string> t = {"", "a", "h\xc3\xa9llo", "\xe2\x82", "\xe2\x82\xac", "\xc0\x80", "\xed\xa0\x80",
                                std::string("a\0b", 3), "\xf4\x90\x80\x80", "\xff", "\x80" "abc", "\xf0\x9f\x98\x80!",
                                "\t\n\r\"\\\x01\x7f", "abcdefghij\xce\xbbklmnopqrstuvwxyz0123456789\xe2\x82",
                                "\xe0\x80", "\xf0\x9f\x98", "x\xc3", "  +42 ", "-", "12a", "99999999999999999999",
                                "-000123", "+", "\f\t-7\r\n", "1 2", "-9223372036854775809", std::string("4\0", 2)};
  for (const std::string& s : t) {
    Value v = Value::str(s);
    // The byte count is passed explicitly, since a string such as "a\0b" has 3 bytes but would end
    // after 1 if measured up to its NUL.
    const std::string made = "zorv_str_n(" + lit(s) + ", " + std::to_string(s.size()) + ")";
    const std::string cs = "K(" + made + ")";  // kept: the primitives below borrow it
    o.text(made, text_of(v));  // released by the comparison itself
    o.text("MK_INT(zorv_str_ulen(" + lit(s) + ", " + std::to_string(s.size()) + "))", text_of(uop(Op::strLength, v)));
    o.text("strlist(" + cs + ")", text_of(uop(Op::strToList, v)));
    o.text("strroundtrip(" + cs + ")", text_of(uop(Op::strFromList, uop(Op::strToList, v))));
    o.text("zorv_read_int_t(" + cs + ")", text_of(uop(Op::readInt, v)));
    // An empty string has no first character, so the head, tail and rebuild cases are left out for
    // it.
    if (!s.empty()) {
      o.text("strheadt(" + cs + ")", text_of(uop(Op::strHead, v)));
      o.text("strtailt(" + cs + ")", text_of(uop(Op::strTail, v)));
      o.text("strconst(" + cs + ")", text_of(bop(Op::strCons, uop(Op::strHead, v), uop(Op::strTail, v))));
    }
  }
  // Covers control characters, both quotes and the backslash, the ASCII limit at 127 and 128, the
  // first surrogate 0xd800 and the highest code point 0x10ffff. Whatever chr yields in the
  // interpreter is the expectation, also for the surrogate.
  for (int64_t cp : {0, 9, 10, 13, 39, 92, 34, 65, 127, 128, 233, 0x3bb, 0x20ac, 0xd800, 0xfffd, 0x1f600, 0x10ffff}) {
    Value c = uop(Op::chr, Value::int_(cp));
    std::string cc = strf("K(zorv_chr_checked(MK_INT(%lld)))", (long long)cp);
    o.text(strf("zorv_chr_checked(MK_INT(%lld))", (long long)cp), text_of(c));
    o.text("zorv_chr_upper_t(" + cc + ")", text_of(uop(Op::chrToUpper, c)));
    o.text("zorv_chr_lower_t(" + cc + ")", text_of(uop(Op::chrToLower, c)));
    o.text("zorv_chr_isalpha(" + cc + ")", text_of(uop(Op::chrIsAlpha, c)));
    o.text("zorv_strcons_t(" + cc + ")", text_of(bop(Op::strCons, c, Value::str("z"))));
  }
  for (int64_t cp : {0x41, 0xe9, 0x3a3, 0x1e9e, 0x10400, 0xdf, 0x1c5, 0x2c65})
    for (const char* fn : {"zorv_chr_upper_t", "zorv_chr_lower_t"}) {
      // Builds the character directly on both sides, without the checked conversion used above.
      // Some of these change their UTF-8 length with case: 0x1e9e takes three bytes and its lower
      // case 0xdf takes two.
      Value c = Value::chr(int32_t(cp));
      // fn[9] is the first letter after the prefix "zorv_chr_", so 'u' stands for the upper-case
      // function. Another name in the list needs the same prefix and a new look at this test.
      o.text(strf("%s(K(zorv_chr(%lld)))", fn, (long long)cp),
             text_of(uop(fn[9] == 'u' ? Op::chrToUpper : Op::chrToLower, c)));
    }
  for (std::string id : {"0", "1", "4", "5", "35", "36", "-1", "18446744073709551616"})
    for (std::string cp : {"65", "48", "32", "95", "1114111", "1114112", "-1", "18446744073709551616"}) {
      // Ids and code points run past their ranges: -1, 2^64, and 1114112, which is one more than
      // the last code point 0x10FFFF. They go through int_c because 2^64 fits no C integer
      // literal.
      Value a = int_of(id), b = int_of(cp);
      o.text("zorv_chr_inclass(" + int_c(a) + ", " + int_c(b) + ")", text_of(bop(Op::uClassMem, a, b)));
    }
  for (std::string name : {"L", "Nd", "White_Space", "Lu", "Co", "l", "Zz", "", "Nd "})
    o.text("zorv_chr_classid(K(zorv_str(" + lit(name) + ")))", text_of(uop(Op::uClassId, Value::str(name))));
}

// A value and its type built for both sides: the C expression, the interpreter value.
struct Both {
  // Each evaluation of this expression must build a fresh owned value, since print writes it into
  // two statements and each of them releases its result. An expression wrapped in K would not do.
  std::string c;
  Value v;
};
struct Ty {
  std::string c;  // C expression of a const TyD*
  CoreType t;
};

void print(Out& o) {
  std::string decls;
  int ntd = 0;
  // Descriptors: a static TyD per node.
  std::function<Ty(const char*, std::vector<Ty>)> ty = [&](const char* name, std::vector<Ty> args) {
    std::string arr = "0";
    if (!args.empty()) {
      // Reads ntd before the increment below, so the array and its descriptor share one number.
      arr = strf("td%d_a", ntd);
      decls += "static TyD " + arr + "[" + std::to_string(args.size()) + "];\n";
    }
    std::string me = strf("td%d", ntd++);
    decls += "static TyD " + me + ";\n";
    std::string init;
    for (size_t i = 0; i < args.size(); ++i) init += "  " + arr + "[" + std::to_string(i) + "]=*" + args[i].c + ";\n";
    init += strf("  %s=(TyD){\"%s\", 0, %s, %zu};\n", me.c_str(), name, arr.c_str(), args.size());
    o.body += init;
    std::vector<CoreType> cargs;
    for (auto& a : args) cargs.push_back(a.t);
    std::string n(name);
    CoreType head = n == "Int" ? Core::ty_int() : n == "Double" ? Core::ty_double() : n == "Char" ? Core::ty_char()
                    : n == "String" ? Core::ty_string() : Core::ty_named(Sym(name));
    return Ty{"&" + me, cargs.empty() ? head : Core::ty_apps(head, cargs)};
  };
  auto I = [&](int64_t n) { return Both{strf("zorv_int64(%lldLL)", (long long)n), Value::int_(n)}; };
  auto D = [&](double d) { return Both{"zorv_dbl(" + dbl_c(d) + ")", Value::dbl(d)}; };
  auto S = [&](std::string s) { return Both{"zorv_str_n(" + lit(s) + ", " + std::to_string(s.size()) + ")", Value::str(s)}; };
  // sgl takes an extra reference to the shared singleton, which the later release gives back.
  // Without it every case would eat one reference of a value that all cases use.
  auto C0 = [&](const char* key, const char* sing) { return Both{strf("sgl(%s)", sing), Value::con(Sym(key))}; };
  // The key names the constructor for the interpreter and the tag for the C runtime; both must
  // mean the same one, with the arguments in field order. mk stores its arguments without adding
  // references, so the new cell owns them and releasing the outermost value releases the whole
  // tree.
  auto C = [&](const char* key, const char* tag, std::vector<Both> args) {
    std::string c = strf("mk(%s, %zu", tag, args.size());
    Gc_vector<Value> vs;
    for (auto& a : args) {
      c += ", " + a.c;
      vs.push_back(a.v);
    }
    return Both{c + ")", Value::con(Sym(key), vs)};
  };
  auto list = [&](std::vector<Both> xs) {
    Both r = C0("Nil", "S_Nil");
    // Builds from the last element back, as each cell needs its finished tail. For -1 and -2 the
    // inner cell holds -2 and Nil, and the outer one holds -1 and that cell. An empty vector skips
    // the loop and leaves Nil.
    for (size_t i = xs.size(); i-- > 0;) r = C("::", "CTAG_Cons", {xs[i], r});
    return r;
  };
  Ty tint = ty("Int", {}), tdbl = ty("Double", {}), tstr = ty("String", {}), tchr = ty("Char", {});
  Ty tli = ty("List", {tint}), tT = ty("T", {}), tStack = ty("Stack", {});
  Ty tpair3 = ty("Pair", {tint, ty("Pair", {tstr, tdbl})});
  Ty tmaybe = ty("Maybe", {tli}), ttree = ty("Tree", {tint}), tbox = ty("Box", {tdbl});
  Ty tlls = ty("List", {ty("List", {tstr})}), tunit = ty("Unit", {}), tbool = ty("Bool", {});
  // tvar has no descriptor: its C text "0" becomes a null TyD pointer, and the loop over the rows
  // recognizes it by that text.
  Ty tboxT = ty("Box", {tT}), tpairLists = ty("Pair", {tli, ty("Maybe", {tint})}), tvar = {"0", Core::ty_var(Sym("a"))};
  Ty tlchr = ty("List", {tchr});
  struct Row {
    Both v;
    Ty t;
  };
  // Rows hold interpreter values, so the vector uses the collector's allocator; with the default
  // one the values would be hidden from a collection.
  std::vector<Row, Gc_alloc<Row>> rows = {
      {list({I(-1), I(-2)}), tli},
      {list({}), tli},
      {C0("Nil", "S_SNil"), tStack},
      {C("Push", "CTAG_Push", {I(3), C0("Nil", "S_SNil")}), tStack},
      {C(":+", "CTAG_Plus", {I(1), C(":+", "CTAG_Plus", {I(-2), C0("E", "S_E")})}), tT},
      {C("Pair", "CTAG_Pair", {I(1), C("Pair", "CTAG_Pair", {S("two\n"), D(3.0)})}), tpair3},
      {C("Just", "CTAG_Just", {list({I(4), I(5)})}), tmaybe},
      {C0("Nothing", "S_Nothing"), tmaybe},
      {C("Node", "CTAG_Node", {C0("Leaf", "S_Leaf"), I(-7), C("Node", "CTAG_Node", {C0("Leaf", "S_Leaf"), I(8), C0("Leaf", "S_Leaf")})}), ttree},
      {C("Box", "CTAG_Box", {D(-1.5)}), tbox},
      {C("Box", "CTAG_Box", {D(1e20)}), tbox},
      {C("Box", "CTAG_Box", {C(":+", "CTAG_Plus", {I(1), C0("E", "S_E")})}), tboxT},
      {list({list({S("a"), S("")}), list({})}), tlls},
      {C0("Unit", "S_Unit"), tunit},
      {C0("True", "S_True"), tbool},
      {C("Pair", "CTAG_Pair", {list({I(0)}), C("Just", "CTAG_Just", {I(-3)})}), tpairLists},
      {C("Pair", "CTAG_Pair", {I(1), C("Pair", "CTAG_Pair", {I(2), I(3)})}), tvar},
      {list({I(1), I(2)}), tvar},
      {C("Just", "CTAG_Just", {D(-0.0)}), tvar},
      {list({Both{"zorv_chr('\\'')", Value::chr('\'')}, Both{"zorv_chr(0x3bb)", Value::chr(0x3bb)}}), tlchr},
      {C("Box", "CTAG_Box", {list({I(1)})}), ty("Box", {tli})},
      {C("Push", "CTAG_Push", {I(-3), C("Push", "CTAG_Push", {I(4), C0("Nil", "S_SNil")})}), tStack},
      {Both{"zorv_big_lit(\"-123456789012345678901234567890\")", int_of("-123456789012345678901234567890")}, tint},
  };
  DataEnv env;
  auto add = [&](const char* type, const char* name, std::vector<Sym> params, std::vector<CoreType> fields) {
    ConstructorInfo info;
    info.type_name = Sym(type);
    info.key = Sym(name);
    info.type_params = std::move(params);
    info.fields = std::move(fields);
    Core::register_constructor(env, info);
  };
  CoreType a = Core::ty_var(Sym("a"));
  add("Maybe", "Nothing", {Sym("a")}, {});
  add("Maybe", "Just", {Sym("a")}, {a});
  add("Box", "Box", {Sym("a")}, {a});
  add("Tree", "Leaf", {Sym("a")}, {});
  // The field types must follow the order in which the rows pass the arguments: left subtree,
  // element, right subtree.
  add("Tree", "Node", {Sym("a")}, {Core::ty_apps(Core::ty_named(Sym("Tree")), {a}), a, Core::ty_apps(Core::ty_named(Sym("Tree")), {a})});
  add("T", "E", {}, {});
  add("T", ":+", {}, {Core::ty_int(), Core::ty_named(Sym("T"))});
  add("Stack", "Stack,Nil", {}, {});
  add("Stack", "Push", {}, {Core::ty_int(), Core::ty_named(Sym("Stack"))});
  for (auto& r : rows) {
    bool blind = r.t.c == "0";
    // Without a descriptor the C printer has no type to go by, so the expected text is the
    // interpreter's untyped one. Otherwise the typed printer is used, with env supplying the
    // constructors' field types.
    std::string want = blind ? Pp_value::to_string(r.v.v) : Pp_value::to_string_typed(&env, r.t.t, r.v.v);
    // typed_text_check hands its value back unreleased, hence the zorv_dec around it. Each row
    // takes two case numbers, this one and the next for the structural text, so the third row
    // (index 2) is reported as case 4 or 5.
    o.body += strf("  zorv_dec(typed_text_check(%d, %s, %s, %s));\n", o.n++, r.t.c.c_str(), r.v.c.c_str(), lit(want).c_str());
    o.text(r.v.c, Pp_value::to_string(r.v.v));
  }
  // Declarations go in front of all statements, because the initializations and checks in the body
  // refer to the descriptors by name.
  o.body = decls + o.body;
}

}  // namespace

ZORV_TOOL_MAIN("c-runtime-cases", argc, argv) {
  if (argc != 2) {
    std::cerr << "usage: c-runtime-cases ints|fixed|doubles|strings|print\n";
    return 2;
  }
  std::string kind = argv[1];
  Gc_heap::reserve(size_t(256) << 20);
  Out o;
  try {
    if (kind == "ints") ints(o);
    else if (kind == "fixed") fixed(o);
    else if (kind == "doubles") doubles(o);
    else if (kind == "strings") strings(o);
    else if (kind == "print") print(o);
    else {
      std::cerr << "c-runtime-cases: unknown kind " << kind << "\n";
      return 2;
    }
  } catch (const std::exception& e) {
    // Nothing has been written to standard output yet, since the text is printed in one piece at
    // the end. A failure therefore leaves no half-finished C file behind.
    std::cerr << "c-runtime-cases: " << e.what() << "\n";
    return 70;
  }
  // Operands are borrowed (kept to the end), results owned.
  std::string helpers = R"(static zorv strlist(zorv s){ return zorv_str_tolist(STRPTR(s), STRPTR(s)+STRLEN(s), CTAG_Cons, S_Nil); }
static zorv strroundtrip(zorv s){ zorv l=strlist(s); zorv r=zorv_str_fromlist(l, CTAG_Cons); zorv_dec(l); return r; }
static zorv zorv_read_int_t(zorv s){ return zorv_read_int(s, CTAG_Just, S_Nothing); }
static zorv strheadt(zorv s){ return zorv_strhead(s); }
static zorv strtailt(zorv s){ return zorv_strtail(s); }
static zorv strconst(zorv s){ zorv h=zorv_strhead(s), t=zorv_strtail(s); zorv r=zorv_strcons(h, t); zorv_dec(h); zorv_dec(t); return r; }
static zorv zorv_strcons_t(zorv c){ zorv z=zorv_str("z"); zorv r=zorv_strcons(c, z); zorv_dec(z); return r; }
)";
  // These wrappers call the Unicode lookups, so the strings test has to be assembled by
  // c-runtime-unit with --unicode.
  std::string unicode = R"(static zorv zorv_chr_upper_t(zorv c){ return zorv_chr_upper(c); }
static zorv zorv_chr_lower_t(zorv c){ return zorv_chr_lower(c); }
)";
  // The preamble's mk uses va_list, so this include must come before it.
  std::string text = "#include <stdarg.h>\n";
  std::string pre = preamble;
  // Splits the preamble in front of main, so that helper functions and the table land at file
  // scope while the statements follow inside main.
  size_t main_at = pre.find("int main(void){");
  text += pre.substr(0, main_at);
  if (kind == "strings") text += unicode + helpers;
  // The closing row has op -1. Real ops count up from NEG = 0, so the loop's test r->op >= 0 stops
  // there.
  if (!o.rows.empty()) text += std::string(op_runner) + o.rows + "  {-1, 0, 0, 0, 0, 0, 0, 0}\n};\n";
  text += pre.substr(main_at);
  // run_op borrows a and b, which are released after each row. A row with a want text returns an
  // owned value that same() releases; a row for doubles returns 0 and leaves its result in d.
  if (!o.rows.empty())
    text += R"(  for(const Row* r=rows; r->op >= 0; r++){
    zorv a=zorv_big_lit(r->a), b=zorv_big_lit(r->b);
    double x=dbits(r->x), d=0;
    zorv v=run_op(r, a, b, x, &d);
    if(r->want) same((int)(r-rows), v, r->want);
    else same_d((int)(r-rows), d, dbits(r->wantd));
    zorv_dec(a); zorv_dec(b);
  }
)";
  text += o.body;
  // Releases the kept operands first and only then checks that no cell is live, so a lost
  // reference fails the test even when every text matched. Under Boehm the check is compiled out.
  text += "  while(nkept > 0) zorv_dec(kept[--nkept]);\n#ifndef ZORV_BOEHM\n  if(zorv_live != 0){ fprintf(stderr, \"live cells at the end: %ld\\n\", zorv_live); failures++; }\n#endif\n";
  text += "  return failures ? 1 : 0;\n}\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace c_runtime_cases_tool
