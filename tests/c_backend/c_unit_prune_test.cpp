// The unit cut down to what main reaches: which functions and declarations go, which stay,
// and the texts it leaves as they are.
#include "c_backend/c_unit_prune.h"

#include <gtest/gtest.h>

#include <string>

namespace zorv {
namespace {

using C_backend::Unit_prune::prune;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Unit_prune, DropsWhatNothingKeptNames) {
  const std::string unit =
      "#include <stdio.h>\n"
      "#define TWICE(x) (helper(x)+helper(x))\n"
      "#define UNUSED_MACRO(x) (dead_by_macro(x))\n"
      "typedef long (*fn1)(long);\n"
      "static long helper(long x);\n"
      "static long dead(long x);\n"
      "static long dead(long x){ return dead(x - 1); }\n"
      "static long dead_by_macro(long x){ return x; }\n"
      "/* named only here: in_comment() */\n"
      "static long in_comment(long x){ return x; }\n"
      "static long in_string(long x){ return x; }\n"
      "static long helper(long x){ return x + 1; }\n"
      "static long tabled(long x){ return x; }\n"
      "static const fn1 table[] = { tabled };\n"
      "__attribute__((constructor)) static void early(void){ }\n"
      "static long dead_after_ctor(long x){ return x; }\n"
      "static int chain2(void){ return '}'; }\n"
      "static int chain1(void){ return chain2(); }\n"
      "int main(void){ puts(\"in_string(1)\"); return (int)TWICE(1) + chain1(); }\n";
  const std::string out = prune(unit);
  for (const char* kept : {"#include <stdio.h>", "#define TWICE", "#define UNUSED_MACRO", "typedef long (*fn1)",
                           "static long helper(long x);", "static long helper(long x){", "static long tabled(",
                           "table[]", "static void early(void)", "static int chain2(void)", "static int chain1(void)",
                           "int main(void)"})
    EXPECT_TRUE(has(out, kept)) << kept;
  for (const char* dropped : {"dead(long x)", "dead_by_macro(long x){", "in_comment(long x){", "in_string(long x){",
                              "dead_after_ctor"})
    EXPECT_FALSE(has(out, dropped)) << dropped;
}

TEST(Unit_prune, KeepsWhatAMacroWritesAndConditionalBodies) {
  const std::string unit =
      "#define DEF(n) static int n(void){ return 1; }\n"
      "DEF(made)\n"
      "static int g(void){\n"
      "#ifdef X\n"
      "  return made();\n"
      "#else\n"
      "  return 2;\n"
      "#endif\n"
      "}\n"
      "int main(void){ return g(); }\n";
  const std::string out = prune(unit);
  EXPECT_TRUE(has(out, "DEF(made)"));
  EXPECT_TRUE(has(out, "static int g(void){"));
}

// A section is written when its name is reached, from anywhere and before or after the item
// that holds it; until then the names in it reach nothing.
TEST(Unit_prune, WritesASectionOnlyWhenItsNameIsReached) {
  const std::string runtime =
      "#define ZORV_REACHED(name) 1\n"
      "#define PUSH(x) (pushed=(x))\n"
      "static int pushed;\n"
      "static int release(void){ return 1; }\n"
      "static int unwind(void){\n"
      "  int n=0;\n"
      "#if ZORV_REACHED(PUSH)\n"
      "#ifdef EXTRA\n"
      "  n+=2;\n"
      "#endif\n"
      "  n+=release();\n"
      "#endif\n"
      "  return n;\n"
      "}\n"
      "static int pusher(void){ PUSH(1); return 0; }\n";
  struct Case {
    const char* main;
    bool section;
  } cases[] = {
      {"int main(void){ return unwind(); }\n", false},
      {"int main(void){ return unwind() + pusher(); }\n", true},
      {"int main(void){ return pusher() + unwind(); }\n", true},
  };
  for (const Case& c : cases) {
    const std::string out = prune(runtime + c.main);
    EXPECT_TRUE(has(out, "static int unwind(void){\n  int n=0;\n")) << c.main;
    EXPECT_TRUE(has(out, "  return n;\n}")) << c.main;
    EXPECT_EQ(has(out, "#if ZORV_REACHED(PUSH)\n#ifdef EXTRA\n  n+=2;\n#endif\n  n+=release();\n#endif\n"), c.section) << out;
    EXPECT_EQ(has(out, "static int release(void)"), c.section) << out;
    EXPECT_FALSE(has(out, "ZORV_REACHED(PUSH)") && !c.section) << out;
  }
}

// A section at the top holds preprocessor lines (a header that only some functions need): it
// is written when one of its names is reached, wherever that name stands.
TEST(Unit_prune, WritesAHeaderSectionWhenOneOfItsNamesIsReached) {
  const std::string define = "#define ZORV_REACHED(name) 1\n";
  const std::string section =
      "#if ZORV_REACHED(opendir) || \\\n    ZORV_REACHED(readdir) /* either */\n"
      "#include <dirent.h>\n"
      "#endif\n";
  const std::string lister = "static int lister(void){ return readdir(0) != 0; }\n";
  const std::string opener = "static int opener(void){ return opendir(\"\") != 0; }\n";
  struct Case {
    std::string main;
    bool header;
    std::string functions;  // those kept
  } cases[] = {
      {"int main(void){ return 0; }\n", false, ""},
      {"int main(void){ return lister(); }\n", true, lister},
      {"int main(void){ return opener(); }\n", true, opener},
  };
  // The text kept, up to the blank lines that dropped items leave.
  auto squeezed = [](std::string s) {
    for (size_t at; (at = s.find("\n\n")) != std::string::npos;) s.erase(at, 1);
    return s;
  };
  for (const Case& c : cases)
    EXPECT_EQ(squeezed(prune(define + section + lister + opener + c.main)),
              define + (c.header ? section : "") + c.functions + c.main);
}

TEST(Unit_prune, LeavesATextItCannotReadAsItIs) {
  for (const std::string& unit : {
           std::string("static int f(void){ return 1;\nint main(void){ return 0; }\n"),   // a brace left open
           std::string("static int f(void){ return 1; } }\nint main(void){ return 0; }\n"),  // one too many
           std::string("#define CAT(a,b) a##b\nstatic int fx(void){ return 1; }\nint main(void){ return CAT(f,x)(); }\n"),
           std::string("static int f(void){ return 1; }\nint main(void){ return 0; } /* open\n"),
           // sections stand inside one item and have no other branch
           std::string("#if ZORV_REACHED(g)\nstatic int f(void){ return 1; }\n#endif\nint main(void){ return 0; }\n"),
           std::string("static int f(void){\n#if ZORV_REACHED(g)\n  return 1;\n#else\n  return 2;\n#endif\n}\n"
                       "int main(void){ return f(); }\n"),
           std::string("static int f(void){\n#if ZORV_REACHED(g)\n  return 1;\n}\nint main(void){ return f(); }\n"),
           // a section's condition says nothing but which names it waits for
           std::string("static int f(void){\n#if ZORV_REACHED(g) && X\n  return 1;\n#endif\n  return 2;\n}\n"
                       "int main(void){ return f(); }\n"),
           std::string("#if ZORV_REACHED(g)\n#include <stdio.h>\nint main(void){ return 0; }\n"),
       })
    EXPECT_EQ(prune(unit), unit) << unit;
}

}  // namespace
}  // namespace zorv
