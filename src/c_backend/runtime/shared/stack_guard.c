
/* ---- the program's own stack and the stack guard ---------------------------------------- */
/* main runs the program on a stack of its own, ZORV_STACK_MB MiB reserved when it starts
   (pages are only used as the recursion reaches them), so a deep recursion goes as deep as
   in the interpreter whatever the user's stack limit: the interpreter allows 4,000,000
   nested calls, about 256 bytes a call here. Define ZORV_STACK_MB when compiling the
   program for another size. When the stack cannot be had, the program runs on the
   process's stack, within its soft limit.
   A recursion that runs past the stack faults on the guard below it; the handler, on its
   own stack, tells that fault from any other by its address: near the stack it writes the
   depth message and exits with status 70 (no release runs: the stack is gone); anywhere
   else it puts the default action back and raises the signal again, so a genuine invalid
   access still ends the program with its own signal. Under the address sanitizer the
   sanitizer's own handler reports overflows, and no guard is installed. */
#include <pthread.h>
#include <sys/mman.h>
#ifndef ZORV_STACK_MB
#define ZORV_STACK_MB 1024
#endif
#define ZORV_STACK_GUARD ((size_t)65536)
/* The program's own stack, [lo, lo+size) above its guard; lo is 0 when main runs the
   program on the process's stack. */
static char* zorv_own_stack_lo;
static size_t zorv_own_stack_size;
static int (*zorv_own_stack_body)(void);
static int zorv_own_stack_status;

/* Under boehm pthread_create is the collector's, so the thread's stack is scanned. */
ZORV_ONCE static void* zorv_own_stack_start(void* unused){
  (void)unused;
  zorv_own_stack_status=zorv_own_stack_body();
  return 0;
}

/* Runs body on the program's own stack and answers its status; main waits meanwhile. */
ZORV_ONCE ZORV_UNUSED static int zorv_on_own_stack(int (*body)(void)){
  size_t size=(size_t)ZORV_STACK_MB << 20;
  char* m=(char*)mmap(0, size+ZORV_STACK_GUARD, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if(m==(char*)MAP_FAILED) return body();
  pthread_attr_t attr;
  if(mprotect(m, ZORV_STACK_GUARD, PROT_NONE)!=0 || pthread_attr_init(&attr)!=0){
    munmap(m, size+ZORV_STACK_GUARD);
    return body();
  }
  zorv_own_stack_lo=m+ZORV_STACK_GUARD;
  zorv_own_stack_size=size;
  zorv_own_stack_body=body;
  pthread_t t;
  int started=pthread_attr_setstack(&attr, zorv_own_stack_lo, size)==0 &&
              pthread_create(&t, &attr, zorv_own_stack_start, 0)==0;
  pthread_attr_destroy(&attr);
  if(!started){
    zorv_own_stack_lo=0;
    munmap(m, size+ZORV_STACK_GUARD);
    return body();
  }
#ifdef ZORV_BOEHM
  /* main holds no value while it waits: out of the collector's threads, it is not stopped
     (a signal and a wake-up) at every collection. */
  GC_unregister_my_thread();
#endif
  pthread_join(t, 0);
  return zorv_own_stack_status;
}

static char* zorv_stk_base;
static size_t zorv_stk_limit;
static char zorv_depth_msg[512];
__attribute__((unused)) static char zorv_altstack[65536];

ZORV_COLD ZORV_ONCE ZORV_UNUSED static void zorv_stack_fault(int sig, siginfo_t* info, void* ctx){
  (void)ctx;
  char* a=(char*)info->si_addr;
  if(a >= zorv_stk_base - zorv_stk_limit - 65536 && a <= zorv_stk_base + 65536){
    size_t n=strnlen(zorv_depth_msg, sizeof zorv_depth_msg);
    ssize_t w=write(2, zorv_depth_msg, n);
    (void)w;
    _exit(70);
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler=SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, 0);
  raise(sig);
}

/* Called first thing by the program, on the stack it runs on. */
ZORV_ONCE ZORV_UNUSED static void zorv_install_stack_guard(void){
  char here;
  if(zorv_own_stack_lo){
    zorv_stk_base=zorv_own_stack_lo+zorv_own_stack_size;
    zorv_stk_limit=zorv_own_stack_size;
#ifdef ZORV_LXR
    zorv_lxr_stack_top=zorv_stk_base-16;
#endif
  } else {
    zorv_stk_base=&here;
#ifdef ZORV_LXR
    zorv_lxr_note_stack(zorv_stk_base);
#endif
    zorv_stk_limit=(size_t)8 << 20;
    struct rlimit rl;
    if(getrlimit(RLIMIT_STACK, &rl)==0 && rl.rlim_cur!=RLIM_INFINITY && rl.rlim_cur > 0) zorv_stk_limit=(size_t)rl.rlim_cur;
  }
  snprintf(zorv_depth_msg, sizeof zorv_depth_msg, ZORV_EF_max_depth_compiled_c, (long)(zorv_stk_limit >> 20));
#if !defined(ZORV_ASAN) && !defined(__SANITIZE_ADDRESS__)
  stack_t ss;
  ss.ss_sp=zorv_altstack;
  ss.ss_size=sizeof zorv_altstack;
  ss.ss_flags=0;
  if(sigaltstack(&ss, 0)!=0) return;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction=zorv_stack_fault;
  sa.sa_flags=SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, 0);
#endif
}
