// The syntax definition: the built-in default's exact tables, the search for syntax.toml,
// the required-table check and the decoding faults.
#include "syntax_def/syntax_def.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "syntax_def/default_syntax.h"
#include "syntax_def/syntax_toml_embedded.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

using Strings = std::vector<std::string>;

// Enters a directory for the length of a scope. Tests declare it after the TempDir it enters, so
// it is destroyed first and the process has left the directory before the TempDir goes. The
// working directory belongs to the whole process, so such tests must not run on parallel threads.
class ScopedCwd {
 public:
  // old_ is set in the initialiser list, before the body changes directory; saved any later, it
  // would hold the new directory and the destructor would restore nothing.
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Runs `f` and returns what it wrote to standard error.
template <typename F>
std::string stderr_of(F&& f) {
  ::testing::internal::CaptureStderr();
  // `f` must not capture standard error itself, since googletest allows only one such capture at a
  // time.
  f();
  return ::testing::internal::GetCapturedStderr();
}

// The smallest document that passes the required-table check.
const char* const minimal = R"([keywords]
let = []
[symbols]
"->" = []
[delimiters]
"(" = 1
[comments]
line = "--"
block_open = "{-"
block_close = "-}"
doc_line = "-- |"
doc_block_open = "{-|"
[operator_chars]
ascii = "+-"
[layout]
triggers = ["where"]
[spec.sections]
examples = { head = "items", items = "slices" }
[headings]
marker = "#"
[worksheet]
marker = ">"
)";

// `text` with one table's body replaced (the header kept) or, with nullopt, removed.
std::string with_table(std::string text, const std::string& header, const std::optional<std::string>& body) {
  // The header must be in the text, directly followed by a newline; the first such place is the
  // one edited.
  size_t at = text.find(header + "\n");
  // The body runs up to the next line that starts with '[', so no line of a replaced body may
  // start with one if the table is to be edited again.
  size_t end = text.find("\n[", at + header.size());
  // Adding 1 puts the newline before the next header inside the replaced part. A new body must
  // therefore end with its own newline, or the next header would join its last line. The last
  // table of the text has no header after it and runs to the end.
  end = end == std::string::npos ? text.size() : end + 1;
  // An empty body and nullopt differ: "" leaves the bare header, an existing but empty table,
  // while nullopt takes the header away too.
  text.replace(at, end - at, body ? header + "\n" + *body : "");
  return text;
}
std::string with_table(const std::string& header, const std::optional<std::string>& body) {
  return with_table(minimal, header, body);
}

// A failed load is recorded without stopping the test and gives null, so callers check the pointer
// with ASSERT_TRUE before they read through it.
std::shared_ptr<const Syntax_def> load_ok(std::string_view text) {
  auto r = Syntax_def::load_from_string(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : nullptr;
}

// An unexpected success gives "", so the caller's comparison with the message fails as well.
std::string load_error(std::string_view text) {
  auto r = Syntax_def::load_from_string(text);
  EXPECT_FALSE(r.ok());
  return r.ok() ? "" : r.error();
}

// Compares order as well as content, since the tables are vectors. It has to return void for the
// ASSERT macros, and a failed ASSERT leaves only this function: the calling test goes on.
void expect_default_tables(const Syntax_def& s) {
  const Strings words = {"let",       "in",        "data",     "newtype",   "record",   "where",   "case",
                         "of",        "module",    "import",   "export",    "type",     "interface",
                         "implementation", "deriving", "effect", "handle",   "try",      "with",    "do",
                         "notation",  "foreign",   "pub",      "once",      "for",      "while",   "exposing",
                         "hiding",    "namespace", "qualified", "spec",     "mutual",   "if",      "then",
                         "else",      "forall",    "the",      "infix",     "infixl",   "infixr"};
  // Fatal because the loop indexes s.keywords by the positions of `words`. A new keyword needs
  // both the list and this count changed.
  ASSERT_EQ(s.keywords.size(), 40u);
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(s.keywords[i].first, words[i]);
    // forall is the one keyword with another spelling; the others must have an empty list.
    EXPECT_EQ(s.keywords[i].second, words[i] == "forall" ? Strings{"∀"} : Strings{}) << words[i];
  }
  const SyntaxSpellings symbols = {
      {"->", {"⟶", "→"}}, {"<-", {"←"}}, {"=>", {}}, {"|", {}},  {"\\", {"λ"}},    {":", {}},       {"_", {}},
      {"?", {}},          {"@", {}},     {"..", {}}, {"-->*", {"↠"}}, {"-->", {"↝"}}, {"∃", {}}, {"∈", {}}};
  EXPECT_EQ(s.symbols, symbols);
  EXPECT_EQ(s.delimiters, (Strings{"(", ")", "[", "]", "{", "}", ",", ";"}));
  EXPECT_EQ(s.comments.line, "--");
  EXPECT_EQ(s.comments.block_open, "{-");
  EXPECT_EQ(s.comments.block_close, "-}");
  EXPECT_EQ(s.comments.doc_line, "-- |");
  EXPECT_EQ(s.comments.doc_block_open, "{-|");
  EXPECT_EQ(s.comments.doc_line_alt, "|||");
  EXPECT_EQ(s.comments.doc_after, "-- ^");
  EXPECT_EQ(s.operator_chars.ascii, "!#$%&*+./<=>?@^|-~:");
  EXPECT_EQ(s.operator_chars.unicode_categories, (Strings{"Sm", "So", "Sk", "Sc"}));
  // Stops here on a wrong count, so that the indices 0 to 2 below stay in range.
  ASSERT_EQ(s.context_dependent.size(), 3u);
  EXPECT_EQ(s.context_dependent[0].text, ".");
  EXPECT_EQ(s.context_dependent[0].unicode, "∘");
  EXPECT_EQ(s.context_dependent[0].contexts, (Strings{"qualification", "composition"}));
  EXPECT_EQ(s.context_dependent[1].text, "*");
  EXPECT_EQ(s.context_dependent[1].unicode, "×");
  EXPECT_EQ(s.context_dependent[1].contexts, (Strings{"multiplication", "type_product"}));
  EXPECT_EQ(s.context_dependent[2].text, "not");
  EXPECT_EQ(s.context_dependent[2].unicode, "¬");
  EXPECT_EQ(s.context_dependent[2].contexts, (Strings{"function", "prefix_operator"}));
  const std::vector<std::pair<std::string, std::string>> aliases = {
      {"≡", "==="}, {"⟹", "==>"}, {"≤", "<="}, {"≥", ">="}, {"≠", "/="}, {"∧", "&&"}, {"∨", "||"}};
  // Each pair holds the alias first and the operator it stands for second, the reverse of the
  // file, where the operator is the key and its aliases are the list.
  EXPECT_EQ(s.operator_aliases, aliases);
  EXPECT_EQ(s.layout_triggers, (Strings{"of", "where", "namespace", "mutual"}));
  const Strings section_words = {"examples", "properties", "axioms", "reasoning", "requires",
                                 "ensures",  "assuming",   "invariant", "variant", "style",
                                 "variants", "hints",      "consignes", "tests"};
  ASSERT_EQ(s.spec_sections.size(), section_words.size());
  for (size_t i = 0; i < section_words.size(); ++i) {
    const SpecSection& sec = s.spec_sections[i];
    EXPECT_EQ(sec.name, section_words[i]);
    // Three sections have a head of their own and the others fall through to Items, so a new
    // section with another head needs a branch here.
    SpecHead head = sec.name == "ensures"    ? SpecHead::Binder
                    : sec.name == "variants" ? SpecHead::Count
                    : sec.name == "tests"    ? SpecHead::None
                                             : SpecHead::Items;
    EXPECT_EQ(sec.head, head) << sec.name;
    EXPECT_EQ(sec.items, sec.name == "tests" ? SpecItems::Tests : SpecItems::Slices) << sec.name;
  }
  EXPECT_EQ(s.heading_marker, "#");
  EXPECT_EQ(s.worksheet_marker, ">");
}

TEST(SyntaxDef, BuiltInTextIsTheDataFile) {
  // Compares the whole text, so a change to data/syntax.toml that is not carried into the embedded
  // copy fails here.
  EXPECT_EQ(std::string(Syntax_toml_embedded::text), testing_support::read_text(testing_support::source_path("data/syntax.toml")));
}

TEST(SyntaxDef, BuiltInDefaultGivesTheDefaultTablesWithoutWarnings) {
  std::shared_ptr<const Syntax_def> s;
  // The load runs inside the capture and hands its result out through `s`; the empty string means
  // that not a single warning was written.
  EXPECT_EQ(stderr_of([&] { s = load_ok(Syntax_toml_embedded::text); }), "");
  ASSERT_TRUE(s);
  expect_default_tables(*s);

  // The lexer tries symbol spellings longest first, stably: the file order must give this.
  std::vector<std::string> spellings;
  // Lists each symbol followed by its alternatives, in file order, which is the order that decides
  // ties in the sort.
  for (const auto& [sym, alts] : s->symbols) {
    spellings.push_back(sym);
    spellings.insert(spellings.end(), alts.begin(), alts.end());
  }
  // size() counts bytes, not characters: "→" takes three bytes in UTF-8 and so ranks with "-->"
  // ahead of "->", while "λ" takes two and ranks with "..". The sort must be stable, as the
  // expected list relies on file order among equal lengths.
  std::stable_sort(spellings.begin(), spellings.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  EXPECT_EQ(spellings, (Strings{"-->*", "⟶", "→", "←", "↠", "-->", "↝", "∃", "∈", "->", "<-", "=>", "λ", "..",
                                "|", "\\", ":", "_", "?", "@"}));
}

TEST(SyntaxDef, LoadDefaultWithNoFileAnywhereUsesTheBuiltInText) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  ScopedEnv env("ZORV_SYNTAX_TOML", std::nullopt);
  // Checks the premise: if the search found a file, the load below would test that file and not
  // the built-in text.
  ASSERT_EQ(Syntax_def::find_syntax_toml(), std::nullopt);
  auto s = Syntax_def::load_default();
  ASSERT_TRUE(s.ok()) << s.error();
  expect_default_tables(*s.value());
}

TEST(SyntaxDef, LoadDefaultPassesOverAMissingFileNamedByTheVariable) {
  TempDir dir;
  // The marker tells the sources apart: "%%" can come only from this file, as both the built-in
  // text and `minimal` have "#".
  dir.write("data/syntax.toml", with_table("[headings]", "marker = \"%%\"\n"));
  ScopedCwd cwd(dir.path());
  ScopedEnv env("ZORV_SYNTAX_TOML", dir.path() + "/nowhere.toml");
  auto s = Syntax_def::load_default();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s.value()->heading_marker, "%%");

  // A variable naming an existing file wins over ./data.
  ScopedEnv named("ZORV_SYNTAX_TOML", dir.write("elsewhere.toml", with_table("[headings]", "marker = \"@@\"\n")));
  // `named` overrides `env` while both are alive, and `unset` below overrides both. Each later
  // guard is destroyed before the earlier ones, so the settings unwind in reverse order.
  s = Syntax_def::load_default();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s.value()->heading_marker, "@@");

  // A file that is found but faulty is an error, with no fall-back.
  ScopedEnv unset("ZORV_SYNTAX_TOML", std::nullopt);
  // Replaces the valid file at the same place with a header that lacks its closing bracket, so the
  // search still succeeds and only the parse fails.
  dir.write("data/syntax.toml", "[keywords\n");
  auto bad = Syntax_def::load_default();
  ASSERT_FALSE(bad.ok());
  // The path is built from current_path() because the system may report the directory under
  // another name than dir.path(), for instance when the temporary directory is reached through a
  // symbolic link.
  EXPECT_EQ(bad.error(), "failed to parse " + std::filesystem::current_path().string() +
                             "/data/syntax.toml:\nline 1: malformed section header: [keywords");
}

// Every caller of a process shares one decoded value (the lexer's and the spec extraction's
// memos are keyed by it), and its warnings show once; a changed file is decoded afresh.
TEST(SyntaxDef, LoadDefaultDecodesOnceWhileTheTextStaysTheSame) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  ScopedEnv env("ZORV_SYNTAX_TOML", std::nullopt);
  // `contexts` is a string where a list is expected, which warns without failing the load. The
  // warning thus shows whether a decode took place.
  dir.write("data/syntax.toml", std::string(minimal) + "[context_dependent]\n\"*\" = { contexts = \"y\" }\n");
  // Result needs a value before the lambda assigns it; an error is used so that a lambda that
  // assigned nothing would fail the check below.
  Result<std::shared_ptr<const Syntax_def>, std::string> first = Err(std::string("unset"));
  EXPECT_EQ(stderr_of([&] { first = Syntax_def::load_default(); }),
            "warning: context_dependent '*' has invalid format\n");
  ASSERT_TRUE(first.ok()) << first.error();
  Result<std::shared_ptr<const Syntax_def>, std::string> again = Err(std::string("unset"));
  // No warning the second time means no second decode; the pointer comparison below then shows
  // that the very same object came back.
  EXPECT_EQ(stderr_of([&] { again = Syntax_def::load_default(); }), "");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().get(), first.value().get());

  dir.write("data/syntax.toml", with_table("[headings]", "marker = \"@@\"\n"));
  auto changed = Syntax_def::load_default();
  ASSERT_TRUE(changed.ok()) << changed.error();
  // `first` still holds the old value, so its address cannot have been reused and differing
  // pointers do mean differing objects.
  EXPECT_NE(changed.value().get(), first.value().get());
  EXPECT_EQ(changed.value()->heading_marker, "@@");

  // The same text under another name is another source.
  ScopedEnv named("ZORV_SYNTAX_TOML", dir.write("elsewhere.toml", with_table("[headings]", "marker = \"@@\"\n")));
  auto elsewhere = Syntax_def::load_default();
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error();
  // Path and text both count: the two files have equal contents, yet the second load must not
  // return the value decoded from the first.
  EXPECT_NE(elsewhere.value().get(), changed.value().get());

  // Without any file, the built-in text, shared likewise.
  ScopedEnv unset("ZORV_SYNTAX_TOML", std::nullopt);
  // With the variable unset and this file gone, the search finds nothing and the load turns to the
  // built-in text.
  std::filesystem::remove(dir.path() + "/data/syntax.toml");
  auto built_in = Syntax_def::load_default();
  ASSERT_TRUE(built_in.ok()) << built_in.error();
  expect_default_tables(*built_in.value());
  EXPECT_EQ(Syntax_def::load_default().value().get(), built_in.value().get());
  // Drops the shared value, so the next load decodes again. `built_in` keeps the old object alive,
  // which makes the comparison of addresses sound.
  Default_syntax::reset();
  EXPECT_NE(Syntax_def::load_default().value().get(), built_in.value().get());
}

// The variable, working directory and program directory are passed as arguments, so the
// environment of the process stays untouched. Files are added from the lowest rank to the highest,
// and each new one must take over from the one before: share, data beside the program, data in the
// working directory, then the variable.
TEST(SyntaxDef, SearchOrder) {
  TempDir dir;
  const std::string cwd = dir.mkdir("work");
  const std::string exe = dir.mkdir("inst/bin");
  const std::string env_file = dir.write("mine.toml", minimal);
  const std::string cwd_file = cwd + "/data/syntax.toml";
  // The "/.." is kept as written because the result is compared as a string: the search returns
  // the path it tried, not a normalised one.
  const std::string data_file = exe + "/../data/syntax.toml";
  const std::string share_file = exe + "/../share/zorv/syntax.toml";

  EXPECT_EQ(Syntax_def::find_syntax_toml_in(std::nullopt, cwd, exe), std::nullopt);
  dir.write("inst/share/zorv/syntax.toml", minimal);
  EXPECT_EQ(Syntax_def::find_syntax_toml_in(std::nullopt, cwd, exe), share_file);
  dir.write("inst/data/syntax.toml", minimal);
  EXPECT_EQ(Syntax_def::find_syntax_toml_in(std::nullopt, cwd, exe), data_file);
  // Without a program directory the two installed files are not considered, although both exist by
  // now.
  EXPECT_EQ(Syntax_def::find_syntax_toml_in(std::nullopt, cwd, std::nullopt), std::nullopt);
  dir.write("work/data/syntax.toml", minimal);
  EXPECT_EQ(Syntax_def::find_syntax_toml_in(std::nullopt, cwd, exe), cwd_file);
  EXPECT_EQ(Syntax_def::find_syntax_toml_in(env_file, cwd, exe), env_file);
  // A variable naming nothing, an empty value or a directory is passed over silently.
  EXPECT_EQ(Syntax_def::find_syntax_toml_in(dir.path() + "/missing.toml", cwd, exe), cwd_file);
  // An empty value counts as no file name, and the directory on the next line shows that existing
  // is not enough: the path must name a file.
  EXPECT_EQ(Syntax_def::find_syntax_toml_in(std::string(), cwd, exe), cwd_file);
  EXPECT_EQ(Syntax_def::find_syntax_toml_in(dir.path(), cwd, exe), cwd_file);
}

TEST(SyntaxDef, MissingRequiredTablesAreAllListed) {
  // Two different gaps: [layout] is there but lacks `triggers`, and [worksheet] is gone
  // altogether. Both must appear in one message instead of the load stopping at the first.
  const std::string text = with_table(with_table("[layout]", "other = 1\n"), "[worksheet]", std::nullopt);
  const std::string expected =
      "ce fichier de syntaxe ne porte pas des tables qu'il doit porter :\n"
      "  · [layout].triggers — les déclencheurs de mise en page\n"
      "  · [worksheet].marker — le marqueur de feuille de travail\n"
      "Ce binaire EXIGE ces tables : servi sans elles, il lirait le programme avec une grammaire qui n'est "
      "pas la sienne. Le fichier est vraisemblablement PLUS ANCIEN que le binaire — réinstalle les deux "
      "ensemble avec `sh install.sh`, qui pose le binaire ET sa donnée.";
  // A load from a string names its source as "syntax.toml (embarqué)"; the load from a file below
  // puts the path there, and the rest is the same.
  EXPECT_EQ(load_error(text), "syntax.toml (embarqué) : " + expected);

  TempDir dir;
  const std::string path = dir.write("syntax.toml", text);
  auto from_file = Syntax_def::load(path);
  ASSERT_FALSE(from_file.ok());
  EXPECT_EQ(from_file.error(), path + " : " + expected);
}

TEST(SyntaxDef, EachMissingTableIsNamed) {
  struct Case {
    std::string header;
    std::optional<std::string> body;
    std::string line;
  };
  // Each row gives a header, its new body (nullopt removes the table) and the line expected in the
  // message.
  const std::vector<Case> cases = {
      {"[keywords]", "", "  · [keywords] — les mots-clés"},  // an empty table counts as missing
      {"[symbols]", std::nullopt, "  · [symbols] — les symboles"},
      {"[delimiters]", std::nullopt, "  · [delimiters] — les délimiteurs"},
      {"[comments]", std::nullopt, "  · [comments] — les commentaires"},
      {"[operator_chars]", std::nullopt, "  · [operator_chars] — les caractères d'opérateur"},
      {"[layout]", std::nullopt, "  · [layout].triggers — les déclencheurs de mise en page"},
      {"[spec.sections]", std::nullopt, "  · [spec.sections] — les sections de spécification (`examples`, …)"},
      {"[headings]", "mark = \"#\"\n", "  · [headings].marker — le marqueur de titre"},
      // A value of the wrong type is reported as a missing one.
      {"[worksheet]", "marker = 1\n", "  · [worksheet].marker — le marqueur de feuille de travail"},
      {"[layout]", "triggers = [[[\"where\"]]]\n", "  · [layout].triggers — les déclencheurs de mise en page"},
      {"[layout]", "triggers = \"where\"\n", "  · [layout].triggers — les déclencheurs de mise en page"},
  };
  for (const auto& c : cases) {
    // Every case starts again from `minimal`, so just one entry is missing each time and the
    // message uses the singular "une table".
    std::string error = load_error(with_table(c.header, c.body));
    // rfind with position 0 tests for a prefix. The text after the bullet must follow at once,
    // which rules out a second bullet; the rest of the message is compared in the test above.
    EXPECT_EQ(error.rfind("syntax.toml (embarqué) : ce fichier de syntaxe ne porte pas une table qu'il doit porter :\n" +
                              c.line + "\nCe binaire EXIGE",
                          0),
              0u)
        << error;
  }
  // An array of tables is no table.
  EXPECT_NE(load_error(with_table("[symbols]", std::nullopt) + "[[symbols]]\n\"->\" = []\n").find("[symbols]"),
            std::string::npos);
  // An empty trigger list is accepted, unlike an empty [keywords] table: here the key only has to
  // be present and hold a list.
  EXPECT_TRUE(load_ok(with_table("[layout]", "triggers = []\n")));
}

TEST(SyntaxDef, MalformedEntriesWarnAndGoOn) {
  std::shared_ptr<const Syntax_def> s;
  // `in` mixes a string and a number, and the whole list is refused, "dans" included. The second
  // `let` is valid and must become an entry of its own.
  std::string text = with_table("[keywords]", "let = \"x\"\nin = [\"dans\", 1]\nlet = [\"soit\"]\n");
  text += "[context_dependent]\n\".\" = [\"x\"]\n\"*\" = { unicode = \"×\" }\n";
  text += "[operator_aliases]\n\"<=\" = \"≤\"\n\"/=\" = [\"≠\", \"!=\"]\n";
  std::string warnings = stderr_of([&] { s = load_ok(text); });
  // The comparison also fixes the order of the warnings, table by table and in file order within
  // each.
  EXPECT_EQ(warnings,
            "warning: keyword 'let' has invalid alternatives\n"
            "warning: keyword 'in' has invalid alternatives\n"
            "warning: context_dependent '.' has invalid format\n"
            "warning: operator_alias '<=' has invalid alternatives\n");
  ASSERT_TRUE(s);
  // A refused list of alternatives does not remove the keyword: it stays, with no alternatives.
  EXPECT_EQ(s->keywords, (SyntaxSpellings{{"let", {}}, {"in", {}}, {"let", {"soit"}}}));
  // "." is dropped because its value is not an inline table. "*" is kept, since a missing
  // `contexts` simply reads as empty and gives no warning.
  ASSERT_EQ(s->context_dependent.size(), 1u);
  EXPECT_EQ(s->context_dependent[0].text, "*");
  EXPECT_EQ(s->context_dependent[0].contexts, Strings{});
  // One pair per alternative, so the list of "/=" gives two. The bare string of "<=" is refused
  // and leaves no pair at all.
  EXPECT_EQ(s->operator_aliases, (std::vector<std::pair<std::string, std::string>>{{"≠", "/="}, {"!=", "/="}}));
}

// An optional key with a value of another type reads as empty, as an absent one does, but
// with a warning naming it; an absent optional key says nothing.
TEST(SyntaxDef, IllTypedOptionalKeysWarn) {
  std::string text = with_table("[comments]",
                                "line = \"--\"\nblock_open = \"{-\"\nblock_close = \"-}\"\ndoc_line = \"-- |\"\n"
                                "doc_block_open = \"{-|\"\ndoc_after = [\"^\"]\ndoc_line_alt = 2\n");
  // Edits the text already changed above through the form that takes a text, so both faulty tables
  // are in one document. `ascii` is a list here and `unicode_categories` a string, each the
  // other's type.
  text = with_table(text, "[operator_chars]", "ascii = [\"+\"]\nunicode_categories = \"Sm\"\n");
  text += "[context_dependent]\n\".\" = { unicode = 1, contexts = [\"x\"] }\n\"*\" = { contexts = \"y\" }\n";
  std::shared_ptr<const Syntax_def> s;
  std::string warnings = stderr_of([&] { s = load_ok(text); });
  EXPECT_EQ(warnings,
            "warning: comments 'doc_after' has invalid format\n"
            "warning: comments 'doc_line_alt' has invalid format\n"
            "warning: operator_chars 'ascii' has invalid format\n"
            "warning: operator_chars 'unicode_categories' has invalid format\n"
            "warning: context_dependent '.' has invalid format\n"
            "warning: context_dependent '*' has invalid format\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->comments.doc_after, "");
  EXPECT_EQ(s->comments.doc_line_alt, "");
  EXPECT_EQ(s->operator_chars.ascii, "");
  EXPECT_EQ(s->operator_chars.unicode_categories, Strings{});
  // An entry with one bad field is kept and only that field reads as empty: "." loses its
  // `unicode` but keeps contexts {"x"}. An entry that is no table at all is dropped, as the test
  // above shows.
  ASSERT_EQ(s->context_dependent.size(), 2u);
  EXPECT_EQ(s->context_dependent[0].unicode, "");
  EXPECT_EQ(s->context_dependent[0].contexts, Strings{"x"});
  EXPECT_EQ(s->context_dependent[1].contexts, Strings{});
  // `minimal` leaves these optional keys out, so this load must stay silent.
  EXPECT_EQ(stderr_of([&] { s = load_ok(minimal); }), "");
}

TEST(SyntaxDef, SymbolWarning) {
  std::shared_ptr<const Syntax_def> s;
  EXPECT_EQ(stderr_of([&] { s = load_ok(with_table("[symbols]", "\"->\" = 3\n")); }),
            "warning: symbol '->' has invalid alternatives\n");
  ASSERT_TRUE(s);
  // The symbol itself survives its bad value, as a keyword does.
  EXPECT_EQ(s->symbols, (SyntaxSpellings{{"->", {}}}));
}

TEST(SyntaxDef, DecodingFailures) {
  // Leaves out both doc_block_open and doc_line. The first case names only doc_block_open, so
  // decoding stops at the first fault; the second case supplies that key to reach the check of
  // doc_line.
  const std::string comments_body = "line = \"--\"\nblock_open = \"{-\"\nblock_close = \"-}\"\n";
  // In the last case `tests` is valid, `examples` is no table and `style` has an unknown head.
  // Only `examples` is reported, which shows that sections are decoded in file order up to the
  // first fault.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {with_table("[comments]", comments_body), "missing or invalid string field 'doc_block_open'"},
      {with_table("[comments]", comments_body + "doc_block_open = \"{-|\"\ndoc_line = 4\n"),
       "missing or invalid string field 'doc_line'"},
      {with_table("[spec.sections]", "examples = { head = \"line\", items = \"slices\" }\n"),
       "syntax.toml [spec.sections] examples : unknown head 'line'"},
      {with_table("[spec.sections]", "examples = { head = \"items\", items = \"bits\" }\n"),
       "syntax.toml [spec.sections] examples : unknown items 'bits'"},
      {with_table("[spec.sections]", "examples = { items = \"slices\" }\n"),
       "syntax.toml [spec.sections] examples : field 'head' missing or not a string"},
      {with_table("[spec.sections]", "examples = { head = \"items\", items = 1 }\n"),
       "syntax.toml [spec.sections] examples : field 'items' missing or not a string"},
      {with_table("[spec.sections]", "tests = { head = \"none\", items = \"tests\" }\nexamples = \"items\"\n"
                                     "style = { head = \"nope\" }\n"),
       "syntax.toml [spec.sections] examples : expected an inline table"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(load_error(text), "syntax.toml (embarqué) : " + message);

  TempDir dir;
  // Index 2 is the case with the unknown head 'line'; moving the rows means changing this index or
  // the message expected below.
  const std::string path = dir.write("s.toml", cases[2].first);
  auto r = Syntax_def::load(path);
  ASSERT_FALSE(r.ok());
  // The path is only put in front: the "syntax.toml" inside the message is fixed text and stays
  // the same for a file of another name.
  EXPECT_EQ(r.error(), path + " : syntax.toml [spec.sections] examples : unknown head 'line'");
}

TEST(SyntaxDef, ParseErrorsAndUnreadableFiles) {
  EXPECT_EQ(load_error("[keywords]\nlet\n[symbols\n"),
            "failed to parse syntax.toml:\nline 2: expected '=' after key 'let'\n"
            "line 3: malformed section header: [symbols");
  TempDir dir;
  const std::string path = dir.path() + "/absent.toml";
  auto r = Syntax_def::load(path);
  ASSERT_FALSE(r.ok());
  // An unreadable file is reported under the same heading as a parse failure, so callers see one
  // form of error for both.
  EXPECT_EQ(r.error().rfind("failed to parse " + path + ":\n", 0), 0u);
  EXPECT_NE(r.error().find("absent.toml", path.size()), std::string::npos);  // the reader's own message
}

TEST(SyntaxDef, OptionalPartsAndRepeats) {
  // Without ascii nothing can form an operator; optional comment marks default to "".
  auto s = load_ok(with_table("[operator_chars]", "unicode_categories = \"Sm\"\n"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->operator_chars.ascii, "");
  EXPECT_EQ(s->operator_chars.unicode_categories, Strings{});
  EXPECT_EQ(s->comments.doc_line_alt, "");
  EXPECT_EQ(s->comments.doc_after, "");

  // A table written twice: only the first is read. A key written twice: two entries in
  // the list tables, the first occurrence elsewhere.
  std::string text = with_table(with_table("[delimiters]", "\"(\" = 1\n\"(\" = 2\n"), "[headings]",
                                "marker = \"#\"\nmarker = \"=\"\n");
  // Repeats two tables at the end of the text with contents that would show if they were read: the
  // keyword `other` and the marker "!".
  text += "[keywords]\nother = []\n[headings]\nmarker = \"!\"\n";
  s = load_ok(text);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->keywords, (SyntaxSpellings{{"let", {}}}));
  // Only the keys of [delimiters] are used, so the values 1 and 2 are lost and "(" appears twice.
  EXPECT_EQ(s->delimiters, (Strings{"(", "("}));
  // "#" must win over both rivals: "=" from the repeated key and "!" from the repeated table.
  EXPECT_EQ(s->heading_marker, "#");

  // Each load is a value of its own.
  EXPECT_NE(load_ok(minimal), load_ok(minimal));
}

}  // namespace
}  // namespace zorv
