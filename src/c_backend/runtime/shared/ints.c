
/* ---- Int: immediates in 63 bits, GMP cells beyond --------------------------------- */
/* Canonical form: a value in -2^62 .. 2^62-1 is always an immediate and a TAG_BIG cell
   always holds a value outside that range, so equal values have one representation. */
#include <limits.h>
#define ZORV_IMM_MIN (-((int64_t)1 << 62))
#define ZORV_IMM_MAX (((int64_t)1 << 62) - 1)
#define BIG_FITS(n) ((n) >= ZORV_IMM_MIN && (n) <= ZORV_IMM_MAX)

/* The GMP paths, taken only by a value outside the immediates (and the stop on a division
   by zero), are compiled unoptimised, as ZORV_ONCE code is: optimised, they were a seventh
   of the compile of a program that computes with Ints (nfib, sort), while a program that
   lives in big numbers spends its time in GMP itself (a loop of 300-digit products,
   divisions and remainders runs 3 % more instructions). zorv_load, which every such
   division runs twice, stays optimised. */
#if defined(__GNUC__) && !defined(__clang__)
#define ZORV_BIG_PATH __attribute__((cold, noinline, optimize("O0")))
#else
#define ZORV_BIG_PATH ZORV_COLD
#endif

/* The 64-bit bridge between machine integers and GMP. */
#if LONG_MAX == 9223372036854775807L
#define ZORV_MPZ_SET_I64(z, n) mpz_set_si((z), (long)(n))
#define ZORV_MPZ_FITS_I64(z) mpz_fits_slong_p(z)
#define ZORV_MPZ_GET_I64(z) ((int64_t)mpz_get_si(z))
#define ZORV_MPZ_SET_U64(z, n) mpz_set_ui((z), (unsigned long)(n))
#define ZORV_MPZ_GET_U64(z) ((uint64_t)mpz_get_ui(z))
#else
static void zorv_mpz_set_u64(mpz_ptr z, uint64_t n){
  mpz_set_ui(z, (unsigned long)(n >> 32)); mpz_mul_2exp(z, z, 32); mpz_add_ui(z, z, (unsigned long)(n & 0xffffffffu));
}
static void zorv_mpz_set_i64(mpz_ptr z, int64_t n){
  if(n >= 0) zorv_mpz_set_u64(z, (uint64_t)n); else { zorv_mpz_set_u64(z, -(uint64_t)n); mpz_neg(z, z); }
}
static uint64_t zorv_mpz_get_u64(mpz_srcptr z){
  mpz_t t; mpz_init(t); mpz_tdiv_q_2exp(t, z, 32);
  uint64_t hi=mpz_get_ui(t)&0xffffffffu, lo=mpz_get_ui(z)&0xffffffffu;
  mpz_clear(t); return (hi << 32) | lo;
}
static int zorv_mpz_fits_i64(mpz_srcptr z){ return mpz_sizeinbase(z, 2) <= 63; }
static int64_t zorv_mpz_get_i64(mpz_srcptr z){ uint64_t m=zorv_mpz_get_u64(z); return mpz_sgn(z) < 0 ? -(int64_t)m : (int64_t)m; }
#define ZORV_MPZ_SET_I64(z, n) zorv_mpz_set_i64((z), (n))
#define ZORV_MPZ_FITS_I64(z) zorv_mpz_fits_i64(z)
#define ZORV_MPZ_GET_I64(z) zorv_mpz_get_i64(z)
#define ZORV_MPZ_SET_U64(z, n) zorv_mpz_set_u64((z), (n))
#define ZORV_MPZ_GET_U64(z) zorv_mpz_get_u64(z)
#endif

/* The GMP integer of a TAG_BIG cell, for GMP's own functions. Always inlined, also into the
   unoptimised big-number paths: otherwise they call an optimised copy of it that gcc compiles. */
static inline __attribute__((always_inline)) mpz_ptr zorv_bigp(zorv v){ return (mpz_ptr)(void*)&CELL(v)->f[0]; }
#define ZBIG(v) zorv_bigp(v)
#define IS_BIG(v) (IS_HEAP(v) && (v) && TAGOF(v)==TAG_BIG)

/* The canonical value of z (z is left as it is). */
ZORV_BIG_PATH static zorv zorv_norm(mpz_srcptr z){
  if(ZORV_MPZ_FITS_I64(z)){
    int64_t n=ZORV_MPZ_GET_I64(z);
    if(BIG_FITS(n)) return MK_INT(n);
  }
  zorv v=zorv_alloc(TAG_BIG, BIG_FIELDS);
  mpz_init_set(ZBIG(v), z);
  return v;
}
/* Initialises z from an Int (borrowed). */
static void zorv_load(mpz_ptr z, zorv v){
  if(IS_INT(v)) { mpz_init(z); ZORV_MPZ_SET_I64(z, GET_INT(v)); }
  else mpz_init_set(z, ZBIG(v));
}
ZORV_UNUSED static zorv zorv_big_lit(const char* s){
  mpz_t z; mpz_init_set_str(z, s, 10);
  zorv v=zorv_norm(z); mpz_clear(z); return v;
}
/* a equals the literal s (one past the immediates of the generator's tests): the literal is
   compared without a cell of its own, so that a pattern test allocates nothing. */
ZORV_UNUSED static int zorv_ieq_big_lit(zorv a, const char* s){
  mpz_t z; mpz_init_set_str(z, s, 10);
  int eq=IS_INT(a) ? mpz_cmp_si(z, (long)GET_INT(a))==0 : mpz_cmp(ZBIG(a), z)==0;
  mpz_clear(z); return eq;
}
ZORV_UNUSED static zorv zorv_int64(int64_t n){
  if(BIG_FITS(n)) return MK_INT(n);
  mpz_t z; mpz_init(z); ZORV_MPZ_SET_I64(z, n);
  zorv v=zorv_norm(z); mpz_clear(z); return v;
}

/* The canonical value of r, consuming r: a big result moves into its cell without a copy. */
ZORV_BIG_PATH static zorv zorv_norm_take(mpz_ptr r){
  if(ZORV_MPZ_FITS_I64(r)){
    int64_t n=ZORV_MPZ_GET_I64(r);
    if(BIG_FITS(n)){ mpz_clear(r); return MK_INT(n); }
  }
  zorv v=zorv_alloc(TAG_BIG, BIG_FIELDS);
  mpz_init(ZBIG(v));
  mpz_swap(ZBIG(v), r);
  mpz_clear(r);
  return v;
}

/* The GMP paths of the binary operations: both operands borrowed and read in place (an
   immediate through a small local), the result canonical. */
enum { ZORV_OP_ADD, ZORV_OP_SUB, ZORV_OP_MUL, ZORV_OP_AND, ZORV_OP_OR, ZORV_OP_XOR };
/* Integers stop at 2^32 bits, as in the interpreter: a product or a left shift that would
   pass it fails before GMP is asked for the memory. */
#define ZORV_MAX_BITS ((uint64_t)1 << 32)
ZORV_BIG_PATH static uint64_t zorv_bit_length(zorv v){
  if(IS_INT(v)){
    int64_t n=GET_INT(v);
    uint64_t m=n < 0 ? (uint64_t)0-(uint64_t)n : (uint64_t)n;
    return m==0 ? 0 : 64-(uint64_t)__builtin_clzll(m);
  }
  return mpz_sgn(ZBIG(v))==0 ? 0 : (uint64_t)mpz_sizeinbase(ZBIG(v), 2);
}
ZORV_COLD ZORV_ONCE __attribute__((noreturn)) static void zorv_int_too_large(uint64_t bits){
  zorv_unwind_brackets();
  fprintf(stderr, ZORV_EF_integer_too_large, (unsigned long long)bits);
  exit(1);
}
static void zorv_awaited_throw(zorv v);
/* An Int operand that is neither an immediate nor a GMP cell is a computation: an operation
   that a function called after its handler returned handed on (it goes to a clause that keeps
   its resume for later, or it is a throw), reaching code that waits for the function's value,
   which cannot be suspended there. */
ZORV_COLD ZORV_ONCE __attribute__((noreturn)) static void zorv_kept_resume_awaited(zorv v){
  /* A throw goes to the catch around that code, when there is one to take it. */
#if ZORV_REACHED(zorv_escaped_op)
  zorv_awaited_throw(v);
#endif
  (void)v;
  zorv_unwind_brackets();
  fprintf(stderr, ZORV_EF_kept_resume_awaited);
  exit(1);
}
#define ZORV_INT_OPERAND(v) (IS_INT(v) || IS_BIG(v))
ZORV_BIG_PATH static zorv zorv_big_bin(int op, zorv a, zorv b){
  if(!ZORV_INT_OPERAND(a) || !ZORV_INT_OPERAND(b)) zorv_kept_resume_awaited(ZORV_INT_OPERAND(a) ? b : a);
  if(op==ZORV_OP_MUL){
    uint64_t bits=zorv_bit_length(a)+zorv_bit_length(b);
    if(bits > ZORV_MAX_BITS) zorv_int_too_large(bits);
  }
  mpz_t r; mpz_init(r);
#if LONG_MAX == 9223372036854775807L
  if(op==ZORV_OP_MUL && (IS_INT(a) || IS_INT(b))){
    /* A big times a machine integer: one pass over the limbs. */
    zorv big=IS_INT(a) ? b : a, small=IS_INT(a) ? a : b;
    if(IS_INT(big)){ mpz_set_si(r, (long)GET_INT(big)); mpz_mul_si(r, r, (long)GET_INT(small)); }
    else mpz_mul_si(r, ZBIG(big), (long)GET_INT(small));
    return zorv_norm_take(r);
  }
#endif
  mpz_t ta, tb;
  mpz_srcptr x, y;
  if(IS_INT(a)){ mpz_init(ta); ZORV_MPZ_SET_I64(ta, GET_INT(a)); x=ta; } else x=ZBIG(a);
  if(IS_INT(b)){ mpz_init(tb); ZORV_MPZ_SET_I64(tb, GET_INT(b)); y=tb; } else y=ZBIG(b);
  switch(op){
    case ZORV_OP_ADD: mpz_add(r, x, y); break;
    case ZORV_OP_SUB: mpz_sub(r, x, y); break;
    case ZORV_OP_MUL: mpz_mul(r, x, y); break;
    case ZORV_OP_AND: mpz_and(r, x, y); break;
    case ZORV_OP_OR: mpz_ior(r, x, y); break;
    default: mpz_xor(r, x, y); break;
  }
  if(IS_INT(a)) mpz_clear(ta);
  if(IS_INT(b)) mpz_clear(tb);
  return zorv_norm_take(r);
}

/* The sum and the difference of two tagged odd words, one operand's tag taken off first, are
   tagged already; ZORV_TAGGED says so to gcc, so that a result used in the next operation
   (x + y + 1) or tested (IS_INT) takes no second tag test, and a difference keeps no `| 1`. */
#define ZORV_TAGGED(r) do{ if(!((r) & 1)) __builtin_unreachable(); }while(0)
/* A parameter the generator proved every call passes as a word-sized Int: its tag tests, big
   paths and releases fold away. */
#define ZORV_ASSUME_INT(v) ZORV_TAGGED((int64_t)(v))
static inline zorv zorv_add(zorv a, zorv b){
  int64_t r;
  if(ZORV_FAST(IS_INT(a) && IS_INT(b)) && !__builtin_add_overflow((int64_t)a, (int64_t)b - 1, &r)){ ZORV_TAGGED(r); return (zorv)r; }
  return zorv_big_bin(ZORV_OP_ADD, a, b);
}
/* x + y + k, k a small literal, as one operation (the generator writes it for `x + y + k`).
   Two tagged odd words add up to an even word, 2(x + y) + 2, so one checked addition is the
   sum of x and y, and adding k's word less 2 tags the result. For k = 1 that is + 1, which
   an even word takes without overflow: one check instead of two. Either check failing means
   the result, or the sum on the way, leaves the word, and the slow path computes it in
   the order of the source. */
ZORV_UNUSED ZORV_BIG_PATH static zorv zorv_add_lit_big(zorv a, zorv b, zorv k){
  zorv s=zorv_add(a, b), r=zorv_add(s, k);
  zorv_dec(s); return r;
}
ZORV_UNUSED static inline zorv zorv_add_lit(zorv a, zorv b, zorv k){
  int64_t s, r;
  if(ZORV_FAST(IS_INT(a) && IS_INT(b)) && !__builtin_add_overflow((int64_t)a, (int64_t)b, &s)){
    if(k==MK_INT(1)){ r=s+1; ZORV_TAGGED(r); return (zorv)r; }
    if(!__builtin_add_overflow(s, (int64_t)k - 2, &r)){ ZORV_TAGGED(r); return (zorv)r; }
  }
  return zorv_add_lit_big(a, b, k);
}
static inline zorv zorv_sub(zorv a, zorv b){
  int64_t r;
  if(ZORV_FAST(IS_INT(a) && IS_INT(b)) && !__builtin_sub_overflow((int64_t)a, (int64_t)b - 1, &r)){ ZORV_TAGGED(r); return (zorv)r; }
  return zorv_big_bin(ZORV_OP_SUB, a, b);
}
/* (a - 1) is 2x, so one checked product 2x * y is the doubled result: it overflows exactly
   when x * y leaves the 63-bit range. */
static inline zorv zorv_mul(zorv a, zorv b){
  int64_t r;
  if(ZORV_FAST(IS_INT(a) && IS_INT(b)) && !__builtin_mul_overflow((int64_t)a - 1, GET_INT(b), &r)) return (zorv)(r | 1);
  return zorv_big_bin(ZORV_OP_MUL, a, b);
}
/* The step of a counter, an Int parameter that the generator proved starts small and moves
   by a small literal per call, with both operands immediates: the word holds it for more
   calls than any run makes, and an overflow stops the program rather than pass the
   parameter a big integer. */
ZORV_UNUSED static inline zorv zorv_counter_add(zorv a, zorv b){
  int64_t r;
  if(__builtin_add_overflow((int64_t)a, (int64_t)b - 1, &r)) zorv_int_too_large(64);
  ZORV_TAGGED(r); return (zorv)r;
}
ZORV_UNUSED static inline zorv zorv_counter_sub(zorv a, zorv b){
  int64_t r;
  if(__builtin_sub_overflow((int64_t)a, (int64_t)b - 1, &r)) zorv_int_too_large(64);
  ZORV_TAGGED(r); return (zorv)r;
}
ZORV_BIG_PATH static zorv zorv_big_neg(zorv a){
  mpz_t x; zorv_load(x, a); mpz_neg(x, x);
  zorv r=zorv_norm(x); mpz_clear(x); return r;
}
static inline zorv zorv_neg(zorv a){
  int64_t r;
  if(ZORV_FAST(IS_INT(a)) && !__builtin_sub_overflow((int64_t)2, (int64_t)a, &r)){ ZORV_TAGGED(r); return (zorv)r; }
  return zorv_big_neg(a);
}

ZORV_BIG_PATH static int zorv_big_cmp(zorv a, zorv b){
  if(!ZORV_INT_OPERAND(a) || !ZORV_INT_OPERAND(b)) zorv_kept_resume_awaited(ZORV_INT_OPERAND(a) ? b : a);
  int c;
  if(IS_INT(a)) c=-mpz_cmp_si(ZBIG(b), (long)GET_INT(a));
  else if(IS_INT(b)) c=mpz_cmp_si(ZBIG(a), (long)GET_INT(b));
  else c=mpz_cmp(ZBIG(a), ZBIG(b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}
static inline int zorv_icmp(zorv a, zorv b){
  if(ZORV_FAST(IS_INT(a) && IS_INT(b))) return (int64_t)a < (int64_t)b ? -1 : (int64_t)a > (int64_t)b;
  return zorv_big_cmp(a, b);
}
static inline int zorv_ilt(zorv a, zorv b){ return zorv_icmp(a, b) < 0; }
static inline int zorv_ieq(zorv a, zorv b){
  if(ZORV_FAST(IS_INT(a) || IS_INT(b))) return a==b;
  return mpz_cmp(ZBIG(a), ZBIG(b))==0;
}
static inline int zorv_int_sign(zorv a){
  if(ZORV_FAST(IS_INT(a))) return GET_INT(a) < 0 ? -1 : GET_INT(a) > 0;
  return mpz_sgn(ZBIG(a));
}
static inline int zorv_pos(zorv a){ return zorv_int_sign(a) > 0; }

/* ---- Euclidean division: 0 <= r < |b| and a = q*b + r -------------------------------- */
ZORV_BIG_PATH static void zorv_divzero(int mod){
  zorv_unwind_brackets();
  if(mod) fprintf(stderr, ZORV_EF_division_by_zero_mod); else fprintf(stderr, ZORV_EF_division_by_zero);
  exit(1);
}
ZORV_BIG_PATH static zorv zorv_big_divmod(zorv a, zorv b, int want_mod){
  mpz_t x, y, r; zorv_load(x, a); zorv_load(y, b); mpz_init(r);
  if(mpz_sgn(y)==0){ mpz_clear(x); mpz_clear(y); mpz_clear(r); zorv_divzero(want_mod); }
  mpz_mod(r, x, y);  /* the non-negative remainder */
  zorv out;
  if(want_mod) out=zorv_norm(r);
  else { mpz_sub(x, x, r); mpz_divexact(x, x, y); out=zorv_norm(x); }
  mpz_clear(x); mpz_clear(y); mpz_clear(r);
  return out;
}
static inline zorv zorv_div(zorv a, zorv b){
  if(ZORV_FAST(IS_INT(a) && IS_INT(b))){
    int64_t x=GET_INT(a), y=GET_INT(b);
    if(y==0) zorv_divzero(0);
    if(ZORV_FAST(!(y==-1 && x==ZORV_IMM_MIN))){
      int64_t q=x/y, r=x%y;
      if(r < 0) q += y > 0 ? -1 : 1;
      return MK_INT(q);
    }
  }
  return zorv_big_divmod(a, b, 0);
}
static inline zorv zorv_mod(zorv a, zorv b){
  if(ZORV_FAST(IS_INT(a) && IS_INT(b))){
    int64_t x=GET_INT(a), y=GET_INT(b);
    if(y==0) zorv_divzero(1);
    int64_t r=x%y;
    if(r < 0) r += y > 0 ? y : -y;
    return MK_INT(r);
  }
  return zorv_big_divmod(a, b, 1);
}

/* ---- bitwise operations on unbounded two's-complement integers ----------------------- */
static inline zorv zorv_and(zorv a, zorv b){
  if(ZORV_FAST(IS_INT(a) && IS_INT(b))) return a & b;
  return zorv_big_bin(ZORV_OP_AND, a, b);
}
static inline zorv zorv_or(zorv a, zorv b){
  if(ZORV_FAST(IS_INT(a) && IS_INT(b))) return a | b;
  return zorv_big_bin(ZORV_OP_OR, a, b);
}
static inline zorv zorv_xor(zorv a, zorv b){
  if(ZORV_FAST(IS_INT(a) && IS_INT(b))) return MK_INT(GET_INT(a) ^ GET_INT(b));
  return zorv_big_bin(ZORV_OP_XOR, a, b);
}
ZORV_BIG_PATH static zorv zorv_big_com(zorv a){
  mpz_t x; zorv_load(x, a); mpz_com(x, x);
  zorv r=zorv_norm(x); mpz_clear(x); return r;
}
static inline zorv zorv_com(zorv a){
  if(ZORV_FAST(IS_INT(a))) return MK_INT(~GET_INT(a));
  return zorv_big_com(a);
}

/* ---- decimal text ------------------------------------------------------------------- */
/* The decimal digits of a small Int written backwards, ending at the end of tmp: their
   first byte, *n of them (snprintf's format machinery cost a third of a loop that builds
   texts from numbers). */
static inline char* zorv_small_digits(int64_t x, char tmp[24], int* n){
  char* e=tmp+24; char* p=e;
  uint64_t u=x<0 ? 0-(uint64_t)x : (uint64_t)x;
  do { *--p=(char)('0'+u%10); u/=10; } while(u);
  if(x<0) *--p='-';
  *n=(int)(e-p);
  return p;
}
/* The decimal text of an Int in a fresh buffer of exactly its length plus the zero. */
static char* zorv_int_text(zorv v, int64_t* len){
  if(IS_INT(v)){
    char tmp[24]; int n;
    const char* p=zorv_small_digits(GET_INT(v), tmp, &n);
    char* b=zorv_strbuf((size_t)n+1); memcpy(b, p, (size_t)n); b[n]=0; *len=n; return b;
  }
  if(!IS_BIG(v)) zorv_kept_resume_awaited(v);
  size_t cap=mpz_sizeinbase(ZBIG(v), 10)+2;
  char* b=zorv_strbuf(cap);
  mpz_get_str(b, 10, ZBIG(v));
  *len=(int64_t)strlen(b);
  return b;
}
ZORV_UNUSED static zorv zorv_str_of_int(zorv v){
  if(IS_INT(v)){
    char tmp[24]; int n;
    const char* p=zorv_small_digits(GET_INT(v), tmp, &n);
    return zorv_str_n(p, n);
  }
  int64_t n; char* b=zorv_int_text(v, &n); return zorv_str_take(b, n);
}
ZORV_UNUSED static void zorv_show_int(int64_t n){ printf("%lld", (long long)n); }
ZORV_UNUSED static void zorv_print_bigint(zorv v){
  if(IS_INT(v)) { zorv_show_int(GET_INT(v)); return; }
  if(!IS_BIG(v)) zorv_kept_resume_awaited(v);
  mpz_out_str(stdout, 10, ZBIG(v));
}
/* A failure whose one slot is the decimal text of an Int. */
ZORV_COLD ZORV_ONCE __attribute__((noreturn)) static void zorv_fail_int(const char* fmt, zorv v){
  int64_t n; char* b=zorv_int_text(v, &n);
  zorv_unwind_brackets();
  fprintf(stderr, fmt, b);
  exit(1);
}

/* ---- shifts -------------------------------------------------------------------------- */
ZORV_BIG_PATH static zorv zorv_big_shift(zorv a, uint64_t n, int left){
  if(left && zorv_int_sign(a)!=0 && zorv_bit_length(a)+n > ZORV_MAX_BITS)
    zorv_fail_int(ZORV_EF_shift_amount_too_large, MK_INT((int64_t)n));
  mpz_t x; zorv_load(x, a);
  if(left) mpz_mul_2exp(x, x, (mp_bitcnt_t)n); else mpz_fdiv_q_2exp(x, x, (mp_bitcnt_t)n);
  zorv r=zorv_norm(x); mpz_clear(x); return r;
}
ZORV_UNUSED static zorv zorv_shl(zorv a, zorv n){
  if(!IS_INT(n)){
    if(mpz_sgn(ZBIG(n)) < 0) return zorv_inc(a);
    if(IS_INT(a) && GET_INT(a)==0) return a;
    zorv_fail_int(ZORV_EF_shift_amount_too_large, n);
  }
  int64_t k=GET_INT(n);
  if(k <= 0) return zorv_inc(a);
  if(IS_INT(a) && k < 62){
    int64_t x=GET_INT(a), r=(int64_t)((uint64_t)x << k);
    if((r >> k)==x && BIG_FITS(r)) return MK_INT(r);
  }
  return zorv_big_shift(a, (uint64_t)k, 1);
}
ZORV_UNUSED static zorv zorv_shr(zorv a, zorv n){
  if(!IS_INT(n)){
    if(mpz_sgn(ZBIG(n)) < 0) return zorv_inc(a);
    return MK_INT(zorv_int_sign(a) < 0 ? -1 : 0);
  }
  int64_t k=GET_INT(n);
  if(k <= 0) return zorv_inc(a);
  if(IS_INT(a) && k < 63) return MK_INT(GET_INT(a) >> k);
  return zorv_big_shift(a, (uint64_t)k, 0);
}

/* ---- Double and Int ----------------------------------------------------------------- */
ZORV_UNUSED static zorv zorv_dbl2int(double d, const char* op){
  if(d >= -4611686018427387904.0 && d < 4611686018427387904.0) return MK_INT((int64_t)d);
  if(isnan(d) || isinf(d)){
    zorv_unwind_brackets();
    fprintf(stderr, ZORV_EF_double_to_int_non_finite, op, isnan(d) ? "nan" : d > 0 ? "inf" : "-inf");
    exit(1);
  }
  mpz_t z; mpz_init_set_d(z, d);
  zorv v=zorv_norm(z); mpz_clear(z); return v;
}
/* The nearest double to a / b for positive a and b, ties to even: an integer quotient of
   53 bits (fewer in the subnormal range) rounded on its remainder, then scaled exactly. */
static double zorv_pos_ratio(mpz_srcptr a, mpz_srcptr b){
  int64_t la=(int64_t)mpz_sizeinbase(a, 2), lb=(int64_t)mpz_sizeinbase(b, 2);
  if(la-lb > 1100) return HUGE_VAL;
  if(lb-la > 1200) return 0.0;
  int64_t e=53-(la-lb);
  if(e > 1074) e=1074;
  mpz_t n, d, q, r; mpz_init(n); mpz_init(d); mpz_init(q); mpz_init(r);
  for(;;){
    if(e >= 0){ mpz_mul_2exp(n, a, (mp_bitcnt_t)e); mpz_set(d, b); }
    else { mpz_set(n, a); mpz_mul_2exp(d, b, (mp_bitcnt_t)-e); }
    mpz_tdiv_qr(q, r, n, d);
    if(mpz_sizeinbase(q, 2) <= 53) break;
    --e;
  }
  mpz_mul_2exp(r, r, 1);
  int c=mpz_cmp(r, d);
  if(c > 0 || (c==0 && mpz_odd_p(q))) mpz_add_ui(q, q, 1);
  double x=ldexp((double)ZORV_MPZ_GET_U64(q), (int)-e);
  mpz_clear(n); mpz_clear(d); mpz_clear(q); mpz_clear(r);
  return x;
}
ZORV_BIG_PATH static double zorv_big_ratio(zorv p, zorv q){
  int sn=zorv_int_sign(p), sd=zorv_int_sign(q);
  if(sn==0) return 0.0;
  mpz_t a, b; zorv_load(a, p); zorv_load(b, q);
  mpz_abs(a, a); mpz_abs(b, b);
  double d=zorv_pos_ratio(a, b);
  mpz_clear(a); mpz_clear(b);
  return (sn < 0) != (sd < 0) ? -d : d;
}
ZORV_UNUSED static double zorv_big2dbl(zorv v){
  if(ZORV_FAST(IS_INT(v))) return (double)GET_INT(v);
  return zorv_big_ratio(v, MK_INT(1));
}
/* Never called with a zero denominator. */
ZORV_UNUSED static double zorv_rat2dbl(zorv p, zorv q){
  if(p==MK_INT(0)) return 0.0;
  if(IS_INT(p) && IS_INT(q) && GET_INT(q)!=0){
    int64_t lim=(int64_t)1 << 53;
    if(GET_INT(p) >= -lim && GET_INT(p) <= lim && GET_INT(q) >= -lim && GET_INT(q) <= lim)
      return (double)GET_INT(p) / (double)GET_INT(q);  /* exact operands: one rounding */
  }
  if(IS_INT(q) && GET_INT(q)==1) return zorv_big2dbl(p);
  return zorv_big_ratio(p, q);
}

/* ---- fixed-width IntN and WordN ------------------------------------------------------ */
/* A fixed-width value is an Int in its type's canonical range; its 64-bit pattern is the
   value sign- or zero-extended. */
ZORV_BIG_PATH static zorv zorv_fix_wrap_big(zorv v, int bits, int is_signed){
  mpz_t x, m; zorv_load(x, v); mpz_init(m);
  mpz_fdiv_r_2exp(x, x, (mp_bitcnt_t)bits);
  if(is_signed && mpz_tstbit(x, (mp_bitcnt_t)(bits-1))){ mpz_set_ui(m, 1); mpz_mul_2exp(m, m, (mp_bitcnt_t)bits); mpz_sub(x, x, m); }
  zorv r=zorv_norm(x); mpz_clear(x); mpz_clear(m); return r;
}
static inline zorv zorv_fix_wrap(zorv v, int bits, int is_signed){
  if(ZORV_FAST(IS_INT(v)) && bits <= 62){
    uint64_t m=((uint64_t)1 << bits) - 1, r=(uint64_t)GET_INT(v) & m;
    if(is_signed && (r >> (bits-1)) & 1) return MK_INT((int64_t)r - ((int64_t)1 << bits));
    return MK_INT((int64_t)r);
  }
  return zorv_fix_wrap_big(v, bits, is_signed);
}
/* Canonical value to pattern: the value's low 64 bits. */
static inline uint64_t zorv_fix_pat64(zorv v){
  if(ZORV_FAST(IS_INT(v))) return (uint64_t)GET_INT(v);
  mpz_t x; mpz_init(x); mpz_fdiv_r_2exp(x, ZBIG(v), 64);
  uint64_t p=ZORV_MPZ_GET_U64(x); mpz_clear(x); return p;
}
/* A 64-bit pattern to the canonical value of the signed or unsigned 64-bit reading. */
static inline zorv zorv_fix_box64(uint64_t p, int is_signed){
  if(is_signed) return zorv_int64((int64_t)p);
  if(p <= (uint64_t)ZORV_IMM_MAX) return MK_INT((int64_t)p);
  mpz_t z; mpz_init(z); ZORV_MPZ_SET_U64(z, p);
  zorv v=zorv_norm(z); mpz_clear(z); return v;
}
/* A pattern reduced to N bits: the canonical pattern (sign- or zero-extended from bit N-1),
   which zorv_fix_box64 turns into the canonical value. The generated code computes on
   patterns and boxes once. */
static inline uint64_t zorv_fix_canon(uint64_t p, int bits, int is_signed){
  if(bits < 64){
    p &= ((uint64_t)1 << bits) - 1;
    if(is_signed && (p >> (bits-1)) & 1) p |= ~(((uint64_t)1 << bits) - 1);
  }
  return p;
}
/* Shifts, division and remainder on canonical patterns, giving canonical patterns. */
ZORV_UNUSED static uint64_t zorv_fix_shl_p(uint64_t p, zorv n, int bits, int is_signed){
  if(!IS_INT(n)){
    if(mpz_sgn(ZBIG(n)) <= 0 || p==0) return zorv_fix_canon(p, bits, is_signed);
    zorv_fail_int(ZORV_EF_shift_amount_too_large, n);
  }
  int64_t k=GET_INT(n);
  if(k <= 0) return zorv_fix_canon(p, bits, is_signed);
  if(k >= bits) return 0;
  return zorv_fix_canon(p << k, bits, is_signed);
}
ZORV_UNUSED static uint64_t zorv_fix_shr_p(uint64_t p, zorv n, int bits, int is_signed){
  int64_t k;
  if(!IS_INT(n)){
    if(mpz_sgn(ZBIG(n)) <= 0) return zorv_fix_canon(p, bits, is_signed);
    k=bits;
  } else {
    k=GET_INT(n);
    if(k <= 0) return zorv_fix_canon(p, bits, is_signed);
    if(k > bits) k=bits;
  }
  if(k >= 64) return is_signed && (int64_t)p < 0 ? ~(uint64_t)0 : 0;
  uint64_t r;
  if(is_signed) r=(uint64_t)((int64_t)p >> k);
  else r=(bits < 64 ? (p & (((uint64_t)1 << bits) - 1)) : p) >> k;
  return zorv_fix_canon(r, bits, is_signed);
}
ZORV_UNUSED static uint64_t zorv_fix_div_p(uint64_t a, uint64_t b, int bits, int is_signed){
  if(b==0) zorv_divzero(0);
  if(!is_signed) return zorv_fix_canon(a / b, bits, 0);
  if((int64_t)b==-1) return zorv_fix_canon(-a, bits, 1);
  int64_t x=(int64_t)a, y=(int64_t)b, q=x/y, r=x%y;
  if(r < 0) q += y > 0 ? -1 : 1;
  return zorv_fix_canon((uint64_t)q, bits, 1);
}
ZORV_UNUSED static uint64_t zorv_fix_mod_p(uint64_t a, uint64_t b, int bits, int is_signed){
  if(b==0) zorv_divzero(1);
  if(!is_signed) return zorv_fix_canon(a % b, bits, 0);
  if((int64_t)b==-1) return 0;
  int64_t x=(int64_t)a, y=(int64_t)b, r=x%y;
  if(r < 0) r=y > 0 ? r+y : r-y;  /* r-y cannot overflow: r < 0 */
  return zorv_fix_canon((uint64_t)r, bits, 1);
}
/* The same on tagged values (borrowed); a shift by a count of 0 or less returns the argument. */
ZORV_UNUSED static zorv zorv_fix_shl(zorv v, zorv n, int bits, int is_signed){
  if(IS_INT(n) ? GET_INT(n) <= 0 : mpz_sgn(ZBIG(n)) <= 0) return zorv_inc(v);
  return zorv_fix_box64(zorv_fix_shl_p(zorv_fix_pat64(v), n, bits, is_signed), is_signed);
}
ZORV_UNUSED static zorv zorv_fix_shr(zorv v, zorv n, int bits, int is_signed){
  if(IS_INT(n) ? GET_INT(n) <= 0 : mpz_sgn(ZBIG(n)) <= 0) return zorv_inc(v);
  return zorv_fix_box64(zorv_fix_shr_p(zorv_fix_pat64(v), n, bits, is_signed), is_signed);
}
ZORV_UNUSED static zorv zorv_fix_div(zorv a, zorv b, int bits, int is_signed){
  return zorv_fix_box64(zorv_fix_div_p(zorv_fix_pat64(a), zorv_fix_pat64(b), bits, is_signed), is_signed);
}
ZORV_UNUSED static zorv zorv_fix_mod(zorv a, zorv b, int bits, int is_signed){
  return zorv_fix_box64(zorv_fix_mod_p(zorv_fix_pat64(a), zorv_fix_pat64(b), bits, is_signed), is_signed);
}
static inline uint64_t zorv_fix_upat(zorv v, int bits){
  uint64_t p=zorv_fix_pat64(v);
  return bits < 64 ? p & (((uint64_t)1 << bits) - 1) : p;
}
ZORV_UNUSED static zorv zorv_fix_popcount(zorv v, int bits){ return MK_INT(__builtin_popcountll(zorv_fix_upat(v, bits))); }
ZORV_UNUSED static zorv zorv_fix_clz(zorv v, int bits){
  uint64_t p=zorv_fix_upat(v, bits);
  return MK_INT(p ? bits - (64 - __builtin_clzll(p)) : bits);
}
ZORV_UNUSED static zorv zorv_fix_ctz(zorv v, int bits){
  uint64_t p=zorv_fix_upat(v, bits);
  return MK_INT(p ? __builtin_ctzll(p) : bits);
}

/* ---- intervals of the entry guards of counted native loops --------------------------- */
typedef struct { __int128 lo, hi; } zorv_iv;
static inline __int128 zorv_i128_min(__int128 a, __int128 b){ return a < b ? a : b; }
static inline __int128 zorv_i128_max(__int128 a, __int128 b){ return a > b ? a : b; }
ZORV_UNUSED static inline zorv_iv zorv_iv_c(int64_t n){ zorv_iv r={n, n}; return r; }
ZORV_UNUSED static inline zorv_iv zorv_iv_r(int64_t lo, int64_t hi){ zorv_iv r={lo, hi}; return r; }
ZORV_UNUSED static inline zorv_iv zorv_iv_add(zorv_iv a, zorv_iv b){ zorv_iv r={a.lo+b.lo, a.hi+b.hi}; return r; }
ZORV_UNUSED static inline zorv_iv zorv_iv_sub(zorv_iv a, zorv_iv b){ zorv_iv r={a.lo-b.hi, a.hi-b.lo}; return r; }
ZORV_UNUSED static inline zorv_iv zorv_iv_neg(zorv_iv a){ zorv_iv r={-a.hi, -a.lo}; return r; }
ZORV_UNUSED static inline zorv_iv zorv_iv_mul(zorv_iv a, zorv_iv b){
  __int128 p1=a.lo*b.lo, p2=a.lo*b.hi, p3=a.hi*b.lo, p4=a.hi*b.hi;
  zorv_iv r={zorv_i128_min(zorv_i128_min(p1, p2), zorv_i128_min(p3, p4)),
             zorv_i128_max(zorv_i128_max(p1, p2), zorv_i128_max(p3, p4))};
  return r;
}
ZORV_UNUSED static inline zorv_iv zorv_iv_divl(zorv_iv a, int64_t k){ zorv_iv r={a.lo/k, a.hi/k}; return r; }
ZORV_UNUSED static inline int zorv_iv_imm(zorv_iv a){ return a.lo >= ZORV_IMM_MIN && a.hi <= ZORV_IMM_MAX; }
ZORV_UNUSED static inline int zorv_iv_in(zorv_iv a, int64_t n){ return a.lo >= 0 && a.hi < n; }
