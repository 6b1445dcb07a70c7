// The primitive compiler: every template of its table byte for byte over the arguments A0, A1,
// A2, each compiling with gcc -fsyntax-only in a unit under every strategy; the primitives
// the C runtime does not offer, refused at the application's span, and only where reached.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "c_backend/c_gen_kit.h"
#include "c_backend/c_gen_support.h"
#include "core/con_key.h"

namespace zorv::C_backend::prim_table_test {

using namespace gen_test;
using namespace gen_kit;

// A primitive paired with the exact C expression expected for it.
struct Golden {
  CorePrim prim;
  std::string text;
};

// Finds a basic primitive by its source spelling. A misspelt name throws at once, so it cannot
// quietly become a row about some other primitive.
CorePrim op(const char* name) {
  auto o = Core::prim_op_of_name(name);
  if (!o) throw std::runtime_error(std::string("no primitive ") + name);
  return Prim::Basic{*o};
}
CorePrim host(const char* name, int arity) { return Prim::Sys{Sym(name), arity}; }
// Operations of the Mut effect are ordinary Perform primitives, told apart by the effect name.
CorePrim mut(const char* name, int arity) { return Prim::Perform{Sym("Mut"), Sym(name), arity}; }

// The table as the C runtime is called, written out by hand.
std::vector<Golden> constant_rows() {
  // Comparisons are built from one less-than by swapping and negating. With A0 = 5 and A1 = 3, ">"
  // asks zorv_ilt(3,5), which is true, and "<=" is its negation, false. Where a template needs an
  // argument several times it first binds it to a local such as _v, so that the argument's
  // expression runs once. In toNat both branches use up _v: a value of zero or more moves into the
  // Just cell, and a negative one is released before S_Nothing is returned.
  return {
      {op("+"), "zorv_add(A0,A1)"},
      {op("natAdd"), "zorv_add(A0,A1)"},
      {op("-"), "zorv_sub(A0,A1)"},
      {op("*"), "zorv_mul(A0,A1)"},
      {op("natMul"), "zorv_mul(A0,A1)"},
      {op("/"), "zorv_div(A0,A1)"},
      {op("natDiv"), "zorv_div(A0,A1)"},
      {op("mod"), "zorv_mod(A0,A1)"},
      {op("natMod"), "zorv_mod(A0,A1)"},
      {op("negate"), "zorv_neg(A0)"},
      {op("=="), "MK_BOOL(zorv_ieq(A0,A1))"},
      {op("natEq"), "MK_BOOL(zorv_ieq(A0,A1))"},
      {op("/="), "MK_BOOL(!zorv_ieq(A0,A1))"},
      {op("<"), "MK_BOOL(zorv_ilt(A0,A1))"},
      {op("natLt"), "MK_BOOL(zorv_ilt(A0,A1))"},
      {op(">"), "MK_BOOL(zorv_ilt(A1,A0))"},
      {op("<="), "MK_BOOL(!zorv_ilt(A1,A0))"},
      {op("natLe"), "MK_BOOL(!zorv_ilt(A1,A0))"},
      {op(">="), "MK_BOOL(!zorv_ilt(A0,A1))"},
      {op("Z"), "MK_INT(0)"},
      {op("S"), "zorv_add(A0,MK_INT(1))"},
      {op("toInt"), "A0"},
      {op("toNat"),
       "({zorv _v=A0; (IS_INT(_v)?GET_INT(_v)>=0:mpz_sgn(BIGPTR(_v))>=0) ? ({zorv _c=zorv_alloc(CTAG_Just,1);"
       "CELL(_c)->f[0]=_v;_c;}) : ({zorv_dec(_v);S_Nothing;});})"},
      {op("dblAdd"), "zorv_dbl(DBLV(A0)+DBLV(A1))"},
      {op("dblSub"), "zorv_dbl(DBLV(A0)-DBLV(A1))"},
      {op("dblMul"), "zorv_dbl(DBLV(A0)*DBLV(A1))"},
      {op("dblDiv"), "zorv_dbl(DBLV(A0)/DBLV(A1))"},
      {op("dblNeg"), "zorv_dbl(-DBLV(A0))"},
      {op("dblEq"), "MK_BOOL(DBLV(A0)==DBLV(A1))"},
      {op("dblNe"), "MK_BOOL(DBLV(A0)!=DBLV(A1))"},
      {op("dblLt"), "MK_BOOL(DBLV(A0)<DBLV(A1))"},
      {op("dblGt"), "MK_BOOL(DBLV(A0)>DBLV(A1))"},
      {op("dblLe"), "MK_BOOL(DBLV(A0)<=DBLV(A1))"},
      {op("dblGe"), "MK_BOOL(DBLV(A0)>=DBLV(A1))"},
      {op("dblPow"), "zorv_dbl(pow(DBLV(A0),DBLV(A1)))"},
      {op("dblSqrt"), "zorv_dbl(sqrt(DBLV(A0)))"},
      {op("dblExp"), "zorv_dbl(exp(DBLV(A0)))"},
      {op("dblLn"), "zorv_dbl(log(DBLV(A0)))"},
      {op("dblSin"), "zorv_dbl(sin(DBLV(A0)))"},
      {op("dblCos"), "zorv_dbl(cos(DBLV(A0)))"},
      {op("dblTan"), "zorv_dbl(tan(DBLV(A0)))"},
      {op("toDouble"), "({zorv _v=A0; zorv_dbl(IS_INT(_v)?(double)GET_INT(_v):zorv_big2dbl(_v));})"},
      {op("ratToDouble"), "zorv_dbl(zorv_rat2dbl(A0,A1))"},
      {op("round"), R"(zorv_dbl2int(round(DBLV(A0)),"round"))"},
      {op("floor"), R"(zorv_dbl2int(floor(DBLV(A0)),"floor"))"},
      {op("ceiling"), R"(zorv_dbl2int(ceil(DBLV(A0)),"ceiling"))"},
      {op("truncate"), R"(zorv_dbl2int(trunc(DBLV(A0)),"truncate"))"},
      {op("strLength"), "({zorv _s=A0; MK_INT(zorv_str_ulen(STRPTR(_s),STRLEN(_s)));})"},
      {op("strIsEmpty"), "MK_BOOL(STRLEN(A0)==0)"},
      {op("strHead"), "zorv_strhead(A0)"},
      {op("strTail"), "zorv_strtail(A0)"},
      {op("strCons"), "zorv_strcons(A0,A1)"},
      {op("strAppend"), "zorv_strcat(A0,A1)"},
      {op("strEq"), "MK_BOOL(zorv_streq(A0,A1))"},
      {op("strLt"), "MK_BOOL(zorv_strcmp(A0,A1)<0)"},
      {op("strLe"), "MK_BOOL(zorv_strcmp(A0,A1)<=0)"},
      {op("strToList"), "({zorv _s=A0; zorv_str_tolist(STRPTR(_s),STRPTR(_s)+STRLEN(_s),CTAG__3a_3a,S_Nil);})"},
      {op("strFromList"), "zorv_str_fromlist(A0,CTAG__3a_3a)"},
      {op("showInt"), "zorv_str_of_int(A0)"},
      {op("showDouble"), "zorv_dbl_g(DBLV(A0))"},
      {op("parseDouble"), "zorv_parse_dbl(A0)"},
      {op("readInt"), "zorv_read_int(A0,CTAG_Just,S_Nothing)"},
      {op("readDouble"), "zorv_read_dbl(A0,CTAG_Just,S_Nothing)"},
      {op("doubleShortest"), "zorv_dbl_shortest(DBLV(A0))"},
      {op("chrEq"), "MK_BOOL(CHRCP(A0)==CHRCP(A1))"},
      {op("chrLt"), "MK_BOOL(CHRCP(A0)<CHRCP(A1))"},
      {op("chrLe"), "MK_BOOL(CHRCP(A0)<=CHRCP(A1))"},
      {op("ord"), "MK_INT(CHRCP(A0))"},
      {op("chr"), "zorv_chr_checked(A0)"},
      {op("chrToUpper"), "zorv_chr_upper(A0)"},
      {op("chrToLower"), "zorv_chr_lower(A0)"},
      {op("chrIsAlpha"), "zorv_chr_isalpha(A0)"},
      {op("chrIsDigit"), "MK_BOOL(CHRCP(A0)>=0x30 && CHRCP(A0)<=0x39)"},
      {op("uClassMem"), "zorv_chr_inclass(A0,A1)"},
      {op("uClassId"), "zorv_chr_classid(A0)"},
      {op("intCmp"), "({int _k=zorv_icmp(A0,A1); _k<0?S_LT:(_k>0?S_GT:S_EQ);})"},
      {op("natCmp"), "({int _k=zorv_icmp(A0,A1); _k<0?S_LT:(_k>0?S_GT:S_EQ);})"},
      {op("dblCmp"), "({double _x=DBLV(A0),_y=DBLV(A1); _x<_y?S_LT:(_x>_y?S_GT:S_EQ);})"},
      {op("chrCmp"), "({long _x=CHRCP(A0),_y=CHRCP(A1); _x<_y?S_LT:(_x>_y?S_GT:S_EQ);})"},
      {op("strCmp"), "({int _k=zorv_strcmp(A0,A1); _k<0?S_LT:(_k>0?S_GT:S_EQ);})"},
      {op("randNext"), "zorv_randnext(A0,CTAG_Pair)"},
      {op("printLine"), R"(({zorv _s=A0; fwrite(STRPTR(_s),1,STRLEN(_s),stdout);putchar('\n');S_Unit;}))"},
      {op("putStr"), "({zorv _s=A0; fwrite(STRPTR(_s),1,STRLEN(_s),stdout);S_Unit;})"},
      {op("readLine"), "zorv_read_line()"},
      {op("getArgs"), "S_Nil"},
      {op("clockMillis"), "zorv_clock_millis()"},
      {op("catch"), "zorv_catch(A0,S_Unit,CTAG_Ok,CTAG_Error)"},
      {op("runAtBind"), "zorv_run_comp(A0)"},
      {op("runMut"), "zorv_run_comp(zorv_apply(A0,S_Unit))"},
      {op("runConcur"),
       "zorv_run_concur(A0,S_Unit,CTAG_Reply_2cGo,S_Reply_2cStop,CTAG_Ok,CTAG_Error,CTAG_Fiber_2cMkFiber,"
       "CTAG_Group_2cMkGroup)"},
      {op("bracket"), "zorv_bracket(A0,A1,A2,S_Unit)"},
      {op("concurCancel"), "zorv_concur_cancel()"},
      {op("arrOfList"), "zorv_arr_of_list(A0,CTAG__3a_3a)"},
      {op("arrToList"), "zorv_arr_to_list(A0,CTAG__3a_3a,S_Nil)"},
      {op("arrLookup"),
       "({zorv _av=A0; zorv _iv=A1; (IS_INT(_iv) && GET_INT(_iv)>=0 && GET_INT(_iv)<CELL(_av)->f[0]) ? ({int64_t "
       "_i=GET_INT(_iv); zorv _c=zorv_alloc(CTAG_Just,1);CELL(_c)->f[0]= TAGOF(_av)==TAG_ARRD ? "
       "zorv_dbl(ARRD_GET(CELL(_av),_i)) : zorv_inc(CELL(_av)->f[1+_i]);_c;}) : S_Nothing;})"},
      {op("arrLen"), "MK_INT(CELL(A0)->f[0])"},
      {op("marrLen"), "MK_INT(CELL(A0)->f[0])"},
      {op("panic"), "zorv_panic(A0)"},
      {op("claimEqual"),
       R"(zorv_panic(zorv_str("the claims of a specification are judged by the test runner, not by compiled code")))"},
      {op("claimShow"),
       R"(zorv_panic(zorv_str("the claims of a specification are judged by the test runner, not by compiled code")))"},
      {op("intAnd"), "zorv_and(A0,A1)"},
      {op("intOr"), "zorv_or(A0,A1)"},
      {op("intXor"), "zorv_xor(A0,A1)"},
      {op("intComplement"), "zorv_com(A0)"},
      {op("intShiftL"), "zorv_shl(A0,A1)"},
      {op("intShiftR"), "zorv_shr(A0,A1)"},
  };
}

// Several operations share one runtime function and differ in its flags: writeFile passes 0 and
// appendFile 1 to zorv_write_file, and exists, isFile and isDir differ in the last two arguments
// of zorv_path_is. Rename is the row that holds two converted paths at once, and it passes 1
// instead of 0 to zorv_strz for the second.
std::vector<Golden> host_rows() {
  // The three of a host operation's result: the tags of Ok and Error, the Unit singleton.
  auto with_r = [](const std::string& head, const std::string& tail) { return head + "CTAG_Ok,CTAG_Error,S_Unit" + tail; };
  // The helper with_r puts the three result constants between a head and a tail, so copyFile reads
  // zorv_copy_file(A0,A1,CTAG_Ok,CTAG_Error,S_Unit). Operations that need other constants, or
  // these in another order, are written out in full.
  return {
      {host("readFile", 1), "zorv_read_file(A0,CTAG_Ok,CTAG_Error)"},
      {host("writeFile", 2), with_r("zorv_write_file(A0,A1,0,", ")")},
      {host("appendFile", 2), with_r("zorv_write_file(A0,A1,1,", ")")},
      {host("exists", 1), "MK_BOOL(zorv_path_is(zorv_strz(A0,0),0,1))"},
      {host("isFile", 1), "MK_BOOL(zorv_path_is(zorv_strz(A0,0),0,0))"},
      {host("isDir", 1), "MK_BOOL(zorv_path_is(zorv_strz(A0,0),1,0))"},
      {host("listDir", 1), "zorv_list_dir(A0,CTAG_Ok,CTAG_Error,CTAG__3a_3a,S_Nil)"},
      {host("createDir", 1), with_r("({const char* _p=zorv_strz(A0,0); zorv_fs_unit(mkdir(_p,0755),_p,", ");})")},
      {host("createDirAll", 1), with_r("({const char* _p=zorv_strz(A0,0); zorv_fs_unit(zorv_mkdir_p(_p),_p,", ");})")},
      {host("removeFile", 1), with_r("({const char* _p=zorv_strz(A0,0); zorv_fs_unit(unlink(_p),_p,", ");})")},
      {host("removeDir", 1), with_r("({const char* _p=zorv_strz(A0,0); zorv_fs_unit(rmdir(_p),_p,", ");})")},
      // A failed removal is an Error, as in the interpreter, not Ok whatever happened.
      {host("removeDirAll", 1), with_r("({const char* _p=zorv_strz(A0,0); zorv_fs_unit(zorv_rm_rf(_p),_p,", ");})")},
      {host("rename", 2),
       with_r("({const char* _p=zorv_strz(A0,0); const char* _q=zorv_strz(A1,1); zorv_fs_unit(rename(_p,_q),_p,", ");})")},
      {host("copyFile", 2), with_r("zorv_copy_file(A0,A1,", ")")},
      {host("fileSize", 1), "zorv_file_size(A0,CTAG_Ok,CTAG_Error)"},
      {host("readBytes", 1), "zorv_read_bytes(A0,CTAG_Ok,CTAG_Error,CTAG__3a_3a,S_Nil)"},
      {host("writeBytes", 2), "zorv_write_bytes(A0,A1,CTAG_Ok,CTAG_Error,CTAG__3a_3a,S_Unit)"},
      {host("lookupEnv", 1), "zorv_lookup_env(A0,CTAG_Just,S_Nothing)"},
      {host("currentDir", 0), "zorv_current_dir()"},
      {host("homeDir", 0), "zorv_home_dir(CTAG_Just,S_Nothing)"},
      {host("sleep", 1), "zorv_sys_sleep(A0,S_Unit)"},
      {host("exit", 1), "zorv_sys_exit(A0)"},
      {host("nowUnixNanos", 0), "zorv_now_unix_nanos()"},
      {host("monotonicNanos", 0), "zorv_monotonic_nanos()"},
      {host("mkTempFile", 0), "zorv_mktempfile(CTAG_Ok,CTAG_Error)"},
      {host("mkTempDir", 0), "zorv_mktempdir(CTAG_Ok,CTAG_Error)"},
      {host("runProcess", 2), "zorv_run_process(A0,A1,CTAG_Pair,CTAG__3a_3a)"},
      {host("openFile", 2), "zorv_open_file(A0,A1,CTAG_Ok,CTAG_Error)"},
      {host("hGetLine", 1), "zorv_hgetline(A0,CTAG_Ok,CTAG_Error)"},
      {host("hPutStr", 2), with_r("zorv_hputstr(A0,A1,", ")")},
      {host("hClose", 1), "zorv_hclose(A0,CTAG_Ok,S_Unit)"},
      {host("pure", 1), "A0"},
  };
}

// An array cell keeps its length in f[0] and, when boxed, element i in f[1+i], so element 2 is
// f[3]. A flat Double array has the tag TAG_ARRD and is read and written through its own macros,
// which is why getArr, setArr and swapArr test the tag first.
std::vector<Golden> mut_rows() {
  // Reading takes a new reference with zorv_inc, because the cell keeps its own. Writing saves the
  // old value, stores the new one, runs the barrier and only then releases the old one; releasing
  // it earlier could free a value that the cell still points to. In the flat branch of setArr the
  // number is copied out and the box is then released. A swap changes no counts, as both elements
  // stay in the array.
  return {
      {mut("readRef", 1), "zorv_inc(CELL(A0)->f[0])"},
      {mut("writeRef", 2),
       "({Cell* _rf=CELL(A0); zorv _o=_rf->f[0]; _rf->f[0]=A1; ZORV_LXR_WRITE_BARRIER(_rf, 0, _rf->f[0]); "
       "zorv_dec(_o);S_Unit;})"},
      {mut("newRef", 1), "zorv_ref_new(A0)"},
      {mut("newArr", 2), "zorv_arr_new(zorv_arr_size(A0),A1)"},
      {mut("lenArr", 1), "MK_INT(CELL(A0)->f[0])"},
      {mut("getArr", 2),
       "({zorv _av=A0; int64_t _i=zorv_arr_idx(A1,CELL(_av)->f[0]); TAGOF(_av)==TAG_ARRD ? "
       "zorv_dbl(ARRD_GET(CELL(_av),_i)) : zorv_inc(CELL(_av)->f[1+_i]);})"},
      {mut("setArr", 3),
       "({Cell* _ar=CELL(A0); int64_t _i=zorv_arr_idx(A1,_ar->f[0]); zorv _nv=A2; if(_ar->tag==TAG_ARRD){ "
       "ARRD_SET(_ar,_i,DBLV(zorv_force(_nv))); zorv_dec(_nv); } else { zorv _o=_ar->f[1+_i]; _ar->f[1+_i]=_nv; "
       "ZORV_LXR_WRITE_BARRIER(_ar, 1+_i, _nv); zorv_dec(_o); }S_Unit;})"},
      {mut("swapArr", 3),
       "({Cell* _a=CELL(A0); int64_t _i=zorv_arr_idx(A1,_a->f[0]),_j=zorv_arr_idx(A2,_a->f[0]); "
       "if(_a->tag==TAG_ARRD){ double _t=ARRD_GET(_a,_i); ARRD_SET(_a,_i,ARRD_GET(_a,_j)); ARRD_SET(_a,_j,_t); } "
       "else { zorv _t=_a->f[1+_i]; _a->f[1+_i]=_a->f[1+_j]; ZORV_LXR_WRITE_BARRIER(_a, 1+_i, _a->f[1+_i]); "
       "_a->f[1+_j]=_t; ZORV_LXR_WRITE_BARRIER(_a, 1+_j, _a->f[1+_j]); }S_Unit;})"},
      {mut("freeze", 1), "zorv_arr_copy(A0)"},
      {mut("thaw", 1), "zorv_arr_copy(A0)"},
  };
}

// The parameterised primitives: a flat Double array, fixed-width arithmetic on either side of
// 32 bits, the bit counts on either side of 62.
std::vector<Golden> parameterised_rows() {
  // In the fixed-width rows the flag is signedness and the number is the width in bits, as the
  // trailing 1 or 0 of the runtime calls shows. Narrow counts mask the value to its width first.
  // For Clz at 8 bits, the value 1 gives 63 - (64-8) = 7, and zero is answered with 8 separately,
  // because the gcc builtin has no defined result for zero. The rows that call C_emit::fix_wrap
  // borrow its text, so they check the operand and the boxing around it, not the wrapping itself.
  return {
      {Prim::ArrOfList{ArrayRepr::Double}, "zorv_arrd_of_list(A0,CTAG__3a_3a)"},
      {Prim::ArrOfList{ArrayRepr::Int8}, "zorv_arr_of_list(A0,CTAG__3a_3a)"},
      {Prim::Wrap{false, 16}, "zorv_fix_wrap(A0,16,0)"},
      {Prim::Val{true, 32}, "A0"},
      {Prim::Popcount{false, 64}, "MK_INT(zorv_fix_popcount(A0,64))"},
      {Prim::Popcount{false, 32}, "MK_INT(__builtin_popcountll((uint64_t)(GET_INT(A0) & (((int64_t)1<<32)-1))))"},
      {Prim::Clz{false, 8}, "({int64_t _v=GET_INT(A0)&(((int64_t)1<<8)-1); MK_INT(_v? __builtin_clzll((uint64_t)_v)-(64-8) : 8);})"},
      {Prim::Clz{true, 64}, "MK_INT(zorv_fix_clz(A0,64))"},
      {Prim::Ctz{false, 16}, "({int64_t _v=GET_INT(A0)&(((int64_t)1<<16)-1); MK_INT(_v? __builtin_ctzll((uint64_t)_v) : 16);})"},
      {Prim::Ctz{false, 64}, "MK_INT(zorv_fix_ctz(A0,64))"},
      {Prim::FixAdd{true, 32}, "MK_INT(" + C_emit::fix_wrap(true, 32, "GET_INT(A0)+GET_INT(A1)") + ")"},
      {Prim::FixAdd{true, 64}, "zorv_fix_box64(zorv_fix_pat64(A0)+zorv_fix_pat64(A1),1)"},
      {Prim::FixXor{false, 64}, "zorv_fix_box64(zorv_fix_pat64(A0)^zorv_fix_pat64(A1),0)"},
      {Prim::FixNeg{false, 8}, "MK_INT(" + C_emit::fix_wrap(false, 8, "-GET_INT(A0)") + ")"},
      {Prim::FixNeg{true, 64}, "zorv_fix_box64((uint64_t)0-zorv_fix_pat64(A0),1)"},
      {Prim::FixComplement{true, 16}, "MK_INT(" + C_emit::fix_wrap(true, 16, "~GET_INT(A0)") + ")"},
      {Prim::FixComplement{false, 64}, "zorv_fix_box64(~zorv_fix_pat64(A0),0)"},
      {Prim::FixShl{true, 8}, "zorv_fix_shl(A0,A1,8,1)"},
      {Prim::FixShr{false, 64}, "zorv_fix_shr(A0,A1,64,0)"},
      {Prim::FixDiv{true, 32}, "zorv_fix_div(A0,A1,32,1)"},
      {Prim::FixMod{false, 16}, "zorv_fix_mod(A0,A1,16,0)"},
  };
}

// All three names are passed whatever the arity, and a template takes those it needs: negate uses
// A0 alone, readLine none.
const std::vector<std::string> prim_args = {"A0", "A1", "A2"};

// A generator whose registration knows the concurrency constructors the table names.
void prepare_for_table(Generator& g, const std::string& mem) {
  set_strategy(g, mem);
  // This expression is never compiled for its value; it exists to mention the constructors. It
  // must be set before the registration call, as it is what names them here. A name such as
  // "Reply,Go" turns up in the table as CTAG_Reply_2cGo, and Stop, which has no fields, as the
  // singleton S_Reply_2cStop.
  g.entry_expr = con("Pair", {con("Reply,Go", {int_lit(0)}),
                              con("Pair", {con("Reply,Stop"), con("Pair", {con("Fiber,MkFiber", {int_lit(0)}),
                                                                           con("Group,MkGroup", {int_lit(0)})})})});
  g.register_constructors();
  g.needs_unicode = true;  // as for a program that uses the character classes
}

// Returns the refusal's message after checking that it carries the span given to cc_prim. Any
// other kind of exception passes through to the caller.
std::string unsupported_text(Generator& g, const CorePrim& p, const Span& at) {
  try {
    g.cc_prim(at, p, prim_args);
  } catch (const Backend_unsupported& e) {
    EXPECT_EQ(e.span, at);
    return e.text;
  }
  // An ordinary string, so that a primitive which compiles after all shows up as a mismatch in the
  // caller's comparison.
  return "no failure";
}

TEST(C_prim_table, EveryTemplateByteForByte) {
  errors::Catalog cat = catalog();
  Generator g(nullptr, std::nullopt, cat);
  prepare_for_table(g, "boehm");
  // Holds primitive numbers, not rows, so a primitive listed twice counts once.
  std::set<int> covered;
  for (const auto& rows : {constant_rows(), host_rows(), mut_rows(), parameterised_rows()})
    for (const Golden& r : rows) {
      // These rows must compile, so no span is needed; the primitive's name in the message tells
      // which row differs.
      EXPECT_EQ(g.cc_prim(Span::none, r.prim, prim_args), r.text) << Core::prim_name(r.prim);
      // Only basic primitives have a place in the final count. Host, Mut and parameterised rows
      // are compared but not counted.
      if (std::holds_alternative<Prim::Basic>(r.prim)) covered.insert(Core::prim_number(r.prim));
    }
  // Every constant primitive is in the table, refused, or rewritten before the table.
  const Span at = Span::fresh();
  // The refused primitives count as covered too, otherwise the total below could not be reached.
  for (const char* name : {"renderScene", "runUniverse", "loopWhile", "forList"}) {
    EXPECT_EQ(unsupported_text(g, op(name), at), std::string("primitive ") + name);
    covered.insert(Core::prim_number(op(name)));
  }
  // Reaching the table with this one is an internal error, not a refusal of the user's program, so
  // it is caught by a different helper and has no span check.
  EXPECT_EQ(ice_text([&] { g.cc_prim(at, op("once"), prim_args); }),
            "Once_make routed to cc_prim \xe2\x80\x94 must lower via mkcomp_once (T4)");
  covered.insert(Core::prim_number(op("once")));
  // Fails when a basic primitive is added without a row above or a place among the refused, which
  // makes this the reminder to extend the table.
  EXPECT_EQ(covered.size(), Prim::op_count);

  // Unknown names are refused, not passed on as calls, and an unknown Mut operation has its own
  // wording.
  EXPECT_EQ(unsupported_text(g, host("frobnicate", 1), at), "primitive frobnicate");
  EXPECT_EQ(unsupported_text(g, mut("grow", 1), at), "Mut op grow");
  // Other effects: throw without handlers, refused without, performed with them.
  const CorePrim thr = Prim::Perform{Sym("Throw"), Sym("throw"), 1};
  const CorePrim log = Prim::Perform{Sym("Log"), Sym("say"), 2};
  // The flag uses_effects is still off here, so a throw becomes a direct runtime call and any
  // other effect has nothing to perform it.
  EXPECT_EQ(g.cc_prim(at, thr, prim_args), "zorv_do_throw(A0)");
  EXPECT_EQ(unsupported_text(g, log, at), "primitive say");
  // Switched on the same generator, so the order matters: the constant rows and the two checks
  // above expect the plain forms, those below the effect-aware ones.
  g.uses_effects = true;
  // With effects in use, catch and bracket keep their arguments and change to the runtime
  // functions ending in _m.
  EXPECT_EQ(g.cc_prim(at, op("catch"), prim_args), "zorv_catch_m(A0,S_Unit,CTAG_Ok,CTAG_Error)");
  EXPECT_EQ(g.cc_prim(at, op("bracket"), prim_args), "zorv_bracket_m(A0,A1,A2,S_Unit)");
  // The arguments travel in one array cell with the count in front: two arguments need 3 slots,
  // f[0]=2 and then A0 and A1.
  EXPECT_EQ(g.cc_prim(at, log, {"A0", "A1"}),
            R"(zorv_perform(ZORV_NAME("Log"),ZORV_NAME("say"),({zorv _pa=zorv_alloc(TAG_ARR,3);CELL(_pa)->f[0]=2;)"
            R"(CELL(_pa)->f[1]=A0;CELL(_pa)->f[2]=A1;_pa;})))");
  // With effects on, throw loses its direct call and is performed like any other operation: one
  // argument, 2 slots, f[0]=1.
  EXPECT_EQ(g.cc_prim(at, thr, {"A0"}),
            R"(zorv_perform(ZORV_NAME("Throw"),ZORV_NAME("throw"),({zorv _pa=zorv_alloc(TAG_ARR,2);CELL(_pa)->f[0]=1;)"
            R"(CELL(_pa)->f[1]=A0;_pa;})))");
}

// Each template as the body of a function over A0, A1 and A2, in a unit of each strategy.
TEST(C_prim_table, EveryTemplateCompiles) {
  errors::Catalog cat = catalog();
  // One path serves all three strategies; each round overwrites the unit of the round before.
  const std::string file = ::testing::TempDir() + "c_prim_table_unit.c";
  for (const std::string mem : {"boehm", "rc", "lxr"}) {
    // A fresh generator for each strategy, so that nothing registered or emitted under one reaches
    // the next.
    Generator g(nullptr, std::nullopt, cat);
    prepare_for_table(g, mem);
    std::vector<Lifted_def> fns;
    // The direct throw is absent from the four tables, so it is added here to be compiled with
    // them. Its text is left empty because this test reads only the primitive.
    const std::vector<Golden> throw_row = {{Prim::Perform{Sym("Throw"), Sym("throw"), 1}, ""}};
    for (const auto& rows : {constant_rows(), host_rows(), mut_rows(), parameterised_rows(), throw_row})
      for (const Golden& r : rows) {
        // The number of functions so far gives unique names: prim_0, prim_1 and so on, in table
        // order. An error inside prim_N therefore points to the row N places after the first.
        const std::string name = "prim_" + std::to_string(fns.size());
        // Each function takes all three parameters so that one shape fits every arity. The casts
        // to void count as uses of those its template leaves out.
        fns.push_back({name, 3,
                       "static zorv " + name + "(zorv A0,zorv A1,zorv A2){ (void)A0;(void)A1;(void)A2; return " +
                           g.cc_prim(Span::none, r.prim, prim_args) + "; }\n"});
      }
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before gcc reads it.
    std::ofstream(file) << Harness::unit(g, {}, "S_Unit", fns);
    int status = 0;
    // The templates use statement expressions, "({ ... })", a GNU extension, hence gnu11. Warnings
    // are errors, except for unused functions: the prim_ functions are static and the entry is
    // just S_Unit, so nothing calls them. The redirection brings gcc's messages, which go to
    // standard error, into the captured text.
    const std::string diagnostics = run_command(
        "gcc -std=gnu11 -fsyntax-only -Wall -Werror -Wno-unused-function " + file + " 2>&1", status);
    std::string errors;  // the error lines alone: a template's fault is one line each
    // Walks the output line by line. When the last line has no newline, end becomes the size, and
    // the next start, size + 1, ends the loop. For "a\nb" the lines start at 0 and 2, and the loop
    // stops at 4.
    for (size_t at = 0, end; at < diagnostics.size(); at = end + 1) {
      end = diagnostics.find('\n', at);
      if (end == std::string::npos) end = diagnostics.size();
      const std::string line = diagnostics.substr(at, end - at);
      // Warnings that -Werror turns into errors contain the word too, so they are kept as well.
      if (line.find("error") != std::string::npos) errors += line + "\n";
    }
    // The exit status decides the result; the filtered lines serve only as the failure message. As
    // an EXPECT does not leave the test, the remaining strategies still run and the file is still
    // removed.
    EXPECT_EQ(status, 0) << mem << "\n" << errors;
  }
  std::remove(file.c_str());
}

// A program (draw = renderScene True 0; ghost = renderScene False 1): compiling what main
// reaches refuses draw at the primitive's span; ghost, never reached, is never looked at.
TEST(C_prim_table, RefusedWhereReached) {
  errors::Catalog cat = catalog();
  // A span with fixed positions, given to draw alone, so that the refusal can be traced to that
  // one use.
  Span at = Span::none;
  at.start = {40, 4, 7};
  at.stop = {62, 4, 29};
  // Builds the node directly instead of through Core::mk, because the test has to choose the span
  // stored in it.
  auto render = [&](bool b, int n, Span s) {
    return make_rc<TermNode>(Kind::Prim{op("renderScene"), {con(b ? "True" : "False"), int_lit(n)}}, s, std::nullopt);
  };
  // Both definitions sit in one binding group whichever entry is passed, so the entry alone
  // decides what is reached.
  auto program = [&](CoreTerm entry) {
    BindingGroup group;
    // Both right sides would be refused with the same text, so the span is what tells them apart;
    // ghost gets a fresh one that cannot pass for the span of draw.
    group.bindings = {{Sym("draw"), std::nullopt, render(true, 0, at)},
                      {Sym("ghost"), std::nullopt, render(false, 1, Span::fresh())}};
    return Core::mk(Kind::LetTop{{group}, std::move(entry)});
  };
  // The same program is compiled twice: once with draw as the entry, which must be refused, and
  // once with the literal 7, which must succeed.
  for (const bool reached : {true, false}) {
    Generator g(nullptr, std::nullopt, cat);
    set_strategy(g, "boehm");
    g.prepare_passed(program(reached ? Core::mk(Kind::Var{Sym("draw")}) : int_lit(7)));
    // Reachability is already known after preparation, before anything is compiled, and ghost is
    // outside it in both rounds.
    EXPECT_FALSE(g.is_reachable(Sym("ghost")));
    try {
      // In the round that reaches draw this call must throw, so arriving at the line after it is
      // the failure there.
      g.compile();
      EXPECT_FALSE(reached) << "no failure";
      // With 7 as the entry neither definition is reached, so none is compiled and what remains is
      // the entry's own code.
      EXPECT_EQ(g.compiled.size(), 0u);
      EXPECT_EQ(g.entry_code, "MK_INT(7)");
    } catch (const Backend_unsupported& e) {
      // A refusal in the other round would mean that an unreached definition had been looked at.
      EXPECT_TRUE(reached);
      EXPECT_EQ(e.text, "primitive renderScene");
      EXPECT_EQ(e.span, at);
    }
  }
}

}  // namespace zorv::C_backend::prim_table_test
