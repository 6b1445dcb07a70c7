/*
 * Builds, on first request, the ordered list that pairs each Prelude key with its Core primitive.
 * Keys from the two plain name lists go through a rename step and a lookup by printed name; host
 * operations and fixed-width entries are constructed directly from their own data. The finished
 * list is kept in a function-local static that later calls share.
 */
#include "loader/prim_table.h"

#include "support/failure.h"

namespace zorv::Cli {

namespace cli_prim_table_detail {

// Keys whose primitive prints under another name.
constexpr std::pair<const char*, const char*> renamed[] = {
    {"intDiv", "/"},      {"intMod", "mod"},        {"intAdd", "+"},          {"intSub", "-"},
    {"intMul", "*"},      {"intNeg", "negate"},     {"intEq", "=="},          {"intNe", "/="},
    {"intLt", "<"},       {"intLe", "<="},          {"natToInt", "toInt"},    {"intToNat", "toNat"},
    {"castDouble", "parseDouble"}, {"parseInt", "readInt"}, {"parseDouble", "readDouble"},
    {"chrOrd", "ord"},    {"chrChr", "chr"},        {"catchThrow", "catch"},
};

// Each key here must resolve through primitive_named, either as itself or through `renamed`; one
// that does not stops the whole table from being built.
constexpr const char* first_primitives[] = {
    "intDiv", "intMod", "intAdd", "intSub", "intMul", "intNeg", "intEq", "intNe", "intCmp", "intLt", "intLe",
    "natAdd", "natMul", "natDiv", "natMod", "natEq", "natCmp", "natLt", "natLe", "chrLt", "chrLe", "natToInt",
    "intToNat", "dblAdd", "dblSub", "dblMul", "dblDiv", "dblNeg", "dblPow", "dblSqrt", "dblExp", "dblLn",
    "dblSin", "dblCos", "dblTan", "dblEq", "dblNe", "dblCmp", "toDouble", "ratToDouble", "round", "floor",
    "ceiling", "truncate", "strLength", "strIsEmpty", "strHead", "strTail", "strCons", "strAppend", "strEq",
    "strCmp", "strToList", "strFromList", "showInt", "showDouble", "castDouble", "parseInt", "parseDouble",
    "doubleShortest", "chrEq", "chrCmp", "chrOrd", "chrChr", "chrToUpper", "chrToLower", "chrIsAlpha",
    "chrIsDigit", "uClassMem", "uClassId", "randNext", "printLine", "putStr", "readLine", "getArgs",
    "clockMillis", "renderScene", "runUniverse"};

// The Prelude's keys of the host operations, with the operation's own name and arity.
struct System_entry {
  const char* key;
  // Carried into Prim::Sys as a Sym without a lookup by printed name, so the check in
  // primitive_named does not cover its spelling.
  const char* op;
  int arity;
};
constexpr System_entry system_ops[] = {
    {"fsReadFile", "readFile", 1},         {"fsWriteFile", "writeFile", 2},
    {"fsAppendFile", "appendFile", 2},     {"fsExists", "exists", 1},
    {"fsIsFile", "isFile", 1},             {"fsIsDir", "isDir", 1},
    {"fsListDir", "listDir", 1},           {"fsCreateDir", "createDir", 1},
    {"fsCreateDirAll", "createDirAll", 1}, {"fsRemoveFile", "removeFile", 1},
    {"fsRemoveDir", "removeDir", 1},       {"fsRemoveDirAll", "removeDirAll", 1},
    {"fsRename", "rename", 2},             {"fsCopyFile", "copyFile", 2},
    {"fsFileSize", "fileSize", 1},         {"bytesReadFile", "readBytes", 1},
    {"bytesWriteFile", "writeBytes", 2},   {"sysLookupEnv", "lookupEnv", 1},
    {"sysCurrentDir", "currentDir", 0},    {"sysHomeDir", "homeDir", 0},
    {"sysSleep", "sleep", 1},              {"sysExit", "exit", 1},
    {"nowUnixNanos", "nowUnixNanos", 0},   {"monotonicNanos", "monotonicNanos", 0},
    {"sysMkTempFile", "mkTempFile", 0},    {"sysMkTempDir", "mkTempDir", 0},
    {"sysRun", "runProcess", 2},           {"sysOpenFile", "openFile", 2},
    {"sysHGetLine", "hGetLine", 1},        {"sysHPutStr", "hPutStr", 2},
    {"sysHClose", "hClose", 1},            {"sysPure", "pure", 1}};

constexpr const char* later_primitives[] = {
    "catchThrow", "runMut",  "forList",    "runConcur", "bracket", "concurCancel", "arrOfList",
    "arrToList",  "arrLookup", "arrLen",   "marrLen",   "panic",   "claimEqual",   "claimShow",
    "intAnd",     "intOr",   "intXor",     "intComplement", "intShiftL", "intShiftR"};

// A key absent from `renamed` is looked up unchanged, as "natAdd" is. An unknown printed name
// throws, so no partial table is ever returned.
CorePrim primitive_named(std::string_view key) {
  std::string_view printed = key;
  // The comparison is with the original key, not with `printed`, so renames do not chain:
  // "castDouble" gives "parseDouble" and stays there, although "parseDouble" as a key gives
  // "readDouble".
  for (const auto& [from, to] : renamed)
    if (key == from) printed = to;
  auto op = Core::prim_op_of_name(printed);
  if (!op) throw InternalError("primitive table: no primitive prints as " + std::string(printed));
  return Core::prim(*op);
}

std::vector<std::pair<std::string, CorePrim>> build() {
  std::vector<std::pair<std::string, CorePrim>> t;
  // Matches 78 + 32 + 20 + 40 entries and only spares reallocation; a longer table would still
  // grow.
  t.reserve(170);
  for (const char* k : first_primitives) t.emplace_back(k, primitive_named(k));
  for (const auto& s : system_ops) t.emplace_back(s.key, Prim::Sys{Sym(s.op), s.arity});
  for (const char* k : later_primitives) t.emplace_back(k, primitive_named(k));
  // Two signednesses, four widths and five operations give 40 entries, the signed ones first.
  for (bool is_signed : {true, false})
    for (int width : {8, 16, 32, 64}) {
      // For a signed width of 8 the suffix is "Int8", giving "wrapInt8" through "ctzInt8";
      // unsigned gives "Word8". The key and the primitive's fields come from the same two loop
      // variables, so they agree.
      std::string suffix = (is_signed ? "Int" : "Word") + std::to_string(width);
      t.emplace_back("wrap" + suffix, Prim::Wrap{is_signed, width});
      t.emplace_back("val" + suffix, Prim::Val{is_signed, width});
      t.emplace_back("popcount" + suffix, Prim::Popcount{is_signed, width});
      t.emplace_back("clz" + suffix, Prim::Clz{is_signed, width});
      t.emplace_back("ctz" + suffix, Prim::Ctz{is_signed, width});
    }
  return t;
}

}  // namespace cli_prim_table_detail

const std::vector<std::pair<std::string, CorePrim>>& primitive_table() {
  // Initialised by the first call, with concurrent callers waiting for it. If build throws, the
  // static stays uninitialised and the next call tries again. The returned reference stays valid
  // until static destruction at exit.
  static const auto table = cli_prim_table_detail::build();
  return table;
}

}  // namespace zorv::Cli
