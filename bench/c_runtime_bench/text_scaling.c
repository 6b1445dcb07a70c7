/* ns per element of walking a string with strTail (bytes of mixed UTF-8) and of printing
   an Int list with the typed printer, for 10^6, 2*10^6 and 4*10^6 elements; the walk also
   runs once over 10 MB. Flat figures mean linear work. */
#include <time.h>
static double now(void){ struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec * 1e-9; }
static double walk(int64_t n){
  char* b = zorv_strbuf((size_t)n + 1);
  for(int64_t i = 0; i < n; i++) b[i] = i % 5 == 4 ? (char)0xC3 : i % 5 == 0 && i ? (char)0xA9 : 'a';
  b[n] = 0;
  zorv s = zorv_str_take(b, n);
  double t0 = now();
  int64_t chars = 0;
  zorv p = zorv_inc(s);
  while(STRLEN(p) > 0){ zorv q = zorv_strtail(p); zorv_dec(p); p = q; chars++; }
  double t = now() - t0;
  zorv_dec(p); zorv_dec(s);
  if(chars <= 0) abort();
  return t * 1e9 / (double)n;
}
static double print_list(int64_t n){
  zorv l = S_Nil;
  for(int64_t i = n; i > 0; i--){ zorv c = zorv_alloc(CTAG_Cons, 2); CELL(c)->f[0] = MK_INT(i % 2 ? -i : i); CELL(c)->f[1] = l; l = c; }
  static const TyD tint = {"Int", 0, 0, 0};
  static const TyD tlist = {"List", 0, &tint, 1};
  double t0 = now();
  zorv_print_typed(&tlist, l);
  fflush(stdout);
  double t = now() - t0;
  zorv_dec(l);
  return t * 1e9 / (double)n;
}
int main(void){
  zorv_test_start();
  fprintf(stderr, "strTail walk of 10 MB: %.1f ns/byte\n", walk(10 * 1000 * 1000));
  for(int64_t n = 1000000; n <= 4000000; n *= 2)
    fprintf(stderr, "%lld: walk %.1f ns/byte, print %.1f ns/element\n", (long long)n, walk(n), print_list(n));
  return 0;
}
