// The C generator's frame: switch dependencies, the name supply and template filler, the
// runtime patches (each operation, and every patch set compiled by gcc), constructor
// registration, packed constructors, suspended values, and main's line per result mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "c_backend/c_anchors.h"
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "c_backend/c_runtime.h"
#include "core/con_key.h"
#include "c_gen_support.h"

namespace zorv::C_backend {
namespace {

using namespace gen_test;

// The names of the flags that are off.
std::string off_flags(const Switches& s) {
  // The expected strings in SwitchDependencies depend on the order of this table, since names come
  // out in table order whatever order the variables were set in. Moving a row or adding a flag
  // that is off in some case changes those strings.
  const std::pair<const char*, bool> flags[] = {
      {"rc", s.rc_mode},
      {"lxr", s.lxr_mode},
      {"trmc", s.trmc_on},
      {"builder_trmc", s.builder_trmc_on},
      {"lazyspec", s.lazyspec_on},
      {"native_loops", s.native_loops_on},
      {"raw_loops", s.raw_loops_on},
      {"guard_memo", s.guard_memo_on},
      {"arr_imm_guard", s.arr_imm_guard_on},
      {"boolcond_version", s.boolcond_version_on},
      {"fix_lane", s.fix_lane_on},
      {"lane_borrow_arg", s.lane_borrow_arg_on},
      {"rc_bool_scrut_elide", s.rc_bool_scrut_elide_on},
      {"rc_bool_cell_elide", s.rc_bool_cell_elide_on},
      {"match_tree", s.match_tree_on},
      {"sum_unbox", s.sum_unbox_on},
      {"enum_field_unbox", s.enum_field_unbox_on},
      {"reuse_ext", s.reuse_ext_on},
      {"reuse_letrec_move", s.reuse_letrec_move_on},
      {"husk_cross", s.husk_cross_on},
      {"claim_argsite", s.claim_argsite_on},
      {"lazycons", s.lazycons_on},
      {"rc_diag", s.rc_diag_on},
      {"dec_inline", s.dec_inline_on},
      {"rc_drop_elide", s.rc_drop_elide_on},
      {"whnf_elide", s.whnf_elide_on},
      {"operand_force_elide", s.operand_force_elide_on},
      {"run_case", s.run_case_on},
      {"bool_cond", s.bool_cond_on},
      {"state_handlers", s.state_handlers_on},
      {"tail_block", s.tail_block_on},
      {"tail_resume", s.tail_resume_on},
      {"direct_clause", s.direct_clause_on},
  };
  std::string out;
  // A space goes in only once the string holds a name, so the result has neither a leading nor a
  // trailing blank and can be compared with a plain literal.
  for (const auto& [name, on] : flags)
    if (!on) out += (out.empty() ? "" : " ") + std::string(name);
  return out;
}

// Each case reads the switches from a known environment and compares the whole set of disabled
// flags, so a switch that wrongly drags another one down fails as clearly as one that has no
// effect.
TEST(C_gen, SwitchDependencies) {
  // The flags that are off with nothing set. Selecting rc turns on all of these but lxr and
  // rc_diag; selecting lxr leaves rc_diag and dec_inline off, and the rc flag itself is on under
  // lxr too.
  const std::string boehm_off =
      "rc lxr builder_trmc rc_bool_scrut_elide rc_bool_cell_elide reuse_ext reuse_letrec_move husk_cross "
      "claim_argsite rc_diag dec_inline rc_drop_elide";
  // The dependencies run one way: without lazycons, lazyspec goes off as well, but switching off
  // lazyspec leaves lazycons on. In the same way raw_loops takes guard_memo, arr_imm_guard and
  // boolcond_version with it, while arr_imm_guard takes only boolcond_version.
  struct Case {
    // An optional value keeps apart a variable that is absent and one set to the empty string; for
    // the ZORV_C_NO_ switches the empty string still counts as present.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string off;
  } cases[] = {
      {{}, boehm_off},
      // Only the exact words select reference counting.
      {{{"ZORV_C_MEM", "RC"}}, boehm_off},
      {{{"ZORV_C_MEM", ""}}, boehm_off},
      {{{"ZORV_C_MEM", "rc"}}, "lxr rc_diag"},
      {{{"ZORV_C_MEM", "lxr"}}, "rc_diag dec_inline"},
      // Under boehm the rc switches change nothing; the single-function loops are on there too.
      {{{"ZORV_C_NO_BUILDER_TRMC", "1"}, {"ZORV_C_RC_DIAG", "1"}}, boehm_off},
      {{{"ZORV_C_NO_TRMC", "1"}}, "rc lxr trmc builder_trmc rc_bool_scrut_elide rc_bool_cell_elide reuse_ext "
                                  "reuse_letrec_move husk_cross claim_argsite rc_diag dec_inline rc_drop_elide"},
      {{{"ZORV_C_MEM", "rc"}, {"ZORV_C_NO_TRMC", ""}}, "lxr trmc builder_trmc rc_diag"},
      {{{"ZORV_C_MEM", "rc"}, {"ZORV_C_NO_BUILDER_TRMC", "0"}}, "lxr builder_trmc rc_diag"},
      // Presence alone counts, "0" included.
      {{{"ZORV_C_NO_RAW_LOOPS", "0"}}, "rc lxr builder_trmc raw_loops guard_memo "
                                       "arr_imm_guard boolcond_version rc_bool_scrut_elide rc_bool_cell_elide "
                                       "reuse_ext reuse_letrec_move husk_cross claim_argsite rc_diag dec_inline "
                                       "rc_drop_elide"},
      {{{"ZORV_C_MEM", "rc"}, {"ZORV_C_NO_NATIVE_LOOPS", "1"}},
       "lxr native_loops raw_loops guard_memo arr_imm_guard boolcond_version rc_diag"},
      {{{"ZORV_C_MEM", "rc"}, {"ZORV_C_NO_ARR_IMM_GUARD", "1"}}, "lxr arr_imm_guard boolcond_version rc_diag"},
      {{{"ZORV_C_MEM", "rc"}, {"ZORV_NO_FIX64", "1"}}, "lxr fix_lane rc_diag"},
      {{{"ZORV_C_MEM", "rc"}, {"ZORV_C_RC_DIAG", ""}}, "lxr dec_inline"},
      {{{"ZORV_C_MEM", "lxr"}, {"ZORV_C_RC_DIAG", "1"}}, "rc_diag dec_inline"},
      {{{"ZORV_C_MEM", "rc"}, {"ZORV_C_NO_REUSE_EXT", "1"}},
       "lxr reuse_ext reuse_letrec_move husk_cross claim_argsite rc_diag"},
      {{{"ZORV_C_MEM", "rc"}, {"ZORV_C_NO_WHNF_ELIDE", "1"}}, "lxr rc_diag whnf_elide operand_force_elide"},
      {{{"ZORV_C_MEM", "rc"}, {"ZORV_C_NO_LAZYCONS", "1"}}, "lxr lazyspec lazycons rc_diag"},
      {{{"ZORV_C_MEM", "rc"}, {"ZORV_C_NO_LAZYSPEC", "1"}}, "lxr lazyspec rc_diag"},
      {{{"ZORV_C_MEM", "rc"}, {"ZORV_C_NO_BOOL_COND", "1"}}, "lxr rc_diag bool_cond"},
      // The tail-block run, tail-resumptive clauses and the sites calling a clause's direct
      // form stand on the state handlers' frames.
      {{{"ZORV_C_MEM", "rc"}, {"ZORV_C_NO_STATE_HANDLERS", "1"}},
       "lxr rc_diag state_handlers tail_block tail_resume direct_clause"},
      {{{"ZORV_C_MEM", "rc"}, {"ZORV_C_NO_TAIL_RESUME", "1"}}, "lxr rc_diag tail_resume"},
      {{{"ZORV_C_MEM", "rc"}, {"ZORV_C_NO_DIRECT_CLAUSE", "1"}}, "lxr rc_diag direct_clause"},
  };
  for (const Case& c : cases) {
    // The clearing scope has to come before the setting one, otherwise it would wipe the case's
    // own variables. Without it, switches in the shell that runs the tests would leak into the
    // result.
    Env_scope clear(all_unset());
    Env_scope set(c.env);
    // The message names only the first variable of the case, so for the rc cases it shows
    // ZORV_C_MEM; the differing flag names in the two strings tell which case failed.
    EXPECT_EQ(off_flags(Switches::read()), c.off) << (c.env.empty() ? "" : c.env[0].first);
  }
  // no_mimalloc has no row in off_flags and is therefore checked on its own. The value "0" turns
  // it on, as presence alone decides here as well.
  Env_scope clear(all_unset());
  Env_scope set(Vars{{"ZORV_C_NO_MIMALLOC", "0"}});
  EXPECT_TRUE(Switches::read().no_mimalloc);
}

// Both %s and %d take the next value as text, and %% gives one percent sign without using a value.
TEST(C_gen, FillCountsSlots) {
  EXPECT_EQ(fill("a %s b %d %%", {"x", "7"}), "a x b 7 %");
  // The template has two slots, so one value is too few and three are too many; both must fail
  // rather than leave a slot open or drop a value.
  for (auto values : {std::initializer_list<std::string_view>{"x"}, {"x", "y", "z"}}) {
    try {
      fill("%s=%d", values);
      // Reached only if fill returns normally; without it a missing exception would let the test
      // pass.
      ADD_FAILURE() << "no failure";
    } catch (const Backend_ice& e) {
      // The failure text has to quote the template, which is what lets a maintainer find the call
      // that filled it wrongly.
      EXPECT_NE(std::string(e.text).find("%s=%d"), std::string::npos);
    }
  }
}

// Temporaries and labels draw from one counter, so the sequence runs _t1, _L2, _L3, _t4, while
// lifted functions count separately from 1. The second pass gets the same names from a new
// generator, which shows that the counters belong to the object and that output does not depend on
// earlier generators.
TEST(C_gen, NameSupplySharesOneCounterAndStartsAgainPerGenerator) {
  errors::Catalog cat = catalog();
  for (int run = 0; run < 2; ++run) {
    Generator g(nullptr, std::nullopt, cat);
    EXPECT_EQ(g.fresh(), "_t1");
    EXPECT_EQ(g.fresh_label(), "_L2");
    EXPECT_EQ(g.fresh_label(), "_L3");
    EXPECT_EQ(g.fresh(), "_t4");
    EXPECT_EQ(g.fresh_lam(), "o__lam1");
  }
  Generator g(nullptr, std::nullopt, cat);
  // The flag is set to true first so that the final check can tell a restored value from one left
  // off by the guard.
  g.bool_cond_on = true;
  try {
    // The guard turns the native condition route off for its own lifetime. Leaving by exception
    // must restore the old value too, hence the throw while the guard is alive.
    Generator::Bool_cond_off off(g);
    EXPECT_FALSE(g.bool_cond());
    throw Backend_ice("x");
  } catch (const Backend_ice&) {
  }
  EXPECT_TRUE(g.bool_cond());
}

// ---- patches -----------------------------------------------------------------------------

TEST(C_gen, PatchOperations) {
  // The first argument chooses the side: false inserts before the anchor and true after it. Only
  // the first hit is touched, so in xAByAB the second AB stays as it was.
  EXPECT_EQ(diag_splice(false, "AB", "<", "xAByAB"), "x<AByAB");
  EXPECT_EQ(diag_splice(true, "AB", ">", "xAByAB"), "xAB>yAB");
  EXPECT_EQ(diag_splice(true, "AB", ">", "xAB"), "xAB>");  // the anchor ends the text
  // A repeated anchor is accepted here and only its first hit is replaced, ABAB giving -AB.
  // su_replace is stricter: it fails unless the anchor occurs exactly once.
  EXPECT_EQ(lz_replace("AB", "-", "ABAB"), "-AB");
  EXPECT_EQ(su_replace("l", "AB", "-", "xABy"), "x-y");
  // The text comes first and the anchor second, the reverse of the splice functions. An anchor
  // longer than the text gives npos and must not read past the end.
  EXPECT_EQ(anchor_find("A", "AB"), std::string_view::npos);
  // A missing anchor is an internal failure naming the patch and the anchor, so a change in the
  // runtime text cannot silently drop a patch.
  EXPECT_EQ(ice_text([] { diag_splice(true, "ABC", "", "AB"); }), "rc-diag splice: anchor not found: ABC");
  EXPECT_EQ(ice_text([] { lz_replace("Q", "", "AB"); }), "lazycons replace: anchor not found: Q");
  EXPECT_EQ(ice_text([] { dec_inline(false, "int x;"); }),
            "dec-inline replace: anchor not found: static void zorv_dec(zorv v){");
  // Two hits are refused as well as none, because a patch applied to the first of two places would
  // leave the other in the old form.
  EXPECT_EQ(ice_text([] { su_replace("con-helpers", "AB", "-", "ABAB"); }),
            "sum-unbox T1 printer: anchor \"con-helpers\" expected exactly 1 hit, found 2");
  EXPECT_EQ(ice_text([] { su_replace("con-helpers", "AB", "-", "x"); }),
            "sum-unbox T1 printer: anchor \"con-helpers\" expected exactly 1 hit, found 0");
  // A runtime text holding an anchor twice stops the packed printer patch.
  std::string shared(C_show::show_runtime());
  // Appending the declaration makes the count two, which also shows that the unmodified runtime
  // holds it once, as the patch demands.
  shared += C_anchors::printer_cons_name_decl;
  Patch_set packed;
  packed.packed = true;
  EXPECT_EQ(ice_text([&] { patch_shared_text(packed, shared); }),
            "T4 show: anchor \"t4-extern\" expected exactly 1 hit, found 2");
}

// The patch splits the release in two: an inline front that handles the frequent cases, and the
// former body under the name zorv_dec_slow. The counts of 0 and 1 show that the old head is gone
// and that each new piece went in once.
TEST(C_gen, InlineReleaseKeepsTheOldBodyAsTheSlowPath) {
  std::string text = dec_inline(true, C_runtime::rc_text());
  EXPECT_EQ(C_runtime::count_occurrences(text, C_anchors::dec_head), 0);
  // The order of the tests matters: values with bit 0 or bit 1 set, and zero, return before
  // CELL(v) is read, so the count is loaded only from a real cell.
  EXPECT_EQ(C_runtime::count_occurrences(text, "static inline void zorv_dec(zorv v){\n"
                                               "  if(__builtin_expect((int64_t)(v)&1, 1)) return;\n"
                                               "  if(__builtin_expect(((int64_t)(v)&2) || !v, 0)) return;\n"
                                               "  Cell* c=CELL(v);\n  int64_t rc=c->rc;\n"),
            1);
  // The slow function keeps its own heap and null test, so it does not rely on having been entered
  // through the inline front.
  EXPECT_EQ(C_runtime::count_occurrences(text, "}\nstatic void zorv_dec_slow(zorv v){\n  if(!IS_HEAP(v) || !v) return;"),
            1);
  EXPECT_EQ(C_runtime::count_occurrences(dec_inline(false, C_runtime::rc_text()), "  if(!IS_HEAP(v) || !v) return;\n  Cell* c=CELL(v);\n  int64_t rc"), 1);
}

// With all patches requested at once the boehm strategy text must come back byte for byte.
TEST(C_gen, BoehmTakesOnlySharedPatches) {
  Patch_set all;
  all.rc_diag = all.dec_inline = all.lazy_band = all.sum_unbox = all.packed = true;
  std::string boehm(C_runtime::boehm_text());
  EXPECT_EQ(patch_strategy_text(all, boehm), boehm);
}

// Under lxr neither the diagnostic counters nor the inline release apply, even with
// ZORV_C_RC_DIAG set, while the lazy band's arms of the strategy text do.
TEST(C_gen, LxrTakesTheLazyBandOnly) {
  errors::Catalog cat = catalog();
  Generator g(nullptr, std::nullopt, cat);
  {
    // The inner block ends the environment scopes as soon as the switches are read; everything
    // after it works from the copy in g.sw.
    Env_scope clear(all_unset());
    Env_scope set(Vars{{"ZORV_C_MEM", "lxr"}, {"ZORV_C_RC_DIAG", "1"}});
    g.sw = Switches::read();
  }
  // Registration walks the entry expression, so it needs one even here; the literal 0 brings in no
  // constructors of its own.
  g.entry_expr = int_lit(0);
  g.register_constructors();
  const Patch_set p = g.patch_set();
  EXPECT_TRUE(p.lazy_band);
  EXPECT_FALSE(p.rc_diag || p.dec_inline);
  const std::string text = patch_strategy_text(p, C_runtime::runtime(true, true, true));
  // This line and the next look for two separate places that differ in spacing around the
  // operator, so the blanks in the search strings are significant.
  EXPECT_EQ(C_runtime::count_occurrences(text, "if(c->tag==TAG_THUNK){ long nc"), 1);
  EXPECT_EQ(C_runtime::count_occurrences(text, "if(c->tag == TAG_THUNK){ long nc = "), 1);
  EXPECT_EQ(C_runtime::count_occurrences(text, "else if(t == TAG_THUNK) bytes"), 1);
  // Zero hits for the counter name and for the slow release show that the two excluded patches
  // left no trace in the text, beyond their flags being false.
  EXPECT_EQ(C_runtime::count_occurrences(text, "zorv_diag_alloc_total"), 0);
  EXPECT_EQ(C_runtime::count_occurrences(text, "zorv_dec_slow"), 0);
}

// A small data environment: Color (three constructors) and Shape with a packed Circle.
TEST(C_gen, EveryPatchSetCompiles) {
  // Generates one unit for each permitted combination of strategy and patches and has gcc check it
  // with warnings as errors, so patches that fit alone but clash together are found.
  errors::Catalog cat = catalog();
  DataEnv env = shapes();
  const std::string file = ::testing::TempDir() + "c_gen_patch_unit.c";
  int units = 0;
  for (const std::string mem : {"boehm", "rc", "lxr"})
    for (int bits = 0; bits < 16; ++bits) {
      // Each bit of the counter is one patch: bits = 5 means sum unboxing and packing on, the lazy
      // band and diagnostics off.
      const bool sum = bits & 1, lazy = bits & 2, packed = bits & 4, diag = bits & 8;
      // The diagnostic counters belong to rc, so boehm and lxr skip bits 8 to 15 and contribute 8
      // units each, while rc contributes all 16.
      if (diag && mem != "rc") continue;
      Generator g(&env, Core::ty(Ty::Comp{CoreEffectRow{}, Core::ty_named(Sym("Unit"))}), cat);
      set_strategy(g, mem);
      g.sw.sum_unbox_on = sum;
      g.sw.lazycons_on = lazy;
      g.sw.enum_field_unbox_on = packed;
      g.sw.rc_diag_on = diag;
      // Diagnostics and the inline release exclude each other, as they do when the switches are
      // read from the environment, so the test never asks for both.
      g.sw.dec_inline_on = mem == "rc" && !diag;
      // The order matters: the switches decide what the tables contain, and registration then uses
      // the tables to reserve a run of tags for each packed constructor.
      g.fill_representation_tables();
      g.entry_expr = con("Shape,Circle", {con("Color,Green"), int_lit(1)});
      g.register_constructors();
      // Shape,Circle is the one constructor here that can be packed. Checking the table keeps the
      // packed half of the combinations from quietly testing the unpacked form.
      ASSERT_EQ(g.packed_cons.size(), packed ? 1u : 0u);
      std::string unit = test_unit(g);
      std::ofstream(file) << unit;
      // With -fsyntax-only no object file is left behind; stderr is joined to stdout because popen
      // reads only the latter.
      std::string cmd = "gcc -std=gnu11 -fsyntax-only -Wall -Wextra -Werror " + file + " 2>&1";
      FILE* p = popen(cmd.c_str(), "r");
      ASSERT_NE(p, nullptr);
      std::string diagnostics;
      char buf[4096];
      while (size_t n = fread(buf, 1, sizeof buf, p)) diagnostics.append(buf, n);
      // pclose gives the compiler's exit status, so it is called after the loop has read the
      // output to its end.
      EXPECT_EQ(pclose(p), 0) << mem << " sum=" << sum << " lazy=" << lazy << " packed=" << packed << " diag=" << diag
                              << "\n"
                              << diagnostics.substr(0, 3000);
      ++units;
    }
  // 8 for boehm, 16 for rc and 8 for lxr. The total guards against a changed skip condition that
  // would leave combinations out unnoticed.
  EXPECT_EQ(units, 32);
  std::remove(file.c_str());
}

// The frame around a hand-written entry, compiled and run: a list holding a packed cell
// and a single-Int constructor prints through the patched printer as the interpreter
// prints it, with main's singletons and its typed-printer line, under each strategy.
TEST(C_gen, FrameUnitsRunAndPrint) {
  // The compile check above says nothing about printing; here the units are linked and run, and
  // each strategy must print the same line for the same value, with sum unboxing on and off.
  errors::Catalog cat = catalog();
  DataEnv env = shapes();
  const std::string dir = ::testing::TempDir();
  for (const std::string mem : {"boehm", "rc", "lxr"})
    for (bool sum : {true, false}) {
      Generator g(&env, std::nullopt, cat);
      set_strategy(g, mem);
      g.sw.sum_unbox_on = sum;
      g.fill_representation_tables();
      // This expression only gets Circle and the colours registered so that their tags and
      // singletons exist; the value that is printed is the handwritten list below.
      g.entry_expr = con("Shape,Circle", {con("Color,Green"), int_lit(1)});
      g.register_constructors();
      std::string unit = test_unit(g);
      // Just 3 has two representations: an immediate carrying 3 as its payload when sums are
      // unboxed, otherwise a cell with one field. The printer has to show both as Just 3.
      const std::string just =
          sum ? "MK_SUM_PAY(CTAG_Just,3)" : "({zorv _k=zorv_alloc(CTAG_Just,1); CELL(_k)->f[0]=MK_INT(3); _k;})";
      // The tag for index 1 already says Green, so the Circle cell has a single field, the number
      // 4. The list is built from its end: _t holds Just 3 and Nil, then _l puts the Circle in
      // front.
      const std::string entry =
          "({ zorv _c=zorv_alloc(" + g.ctag_comb(Sym("Shape,Circle"), 1) + ",1); CELL(_c)->f[0]=MK_INT(4); "
          "zorv _t=zorv_alloc(CTAG__3a_3a,2); CELL(_t)->f[0]=" + just + "; CELL(_t)->f[1]=S_Nil; "
          "zorv _l=zorv_alloc(CTAG__3a_3a,2); CELL(_l)->f[0]=_c; CELL(_l)->f[1]=_t; _l; })";
      // test_unit's zorv_run returns S_Unit: give it the list instead.
      const std::string run_line = "static zorv zorv_run(void){ return S_Unit; }\n";
      const size_t at = unit.find(run_line);
      // Stops here if the frame's text has changed, since replace on a position of npos would
      // throw out of range instead of giving a readable failure.
      ASSERT_NE(at, std::string::npos);
      unit.replace(at, run_line.size(), "static zorv zorv_run(void){ return " + entry + "; }\n");
      const std::string base = dir + "c_gen_frame_" + mem;
      std::ofstream(base + ".c") << unit;
      // Only boehm links the collector; the other two are built without mimalloc so that the test
      // does not depend on that library.
      const std::string libs = mem == "boehm" ? "-lgc -lgmp -lm" : "-DZORV_C_NO_MIMALLOC=1 -lgmp -lm";
      int status = 0;
      std::string diagnostics =
          run_command("gcc -std=gnu11 -O0 -w " + base + ".c -o " + base + " " + libs + " 2>&1", status);
      ASSERT_EQ(status, 0) << mem << " sum=" << sum << "\n" << diagnostics.substr(0, 3000);
      EXPECT_EQ(run_command(base, status), "[Circle Green 4, Just 3]\n") << mem << " sum=" << sum;
      EXPECT_EQ(status, 0);
      std::remove((base + ".c").c_str());
      std::remove(base.c_str());
    }
}

// ---- registration and packed constructors ------------------------------------------------

std::map<std::string, int> tag_map(const Generator& g) {
  std::map<std::string, int> m;
  for (const auto& [k, t] : g.con_tags) m[std::string(k.view())] = t;
  return m;
}

TEST(C_gen, RegistrationOrder) {
  errors::Catalog cat = catalog();
  DataEnv env = shapes();
  {
    // Patterns before the scrutinee; a packed constructor reserves its run, then registers
    // the enumeration constructors not yet registered.
    Generator g(&env, std::nullopt, cat);
    // The tags in order: the built-in constructors take 0 to 11, the pattern's B gets 12, the
    // scrutinee's A 13, and Blue in the first arm's body 14. Circle then needs one tag for each
    // colour, 15 to 17, and Red and Green follow at 18 and 19, Blue being registered already. The
    // lazy band opens at 20.
    set_strategy(g, "boehm");
    g.fill_representation_tables();
    g.entry_expr = Core::mk(Kind::Case{con("A"),
                                       {{pcon("B"), con("Color,Blue")},
                                        {Core::mk_pat(Pat::Wild{}), con("Shape,Circle", {con("Color,Red"), int_lit(2)})}},
                                       CaseOrigin{}});
    g.register_constructors();
    auto m = tag_map(g);
    EXPECT_EQ(m["True"], 0);
    EXPECT_EQ(m["Error"], 11);
    EXPECT_EQ(m["B"], 12);
    EXPECT_EQ(m["A"], 13);
    EXPECT_EQ(m["Color,Blue"], 14);
    EXPECT_EQ(m["Shape,Circle"], 15);  // 15, 16, 17
    EXPECT_EQ(m["Color,Red"], 18);
    EXPECT_EQ(m["Color,Green"], 19);
    EXPECT_EQ(m["%ind"], 20);
    EXPECT_EQ(m["%thunk"], 21);
    EXPECT_EQ(g.lazy_base, 20);
    EXPECT_EQ(g.con_arity.at(Sym("%thunk")), -1);
    EXPECT_EQ(g.next_tag, 22);
    // Once the band is open, strict constructors must keep their tags below lazy_base, so a late
    // one is an internal failure rather than a tag inside the band.
    EXPECT_EQ(ice_text([&] { g.reg(Sym("B"), 0); }),
              "lazycons: strict constructor 'B' registered after the lazy band opened");
    // Names of the band itself may still be added and take the next tag, 22.
    g.reg(Sym("%lz1"), 2);
    EXPECT_EQ(tag_map(g)["%lz1"], 22);
  }
  {
    Env_scope clear(all_unset());
    Env_scope no_lazy(Vars{{"ZORV_C_NO_LAZYCONS", "1"}});
    Generator g(nullptr, std::nullopt, cat);
    g.sw = Switches::read();
    g.entry_expr = int_lit(0);
    g.register_constructors();
    // Without the lazy band the counter stops right after the twelve built-in constructors, and
    // lazy_base stays empty instead of pointing at an unused tag.
    EXPECT_EQ(g.next_tag, 12);
    EXPECT_FALSE(g.lazy_base);
    // Eight of the twelve take no arguments: True, False, LT, EQ, GT, Nothing, Nil and Unit, the
    // same ones main allocates when sums are not unboxed.
    EXPECT_EQ(g.nullary_cons.size(), 8u);
  }
}

TEST(C_gen, PackedConstructorTexts) {
  errors::Catalog cat = catalog();
  DataEnv env = shapes();
  Generator g(&env, std::nullopt, cat);
  set_strategy(g, "boehm");
  g.fill_representation_tables();
  Sym circle("Shape,Circle");
  EXPECT_TRUE(g.is_packed(circle));
  EXPECT_FALSE(g.is_packed(Sym("Shape,Dot")));  // one field only
  // The first field of a packed constructor lives in the tag, so Circle with two arguments
  // occupies a cell of one field. An unpacked constructor keeps its arity.
  EXPECT_EQ(g.heap_arity(circle, 2), 1);
  EXPECT_EQ(g.heap_arity(Sym("Shape,Dot"), 1), 1);
  EXPECT_EQ(g.packed_k(circle), 3);
  // The combined name joins constructor and colour with a percent sign, and characters not allowed
  // in C identifiers appear as hex codes: _2c for the comma, _25 for the percent sign.
  EXPECT_EQ(g.ctag_comb(circle, 0), "CTAG_Shape_2cCircle_25Color_2cRed");
  // Reading the field back means testing the tag against each colour but the last, which needs no
  // test because the value is known to be a Circle. pk_tag_of_value is the same chain in the other
  // direction.
  EXPECT_EQ(g.pk_reconstruct(circle, "v"),
            "(TAGOF(v)==CTAG_Shape_2cCircle_25Color_2cRed?S_Color_2cRed:"
            "TAGOF(v)==CTAG_Shape_2cCircle_25Color_2cGreen?S_Color_2cGreen:S_Color_2cBlue)");
  EXPECT_EQ(g.pk_tag_of_value(circle, "e"),
            "(e==S_Color_2cRed?CTAG_Shape_2cCircle_25Color_2cRed:e==S_Color_2cGreen?CTAG_Shape_2cCircle_25Color_2cGreen:"
            "CTAG_Shape_2cCircle_25Color_2cBlue)");
  CoreTerm green = con("Color,Green");
  CoreTerm annotated = Core::mk(Kind::Annot{Core::mk(Kind::Annot{green, Core::ty_named(Sym("Color"))}),
                                            Core::ty_named(Sym("Color"))});
  // Nested annotations are looked through, so the literal Green is still found and gives its
  // position, 1. A variable is not known at compile time and an unpacked constructor has no index;
  // both give no value.
  EXPECT_EQ(g.pk_lit_index(circle, annotated), 1);
  EXPECT_EQ(g.pk_lit_index(circle, Core::mk(Kind::Var{Sym("x")})), std::nullopt);
  EXPECT_EQ(g.pk_lit_index(Sym("Shape,Dot"), green), std::nullopt);
  EXPECT_EQ(ice_text([&] { g.ctag_comb(Sym("Shape,Dot"), 0); }), "T4: ctag_comb sur constructeur non packé 'Shape,Dot'");
  EXPECT_EQ(ice_text([&] { g.pk_reconstruct(Sym("Shape,Dot"), "v"); }), "T4: pk_reconstruct sur constructeur non packé");

  // Result positions only: a case's arms, a let's body, not a call's argument nor a let's
  // right-hand side.
  auto lam = [](CoreTerm body) { return Core::mk(Kind::Lam{Core::fab(Sym("x")), {}, std::move(body)}); };
  CoreTerm pair = con("P", {int_lit(1), int_lit(2)});
  // The function's parameter is stripped first; then the arm building P with two fields gives 2
  // although the other arm builds N with none.
  CoreTerm in_case = lam(Core::mk(Kind::Case{Core::mk(Kind::Var{Sym("x")}),
                                              {{pcon("A"), pair}, {Core::mk_pat(Pat::Wild{}), con("N")}},
                                              CaseOrigin{}}));
  EXPECT_EQ(g.fn_target_arity(in_case), 2);
  EXPECT_EQ(g.fn_target_arity(Core::mk(Kind::App{Core::mk(Kind::Var{Sym("f")}), pair})), 0);
  EXPECT_EQ(g.fn_target_arity(Core::mk(Kind::Let{Sym("y"), {}, pair, int_lit(0)})), 0);
  // The arity counted is that of the heap cell: Circle has two arguments but its target is a cell
  // of one field.
  EXPECT_EQ(g.fn_target_arity(con("Shape,Circle", {green, int_lit(3)})), 1);
}

// A walk over the user's tree that runs out of stack stops with Core_too_deep (reported as
// E0020), never a crash: the registration scan, and the whole preparation.
TEST(C_gen, DeepTermsStopCleanly) {
  errors::Catalog cat = catalog();
  CoreTerm t = int_lit(0);
  // The term is a chain of 200000 nested Just cells, far deeper than a recursive walk can follow
  // on an ordinary thread stack.
  for (int i = 0; i < 200000; ++i) t = con("Just", {t});
  // On a thread of the ordinary size, which the walks would overflow.
  bool scan_stopped = false, prepare_stopped = false;
  // The exceptions are caught inside the thread because one that escaped would end the whole
  // process. The flags are read only after join, so plain bools are enough.
  std::thread([&] {
    Generator g(nullptr, std::nullopt, cat);
    set_strategy(g, "boehm");
    g.entry_expr = t;
    try {
      g.register_constructors();
    } catch (const Core_too_deep&) {
      scan_stopped = true;
    }
    // A second generator is used because the first one stopped in the middle of its registration.
    Generator h(nullptr, std::nullopt, cat);
    set_strategy(h, "boehm");
    try {
      h.prepare_passed(t);
    } catch (const Core_too_deep&) {
      prepare_stopped = true;
    }
  }).join();
  EXPECT_TRUE(scan_stopped);
  EXPECT_TRUE(prepare_stopped);
}

// Enumerations of 2 to 16 constructors pack the first field of constructors with at least
// two fields; a single Int argument makes a constructor a sum immediate unless it is a delay.
TEST(C_gen, RepresentationTables) {
  errors::Catalog cat = catalog();
  DataEnv env = Core::empty_data_env();
  auto add = [&](const std::string& type, const std::string& name, std::vector<CoreType> fields) {
    ConstructorInfo info;
    info.type_name = Sym(type);
    info.key = Con_key::qualified(type, name);
    info.fields = std::move(fields);
    Core::register_constructor(env, info);
  };
  // The sizes sit on both sides of the two limits: 1 and 17 must be refused, 2 and 16 accepted.
  for (int size : {1, 2, 16, 17})
    for (int i = 0; i < size; ++i) add("E" + std::to_string(size), "C" + std::to_string(i), {});
  for (int size : {1, 2, 16, 17}) {
    CoreType e = Core::ty_named(Sym("E" + std::to_string(size)));
    add("P", "Two" + std::to_string(size), {e, Core::ty_int()});
  }
  // Its field type is a suitable enumeration, so only the lack of a second field keeps One from
  // being packed.
  add("P", "One", {Core::ty_named(Sym("E2"))});
  Generator g(&env, std::nullopt, cat);
  set_strategy(g, "boehm");
  g.fill_representation_tables();
  std::string packed;
  for (const auto& [key, p] : g.packed_cons) packed += std::string(key.view()) + " ";
  // The table is walked in the order of registration; sorted by name, Two16 would come before
  // Two2.
  EXPECT_EQ(packed, "P,Two2 P,Two16 ");
  Generator off(&env, std::nullopt, cat);
  set_strategy(off, "boehm");
  off.sw.enum_field_unbox_on = false;
  off.fill_representation_tables();
  EXPECT_TRUE(off.packed_cons.empty());

  // Both arguments have type Int, so the type alone cannot tell them apart; only the Delay node
  // can.
  auto int_arg = make_rc<TermNode>(Kind::IntLit{Big_int(1)}, Span::none, Core::ty_int());
  auto delayed = make_rc<TermNode>(Kind::Delay{int_arg}, Span::none, Core::ty_int());
  g.unbox_con_site(Sym("W"), {delayed});
  EXPECT_FALSE(g.unboxed_cons.count(Sym("W")));
  g.unbox_con_site(Sym("W"), {int_arg});
  // A delayed argument at a later site does not take back the mark that the plain Int site has
  // set.
  g.unbox_con_site(Sym("W"), {delayed});
  EXPECT_TRUE(g.unboxed_cons.count(Sym("W")));
  g.sw.sum_unbox_on = false;
  g.unbox_con_site(Sym("V"), {int_arg});
  EXPECT_FALSE(g.unboxed_cons.count(Sym("V")));
}

// ---- preparation over a small program ------------------------------------------------------

TEST(C_gen, ReachabilityAndSuspendedValues) {
  errors::Catalog cat = catalog();
  // x : Lazy Int = 1; unused = Z 1; f y = y; main = f (force x) + x
  CoreType lazy_int = Core::ty_lazy(Core::ty_int());
  auto var = [](const char* n, std::optional<CoreType> t = std::nullopt) {
    return make_rc<TermNode>(Kind::Var{Sym(n)}, Span::none, std::move(t));
  };
  CoreTerm bare_x = var("x", lazy_int);
  // The name x occurs once under a force and once bare, because preparation treats the two
  // differently.
  CoreTerm forced_x = Core::mk(Kind::Force{var("x", lazy_int)});
  CoreTerm entry = Core::mk(Kind::Con{Sym("Pair"), {Core::mk(Kind::App{var("f"), forced_x}), bare_x}});
  BindingGroup group;
  // x is a value and f a function, so only f may enter top_fns; unused is mentioned by nothing the
  // entry reaches, and Z occurs only inside it.
  group.bindings = {{Sym("x"), lazy_int, int_lit(1)},
                    {Sym("unused"), std::nullopt, con("Z", {int_lit(1)})},
                    {Sym("f"), std::nullopt, Core::mk(Kind::Lam{Core::fab(Sym("y")), {}, var("y")})}};
  CoreTerm program = Core::mk(Kind::LetTop{{group}, entry});
  Generator g(nullptr, std::nullopt, cat);
  set_strategy(g, "boehm");
  g.prepare_passed(program);
  EXPECT_TRUE(g.is_reachable(Sym("x")));
  EXPECT_TRUE(g.is_reachable(Sym("f")));
  EXPECT_FALSE(g.is_reachable(Sym("unused")));
  EXPECT_FALSE(g.con_tags.contains(Sym("Z")));  // only in unreachable code
  EXPECT_EQ(g.top_arity.at(Sym("f")), 1);
  EXPECT_EQ(g.top_arity.count(Sym("unused")), 0u);
  ASSERT_EQ(g.top_fns.size(), 1u);
  EXPECT_EQ(g.top_fns[0].name, Sym("f"));
  // The force of x became x at Int; the bare x became an explicit force of x at Int.
  const auto* pair = std::get_if<Kind::Con>(&g.entry_expr->kind);
  ASSERT_NE(pair, nullptr);
  const auto* app = std::get_if<Kind::App>(&pair->args[0]->kind);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(std::holds_alternative<Kind::Var>(app->arg->kind));
  EXPECT_TRUE(std::holds_alternative<Ty::Int>((*app->arg->node_type)->desc));
  const auto* force = std::get_if<Kind::Force>(&pair->args[1]->kind);
  ASSERT_NE(force, nullptr);
  EXPECT_TRUE(std::holds_alternative<Ty::Int>((*force->term->node_type)->desc));
  EXPECT_TRUE(std::holds_alternative<Ty::Lazy>((*pair->args[1]->node_type)->desc));
  // The input program is not written.
  EXPECT_TRUE(std::holds_alternative<Kind::Force>(forced_x->kind));
  EXPECT_TRUE(std::holds_alternative<Ty::Lazy>((*bare_x->node_type)->desc));
  // Naming the function f is cheap to do at once, whereas x is a top-level value whose evaluation
  // may involve work.
  EXPECT_FALSE(g.cheap_eager(var("x")));
  EXPECT_TRUE(g.cheap_eager(var("f")));
  EXPECT_TRUE(g.ty_all_immortal(Core::ty_named(Sym("Bool"))));
  EXPECT_EQ(g.discard_unit("e"), "(void)(e);");
}

TEST(C_gen, ImmortalTypesAndCounts) {
  errors::Catalog cat = catalog();
  DataEnv env = shapes();
  Generator g(&env, std::nullopt, cat);
  set_strategy(g, "rc");
  // Color has only constructors without fields, so none of its values needs counting, while Shape
  // has constructors with fields. With no type known the answer must be no, since the value could
  // be a counted cell.
  g.fill_immortal_types();
  EXPECT_TRUE(g.ty_all_immortal(Core::ty_named(Sym("Color"))));
  EXPECT_FALSE(g.ty_all_immortal(Core::ty_named(Sym("Shape"))));
  EXPECT_FALSE(g.ty_all_immortal(std::nullopt));
  // inc gives an expression without a semicolon while dec gives a complete statement, so callers
  // must not add the same punctuation to both.
  EXPECT_EQ(g.inc("v"), "zorv_inc(v)");
  EXPECT_EQ(g.dec("v"), "zorv_dec(v);");
  EXPECT_EQ(g.discard_unit("v"), "(void)(v);");
  Env_scope clear(all_unset());
  // Setting the variable, even to nothing, turns the elision off; the discarded unit is then
  // released like any other value instead of only being evaluated.
  Env_scope set(Vars{{"ZORV_C_MEM", "rc"}, {"ZORV_C_NO_RC_DROP_ELIDE", ""}});
  g.sw = Switches::read();
  EXPECT_EQ(g.discard_unit("v"), "zorv_dec(v);");
}

// ---- main ----------------------------------------------------------------------------------------

TEST(C_gen, MainLinePerStrategyAndResultMode) {
  errors::Catalog cat = catalog();
  auto comp = [](CoreType r) { return Core::ty(Ty::Comp{CoreEffectRow{}, std::move(r)}); };
  const std::string run = "zorv_top_run(zorv_run())";
  // Under rc and lxr a printed result is released after printing ("@" below).
  auto typed = [&](const std::string& descriptor) {
    // The @ marks the place of the release, filled in per strategy in the loop below, so one
    // expected text serves all three.
    return " { zorv _r=" + run + "; OBuf _b; _b.p=0; _b.n=0; _b.cap=0; ob_typed(&_b," + descriptor +
           ",_r); if(_b.p)fwrite(_b.p,1,_b.n,stdout); putchar('\\n'); free(_b.p);@ }";
  };
  // A computation returning Int becomes the exit status, whereas a plain Int is printed. The exit
  // line has no @, because exit does not return and nothing after it would run. Without an entry
  // type the printer gets descriptor 0.
  struct Mode {
    std::optional<CoreType> entry;
    std::string result;
  } modes[] = {
      {comp(Core::ty_int()), " { zorv _r=" + run + "; exit((int)(IS_INT(_r)?GET_INT(_r):mpz_get_si(BIGPTR(_r)))); }"},
      {comp(Core::ty_string()),
       " { zorv _r=" + run + "; fwrite(STRPTR(_r),1,STRLEN(_r),stdout); putchar('\\n');@ }"},
      {comp(Core::ty_named(Sym("Unit"))), " (void)" + run + ";"},
      {comp(Core::ty_double()), typed("&tyd_1")},
      {Core::ty_int(), typed("&tyd_1")},
      {std::nullopt, typed("0")},
  };
  // The program runs in zorv_main, which main hands to the runtime once the process is set up;
  // both are compiled unoptimised, zorv_main except under lxr.
  const std::string body = "static int zorv_main(void){ if(getenv(\"ZORV_C_NO_THUNK_CLEAR\")) zorv_no_thunk_clear=1; zorv_install_stack_guard();";
  const std::string boehm =
      "ZORV_ONCE int main(void){ if(!getenv(\"GC_MARKERS\")) GC_set_markers_count(1); zorv_gc_init(); "
      "if(!getenv(\"GC_FREE_SPACE_DIVISOR\")) GC_set_free_space_divisor(1); "
      "if(getenv(\"ZORV_C_NO_ALLOC_FASTPATH\")) zorv_no_alloc_fastpath=1; "
      "mp_set_memory_functions(zorv_gmp_alloc,zorv_gmp_realloc,zorv_gmp_free); return zorv_on_own_stack(zorv_main); }\n";
  const std::string rc =
      "ZORV_ONCE int main(void){ if(getenv(\"ZORV_RC_STATS\")) atexit(zorv_print_rc_stats); return zorv_on_own_stack(zorv_main); }\n";
  const std::string tail = " zorv_true=S_True; zorv_false=S_False; zorv_bodies_framed=1;";
  for (const std::string mem : {"boehm", "rc", "lxr"})
    for (bool sum : {true, false})
      for (const Mode& m : modes) {
        Generator g(nullptr, m.entry, cat);
        set_strategy(g, mem);
        g.sw.sum_unbox_on = sum;
        g.sw.lazycons_on = false;
        g.entry_expr = int_lit(0);
        g.register_constructors();
        std::string singletons;
        // With sums unboxed main allocates no singletons. Otherwise it allocates these eight in
        // this order, and the counting strategies also mark each as immortal through ZORV_IMM.
        if (!sum)
          for (const char* k : {"True", "False", "LT", "EQ", "GT", "Nothing", "Nil", "Unit"})
            singletons += std::string(" S_") + k + "=zorv_alloc(CTAG_" + k + ",0);" +
                          (mem == "boehm" ? "" : std::string(" ZORV_IMM(S_") + k + ");");
        std::string out;
        g.unit_main(out);
        // Works on a copy, since the same Mode is used again for the other strategies and for both
        // settings of sum.
        std::string result = m.result;
        if (const size_t at = result.find('@'); at != std::string::npos)
          result.replace(at, 1, mem == "boehm" ? "" : " zorv_dec(_r);");
        // lxr shares the process entry with rc and differs only in lacking ZORV_ONCE on zorv_main.
        // The singletons must come before the tail, which copies S_True and S_False.
        EXPECT_EQ(out, (mem == "lxr" ? "" : "ZORV_ONCE ") + body + singletons + tail + result + " return 0; }\n" + (mem == "boehm" ? boehm : rc)) << mem;
      }
}

}  // namespace
}  // namespace zorv::C_backend
