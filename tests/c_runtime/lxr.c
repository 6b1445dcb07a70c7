/* The mark-region heap: cycles and unreachable cells are reclaimed by a collection, while
   values held by statics, the stack, registered ranges and immortal cells survive. */
#define CHECK(c) do{ if(!(c)){ fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); exit(1); } }while(0)

#ifdef ZORV_LXR
static zorv held_by_static;
static zorv pair(zorv a, zorv b){ zorv c = zorv_alloc(CTAG_Pair, 2); CELL(c)->f[0] = a; CELL(c)->f[1] = b; return c; }
static zorv cons(zorv h, zorv t){ zorv c = zorv_alloc(CTAG_Cons, 2); CELL(c)->f[0] = h; CELL(c)->f[1] = t; return c; }
static long sum(zorv l){ long s = 0; while(IS_HEAP(l) && l && TAGOF(l) == CTAG_Cons){ s += GET_INT(CELL(l)->f[0]); l = CELL(l)->f[1]; } return s; }

/* Builds cycles whose counts never reach zero and drops them. */
__attribute__((noinline)) static void make_garbage_cycles(long n){
  for(long i = 0; i < n; i++){
    zorv a = pair(MK_INT(i), 0), b = pair(MK_INT(i), a);
    CELL(a)->f[1] = zorv_inc(b);
    zorv_dec(b);  /* a and b keep each other alive */
  }
}
__attribute__((noinline)) static zorv long_list(long n){ zorv l = S_Nil; for(long i = 1; i <= n; i++) l = cons(MK_INT(i), l); return l; }
__attribute__((noinline)) static void clobber_stack(void){ volatile char junk[16384]; memset((char*)junk, 0, sizeof junk); }

/* A live cell whose head lies inside the nominal range of a stale freed header before it
   (the freed cell's tail line was reused by the bump allocator since): a collection finds it
   from a root pointing at it and keeps it. The two cells are made side by side in one bump
   run; the first is then written over as a freed header of three fields (48 bytes), which
   reaches 16 bytes into the second. Returns whether the second survived, its fields intact. */
__attribute__((noinline)) static int live_cell_after_stale_header(void){
  zorv a = pair(MK_INT(1), MK_INT(2));
  zorv b = pair(MK_INT(3), MK_INT(4));
  if(!zorv_lxr_in_block((uintptr_t)a) || (char*)CELL(b) != (char*)CELL(a) + 32) return -1;
  CELL(a)->rc = 0; CELL(a)->tag = -103; CELL(a)->f[0] = CELL(a)->f[1] = 0;
  zorv_live--;
  long nroots = 1;
  zorv* roots = (zorv*)malloc(sizeof(zorv));
  roots[0] = b;
  b = 0;
  ZORV_LXR_REGISTER_ROOTS(&roots, &nroots, sizeof(zorv));
  clobber_stack();
  zorv_lxr_gc();
  ZORV_LXR_UNREGISTER_ROOTS(&roots);
  Cell* c = CELL(roots[0]);
  int kept = !ZORV_LXR_FREED(c->tag) && c->rc == 1 && c->f[0] == MK_INT(3) && c->f[1] == MK_INT(4);
  zorv_dec(roots[0]);
  free(roots);
  return kept;
}
#endif

#ifdef ZORV_LXR
/* The switches, read at first use: run in a child with the given environment, which then
   checks the behaviour named by `expect`. */
struct Switch_case { const char* env[2]; const char* expect; };
static const struct Switch_case switch_cases[] = {
  {{"ZORV_LXR_NO_IMMIX=1", 0}, "heap-off"},
  {{"ZORV_LXR_KILLSWITCH=yes", 0}, "heap-off"},
  {{"ZORV_LXR_NO_IMMIX=0", "ZORV_LXR_KILLSWITCH=1"}, "heap-on"},  /* the first present decides */
  {{"ZORV_LXR_NO_ARENA=", 0}, "heap-on"},
  {{"ZORV_LXR_NO_GC=1", 0}, "no-gc"},
  {{"ZORV_LXR_NO_GC=0", 0}, "heap-on"},
};
static void run_switch_cases(const char* self){
  for(unsigned i = 0; i < sizeof switch_cases / sizeof switch_cases[0]; i++){
    pid_t pid = fork();
    CHECK(pid >= 0);
    if(pid == 0){
      for(int j = 0; j < 2; j++) if(switch_cases[i].env[j]) putenv((char*)switch_cases[i].env[j]);
      putenv((char*)"ASAN_OPTIONS=detect_leaks=0");  /* with the heap off, cycles leak by design */
      execl(self, self, "--switch", switch_cases[i].expect, (char*)0);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if(!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      fprintf(stderr, "switch case %s %s failed\n", switch_cases[i].env[0], switch_cases[i].expect);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}
static int check_switch(const char* expect){
  zorv_test_start();
  long live0 = zorv_live;
  make_garbage_cycles(100000);
  clobber_stack();
  zorv_lxr_gc();
  if(strcmp(expect, "heap-off") == 0){
    CHECK(zorv_lxr_nblocks == 0 && zorv_live == live0 + 200000);
  } else if(strcmp(expect, "no-gc") == 0){
    CHECK(zorv_lxr_nblocks > 0 && zorv_live == live0 + 200000);
  } else {
    CHECK(zorv_lxr_nblocks > 0 && zorv_live <= live0 + 64);
  }
  return 0;
}
#endif

int main(int argc, char** argv){
  (void)argc; (void)argv;
#ifdef ZORV_LXR
  if(argc > 2 && strcmp(argv[1], "--switch") == 0) return check_switch(argv[2]);
  if(!(argc > 1 && strcmp(argv[1], "--quick") == 0)) run_switch_cases(argv[0]);
#endif
  zorv_test_start();
#ifdef ZORV_ASAN
  argc = 2;  /* the smaller sizes */
#endif
#ifdef ZORV_LXR
  long live0 = zorv_live;
  /* a long list held only by a static, deeper than any C stack could trace recursively */
  held_by_static = long_list(argc > 1 ? 100000 : 2000000);
  /* a list held only by a registered range (a malloc'd array, as the scheduler's) */
  long nroots = 1;
  zorv* roots = (zorv*)malloc(sizeof(zorv));
  roots[0] = long_list(1000);
  ZORV_LXR_REGISTER_ROOTS(&roots, &nroots, sizeof(zorv));
  /* more nested runs than a fixed table would hold */
  static long counts[100]; static zorv* bases[100];
  for(int i = 0; i < 100; i++) ZORV_LXR_REGISTER_ROOTS(&bases[i], &counts[i], sizeof(zorv));
  CHECK(zorv_lxr_nroots == 101);
  for(int i = 0; i < 100; i++) ZORV_LXR_UNREGISTER_ROOTS(&bases[i]);
  CHECK(zorv_lxr_nroots == 1);

  long blocks = zorv_lxr_nblocks;
  /* a list held only by an immortal cell (as a pinned singleton or a static's value) */
  zorv pinned = pair(long_list(500), MK_INT(0));
  ZORV_IMM(CELL(pinned));
  zorv* pinned_home = (zorv*)malloc(sizeof(zorv));
  *pinned_home = pinned;
  pinned = 0;
  make_garbage_cycles(200000);
  clobber_stack();
  zorv_lxr_gc();
  CHECK(sum(CELL(*pinned_home)->f[0]) == 125250);
  long expect = live0 + (argc > 1 ? 100000 : 2000000) + 1000 + 500;
  /* every cycle is gone (but for a few a stale stack word may keep: the scan is
     conservative), their blocks are given back, and what is reachable stays */
  if(zorv_live < expect || zorv_live > expect + 64) fprintf(stderr, "live %ld, expected %ld\n", zorv_live, expect);
  CHECK(zorv_live >= expect && zorv_live <= expect + 64);
  CHECK(zorv_lxr_nblocks <= blocks + 2);
  CHECK(sum(roots[0]) == 500500);
  CHECK(sum(held_by_static) == (argc > 1 ? 5000050000L : 2000001000000L));

  /* the range is no longer scanned once unregistered */
  ZORV_LXR_UNREGISTER_ROOTS(&roots);
  zorv keep = roots[0];
  roots[0] = 0;
  keep = 0;
  (void)keep;
  clobber_stack();
  zorv_lxr_gc();
  CHECK(zorv_live >= expect - 1000 && zorv_live <= expect - 1000 + 64);
  free(roots);

  /* dropping the static's list releases it by counting, with no collection needed */
  zorv_dec(held_by_static);
  held_by_static = 0;
  clobber_stack();
  zorv_lxr_gc();
  CHECK(zorv_live <= live0 + 500 + 64);
  free(pinned_home);

  /* try a few times: the pair of cells must land side by side in one bump run */
  int kept = -1;
  for(int i = 0; i < 4 && kept < 0; i++) kept = live_cell_after_stale_header();
  CHECK(kept == 1);
#endif
  return 0;
}
