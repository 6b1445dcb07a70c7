/*
 * Calls the runtime's file, handle, process and environment functions and prints each outcome. The
 * small wrappers build owned strings, make the call and release them, since these calls leave
 * their arguments to the caller. The steps in main share the working directory and depend on their
 * order: later ones read, list, rename or fail on what earlier ones created. The last call is
 * expected to end the program.
 */
#include "kit.h"
#define OK CTAG_Ok
#define ERR CTAG_Error
/* "what: ok" or "what: <error class>"; the result is released. */
static void say(const char* what, zorv r){
  /* The class text belongs to r, so it gets its own count before r is released. */
  zorv s=kit_is(r, OK) ? zorv_str("ok") : zorv_inc(CELL(r)->f[0]);
  zorv_dec(r);
  kit_line(kit_cat(kit_cat(zorv_str(what), zorv_str(": ")), s));
}
/* Live to the failure that ends the program. */
static zorv bin;
static void say_bool(const char* what, int b){ printf("%s%s\n", what, b ? "True" : "False"); }
static zorv S(const char* s){ return zorv_str(s); }
static zorv bytes(int n, const int* b){
  zorv xs=zorv_inc(S_Nil);
  /* Building from the last element backwards keeps the list in array order, and with n == 0 the
     array is not touched, so it may be null. */
  for(int i=n; i-- > 0;) xs=kit_cons(MK_INT(b[i]), xs);
  return xs;
}
static zorv strs(int n, const char* const* s){
  zorv xs=zorv_inc(S_Nil);
  for(int i=n; i-- > 0;) xs=kit_cons(zorv_str(s[i]), xs);
  return xs;
}
/* The calls in main use which 0 to create a directory, 1 to remove a file, 2 to remove a directory
   and 3 to rename; only the last needs b. */
static zorv fs(int which, const char* a, const char* b){
  zorv x=S(a), y=b ? S(b) : 0;
  int rc=zorv_fs_call(which, x, y);
  /* STRPTR(x) points into x, so the result must be built before x is released. */
  zorv r=zorv_fs_unit(rc, STRPTR(x), OK, ERR, S_Unit);
  zorv_dec(x); zorv_dec(y);
  return r;
}
static zorv read_file(const char* p){ zorv s=S(p); zorv r=zorv_read_file(s, OK, ERR); zorv_dec(s); return r; }
static zorv write_file(const char* p, const char* t, int append){
  zorv s=S(p), x=S(t);
  zorv r=zorv_write_file(s, x, append, OK, ERR, S_Unit);
  zorv_dec(s); zorv_dec(x);
  return r;
}
static zorv mkdir_p(const char* p){ return zorv_fs_unit(zorv_mkdir_p(p), p, OK, ERR, S_Unit); }
static zorv rm_rf(const char* p){ return zorv_fs_unit(zorv_rm_rf(p), p, OK, ERR, S_Unit); }
/* With any set the question is only whether the path exists; otherwise want_dir chooses between
   directory and file. */
static int path_is(const char* p, int want_dir, int any){ return zorv_path_is(p, want_dir, any); }
static zorv open_file(const char* p, const char* m){ zorv s=S(p), x=S(m); zorv r=zorv_open_file(s, x, OK, ERR); zorv_dec(s); zorv_dec(x); return r; }
static void line(zorv h){
  zorv g=zorv_hgetline(h, OK, ERR);
  zorv t=kit_is(g, OK) ? kit_cat(S("ok "), zorv_inc(CELL(g)->f[0])) : zorv_inc(CELL(g)->f[0]);
  zorv_dec(g);
  kit_line(kit_cat(S("line: "), t));
}
static void put_text(zorv r){
  if(kit_is(r, OK)) kit_put(kit_field(r, 0));
  else kit_line(kit_field(r, 0));
}
static void process(const char* prog, int n, const char* const* args){
  static const TyD str={"String", 0, 0, 0}, in={"Int", 0, 0, 0};
  static const TyD inner[]={str, in};
  static const TyD outer_args[]={str, {"Pair", 0, inner, 2}};
  /* The result is printed as a String paired with a pair of String and Int, so this type must
     match the cells built with CTAG_Pair. */
  static const TyD ty={"Pair", 0, outer_args, 2};
  zorv p=S(prog), xs=strs(n, args);
  kit_print(&ty, zorv_run_process(p, xs, CTAG_Pair, CTAG_Cons));
  zorv_dec(p); zorv_dec(xs);
}

int main(void){
  KIT_START();
  say("write", write_file("a.txt", "one\ntwo\n", 0));
  say("append", write_file("a.txt", "three\n", 1));
  put_text(read_file("a.txt"));
  say("read missing", read_file("missing"));
  say("read dir", read_file("."));
  zorv a=S("a.txt");
  /* The two writes add up to 4 + 4 + 6 = 14 bytes. */
  kit_say_int("size ", kit_field(zorv_file_size(a, OK, ERR), 0));
  zorv_dec(a);
  say("createDir", fs(0, "d", 0));
  say("createDir again", fs(0, "d", 0));
  say("createDirAll existing", mkdir_p("d"));
  say("createDirAll file", mkdir_p("a.txt"));
  say("createDirAll under a file", mkdir_p("a.txt/x/y"));
  say("createDirAll", mkdir_p("p/q/r"));
  say_bool("isDir ", path_is("p/q/r", 1, 0));
  say_bool("isFile ", path_is("a.txt", 0, 0));
  say_bool("exists ", path_is("nothing", 0, 1));
  /* Writing b before a makes a listing in creation order differ from a sorted one. The two files
     also keep d non-empty for the removeDir further down. */
  zorv_dec(write_file("d/b", "b", 0));
  zorv_dec(write_file("d/a", "a", 0));
  zorv d=S("d"), l=zorv_list_dir(d, OK, ERR, CTAG_Cons, S_Nil);
  zorv_dec(d);
  kit_print(&kit_list_string, kit_field(l, 0));
  zorv m=S("missing");
  say("listDir missing", zorv_list_dir(m, OK, ERR, CTAG_Cons, S_Nil));
  zorv_dec(m);
  say("removeDirAll missing", rm_rf("missing"));
  say("removeDirAll under a file", rm_rf("a.txt/x"));
  say("removeDirAll", rm_rf("p"));
  say_bool("exists p ", path_is("p", 0, 1));
  say("removeDir full", fs(2, "d", 0));
  static const int bs[]={0, 255, 10, 65};
  /* Kept after this block because the last call in main writes to the same path. */
  bin=S("bin");
  zorv xs=bytes(4, bs);
  say("writeBytes", zorv_write_bytes(bin, xs, OK, ERR, CTAG_Cons, S_Unit));
  zorv_dec(xs);
  zorv bin2=S("bin2");
  say("copyFile", zorv_copy_file(bin, bin2, OK, ERR, S_Unit));
  kit_print(&kit_list_int, kit_field(zorv_read_bytes(bin2, OK, ERR, CTAG_Cons, S_Nil), 0));
  zorv_dec(bin2);
  zorv dot=S("."), x=S("x");
  say("copyFile dir", zorv_copy_file(dot, x, OK, ERR, S_Unit));
  zorv_dec(dot); zorv_dec(x);
  say("rename", fs(3, "bin2", "bin3"));
  say("removeFile", fs(1, "bin3", 0));
  say("removeFile again", fs(1, "bin3", 0));

  zorv h=kit_field(open_file("h.txt", "w"), 0);
  /* There is no newline at the end, so of the three line calls below the second reads an
     unterminated line and the third meets the end of the file. */
  zorv t=S("x\ny");
  say("hPutStr", zorv_hputstr(h, t, OK, ERR, S_Unit));
  zorv_dec(t);
  zorv_dec(zorv_hclose(h, OK, S_Unit));
  /* Closing does not release the handle value, so it can still be passed here. */
  say("hGetLine closed", zorv_hgetline(h, OK, ERR));
  zorv_dec(h);
  h=kit_field(open_file("h.txt", "r"), 0);
  line(h); line(h); line(h);
  zorv no=S("no");
  say("hPutStr read handle", zorv_hputstr(h, no, OK, ERR, S_Unit));
  zorv_dec(no);
  zorv_dec(zorv_hclose(h, OK, S_Unit));
  zorv_dec(h);
  say("openFile x", open_file("h.txt", "x"));
  put_text(read_file("h.txt"));
  /* put_text adds nothing to a successful read, and h.txt does not end in a newline. */
  fputc('\n', stdout);
  say("openFile dir", open_file(".", "r"));
  zorv last=MK_INT(0);
  /* Every handle is closed before the next open, so the number printed at the end shows whether
     handles are reused over 300 rounds. A failed open gives -1 instead. */
  for(int i=0; i<300; i++){
    zorv r=open_file("c.txt", "w");
    if(!kit_is(r, OK)){ zorv_dec(r); zorv_dec(last); last=MK_INT(-1); break; }
    zorv_dec(last);
    last=kit_field(r, 0);
    zorv_dec(zorv_hclose(last, OK, S_Unit));
  }
  kit_say_int("last handle ", last);

  static const char* const a1[]={"hi", "there"};
  process("echo", 2, a1);
  static const char* const a2[]={"-c", "echo err >&2; exit 3"};
  process("sh", 2, a2);
  process("zorv-no-such-program", 0, 0);
  /* The shell kills itself with signal 9, so there is no ordinary exit code to report. */
  static const char* const a4[]={"-c", "kill -9 $$"};
  process("sh", 2, a4);
  static const TyD maybe_str={"Maybe", 0, &kit_string_ty, 1};
  zorv v=S("ZORV_SURELY_UNSET_VARIABLE");
  kit_print(&maybe_str, zorv_lookup_env(v, CTAG_Just, S_Nothing));
  zorv_dec(v);
  zorv tf=zorv_mktempfile(OK, ERR);
  /* Only "ok" or the error is printed, which keeps the path out of the output. */
  say("mkTempFile", tf);
  /* 300 does not fit in a byte, so the write below is expected to fail for good. */
  static const int bad[]={1, 300, 2};
  xs=bytes(3, bad);
  say("not reached", zorv_write_bytes(bin, xs, OK, ERR, CTAG_Cons, S_Unit));
  return 0;
}
