// Message assembly: derived slots, the missing-template text, notes with their merging,
// suggestion hints and the undecided-container sentence.
#include <gtest/gtest.h>

#include "errors/catalog_fixture.h"

#include "errors/catalog.h"

namespace zorv::errors {
namespace {

// The first number in each Position is counted from the span's own start, so it runs from 0 to
// stop_col - col. Equal columns give an empty span: (2, 4, 4) has both ends alike, while (2, 4, 7)
// is three wide. The suggestion tests depend on that difference.
Span span_in(const char* file, int32_t line, int32_t col, int32_t stop_col) {
  Span s;
  s.file = Sym(file);
  s.start = Position{0, line, col};
  s.stop = Position{int32_t(stop_col - col), line, stop_col};
  return s;
}

// Severity and span are fixed here, so two diagnostics in these tests differ only by code, key and
// slots.
Diagnostic diag(const char* code, const char* key, Slots slots = {}) {
  return Diagnostic::make(code, key, Severity::Error, span_in("a.zorv", 1, 0, 1), std::move(slots));
}

// The gaps matter as much as the entries: the tokens have no `_default`, expected_token has no
// intermediate template, and ord_2 is the lone ordinal. Filling one of them would change what the
// tests below expect.
const char* kCatalog =
    "[tokens]\n"
    "name = \"the name `{value}`\"\n"
    "eof = \"the end of the file\"\n"
    "\"')'\" = \"a closing parenthesis\"\n"
    "[chrome]\n"
    "ord_2 = \"second\"\n"
    "did_you_mean = \"did you mean `{replacement}`?\"\n"
    "insert_here = \"insert `{replacement}` here\"\n"
    "undecided_container_var = \"`{var}`\"\n"
    "undecided_container_one = \"({vars} is undecided)\"\n"
    "undecided_container_many = \"({vars} are undecided)\"\n"
    "[capability]\nEq = \"compare\"\n"
    "[E0020.expected_token.full]\ntemplate = \"expected {expected}, found {got}\"\n"
    "[E0020.expected_token.beginner]\ntemplate = \"missing {expected}; found {got}\"\n"
    "[E0030.arg.full]\ntemplate = \"the {arg_ord} argument cannot {capability}\"\n"
    "[E0030.with_hint.full]\ntemplate = \"bad call. {hint}\"\n"
    "[E0030.hint_text.full]\ntemplate = \"try {fix}\"\n"
    "[E0031.other_hint.full]\ntemplate = \"elsewhere {fix}\"\n"
    "[E0040.types.full]\ntemplate = \"cannot match `{a}` with «{b}»\"\n"
    "[FF.false_friend_return.full]\ntemplate = \"no return in zorv\"\n";

TEST(RenderMessage, AMissingTemplateIsShownAsSuch) {
  EXPECT_EQ(Catalog::render_message(catalog_from(kCatalog), diag("E0777", "nothing_here", {{"x", "1"}})),
            "<E0777.nothing_here: missing template>");
}

TEST(RenderMessage, FoundThingIsWordedFromTheTokens) {
  Catalog c = catalog_from(kCatalog);
  // The kind picks the token entry and the value fills its `{value}`: name and x give "the name
  // `x`". That wording is derived from got_kind and replaces the raw got slot, so Ident(x) must
  // not appear.
  Slots got_name{{"expected", "')'"}, {"got", "Ident(x)"}, {"got_kind", "name"}, {"got_value", "x"}};
  EXPECT_EQ(Catalog::render_message(c, diag("E0020", "expected_token", got_name)),
            "expected ')', found the name `x`");
  // Unknown kind, no _default: the value itself; no value: the empty text.
  EXPECT_EQ(Catalog::render_message(c, diag("E0020", "expected_token", {{"got_kind", "weird"}, {"got_value", "v"}})),
            "expected {expected}, found v");
  // The trailing space belongs to the template. The derived got is empty but present, whereas
  // expected has no slot at all and so keeps its braces.
  EXPECT_EQ(Catalog::render_message(c, diag("E0020", "expected_token", {{"got_kind", "weird"}})),
            "expected {expected}, found ");
}

TEST(RenderMessage, ExpectedIsRawAtFullAndWordedBelow) {
  Catalog c = catalog_from(kCatalog);
  Slots slots{{"expected", "')'"}, {"got_kind", "eof"}, {"got_value", ""}};
  // set_detail changes the catalogue in place, so the level holds for the renders that follow
  // until the next call.
  Catalog::set_detail(c, DetailLevel::Beginner);
  EXPECT_EQ(Catalog::render_message(c, diag("E0020", "expected_token", slots)),
            "missing a closing parenthesis; found the end of the file");
  Catalog::set_detail(c, DetailLevel::Intermediate);  // no template there: full's, worded
  EXPECT_EQ(Catalog::render_message(c, diag("E0020", "expected_token", slots)),
            "expected a closing parenthesis, found the end of the file");
  Catalog::set_detail(c, DetailLevel::Beginner);
  // A value that is not in the tokens table passes through as it was given. With neither got nor
  // got_kind among the slots, nothing is derived and `{got}` stays visible.
  EXPECT_EQ(Catalog::render_message(c, diag("E0020", "expected_token", {{"expected", "no entry"}})),
            "missing no entry; found {got}");
}

TEST(RenderMessage, OrdinalsAndCapabilities) {
  // Neither placeholder has a slot of its own. arg_n = 2 leads through ord_2 to arg_ord = second,
  // and iface = Eq leads through the capability table to compare.
  EXPECT_EQ(Catalog::render_message(catalog_from(kCatalog), diag("E0030", "arg", {{"arg_n", "2"}, {"iface", "Eq"}})),
            "the second argument cannot compare");
}

TEST(RenderMessage, SlotsEndingInKeyInsertOtherTemplates) {
  Catalog c = catalog_from(kCatalog);
  // A bare key is looked up under the diagnostic's own code, here E0030.hint_text. The inserted
  // template sees the same slots, which is how fix reaches it.
  EXPECT_EQ(Catalog::render_message(c, diag("E0030", "with_hint", {{"hint_key", "hint_text"}, {"fix", "f x"}})),
            "bad call. try f x");
  // A key with a dot brings its own code, so this one finds a template outside E0030.
  EXPECT_EQ(Catalog::render_message(c, diag("E0030", "with_hint", {{"hint_key", "E0031.other_hint"}, {"fix", "g"}})),
            "bad call. elsewhere g");
  EXPECT_EQ(Catalog::render_message(c, diag("E0030", "with_hint", {{"hint_key", "absent"}})), "bad call. {hint}");
  // A hint slot given directly wins over the one hint_key would produce.
  EXPECT_EQ(Catalog::render_message(c, diag("E0030", "with_hint", {{"hint", "given"}, {"hint_key", "hint_text"}})),
            "bad call. given");
}

TEST(RenderMessage, FalseFriendsAreLookedUpUnderFF) {
  EXPECT_EQ(Catalog::render_message(catalog_from(kCatalog), diag("E0021", "false_friend_return")), "no return in zorv");
}

TEST(RenderMessage, UndecidedContainersQuotedInTheMessageGetASentence) {
  Catalog c = catalog_from(kCatalog);
  Diagnostic d = diag("E0040", "types", {{"a", "g Int"}, {"b", "f a"}});
  // These calls record names in the diagnostic's Names, which render_message reads later, so they
  // must come before the render. Letters are handed out in the order of asking: f, g, h.
  EXPECT_EQ(Names::name_container(*d.names, "?1"), "f");
  EXPECT_EQ(Names::name_container(*d.names, "?2"), "g");
  EXPECT_EQ(Names::name_container(*d.names, "?3"), "h");  // given out but not quoted
  // The sentence lists f before g although the message quotes g first, and h is left out because
  // the message does not quote it. Two names select the `undecided_container_many` wording.
  EXPECT_EQ(Catalog::render_message(c, d), "cannot match `g Int` with «f a» (`f`, `g` are undecided)");
  Diagnostic one = diag("E0040", "types", {{"a", "Int"}, {"b", "f"}});
  // The returned name is not needed, but the call is: it records f as a given name, so that the f
  // quoted in the message counts as undecided.
  Names::name_container(*one.names, "?1");
  EXPECT_EQ(Catalog::render_message(c, one), "cannot match `Int` with «f» (`f` is undecided)");
  // This catalogue has no chrome entries for the sentence, so the message stands alone, without a
  // missing-template marker.
  EXPECT_EQ(Catalog::render_message(catalog_from("[E0040.types.full]\ntemplate = \"`{b}`\"\n"), one), "`f`");
}

TEST(QuotedWords, GuillemetsAndBackquotes) {
  // Words come back last first, and nested guillemets are entered: the outer pair yields g and i,
  // the inner one h. Text outside quotes, here a, b and j, is skipped.
  EXPECT_EQ(Catalog::quoted_words("a `f x` b «g «h» i» j"),
            (std::vector<std::string>{"i", "h", "g", "x", "f"}));
  // Backquotes pair off from left to right, so c lies between two quoted pieces and is not a word.
  EXPECT_EQ(Catalog::quoted_words("`ab`c`d`"), (std::vector<std::string>{"d", "ab"}));
  EXPECT_TRUE(Catalog::quoted_words("nothing quoted").empty());
}

TEST(SuggestionHint, InsertionOrReplacement) {
  Catalog c = catalog_from(kCatalog);
  // An empty span selects the insert_here wording; the three-column span below selects
  // did_you_mean.
  Span empty = span_in("a.zorv", 2, 4, 4);
  EXPECT_EQ(Catalog::suggestion_hint(c, Suggestion{empty, ")"}), "insert `)` here");
  EXPECT_EQ(Catalog::suggestion_hint(c, Suggestion{span_in("a.zorv", 2, 4, 7), "parseInt"}),
            "did you mean `parseInt`?");
  EXPECT_EQ(Catalog::suggestion_hint(catalog_from(""), Suggestion{empty, ")"}), std::nullopt);
}

// The role for return is general and serves any language, while arrow has a role for c alone and a
// reserve for js alone. The role test uses that asymmetry.
const char* kLangs =
    "[langs]\n"
    "fact = \"in {langs}, `{written}` is {role}; write `{zorv}`\"\n"
    "fact_reserve = \"in {langs}, {role} ({reserve})\"\n"
    "owner_program = \"`{name}` is yours, line {line}\"\n"
    "owner_program_file = \"`{name}` is in {file}, line {line}\"\n"
    "false_friend = \"beware: {text}\"\n"
    "rewrite = \"in zorv: {line}\"\n"
    "list_last = \" and \"\n"
    "[langs.role]\n"
    "return = \"a statement\"\n"
    "\"c.arrow\" = \"a {what} access\"\n"
    "[langs.reserve]\n"
    "\"js.arrow\" = \"reserved\"\n"
    "[FF.false_friend_def.full]\ntemplate = \"no def\"\n";

DiagnosticNote fact(const char* lang, const char* entry, Slots extra = {}) {
  Slots params{{"lang", lang}, {"entry", entry}, {"zorv", "x"}, {"written", "return"}};
  // Extras go after the four fixed params. Where the first slot of a name wins, as in interpolate,
  // they can add a name but not override one.
  params.insert(params.end(), extra.begin(), extra.end());
  return DiagnosticNote{"fact", params, std::nullopt};
}

TEST(RenderNotes, NeighbouringFactsMergeIntoOneLanguageList) {
  Catalog c = catalog_from(kLangs);
  DiagnosticNote rw{"rewrite", {{"line", "f x = x"}}, std::nullopt};
  // The first three facts differ only in language and become one sentence, joined by a comma and
  // then by list_last. A rewrite note between Ruby and Go ends the run, so those two stay separate
  // and the order of the notes is kept.
  EXPECT_EQ(Catalog::render_notes(std::nullopt, c,
                                  {fact("Python", "return"), fact("C", "return"), fact("Java", "return"), rw,
                                   fact("Ruby", "return"), rw, fact("Go", "return")}),
            (std::vector<std::string>{"in Python, C and Java, `return` is a statement; write `x`",
                                      "in zorv: f x = x", "in Ruby, `return` is a statement; write `x`",
                                      "in zorv: f x = x", "in Go, `return` is a statement; write `x`"}));
}

TEST(RenderNotes, RoleAndReserveWords) {
  Catalog c = catalog_from(kLangs);
  // The slot p.what loses its prefix and fills `{what}` in the role text, turning "a {what}
  // access" into "a pointer access". The bare p slot has no part in it.
  EXPECT_EQ(Catalog::render_notes(std::nullopt, c, {fact("c", "arrow", {{"p.what", "pointer"}, {"p", "no"}})}),
            (std::vector<std::string>{"in c, `return` is a pointer access; write `x`"}));
  // js.arrow has a reserve, which selects fact_reserve. It has no role, and the marker then names
  // the general key role.arrow, without the language.
  EXPECT_EQ(Catalog::render_notes(std::nullopt, c, {fact("js", "arrow")}),
            (std::vector<std::string>{"in js, <langs.role.arrow: missing> (reserved)"}));
}

TEST(RenderNotes, OwnersFalseFriendsAndUnknownKinds) {
  Catalog c = catalog_from(kLangs);
  Span here = span_in("dir/a.zorv", 7, 0, 3);
  Span there = span_in("lib/Other.zorv", 12, 0, 3);
  // A note whose span is in the file passed first uses owner_program. Another file selects
  // owner_program_file, which shows the last path component without lib/. With no span the line
  // becomes a question mark.
  EXPECT_EQ(Catalog::render_notes(std::string("dir/a.zorv"), c,
                                  {DiagnosticNote{"owner_program", {{"name", "f"}}, here},
                                   DiagnosticNote{"owner_program", {{"name", "g"}}, there},
                                   DiagnosticNote{"owner_program", {{"name", "h"}}, std::nullopt},
                                   DiagnosticNote{"false_friend", {{"variant", "false_friend_def"}}, std::nullopt},
                                   DiagnosticNote{"false_friend", {{"variant", "false_friend_x"}}, std::nullopt},
                                   DiagnosticNote{"mystery", {}, std::nullopt}}),
            (std::vector<std::string>{"`f` is yours, line 7", "`g` is in Other.zorv, line 12", "`h` is yours, line ?",
                                      "beware: no def", "beware: <FF.false_friend_x: missing template>",
                                      "<langs.mystery: missing template>"}));
}

TEST(RenderNotes, ListLastMissing) {
  Catalog c = catalog_from("[langs]\nfact = \"{langs}\"\n");
  // The marker takes the place of the missing joiner, so the rest of the list is still rendered.
  EXPECT_EQ(Catalog::render_notes(std::nullopt, c, {fact("A", "e"), fact("B", "e")}),
            (std::vector<std::string>{"A<langs.list_last: missing template>B"}));
}

}  // namespace
}  // namespace zorv::errors
