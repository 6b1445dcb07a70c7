/* 5000! by repeated multiplication, 50 times; prints its number of decimal digits. */
int main(void){
  zorv_test_start();
  int64_t digits = 0;
  for(int rep = 0; rep < 50; rep++){
    zorv r = MK_INT(1);
    for(int64_t i = 2; i <= 5000; i++){ zorv t = zorv_mul(r, MK_INT(i)); zorv_dec(r); r = t; }
    zorv s = zorv_str_of_int(r);
    digits = STRLEN(s);
    zorv_dec(s); zorv_dec(r);
  }
  printf("%lld\n", (long long)digits);
  return 0;
}
