// c-runtime-unit --mem boehm|rc|lxr [--no-sum-unbox] [--rc-diag] [--unicode] [--catalog FILE]
//                [--strategy-text FILE] TEST.c
// Writes on standard output a C unit in the order of a generated program, around a
// hand-written test with its own main: the run-time error block (from data/errors/en.toml,
// or the given catalogue file), the strategy and shared texts as the generator patches
// them (diagnostic counters, and the printer's sum immediates unless --no-sum-unbox), small
// stub tables of constructors, and the test. The stubs stand in for what the
// generator writes: a tag enumeration, TAG_ARITY, CONS_NAME (and ZORV_NTAGS under lxr),
// the constructor singletons and what main sets up first (zorv_test_start), the printer's
// constructor type table, and a zorv_thunk_name that names the one thunk code a test
// registers. --unicode adds the Unicode
// tables (from the generator's table writer) and the Unicode lookups after the stubs.
//
// --strategy-text replaces the strategy text by a file's (a test entry for the anchor
// checks). A failure of the assembly is an internal error: its text on standard error and
// exit status 70. Built with the tests, not installed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "c_backend/c_anchors.h"
#include "c_backend/c_backend.h"
#include "c_backend/c_emit.h"
#include "c_backend/c_patches.h"
#include "c_backend/c_runtime.h"
#include "c_backend/unicode_tables.h"
#include "errors/catalog.h"
#include "multi_program.h"
#include "support/failure.h"
#include "support/text.h"

namespace c_runtime_unit_tool {

namespace {

using namespace zorv;

constexpr const char* stub_tables = R"(
/* ---- stub tables of the test harness ---- */
/* Bool, Unit, List a (Nil, ::), Pair a b, Box a, Tree a (Leaf, Node), Maybe a (Nothing,
   Just), T (E, Int :+ T), Stack (a second Nil, Push Int Stack), Result e a (Ok, Error),
   Reply a (Go, Stop), Fiber a (MkFiber) and Group (MkGroup). */
enum { CTAG_False, CTAG_True, CTAG_Unit, CTAG_Nil, CTAG_Cons, CTAG_Pair, CTAG_Box, CTAG_Leaf, CTAG_Node,
       CTAG_Nothing, CTAG_Just, CTAG_E, CTAG_Plus, CTAG_SNil, CTAG_Push, CTAG_Ok, CTAG_Error, CTAG_Go,
       CTAG_Stop, CTAG_MkFiber, CTAG_MkGroup };
const signed char TAG_ARITY[] = {0, 0, 0, 0, 2, 2, 1, 0, 3, 0, 1, 0, 2, 0, 2, 1, 1, 1, 0, 1, 1};
const char* CONS_NAME[] = {"False", "True", "Unit", "Nil", "::", "Pair", "Box", "Leaf", "Node", "Nothing", "Just",
                           "E", ":+", "Nil", "Push", "Ok", "Error", "Go", "Stop", "MkFiber", "MkGroup"};
#ifdef ZORV_LXR
const int ZORV_NTAGS = 21;
#endif
#define ZT_V(n) {0, n, 0, 0}
#define ZT_C(n) {n, 0, 0, 0}
static const TyD zt_a = ZT_V("a");
static const char* const zt_pa[] = {"a"};
static const char* const zt_pab[] = {"a", "b"};
static const TyD zf_cons[] = {ZT_V("a"), {"List", 0, &zt_a, 1}};
static const TyD zf_pair[] = {ZT_V("a"), ZT_V("b")};
static const TyD zf_a[] = {ZT_V("a")};
static const TyD zf_node[] = {{"Tree", 0, &zt_a, 1}, ZT_V("a"), {"Tree", 0, &zt_a, 1}};
static const TyD zf_plus[] = {ZT_C("Int"), ZT_C("T")};
static const TyD zf_push[] = {ZT_C("Int"), ZT_C("Stack")};
static const ConInfo zi_bool[] = {{"Bool", 0, 0, 0, 0}};
static const ConInfo zi_unit[] = {{"Unit", 0, 0, 0, 0}};
static const ConInfo zi_nil[] = {{"List", zt_pa, 1, 0, 0}, {"Stack", 0, 0, 0, 0}};
static const ConInfo zi_cons[] = {{"List", zt_pa, 1, zf_cons, 2}};
static const ConInfo zi_pair[] = {{"Pair", zt_pab, 2, zf_pair, 2}};
static const ConInfo zi_box[] = {{"Box", zt_pa, 1, zf_a, 1}};
static const ConInfo zi_leaf[] = {{"Tree", zt_pa, 1, 0, 0}};
static const ConInfo zi_node[] = {{"Tree", zt_pa, 1, zf_node, 3}};
static const ConInfo zi_nothing[] = {{"Maybe", zt_pa, 1, 0, 0}};
static const ConInfo zi_just[] = {{"Maybe", zt_pa, 1, zf_a, 1}};
static const ConInfo zi_e[] = {{"T", 0, 0, 0, 0}};
static const ConInfo zi_plus[] = {{"T", 0, 0, zf_plus, 2}};
static const ConInfo zi_push[] = {{"Stack", 0, 0, zf_push, 2}};
static const TyD zf_e[] = {ZT_V("e")};
static const TyD zf_fib[] = {ZT_C("Int")};
static const char* const zt_pea[] = {"e", "a"};
static const ConInfo zi_ok[] = {{"Result", zt_pea, 2, zf_a, 1}};
static const ConInfo zi_error[] = {{"Result", zt_pea, 2, zf_e, 1}};
static const ConInfo zi_go[] = {{"Reply", zt_pa, 1, zf_a, 1}};
static const ConInfo zi_stop[] = {{"Reply", zt_pa, 1, 0, 0}};
static const ConInfo zi_fib[] = {{"Fiber", zt_pa, 1, zf_fib, 1}};
static const ConInfo zi_grp[] = {{"Group", 0, 0, zf_fib, 1}};
const ConEnt ZORV_CONS[] = {{"False", zi_bool, 1}, {"True", zi_bool, 1}, {"Unit", zi_unit, 1}, {"Nil", zi_nil, 2},
                            {"::", zi_cons, 1}, {"Pair", zi_pair, 1}, {"Box", zi_box, 1}, {"Leaf", zi_leaf, 1},
                            {"Node", zi_node, 1}, {"Nothing", zi_nothing, 1}, {"Just", zi_just, 1}, {"E", zi_e, 1},
                            {":+", zi_plus, 1}, {"Push", zi_push, 1}, {"Ok", zi_ok, 1}, {"Error", zi_error, 1},
                            {"Go", zi_go, 1}, {"Stop", zi_stop, 1}, {"MkFiber", zi_fib, 1}, {"MkGroup", zi_grp, 1}};
const int ZORV_CONS_N = 20;
const char* const ZORV_LISTLIKE[] = {""};
const int ZORV_LISTLIKE_N = 0;
/* Kept with their stores even when a test reads none of them. */
__attribute__((used)) static zorv S_False, S_True, S_Unit, S_Nil, S_Leaf, S_Nothing, S_E, S_SNil, S_Stop;
/* The name of a thunk's definition: a test sets the one code pointer it names. */
static void* zorv_test_thunk_fp;
static const char* zorv_test_thunk_nm;
static const char* zorv_thunk_name(void* fp){ return fp && fp==zorv_test_thunk_fp ? zorv_test_thunk_nm : 0; }
#ifdef ZORV_SUM_MACROS
#define ZORV_TEST_SINGLETON(s, t) (s) = MK_SUM(t)
#else
#define ZORV_TEST_SINGLETON(s, t) do{ (s) = zorv_alloc((t), 0); ZORV_IMM(CELL(s)); }while(0)
#endif
/* What main does before the program runs. */
ZORV_UNUSED static void zorv_test_start(void){
#ifdef ZORV_BOEHM
  zorv_gc_init();
  if(!getenv("GC_FREE_SPACE_DIVISOR")) GC_set_free_space_divisor(1);
  if(getenv("ZORV_C_NO_ALLOC_FASTPATH")) zorv_no_alloc_fastpath = 1;
  mp_set_memory_functions(zorv_gmp_alloc, zorv_gmp_realloc, zorv_gmp_free);
#else
  if(getenv("ZORV_RC_STATS")) atexit(zorv_print_rc_stats);
#endif
#ifdef ZORV_LXR
  zorv_lxr_note_stack(__builtin_frame_address(0));
#endif
  if(getenv("ZORV_C_NO_THUNK_CLEAR")) zorv_no_thunk_clear = 1;
  ZORV_TEST_SINGLETON(S_False, CTAG_False);
  ZORV_TEST_SINGLETON(S_True, CTAG_True);
  ZORV_TEST_SINGLETON(S_Unit, CTAG_Unit);
  ZORV_TEST_SINGLETON(S_Nil, CTAG_Nil);
  ZORV_TEST_SINGLETON(S_Leaf, CTAG_Leaf);
  ZORV_TEST_SINGLETON(S_Nothing, CTAG_Nothing);
  ZORV_TEST_SINGLETON(S_E, CTAG_E);
  ZORV_TEST_SINGLETON(S_SNil, CTAG_SNil);
  ZORV_TEST_SINGLETON(S_Stop, CTAG_Stop);
  zorv_true = S_True;
  zorv_false = S_False;
}
/* ---- the test ---- */
)";

constexpr const char* husk_free = "static void zorv_husk_free(zorv v){ Cell* c=CELL(v); zorv_live--; ZORV_FREECELL(c, TAG_ARITY[c->tag]); }\n";

int usage() {
  std::cerr << "usage: c-runtime-unit --mem boehm|rc|lxr [--no-sum-unbox] [--rc-diag] [--unicode] [--catalog FILE] "
               "[--strategy-text FILE] TEST.c\n";
  return 2;
}

int run(int argc, char** argv) {
  std::string mem = "boehm", test_path, catalog_path, strategy_path;
  bool sum_unbox = true, rc_diag = false, unicode = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--mem" && i + 1 < argc) mem = argv[++i];
    else if (a == "--no-sum-unbox") sum_unbox = false;
    else if (a == "--rc-diag") rc_diag = true;
    else if (a == "--unicode") unicode = true;
    else if (a == "--catalog" && i + 1 < argc) catalog_path = argv[++i];
    else if (a == "--strategy-text" && i + 1 < argc) strategy_path = argv[++i];
    else if (!a.empty() && a[0] != '-' && test_path.empty()) test_path = a;
    else return usage();
  }
  if (test_path.empty() || (mem != "boehm" && mem != "rc" && mem != "lxr")) return usage();
  bool rc = mem != "boehm", lxr = mem == "lxr";
  rc_diag = rc_diag && mem == "rc";

  auto catalog = catalog_path.empty() ? errors::Catalog::load(errors::Locale::En)
                                      : errors::Catalog::load_from_file(catalog_path);
  if (!catalog.ok()) {
    std::cerr << "c-runtime-unit: " << catalog.error() << "\n";
    return 2;
  }
  std::optional<std::string> test = Text::read_file(test_path);
  if (!test) {
    std::cerr << "c-runtime-unit: cannot read " << test_path << "\n";
    return 2;
  }
  std::string strategy;
  if (strategy_path.empty()) {
    strategy = C_runtime::runtime(rc, lxr, sum_unbox);
  } else {
    std::optional<std::string> text = Text::read_file(strategy_path);
    if (!text) {
      std::cerr << "c-runtime-unit: cannot read " << strategy_path << "\n";
      return 2;
    }
    strategy = sum_unbox ? C_runtime::apply_sum_unbox(rc, *text) : *text;
  }
  C_backend::Patch_set patches;
  patches.rc_mode = rc;
  patches.rc_diag = rc_diag;
  patches.sum_unbox = sum_unbox;
  strategy = C_backend::patch_strategy_text(patches, std::move(strategy));
  bool husks = test->find("zorv_husk_free") != std::string::npos;

  std::string unit = C_emit::c_runtime_error_defs(catalog.value());
  unit += strategy;
  if (rc_diag) unit += C_runtime::rc_diag_text();
  if (husks && rc) unit += husk_free;
  if (husks && rc_diag) unit += C_runtime::husk_diag_shim();
  std::string shared = C_backend::patch_shared_text(patches, std::string(C_show::show_runtime()));
  unit += shared;
  // The force wrappers need the forcing functions of the shared text.
  if (rc_diag && shared.find("zorv_force_slow") != std::string::npos) unit += C_runtime::force_diag_shims();
  unit += stub_tables;
  if (unicode) {
    unit += C_backend::unicode_tables();
    unit += C_runtime::unicode_text();
  }
  unit += *test;
  std::fwrite(unit.data(), 1, unit.size(), stdout);
  return 0;
}

}  // namespace

ZORV_TOOL_MAIN("c-runtime-unit", argc, argv) {
  try {
    return run(argc, argv);
  } catch (const zorv::InternalError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zorv: internal compiler error: %s\n", e.what());
    return 70;
  } catch (const zorv::C_backend::Backend_ice& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zorv: internal compiler error: %s\n", e.what());
    return 70;
  }
}

}  // namespace c_runtime_unit_tool
