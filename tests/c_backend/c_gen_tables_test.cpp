// The unit's program tables and top-level definitions over generators prepared by hand: tag
// tables, type descriptors, singletons and declarations, and the C functions of values,
// functions and workers under each strategy, every unit checked by gcc -fsyntax-only.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "c_backend/c_gen_kit.h"

namespace zorv::C_backend::tables_test {

using namespace gen_test;
using namespace gen_kit;

std::string called(Generator& g, void (Generator::*item)(std::string&)) {
  std::string out;
  (g.*item)(out);
  return out;
}

// shapes() (Color, and Shape whose Circle packs a Color), two types each with a constructor
// Mk, and a constructor whose name holds a double quote and a backslash, all registered.
void register_table_program(Generator& g) {
  g.sw.lazycons_on = false;
  g.fill_representation_tables();
  g.entry_expr = con("Shape,Circle", {con("Color,Green"), int_lit(1)});
  g.register_constructors();
  g.reg(Sym("A,Mk"), 1);
  g.reg(Sym("B,Mk"), 2);
  g.reg(Sym("Q,a\"b\\c"), 0);
}

TEST(C_tables, TagTables) {
  errors::Catalog cat = catalog();
  DataEnv env = shapes();
  const std::string fixed_enum =
      "enum { CTAG_True=0, CTAG_False=1, CTAG_LT=2, CTAG_EQ=3, CTAG_GT=4, CTAG_Just=5, CTAG_Nothing=6, "
      "CTAG__3a_3a=7, CTAG_Nil=8, CTAG_Unit=9, CTAG_Ok=10, CTAG_Error=11, ";
  const std::string fixed_names =
      "const char* CONS_NAME[] = { \"True\", \"False\", \"LT\", \"EQ\", \"GT\", \"Just\", \"Nothing\", \"::\", "
      "\"Nil\", \"Unit\", \"Ok\", \"Error\", ";
  struct Case {
    std::string mem;
    bool packed;
  } cases[] = {{"boehm", true}, {"rc", false}, {"lxr", true}};
  for (const Case& c : cases) {
    Generator g(&env, std::nullopt, cat);
    set_strategy(g, c.mem);
    g.sw.enum_field_unbox_on = c.packed;
    register_table_program(g);
    // A packed Circle takes one tag per Color value, each one field short.
    const std::string circle = c.packed ? "CTAG_Shape_2cCircle_25Color_2cRed=12, CTAG_Shape_2cCircle_25Color_2cGreen=13, "
                                          "CTAG_Shape_2cCircle_25Color_2cBlue=14, CTAG_Color_2cRed=15, "
                                          "CTAG_Color_2cGreen=16, CTAG_Color_2cBlue=17, CTAG_A_2cMk=18, CTAG_B_2cMk=19, "
                                          "CTAG_Q_2ca_22b_5cc=20 };\n"
                                        : "CTAG_Shape_2cCircle=12, CTAG_Color_2cGreen=13, CTAG_A_2cMk=14, "
                                          "CTAG_B_2cMk=15, CTAG_Q_2ca_22b_5cc=16 };\n";
    EXPECT_EQ(called(g, &Generator::unit_tag_enum), fixed_enum + circle) << c.mem;
    EXPECT_EQ(called(g, &Generator::unit_tag_arity),
              std::string("const signed char TAG_ARITY[] = { 0, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1, 1, ") +
                  (c.packed ? "1, 1, 1, 0, 0, 0, 1, 2, 0 };\n" : "2, 0, 1, 2, 0 };\n"))
        << c.mem;
    EXPECT_EQ(called(g, &Generator::unit_ntags), c.mem == "lxr" ? "const int ZORV_NTAGS = 21;\n" : "") << c.mem;
    EXPECT_EQ(called(g, &Generator::unit_cons_name),
              fixed_names + (c.packed ? "\"Circle\", \"Circle\", \"Circle\", \"Red\", \"Green\", \"Blue\", \"Mk\", \"Mk\", "
                                        "\"a\\\"b\\\\c\" };\n"
                                      : "\"Circle\", \"Green\", \"Mk\", \"Mk\", \"a\\\"b\\\\c\" };\n"))
        << c.mem;
    EXPECT_EQ(called(g, &Generator::unit_pack_enum),
              c.packed ? "const char* const ZORV_PACK_ENUM[] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, \"Red\", "
                         "\"Green\", \"Blue\", 0, 0, 0, 0, 0, 0 };\n"
                       : "")
        << c.mem;
  }
}

TEST(C_tables, Descriptors) {
  errors::Catalog cat = catalog();
  DataEnv env = shapes();
  auto add = [&](const char* type, const char* name, std::vector<Sym> params, std::vector<CoreType> fields) {
    ConstructorInfo info;
    info.type_name = Sym(type);
    info.key = Con_key::qualified(type, name);
    info.type_params = std::move(params);
    info.fields = std::move(fields);
    Core::register_constructor(env, info);
  };
  const CoreType list = Core::ty_named(Sym("List"));
  add("A", "Mk", {}, {Core::ty_int()});
  add("B", "Mk", {Sym("a")}, {Core::ty_var(Sym("a")), Core::ty_app(list, Core::ty_var(Sym("a")))});
  Generator g(&env, Core::ty_app(list, Core::ty_int()), cat);
  set_strategy(g, "boehm");
  g.sw.enum_field_unbox_on = true;
  register_table_program(g);

  // Equal types share a descriptor, Lazy and Forall seen through; a list of Int and a list
  // of Double get two; a head that is a type variable is "$?" with its argument.
  const std::string ints = g.ty_to_c(Core::ty_app(list, Core::ty_int()));
  EXPECT_EQ(g.ty_to_c(Core::ty(Ty::Lazy{Core::ty_app(list, Core::ty_int())})), ints);
  EXPECT_NE(g.ty_to_c(Core::ty_app(list, Core::ty_double())), ints);
  EXPECT_EQ(g.ty_to_c(Core::ty_var(Sym("b"))), g.ty_to_c(Core::ty(Ty::Forall{{}, Core::ty_var(Sym("b"))})));
  const std::string odd = g.ty_to_c(Core::ty_app(Core::ty_var(Sym("f")), Core::ty_char()));
  std::string out = called(g, &Generator::unit_descriptors);
  EXPECT_NE(out.find("static const TyD tyd_1_a[] = { { \"Int\", 0, 0, 0 } };\n"
                     "static const TyD tyd_1 = { \"List\", 0, tyd_1_a, 1 };\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("static const TyD " + odd.substr(1) + " = { \"$?\", 0, " + odd.substr(1) + "_a, 1 };"),
            std::string::npos)
      << out;
  // One ConEnt for Mk with the declarations of both types (newest first), under A,Mk's tag
  // (18), the first in tag order; the packed Circle once, under its first combined tag (12).
  EXPECT_NE(out.find("static const char* const ci_18_0_tp[] = { \"a\" };\n"
                     "static const TyD ci_18_0_at[] = { { 0, \"a\", 0, 0 }, { \"List\", 0, tyd_"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("static const ConInfo ci_18_infos[] = { { \"B\", ci_18_0_tp, 1, ci_18_0_at, 2 }, "
                     "{ \"A\", 0, 0, ci_18_1_at, 1 } };\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("{ \"Mk\", ci_18_infos, 2 }"), std::string::npos) << out;
  EXPECT_NE(out.find("{ \"Circle\", ci_12_infos, 1 }"), std::string::npos) << out;
  EXPECT_EQ(out.find("ci_13_infos"), std::string::npos) << out;
  // The entry's descriptor was made first, so main finds it.
  EXPECT_EQ(g.ty_to_c(Core::ty_app(list, Core::ty_int())), ints);
  EXPECT_EQ(ice_text([&] { g.ty_to_c(Core::ty_string()); }),
            "type descriptor asked for after the descriptors were written: String");
  EXPECT_EQ(called(g, &Generator::unit_listlike),
            "const char* const ZORV_LISTLIKE[] = { \"\" };\nconst int ZORV_LISTLIKE_N = 0;\n");
  add("Chain", "::", {Sym("a")}, {Core::ty_var(Sym("a")), Core::ty_named(Sym("Chain"))});
  add("Chain", "Nil", {Sym("a")}, {});
  EXPECT_EQ(called(g, &Generator::unit_listlike),
            "const char* const ZORV_LISTLIKE[] = { \"Chain\" };\nconst int ZORV_LISTLIKE_N = 1;\n");
  // Without a data environment the tables are the fixed empty ones.
  Generator bare(nullptr, std::nullopt, cat);
  set_strategy(bare, "boehm");
  bare.sw.lazycons_on = false;
  bare.entry_expr = int_lit(0);
  bare.register_constructors();
  EXPECT_EQ(called(bare, &Generator::unit_descriptors),
            "const ConEnt ZORV_CONS[1] = { { \"\", 0, 0 } };\nconst int ZORV_CONS_N = 0;\n");
}

TEST(C_tables, DeclarationsSingletonsAndTheLazyLoop) {
  errors::Catalog cat = catalog();
  EXPECT_EQ(Generator::decl_plain("o_v", 0), "static zorv o_v(void);\n");
  EXPECT_EQ(Generator::decl_plain("o_f", 2), "static zorv o_f(zorv,zorv);\n");
  for (const std::string mem : {"boehm", "rc"}) {
    Generator g(nullptr, std::nullopt, cat);
    set_strategy(g, mem);
    EXPECT_EQ(g.decl("o_v", 0), "static zorv o_v(void);\n");
    EXPECT_EQ(g.decl("o_f", 2), mem == "rc" ? "static zorv o_f(zorv,zorv,zorv);\nstatic zorv o_f_clos(zorv,zorv);\n"
                                            : "static zorv o_f(zorv,zorv);\n");
    g.entry_expr = int_lit(0);
    g.register_constructors();
    const std::string singletons = called(g, &Generator::unit_singletons);
    EXPECT_NE(singletons.find("static const zorv S_True = MK_SUM(CTAG_True);\n"), std::string::npos);
    g.sw.sum_unbox_on = false;
    EXPECT_NE(called(g, &Generator::unit_singletons).find("static zorv S_True;\n"), std::string::npos);
    // A thunk whose code is not listed gets no name: the self-read message then names none.
    g.thunk_names.push_back({"o__lam1", "a\"b"});
    EXPECT_EQ(called(g, &Generator::unit_thunk_name),
              "static const char* zorv_thunk_name(void* fp){\n  if(fp==(void*)&o__lam1) return \"a\\\"b\";\n"
              "  (void)fp; return 0;\n}\n");
    EXPECT_NE(called(g, &Generator::unit_lazy_whnf).find("      case TAG_THUNK:"), std::string::npos);
    // Indirections come only from a lazy site's step.
    EXPECT_EQ(called(g, &Generator::unit_lazy_whnf).find("case TAG_IND:"), std::string::npos);
    g.lazy_sites.push_back({Sym("%site0"), Sym("%busy0"), "o__lzstep0"});
    const std::string with_site = called(g, &Generator::unit_lazy_whnf);
    EXPECT_NE(with_site.find("      case TAG_IND:"), std::string::npos) << with_site;
    EXPECT_NE(with_site.find("v=o__lzstep0(v); break;"), std::string::npos) << with_site;
    g.lazy_band_open = false;
    EXPECT_EQ(called(g, &Generator::unit_lazy_whnf), "");
  }
}

// v = 5 (recomputed), w = f v (memoised), f x = x bound twice, g d n = n with a worker whose
// lane array covers only d: the C functions under each strategy, and the unit of each passes
// gcc -fsyntax-only.
TEST(C_tables, Definitions) {
  errors::Catalog cat = catalog();
  const std::string file = ::testing::TempDir() + "c_tables_defs.c";
  for (const std::string mem : {"boehm", "rc", "lxr"}) {
    Generator g(nullptr, std::nullopt, cat);
    set_switches(g, mem, {});
    g.prepare_passed(program({{Sym("v"), std::nullopt, int_lit(5)},
                              {Sym("w"), std::nullopt, call("f", {var("v")})},
                              {Sym("f"), std::nullopt, lam({"x"}, var("x"))},
                              {Sym("f"), std::nullopt, lam({"y"}, int_lit(1))},
                              {Sym("g"), std::nullopt, lam({"d", "n"}, var("n"))}},
                             call("g", {Core::mk(Kind::DoubleLit{2.5}), var("w")})));
    // The entry is not compiled: its call of g would need the Double lane compiler.
    g.worker_params.insert(Sym("g"), {Lane{true, false, 0}});
    for (const auto& [name, rhs] : g.defs)
      if (auto d = g.compile_definition(name, rhs)) g.compiled.push_back(std::move(*d));
    g.entry_code = "S_Unit";
    std::map<std::string, std::string> code;
    for (const Compiled_def& d : g.compiled) code[d.cname] += d.code;
    EXPECT_EQ(g.compiled.size(), 4u) << "a definition emitted twice";
    const bool rc = mem != "boehm";
    EXPECT_EQ(code["o_v"], "static zorv o_v(void){ return MK_INT(5); }\n");
    const std::string memo = "static zorv o_w(void){ static zorv _memo=0, _busy=0; if(!_memo){ "
                             "if(_busy==2) zorv_self_read(\"w\"); _busy=2; zorv_busy_push(&_busy); _memo=";
    const std::string memo_end = std::string("; zorv_busy_n--; _busy=0; } return ") + (rc ? "zorv_inc(_memo)" : "_memo") + "; }\n";
    EXPECT_EQ(code["o_w"].rfind(memo, 0), 0u) << code["o_w"];
    EXPECT_TRUE(code["o_w"].ends_with(memo_end)) << code["o_w"];
    // The worker's wrapper unboxes d (owned under reference counting: forced owned, released
    // once unboxed); n, past the lane array, stays boxed.
    const std::regex wrapper(
        rc ? R"(static zorv o_g_clos\(zorv _a0,zorv _a1\)\{ return o_g\(0,_a0,_a1\); \}\n)"
             R"(static zorv o_g\(zorv _hk,zorv o_d,zorv o_n\)\{ zorv (_t\d+)=zorv_force_field\(o_d\);double (_t\d+)=DBLV\(\1\);)"
             R"(zorv_dec\(\1\);if\(_hk\)zorv_husk_free\(_hk\);return wo_g\(\2,o_n\); \}\n$)"
           : R"(static zorv o_g\(zorv o_d,zorv o_n\)\{ double (_t\d+)=DBLV\(zorv_force\(o_d\)\);return wo_g\(\1,o_n\); \}\n$)");
    EXPECT_TRUE(std::regex_search(code["o_g"], wrapper)) << code["o_g"];
    EXPECT_EQ(code["o_g"].rfind("static zorv wo_g(double o_d,zorv o_n){ ", 0), 0u) << code["o_g"];
    if (rc)
      EXPECT_EQ(code["o_f"].rfind("static zorv o_f_clos(zorv _a0){ return o_f(0,_a0); }\nstatic zorv o_f(zorv _hk,zorv o_x){ ", 0), 0u)
          << code["o_f"];
    else
      EXPECT_EQ(code["o_f"], "static zorv o_f(zorv o_x){ return o_x; }\n");
    EXPECT_EQ(g.decl_texts, std::vector<std::string>{"static zorv wo_g(double,zorv);\n"});
    EXPECT_TRUE(g.dbl_locals.empty());
    const std::string unit = g.assemble();
    // Under Boehm no husk and no closure entry anywhere.
    EXPECT_EQ(unit.find("_hk") == std::string::npos && unit.find("o_f_clos") == std::string::npos, !rc) << mem;
    std::ofstream(file) << unit;
    int status = 0;
    const std::string diagnostics = run_command("gcc -std=gnu11 -fsyntax-only -w " + file + " 2>&1", status);
    EXPECT_EQ(status, 0) << mem << "\n" << diagnostics.substr(0, 3000);
  }
  std::remove(file.c_str());
}

}  // namespace zorv::C_backend::tables_test
