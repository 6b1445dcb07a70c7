/* zorv runtime, shared by every strategy: the small cells (Double, Char, String). */
#include <math.h>
#include <setjmp.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>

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
   inside a string survives every operation; the buffer stays zero-terminated for the
   operating system. */
#define STRPTR(v) ((char*)(intptr_t)CELL(v)->f[0])
#define STRLEN(v) ((int64_t)CELL(v)->f[1])

/* Takes ownership of a buffer of exactly len bytes (plus its terminating zero). */
static inline zorv zorv_str_take(char* buf, int64_t len){
  zorv v=zorv_alloc(TAG_STR, 3);
  CELL(v)->f[0]=(zorv)(intptr_t)buf; CELL(v)->f[1]=len; CELL(v)->f[2]=0;
  return v;
}
static inline zorv zorv_str_n(const char* p, int64_t len){
  char* b=zorv_strbuf((size_t)len+1);
  if(len) memcpy(b, p, (size_t)len);
  b[len]=0;
  return zorv_str_take(b, len);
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
/* Borrows both operands. */
static inline zorv zorv_strcat(zorv a, zorv b){
  int64_t la=STRLEN(a), lb=STRLEN(b);
  char* buf=zorv_strbuf((size_t)(la+lb)+1);
  if(la) memcpy(buf, STRPTR(a), (size_t)la);
  if(lb) memcpy(buf+la, STRPTR(b), (size_t)lb);
  buf[la+lb]=0;
  return zorv_str_take(buf, la+lb);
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
