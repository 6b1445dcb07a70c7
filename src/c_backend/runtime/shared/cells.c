/* zorv runtime, shared by every strategy: the small cells (Double, Char, String). */
#include <setjmp.h>
#include <time.h>
#include <unistd.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
/* The headers that only some functions need, read only when one of their names is (every
   name of the header that the runtime and the generated code use is listed: a unit that
   names none of them never reads the header). */
#if ZORV_REACHED(HUGE_VAL) || ZORV_REACHED(ceil) || ZORV_REACHED(cos) || ZORV_REACHED(exp) || ZORV_REACHED(fabs) \
  || ZORV_REACHED(finite) || ZORV_REACHED(floor) || ZORV_REACHED(isfinite) || ZORV_REACHED(isinf) || ZORV_REACHED(isnan) \
  || ZORV_REACHED(ldexp) || ZORV_REACHED(log) || ZORV_REACHED(nan) || ZORV_REACHED(pow) || ZORV_REACHED(round) \
  || ZORV_REACHED(signbit) || ZORV_REACHED(sin) || ZORV_REACHED(sqrt) || ZORV_REACHED(tan) || ZORV_REACHED(trunc) \
  || ZORV_REACHED(fmod) || ZORV_REACHED(atan) || ZORV_REACHED(atan2) || ZORV_REACHED(NAN) || ZORV_REACHED(INFINITY)
/* The Double functions are gcc's (and clang's) built-in ones, which is what <math.h>'s names
   stand for: the same code, and the header (its declarations for every floating type, a
   tenth of the compile of a program with Doubles) is never read. A call that stays a call
   goes to the C library's function, linked by -lm. */
#define HUGE_VAL (__builtin_huge_val())
#define NAN (__builtin_nanf(""))
#define INFINITY (__builtin_inff())
#define isfinite __builtin_isfinite
#define isinf __builtin_isinf_sign
#define isnan __builtin_isnan
#define signbit __builtin_signbit
#define finite __builtin_finite
#define ceil __builtin_ceil
#define floor __builtin_floor
#define round __builtin_round
#define trunc __builtin_trunc
#define fabs __builtin_fabs
#define fmod __builtin_fmod
#define ldexp __builtin_ldexp
#define nan __builtin_nan
#define sqrt __builtin_sqrt
#define exp __builtin_exp
#define log __builtin_log
#define pow __builtin_pow
#define sin __builtin_sin
#define cos __builtin_cos
#define tan __builtin_tan
#define atan __builtin_atan
#define atan2 __builtin_atan2
#endif
#if ZORV_REACHED(stat) || ZORV_REACHED(fstat) || ZORV_REACHED(lstat) || ZORV_REACHED(mkdir) || ZORV_REACHED(S_ISDIR) \
  || ZORV_REACHED(S_ISREG) || ZORV_REACHED(st_mode) || ZORV_REACHED(st_size) || ZORV_REACHED(chmod)
#include <sys/stat.h>
#endif
#if ZORV_REACHED(opendir) || ZORV_REACHED(readdir) || ZORV_REACHED(closedir) || ZORV_REACHED(DIR) || ZORV_REACHED(dirent)
#include <dirent.h>
#endif
#if ZORV_REACHED(wait) || ZORV_REACHED(waitpid)
#include <sys/wait.h>
#endif
#if ZORV_REACHED(open) || ZORV_REACHED(fcntl) || ZORV_REACHED(O_RDONLY) || ZORV_REACHED(O_WRONLY) || ZORV_REACHED(O_RDWR) \
  || ZORV_REACHED(O_CREAT) || ZORV_REACHED(O_TRUNC) || ZORV_REACHED(O_APPEND) || ZORV_REACHED(O_CLOEXEC) \
  || ZORV_REACHED(FD_CLOEXEC) || ZORV_REACHED(F_SETFD) || ZORV_REACHED(stat) || ZORV_REACHED(st_mode)
#include <fcntl.h>
#endif

#define TAG_THUNK (-4)

/* ---- Double: the IEEE bits in one field, copied bytewise ---------------------------- */
static inline zorv zorv_dbl(double d){ zorv v=zorv_alloc(TAG_DBL, 1); memcpy(&CELL(v)->f[0], &d, sizeof d); return v; }
static inline double zorv_dblv(zorv v){ double d; memcpy(&d, &CELL(v)->f[0], sizeof d); return d; }
#define DBLV(v) zorv_dblv(v)

/* ---- Char: a code point, distinct from Int so that printing shows a character -------- */
static inline zorv zorv_chr(int64_t cp){ zorv v=zorv_alloc(TAG_CHAR, 1); CELL(v)->f[0]=cp; return v; }
#define CHRCP(v) (CELL(v)->f[0])

/* ---- String: bytes, an explicit length and an owner --------------------------------- */
/* f[0] the bytes, f[1] the length, f[2] 0 when the cell owns its buffer, else one reference
   to the root cell whose buffer it points into. The length is carried, so a zero byte
   inside a string survives every operation. A buffer ends in a zero byte, but a string may
   be followed by more bytes of a join buffer (below): zorv_strz gives a terminated text. */
#define STRPTR(v) ((char*)(intptr_t)CELL(v)->f[0])
#define STRLEN(v) ((int64_t)CELL(v)->f[1])

/* Takes ownership of a buffer of exactly len bytes (plus its terminating zero). */
static inline zorv zorv_str_take(char* buf, int64_t len){
  zorv v=zorv_alloc(TAG_STR, 3);
  CELL(v)->f[0]=(zorv)(intptr_t)buf; CELL(v)->f[1]=len; CELL(v)->f[2]=0;
  return v;
}
/* A fresh string of len bytes that the caller writes at *bytes, then the zero at (*bytes)[len].
   A short string's bytes lie in its own cell, after the three fields (f[0] points at them, f[2]
   is 0 as for any owner): one allocation, from a chain of same-size cells, instead of a cell
   and a buffer. Under reference counting its release knows it by f[0] and frees the cell by
   its size (zorv_str_cell_fields); the mark-region heap keeps cell and buffer apart. */
#define ZORV_STR_INLINE_MAX 96
static inline int zorv_str_cell_fields(int64_t len){ return 3+(int)((len+8)/8); }
static inline zorv zorv_str_fresh(int64_t len, char** bytes){
#ifndef ZORV_LXR
  if(len < ZORV_STR_INLINE_MAX){
    zorv v=zorv_alloc(TAG_STR, zorv_str_cell_fields(len));
    char* b=(char*)&CELL(v)->f[3];
    CELL(v)->f[0]=(zorv)(intptr_t)b; CELL(v)->f[1]=len; CELL(v)->f[2]=0;
    *bytes=b;
    return v;
  }
#endif
  char* b=zorv_strbuf((size_t)len+1);
  *bytes=b;
  return zorv_str_take(b, len);
}
static inline zorv zorv_str_n(const char* p, int64_t len){
  char* b;
  zorv v=zorv_str_fresh(len, &b);
  if(len) memcpy(b, p, (size_t)len);
  b[len]=0;
  return v;
}
static inline zorv zorv_str(const char* s){ return zorv_str_n(s, (int64_t)strlen(s)); }
/* A view into the parent's bytes; it holds the root owner, never an intermediate slice,
   so chains of slices never grow. The parent is borrowed. */
static inline zorv zorv_str_slice(zorv parent, const char* p, int64_t len){
  zorv root=CELL(parent)->f[2] ? CELL(parent)->f[2] : parent;
  zorv v=zorv_alloc(TAG_STR, 3);
  CELL(v)->f[0]=(zorv)(intptr_t)p; CELL(v)->f[1]=len; CELL(v)->f[2]=zorv_inc(root);
  return v;
}
/* A join buffer: a ++ of 64 bytes or more copies into a buffer with as much room again, and
   a later ++ onto a string that ends where the buffer's bytes end writes in place, so text
   built by repeated appends costs linear time. Its owner is a cell that the program never
   sees (length -1, holding the buffer); the strings on the buffer are its slices. An
   earlier string keeps its bytes, but is then followed by the later ones, not by a zero. */
typedef struct ZorvJoin { int64_t cap, hi; char bytes[]; } ZorvJoin;
#define ZORV_JOIN_FROM 64
/* Borrows both operands. */
ZORV_UNUSED static zorv zorv_strcat(zorv a, zorv b){
  int64_t la=STRLEN(a), lb=STRLEN(b), n=la+lb;
  zorv o=CELL(a)->f[2];
  if(o && STRLEN(o)==-1){
    ZorvJoin* j=(ZorvJoin*)STRPTR(o);
    if(STRPTR(a)+la==j->bytes+j->hi && j->cap-j->hi > lb){
      /* b may lie in this buffer too, wholly before the bytes written. */
      if(lb) memcpy(j->bytes+j->hi, STRPTR(b), (size_t)lb);
      j->hi+=lb;
      j->bytes[j->hi]=0;
      return zorv_str_slice(a, STRPTR(a), n);
    }
  }
  if(n < ZORV_JOIN_FROM){
    char* buf;
    zorv v=zorv_str_fresh(n, &buf);
    if(la) memcpy(buf, STRPTR(a), (size_t)la);
    if(lb) memcpy(buf+la, STRPTR(b), (size_t)lb);
    buf[n]=0;
    return v;
  }
  int64_t cap=2*n+1;
  ZorvJoin* j=(ZorvJoin*)zorv_strbuf(sizeof(ZorvJoin)+(size_t)cap);
  j->cap=cap; j->hi=n;
  memcpy(j->bytes, STRPTR(a), (size_t)la);
  if(lb) memcpy(j->bytes+la, STRPTR(b), (size_t)lb);
  j->bytes[n]=0;
  o=zorv_alloc(TAG_STR, 3);
  CELL(o)->f[0]=(zorv)(intptr_t)j; CELL(o)->f[1]=-1; CELL(o)->f[2]=0;
  zorv v=zorv_alloc(TAG_STR, 3);
  CELL(v)->f[0]=(zorv)(intptr_t)j->bytes; CELL(v)->f[1]=n; CELL(v)->f[2]=o;
  return v;
}
/* The bytes of s zero-terminated, for the operating system and the C library: in place when
   they are, else copied into scratch buffer slot (0 or 1), valid until that slot's next use. */
static char* zorv_strz_buf[2];
static size_t zorv_strz_cap[2];
ZORV_UNUSED static char* zorv_strz(zorv s, int slot){
  size_t n=(size_t)STRLEN(s);
  if(STRPTR(s)[n]==0) return STRPTR(s);
  if(zorv_strz_cap[slot] < n+1){
    char* p=(char*)realloc(zorv_strz_buf[slot], n+1);
    if(!p){ perror("zorv_strz"); exit(1); }
    zorv_strz_buf[slot]=p; zorv_strz_cap[slot]=n+1;
  }
  memcpy(zorv_strz_buf[slot], STRPTR(s), n);
  zorv_strz_buf[slot][n]=0;
  return zorv_strz_buf[slot];
}
/* Unsigned byte order; a proper prefix is smaller. */
static inline int zorv_strcmp(zorv a, zorv b){
  int64_t la=STRLEN(a), lb=STRLEN(b), n=la<lb ? la : lb;
  int c=n ? memcmp(STRPTR(a), STRPTR(b), (size_t)n) : 0;
  if(c) return c<0 ? -1 : 1;
  return la<lb ? -1 : la>lb ? 1 : 0;
}
static inline int zorv_streq(zorv a, zorv b){
  int64_t la=STRLEN(a);
  return la==STRLEN(b) && (la==0 || memcmp(STRPTR(a), STRPTR(b), (size_t)la)==0);
}
