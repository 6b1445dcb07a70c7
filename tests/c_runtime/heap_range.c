/* Under reference counting with mimalloc, cells come from the range the runtime maps at start
   with 2 MiB pages advised (the "hg" flag of its mapping), and a run whose address space is
   too small for that range still allocates and releases its cells from the system. Under the
   other strategies and allocators only the list is built and released. */
#include <sys/resource.h>
#define CHECK(c) do{ if(!(c)){ fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); exit(1); } }while(0)

#if !defined(ZORV_BOEHM) && !defined(ZORV_LXR) && !defined(ZORV_C_NO_MIMALLOC) && defined(MADV_HUGEPAGE)
#define HEAP_RANGE 1
#else
#define HEAP_RANGE 0
#endif

static zorv cons(zorv h, zorv t){ zorv c = zorv_alloc(CTAG_Cons, 2); CELL(c)->f[0] = h; CELL(c)->f[1] = t; return c; }

#if HEAP_RANGE
/* 1 when the mapping holding p is advised for huge pages, 0 when not, -1 without smaps. */
static int advised_huge(const void* p){
  FILE* f = fopen("/proc/self/smaps", "r");
  if(!f) return -1;
  char line[512];
  int inside = 0, found = 0;
  while(fgets(line, sizeof line, f)){
    unsigned long lo, hi;
    if(sscanf(line, "%lx-%lx ", &lo, &hi) == 2 && strchr(line, '-') < strchr(line, ' '))
      inside = (uintptr_t)p >= lo && (uintptr_t)p < hi;
    else if(inside && strncmp(line, "VmFlags:", 8) == 0){
      found = strstr(line, " hg") != 0;
      break;
    }
  }
  fclose(f);
  return found;
}
#endif

int main(int argc, char** argv){
  int small = argc > 1 && strcmp(argv[1], "--small") == 0;
  (void)small;
  zorv_test_start();
  long live0 = zorv_live;
  zorv l = S_Nil;
  for(long i = 0; i < 200000; i++) l = cons(MK_INT(i), l);
  long sum = 0;
  for(zorv c = l; c != S_Nil; c = CELL(c)->f[1]) sum += GET_INT(CELL(c)->f[0]);
  CHECK(sum == 200000L * 199999L / 2);
#if HEAP_RANGE
  int huge = advised_huge(CELL(l));
  /* a kernel without transparent huge pages refuses the advice, and the range is given up;
     under strict overcommit it is not asked for */
  if(access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) == 0 && huge >= 0 && !zorv_strict_overcommit())
    CHECK(huge == !small);
#endif
  zorv_dec(l);
  CHECK(zorv_live == live0);
#if HEAP_RANGE
  if(!small){
    /* 512 MiB of address space: the 1 GiB range cannot be mapped */
    struct rlimit as = {512u << 20, 512u << 20};
    CHECK(setrlimit(RLIMIT_AS, &as) == 0);
    char* small_argv[] = {argv[0], "--small", 0};
    execv("/proc/self/exe", small_argv);
    perror("execv");
    return 1;
  }
#endif
  return 0;
}
