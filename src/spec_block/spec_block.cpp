// Spec-block extraction: the memo, the syntax slot, the side results of the last
// extraction, and the fresh extraction that walks the parser's spec segments.
#include "spec_block/spec_block.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "analysis/analysis.h"
#include "common/content_memo.h"
#include "desugar/clause_groups.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "spec_block/spec_variants.h"
#include "support/ascii.h"
#include "support/failure.h"

namespace zorv::Spec_block {

namespace CT = Spec_claim_text;
namespace S = Surface;

// The side results of one extraction, shared between the memo and the slots.
struct Side_results {
  // A function name with the line of its first signature, or the owner's line when the file has no
  // signature for it. A function is entered once, by the first item that names it.
  std::vector<std::pair<std::string, int32_t>> owners;
  std::vector<std::string> line_keys;
  std::vector<SpecSection> sections;
  // Trimmed source text and span of the oracle, budget and top-level test heads. Sections are not
  // entered here, they go to the sections list.
  std::vector<std::pair<std::string, Span>> heads;
  std::vector<std::tuple<std::string, int32_t, std::string>> consignes;
  // Line of an equation written where a claim was expected, the function it defines, and the word
  // of the section holding it, or "test" when it stands in a test body.
  std::vector<std::tuple<int32_t, std::string, std::string>> misplaced;
  std::vector<Diagnostic> parse_diags;
  // Header line of a section and the text after its word. Unlike the five lists that run()
  // reverses, this one stays in the order the sections were visited.
  std::vector<std::pair<int32_t, std::string>> header_args;
  // Set when the text held no spec word and was not lexed: parse_diags, its lexer's
  // diagnostics, are made on the first request, and so are the line keys (one per line of
  // the text, all empty), which nothing on the compilation's road reads.
  struct Unlexed {
    std::shared_ptr<const std::string> text;  // the block's code, which is the text itself
    std::shared_ptr<const Syntax_def> syntax;
    // Newlines plus one, so a text ending in a newline counts a last empty line: "a\nb" gives 2,
    // "a\n" gives 2 and an empty text gives 1.
    size_t lines() const { return static_cast<size_t>(std::count(text->begin(), text->end(), '\n')) + 1; }
  };
  std::optional<Unlexed> unlexed;
};

namespace {

// The block and its side results are kept together, so that a memo hit can publish the side
// results again without extracting. Both are const because the memo and the slot share them.
struct Memo_entry {
  std::shared_ptr<const SpecBlock> block;
  std::shared_ptr<const Side_results> side;
};

struct Spec_block_state {
  std::shared_ptr<const Syntax_def> syntax;
  // Gives a syntax table the number that goes into the memo key, which keeps results made under
  // different tables apart.
  Content_memo::Ranks ranks;
  // The run road extracts the program it runs twice in a row (to find its entry, then to
  // compile it): the last text too heavy for the memo is kept too.
  Content_memo::Table<std::shared_ptr<const Memo_entry>> memo = [] {
    auto t = Content_memo::create<std::shared_ptr<const Memo_entry>>(Content_memo::default_capacity);
    t.keep_last_heavy = true;
    return t;
  }();
  // Counts the extractions that extract() had to make on a memo miss; extract_fresh() leaves it
  // alone.
  int64_t reads = 0;
  // Starts as an empty object, so the last_* accessors can dereference it before the first
  // extraction.
  std::shared_ptr<const Side_results> last = std::make_shared<const Side_results>();
};

// Created on first use and not deleted, so the state stays usable while other static objects are
// being destroyed at exit.
Spec_block_state& spec_state() {
  static Spec_block_state* s = new Spec_block_state();
  return *s;
}

std::string owned(std::string_view s) { return std::string(s); }
std::string trim_text(std::string_view s) { return owned(Ascii::trim(s)); }

// One fresh extraction of one text.
class Extraction {
 public:
  // Keeps a view of the text, and lines_ holds views into it too: the caller's text must outlive
  // this object.
  Extraction(std::string_view text, std::shared_ptr<const Syntax_def> syntax)
      : text_(text), syntax_(std::move(syntax)) {}

  // Good for one call, as the accumulators are moved out at the end. The order is fixed: lex,
  // parse if needed, index the lines, note the top-level declarations, then visit the spec items,
  // which rely on all of these.
  std::pair<SpecBlock, Side_results> run() {
    if (!Layout::may_hold_spec_word(*syntax_, text_)) return without_spec_words();
    LexResult lexed = lex(*syntax_, text_);
    // Layout yields a second token list for the parser. The lexer's own list is kept because
    // index_lines reads it further down, after the laid tokens have been moved away.
    std::vector<Token> laid = Layout::apply(*syntax_, *lexed.tokens, true, *lexed.comments);
    side_.parse_diags = lexed.diagnostics;
    // Every spec item starts at a word the layout marked as a spec word. Without one, the
    // text's code is the text itself, and the parse, whose declarations serve only the spec
    // items and the variant sets read beside them, is left out: a program without specs
    // is parsed once per compilation, by the pipeline.
    const bool has_spec_word = std::any_of(laid.begin(), laid.end(), [](const Token& t) {
      return std::holds_alternative<TokenKind::SpecKw>(t.kind.v);
    });
    if (has_spec_word) {
      auto parsed = Parser::parse_program(std::move(laid));
      program_ = std::move(parsed.first);
      side_.parse_diags.insert(side_.parse_diags.end(), parsed.second.begin(), parsed.second.end());
    }

    // Must come before the spec items are visited: they blank lines in code_, write to keys_ and
    // look up comments by line, and these tables are sized here.
    index_lines(*lexed.tokens, *lexed.comments);
    // A full pass before the spec items, so that a section standing above its function's signature
    // still finds that signature, and variant_sets receives the complete map.
    for (const SurfaceDecl& d : program_.decls) note_top_level(d);
    variants_ = variant_sets(program_.decls, text_, first_sig_decl_);
    for (const S::SpecItem& item : program_.specs)
      std::visit(overloaded{
                     [&](const S::SpecSectionItem& s) { section(s.owner, s.section); },
                     [&](const S::SpecTestItem& t) { top_level_test(t.test); },
                     [&](const S::SpecOracleItem& o) { oracle(o); },
                     [&](const S::SpecBudgetItem& b) { budget(b); },
                 },
                 item);

    SpecBlock out;
    for (size_t i = 0; i < code_.size(); ++i) {
      if (i > 0) out.code += '\n';
      out.code += code_[i];
    }
    out.examples = std::move(examples_);
    out.properties = std::move(properties_);
    out.tests = std::move(tests_);
    out.oracle = oracle_;
    out.ignored = std::move(ignored_);
    // An invalid budget wins over a valid one wherever the two stand in the text; within each kind
    // the first one met is used.
    out.budget = invalid_budget_ ? BudgetDecl{*invalid_budget_} : time_budget_ ? BudgetDecl{*time_budget_} : BudgetDecl{NoBudget{}};
    out.variants = {variants_, std::move(counts_)};
    // The accumulators are kept in source order; the side results are published newest first.
    std::reverse(side_.owners.begin(), side_.owners.end());
    std::reverse(side_.sections.begin(), side_.sections.end());
    std::reverse(side_.heads.begin(), side_.heads.end());
    std::reverse(side_.consignes.begin(), side_.consignes.end());
    std::reverse(side_.misplaced.begin(), side_.misplaced.end());
    side_.line_keys = std::move(keys_);
    return {std::move(out), std::move(side_)};
  }

  // Shared with last_parse_diags(), which lexes a skipped text later: going through the same call
  // gives the diagnostics that run() would have recorded.
  static LexResult lex(const Syntax_def& syntax, std::string_view text) {
    return Lexer::lex_full(syntax, "<spec>", text);
  }

 private:
  std::string_view text_;
  std::shared_ptr<const Syntax_def> syntax_;
  S::SurfaceProgram program_;
  std::vector<std::string_view> lines_;
  // Starts as a copy of the source lines; spec items empty their own lines in it, while lines_
  // keeps the original text for later lookups.
  std::vector<std::string> code_;
  std::vector<std::string> keys_;
  std::vector<bool> has_token_;                   // per line (from 1): a token starts there
  std::vector<std::vector<int64_t>> comment_at_;  // per line: offsets of the comments starting there
  std::vector<Span> interfaces_;
  std::unordered_map<std::string, int32_t> first_sig_line_;
  std::unordered_map<std::string, SurfaceDecl> first_sig_decl_;
  std::vector<VariantSet> variants_;
  // Built at the first nested section that needs it, since it walks the whole program.
  std::optional<Analysis::Local_scopes> scopes_;
  std::unordered_map<std::string, bool> owner_recorded_;

  std::vector<SpecExample> examples_;
  std::vector<SpecProperty> properties_;
  std::vector<SpecTest> tests_;
  std::optional<std::string> oracle_;
  std::vector<std::pair<int32_t, std::string>> ignored_;
  // The first invalid budget and the first valid one are held apart, so that run() can choose
  // between them once the whole text has been read.
  std::optional<Invalid> invalid_budget_;
  std::optional<TimeMs> time_budget_;
  std::vector<VariantCount> counts_;
  Side_results side_;

  // Both ends are clamped, so a span that runs past the text gives a shorter or empty string. In a
  // text of 10 bytes, 8 to 14 gives the last 2 bytes, and 12 to 5 gives an empty string.
  std::string slice(const Span& s) const {
    const int64_t n = static_cast<int64_t>(text_.size());
    const int64_t a = std::clamp<int64_t>(s.start.offset, 0, n);
    const int64_t b = std::clamp<int64_t>(s.stop.offset, a, n);
    return std::string(text_.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
  }
  // The returned function holds this object's address, so it must not be kept beyond the
  // extraction.
  Slice slicer() const {
    return [this](const Span& s) { return slice(s); };
  }
  int32_t line_count() const { return static_cast<int32_t>(lines_.size()); }

  // What run() gives for a text without spec words, left unlexed: the code is the text
  // itself and every line is code; nothing else is found.
  std::pair<SpecBlock, Side_results> without_spec_words() {
    SpecBlock out;
    out.code = std::string(text_);
    side_.unlexed = Side_results::Unlexed{nullptr, syntax_};  // the text: see fresh_entry
    return {std::move(out), std::move(side_)};
  }

  void index_lines(const std::vector<Token>& tokens, const std::vector<Span>& comments) {
    lines_ = CT::split_lines(text_);
    code_.assign(lines_.begin(), lines_.end());
    keys_.assign(lines_.size(), "");
    // Indexed directly by line number from 1, so slot 0 stays unused, whereas lines_, code_ and
    // keys_ are indexed by line minus one.
    has_token_.assign(lines_.size() + 2, false);
    comment_at_.assign(lines_.size() + 2, {});
    // Newline and end-of-file tokens are left out, otherwise a line holding nothing but a comment
    // would count as having a token.
    for (const Token& t : tokens)
      if (!Layout::is_newline(t) && !Layout::is_eof(t) && t.span.start.line >= 1 && t.span.start.line <= line_count())
        has_token_[static_cast<size_t>(t.span.start.line)] = true;
    for (const Span& c : comments)
      if (c.start.line >= 1 && c.start.line <= line_count())
        comment_at_[static_cast<size_t>(c.start.line)].push_back(c.start.offset);
  }

  // Only blanks: a line strictly inside a multi-line token never follows a section's end.
  bool is_blank_line(int32_t line) const {
    return line >= 1 && line <= line_count() && Ascii::trim(lines_[static_cast<size_t>(line - 1)]).empty();
  }
  bool is_comment_only(int32_t line) const {
    return line >= 1 && line <= line_count() && !has_token_[static_cast<size_t>(line)] &&
           !comment_at_[static_cast<size_t>(line)].empty();
  }

  void note_top_level(const SurfaceDecl& d) {
    // The kind of declaration is read from the unwrapped form, but an interface is recorded with
    // the span of the declaration as given, which inside_interface() then compares against.
    const SurfaceDecl b = Clause_groups::unwrapped(d);
    if (std::holds_alternative<S::DInterface>(b->desc)) interfaces_.push_back(d->span);
    if (const auto* sig = std::get_if<S::DSig>(&b->desc)) {
      // The first signature of a name wins; a repeated one changes neither the line nor the
      // declaration.
      if (!first_sig_decl_.count(sig->name.text)) {
        first_sig_decl_.emplace(sig->name.text, b);
        first_sig_line_.emplace(sig->name.text, sig->name.span ? sig->name.span->start.line : b->span.start.line);
      }
    }
  }

  // Labels the line and leaves its code in place, where blank() also empties the code. Both ignore
  // a line number outside the text.
  void set_key(int32_t line, const std::string& key) {
    if (line >= 1 && line <= line_count()) keys_[static_cast<size_t>(line - 1)] = key;
  }
  void blank(int32_t line, const std::string& key) {
    if (line < 1 || line > line_count()) return;
    code_[static_cast<size_t>(line - 1)].clear();
    keys_[static_cast<size_t>(line - 1)] = key;
  }
  int32_t extend_over_blanks(int32_t last) const {
    while (last + 1 <= line_count() && is_blank_line(last + 1)) ++last;
    return last;
  }

  void add_head(const Span& span) { side_.heads.emplace_back(trim_text(slice(span)), span); }

  // The first oracle sets the path. Later ones are still recorded as heads and blanked, so none of
  // them is left in the code.
  void oracle(const S::SpecOracleItem& o) {
    Span span = Span::merge(o.kw_span, o.path_span);
    if (!oracle_) oracle_ = o.path;
    add_head(span);
    blank(o.kw_span.start.line, "oracle");
  }

  void budget(const S::SpecBudgetItem& b) {
    // budget_decl reads a whole budget line, so the line is rebuilt from its word and the slice.
    // With no slice the trim leaves just "budget".
    std::string line = "budget ";
    if (b.slice) line += slice(*b.slice);
    BudgetDecl d = budget_decl(trim_text(line));
    if (const auto* inv = std::get_if<Invalid>(&d)) {
      if (!invalid_budget_) invalid_budget_ = *inv;
    } else if (const auto* t = std::get_if<TimeMs>(&d)) {
      if (!time_budget_) time_budget_ = *t;
    }
    add_head(b.slice ? Span::merge(b.kw_span, *b.slice) : b.kw_span);
    blank(b.kw_span.start.line, "budget");
  }

  void top_level_test(const S::SpecTest& t) {
    const std::string key = "test:" + t.name;
    const Span span = Span::merge(t.kw_span, S::spec_test_stop(t));
    add_head(span);
    // Blank lines after the test are taken with it and carry its key too, so the whole stretch
    // from its word to the next non-blank line is attributed to the test.
    const int32_t last = extend_over_blanks(S::spec_test_stop(t).stop.line);
    for (int32_t l = t.kw_span.start.line; l <= last; ++l) blank(l, key);
    // No owning function and an empty scope: that is what sets a top-level test apart from one in
    // a `tests` section, which passes both.
    tests_.push_back(build_test(t, "", SpecScope{}));
  }

  // Statement kinds of a `test` body: 0 a bind, 1 local definitions, 2 a claim, 3 anything
  // else; none for an equation written inside the test.
  static std::optional<int> stmt_kind(const S::TestItem& it) {
    // An expression or other form counts as a claim when it carries a connector; without one it is
    // kind 3, even if a claim object is present. The lambdas that look at the claim need the item
    // itself, hence the capture.
    return std::visit(overloaded{
                          [](const S::FormBind&) -> std::optional<int> { return 0; },
                          [](const S::FormDefs&) -> std::optional<int> { return 1; },
                          [](const S::FormForall&) -> std::optional<int> { return 2; },
                          [&](const S::FormExpr&) -> std::optional<int> { return it.claim && it.claim->connector ? 2 : 3; },
                          [&](const S::FormOther&) -> std::optional<int> { return it.claim && it.claim->connector ? 2 : 3; },
                          [](const S::FormFallen&) -> std::optional<int> { return std::nullopt; },
                      },
                      it.form);
  }

  SpecProperty stmt_property(const S::SpecTest& t, const S::TestItem& it, const SpecScope& scope) {
    // The property is placed at the line of the test's word, not at the line of the statement, so
    // claims of one test share a line number.
    const int32_t line = t.kw_span.start.line;
    if (!it.claim) return empty_property(t.name, line, scope);
    return property_of_claim(slicer(), one_line(slice(it.span)), t.name, *it.claim, line, scope, true);
  }

  // The statement's lines, the later ones without the statement's own indentation, each
  // piece positioned in the file.
  ClaimText stmt_text(const S::TestItem& it) const {
    const std::string t = slice(it.span);
    ClaimText out;
    const int64_t base = it.span.start.offset;
    const std::vector<std::string_view> pieces = CT::split_lines(t);
    for (int32_t k = 0; k < static_cast<int32_t>(pieces.size()); ++k) {
      const std::string_view piece = pieces[static_cast<size_t>(k)];
      const size_t from = static_cast<size_t>(piece.data() - t.data());
      if (k == 0) {
        CT::append(out, CT::src(it.span.start, std::string(piece)));
      } else {
        // Removes at most as many spaces as the statement's start column. For a statement at
        // column 4, a later line indented by 6 keeps 2 spaces and one indented by 2 keeps none; a
        // tab ends the cut.
        size_t cut = 0;
        while (cut < piece.size() && cut < static_cast<size_t>(std::max(it.span.start.col, 0)) && piece[cut] == ' ')
          ++cut;
        Position p{int32_t(base + static_cast<int64_t>(from + cut)), it.span.start.line + k, static_cast<int32_t>(cut)};
        // The line break is added as literal text without a position, so only the pieces taken
        // from the source point back to it.
        CT::append(out, CT::lit("\n"));
        CT::append(out, CT::src(p, std::string(piece.substr(cut))));
      }
    }
    return out;
  }

  // Chooses between two shapes. A lone claim or expression, or an untestable claim, makes the body
  // a single property; other non-empty bodies become a do block of properties and text in source
  // order.
  SpecTest build_test(const S::SpecTest& t, const std::string& fn, const SpecScope& scope) {
    const int32_t line = t.kw_span.start.line;
    std::vector<const S::TestItem*> kept;
    for (const S::TestItem& it : t.items) {
      if (const auto* f = std::get_if<S::FormFallen>(&it.form)) {
        // A misplaced equation is reported and then dropped. The rest of the function can
        // therefore count on stmt_kind having a value for whatever is in kept.
        side_.misplaced.emplace_back(it.span.start.line, f->function, "test");
        continue;
      }
      kept.push_back(&it);
    }
    // With nothing kept, the test survives as an empty property, so it still appears under its
    // name and line.
    SpecTest out{t.name, Property{empty_property(t.name, line, scope)}, line, fn, scope};
    if (kept.empty()) return out;
    // A single bind or local definition is below 2 and goes on to the do block. A lone expression
    // without a claim becomes the empty property that stmt_property gives.
    if (kept.size() == 1 && stmt_kind(*kept[0]) >= 2) {
      out.body = Property{stmt_property(t, *kept[0], scope)};
      return out;
    }
    // Checked before the block is built: the first untestable claim replaces the whole body, and
    // the statements around it are not kept.
    for (const S::TestItem* it : kept)
      if (stmt_kind(*it) == 2) {
        SpecProperty p = stmt_property(t, *it, scope);
        if (p.untestable) {
          out.body = Property{std::move(p)};
          return out;
        }
      }
    std::vector<DoItem> items;
    // Becomes true when the body has a bind or when one of its claims has binders of its own, and
    // is handed to do_block along with the items.
    bool trial = false;
    for (const S::TestItem* it : kept) {
      const int kind = *stmt_kind(*it);
      if (kind == 0) trial = true;
      if (kind == 2) {
        SpecProperty p = stmt_property(t, *it, scope);
        trial = trial || !p.binders.empty();
        items.emplace_back();
        items.back() = Property{std::move(p)};
      } else {
        items.emplace_back();
        items.back() = Text{stmt_text(*it)};
      }
    }
    out.body = Do{do_block(trial, std::move(items))};
    return out;
  }

  // The text after the section word on its header line, comments left out, trimmed.
  std::string header_text(const S::SpecSectionNode& s) const {
    if (s.header) return trim_text(slice(*s.header));
    const int32_t line = s.word_span.start.line;
    if (line < 1 || line > line_count()) return "";
    // The lines are views into text_, so the difference of the two pointers is the line's byte
    // offset in the text.
    const int64_t line_start = lines_[static_cast<size_t>(line - 1)].data() - text_.data();
    int64_t stop = line_start + static_cast<int64_t>(lines_[static_cast<size_t>(line - 1)].size());
    // Stops at the earliest comment after the word. If the word ends at offset 20, the line at 60
    // and a comment starts at 35, the text is taken from 20 to 35 and then trimmed.
    for (int64_t at : comment_at_[static_cast<size_t>(line)])
      if (at >= s.word_span.stop.offset && at < stop) stop = at;
    Span rest = s.word_span;
    rest.start = s.word_span.stop;
    rest.stop.offset = int32_t(std::max<int64_t>(stop, s.word_span.stop.offset));
    return trim_text(slice(rest));
  }

  bool inside_interface(const Span& s) const {
    for (const Span& i : interfaces_)
      if (i.start.offset <= s.start.offset && s.stop.offset <= i.stop.offset) return true;
    return false;
  }

  void record_owner(const std::string& fn, const S::SpecOwner& owner) {
    // Looking the name up also inserts it as not recorded, which is harmless because the next line
    // sets it. An empty name gets no owner.
    if (fn.empty() || owner_recorded_[fn]) return;
    owner_recorded_[fn] = true;
    auto it = first_sig_line_.find(fn);
    side_.owners.emplace_back(fn, it != first_sig_line_.end() ? it->second : owner.span.start.line);
  }

  std::optional<Analysis::LocalScope> scope_of_local(const Span& owner_span) {
    if (!scopes_) scopes_.emplace(program_);  // one walk for every local section of the file
    return scopes_->at(owner_span);
  }

  // A function without a variant set counts as one group.
  int64_t groups_of(const std::string& fn) const {
    for (const VariantSet& v : variants_)
      if (v.fn == fn) return static_cast<int64_t>(v.groups.size());
    return 1;
  }

  void section(const S::SpecOwner& owner, const S::SpecSectionNode& s) {
    // The branches below depend on the numeric order of the owner kinds: 0 and 1 have their items
    // read, 2 and above go to the ignored list. Reordering that enumeration would change what is
    // extracted.
    const int kind = static_cast<int>(owner.kind);
    // Nested sections get a marker, so that a section for a local `f` has the key
    // "examples:local:f" and one for a top-level `f` has "examples:f".
    const std::string key = s.word + ":" + (owner.nested ? "local:" : "") + owner.name;
    const int32_t header_line = s.word_span.start.line;
    const std::string head_text = header_text(s);
    if (!head_text.empty()) side_.header_args.emplace_back(header_line, head_text);

    SpecScope scope;
    std::string fn = owner.name;
    bool unresolved = false;
    if (owner.nested && kind <= 1)
      if (auto ls = scope_of_local(owner.span)) {
        // A local function that captures names has no scope rendered for it. Its section is still
        // recorded and its body blanked, but its items are not read.
        if (!ls->captures.empty()) {
          unresolved = true;
        } else {
          scope = render_scope(text_, ls->groups, 0);
          if (!ls->name.empty()) fn = ls->name;
        }
      }

    const int32_t last = s.end_span.stop.line;
    const int32_t last_blank = extend_over_blanks(last);
    // For these sections the header line stays in the code and just receives the key; the lines
    // below it are blanked in both cases.
    if (kind == 2 || unresolved)
      set_key(header_line, key);
    else
      blank(header_line, key);
    for (int32_t l = header_line + 1; l <= last_blank; ++l) blank(l, key);

    // The two empty lists at the end are filled separately: all_item_lines just below for whatever
    // the section contains, item_lines by items() for the claims it accepted.
    SpecSection rec{s.word, s.word_span, header_line, last, last_blank, fn,
                    owner.nested ? std::optional<std::string>(owner.name) : std::nullopt, {}, {}};
    for (const auto& e : s.entries) rec.all_item_lines.push_back(e.first.start.line);
    for (const S::SpecTest& t : s.tests) rec.all_item_lines.push_back(t.kw_span.start.line);

    if (kind >= 2) {
      ignored_.emplace_back(header_line, owner.name);
    } else if (!unresolved) {
      items(owner, s, fn, scope, head_text, rec);
    }
    side_.sections.push_back(std::move(rec));
  }

  // Joins the trimmed lines of a property with single spaces, dropping blank lines and later lines
  // that hold nothing but a comment. The first line is kept regardless, since the item starts
  // there.
  std::string property_line_text(const Span& item) const {
    const std::string t = slice(item);
    std::string out;
    int32_t k = 0;
    for (std::string_view piece : CT::split_lines(t)) {
      std::string_view tp = Ascii::trim(piece);
      if (!tp.empty() && !(k > 0 && is_comment_only(item.start.line + k))) {
        if (!out.empty()) out += ' ';
        out += tp;
      }
      ++k;
    }
    return out;
  }

  // Drops the file name, because the text was lexed under the fixed name "<spec>" and extraction
  // is not told the real file. Offsets, lines and columns are kept.
  static std::optional<Span> fileless(const Span& s) {
    Span r = s;
    r.file = Sym("");
    return r;
  }

  void items(const S::SpecOwner& owner, const S::SpecSectionNode& s, const std::string& fn, const SpecScope& scope,
             const std::string& head_text, SpecSection& rec) {
    const std::string& w = s.word;
    if (w == "examples" || w == "properties") {
      for (const auto& [span, entry] : s.entries) {
        const int32_t line = span.start.line;
        // A misplaced equation gives no example or property, and does not record the function as
        // an owner.
        if (const auto* f = std::get_if<S::EntryFallen>(&entry)) {
          side_.misplaced.emplace_back(line, f->function, w);
          continue;
        }
        const S::Claim& c = std::get<S::EntryClaim>(entry).claim;
        if (w == "examples") {
          SpecExample ex;
          ex.fn = fn;
          ex.line = line;
          ex.scope = scope;
          // With both a connector and a right side the example is split in two; otherwise the
          // whole entry goes into lhs and is marked bare. The connector is kept in its display
          // form and as written in the source.
          if (c.connector && c.rhs) {
            ex.lhs = trim_text(slice(S::spec_seg_span(c.body)));
            ex.rhs = trim_text(slice(S::spec_seg_span(*c.rhs)));
            ex.connector = connector_display(c.connector->first);
            ex.written = trim_text(slice(c.connector->second));
            ex.lhs_span = fileless(S::spec_seg_span(c.body));
            ex.rhs_span = fileless(S::spec_seg_span(*c.rhs));
          } else {
            ex.lhs = trim_text(slice(span));
            ex.bare = true;
          }
          examples_.push_back(std::move(ex));
        } else {
          properties_.push_back(property_of_claim(slicer(), property_line_text(span), fn, c, line, scope,
                                                  !inside_interface(owner.span)));
        }
        record_owner(fn, owner);
        rec.item_lines.push_back(line);
      }
    } else if (w == "consignes") {
      for (const auto& e : s.entries) {
        const std::string t = slice(e.first);
        int32_t k = 0;
        for (std::string_view piece : CT::split_lines(t)) {
          if (!Ascii::trim(piece).empty()) side_.consignes.emplace_back(fn, e.first.start.line + k, trim_text(piece));
          ++k;
        }
      }
    } else if (w == "tests") {
      for (const S::SpecTest& t : s.tests) {
        tests_.push_back(build_test(t, fn, scope));
        record_owner(fn, owner);
      }
    } else if (w == "variants" && !owner.nested) {
      VariantCount vc{fn, s.word_span.start.line, std::nullopt, groups_of(fn), head_text};
      int64_t n = 0;
      const char* b = head_text.data();
      const char* e = b + head_text.size();
      auto r = std::from_chars(b, e, n);
      // The count is declared only if the whole header is a number that fits: "3" gives 3, while
      // "3 cases" stops before the end and an overlong number reports an error, both leaving it
      // unset.
      if (!head_text.empty() && r.ec == std::errc() && r.ptr == e) vc.declared = n;
      counts_.push_back(std::move(vc));
    }
  }
};

void publish(const std::shared_ptr<const Side_results>& side) { spec_state().last = side; }

}  // namespace

// The memo is not cleared, as its keys include the table's rank. A null table makes the next
// get_syntax() load the default one.
void set_syntax(std::shared_ptr<const Syntax_def> syntax) { spec_state().syntax = std::move(syntax); }

std::shared_ptr<const Syntax_def> get_syntax() {
  Spec_block_state& st = spec_state();
  if (!st.syntax) {
    auto loaded = Syntax_def::load_default();
    // Without a table nothing can be lexed, so a failed load throws. The slot stays empty and the
    // next call tries to load again.
    if (!loaded.ok()) throw InternalError("Spec_block: no syntax table: " + loaded.error());
    st.syntax = loaded.value();
  }
  return st.syntax;
}

namespace {
std::shared_ptr<const Memo_entry> fresh_entry(std::string_view text) {
  auto [block, side] = Extraction(text, get_syntax()).run();
  // The block is moved to its final place first: the pointer made below aims at the code inside it
  // and shares its ownership, so the text lives as long as the side results need it.
  auto shared = std::make_shared<const SpecBlock>(std::move(block));
  // An unlexed text is its own code: the lexer reads it later from the block, not a copy.
  if (side.unlexed) side.unlexed->text = std::shared_ptr<const std::string>(shared, &shared->code);
  return std::make_shared<const Memo_entry>(
      Memo_entry{std::move(shared), std::make_shared<const Side_results>(std::move(side))});
}
}  // namespace

// Goes around the memo in both directions, neither looking the text up nor storing it, but still
// replaces the side results that the last_* accessors show.
std::shared_ptr<const SpecBlock> extract_fresh(std::string_view text) {
  auto entry = fresh_entry(text);
  publish(entry->side);
  return entry->block;
}

std::shared_ptr<const SpecBlock> extract(std::string_view text) {
  Spec_block_state& st = spec_state();
  auto syntax = get_syntax();
  std::string prefix = std::to_string(Content_memo::rank(st.ranks, syntax));
  // The zero byte ends the number, so that rank 1 before a text "2x" cannot read the same as rank
  // 12 before "x".
  prefix += '\0';
  const auto weight = static_cast<int64_t>(text.size());
  auto entry = Content_memo::find_or_compute_text(st.memo, std::move(prefix), text, weight, [&] {
    ++st.reads;
    return fresh_entry(text);
  });
  // Hit or miss, the slots describe the text most recently passed here.
  publish(entry->side);
  return entry->block;
}

int64_t extract_reads() { return spec_state().reads; }

// This and the accessors after it return references into the object now in the slot. A later
// extraction can replace that object, so copy what must outlast it.
const std::vector<std::pair<std::string, int32_t>>& last_owners() { return spec_state().last->owners; }
const std::vector<SpecSection>& last_sections() { return spec_state().last->sections; }
const std::vector<std::pair<std::string, Span>>& last_heads() { return spec_state().last->heads; }
const std::vector<std::tuple<std::string, int32_t, std::string>>& last_consignes() {
  return spec_state().last->consignes;
}
const std::vector<std::tuple<int32_t, std::string, std::string>>& last_misplaced() {
  return spec_state().last->misplaced;
}
const std::vector<Diagnostic>& last_parse_diags() {
  std::shared_ptr<const Side_results>& last = spec_state().last;
  if (last->unlexed) {
    // The object may also belong to a memo entry and is const, so a copy is filled in and put in
    // the slot. The memo's own entry stays unlexed.
    auto filled = std::make_shared<Side_results>(*last);
    filled->parse_diags = Extraction::lex(*filled->unlexed->syntax, *filled->unlexed->text).diagnostics;
    // The line keys must be made here as well, because the reset that follows drops the text they
    // are counted from.
    filled->line_keys.assign(filled->unlexed->lines(), "");
    filled->unlexed.reset();
    last = std::move(filled);
  }
  return last->parse_diags;
}
const std::vector<std::pair<int32_t, std::string>>& last_header_args() { return spec_state().last->header_args; }
const std::vector<std::string>& last_line_keys() {
  auto& last = spec_state().last;
  // A text has one line at least: no line keys yet means they are still to be made.
  if (last->unlexed && last->line_keys.empty()) {
    // Works on a copy like last_parse_diags(), but leaves unlexed set, since the diagnostics are
    // still to be made and need the text.
    auto filled = std::make_shared<Side_results>(*last);
    filled->line_keys.assign(filled->unlexed->lines(), "");
    last = std::move(filled);
  }
  return last->line_keys;
}

void reset_for_tests() {
  Spec_block_state& st = spec_state();
  // Drops the memo, the ranks, the counter, the side results and the chosen syntax, so the next
  // extraction loads the default table unless one is set first.
  st = Spec_block_state();
}

// --- queries ------------------------------------------------------------------------------

namespace {

// Puts back, on every exit, the chosen side results as they were before a query's own
// extraction; the others keep describing the query's text.
class Side_results_restore {
 public:
  // Bits to be combined with |. Parse diagnostics, header arguments and line keys have no bit, so
  // after a query they describe the query's text.
  enum Field { Owners = 1, Consignes = 2, Sections = 4, Heads = 8, Misplaced = 16 };
  // Takes hold of the current results by pointer, without copying. It must be constructed before
  // the query extracts, or it would save the query's own results.
  explicit Side_results_restore(int fields) : fields_(fields), saved_(spec_state().last) {}
  ~Side_results_restore() {
    // Nothing to put back when every chosen field is empty before and after (a text without
    // spec words): the current results are kept as they are, not copied.
    const Side_results& now = *spec_state().last;
    // A field that was not chosen counts as having nothing to restore, whatever it holds.
    auto both_empty = [&](int field, const auto& a, const auto& b) { return !(fields_ & field) || (a.empty() && b.empty()); };
    if (both_empty(Owners, now.owners, saved_->owners) && both_empty(Consignes, now.consignes, saved_->consignes) &&
        both_empty(Sections, now.sections, saved_->sections) && both_empty(Heads, now.heads, saved_->heads) &&
        both_empty(Misplaced, now.misplaced, saved_->misplaced))
      return;
    // Starts from the query's results and overwrites the chosen fields. A new object is needed
    // because the current one may be shared with the memo.
    auto mixed = std::make_shared<Side_results>(*spec_state().last);
    if (fields_ & Owners) mixed->owners = saved_->owners;
    if (fields_ & Consignes) mixed->consignes = saved_->consignes;
    if (fields_ & Sections) mixed->sections = saved_->sections;
    if (fields_ & Heads) mixed->heads = saved_->heads;
    if (fields_ & Misplaced) mixed->misplaced = saved_->misplaced;
    spec_state().last = std::move(mixed);
  }
  Side_results_restore(const Side_results_restore&) = delete;
  Side_results_restore& operator=(const Side_results_restore&) = delete;

 private:
  int fields_;
  std::shared_ptr<const Side_results> saved_;
};

constexpr int restore_most = Side_results_restore::Owners | Side_results_restore::Consignes |
                             Side_results_restore::Sections | Side_results_restore::Heads |
                             Side_results_restore::Misplaced;

}  // namespace

std::vector<std::tuple<std::string, int32_t, int32_t>> masked_sections(bool properties, bool examples,
                                                                       std::string_view text) {
  // Returns before the guard and the extraction, so with neither kind asked for the slots stay
  // untouched.
  if (!properties && !examples) return {};
  Side_results_restore guard(Side_results_restore::Owners | Side_results_restore::Consignes);
  (void)extract(text);
  std::vector<std::tuple<std::string, int32_t, int32_t>> out;
  const auto& secs = last_sections();
  // The sections are published newest first; walking them backwards gives source order.
  for (auto it = secs.rbegin(); it != secs.rend(); ++it)
    if (genre_masque(properties, examples, it->word)) out.emplace_back(it->word, it->line, it->last);
  return out;
}

int count_sections(std::string_view word, std::string_view text) {
  // Sections are not among the restored fields, so after the call last_sections() describes this
  // text.
  Side_results_restore guard(Side_results_restore::Owners | Side_results_restore::Consignes);
  (void)extract(text);
  int n = 0;
  for (const SpecSection& s : last_sections()) n += s.word == word ? 1 : 0;
  return n;
}

std::vector<std::tuple<Span, std::string, std::string>> misplaced_eqn_sites(std::string_view file,
                                                                            std::string_view text) {
  Side_results_restore guard(restore_most);
  (void)extract(text);
  std::vector<std::tuple<Span, std::string, std::string>> out;
  // Refers to the query's own results. The guard was declared first, so it puts the old ones back
  // after the loop is done with them.
  const auto& mis = last_misplaced();
  // Most texts hold no misplaced equation: their lines are not split.
  if (mis.empty()) return out;
  const std::vector<std::string_view> lines = CT::split_lines(text);
  for (auto it = mis.rbegin(); it != mis.rend(); ++it) {
    const auto& [line, name, word] = *it;
    if (line < 1 || line > static_cast<int32_t>(lines.size())) continue;
    std::string_view l = lines[static_cast<size_t>(line - 1)];
    size_t a = 0;
    while (a < l.size() && l[a] == ' ') ++a;
    size_t b = l.size();
    while (b > a && (l[b - 1] == ' ' || l[b - 1] == '\t' || l[b - 1] == '\r')) --b;
    // Columns count characters, as in every span.
    auto cols = [&](size_t upto) {
      int32_t c = 0;
      // Skips UTF-8 continuation bytes, whose top two bits are 10: an "é" takes two bytes but one
      // column. Offsets below still count bytes.
      for (size_t i = 0; i < upto; ++i) c += (static_cast<unsigned char>(l[i]) & 0xC0) != 0x80 ? 1 : 0;
      return c;
    };
    Span s;
    s.file = Sym(file);
    // The line is a view into text, so the pointer difference is its byte offset; this holds
    // because the lines were split from that very text.
    const int64_t start = l.data() - text.data();
    s.start = Position{int32_t(start + static_cast<int64_t>(a)), line, cols(a)};
    s.stop = Position{int32_t(start + static_cast<int64_t>(b)), line, cols(b)};
    // Keeps the span at least one column wide when the trimmed line is empty, so there is
    // something to point at.
    if (s.stop.col <= s.start.col) {
      s.stop.col = s.start.col + 1;
      s.stop.offset = s.start.offset + 1;
    }
    s.fabricated = 0;
    out.emplace_back(s, name, word);
  }
  return out;
}

std::vector<std::string> spec_line_keys(std::string_view text) {
  Side_results_restore guard(restore_most);
  (void)extract(text);
  // The keys are copied into the return value before the guard's destructor replaces the slot, so
  // the caller gets the query's keys.
  return last_line_keys();
}

}  // namespace zorv::Spec_block
