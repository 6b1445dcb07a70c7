/* Helpers for writing a small effectful program by hand over the runtime: closures from C
   functions, operation nodes, clause arrays, handlers, and the output a twin prints. Every
   helper takes and gives owned values, like the runtime. */
#include <stdarg.h>

/* A closure of code of the given arity holding the first ncap arguments (moved in). */
ZORV_UNUSED static zorv kit_fn(void* code, int arity, int ncap, ...){
  zorv f=zorv_mkclos(code, arity);
  va_list ap;
  va_start(ap, ncap);
  for(int i=0; i<ncap; i++) CELL(f)->f[3+i]=va_arg(ap, zorv);
  va_end(ap);
  CELL(f)->f[2]=ncap;
  return f;
}
/* A computation running code with the captures. */
ZORV_UNUSED static zorv kit_comp(void* code, int ncap, ...){
  zorv c=zorv_mkcomp(code, ncap);
  va_list ap;
  va_start(ap, ncap);
  for(int i=0; i<ncap; i++) CELL(c)->f[2+i]=va_arg(ap, zorv);
  va_end(ap);
  return c;
}
/* The operation op of effect eff with its n arguments. */
ZORV_UNUSED static zorv kit_op(const char* eff, const char* op, int n, ...){
  zorv args=zorv_alloc(TAG_ARR, n+1);
  CELL(args)->f[0]=n;
  va_list ap;
  va_start(ap, n);
  for(int i=0; i<n; i++) CELL(args)->f[1+i]=va_arg(ap, zorv);
  va_end(ap);
  return zorv_perform(zorv_str(eff), zorv_str(op), args);
}
/* The clause function of kit_clause: the runtime gives it the arguments array and the
   resume closure; code takes the arguments one by one, then the resume closure. */
ZORV_UNUSED static zorv kit_clause_call(zorv code, zorv args, zorv rk){
  long n=(long)CELL(args)->f[0];
  zorv a[9];
  for(long i=0; i<n; i++) a[i]=zorv_inc(ZORV_ARG(args, i));
  a[n]=rk;
  zorv_dec(args);
  return zorv_call_n((void*)(intptr_t)GET_INT(code), a, n+1, "zorv: closure arity %ld too large\n");
}
/* A clause: the operation's arguments, then the resume closure, given to code. */
ZORV_UNUSED static zorv kit_clause(const char* eff, const char* op, void* code, int nargs){
  (void)nargs;
  return zorv_clause(zorv_str(eff), zorv_str(op), zorv_mkk((void*)kit_clause_call, 3, 1, MK_INT((intptr_t)code), 0, 0));
}
/* A handler's clause array of n clauses. */
ZORV_UNUSED static zorv kit_clauses(int n, ...){
  zorv a=zorv_alloc(TAG_ARR, n+1);
  CELL(a)->f[0]=n;
  va_list ap;
  va_start(ap, n);
  for(int i=0; i<n; i++) CELL(a)->f[1+i]=va_arg(ap, zorv);
  va_end(ap);
  return a;
}
ZORV_UNUSED static zorv kit_con(int64_t tag, int n, ...){
  zorv c=zorv_alloc(tag, n);
  va_list ap;
  va_start(ap, n);
  for(int i=0; i<n; i++) CELL(c)->f[i]=va_arg(ap, zorv);
  va_end(ap);
  return c;
}
ZORV_UNUSED static zorv kit_cons(zorv h, zorv t){ return kit_con(CTAG_Cons, 2, h, t); }
ZORV_UNUSED static zorv kit_unit(void){ return zorv_inc(S_Unit); }
/* Field i of a constructor cell, owned; the cell is released. */
ZORV_UNUSED static zorv kit_field(zorv c, int i){ zorv v=zorv_inc(CELL(c)->f[i]); zorv_dec(c); return v; }
ZORV_UNUSED static int kit_is(zorv c, int64_t tag){ return IS_HEAP(c) && c && TAGOF(c)==tag; }

/* printLine of a String; putStr. */
ZORV_UNUSED static void kit_put(zorv s){ fwrite(STRPTR(s), 1, (size_t)STRLEN(s), stdout); zorv_dec(s); }
ZORV_UNUSED static void kit_line(zorv s){ kit_put(s); fputc('\n', stdout); }
ZORV_UNUSED static void kit_say(const char* s){ puts(s); }
/* show of an Int, and a text followed by it. */
ZORV_UNUSED static zorv kit_show(zorv n){ zorv s=zorv_str_of_int(n); zorv_dec(n); return s; }
ZORV_UNUSED static zorv kit_cat(zorv a, zorv b){ zorv s=zorv_strcat(a, b); zorv_dec(a); zorv_dec(b); return s; }
ZORV_UNUSED static void kit_say_int(const char* pre, zorv n){ kit_line(kit_cat(zorv_str(pre), kit_show(n))); }
/* A value printed at its type, as show prints it (the value is released). */
static const TyD kit_int_ty = {"Int", 0, 0, 0};
static const TyD kit_string_ty = {"String", 0, 0, 0};
ZORV_UNUSED static const TyD kit_list_int = {"List", 0, &kit_int_ty, 1};
ZORV_UNUSED static const TyD kit_list_string = {"List", 0, &kit_string_ty, 1};
ZORV_UNUSED static void kit_print(const TyD* t, zorv v){ zorv_print_typed(t, v); zorv_dec(v); }
/* The start of a twin's main. */
#define KIT_START() do{ zorv_test_start(); zorv_install_stack_guard(); }while(0)
