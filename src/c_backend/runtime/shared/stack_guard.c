
/* ---- the stack guard ------------------------------------------------------------------ */
/* A recursion that runs past the C stack faults on the guard page below it; the handler,
   on its own stack, tells that fault from any other by its address: near the stack it
   writes the depth message and exits with status 70 (no release runs: the stack is gone);
   anywhere else it puts the default action back and raises the signal again, so a genuine
   invalid access still ends the program with its own signal. Under the address sanitizer
   the sanitizer's own handler reports overflows, and no guard is installed. */
static char* zorv_stk_base;
static size_t zorv_stk_limit;
static char zorv_depth_msg[512];
__attribute__((unused)) static char zorv_altstack[65536];

ZORV_UNUSED static void zorv_stack_fault(int sig, siginfo_t* info, void* ctx){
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

/* Called first thing in main. */
ZORV_UNUSED __attribute__((noinline)) static void zorv_install_stack_guard(void){
  char here;
  zorv_stk_base=&here;
#ifdef ZORV_LXR
  zorv_lxr_note_stack(zorv_stk_base);
#endif
  zorv_stk_limit=(size_t)8 << 20;
  struct rlimit rl;
  if(getrlimit(RLIMIT_STACK, &rl)==0 && rl.rlim_cur!=RLIM_INFINITY && rl.rlim_cur > 0) zorv_stk_limit=(size_t)rl.rlim_cur;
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
