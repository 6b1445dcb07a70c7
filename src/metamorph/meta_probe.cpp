// Probes: a declaration appended to the program, compiled with it, judged by its own errors.
#include "metamorph/meta_probe.h"

#include <algorithm>
#include <unordered_set>

#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "metamorph/compile.h"
#include "metamorph/splice.h"
#include "parser/grammar.h"
#include "support/strf.h"
#include "typechecker/engine/engine.h"

namespace zorv::Meta_probe {

namespace {

// Answers questions about a program by compiling or parsing small texts built around it. Most
// answers go through errors_in_probe, which appends a declaration and keeps the diagnostics that
// start inside it, so the program's earlier errors do not disturb the result. fresh_name,
// transposition_text and instance differ in the probe they write, while faulty_alone edits the
// program itself. The type helpers turn a core type or a type's text into the signature such a
// probe needs. No state is kept between calls, so each compiled question costs a full compilation.
bool any_error(const std::vector<Diagnostic>& diags) {
  return std::any_of(diags.begin(), diags.end(), [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

// Says nothing about the program itself, which may well be full of errors: true means that no
// diagnostic starts in the probe.
bool probe_compiles(const CompileEnv& env, const std::string& file, const std::string& program,
                    const std::string& probe) {
  return errors_in_probe(env, file, program, probe).empty();
}

}  // namespace

std::vector<Diagnostic> errors_in_probe(const CompileEnv& env, const std::string& file, const std::string& program,
                                        const std::string& probe) {
  std::string text = program;
  if (!text.empty() && text.back() != '\n') text += '\n';
  // Taken after the optional newline, so it is the probe's first byte: a program of 5 bytes
  // without a final newline puts the probe at 6. The returned spans are offsets into the combined
  // text.
  const int64_t probe_start = static_cast<int64_t>(text.size());
  text += probe;
  text += '\n';
  std::vector<Diagnostic> found = Metamorph::diagnostics(env, file, text);
  std::vector<Diagnostic> out;
  for (Diagnostic& d : found)
    if (d.primary.span.start.offset >= probe_start) out.push_back(std::move(d));
  return out;
}

// Works on raw tokens, before layout and parsing, so it also answers for text that does not parse.
// Lexer diagnostics are ignored.
std::vector<std::string> name_tokens(const CompileEnv& env, std::string_view text) {
  LexResult lexed = Lexer::lex(*env.syntax, "<meta-tokens>", text);
  std::vector<std::string> out;
  for (const Token& t : *lexed.tokens) {
    if (const auto* id = std::get_if<TokenKind::Ident>(&t.kind.v)) out.emplace_back(id->text.view());
    else if (const auto* up = std::get_if<TokenKind::Upper>(&t.kind.v)) out.emplace_back(up->text.view());
  }
  return out;
}

std::optional<std::string> fresh_name(const CompileEnv& env, const std::string& file, const std::string& program,
                                      bool constructor) {
  const std::vector<std::string> tokens = name_tokens(env, program);
  // The lexical test is needed besides the probe: a name bound locally in the program is not in
  // scope at the probe, which would fail and make the name look free.
  const std::unordered_set<std::string> written(tokens.begin(), tokens.end());
  const char* pattern = constructor ? "Mv%lld" : "mv%lld";
  int64_t compiled = 0;
  // Only compiled candidates use up attempts; names the program already writes are skipped at no
  // cost. If it writes mv1, the first probe is for mv2. The set of written names is finite, so the
  // loop ends.
  for (long long n = 1; compiled < fresh_name_attempts; ++n) {
    std::string candidate = strf(pattern, n);
    if (written.count(candidate)) continue;
    ++compiled;
    // An error in the probe means nothing defines the candidate.
    if (!probe_compiles(env, file, program, "_meta_free = " + candidate)) return candidate;
  }
  return std::nullopt;
}

// Purely lexical, nothing is compiled. For a text that writes tv1 and tv3, a count of 2 gives tv2
// and tv4; a count of zero or less gives an empty list.
std::vector<std::string> fresh_tyvars(const CompileEnv& env, std::string_view text, int64_t count) {
  const std::vector<std::string> tokens = name_tokens(env, text);
  const std::unordered_set<std::string> written(tokens.begin(), tokens.end());
  std::vector<std::string> out;
  for (long long n = 1; static_cast<int64_t>(out.size()) < count; ++n) {
    std::string candidate = strf("tv%lld", n);
    if (!written.count(candidate)) out.push_back(std::move(candidate));
  }
  return out;
}

bool is_ident_name(const CompileEnv& env, std::string_view text) {
  LexResult lexed = Lexer::lex(*env.syntax, "<meta-name>", text);
  if (any_error(lexed.diagnostics)) return false;
  int64_t names = 0, others = 0;
  for (const Token& t : *lexed.tokens) {
    // Line ends and the end marker are not part of the name, so they are not counted as other
    // tokens.
    if (std::holds_alternative<TokenKind::Newline>(t.kind.v) || std::holds_alternative<TokenKind::Eof>(t.kind.v))
      continue;
    if (std::holds_alternative<TokenKind::Ident>(t.kind.v) || std::holds_alternative<TokenKind::Upper>(t.kind.v))
      ++names;
    else
      ++others;
  }
  // "foo" passes; "foo bar" has two names, an operator counts as another token, and an empty text
  // has no name at all.
  return names == 1 && others == 0;
}

std::string ref_text(const CompileEnv& env, const std::string& name) {
  return is_ident_name(env, name) ? name : "(" + name + ")";
}

std::pair<std::vector<CoreType>, CoreType> arrows(const CoreType& t) {
  std::vector<CoreType> params;
  CoreType cur = t;
  // Follows the result side only: (a -> b) -> c gives the single parameter a -> b and the result
  // c. A type that is no arrow comes back whole, with no parameters. Quantifier and constraints
  // must be taken off first, as transposition does, or the walk stops at them.
  while (const auto* a = std::get_if<Ty::Arrow>(&cur->desc)) {
    params.push_back(a->arg);
    cur = a->result;
  }
  return {std::move(params), cur};
}

CoreType rebuild(const std::vector<CoreType>& params, const CoreType& result) {
  CoreType out = result;
  // Arrows nest to the right, so the last parameter is attached first: for a, b and the result c,
  // b -> c is built, then a -> (b -> c). This undoes arrows().
  for (auto it = params.rbegin(); it != params.rend(); ++it) out = Core::ty_arrow(*it, out);
  return out;
}

std::optional<bool> transposition(const CompileEnv& env, const std::string& file, const std::string& program,
                                  const std::string& name, const CoreType& type, int64_t i, int64_t j) {
  // A generalised scheme carries its quantifier outermost; written signatures quantify
  // their variables implicitly, so the probe's type is the body.
  CoreType body = type;
  if (const auto* all = std::get_if<Ty::Forall>(&body->desc)) body = all->body;
  auto [preds, unqualified] = Typechecker::split_qualified(body);
  auto [params, result] = arrows(unqualified);
  const auto n = static_cast<int64_t>(params.size());
  // Checked before the swap, so the indices below are in range. None means the question does not
  // apply, which differs from false, an exchange that the compiler rejected.
  if (i < 0 || j < 0 || i >= n || j >= n || i == j) return std::nullopt;
  std::swap(params[i], params[j]);
  const std::string text = Core::pp_qualified(preds, rebuild(params, result));
  return transposition_text(env, file, program, name, text);
}

// Binds a new name with the exchanged signature to the function itself, so the compiler has to
// accept the function at that type. An operator needs the parentheses from ref_text to stand as a
// value.
bool transposition_text(const CompileEnv& env, const std::string& file, const std::string& program,
                        const std::string& name, const std::string& type_text) {
  const std::string ref = ref_text(env, name);
  return probe_compiles(env, file, program, strf("_meta_sym : %s\n_meta_sym = %s", type_text.c_str(), ref.c_str()));
}

bool faulty_alone(const CompileEnv& env, const std::string& file, const std::string& program, const Span& kept,
                  const Span& blanked) {
  static constexpr std::string_view hole = "?mvh";
  const int64_t b_start = blanked.start.offset, b_stop = blanked.stop.offset;
  const std::string edited = Metamorph::splice(program, {{b_start, b_stop, std::string(hole)}});
  // How far the text after the hole moves. Blanking [10, 20) with the 4-byte hole gives -6, so a
  // kept region at [25, 30) is looked for at [19, 24); one before the hole stays put. The two
  // regions are expected not to overlap.
  const int64_t shift = static_cast<int64_t>(hole.size()) - (b_stop - b_start);
  auto moved = [&](int64_t offset) { return offset >= b_stop ? offset + shift : offset; };
  const int64_t k_start = moved(kept.start.offset), k_stop = moved(kept.stop.offset);
  for (const Diagnostic& d : Metamorph::diagnostics(env, file, edited))
    if (d.primary.span.start.offset >= k_start && d.primary.span.stop.offset <= k_stop) return true;
  return false;
}

// The spans in the returned type count from the start of "_t : ", 5 bytes ahead of the text;
// taking() subtracts them.
std::optional<Surface::SurfaceType> parse_type(const CompileEnv& env, std::string_view text) {
  std::string decl = "_t : ";
  decl += text;
  decl += '\n';
  LexResult lexed = Lexer::lex(*env.syntax, "<meta-type>", decl);
  if (any_error(lexed.diagnostics)) return std::nullopt;
  auto [decls, diags] = Parser::parse_decls(Layout::apply(*env.syntax, *lexed.tokens));
  // The text may hold a newline and a further declaration, so exactly one must come out, and it
  // must be a signature.
  if (any_error(diags) || decls.size() != 1) return std::nullopt;
  if (const auto* sig = std::get_if<Surface::DSig>(&decls[0]->desc)) return sig->ty;
  return std::nullopt;
}

bool is_type_syntax(const CompileEnv& env, std::string_view text) { return parse_type(env, text).has_value(); }

namespace {

// "T -> ()" for a type text T taken whole: T's body goes in parentheses (an arrow would
// otherwise add parameters), while a quantifier and constraints stay in front of all.
std::string taking(const CompileEnv& env, const std::string& type_text) {
  static constexpr int64_t prefix = 5;  // "_t : "
  std::optional<Surface::SurfaceType> ty = parse_type(env, type_text);
  if (!ty) return "(" + type_text + ") -> ()";  // the probe then fails on it
  Surface::SurfaceType body = *ty;
  // The parentheses go around the body alone. If it covers bytes 8 to 14 of the text, the first 8
  // bytes stay in front and the next 6 are wrapped.
  if (const auto* qual = std::get_if<Surface::TQual>(&body->desc)) body = qual->body;
  const int64_t start = body->span.start.offset - prefix, stop = body->span.stop.offset - prefix;
  return type_text.substr(0, start) + "(" + type_text.substr(start, stop - start) + ") -> ()";
}

}  // namespace

// Compares types without needing a value of either: _meta_q accepts the general type, and _meta_p
// gives it the signature that takes the specific one. With general a and specific Int the binding
// is accepted; the other way round it is rejected. A text that is no type fails the probe and
// gives false.
bool instance(const CompileEnv& env, const std::string& file, const std::string& program, const std::string& general,
              const std::string& specific) {
  const std::string q = taking(env, general), p = taking(env, specific);
  return probe_compiles(env, file, program,
                        strf("_meta_q : %s\n_meta_q _ = ()\n_meta_p : %s\n_meta_p = _meta_q", q.c_str(), p.c_str()));
}

}  // namespace zorv::Meta_probe
