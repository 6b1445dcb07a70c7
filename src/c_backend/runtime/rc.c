/* zorv runtime: precise reference counting (strategies rc and lxr) */
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <gmp.h>

/* ---- the value word ---------------------------------------------------------------- */
/* An Int is the word with bit 0 set (63-bit payload); any other non-zero word points to a
   cell. The word 0 is "no value". */
typedef int64_t zorv;
typedef struct Cell { int64_t rc; int64_t tag; zorv f[]; } Cell;

#define ZORV_UNUSED __attribute__((unused))
#define ZORV_COLD __attribute__((cold, noinline))
/* Code that runs once per run, once per site or only on the way to a fatal stop, left
   unoptimised (boehm.c says why). */
#if defined(__GNUC__) && !defined(__clang__)
#define ZORV_ONCE __attribute__((noinline, optimize("O0")))
#else
#define ZORV_ONCE __attribute__((noinline))
#endif
/* `#if ZORV_REACHED(name)` inside a function: lines the unit keeps only when the program
   reaches `name` (the generator drops them otherwise); as written, they are compiled. */
#define ZORV_REACHED(name) 1
#define ZORV_FAST(x) __builtin_expect(!!(x), 1)

#define MK_INT(n) ((zorv)(((uint64_t)(int64_t)(n) << 1) | 1u))
#define GET_INT(v) ((int64_t)(v) >> 1)
#define IS_INT(v) ((int64_t)(v)&1)
#define IS_HEAP(v) (!((int64_t)(v)&1))
#define CELL(v) ((Cell*)(intptr_t)(v))
#define TAGOF(v) (CELL(v)->tag)
#define MK_BOOL(c) ((c) ? zorv_true : zorv_false)

#if defined(__SANITIZE_ADDRESS__)
#define ZORV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORV_ASAN 1
#endif
#endif
#ifdef ZORV_ASAN
#include <sanitizer/lsan_interface.h>
#define ZORV_NO_ASAN __attribute__((no_sanitize_address))
#else
#define ZORV_NO_ASAN
#endif

/* ---- reserved tags ------------------------------------------------------------------ */
#define TAG_STR (-1)
#define TAG_FUN (-2)
#define TAG_CHAR (-3)
#define TAG_THUNK (-4)
#define TAG_DBL (-5)
#define TAG_ARR (-6)
#define TAG_REF (-7)
#define TAG_BIG (-8)
#define TAG_ARRD (-9)
#define TAG_PERF (-10)
#define TAG_CLAUSE (-11)
#define TAG_CANCEL (-12)
#define TAG_COMP (-13)
#define TAG_CONT (-14)
#define TAG_RESUME (-15)
#define TAG_KS (-16)
#define BIG_FIELDS ((int)((sizeof(__mpz_struct) + sizeof(zorv) - 1) / sizeof(zorv)))
#define BIGPTR(v) ((mpz_ptr)(void*)&CELL(v)->f[0])

/* Tables of the generated program. */
extern const signed char TAG_ARITY[];
#ifdef ZORV_LXR
extern const int ZORV_NTAGS;
#endif
static zorv zorv_true, zorv_false;

/* ---- allocator ---------------------------------------------------------------------- */
#if !defined(ZORV_C_NO_MIMALLOC) && !defined(ZORV_LXR)
void* mi_malloc(size_t n);
void mi_free(void* p);
int mi_version(void);
#define ZORV_MALLOC(n) mi_malloc(n)
#define ZORV_FREE(p) mi_free(p)
#include <fcntl.h>
#include <stdbool.h>
#include <sys/mman.h>
#include <unistd.h>
#ifdef MADV_HUGEPAGE
bool mi_manage_os_memory(void* start, size_t size, bool is_committed, bool is_large, bool is_zero, int numa_node);
/* mimalloc's memory comes first from one reserved range that asks the kernel for 2 MiB
   pages. A long list whose cells are reused in place is walked in an order unrelated to
   their addresses (a sorted list of random Ints), and with 4 KiB pages nearly every step of
   such a walk over a few tens of MiB misses the TLB as well as the cache. The range is
   mapped readable and writable whole, without reserving swap: a page costs memory when it is
   first touched, and the kernel can only give a 2 MiB page where the whole of it is mapped
   (a range that mimalloc committed piece by piece gets 4 KiB pages). If the range cannot be
   had, mimalloc takes its memory from the system as usual, and past its end too. Under strict
   overcommit (vm.overcommit_memory 2) the kernel charges a writable mapping whole whatever
   MAP_NORESERVE says, so the range would hold 1 GiB of the machine's commit budget: it is not
   asked for there. */
static bool zorv_strict_overcommit(void){
  /* read with plain calls: a stdio stream would allocate, and mimalloc's first memory must
     come from the range */
  int fd=open("/proc/sys/vm/overcommit_memory", O_RDONLY|O_CLOEXEC);
  if(fd<0) return false;
  char c=0;
  ssize_t n=read(fd, &c, 1);
  close(fd);
  return n==1 && c=='2';
}
__attribute__((constructor)) static void zorv_heap_init(void){
  const size_t size=(size_t)1<<30, align=(size_t)64<<20;
  if(zorv_strict_overcommit()) return;
  char* p=(char*)mmap(0, size+align, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANONYMOUS|MAP_NORESERVE, -1, 0);
  if(p==MAP_FAILED) return;
  char* start=(char*)(((uintptr_t)p+align-1)&~(uintptr_t)(align-1));
  if(madvise(start, size, MADV_HUGEPAGE)!=0 || !mi_manage_os_memory(start, size, true, false, true, -1))
    munmap(p, size+align);
}
#endif
#else
#define ZORV_MALLOC(n) malloc(n)
#define ZORV_FREE(p) free(p)
#endif

static long zorv_live=0;
#define ZORV_IMMORTAL_MIN ((int64_t)1 << 60)
#define ZORV_IMMORTAL ((int64_t)1 << 61)

/* Size-class freelists, linked through the first word (the count) of their cells. */
#define NSC 16
static Cell* zorv_free[NSC];
/* Bound of the freelists: at most cap[k] parked cells of class k; room[k] is spent at each
   push and re-armed only when an allocation finds the list empty. */
static unsigned long zorv_fl_cap[NSC], zorv_fl_room[NSC];
__attribute__((constructor)) static void zorv_fl_init(void){
  const char* s=getenv("ZORV_RC_FREELIST_MB");
  unsigned long long mb=32;
  if(s && *s) mb=strtoull(s, 0, 10);
  unsigned long long budget=mb*1024ull*1024ull;
  for(int k=0; k<NSC; k++){
    zorv_fl_cap[k]=(unsigned long)((budget/16)/(16+8*(unsigned long long)k));
    zorv_fl_room[k]=zorv_fl_cap[k];
  }
}

static long zorv_reuse_hit=0, zorv_reuse_miss=0;
#ifdef ZORV_RC_STATS
#define ZORV_REUSE_HIT() (zorv_reuse_hit++)
#define ZORV_REUSE_MISS() (zorv_reuse_miss++)
#else
#define ZORV_REUSE_HIT() ((void)0)
#define ZORV_REUSE_MISS() ((void)0)
#endif

ZORV_COLD static void zorv_oom(const char* what){ perror(what); exit(1); }

#ifndef ZORV_LXR
static zorv zorv_alloc(int64_t tag, int n){
  Cell* c=0;
  if(n<NSC){
    c=zorv_free[n];
    if(c) zorv_free[n]=(Cell*)(intptr_t)c->rc;
    else zorv_fl_room[n]=zorv_fl_cap[n];
  }
  if(!c){
    c=(Cell*)ZORV_MALLOC(sizeof(Cell)+(size_t)n*sizeof(zorv));
    if(!c) zorv_oom("zorv_alloc");
  }
  c->rc=1; c->tag=tag; zorv_live++; return (zorv)c;
}

/* Under AddressSanitizer a dead cell goes back to malloc, so that a read after its release
   is reported and a leaked cell is reported where it was made (a cell taken from a free
   list would carry the site of an earlier, released one). */
#if defined(ZORV_NO_FREELIST) || defined(ZORV_ASAN)
#define ZORV_FREECELL(c, k) ZORV_FREE(c)
#else
static inline void zorv_freecell(Cell* c, int k){
  if(k<NSC && zorv_fl_room[k]>0){
    zorv_fl_room[k]--;
    c->rc=(int64_t)(intptr_t)zorv_free[k];
    zorv_free[k]=c;
  } else ZORV_FREE(c);
}
#define ZORV_FREECELL(c, k) zorv_freecell((c), (k))
#endif
#define ZORV_STRBUF_MALLOC(n) ZORV_MALLOC(n)
#define ZORV_STRBUF_FREE(p) ZORV_FREE(p)
#else
/* Under the mark-region heap the byte buffers stay with malloc: the collector frees the
   buffer of a string cell it finds dead. */
#define ZORV_STRBUF_MALLOC(n) malloc(n)
#define ZORV_STRBUF_FREE(p) free(p)
#endif

ZORV_UNUSED static char* zorv_strbuf(size_t n){
  char* p=(char*)ZORV_STRBUF_MALLOC(n ? n : 1);
  if(!p) zorv_oom("zorv_strbuf");
  return p;
}
ZORV_UNUSED static void zorv_strbuf_free(void* p){ ZORV_STRBUF_FREE(p); }

static inline zorv zorv_inc(zorv v){ if(IS_HEAP(v) && v) CELL(v)->rc++; return v; }

#ifdef ZORV_ASAN
#define ZORV_ASAN_IGNORE(c) __lsan_ignore_object(c)
#else
#define ZORV_ASAN_IGNORE(c) ((void)0)
#endif
#define ZORV_IMM(c) do{ Cell* _ic=CELL(c); _ic->rc=ZORV_IMMORTAL; zorv_live--; ZORV_ASAN_IGNORE(_ic); }while(0)
#define ZORV_UNIQ(c) ((c)->rc==1)

/* ---- the mark-region heap (lxr) ------------------------------------------------------ */
#ifdef ZORV_LXR
#include <errno.h>
#include <setjmp.h>
#define IMMIX_BLOCK_SIZE 32768
#define IMMIX_LINE_SIZE 128
#define IMMIX_LINES_PER_BLOCK 256
#define IMMIX_HEADER_LINES 9
#define IMMIX_MAX_NORMAL_SIZE 2048
#define IMMIX_MAGIC 0x494D4D4958424C4Bull
#define ZORV_LXR_MARK ((int64_t)1 << 62)
#define ZORV_LXR_FREED(t) ((t) <= -100)

typedef struct ImmixBlock {
  uint64_t magic;
  struct ImmixBlock* next;
  char* limit_ptr;
  uint8_t line_mark[IMMIX_LINES_PER_BLOCK];        /* 0 free, 1 constructor, 2 runtime cell, 3 header */
  uint16_t line_live_cells[IMMIX_LINES_PER_BLOCK];
  uint8_t line_traced[IMMIX_LINES_PER_BLOCK];
  uint8_t is_full;
  uint8_t in_avail;  /* listed among the blocks that may hold free lines */
} ImmixBlock;
_Static_assert(sizeof(ImmixBlock) <= IMMIX_HEADER_LINES*IMMIX_LINE_SIZE, "block header fits its lines");

typedef struct LargeBlock {
  uint64_t magic;
  struct LargeBlock* next;
  size_t bytes;
  int64_t traced;
} LargeBlock;  /* the cell follows the header */
_Static_assert(sizeof(LargeBlock) % 16 == 0, "large cells stay 16-aligned");
#define ZORV_LB_CELL(lb) ((Cell*)(void*)((char*)(lb) + sizeof(LargeBlock)))
#define ZORV_LB_OF(c) ((LargeBlock*)(void*)((char*)(c) - sizeof(LargeBlock)))

typedef struct ZorvLxrRootRange { void** base; long* count; size_t stride; } ZorvLxrRootRange;

/* A set of addresses (open addressing; 0 empty, 1 deleted): the known blocks, and the cells
   of the large blocks, so that a conservative word is tested without touching memory that
   may not be ours. */
typedef struct { uintptr_t* k; size_t cap, used, n; } ZorvPtrSet;
static inline size_t zorv_ps_slot(uintptr_t a, size_t cap){
  uint64_t h=(uint64_t)a; h^=h>>15; h*=0x9E3779B97F4A7C15ull; return (size_t)(h>>29)&(cap-1);
}
static int zorv_ps_has(const ZorvPtrSet* s, uintptr_t a){
  if(!s->cap || a<=1) return 0;
  for(size_t i=zorv_ps_slot(a, s->cap);; i=(i+1)&(s->cap-1)){
    if(s->k[i]==a) return 1;
    if(s->k[i]==0) return 0;
  }
}
static void zorv_ps_add(ZorvPtrSet* s, uintptr_t a);
static void zorv_ps_grow(ZorvPtrSet* s){
  size_t oc=s->cap; uintptr_t* ok=s->k;
  s->cap=oc ? oc*2 : 64;
  while(s->n*2 >= s->cap) s->cap*=2;
  s->k=(uintptr_t*)calloc(s->cap, sizeof(uintptr_t));
  if(!s->k) zorv_oom("zorv_lxr: address set");
  s->used=s->n=0;
  for(size_t i=0; i<oc; i++) if(ok[i]>1) zorv_ps_add(s, ok[i]);
  free(ok);
}
static void zorv_ps_add(ZorvPtrSet* s, uintptr_t a){
  if((s->used+1)*4 >= s->cap*3) zorv_ps_grow(s);
  size_t i=zorv_ps_slot(a, s->cap);
  while(s->k[i]>1){ if(s->k[i]==a) return; i=(i+1)&(s->cap-1); }
  if(s->k[i]==0) s->used++;
  s->k[i]=a; s->n++;
}
static void zorv_ps_del(ZorvPtrSet* s, uintptr_t a){
  if(!s->cap) return;
  for(size_t i=zorv_ps_slot(a, s->cap);; i=(i+1)&(s->cap-1)){
    if(s->k[i]==a){ s->k[i]=1; s->n--; return; }
    if(s->k[i]==0) return;
  }
}

static ImmixBlock* zorv_lxr_blocks;
static LargeBlock* zorv_lxr_large;
static ZorvPtrSet zorv_lxr_block_set, zorv_lxr_large_set;
static char* zorv_lxr_cursor;
static char* zorv_lxr_limit;
static ImmixBlock* zorv_lxr_bump_block;  /* the block of the bump region (the cursor may sit at its end) */
static long zorv_lxr_nblocks, zorv_lxr_nlarge;
static long zorv_lxr_blocks_after_gc, zorv_lxr_large_after_gc;
static long zorv_lxr_traced;
static ZorvLxrRootRange* zorv_lxr_roots;
static long zorv_lxr_nroots, zorv_lxr_roots_cap;
static char* zorv_lxr_stack_top;
static Cell** zorv_lxr_mstack;
static long zorv_lxr_msp, zorv_lxr_mcap;
static int zorv_lxr_draining;
/* The blocks that may hold free lines, rebuilt by each collection and searched from the
   last, so that a full heap is not searched again at each refill. */
static ImmixBlock** zorv_lxr_avail;
static long zorv_lxr_navail, zorv_lxr_avail_cap;
static void zorv_lxr_avail_add(ImmixBlock* b){
  if(b->in_avail) return;
  if(zorv_lxr_navail==zorv_lxr_avail_cap){
    long nc=zorv_lxr_avail_cap ? zorv_lxr_avail_cap*2 : 64;
    ImmixBlock** a=(ImmixBlock**)realloc(zorv_lxr_avail, (size_t)nc*sizeof *a);
    if(!a) zorv_oom("zorv_lxr: block list");
    zorv_lxr_avail=a; zorv_lxr_avail_cap=nc;
  }
  b->in_avail=1;
  zorv_lxr_avail[zorv_lxr_navail++]=b;
}

/* The switches: the first present of the three names decides; a value that is non-empty
   and does not begin with "0" turns the heap (or the collection) off. */
static int zorv_lxr_switch_on(const char* v){ return v && v[0] && v[0]!='0'; }
static int zorv_lxr_killswitch_state=-1, zorv_lxr_nogc_state=-1;
static __attribute__((noinline)) int zorv_lxr_read_killswitch(void);
/* Asked at every release: the answer is read from the environment once. */
static inline int zorv_lxr_is_killswitch(void){
  return __builtin_expect(zorv_lxr_killswitch_state>=0, 1) ? zorv_lxr_killswitch_state : zorv_lxr_read_killswitch();
}
static __attribute__((noinline)) int zorv_lxr_read_killswitch(void){
  if(zorv_lxr_killswitch_state<0){
    const char* v=getenv("ZORV_LXR_NO_IMMIX");
    if(!v) v=getenv("ZORV_LXR_NO_ARENA");
    if(!v) v=getenv("ZORV_LXR_KILLSWITCH");
    zorv_lxr_killswitch_state=zorv_lxr_switch_on(v);
  }
  return zorv_lxr_killswitch_state;
}
static int zorv_lxr_no_gc(void){
  if(zorv_lxr_nogc_state<0) zorv_lxr_nogc_state=zorv_lxr_switch_on(getenv("ZORV_LXR_NO_GC"));
  return zorv_lxr_nogc_state;
}

static inline ImmixBlock* zorv_lxr_block_of(const void* p){
  return (ImmixBlock*)(void*)((uintptr_t)p & ~(uintptr_t)(IMMIX_BLOCK_SIZE-1));
}
/* The block last found in the block set: consecutive releases mostly fall in one block, so
   the set is searched once per change of block. 1 (no block address, as blocks are aligned)
   when none, and again when that block leaves the set. */
static uintptr_t zorv_lxr_hit_block=1;
static inline int zorv_lxr_in_block(uintptr_t w){
  uintptr_t b=w & ~(uintptr_t)(IMMIX_BLOCK_SIZE-1);
  if(w < b+IMMIX_HEADER_LINES*IMMIX_LINE_SIZE) return 0;
  if(b==zorv_lxr_hit_block) return 1;
  if(!zorv_ps_has(&zorv_lxr_block_set, b)) return 0;
  zorv_lxr_hit_block=b;
  return 1;
}
static inline size_t zorv_lxr_round(size_t b){ return (b+15) & ~(size_t)15; }
static inline int zorv_lxr_line(const ImmixBlock* b, const void* p){ return (int)(((const char*)p-(const char*)b)/IMMIX_LINE_SIZE); }

/* The size in bytes of a cell of a block, from its header; 0 when it cannot be parsed. */
ZORV_NO_ASAN static size_t zorv_lxr_cell_size(const Cell* c){
  int64_t t=c->tag;
  size_t bytes;
  if(ZORV_LXR_FREED(t)) bytes = sizeof(Cell) + (size_t)(-100 - t) * sizeof(zorv);
  else if(t >= 0){ if(t >= ZORV_NTAGS) return 0; bytes = sizeof(Cell) + (size_t)TAG_ARITY[t] * sizeof(zorv); }
  else switch(t){
    case TAG_STR: bytes = sizeof(Cell) + 3*sizeof(zorv); break;
    case TAG_CHAR: case TAG_DBL: case TAG_REF: bytes = sizeof(Cell) + sizeof(zorv); break;
    case TAG_ARR: case TAG_ARRD:
      if(c->f[0] < 0 || c->f[0] > (int64_t)1<<31) return 0;
      bytes = sizeof(Cell) + (size_t)(1 + c->f[0]) * sizeof(zorv); break;
    case TAG_FUN: bytes = sizeof(Cell) + (size_t)(3 + (c->f[1] & 0xff)) * sizeof(zorv); break;
    case TAG_THUNK: case TAG_COMP: {
      int64_t nc = t == TAG_THUNK ? c->f[2] : c->f[1];
      if(nc < 0 || nc > 255) return 0;
      bytes = sizeof(Cell) + (size_t)((t == TAG_THUNK ? 3 : 2) + nc) * sizeof(zorv); break; }
    case TAG_PERF: case TAG_CONT: case TAG_CLAUSE: bytes = sizeof(Cell) + 4*sizeof(zorv); break;
    case TAG_RESUME: bytes = sizeof(Cell) + 3*sizeof(zorv); break;
    case TAG_KS: bytes = sizeof(Cell) + 2*sizeof(zorv); break;
    case TAG_CANCEL: bytes = sizeof(Cell); break;
    case TAG_BIG: bytes = sizeof(Cell) + sizeof(__mpz_struct); break;
    default: return 0;
  }
  return zorv_lxr_round(bytes);
}

/* The end of the parseable part of a block. */
static char* zorv_lxr_walk_limit(ImmixBlock* b){
  char* end=(char*)b+IMMIX_BLOCK_SIZE;
  if(zorv_lxr_cursor && zorv_lxr_bump_block==b) return zorv_lxr_cursor;
  if(b->limit_ptr) return b->limit_ptr;
  return end;
}

static inline int zorv_lxr_plausible(const Cell* c, const char* limit){
  int64_t n=c->rc & ~(ZORV_LXR_MARK|ZORV_IMMORTAL);
  if(n<=0 || n>=((int64_t)1<<40) || c->tag < -100 || ZORV_LXR_FREED(c->tag)) return 0;
  size_t s=zorv_lxr_cell_size(c);
  return s && (const char*)c+s <= limit;
}

/* A freed header at p of nominal size s: skip it whole when none of its lines is marked;
   otherwise stop at the first plausible live head inside it (a stale freed header may
   overlap cells allocated since in reused lines). Returns the next position and whether
   the range was clear. */
ZORV_NO_ASAN static char* zorv_lxr_dead_advance(ImmixBlock* b, char* p, size_t s, const char* limit, int* clear){
  int first=zorv_lxr_line(b, p), last=zorv_lxr_line(b, p+s-1);
  int marked=0;
  if(last>=IMMIX_LINES_PER_BLOCK) last=IMMIX_LINES_PER_BLOCK-1;
  for(int l=first; l<=last; l++) if(b->line_mark[l]) { marked=1; break; }
  *clear=1;
  if(!marked) return p+s;
  for(char* q=p+16; q<p+s && q<limit; q+=16)
    if(zorv_lxr_plausible((Cell*)(void*)q, limit)){ *clear=0; return q; }
  return p+s;
}

/* Visits every cell of a block in address order: f(cell, size, clear) for live and freed
   headers (clear only means something for freed ones). */
#define ZORV_LXR_WALK(b, CELLVAR, SIZEVAR, CLEARVAR, ...) do{ \
    char* _lim=zorv_lxr_walk_limit(b); \
    char* _p=(char*)(b)+IMMIX_HEADER_LINES*IMMIX_LINE_SIZE; \
    while(_p+sizeof(Cell) <= _lim){ \
      Cell* CELLVAR=(Cell*)(void*)_p; \
      if(CELLVAR->tag==0 && CELLVAR->rc==0){ _p+=16; continue; } \
      size_t SIZEVAR=zorv_lxr_cell_size(CELLVAR); \
      if(!SIZEVAR || _p+SIZEVAR > _lim){ _p+=16; continue; } \
      int CLEARVAR=1; char* _next=_p+SIZEVAR; \
      if(ZORV_LXR_FREED(CELLVAR->tag)) _next=zorv_lxr_dead_advance(b, _p, SIZEVAR, _lim, &CLEARVAR); \
      __VA_ARGS__ \
      _p=_next; \
    } \
  }while(0)

/* The cell of block b whose range holds address w, or 0. A freed header's nominal range
   may hold live cells allocated since in its reused lines: the walk goes on from it to the
   live head it stops at inside that range, so w is looked for there too. */
ZORV_NO_ASAN static Cell* zorv_lxr_find_cell(ImmixBlock* b, uintptr_t w){
  Cell* found=0;
  ZORV_LXR_WALK(b, c, sz, clear, {
    if((uintptr_t)c > w) break;
    if(w < (uintptr_t)c+sz && !ZORV_LXR_FREED(c->tag)){ found=c; break; }
    (void)clear;
  });
  return found;
}

static void zorv_lxr_mpush(Cell* c){
  if(zorv_lxr_msp==zorv_lxr_mcap){
    long nc=zorv_lxr_mcap ? zorv_lxr_mcap*2 : 4096;
    Cell** s=(Cell**)realloc(zorv_lxr_mstack, (size_t)nc*sizeof(Cell*));
    if(!s) zorv_oom("zorv_lxr: mark stack");
    zorv_lxr_mstack=s; zorv_lxr_mcap=nc;
  }
  zorv_lxr_mstack[zorv_lxr_msp++]=c;
}

/* Marks a value and everything reachable from it. The children of a marked cell are
   visited from an explicit mark stack, so a long structure costs heap, not C stack. */
ZORV_NO_ASAN static void zorv_lxr_trace_val(zorv v){
  if(!IS_HEAP(v) || !v) return;
  Cell* c=CELL(v);
  int large=0;
  if(zorv_lxr_in_block((uintptr_t)c)){
    if(((uintptr_t)c & 15) || c->tag < -100 || ZORV_LXR_FREED(c->tag) || !zorv_lxr_cell_size(c)) return;
  } else if(zorv_ps_has(&zorv_lxr_large_set, (uintptr_t)c)) large=1;
  else return;
  if(c->rc & ZORV_LXR_MARK) return;
  c->rc |= ZORV_LXR_MARK;
  if(!(c->rc & ZORV_IMMORTAL)) zorv_lxr_traced++;
  if(large) ZORV_LB_OF(c)->traced=1;
  else {
    size_t bytes;
    if(c->tag >= 0) bytes = sizeof(Cell) + (size_t)TAG_ARITY[c->tag] * sizeof(zorv);
    else bytes = zorv_lxr_cell_size(c);
    ImmixBlock* b=zorv_lxr_block_of(c);
    int first=zorv_lxr_line(b, c), last=zorv_lxr_line(b, (char*)c+zorv_lxr_round(bytes)-1);
    for(int l=first; l<=last && l<IMMIX_LINES_PER_BLOCK; l++) b->line_traced[l]=1;
  }
  zorv_lxr_mpush(c);
  if(zorv_lxr_draining) return;
  zorv_lxr_draining=1;
  while(zorv_lxr_msp>0){
    c=zorv_lxr_mstack[--zorv_lxr_msp];
  if(c->tag >= 0){
    int n = TAG_ARITY[c->tag];
    for(int i=0; i<n; i++) zorv_lxr_trace_val(c->f[i]);
  }
  else switch(c->tag){
    case TAG_STR: zorv_lxr_trace_val(c->f[2]); break;
    case TAG_REF: zorv_lxr_trace_val(c->f[0]); break;
    case TAG_ARR: for(int64_t i=0; i<c->f[0]; i++) zorv_lxr_trace_val(c->f[1+i]); break;
    case TAG_FUN: for(int64_t i=0; i<c->f[2]; i++) zorv_lxr_trace_val(c->f[3+i]); break;
    case TAG_COMP: for(int64_t i=0; i<c->f[1]; i++) zorv_lxr_trace_val(c->f[2+i]); break;
    case TAG_THUNK:
      for(int64_t i=0; i<c->f[2]; i++) zorv_lxr_trace_val(c->f[3+i]);
      if(c->f[0]==1) zorv_lxr_trace_val(c->f[1]);
      break;
    case TAG_PERF: for(int i=0; i<4; i++) zorv_lxr_trace_val(c->f[i]); break;
    case TAG_CLAUSE: case TAG_RESUME: for(int i=0; i<3; i++) zorv_lxr_trace_val(c->f[i]); break;
    case TAG_CONT: zorv_lxr_trace_val(c->f[0]); zorv_lxr_trace_val(c->f[2]); zorv_lxr_trace_val(c->f[3]); break;
    case TAG_KS: zorv_lxr_trace_val(c->f[0]); zorv_lxr_trace_val(c->f[1]); break;
    default: break;
  }
  }
  zorv_lxr_draining=0;
}

/* Conservative scan of the words from lo to hi inclusive. */
ZORV_NO_ASAN static void zorv_lxr_scan_range(const char* lo, const char* hi){
  uintptr_t a=((uintptr_t)lo+7) & ~(uintptr_t)7;
  for(; a<=(uintptr_t)hi; a+=8){
    uintptr_t w=*(const uintptr_t*)a;
    if((w & 1) || !w) continue;
    if(zorv_lxr_in_block(w)){
      Cell* c=zorv_lxr_find_cell(zorv_lxr_block_of((void*)w), w);
      if(c && c->tag >= -100 && (c->rc & ~(ZORV_LXR_MARK|ZORV_IMMORTAL)) > 0 && !(c->rc & ZORV_LXR_MARK)){
        zorv_lxr_block_of(c)->line_traced[zorv_lxr_line(zorv_lxr_block_of(c), c)]=1;
        zorv_lxr_trace_val((zorv)c);
      }
    } else if(zorv_ps_has(&zorv_lxr_large_set, w)){
      Cell* c=(Cell*)w;
      if(c->tag >= -100 && (c->rc & ~(ZORV_LXR_MARK|ZORV_IMMORTAL)) > 0 && !(c->rc & ZORV_LXR_MARK))
        zorv_lxr_trace_val((zorv)c);
    }
  }
}

/* The scan top of the C stack: the given base, or the end of the "[stack]" mapping less 16
   bytes when that is higher. */
ZORV_UNUSED static void zorv_lxr_note_stack(void* base){
  char* top=(char*)base;
  FILE* f=fopen("/proc/self/maps", "r");
  if(f){
    char line[512];
    while(fgets(line, sizeof line, f)){
      if(strstr(line, "[stack]")){
        unsigned long lo=0, hi=0;
        if(sscanf(line, "%lx-%lx", &lo, &hi)==2 && (char*)(uintptr_t)hi-16 > top) top=(char*)(uintptr_t)hi-16;
        break;
      }
    }
    fclose(f);
  }
  zorv_lxr_stack_top=top;
}

/* The static data of the program: the data section through the uninitialised data. */
extern char __data_start[];
extern char _end[];

static void zorv_lxr_clear_freelists(void){ for(int k=0; k<NSC; k++) zorv_free[k]=0; }

static void zorv_lxr_close_bump(void){
  if(zorv_lxr_cursor){
    ImmixBlock* b=zorv_lxr_bump_block;
    if(zorv_lxr_limit>zorv_lxr_cursor) memset(zorv_lxr_cursor, 0, (size_t)(zorv_lxr_limit-zorv_lxr_cursor));
    if(b->limit_ptr<zorv_lxr_cursor) b->limit_ptr=zorv_lxr_cursor;
  }
  zorv_lxr_cursor=zorv_lxr_limit=0;
  zorv_lxr_bump_block=0;
}

static void zorv_lxr_release_payload(Cell* c){
  if(c->tag==TAG_BIG) mpz_clear((mpz_ptr)(void*)&c->f[0]);
  else if(c->tag==TAG_STR && c->f[2]==0 && c->f[0]) free((void*)(intptr_t)c->f[0]);
}

/* Marks from the roots, then frees empty blocks, rebuilds line occupancy and refills the
   freelists from the dead cells of occupied lines. */
ZORV_NO_ASAN __attribute__((noinline)) static void zorv_lxr_collect(int at_exit){
  zorv_lxr_close_bump();
  if(zorv_lxr_is_killswitch() || zorv_lxr_no_gc()) return;
  for(ImmixBlock* b=zorv_lxr_blocks; b; b=b->next) memset(b->line_traced, 0, sizeof b->line_traced);
  for(LargeBlock* l=zorv_lxr_large; l; l=l->next) l->traced=0;
  zorv_lxr_traced=0;
  zorv_lxr_clear_freelists();
  if(!at_exit){
    char here;
    if(!zorv_lxr_stack_top) zorv_lxr_note_stack(&here);
    zorv_lxr_scan_range(&here, zorv_lxr_stack_top);
    zorv_lxr_scan_range(__data_start, (const char*)((uintptr_t)_end - 8));
    for(long i=0; i<zorv_lxr_nroots; i++){
      ZorvLxrRootRange* r=&zorv_lxr_roots[i];
      char* base=(char*)*r->base;
      long n=*r->count;
      if(base && n>0) zorv_lxr_scan_range(base, base+(size_t)n*r->stride-8);
    }
  }
  for(ImmixBlock* b=zorv_lxr_blocks; b; b=b->next)
    ZORV_LXR_WALK(b, c, sz, clear, {
      (void)sz; (void)clear;
      if(!ZORV_LXR_FREED(c->tag) && (c->rc & ZORV_IMMORTAL) && !(c->rc & ZORV_LXR_MARK)) zorv_lxr_trace_val((zorv)c);
    });
  for(LargeBlock* l=zorv_lxr_large; l; l=l->next){
    Cell* c=ZORV_LB_CELL(l);
    if((c->rc & ZORV_IMMORTAL) && !(c->rc & ZORV_LXR_MARK)) zorv_lxr_trace_val((zorv)c);
  }
  for(LargeBlock** lp=&zorv_lxr_large; *lp; ){
    LargeBlock* l=*lp; Cell* c=ZORV_LB_CELL(l);
    if(!l->traced){
      *lp=l->next;
      zorv_ps_del(&zorv_lxr_large_set, (uintptr_t)c);
      zorv_lxr_release_payload(c);
      free(l); zorv_lxr_nlarge--;
    } else { c->rc &= ~ZORV_LXR_MARK; lp=&l->next; }
  }
  zorv_lxr_clear_freelists();
  for(long i=0; i<zorv_lxr_navail; i++) zorv_lxr_avail[i]->in_avail=0;
  zorv_lxr_navail=0;
  for(ImmixBlock** bp=&zorv_lxr_blocks; *bp; ){
    ImmixBlock* b=*bp;
    int used=0;
    for(int l=IMMIX_HEADER_LINES; l<IMMIX_LINES_PER_BLOCK; l++) if(b->line_traced[l]){ used=1; break; }
    if(!used && b!=zorv_lxr_blocks){
      *bp=b->next;
      zorv_ps_del(&zorv_lxr_block_set, (uintptr_t)b);
      if(zorv_lxr_hit_block==(uintptr_t)b) zorv_lxr_hit_block=1;
      ZORV_LXR_WALK(b, c, sz, clear, {
        (void)sz; (void)clear;
        if(!ZORV_LXR_FREED(c->tag) && !(c->rc & ZORV_LXR_MARK)) zorv_lxr_release_payload(c);
      });
      free(b); zorv_lxr_nblocks--;
      continue;
    }
    memset(b->line_live_cells, 0, sizeof b->line_live_cells);
    ZORV_LXR_WALK(b, c, sz, clear, {
      int first=zorv_lxr_line(b, c), last=zorv_lxr_line(b, (char*)c+sz-1), all_traced=1;
      for(int l=first; l<=last; l++) if(!b->line_traced[l]){ all_traced=0; break; }
      if(ZORV_LXR_FREED(c->tag)){
        int k=(int)(-100 - c->tag);
        if(clear && all_traced && k<NSC){ c->rc=(int64_t)(intptr_t)zorv_free[k]; zorv_free[k]=c; }
      } else if(c->rc & ZORV_LXR_MARK){
        c->rc &= ~ZORV_LXR_MARK;
        for(int l=first; l<=last; l++) b->line_live_cells[l]++;
      } else if(c->rc > 0){
        int k=(int)((sz-sizeof(Cell))/sizeof(zorv));
        zorv_lxr_release_payload(c);
        memset(c->f, 0, sz-sizeof(Cell));
        c->rc=0; c->tag=-100-k;
        if(all_traced && k<NSC){ c->rc=(int64_t)(intptr_t)zorv_free[k]; zorv_free[k]=c; }
      }
    });
    int full=1;
    for(int l=IMMIX_HEADER_LINES; l<IMMIX_LINES_PER_BLOCK; l++){
      if(!b->line_traced[l] && b->line_live_cells[l]==0) b->line_mark[l]=0;
      else if(b->line_mark[l]==0) b->line_mark[l]=1;
      if(b->line_mark[l]==0) full=0;
    }
    b->is_full=(uint8_t)full;
    if(!full) zorv_lxr_avail_add(b);
    bp=&b->next;
  }
  zorv_lxr_blocks_after_gc=zorv_lxr_nblocks;
  zorv_lxr_large_after_gc=zorv_lxr_nlarge;
  zorv_live=zorv_lxr_traced;
#ifdef ZORV_RC_STATS
  if(!at_exit) fprintf(stderr, "lxr-gc-mid: live=%ld\n", zorv_live);
#endif
}

/* Spills the callee-saved registers into this frame so that the stack scan sees them. */
__attribute__((noinline)) ZORV_UNUSED static void zorv_lxr_gc(void){
#if defined(__x86_64__)
  uintptr_t regs[6];
  __asm__ volatile("movq %%rbx, 0(%0)\n\tmovq %%r12, 8(%0)\n\tmovq %%r13, 16(%0)\n\t"
                   "movq %%r14, 24(%0)\n\tmovq %%r15, 32(%0)\n\tmovq %%rbp, 40(%0)"
                   : : "r"(regs) : "memory");
#else
  jmp_buf regs;
  setjmp(regs);
#endif
  zorv_lxr_collect(0);
  __asm__ volatile("" : : "r"(&regs) : "memory");
}

static void zorv_lxr_mark_lines(ImmixBlock* b, Cell* c, size_t bytes, int64_t tag){
  int first=zorv_lxr_line(b, c), last=zorv_lxr_line(b, (char*)c+bytes-1);
  uint8_t m=tag>=0 ? 1 : 2;
  for(int l=first; l<=last; l++){ b->line_mark[l]=m; b->line_live_cells[l]++; }
  if(b->limit_ptr<(char*)c+bytes) b->limit_ptr=(char*)c+bytes;
}

/* Finds a run of free lines for the bump region: the first run long enough, extended over
   the free lines after it; a fresh block when none is found. */
static void zorv_lxr_refill(size_t bytes){
  zorv_lxr_close_bump();
  if(zorv_lxr_nblocks>=4 && zorv_lxr_nblocks>2*zorv_lxr_blocks_after_gc) zorv_lxr_gc();
  size_t need=(bytes+IMMIX_LINE_SIZE-1)/IMMIX_LINE_SIZE;
  while(zorv_lxr_navail>0){
    ImmixBlock* b=zorv_lxr_avail[zorv_lxr_navail-1];
    int l=IMMIX_HEADER_LINES;
    while(l<IMMIX_LINES_PER_BLOCK){
      if(b->line_mark[l]){ l++; continue; }
      int s=l;
      while(l<IMMIX_LINES_PER_BLOCK && !b->line_mark[l]) l++;
      if((size_t)(l-s)>=need){
        zorv_lxr_bump_block=b;
        zorv_lxr_cursor=(char*)b+(size_t)s*IMMIX_LINE_SIZE;
        zorv_lxr_limit=(char*)b+(size_t)l*IMMIX_LINE_SIZE;
        memset(zorv_lxr_cursor, 0, (size_t)(zorv_lxr_limit-zorv_lxr_cursor));
        return;
      }
    }
    b->in_avail=0;
    zorv_lxr_navail--;
  }
  void* mem=0;
  if(posix_memalign(&mem, IMMIX_BLOCK_SIZE, IMMIX_BLOCK_SIZE)!=0 || !mem){
    errno=ENOMEM; perror("zorv_lxr: Immix block posix_memalign failed"); exit(1);
  }
  memset(mem, 0, IMMIX_BLOCK_SIZE);
  ImmixBlock* b=(ImmixBlock*)mem;
  b->magic=IMMIX_MAGIC;
  b->limit_ptr=(char*)b+IMMIX_HEADER_LINES*IMMIX_LINE_SIZE;
  for(int l=0; l<IMMIX_HEADER_LINES; l++) b->line_mark[l]=3;
  b->next=zorv_lxr_blocks; zorv_lxr_blocks=b; zorv_lxr_nblocks++;
  zorv_ps_add(&zorv_lxr_block_set, (uintptr_t)b);
  zorv_lxr_bump_block=b;
  zorv_lxr_cursor=b->limit_ptr;
  zorv_lxr_limit=(char*)b+IMMIX_BLOCK_SIZE;
}

static zorv zorv_alloc(int64_t tag, int n){
  size_t bytes=sizeof(Cell)+(size_t)n*sizeof(zorv);
  Cell* c;
  if(zorv_lxr_is_killswitch()){
#ifndef ZORV_NO_FREELIST
    if(n<NSC && zorv_free[n]){
      c=zorv_free[n]; zorv_free[n]=(Cell*)(intptr_t)c->rc;
      c->rc = 1; c->tag = tag; zorv_live++; return (zorv)c;
    }
#endif
    c=(Cell*)malloc(bytes);
    if(!c) zorv_oom("zorv_alloc");
    c->rc = 1; c->tag = tag; zorv_live++; return (zorv)c;
  }
  if(n<NSC && zorv_free[n]){
    c=zorv_free[n]; zorv_free[n]=(Cell*)(intptr_t)c->rc;
    c->rc = 1; c->tag = tag; zorv_live++; return (zorv)c;
  }
  if(bytes>IMMIX_MAX_NORMAL_SIZE){
    if(zorv_lxr_nlarge>=4 && zorv_lxr_nlarge>2*zorv_lxr_large_after_gc) zorv_lxr_gc();
    LargeBlock* l=(LargeBlock*)malloc(sizeof(LargeBlock)+bytes);
    if(!l){ perror("zorv_alloc: malloc large block failed"); exit(1); }
    memset(l, 0, sizeof(LargeBlock));
    l->magic=IMMIX_MAGIC; l->bytes=bytes;
    l->next=zorv_lxr_large; zorv_lxr_large=l; zorv_lxr_nlarge++;
    c=ZORV_LB_CELL(l);
    zorv_ps_add(&zorv_lxr_large_set, (uintptr_t)c);
    c->rc = 1; c->tag = tag; zorv_live++; return (zorv)c;
  }
  bytes=zorv_lxr_round(bytes);
  if(ZORV_FAST(zorv_lxr_cursor && zorv_lxr_cursor+bytes<=zorv_lxr_limit)){
    c=(Cell*)(void*)zorv_lxr_cursor;
    zorv_lxr_cursor+=bytes;
    zorv_lxr_mark_lines(zorv_lxr_bump_block, c, bytes, tag);
    c->rc = 1; c->tag = tag; zorv_live++; return (zorv)c;
  }
  zorv_lxr_refill(bytes);
  c=(Cell*)(void*)zorv_lxr_cursor;
  zorv_lxr_cursor+=bytes;
  zorv_lxr_mark_lines(zorv_lxr_bump_block, c, bytes, tag);
  c->rc = 1; c->tag = tag; zorv_live++; return (zorv)c;
}

/* Frees a dead cell of k fields (a closure by its allocated size, 3 + arity). */
static void zorv_lxr_free_cell(Cell* c, int k){
  if(c->tag==TAG_FUN) k=3+(int)(c->f[1] & 0xff);
  if(!zorv_lxr_is_killswitch()){
    if(zorv_lxr_in_block((uintptr_t)c)){
      ImmixBlock* b=zorv_lxr_block_of(c);
      size_t sz=zorv_lxr_round(sizeof(Cell)+(size_t)k*sizeof(zorv));
      /* Cleared fields keep a later walk from reading stale words as cell heads. */
      memset(c->f, 0, sz-sizeof(Cell));
      c->rc=0; c->tag=-100-k;
#ifndef ZORV_NO_FREELIST
      if(k<NSC){ c->rc=(int64_t)(intptr_t)zorv_free[k]; zorv_free[k]=c; return; }
#endif
      int first=zorv_lxr_line(b, c), last=zorv_lxr_line(b, (char*)c+sz-1);
      for(int l=first; l<=last; l++)
        if(b->line_live_cells[l]>0 && --b->line_live_cells[l]==0){ b->line_mark[l]=0; b->is_full=0; zorv_lxr_avail_add(b); }
      return;
    }
    if(zorv_ps_has(&zorv_lxr_large_set, (uintptr_t)c)){
      LargeBlock* l=ZORV_LB_OF(c);
      for(LargeBlock** lp=&zorv_lxr_large; *lp; lp=&(*lp)->next)
        if(*lp==l){ *lp=l->next; break; }
      zorv_ps_del(&zorv_lxr_large_set, (uintptr_t)c);
      zorv_lxr_nlarge--;
      free(l);
      return;
    }
  }
#ifndef ZORV_NO_FREELIST
  if(k<NSC){ c->rc=(int64_t)(intptr_t)zorv_free[k]; c->tag=-100-k; zorv_free[k]=c; return; }
#endif
  free(c);
}
#define ZORV_FREECELL(c, k) zorv_lxr_free_cell((c), (k))

/* Registered malloc'd arrays of values (the scheduler's), scanned at every collection. The
   table grows, so any number of nested or suspended runs may register theirs. */
ZORV_UNUSED static void zorv_lxr_register_root_range(void** base, long* count, size_t stride){
  for(long i=0; i<zorv_lxr_nroots; i++) if(zorv_lxr_roots[i].base==base) return;
  if(zorv_lxr_nroots==zorv_lxr_roots_cap){
    long nc=zorv_lxr_roots_cap ? zorv_lxr_roots_cap*2 : 64;
    ZorvLxrRootRange* t=(ZorvLxrRootRange*)realloc(zorv_lxr_roots, (size_t)nc*sizeof *t);
    if(!t) zorv_oom("zorv lxr: root-range table");
    zorv_lxr_roots=t; zorv_lxr_roots_cap=nc;
  }
  zorv_lxr_roots[zorv_lxr_nroots].base=base;
  zorv_lxr_roots[zorv_lxr_nroots].count=count;
  zorv_lxr_roots[zorv_lxr_nroots].stride=stride;
  zorv_lxr_nroots++;
}
ZORV_UNUSED static void zorv_lxr_unregister_root_range(void** base){
  for(long i=0; i<zorv_lxr_nroots; i++)
    if(zorv_lxr_roots[i].base==base){ zorv_lxr_roots[i]=zorv_lxr_roots[--zorv_lxr_nroots]; return; }
}
#define ZORV_LXR_REGISTER_ROOTS(base, count, stride) zorv_lxr_register_root_range((void**)(base), (count), (stride))
#define ZORV_LXR_UNREGISTER_ROOTS(base) zorv_lxr_unregister_root_range((void**)(base))
#else
#define ZORV_LXR_REGISTER_ROOTS(base, count, stride) ((void)0)
#define ZORV_LXR_UNREGISTER_ROOTS(base) ((void)0)
#endif

ZORV_UNUSED static zorv zorv_alloc_arrd(long n){ return zorv_alloc(TAG_ARRD, (int)(n+1)); }

/* ---- release ------------------------------------------------------------------------ */
/* A dead cell's last constructor field is followed by a loop; other children nest up to
   ZORV_DEC_MAX_DEPTH frames, beyond which they wait on the worklist, drained once the
   outermost release is done. */
#ifndef ZORV_DEC_MAX_DEPTH
#define ZORV_DEC_MAX_DEPTH 2048
#endif
static zorv* zorv_dec_wl;
static long zorv_dec_wl_n, zorv_dec_wl_cap;
static int zorv_dec_draining, zorv_dec_depth;

ZORV_COLD static void zorv_dec_defer(zorv x){
  if(zorv_dec_wl_n==zorv_dec_wl_cap){
    long nc=zorv_dec_wl_cap ? zorv_dec_wl_cap*2 : 1024;
    zorv* w=(zorv*)realloc(zorv_dec_wl, (size_t)nc*sizeof(zorv));
    if(!w){ fputs("zorv: out of memory growing the drop worklist\n", stderr); abort(); }
    zorv_dec_wl=w; zorv_dec_wl_cap=nc;
  }
  zorv_dec_wl[zorv_dec_wl_n++]=x;
}
static inline void zorv_dec(zorv v);
static void zorv_dec_free(Cell* c);
#define ZORV_DEC_KID(x) do{ zorv _kid=(x); \
    if(IS_HEAP(_kid) && _kid){ \
      if(zorv_dec_depth>=ZORV_DEC_MAX_DEPTH) zorv_dec_defer(_kid); \
      else { zorv_dec_depth++; zorv_dec(_kid); zorv_dec_depth--; } } }while(0)

static inline int zorv_str_cell_fields(int64_t len);  /* a short string's cell, bytes inside */
/* Releases the children of a dead cell of the runtime's own kinds and frees it. */
static void zorv_release_rt(Cell* c){
  switch(c->tag){
    case TAG_BIG: mpz_clear(BIGPTR((zorv)c)); ZORV_FREECELL(c, BIG_FIELDS); return;
    case TAG_STR:
      if(c->f[2]) ZORV_DEC_KID(c->f[2]);
      else if(c->f[0]==(zorv)(intptr_t)&c->f[3]){ ZORV_FREECELL(c, zorv_str_cell_fields((int64_t)c->f[1])); return; }
      else zorv_strbuf_free((void*)(intptr_t)c->f[0]);
      ZORV_FREECELL(c, 3); return;
    case TAG_CHAR: case TAG_DBL: ZORV_FREECELL(c, 1); return;
    case TAG_REF: ZORV_DEC_KID(c->f[0]); ZORV_FREECELL(c, 1); return;
    case TAG_ARR: { long n=(long)c->f[0]; for(long i=1; i<=n; i++) ZORV_DEC_KID(c->f[i]); ZORV_FREECELL(c, (int)(n+1)); return; }
    case TAG_ARRD: ZORV_FREECELL(c, (int)(c->f[0]+1)); return;
    case TAG_FUN: { long nc=(long)c->f[2]; for(long i=0; i<nc; i++) ZORV_DEC_KID(c->f[3+i]);
      /* By its allocated size, 3 + arity, so that the cell goes back to its own class. */
      ZORV_FREECELL(c, (int)(3+(c->f[1] & 0xff))); return; }
    case TAG_THUNK: { long nc=(long)c->f[2]; for(long i=0; i<nc; i++) ZORV_DEC_KID(c->f[3+i]);
      if(c->f[0]==1) ZORV_DEC_KID(c->f[1]);
      ZORV_FREECELL(c, (int)(3+nc)); return; }
    case TAG_PERF: for(int i=0; i<4; i++) ZORV_DEC_KID(c->f[i]); ZORV_FREECELL(c, 4); return;
    case TAG_CLAUSE: for(int i=0; i<3; i++) ZORV_DEC_KID(c->f[i]); ZORV_FREECELL(c, 4); return;
    case TAG_COMP: { long nc=(long)c->f[1]; for(long i=0; i<nc; i++) ZORV_DEC_KID(c->f[2+i]); ZORV_FREECELL(c, (int)(2+nc)); return; }
    case TAG_CONT: ZORV_DEC_KID(c->f[0]); ZORV_DEC_KID(c->f[2]); ZORV_DEC_KID(c->f[3]); ZORV_FREECELL(c, 4); return;
    case TAG_RESUME: for(int i=0; i<3; i++) ZORV_DEC_KID(c->f[i]); ZORV_FREECELL(c, 3); return;
    case TAG_KS: ZORV_DEC_KID(c->f[0]); ZORV_DEC_KID(c->f[1]); ZORV_FREECELL(c, 2); return;
    default: ZORV_FREECELL(c, 0); return;
  }
}

/* A count that stays above zero, the common case, is dropped inline; the release of a dead
   cell is out of line. */
static void zorv_dec(zorv v){
  if(!IS_HEAP(v) || !v) return;
  Cell* c=CELL(v);
  if(c->rc > ZORV_IMMORTAL_MIN || --c->rc > 0) return;
  zorv_dec_free(c);
}
/* Releases a cell whose count reached zero: its children, the last one in this loop. */
static void zorv_dec_free(Cell* c){
  for(;;){
    zorv_live--;
    if(c->tag < 0){ zorv_release_rt(c); break; }
    int n=TAG_ARITY[c->tag];
    if(n==0){ ZORV_FREECELL(c, 0); break; }
    for(int i=0; i<n-1; i++) ZORV_DEC_KID(c->f[i]);
    zorv v=c->f[n-1];
    ZORV_FREECELL(c, n);
    if(!IS_HEAP(v) || !v) break;
    c=CELL(v);
    if(c->rc > ZORV_IMMORTAL_MIN || --c->rc > 0) break;
  }
  if(zorv_dec_depth==0 && zorv_dec_wl_n>0 && !zorv_dec_draining){
    zorv_dec_draining=1;
    while(zorv_dec_wl_n>0) zorv_dec(zorv_dec_wl[--zorv_dec_wl_n]);
    zorv_dec_draining=0;
  }
}

#define zorv_lxr_inc(v) zorv_inc(v)
#define zorv_lxr_dec(v) zorv_dec(v)
#define zorv_lxr_uniq(c) ZORV_UNIQ(c)
#define ZORV_LXR_WRITE_BARRIER(holder, slot, value) ((void)0)

/* Registered with atexit by main when ZORV_RC_STATS is set at run time. */
ZORV_UNUSED static void zorv_print_rc_stats(void){
#ifdef ZORV_LXR
  zorv_lxr_collect(1);
#endif
#if !defined(ZORV_C_NO_MIMALLOC) && !defined(ZORV_LXR)
  fprintf(stderr, "rc-reuse: hit=%ld miss=%ld\nrc-live: %ld\nmimalloc-version: %d\n", zorv_reuse_hit, zorv_reuse_miss, zorv_live, mi_version());
#else
  fprintf(stderr, "rc-reuse: hit=%ld miss=%ld\nrc-live: %ld\n", zorv_reuse_hit, zorv_reuse_miss, zorv_live);
#endif
}

ZORV_COLD ZORV_ONCE static void zorv_unwind_brackets(void);
ZORV_COLD ZORV_ONCE __attribute__((noreturn)) ZORV_UNUSED static void zorv_nonexhaustive(void){
  zorv_unwind_brackets();
  fprintf(stderr, ZORV_EF_non_exhaustive_case);
  exit(1);
}
