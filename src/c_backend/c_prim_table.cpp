// The primitive compiler: one table from each primitive to the C template that computes it
// with the runtime, filled with the already compiled argument texts. It is also the one
// place where the generator refuses a program (Backend_unsupported, reported as E0430).
#include <array>
#include <string_view>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "core/con_key.h"

namespace zorv::C_backend {

namespace {

using Prim::Op;

// A template and its slot values, one letter per slot: '0' '1' '2' the compiled arguments;
// constructor names: J the tag of Just, N the singleton Nothing, C the tag of ::, L the
// singleton Nil, U the singleton Unit, O the tag of Ok, E the tag of Error, P the tag of
// Pair, G the tag of Reply's Go, S the singleton of Reply's Stop, F the tag of Fiber's MkFiber,
// R the tag of Group's MkGroup; and r the three of a host operation's result (O, E, U).
struct Template {
  // Holds one placeholder for each value the slots yield, in the same order. The slot r yields
  // three values, so writeFile with slots 01r needs five placeholders.
  std::string_view text;
  // The order here is the order of the values in the text, not of the arguments: gt reuses the
  // less-than template with slots 10, so a > b is computed as b < a. A letter may repeat, as in
  // 00, and then the same argument text is pasted in twice.
  std::string_view slots;
};

// Ties one operation to its template. The order of the rows is free, because op_row files them by
// the value of op; if an operation had two rows, the later one would win.
struct Op_row {
  Op op;
  Template t;
};


// The constant primitives. Those missing here are intercepted before (once), depend on the
// program (catch, bracket, the claims) or are unsupported.
const Op_row op_rows[] = {
    {Op::add, {"zorv_add(%s,%s)", "01"}},
    {Op::natAdd, {"zorv_add(%s,%s)", "01"}},
    {Op::sub, {"zorv_sub(%s,%s)", "01"}},
    {Op::mul, {"zorv_mul(%s,%s)", "01"}},
    {Op::natMul, {"zorv_mul(%s,%s)", "01"}},
    {Op::div, {"zorv_div(%s,%s)", "01"}},
    {Op::natDiv, {"zorv_div(%s,%s)", "01"}},
    {Op::mod, {"zorv_mod(%s,%s)", "01"}},
    {Op::natMod, {"zorv_mod(%s,%s)", "01"}},
    {Op::negate, {"zorv_neg(%s)", "0"}},
    {Op::eq, {"MK_BOOL(zorv_ieq(%s,%s))", "01"}},
    {Op::natEq, {"MK_BOOL(zorv_ieq(%s,%s))", "01"}},
    {Op::ne, {"MK_BOOL(!zorv_ieq(%s,%s))", "01"}},
    {Op::lt, {"MK_BOOL(zorv_ilt(%s,%s))", "01"}},
    {Op::natLt, {"MK_BOOL(zorv_ilt(%s,%s))", "01"}},
    {Op::gt, {"MK_BOOL(zorv_ilt(%s,%s))", "10"}},
    {Op::le, {"MK_BOOL(!zorv_ilt(%s,%s))", "10"}},
    {Op::natLe, {"MK_BOOL(!zorv_ilt(%s,%s))", "10"}},
    {Op::ge, {"MK_BOOL(!zorv_ilt(%s,%s))", "01"}},
    {Op::Z, {"MK_INT(0)", ""}},
    {Op::S, {"zorv_add(%s,MK_INT(1))", "0"}},
    {Op::toInt, {"%s", "0"}},
    {Op::toNat,
     {R"(({zorv _v=%s; (IS_INT(_v)?GET_INT(_v)>=0:mpz_sgn(BIGPTR(_v))>=0) ? ({zorv _c=zorv_alloc(%s,1);CELL(_c)->f[0]=_v;_c;}) : ({zorv_dec(_v);%s;});}))",
      "0JN"}},
    {Op::dblAdd, {"zorv_dbl(DBLV(%s)+DBLV(%s))", "01"}},
    {Op::dblSub, {"zorv_dbl(DBLV(%s)-DBLV(%s))", "01"}},
    {Op::dblMul, {"zorv_dbl(DBLV(%s)*DBLV(%s))", "01"}},
    {Op::dblDiv, {"zorv_dbl(DBLV(%s)/DBLV(%s))", "01"}},
    {Op::dblNeg, {"zorv_dbl(-DBLV(%s))", "0"}},
    {Op::dblEq, {"MK_BOOL(DBLV(%s)==DBLV(%s))", "01"}},
    {Op::dblNe, {"MK_BOOL(DBLV(%s)!=DBLV(%s))", "01"}},
    {Op::dblLt, {"MK_BOOL(DBLV(%s)<DBLV(%s))", "01"}},
    {Op::dblGt, {"MK_BOOL(DBLV(%s)>DBLV(%s))", "01"}},
    {Op::dblLe, {"MK_BOOL(DBLV(%s)<=DBLV(%s))", "01"}},
    {Op::dblGe, {"MK_BOOL(DBLV(%s)>=DBLV(%s))", "01"}},
    {Op::dblPow, {"zorv_dbl(pow(DBLV(%s),DBLV(%s)))", "01"}},
    {Op::dblSqrt, {"zorv_dbl(sqrt(DBLV(%s)))", "0"}},
    {Op::dblExp, {"zorv_dbl(exp(DBLV(%s)))", "0"}},
    {Op::dblLn, {"zorv_dbl(log(DBLV(%s)))", "0"}},
    {Op::dblSin, {"zorv_dbl(sin(DBLV(%s)))", "0"}},
    {Op::dblCos, {"zorv_dbl(cos(DBLV(%s)))", "0"}},
    {Op::dblTan, {"zorv_dbl(tan(DBLV(%s)))", "0"}},
    {Op::toDouble, {R"(({zorv _v=%s; zorv_dbl(IS_INT(_v)?(double)GET_INT(_v):zorv_big2dbl(_v));}))", "0"}},
    {Op::ratToDouble, {"zorv_dbl(zorv_rat2dbl(%s,%s))", "01"}},
    {Op::round, {R"(zorv_dbl2int(round(DBLV(%s)),"round"))", "0"}},
    {Op::floor, {R"(zorv_dbl2int(floor(DBLV(%s)),"floor"))", "0"}},
    {Op::ceiling, {R"(zorv_dbl2int(ceil(DBLV(%s)),"ceiling"))", "0"}},
    {Op::truncate, {R"(zorv_dbl2int(trunc(DBLV(%s)),"truncate"))", "0"}},
    {Op::strLength, {R"(({zorv _s=%s; MK_INT(zorv_str_ulen(STRPTR(_s),STRLEN(_s)));}))", "0"}},
    {Op::strIsEmpty, {"MK_BOOL(STRLEN(%s)==0)", "0"}},
    {Op::strHead, {"zorv_strhead(%s)", "0"}},
    {Op::strTail, {"zorv_strtail(%s)", "0"}},
    {Op::strCons, {"zorv_strcons(%s,%s)", "01"}},
    {Op::strAppend, {"zorv_strcat(%s,%s)", "01"}},
    {Op::strEq, {"MK_BOOL(zorv_streq(%s,%s))", "01"}},
    {Op::strLt, {"MK_BOOL(zorv_strcmp(%s,%s)<0)", "01"}},
    {Op::strLe, {"MK_BOOL(zorv_strcmp(%s,%s)<=0)", "01"}},
    {Op::strToList, {R"(({zorv _s=%s; zorv_str_tolist(STRPTR(_s),STRPTR(_s)+STRLEN(_s),%s,%s);}))", "0CL"}},
    {Op::strFromList, {"zorv_str_fromlist(%s,%s)", "0C"}},
    {Op::showInt, {"zorv_str_of_int(%s)", "0"}},
    {Op::showDouble, {"zorv_dbl_g(DBLV(%s))", "0"}},
    {Op::parseDouble, {"zorv_parse_dbl(%s)", "0"}},
    {Op::readInt, {"zorv_read_int(%s,%s,%s)", "0JN"}},
    {Op::readDouble, {"zorv_read_dbl(%s,%s,%s)", "0JN"}},
    {Op::doubleShortest, {"zorv_dbl_shortest(DBLV(%s))", "0"}},
    {Op::chrEq, {"MK_BOOL(CHRCP(%s)==CHRCP(%s))", "01"}},
    {Op::chrLt, {"MK_BOOL(CHRCP(%s)<CHRCP(%s))", "01"}},
    {Op::chrLe, {"MK_BOOL(CHRCP(%s)<=CHRCP(%s))", "01"}},
    {Op::ord, {"MK_INT(CHRCP(%s))", "0"}},
    {Op::chr, {"zorv_chr_checked(%s)", "0"}},
    {Op::chrToUpper, {"zorv_chr_upper(%s)", "0"}},
    {Op::chrToLower, {"zorv_chr_lower(%s)", "0"}},
    {Op::chrIsAlpha, {"zorv_chr_isalpha(%s)", "0"}},
    {Op::chrIsDigit, {"MK_BOOL(CHRCP(%s)>=0x30 && CHRCP(%s)<=0x39)", "00"}},
    {Op::uClassMem, {"zorv_chr_inclass(%s,%s)", "01"}},
    {Op::uClassId, {"zorv_chr_classid(%s)", "0"}},
    {Op::intCmp, {"({int _k=zorv_icmp(%s,%s); _k<0?S_LT:(_k>0?S_GT:S_EQ);})", "01"}},
    {Op::natCmp, {"({int _k=zorv_icmp(%s,%s); _k<0?S_LT:(_k>0?S_GT:S_EQ);})", "01"}},
    {Op::dblCmp, {"({double _x=DBLV(%s),_y=DBLV(%s); _x<_y?S_LT:(_x>_y?S_GT:S_EQ);})", "01"}},
    {Op::chrCmp, {"({long _x=CHRCP(%s),_y=CHRCP(%s); _x<_y?S_LT:(_x>_y?S_GT:S_EQ);})", "01"}},
    {Op::strCmp, {"({int _k=zorv_strcmp(%s,%s); _k<0?S_LT:(_k>0?S_GT:S_EQ);})", "01"}},
    {Op::randNext, {"zorv_randnext(%s,%s)", "0P"}},
    {Op::printLine, {R"(({zorv _s=%s; fwrite(STRPTR(_s),1,STRLEN(_s),stdout);putchar('\n');%s;}))", "0U"}},
    {Op::putStr, {R"(({zorv _s=%s; fwrite(STRPTR(_s),1,STRLEN(_s),stdout);%s;}))", "0U"}},
    {Op::readLine, {"zorv_read_line()", ""}},
    {Op::getArgs, {"%s", "L"}},  // compiled programs see no arguments
    {Op::clockMillis, {"zorv_clock_millis()", ""}},
    {Op::runAtBind, {"zorv_run_comp(%s)", "0"}},
    {Op::runMut, {"zorv_run_comp(zorv_apply(%s,%s))", "0U"}},
    {Op::runConcur, {"zorv_run_concur(%s,%s,%s,%s,%s,%s,%s,%s)", "0UGSOEFR"}},
    {Op::concurCancel, {"zorv_concur_cancel()", ""}},
    {Op::arrOfList, {"zorv_arr_of_list(%s,%s)", "0C"}},
    {Op::arrToList, {"zorv_arr_to_list(%s,%s,%s)", "0CL"}},
    {Op::arrLookup,
     {R"(({zorv _av=%s; zorv _iv=%s; (IS_INT(_iv) && GET_INT(_iv)>=0 && GET_INT(_iv)<CELL(_av)->f[0]) ? ({int64_t _i=GET_INT(_iv); zorv _c=zorv_alloc(%s,1);CELL(_c)->f[0]= TAGOF(_av)==TAG_ARRD ? zorv_dbl(ARRD_GET(CELL(_av),_i)) : zorv_inc(CELL(_av)->f[1+_i]);_c;}) : %s;}))",
      "01JN"}},
    {Op::arrLen, {"MK_INT(CELL(%s)->f[0])", "0"}},
    {Op::marrLen, {"MK_INT(CELL(%s)->f[0])", "0"}},
    {Op::panic, {"zorv_panic(%s)", "0"}},
    {Op::intAnd, {"zorv_and(%s,%s)", "01"}},
    {Op::intOr, {"zorv_or(%s,%s)", "01"}},
    {Op::intXor, {"zorv_xor(%s,%s)", "01"}},
    {Op::intComplement, {"zorv_com(%s)", "0"}},
    {Op::intShiftL, {"zorv_shl(%s,%s)", "01"}},
    {Op::intShiftR, {"zorv_shr(%s,%s)", "01"}},
};

// The host System operations, by name.
const std::pair<std::string_view, Template> host_rows[] = {
    {"readFile", {"zorv_read_file(%s,%s,%s)", "0OE"}},
    {"writeFile", {"zorv_write_file(%s,%s,0,%s,%s,%s)", "01r"}},
    {"appendFile", {"zorv_write_file(%s,%s,1,%s,%s,%s)", "01r"}},
    {"exists", {"MK_BOOL(zorv_path_is(zorv_strz(%s,0),0,1))", "0"}},
    {"isFile", {"MK_BOOL(zorv_path_is(zorv_strz(%s,0),0,0))", "0"}},
    {"isDir", {"MK_BOOL(zorv_path_is(zorv_strz(%s,0),1,0))", "0"}},
    {"listDir", {"zorv_list_dir(%s,%s,%s,%s,%s)", "0OECL"}},
    {"createDir", {"({const char* _p=zorv_strz(%s,0); zorv_fs_unit(mkdir(_p,0755),_p,%s,%s,%s);})", "0r"}},
    {"createDirAll", {"({const char* _p=zorv_strz(%s,0); zorv_fs_unit(zorv_mkdir_p(_p),_p,%s,%s,%s);})", "0r"}},
    {"removeFile", {"({const char* _p=zorv_strz(%s,0); zorv_fs_unit(unlink(_p),_p,%s,%s,%s);})", "0r"}},
    {"removeDir", {"({const char* _p=zorv_strz(%s,0); zorv_fs_unit(rmdir(_p),_p,%s,%s,%s);})", "0r"}},
    // The tree walk's failure is reported, as the interpreter reports it (never Ok regardless).
    {"removeDirAll", {"({const char* _p=zorv_strz(%s,0); zorv_fs_unit(zorv_rm_rf(_p),_p,%s,%s,%s);})", "0r"}},
    {"rename",
     {"({const char* _p=zorv_strz(%s,0); const char* _q=zorv_strz(%s,1); zorv_fs_unit(rename(_p,_q),_p,%s,%s,%s);})", "01r"}},
    {"copyFile", {"zorv_copy_file(%s,%s,%s,%s,%s)", "01r"}},
    {"fileSize", {"zorv_file_size(%s,%s,%s)", "0OE"}},
    {"readBytes", {"zorv_read_bytes(%s,%s,%s,%s,%s)", "0OECL"}},
    {"writeBytes", {"zorv_write_bytes(%s,%s,%s,%s,%s,%s)", "01OECU"}},
    {"lookupEnv", {"zorv_lookup_env(%s,%s,%s)", "0JN"}},
    {"currentDir", {"zorv_current_dir()", ""}},
    {"homeDir", {"zorv_home_dir(%s,%s)", "JN"}},
    {"sleep", {"zorv_sys_sleep(%s,%s)", "0U"}},
    {"exit", {"zorv_sys_exit(%s)", "0"}},
    {"nowUnixNanos", {"zorv_now_unix_nanos()", ""}},
    {"monotonicNanos", {"zorv_monotonic_nanos()", ""}},
    {"mkTempFile", {"zorv_mktempfile(%s,%s)", "OE"}},
    {"mkTempDir", {"zorv_mktempdir(%s,%s)", "OE"}},
    {"runProcess", {"zorv_run_process(%s,%s,%s,%s)", "01PC"}},
    {"openFile", {"zorv_open_file(%s,%s,%s,%s)", "01OE"}},
    {"hGetLine", {"zorv_hgetline(%s,%s,%s)", "0OE"}},
    {"hPutStr", {"zorv_hputstr(%s,%s,%s,%s,%s)", "01r"}},
    {"hClose", {"zorv_hclose(%s,%s,%s)", "0OU"}},
    {"pure", {"%s", "0"}},
};

// The operations of the Mut effect, by name.
const std::pair<std::string_view, Template> mut_rows[] = {
    {"readRef", {"zorv_inc(CELL(%s)->f[0])", "0"}},
    {"writeRef",
     {"({Cell* _rf=CELL(%s); zorv _o=_rf->f[0]; _rf->f[0]=%s; ZORV_LXR_WRITE_BARRIER(_rf, 0, _rf->f[0]); zorv_dec(_o);%s;})",
      "01U"}},
    {"newRef", {"zorv_ref_new(%s)", "0"}},
    {"newArr", {"zorv_arr_new(zorv_arr_size(%s),%s)", "01"}},
    {"lenArr", {"MK_INT(CELL(%s)->f[0])", "0"}},
    {"getArr",
     {"({zorv _av=%s; int64_t _i=zorv_arr_idx(%s,CELL(_av)->f[0]); TAGOF(_av)==TAG_ARRD ? zorv_dbl(ARRD_GET(CELL(_av),_i)) : zorv_inc(CELL(_av)->f[1+_i]);})",
      "01"}},
    {"setArr",
     {"({Cell* _ar=CELL(%s); int64_t _i=zorv_arr_idx(%s,_ar->f[0]); zorv _nv=%s; if(_ar->tag==TAG_ARRD){ ARRD_SET(_ar,_i,DBLV(zorv_force(_nv))); zorv_dec(_nv); } else { zorv _o=_ar->f[1+_i]; _ar->f[1+_i]=_nv; ZORV_LXR_WRITE_BARRIER(_ar, 1+_i, _nv); zorv_dec(_o); }%s;})",
      "012U"}},
    {"swapArr",
     {"({Cell* _a=CELL(%s); int64_t _i=zorv_arr_idx(%s,_a->f[0]),_j=zorv_arr_idx(%s,_a->f[0]); if(_a->tag==TAG_ARRD){ double _t=ARRD_GET(_a,_i); ARRD_SET(_a,_i,ARRD_GET(_a,_j)); ARRD_SET(_a,_j,_t); } else { zorv _t=_a->f[1+_i]; _a->f[1+_i]=_a->f[1+_j]; ZORV_LXR_WRITE_BARRIER(_a, 1+_i, _a->f[1+_i]); _a->f[1+_j]=_t; ZORV_LXR_WRITE_BARRIER(_a, 1+_j, _a->f[1+_j]); }%s;})",
      "012U"}},
    {"freeze", {"zorv_arr_copy(%s)", "0"}},
    {"thaw", {"zorv_arr_copy(%s)", "0"}},
};

// Compiled into a panic by cc_prim, so a program that contains claims still builds and stops with
// this message only if it evaluates one.
const char claim_text[] = "the claims of a specification are judged by the test runner, not by compiled code";

// Searches a table from the top and returns its first row of that name, or null when there is
// none; cc_prim turns the null into Backend_unsupported. N is deduced from the array, so a new row
// needs no count to be updated.
template <size_t N>
const Template* row_named(const std::pair<std::string_view, Template> (&rows)[N], std::string_view name) {
  // The binding must stay a reference: the address of t is returned, and with a copy it would
  // point at a local that is gone after the return.
  for (const auto& [n, t] : rows)
    if (n == name) return &t;
  return nullptr;
}

// Looks an operation up by its number instead of searching op_rows. A null result means that no
// constant template exists, which cc_prim reports as unsupported. The value of op must lie below
// Prim::op_count, since the index is not checked.
const Template* op_row(Op op) {
  // Built on the first call and kept for the whole run. It stores pointers into op_rows, which has
  // static storage, so they stay valid.
  static const std::array<const Template*, Prim::op_count> by_op = [] {
    std::array<const Template*, Prim::op_count> a{};
    // Entries that no row fills keep the null they got from the empty braces above.
    for (const Op_row& r : op_rows) a[static_cast<size_t>(r.op)] = &r.t;
    return a;
  }();
  return by_op[static_cast<size_t>(op)];
}

// The tag is what the templates hand to an allocation or a runtime function that has to build or
// recognise a cell of that constructor. A constructor without fields goes through csing_of
// instead, whose text stands for a finished value.
std::string ctag_of(std::string_view key) { return C_emit::ctag(key); }
std::string csing_of(std::string_view key) { return C_emit::csing(key); }

// The template with its slots filled.
std::string instantiate(const Template& t, const std::vector<std::string>& args) {
  // Collects the texts in placeholder order first; the call of fill at the end depends on how many
  // there are.
  std::vector<std::string> values;
  // Checks the index before reading, so a template that wants an argument the primitive was not
  // given ends in a failure naming the template. Arguments that no slot asks for are dropped
  // without a message.
  auto arg = [&](size_t i) -> const std::string& {
    if (i >= args.size()) spike_fail("primitive given " + num(static_cast<int64_t>(args.size())) + " arguments: " +
                                     std::string(t.text));
    return args[i];
  };
  for (char c : t.slots) {
    switch (c) {
      // The digit is turned into its index, so slot 2 reads args[2], the third argument.
      case '0': case '1': case '2': values.push_back(arg(static_cast<size_t>(c - '0'))); break;
      case 'J': values.push_back(ctag_of("Just")); break;
      case 'N': values.push_back(csing_of("Nothing")); break;
      case 'C': values.push_back(ctag_of("::")); break;
      case 'L': values.push_back(csing_of("Nil")); break;
      case 'U': values.push_back(csing_of("Unit")); break;
      case 'O': values.push_back(ctag_of("Ok")); break;
      case 'E': values.push_back(ctag_of("Error")); break;
      case 'P': values.push_back(ctag_of("Pair")); break;
      case 'G': values.push_back(ctag_of(Con_key::qualified("Reply", "Go").view())); break;
      case 'S': values.push_back(csing_of(Con_key::qualified("Reply", "Stop").view())); break;
      case 'F': values.push_back(ctag_of(Con_key::qualified("Fiber", "MkFiber").view())); break;
      case 'R': values.push_back(ctag_of(Con_key::qualified("Group", "MkGroup").view())); break;
      // The one letter that adds three values. The host functions ending in three constructor
      // parameters take them in this order: the tag of Ok, the tag of Error, then the Unit value.
      case 'r':
        values.push_back(ctag_of("Ok"));
        values.push_back(ctag_of("Error"));
        values.push_back(csing_of("Unit"));
        break;
      // An unknown letter is a mistake in a table row, not in the compiled program, so it is an
      // internal failure and not Backend_unsupported.
      default: spike_fail(std::string("primitive template slot ") + c);
    }
  }
  // The braced list handed to fill has a length fixed in the source, so each number of values gets
  // its own call.
  switch (values.size()) {
    case 0: return fill(t.text, {});
    case 1: return fill(t.text, {values[0]});
    case 2: return fill(t.text, {values[0], values[1]});
    case 3: return fill(t.text, {values[0], values[1], values[2]});
    case 4: return fill(t.text, {values[0], values[1], values[2], values[3]});
    case 5: return fill(t.text, {values[0], values[1], values[2], values[3], values[4]});
    case 6: return fill(t.text, {values[0], values[1], values[2], values[3], values[4], values[5]});
    case 7: return fill(t.text, {values[0], values[1], values[2], values[3], values[4], values[5], values[6]});
    // Taken for eight values, the number runConcur needs with slots 0UGSOEFR. A longer row needs a
    // further case here, because values after the eighth would not reach fill.
    default:
      return fill(t.text,
                  {values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]});
  }
}

// Gives the signedness as the text of a C flag, ready for the last parameter of the fixed-width
// runtime functions.
std::string sgn(bool is_signed) { return is_signed ? "1" : "0"; }

}  // namespace

// Returns the text of one C expression for p, with args already compiled to C expressions. Basic,
// Sys and Mut operations go through the template tables; the other kinds are assembled here, since
// their text depends on a width, a signedness, a representation or the number of arguments. Each
// branch returns or throws, so the order matters only inside a kind.
std::string Generator::cc_prim(const Span& span, const CorePrim& p, const std::vector<std::string>& args) {
  // It throws on every call and never yields a string. The return type is there so that the
  // branches below can write it as a return statement.
  auto unsupported = [&]() -> std::string { throw Backend_unsupported(span, "primitive " + Core::prim_name(p)); };
  // The counterpart of the check in instantiate for the branches that build their text by hand; it
  // names the primitive, as there is no template text to show.
  auto a = [&](size_t i) -> const std::string& {
    if (i >= args.size()) spike_fail("primitive " + Core::prim_name(p) + " given too few arguments");
    return args[i];
  };
  if (const auto* b = std::get_if<Prim::Basic>(&p)) {
    // These cases come before the table lookup because their text depends on the program or on
    // more than the arguments.
    switch (b->op) {
      case Op::catch_:
        // Both variants take the same four values, so only the function name depends on
        // uses_effects. The slots put Unit between the argument and the tags of Ok and Error.
        return instantiate({uses_effects ? "zorv_catch_m(%s,%s,%s,%s)" : "zorv_catch(%s,%s,%s,%s)", "0UOE"}, args);
      case Op::bracket:
        // Takes three arguments followed by Unit, and like catch it switches to the _m variant
        // when the program uses effects.
        return instantiate({uses_effects ? "zorv_bracket_m(%s,%s,%s,%s)" : "zorv_bracket(%s,%s,%s,%s)", "012U"}, args);
      case Op::claimEqual:
      case Op::claimShow:
        // The arguments of the claim are not part of the text, so they are not evaluated before
        // the panic.
        return fill(R"(zorv_panic(zorv_str("%s")))", {C_emit::c_string_lit(claim_text)});
      case Op::once:
        // Reaching this case means that an earlier lowering step let a once through; no C text is
        // produced for it here.
        spike_fail("Once_make routed to cc_prim \xe2\x80\x94 must lower via mkcomp_once (T4)");
      default:
        break;
    }
    if (const Template* t = op_row(b->op)) return instantiate(*t, args);
    return unsupported();  // renderScene, runUniverse and the loops
  }
  // Host operations are matched by name alone, so a name without a row in host_rows is refused at
  // compile time and not when the program runs.
  if (const auto* s = std::get_if<Prim::Sys>(&p)) {
    if (const Template* t = row_named(host_rows, s->name.view())) return instantiate(*t, args);
    return unsupported();
  }
  // Splits three ways: Mut becomes direct cell access, throw in a program without effects becomes
  // a plain runtime call, and the rest becomes a perform that a handler answers.
  if (const auto* e = std::get_if<Prim::Perform>(&p)) {
    // Tested before uses_effects, so the Mut operations compile in programs with and without
    // effects and never go through a handler.
    if (e->effect.view() == "Mut") {
      if (const Template* t = row_named(mut_rows, e->op.view())) return instantiate(*t, args);
      throw Backend_unsupported(span, "Mut op " + std::string(e->op.view()));
    }
    // Holds only without effects. When uses_effects is set, a throw takes the general path below
    // like the operations of other effects.
    if (e->effect.view() == "Throw" && e->op.view() == "throw" && !uses_effects)
      return fill("zorv_do_throw(%s)", {a(0)});
    // From here on the text relies on the effect machinery, so a program compiled without it is
    // refused.
    if (!uses_effects) return unsupported();
    const int n = static_cast<int>(args.size());
    // Answered on the spot, an operation without arguments shares one empty arguments array,
    // and one of one or two arguments has no array unless it becomes a node.
    // Each such site remembers the clause that answered it (ZORV_PERFORM_D*), and a site of an
    // operation that only one clause of the program answers calls that clause itself
    // (ZORV_PERFORM_K*, unit_direct_sites).
    if (n <= 2 && &p == answered_perform && sw.direct_clause_on) {
      // Effect and operation are joined because two effects may have operations of the same name.
      // For an effect A with operation f the key is A.f.
      const std::string key = std::string(e->effect.view()) + "." + std::string(e->op.view());
      // The number is the count of entries before the insertion, so the first operation gets 0 and
      // the next new one 1. A later site of the same operation finds the key and keeps the first
      // number, which makes its sites share one name.
      if (!direct_sites.find(key)) direct_sites.set(key, Direct_site{static_cast<int>(direct_sites.size()), n});
      const std::string k = fill("zorv_k%d", {num(direct_sites.find(key)->number)});
      // With two arguments x and y and number 0 the result is
      // ZORV_PERFORM_K2(zorv_k0_want,zorv_k0,"effect","op",x,y). The digit in the macro name must
      // agree with the number of arguments appended below.
      std::string out = fill(R"(ZORV_PERFORM_K%d(%s_want,%s,"%s","%s")",
                             {num(n), k, k, C_emit::c_string_lit(e->effect.view()), C_emit::c_string_lit(e->op.view())});
      // Each argument brings its own leading comma, so an operation without arguments closes right
      // after its name.
      for (const std::string& x : args) out += "," + x;
      return out + ")";
    }
    // Reached only when direct_clause_on is off, as the branch above has already returned
    // otherwise. The test compares addresses: p must be the very object that answered_perform
    // points to, and an equal copy would take the slower form.
    if (n == 0 && &p == answered_perform)
      return fill(R"(ZORV_PERFORM_D("%s","%s",ZORV_NOARGS))",
                  {C_emit::c_string_lit(e->effect.view()), C_emit::c_string_lit(e->op.view())});
    // The number of arguments is 1 or 2 here, since 0 has returned above, so the join is never
    // empty and the macro suffix is D1 or D2.
    if (n <= 2 && &p == answered_perform)
      return fill(R"(ZORV_PERFORM_D%d("%s","%s",%s))",
                  {num(n), C_emit::c_string_lit(e->effect.view()), C_emit::c_string_lit(e->op.view()),
                   join(args, ",")});
    // Builds an array cell with the length in f[0] and the elements from f[1] on, the layout that
    // getArr and lenArr read. Two arguments give an allocation of 3 fields, with f[0]=2 and the
    // arguments in f[1] and f[2].
    std::string arr = fill("({zorv _pa=zorv_alloc(TAG_ARR,%d);CELL(_pa)->f[0]=%d;", {num(n + 1), num(n)});
    // Each argument is stored by its own statement, which fixes their evaluation from left to
    // right; as parameters of one C call their order would be unspecified.
    for (int i = 0; i < n; ++i) arr += fill("CELL(_pa)->f[%d]=%s;", {num(i + 1), args[static_cast<size_t>(i)]});
    // The last expression is the value of the whole GNU statement expression, so the finished
    // array can stand as an argument in the calls below.
    arr += "_pa;})";
    // The one a statement binds may be answered at once by a state handler.
    if (&p == answered_perform)
      return fill(R"(ZORV_PERFORM_D("%s","%s",%s))",
                  {C_emit::c_string_lit(e->effect.view()), C_emit::c_string_lit(e->op.view()), arr});
    // The form for a perform that is not the answered one. It takes the array for any number of
    // arguments, including none, where the array holds only its length 0.
    return fill(R"(zorv_perform(ZORV_NAME("%s"),ZORV_NAME("%s"),%s))",
                {C_emit::c_string_lit(e->effect.view()), C_emit::c_string_lit(e->op.view()), arr});
  }
  // The representation chosen for the array decides which runtime function reads the list; both
  // need the tag of :: to walk it.
  if (const auto* r = std::get_if<Prim::ArrOfList>(&p))
    return fill(r->repr == ArrayRepr::Double ? "zorv_arrd_of_list(%s,%s)" : "zorv_arr_of_list(%s,%s)",
                {a(0), ctag_of("::")});
  // Width and signedness travel as runtime parameters, so one function serves all fixed-width
  // types.
  if (const auto* w = std::get_if<Prim::Wrap>(&p))
    return fill("zorv_fix_wrap(%s,%d,%d)", {a(0), num(w->width), sgn(w->is_signed)});
  // Adds no C of its own: the text of the argument is already the result.
  if (std::holds_alternative<Prim::Val>(p)) return a(0);
  if (const auto* c = std::get_if<Prim::Popcount>(&p)) {
    // The mask keeps only the low bits of the type. For width 8 it is 255, so a signed -1 counts
    // as 8 ones; without it the sign extension to 64 bits would give 64.
    if (c->width <= 62)
      return fill("MK_INT(__builtin_popcountll((uint64_t)(GET_INT(%s) & (((int64_t)1<<%d)-1))))", {a(0), num(c->width)});
    // Wider values are not read with GET_INT; the runtime function gets the value as it is,
    // together with the width.
    return fill("MK_INT(zorv_fix_popcount(%s,%d))", {a(0), num(c->width)});
  }
  if (const auto* c = std::get_if<Prim::Clz>(&p)) {
    const std::string w = num(c->width);
    // The builtin counts within 64 bits, so the surplus is subtracted: for width 8 and value 1 it
    // gives 63, minus 56 is 7. Zero is tested first because the builtin is undefined for it, and
    // yields the width.
    if (c->width <= 62)
      return fill(
          "({int64_t _v=GET_INT(%s)&(((int64_t)1<<%d)-1); MK_INT(_v? __builtin_clzll((uint64_t)_v)-(64-%d) : %d);})",
          {a(0), w, w, w});
    return fill("MK_INT(zorv_fix_clz(%s,%d))", {a(0), w});
  }
  if (const auto* c = std::get_if<Prim::Ctz>(&p)) {
    const std::string w = num(c->width);
    // For width 8 the value 8 gives 3, and 0 gives the width 8. The test for zero is needed
    // because the builtin has no defined result there. The operand is evaluated once, into _v,
    // although it is used twice.
    if (c->width <= 62)
      return fill("({int64_t _v=GET_INT(%s)&(((int64_t)1<<%d)-1); MK_INT(_v? __builtin_ctzll((uint64_t)_v) : %d);})",
                  {a(0), w, w});
    return fill("MK_INT(zorv_fix_ctz(%s,%d))", {a(0), w});
  }
  // The fixed-width arithmetic: narrow types on the immediate Int, wide ones on 64-bit patterns.
  auto binary = [&](auto kind, std::string_view op) {
    // The operator works on the plain integers and fix_wrap then brings the result back to the
    // type: in an unsigned 8-bit type, 200+100 hands it 300, which becomes 44.
    if (kind.width <= 32)
      return fill("MK_INT(%s)", {C_emit::fix_wrap(kind.is_signed, kind.width,
                                                  fill("GET_INT(%s)%sGET_INT(%s)", {a(0), op, a(1)}))});
    // Only the signedness goes to the boxing function, not the width, so this path treats the
    // operands as full 64-bit patterns.
    return fill("zorv_fix_box64(zorv_fix_pat64(%s)%szorv_fix_pat64(%s),%d)", {a(0), op, a(1), sgn(kind.is_signed)});
  };
  if (const auto* f = std::get_if<Prim::FixAdd>(&p)) return binary(*f, "+");
  if (const auto* f = std::get_if<Prim::FixSub>(&p)) return binary(*f, "-");
  if (const auto* f = std::get_if<Prim::FixMul>(&p)) return binary(*f, "*");
  if (const auto* f = std::get_if<Prim::FixAnd>(&p)) return binary(*f, "&");
  if (const auto* f = std::get_if<Prim::FixOr>(&p)) return binary(*f, "|");
  if (const auto* f = std::get_if<Prim::FixXor>(&p)) return binary(*f, "^");
  if (const auto* f = std::get_if<Prim::FixNeg>(&p)) {
    // The result needs wrapping too: in a signed 8-bit type the negation of -128 is 128, which is
    // outside the range and wraps back to -128.
    if (f->width <= 32) return fill("MK_INT(%s)", {C_emit::fix_wrap(f->is_signed, f->width, "-GET_INT(" + a(0) + ")")});
    // Subtracting from an unsigned zero wraps modulo 2^64, so the most negative 64-bit value has a
    // defined result; negating it as a signed integer would overflow.
    return fill("zorv_fix_box64((uint64_t)0-zorv_fix_pat64(%s),%d)", {a(0), sgn(f->is_signed)});
  }
  if (const auto* f = std::get_if<Prim::FixComplement>(&p)) {
    // The complement of a small unsigned value is negative as a plain integer: ~5 is -6, and
    // wrapping to unsigned 8 bits turns it into 250.
    if (f->width <= 32) return fill("MK_INT(%s)", {C_emit::fix_wrap(f->is_signed, f->width, "~GET_INT(" + a(0) + ")")});
    return fill("zorv_fix_box64(~zorv_fix_pat64(%s),%d)", {a(0), sgn(f->is_signed)});
  }
  auto runtime_call = [&](std::string_view fn, auto kind) {
    // Shifts, division and remainder have no inline form for narrow types; every width goes to the
    // runtime with its width and signedness as the last two parameters.
    return fill("%s(%s,%s,%d,%d)", {fn, a(0), a(1), num(kind.width), sgn(kind.is_signed)});
  };
  if (const auto* f = std::get_if<Prim::FixShl>(&p)) return runtime_call("zorv_fix_shl", *f);
  if (const auto* f = std::get_if<Prim::FixShr>(&p)) return runtime_call("zorv_fix_shr", *f);
  if (const auto* f = std::get_if<Prim::FixDiv>(&p)) return runtime_call("zorv_fix_div", *f);
  if (const auto* f = std::get_if<Prim::FixMod>(&p)) return runtime_call("zorv_fix_mod", *f);
  // Reached when p holds a kind that none of the branches above handles. A new primitive kind
  // needs its branch before this point.
  spike_fail("primitive without a template: " + Core::prim_name(p));
}

}  // namespace zorv::C_backend
