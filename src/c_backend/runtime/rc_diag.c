/* Reference-count diagnostics (strategy rc): per-line and per-tag counters of increments,
   releases, allocations, reuse and husks, and thunk counters, written to standard error at
   exit. Active only when the program is compiled with ZORV_RC_DIAG. */
#ifdef ZORV_RC_DIAG
#define ZORV_DIAG_NLINES (1 << 20)
#define ZORV_DIAG_NCMAX 64
/* Line numbers from 1048575 up all share the last slot, so a row for 1048575 may mix several
   lines. There is no lower bound: a negative line would index before the tables. */
#define ZORV_DIAG_LINE(l) ((l) < ZORV_DIAG_NLINES ? (l) : ZORV_DIAG_NLINES - 1)
static long zorv_diag_line_inc[ZORV_DIAG_NLINES], zorv_diag_line_dec[ZORV_DIAG_NLINES],
    zorv_diag_line_alloc[ZORV_DIAG_NLINES], zorv_diag_line_hit[ZORV_DIAG_NLINES],
    zorv_diag_line_miss[ZORV_DIAG_NLINES], zorv_diag_line_husk[ZORV_DIAG_NLINES];
static long zorv_diag_tag[1024];
static long zorv_diag_inc_sites, zorv_diag_dec_sites, zorv_diag_alloc_sites, zorv_diag_husk_sites;
static long zorv_diag_hit, zorv_diag_miss;
/* The two tables use different indexes: created thunks are filed by total field count, first
   forces by capture count. A thunk has three header fields, so two captures means slot 5 in the
   first and slot 2 in the second. */
static long zorv_diag_thunk_created[ZORV_DIAG_NCMAX], zorv_diag_force_nc[ZORV_DIAG_NCMAX];
/* Bumped by the splices of the forcing code. */
ZORV_UNUSED static long zorv_diag_memo_hit, zorv_diag_force_slow_entry, zorv_diag_first_force, zorv_diag_first_caps;
static long zorv_diag_force_site, zorv_diag_ff_site, zorv_diag_runcomp_site;

static void zorv_diag_dump(void){
  long created=0, first=0;
  for(int i=0; i<ZORV_DIAG_NCMAX; i++) created+=zorv_diag_thunk_created[i];
  for(int i=0; i<ZORV_DIAG_NCMAX; i++) first+=zorv_diag_force_nc[i];
  fprintf(stderr, "rc-diag-total: inc_sites=%ld dec_sites=%ld alloc_sites=%ld husk=%ld hit=%ld miss=%ld inc_all=%ld dec_all=%ld alloc_all=%ld live=%ld\n",
          zorv_diag_inc_sites, zorv_diag_dec_sites, zorv_diag_alloc_sites, zorv_diag_husk_sites, zorv_diag_hit,
          zorv_diag_miss, zorv_diag_inc_total, zorv_diag_dec_total, zorv_diag_alloc_total, zorv_live);
  fprintf(stderr, "thunk-diag: created=%ld first_force=%ld memo_hit=%ld never_forced=%ld slow_entry=%ld caps_at_first_force=%ld force_site=%ld ff_site=%ld runcomp_site=%ld\n",
          created, first, zorv_diag_memo_hit, created - first, zorv_diag_force_slow_entry, zorv_diag_first_caps,
          zorv_diag_force_site, zorv_diag_ff_site, zorv_diag_runcomp_site);
  /* Shifting by 3 lines the tables up by capture count. The loop ends at nc=60, whose created
     count also holds larger thunks, since allocation clamps to slot 63. */
  for(int nc=0; nc+3<ZORV_DIAG_NCMAX; nc++)
    if(zorv_diag_thunk_created[nc+3] || zorv_diag_force_nc[nc])
      fprintf(stderr, "thunk-diag-nc: nc=%d created=%ld first_forced=%ld\n", nc, zorv_diag_thunk_created[nc+3],
              zorv_diag_force_nc[nc]);
  for(long l=0; l<ZORV_DIAG_NLINES; l++)
    if(zorv_diag_line_inc[l] || zorv_diag_line_dec[l] || zorv_diag_line_alloc[l] || zorv_diag_line_hit[l] ||
       zorv_diag_line_miss[l] || zorv_diag_line_husk[l])
      fprintf(stderr, "rc-diag-line: %ld inc=%ld dec=%ld alloc=%ld hit=%ld miss=%ld husk=%ld\n", l,
              zorv_diag_line_inc[l], zorv_diag_line_dec[l], zorv_diag_line_alloc[l], zorv_diag_line_hit[l],
              zorv_diag_line_miss[l], zorv_diag_line_husk[l]);
  for(int i=0; i<1024; i++)
    if(zorv_diag_tag[i]) fprintf(stderr, "rc-diag-tag: %ld n=%ld\n", (long)i - 512, zorv_diag_tag[i]);
  fflush(stderr);
}
/* Runs before main, so the report needs no call from the program; ending without exit handlers, as
   _exit does, prints nothing. */
__attribute__((constructor)) static void zorv_diag_register(void){ atexit(zorv_diag_dump); }

/* The wrappers must stay above the macros of the same names: here zorv_inc still means the real
   function, while below them the call would expand back into the wrapper and recurse. */
static inline zorv zorv_diag_inc(zorv v, long line){
  zorv_diag_inc_sites++; zorv_diag_line_inc[ZORV_DIAG_LINE(line)]++;
  return zorv_inc(v);
}
static inline void zorv_diag_dec(zorv v, long line){
  zorv_diag_dec_sites++; zorv_diag_line_dec[ZORV_DIAG_LINE(line)]++;
  zorv_dec(v);
}
static inline zorv zorv_diag_alloc(int64_t tag, int n, long line){
  zorv_diag_alloc_sites++; zorv_diag_line_alloc[ZORV_DIAG_LINE(line)]++;
  /* The bias makes room for negative tags: TAG_THUNK, -4, lands in slot 508 and the dump subtracts
     512 again. Tags 1024 apart share a slot, so 512 counts as -512. */
  zorv_diag_tag[(tag + 512) & 1023]++;
  if(tag==TAG_THUNK) zorv_diag_thunk_created[n < ZORV_DIAG_NCMAX ? n : ZORV_DIAG_NCMAX - 1]++;
  return zorv_alloc(tag, n);
}
/* From here on __LINE__ is that of the use, so only code after this point is counted by line. */
#define zorv_inc(v) zorv_diag_inc((v), __LINE__)
#define zorv_dec(v) zorv_diag_dec((v), __LINE__)
#define zorv_alloc(tag, n) zorv_diag_alloc((tag), (n), __LINE__)
#undef ZORV_REUSE_HIT
#undef ZORV_REUSE_MISS
/* Comma expressions keep these usable where a single expression is expected, and still bump the
   ordinary reuse counters. */
#define ZORV_REUSE_HIT() (zorv_diag_hit++, zorv_diag_line_hit[ZORV_DIAG_LINE(__LINE__)]++, zorv_reuse_hit++)
#define ZORV_REUSE_MISS() (zorv_diag_miss++, zorv_diag_line_miss[ZORV_DIAG_LINE(__LINE__)]++, zorv_reuse_miss++)
#endif
