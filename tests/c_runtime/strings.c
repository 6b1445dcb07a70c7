/* Strings carry their length (an interior zero byte survives), slices point into their root
   owner's bytes and keep it alive, and the value word's Int range. */
#include <assert.h>
#define CHECK(c) do{ if(!(c)){ fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); exit(1); } }while(0)

int main(void){
  zorv_test_start();
  /* "a", a zero byte, "b" */
  zorv s = zorv_str_n("a\0b", 3);
  CHECK(STRLEN(s) == 3 && STRPTR(s)[1] == 0 && STRPTR(s)[3] == 0);
  zorv t = zorv_str_n("a\0c", 3);
  CHECK(!zorv_streq(s, t) && zorv_strcmp(s, t) < 0 && zorv_strcmp(t, s) > 0);
  zorv st = zorv_strcat(s, t);
  CHECK(STRLEN(st) == 6 && memcmp(STRPTR(st), "a\0ba\0c", 6) == 0);
  zorv a = zorv_str("a");
  CHECK(zorv_strcmp(a, s) < 0);  /* a proper prefix is smaller */
  zorv e = zorv_str_n("", 0);
  zorv e2 = zorv_str("");
  CHECK(zorv_strcmp(e, a) < 0 && zorv_streq(e, e2));
  zorv_dec(t); zorv_dec(st); zorv_dec(a); zorv_dec(e); zorv_dec(e2);

  /* slices of slices refer to the root owner */
  zorv root = zorv_str("hello, wide world");
  zorv s1 = zorv_str_slice(root, STRPTR(root) + 7, 10);
  zorv s2 = zorv_str_slice(s1, STRPTR(s1) + 5, 5);
  CHECK(CELL(s1)->f[2] == root && CELL(s2)->f[2] == root);
  zorv_dec(root);
  zorv_dec(s1);
  /* root released by its first holder: the slice still reads its bytes */
  for(int i = 0; i < 1000; i++) zorv_dec(zorv_str("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"));
  CHECK(STRLEN(s2) == 5 && memcmp(STRPTR(s2), "world", 5) == 0);
  zorv_dec(s2);
  zorv_dec(s);

  /* Doubles and characters */
  zorv d = zorv_dbl(-0.0);
  CHECK(signbit(DBLV(d)) && DBLV(d) == 0.0);
  zorv c = zorv_chr(0x10FFFF);
  CHECK(CHRCP(c) == 0x10FFFF && TAGOF(c) == TAG_CHAR);
  zorv_dec(d); zorv_dec(c);

  /* the immediate range */
  int64_t lo = -((int64_t)1 << 62), hi = ((int64_t)1 << 62) - 1;
  CHECK(IS_INT(MK_INT(lo)) && GET_INT(MK_INT(lo)) == lo && GET_INT(MK_INT(hi)) == hi);
  CHECK(GET_INT(MK_INT(-1)) == -1 && MK_BOOL(1) == S_True && MK_BOOL(0) == S_False);
#ifndef ZORV_BOEHM
  CHECK(zorv_live == 0);
#endif
  return 0;
}
