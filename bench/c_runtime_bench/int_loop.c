/* Adds and multiplies small Ints 10^8 times on the immediate path (argv[1] = n). */
int main(int argc, char** argv){
  zorv_test_start();
  long n = argc > 1 ? atol(argv[1]) : 100000000;
  zorv acc = MK_INT(0), mask = MK_INT(0xFFFFF);
  for(long i = 0; i < n; i++){
    zorv m = zorv_mul(acc, MK_INT(3));
    zorv s = zorv_add(m, MK_INT(i & 7));
    acc = zorv_and(s, mask);
  }
  printf("%lld\n", (long long)GET_INT(acc));
  return 0;
}
