/* The run-time error block: every message is a printf format whose positional conversions
   follow the catalogue's slot order, whatever order the runtime passes the arguments in. */
#define CHECK(c) do{ if(!(c)){ fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); exit(1); } }while(0)
#define CHECK_TEXT(buf, want) do{ if(strcmp((buf), (want)) != 0){ fprintf(stderr, "%s:%d: got \"%s\"\n", __FILE__, __LINE__, (buf)); exit(1); } }while(0)

int main(void){
  zorv_test_start();
  char buf[512];
  /* the catalogue names {op} before {effect}; the runtime passes the effect first */
  snprintf(buf, sizeof buf, ZORV_EF_unhandled_effect, "State", "get");
  CHECK_TEXT(buf, "error[E0100]: the operation `get` of the effect `State` has no handler\n");
  snprintf(buf, sizeof buf, ZORV_EF_array_index_out_of_bounds, 7LL, 3LL);
  CHECK_TEXT(buf, "error[E0100]: index 7 is outside the array of length 3\n");
  snprintf(buf, sizeof buf, ZORV_EF_array_index_out_of_bounds_big, "36893488147419103232", 3LL);
  CHECK_TEXT(buf, "error[E0100]: index 36893488147419103232 is outside the array of length 3\n");
  snprintf(buf, sizeof buf, ZORV_EF_double_to_int_non_finite, "round", "-inf");
  CHECK_TEXT(buf, "error[E0100]: `round` cannot turn -inf into an integer\n");
  snprintf(buf, sizeof buf, ZORV_EF_max_depth_compiled_c, 8L);
  CHECK_TEXT(buf, "error[E0100]: a compiled program ran out of its 8 MiB of stack: the recursion is too deep\n");
  snprintf(buf, sizeof buf, ZORV_EF_division_by_zero);
  CHECK_TEXT(buf, "error[E0100]: division by zero\n");
  snprintf(buf, sizeof buf, "%s%s\n", ZORV_EF_panic_pre, "boom");
  CHECK_TEXT(buf, "error[E0100]: boom\n");
  return 0;
}
