// The shipped catalogues, data/errors/en.toml and fr.toml: both load, hold the same keys,
// and have a full template for every (code, key) the front end reports and for every one
// the sources create, with no placeholder the diagnostic never fills.
//
// The sources are scanned for the diagnostics they create:
//   - a string literal code followed by a string literal key, as in
//     Diagnostic::make("E0020", "unclosed_bracket", ...) or report(st, "E0021", "x", ...);
//   - the front end's emitters whose code is implied: emit_diag (E0001) and emit_warning
//     (W0012) with a literal key as second argument, report_incomplete (E0021) likewise,
//     expect_kind_ctx and expect_arrow (E0020) with a literal key as last argument, and the
//     type checker's type_error and type_error_list (E0200 unless a code is given in their
//     extras, which then needs a diag-keys comment) with a literal key as second argument;
//   - a comment "diag-keys: CODE key1 key2 ..." where a key is built at run time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "errors/catalog.h"
#include "errors/false_friends.h"
#include "test_support/test_support.h"

namespace zorv::errors {
namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::source_path;

Catalog load_shipped(const char* file) {
  auto r = Catalog::load_from_file(source_path(std::string("data/errors/") + file));
  if (!r.ok()) ADD_FAILURE() << file << ": " << r.error();
  return r.ok() ? r.value() : Catalog{};
}

const Catalog& english() {
  static const Catalog* c = new Catalog(load_shipped("en.toml"));
  return *c;
}
const Catalog& french() {
  static const Catalog* c = new Catalog(load_shipped("fr.toml"));
  return *c;
}

std::set<std::string> keys_of(const Catalog& c) {
  std::set<std::string> out;
  auto add = [&](const char* table, const StringTable& t) {
    for (const auto& [k, v] : t) out.insert(std::string(table) + " " + k);
  };
  add("template", c.templates);
  add("severity", c.severities);
  add("capability", c.capabilities);
  add("tokens", c.tokens);
  add("chrome", c.chrome);
  add("langs", c.langs);
  return out;
}

TEST(Catalogue, BothFilesLoadWithTheSameKeys) {
  std::set<std::string> en = keys_of(english());
  std::set<std::string> fr = keys_of(french());
  ASSERT_FALSE(en.empty());
  for (const std::string& k : en) EXPECT_TRUE(fr.count(k)) << "missing in fr.toml: " << k;
  for (const std::string& k : fr) EXPECT_TRUE(en.count(k)) << "missing in en.toml: " << k;
}

// One register and one quoting style: the French texts say "vous", and quote code with
// guillemets and ordinary spaces (students copy code; a no-break space would not compile).
// A backquote is kept only as code inside guillemets, as in « a `div` b ».
TEST(Catalogue, FrenchTextsSayVousAndQuoteCodeWithGuillemets) {
  const std::regex familiar(
      "(^|[^[:alnum:]'\x80-\xff-])(tu|ton|ta|tes|toi|te|t'|[Éé]cris|[Mm]ets|[Ff]ais|[Ll]is|[Cc]hoisis|[Rr]ends|"
      "Ajoute|Donne|Retire|Supprime|Utilise|V\xC3\xA9rifie|[A-Za-z\x80-\xff]+e-(le|la|les|lui|leur))"
      "($|[^[:alnum:]\x80-\xff-])");
  auto outside_guillemets = [](std::string text) {
    for (size_t open; (open = text.find("\xC2\xAB")) != std::string::npos;) {
      size_t close = text.find("\xC2\xBB", open);
      text.erase(open, close == std::string::npos ? std::string::npos : close + 2 - open);
    }
    return text;
  };
  const Catalog& c = french();
  for (const Catalog_table* table : {&c.templates, &c.chrome, &c.tokens, &c.capabilities, &c.langs})
    for (const auto& [key, text] : *table) {
      EXPECT_FALSE(std::regex_search(text, familiar)) << key << ": " << text;
      EXPECT_EQ(outside_guillemets(text).find('`'), std::string::npos) << key << ": " << text;
      EXPECT_EQ(text.find("\xC2\xA0"), std::string::npos) << key << ": " << text;
      for (size_t at = 0; (at = text.find("\xC2\xAB", at)) != std::string::npos; at += 2)
        EXPECT_EQ(text.substr(at + 2, 1), " ") << key << ": " << text;
      for (size_t at = 0; (at = text.find("\xC2\xBB", at)) != std::string::npos; at += 2)
        EXPECT_TRUE(at > 0 && text[at - 1] == ' ') << key << ": " << text;
    }
}

TEST(Catalogue, FrenchHasItsOwnSeverityWords) {
  EXPECT_EQ(Catalog::lookup_severity(french(), Severity::Error), "erreur");
  EXPECT_EQ(Catalog::lookup_severity(english(), Severity::Warning), "warning");
}

// The slots the front end fills for each of its keys. "got*" stands for got, got_kind and
// got_value (from which the message assembly derives got).
struct FrontEndKey {
  const char* code;
  const char* key;
  std::vector<std::string> slots;
};

const std::vector<FrontEndKey>& front_end_keys() {
  static const auto* keys = new std::vector<FrontEndKey>{
      // lexer
      {"E0001", "unexpected_char", {"char"}},
      {"E0001", "unterminated_backtick", {}},
      {"E0001", "invalid_number", {"literal"}},
      {"E0001", "invalid_char_escape", {}},
      {"E0001", "unterminated_char", {}},
      {"E0001", "single_quoted_string", {}},
      {"E0001", "invalid_string_escape", {}},
      {"E0001", "unterminated_string", {}},
      {"E0001", "unterminated_multiline_string", {}},
      {"E0001", "unterminated_block_comment", {}},
      {"W0012", "adjacent_quotes", {}},
      {"W0012", "triple_quote_single_line", {}},
      // bracket check
      {"E0020", "unclosed_bracket", {"open", "close"}},
      {"E0020", "unclosed_bracket_margin", {"open", "close", "line"}},
      {"E0020", "unexpected_close", {"close"}},
      {"E0020", "mismatched_bracket", {"open", "close", "expected"}},
      // parser
      {"E0020", "expected_token", {"expected", "got*"}},
      {"E0020", "unexpected_trailing", {"got*"}},
      {"E0020", "decl_off_margin", {"col"}},
      {"E0020", "decl_misaligned", {"col", "base"}},
      {"E0020", "let_without_in", {}},
      {"E0020", "let_without_in_before_expr", {}},
      {"E0020", "constraint_on_concrete_type", {}},
      {"E0020", "python_colon_after_if", {}},
      {"E0020", "expected_type", {"got*"}},
      {"E0020", "expected_param_after_lambda", {"got*"}},
      {"E0020", "expected_rparen_after_param_type", {"got*"}},
      {"E0020", "expected_arrow_in_lambda", {"got*"}},
      {"E0020", "expected_lbrace_in_case", {"got*"}},
      {"E0020", "expected_then_in_if", {"got*"}},
      {"E0020", "keyword_typo_expected", {"found", "keyword"}},
      {"E0020", "expected_of_in_case", {"got*"}},
      {"E0020", "expected_arrow_in_case_branch", {"got*"}},
      {"E0020", "expected_with_in_handle", {"got*"}},
      {"E0020", "expected_handle_clause", {"got*"}},
      {"E0020", "expected_op_name_after_dot", {"got*"}},
      {"E0020", "expected_ident_after_let", {"got*"}},
      {"E0020", "let_in_comprehension", {}},
      {"E0020", "braces_around_body", {"got*"}},
      {"E0020", "expected_record_field", {"got*"}},
      {"E0020", "doc_bars_typo", {"got*"}},
      {"E0020", "expected_expression", {"got*"}},  // "expected" only on one of its paths
      {"E0020", "expected_pattern", {"got*"}},
      {"E0020", "margin_operand", {"op"}},
      {"E0020", "unknown_param_sort", {"expected", "got*"}},
      {"E0020", "newtype_one_constructor", {"name"}},
      {"E0020", "newtype_one_arg", {"name"}},
      {"E0020", "in_without_let", {}},
      {"E0020", "expected_pattern_before_backarrow", {}},
      {"E0020", "block_ends_with_definition", {}},
      {"E0020", "deprecated_export_visibility", {}},
      {"E0020", "variant_label_not_a_name", {"got*"}},
      {"E0020", "unknown_modifier", {"word"}},
      {"E0020", "keyword_as_param", {"word"}},
      {"E0020", "expected_eq_in_guard", {"got*"}},
      {"E0020", "expected_eq_in_let", {"got*"}},
      {"E0020", "expected_in_after_let", {"got*"}},
      {"E0021", "spec_block_not_indented", {"name"}},
      {"E0021", "missing_equals", {"name"}},
      {"E0021", "uppercase_head", {"name", "lower"}},
      {"E0021", "unreadable_decl", {}},
      {"E0021", "empty_case", {}},
      {"E0021", "missing_constructors", {"name"}},
      {"E0021", "missing_body", {}},
      {"E0021", "body_at_column_zero", {}},
      {"E0021", "missing_type", {"name"}},
      {"E0023", "after_type", {"kw", "name"}},
      {"E0031", "opaque_full_only", {}},
      {"E0031", "foreign_full_only", {}},
      {"W0003", "imperative_full_only", {"construct"}},
      {"E0099", "the_is_reserved", {}},
      {"E0099", "wildcard_in_guard", {}},
      {"E0099", "wildcard_as_value", {}},
      {"E0099", "range_step_zero", {}},
      {"E0099", "lowercase_constructor", {"name", "suggestion"}},
      {"E0099", "nonlinear_pattern", {"name"}},
      {"E0099", "equals_not_definable", {}},
      {"W0005", "deprecated_name", {"old", "new"}},
      // The false friends are reported with or without slots, and also shown as notes:
      // their templates may use none.
      {"E0020", "false_friend_return", {}},
      {"E0020", "false_friend_bang", {}},
      {"E0020", "false_friend_slash_comment", {}},
      {"E0020", "false_friend_block_comment", {}},
      {"E0021", "false_friend_def", {}},
      {"E0020", "false_friend_elif", {}},
  };
  return *keys;
}

// Identifier-like placeholders of a template, found as interpolation finds them.
std::set<std::string> placeholders(const std::string& tmpl) {
  std::set<std::string> out;
  static const std::regex ident("[A-Za-z_][A-Za-z0-9_]*");
  size_t i = 0;
  while ((i = tmpl.find('{', i)) != std::string::npos) {
    size_t close = tmpl.find('}', i + 1);
    if (close == std::string::npos) break;
    std::string name = tmpl.substr(i + 1, close - i - 1);
    if (std::regex_match(name, ident)) out.insert(name);
    i = close + 1;
  }
  return out;
}

TEST(Catalogue, EveryFrontEndKeyHasAFullTemplateUsingOnlyItsSlots) {
  for (const Catalog* c : {&english(), &french()}) {
    for (const FrontEndKey& k : front_end_keys()) {
      std::string home = Catalog::home_code(k.code, k.key);
      EXPECT_TRUE(Catalog::lookup_template(*c, k.code, k.key, DetailLevel::Full))
          << (c == &english() ? "en" : "fr") << ": no full template for " << home << "." << k.key;
      std::set<std::string> allowed;
      for (const std::string& s : k.slots) {
        if (s == "got*") allowed.insert({"got", "got_kind", "got_value"});
        else if (s == "expected") allowed.insert({"expected", "expected_phrase"});
        else allowed.insert(s);
      }
      for (DetailLevel level : {DetailLevel::Beginner, DetailLevel::Intermediate, DetailLevel::Full}) {
        auto t = Catalog::lookup_template(*c, k.code, k.key, level);
        if (!t) continue;
        for (const std::string& p : placeholders(*t))
          EXPECT_TRUE(allowed.count(p)) << (c == &english() ? "en" : "fr") << ": "
                                        << Catalog::template_key(home, k.key, level) << " uses {" << p
                                        << "}, which the diagnostic does not fill";
      }
    }
  }
}

// Below full detail, what was found and what was expected are worded from [tokens]: every
// token class of the parser's got_kind slot and every expectation text of the grammar.
TEST(Catalogue, TokensWordEveryKindAndExpectation) {
  const std::vector<std::string> texts = {
      "_default", "newline", "eof", "eob", "keyword", "symbol", "delim", "operator", "number", "char", "string",
      "name", "')'", "']'", "'}'", "'{'", "'['", "'='", "':'", "':='", "'=>'", "'in'", "'where'", "'[' or '}'",
      "'.' after the `forall` variables", "'.' after the constructor's `forall` variables", "a declaration",
      "an expression", "the rest of the interpolated string", "a number after '-'", "operator symbol",
      "constructor name", "':' in a GADT constructor signature", "a GADT constructor signature (Name : type)",
      "`Region`", "type name", "record name", "field name or '}'", "a precedence (0-9)", "an operator",
      "a `test \"\xE2\x80\xA6\"` declaration", "a declaration after 'once'", "a declaration after 'pub'",
      "a declaration after the visibility modifier", "an associated type family name",
      "an associated effect name", "interface name", "an interface name", "effect name", "module name",
      "type alias name", "a type name (string)", "the foreign ABI `c`", "the C symbol name in quotes"};
  for (const Catalog* c : {&english(), &french()})
    for (const std::string& t : texts)
      EXPECT_TRUE(c->tokens.count(t)) << (c == &english() ? "en" : "fr") << ": no [tokens] entry for " << t;
}

TEST(Catalogue, TheFalseFriendTemplatesLiveUnderFF) {
  for (const std::string& v : False_friends::all_variants()) {
    EXPECT_TRUE(english().templates.count("FF." + v + ".full")) << v;
    EXPECT_FALSE(english().templates.count("E0020." + v + ".full")) << v;
  }
}

// ----------------------------------------------------------------------------------------
// What the sources create.

struct Emitted {
  std::string code;
  std::string key;
  std::string where;
};

std::string string_literal_value(const std::string& arg) {
  static const std::regex lit(R"re(\s*"((?:[^"\\]|\\.)*)"\s*)re");
  std::smatch m;
  if (std::regex_match(arg, m, lit)) return m[1];
  return "";
}

// The top-level arguments of the call whose opening parenthesis is at `open`.
std::vector<std::string> call_arguments(const std::string& text, size_t open) {
  std::vector<std::string> args;
  std::string cur;
  int depth = 0;
  for (size_t i = open + 1; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '"' || ch == '\'') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != ch) j += text[j] == '\\' ? 2 : 1;
      cur.append(text, i, j - i + 1);
      i = j;
      continue;
    }
    if (ch == '(' || ch == '[' || ch == '{') ++depth;
    if (ch == ')' || ch == ']' || ch == '}') {
      if (depth == 0) {
        args.push_back(cur);
        return args;
      }
      --depth;
    }
    if (ch == ',' && depth == 0) {
      args.push_back(cur);
      cur.clear();
      continue;
    }
    cur += ch;
  }
  return {};
}

// The string literals of a source text with their positions (start of the opening quote,
// just past the closing one). Character literals are stepped over.
struct Literal {
  size_t start;
  size_t stop;
  std::string value;
};

std::vector<Literal> string_literals(const std::string& text) {
  std::vector<Literal> out;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '\'' ) {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '\'' && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      i = j;
      continue;
    }
    if (ch != '"') continue;
    size_t j = i + 1;
    std::string value;
    while (j < text.size() && text[j] != '"' && text[j] != '\n') {
      if (text[j] == '\\' && j + 1 < text.size()) value += text[j++];
      value += text[j++];
    }
    out.push_back({i, j + 1, value});
    i = j;
  }
  return out;
}

void scan_source(const std::string& path, const std::string& text, std::vector<Emitted>& out) {
  // A literal code followed by a literal key, separated by a comma.
  static const std::regex code_re("[EWIHQT][0-9]{4}|FF");
  static const std::regex key_re("[a-z][a-z0-9_]*");
  std::vector<Literal> lits = string_literals(text);
  for (size_t k = 0; k + 1 < lits.size(); ++k) {
    std::string between = text.substr(lits[k].stop, lits[k + 1].start - lits[k].stop);
    between.erase(std::remove_if(between.begin(), between.end(), [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); }),
                  between.end());
    if (between != ",") continue;
    if (std::regex_match(lits[k].value, code_re) && std::regex_match(lits[k + 1].value, key_re))
      out.push_back({lits[k].value, lits[k + 1].value, path});
  }

  struct Emitter {
    const char* name;
    const char* code;
    int key_arg;  // index of the key argument; -1 for the last one
  };
  static const Emitter emitters[] = {{"emit_diag", "E0001", 1},          {"emit_warning", "W0012", 1},
                                     {"report_incomplete", "E0021", 1}, {"expect_kind_ctx", "E0020", -1},
                                     {"expect_arrow", "E0020", -1},     {"type_error", "E0200", 1},
                                     {"type_error_list", "E0200", 1}};
  for (const Emitter& e : emitters) {
    if (text.find(e.name) == std::string::npos) continue;
    std::regex call(std::string("\\b") + e.name + "\\s*\\(");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
      size_t open = static_cast<size_t>(it->position(0) + it->length(0) - 1);
      std::vector<std::string> args = call_arguments(text, open);
      if (args.empty()) continue;
      size_t k = e.key_arg < 0 ? args.size() - 1 : static_cast<size_t>(e.key_arg);
      if (k >= args.size()) continue;
      std::string key = string_literal_value(args[k]);
      if (!key.empty()) out.push_back({e.code, key, path});
    }
  }

  if (text.find("diag-keys:") == std::string::npos) return;
  static const std::regex marker(R"(diag-keys:\s*([A-Z][0-9]{4}|FF)((?:\s+[a-z][a-z0-9_]*)+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), marker); it != std::sregex_iterator(); ++it) {
    std::string keys = (*it)[2];
    static const std::regex word("[a-z][a-z0-9_]*");
    for (auto w = std::sregex_iterator(keys.begin(), keys.end(), word); w != std::sregex_iterator(); ++w)
      out.push_back({(*it)[1], w->str(), path});
  }
}

TEST(Catalogue, EveryDiagnosticTheSourcesCreateHasAFullTemplate) {
  std::vector<Emitted> emitted;
  for (const auto& entry : fs::recursive_directory_iterator(source_path("src"))) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    scan_source(entry.path().string(), read_text(entry.path().string()), emitted);
  }
  EXPECT_FALSE(emitted.empty());
  for (const Emitted& e : emitted)
    for (const Catalog* c : {&english(), &french()})
      EXPECT_TRUE(Catalog::lookup_template(*c, e.code, e.key, DetailLevel::Full))
          << (c == &english() ? "en.toml" : "fr.toml") << " has no full template for "
          << Catalog::home_code(e.code, e.key) << "." << e.key << " (created in " << e.where << ")";
}

TEST(Catalogue, TheSourceScanFindsEachWayOfCreatingADiagnostic) {
  std::vector<Emitted> found;
  scan_source("x.cpp",
              "Diagnostic::make(\"E0020\",\n  \"unclosed_bracket\", Severity::Error, s, {});\n"
              "emit_diag(st, \"invalid_number\", {{\"literal\", lex}}, start);\n"
              "expect_kind_ctx(st, k_kw(\"then\"), \"expected_then_in_if\");\n"
              "report_incomplete(st, \"missing_body\", prev, {});\n"
              "// diag-keys: E0021 spec_block_not_indented missing_equals\n"
              "Diagnostic::make(code, key, Severity::Error, s, {});\n",
              found);
  std::set<std::string> got;
  for (const Emitted& e : found) got.insert(e.code + "." + e.key);
  EXPECT_EQ(got, (std::set<std::string>{"E0020.unclosed_bracket", "E0001.invalid_number",
                                        "E0020.expected_then_in_if", "E0021.missing_body",
                                        "E0021.spec_block_not_indented", "E0021.missing_equals"}));
}

}  // namespace
}  // namespace zorv::errors
