/* The time to release a list of n elements, for n = 10^6, 2*10^6 and 4*10^6: it must grow
   linearly. Prints nanoseconds per element for each size. */
#include <time.h>
static zorv cons(zorv h, zorv t){ zorv c = zorv_alloc(CTAG_Cons, 2); CELL(c)->f[0] = h; CELL(c)->f[1] = t; return c; }
static double now(void){ struct timespec ts; clock_gettime(CLOCK_MONOTONIC, &ts); return ts.tv_sec + ts.tv_nsec * 1e-9; }

int main(void){
  zorv_test_start();
  for(long n = 1000000; n <= 4000000; n *= 2){
    double best = 1e9;
    for(int rep = 0; rep < 3; rep++){
      zorv l = S_Nil;
      for(long i = n; i > 0; i--) l = cons(MK_INT(i), l);
      double t0 = now();
      zorv_dec(l);
      double t = now() - t0;
      if(t < best) best = t;
    }
    printf("%ld %.2f\n", n, best * 1e9 / n);
  }
  return 0;
}
