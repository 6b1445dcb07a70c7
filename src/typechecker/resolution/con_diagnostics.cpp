// Small diagnostics the checker builds while it checks expressions: deprecated Prelude
// names, fixed-width literals out of range (compared as big integers), calls with too many
// arguments (with a regrouping edit), evicted values and constructors of opaque types.
#include <gmp.h>

#include <string>

#include "common/qname.h"
#include "core/con_unknown.h"
#include "errors/deprecations.h"
#include "errors/render.h"
#include "support/text.h"
#include "typechecker/resolution/constructors.h"
#include "typechecker/resolution/name_visibility.h"

namespace zorv::Typechecker {

namespace con_diagnostics_detail {

// An mpz_t released on every exit.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  // A copied `mpz_t` would share its digits with the source, and both destructors would then free
  // them.
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  std::string text() const {
    // `mpz_sizeinbase` counts neither the minus sign nor the closing NUL, hence the 2 more. It may
    // also be one too high in base 10, so the string is cut at the NUL afterwards: -128 leaves 4
    // characters.
    std::string s(mpz_sizeinbase(v, 10) + 2, '\0');
    mpz_get_str(s.data(), 10, v);
    s.resize(std::char_traits<char>::length(s.c_str()));
    return s;
  }
};

bool is_dict_hole(const CoreTerm& t) { return std::holds_alternative<Kind::DictHole>(t->kind); }

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool one_line(const Span& s) { return s.start.line == s.stop.line; }

}  // namespace con_diagnostics_detail

void warn_if_deprecated(const Tcx& ctx, const TcEnv& scope, Sym written, const Span& span) {
  // The table is asked first, so a name without a replacement ends here and its rank is not
  // computed. A deprecated name at any rank but R4 gets no warning.
  auto replacement = Deprecations::value_replacement(written.view());
  if (!replacement) return;
  if (prov_rank(ctx, scope, written, std::nullopt) != ProvRank::R4) return;
  emit_warning(ctx, Deprecations::warn(span, written.view(), *replacement));
}

// Matches a literal applied through a dictionary, `(f hole) 300`, where `f` itself is not looked
// at. The span returned is that of the literal, not of the whole application.
std::optional<std::pair<Span, Big_int>> as_fromnat_lit(const CoreTerm& t) {
  const auto* app = std::get_if<Kind::App>(&t->kind);
  if (!app) return std::nullopt;
  const auto* inner = std::get_if<Kind::App>(&app->fn->kind);
  if (!inner || !con_diagnostics_detail::is_dict_hole(inner->arg)) return std::nullopt;
  const auto* lit = std::get_if<Kind::IntLit>(&app->arg->kind);
  if (!lit) return std::nullopt;
  return std::make_pair(app->arg->span, lit->value);
}

// Peels dictionary arguments off the outside: `(neg hole) hole` gives `neg`. It stops at the first
// ordinary argument, so `(f x) hole` gives `f x`.
CoreTerm negate_head(const CoreTerm& f) {
  CoreTerm h = f;
  while (const auto* app = std::get_if<Kind::App>(&h->kind)) {
    if (!con_diagnostics_detail::is_dict_hole(app->arg)) break;
    h = app->fn;
  }
  return h;
}

// The value comes back as written, without the sign: a negated 128 yields 128, and the caller has
// to negate it before a range check. `is_negate` is asked after the argument has proved to be a
// literal.
std::optional<std::pair<Span, Big_int>> as_negated_lit(const std::function<bool(const CoreTerm&)>& is_negate,
                                                       const CoreTerm& t) {
  const auto* app = std::get_if<Kind::App>(&t->kind);
  if (!app) return std::nullopt;
  auto lit = as_fromnat_lit(app->arg);
  if (!lit || !is_negate(negate_head(app->fn))) return std::nullopt;
  return lit;
}

// Both bounds are inclusive. Width 8 gives -128 to 127 when signed and 0 to 255 when unsigned. A
// signed width must be at least 1, since `width - 1` is converted to an unsigned exponent.
TcResult<Unit> fixed_lit_range_check(const Span& span, std::string_view type_name, bool is_signed, int width,
                                     const Big_int& value) {
  using con_diagnostics_detail::Mpz;
  Mpz lo, hi, v;
  if (is_signed) {
    mpz_ui_pow_ui(hi.v, 2, static_cast<unsigned long>(width - 1));
    // The lower bound is taken while `hi` still holds the full power: 128 gives -128, and the
    // subtraction then makes `hi` 127.
    mpz_neg(lo.v, hi.v);
    mpz_sub_ui(hi.v, hi.v, 1);
  } else {
    // `lo` keeps the 0 that `mpz_init` gave it.
    mpz_ui_pow_ui(hi.v, 2, static_cast<unsigned long>(width));
    mpz_sub_ui(hi.v, hi.v, 1);
  }
  if (mpz_set_str(v.v, value.decimal().c_str(), 10) != 0)
    throw InternalError("fixed_lit_range_check: literal unreadable: " + value.decimal());
  if (mpz_cmp(lo.v, v.v) <= 0 && mpz_cmp(v.v, hi.v) <= 0) return Unit{};
  return type_error(span, "fixed_width_literal_out_of_range",
                    {{"type", std::string(type_name)}, {"value", v.text()}, {"min", lo.text()}, {"max", hi.text()}});
}

Diagnostics too_many_arguments_error(const std::optional<FunctionNameTest>& is_fn, const Span& span,
                                     std::string_view name, int expected, int given, const CoreTerm& head,
                                     const std::vector<CoreTerm>& args) {
  using namespace con_diagnostics_detail;
  const int n = expected, m = given;
  // The first argument too many starts a line of its own: that line is indented deeper than
  // the call's, so the layout made it continue the call (a statement indented too far).
  if (n >= 0 && n < m && static_cast<int>(args.size()) == m) {
    // With 1 expected and 2 given, the first argument is compared with the second; with none
    // expected, the head takes the place of the last wanted argument. Comparing with the line
    // where that one stops keeps an argument spanning several lines from looking like a break.
    const Span& before = n == 0 ? head->span : args[n - 1]->span;
    const Span& extra = args[n]->span;
    if (extra.start.line > before.stop.line && head->span.start.line > 0)
      return type_error_list(span, "too_many_arguments_continued_line",
                             {{"name", std::string(name)},
                              {"expected", std::to_string(expected)},
                              {"got", std::to_string(given)},
                              {"line", std::to_string(extra.start.line)},
                              {"above", std::to_string(head->span.start.line)}});
  }
  Diagnostics err = type_error_list(
      span, "too_many_arguments",
      {{"name", std::string(name)}, {"expected", std::to_string(expected)}, {"got", std::to_string(given)}});
  // Without an edit the plain error is still returned. The regrouping needs a last expected
  // argument to turn into a call, and `args` must match `given` for the indexes below to hold.
  if (n < 1 || m <= n || static_cast<int>(args.size()) != m || !is_fn) return err;
  // The last expected argument becomes the head of a nested call that takes the surplus. For `f a
  // g x y` with 2 expected and 4 given, `f a` is kept and `g x y` is grouped, giving `f a (g x
  // y)`.
  Span kept = n == 1 ? head->span : Span::merge(head->span, args[n - 2]->span);
  Span surplus = Span::merge(args[n - 1]->span, args[m - 1]->span);
  auto kept_text = errors::Render::source_slice(kept);
  auto surplus_text = errors::Render::source_slice(surplus);
  if (!kept_text || !surplus_text || !one_line(kept) || !one_line(surplus)) return err;
  std::string rest = Text::trimmed(*surplus_text, Text::spaces_tabs_breaks);
  if (rest.empty() || !(ascii_letter(rest[0]) || rest[0] == '_' || rest[0] == '(')) return err;
  // Reads the name that leads the surplus, such as `g'` in `g' x`. Unless `is_fn` accepts it,
  // grouping would put a non-function in call position, so no edit is offered.
  size_t len = 0;
  while (len < rest.size() && (ascii_letter(rest[len]) || ascii_digit(rest[len]) || rest[len] == '_' || rest[len] == '\''))
    ++len;
  if (len == 0 || !(*is_fn)(std::string_view(rest).substr(0, len))) return err;
  // The limit counts the two source texts, not the added space and parentheses: 60 together still
  // gets the edit, 61 does not.
  if (kept_text->size() + surplus_text->size() > 60) return err;
  Span call = Span::merge(head->span, args[m - 1]->span);
  err.front().suggestions.push_back(Suggestion{call, *kept_text + " (" + *surplus_text + ")"});
  return err;
}

std::optional<Diagnostics> evicted_value_error(const Tcx& ctx, const DataEnv& env, const Span& span, Sym written) {
  const auto* table = ctx->evicted_values;
  if (!table) return std::nullopt;
  std::string bare = Qname::bare_of(written.view());
  const std::shared_ptr<const Eviction>* found = table->find(written);
  // The name as written wins over its bare part. The error's slots are built from the bare name
  // either way.
  if (!found) found = table->find(Sym(bare));
  if (!found || !*found) return std::nullopt;
  auto [key, slots] = Con_unknown::evicted_value_error_slots(env, span, bare, (*found)->by);
  return type_error_list(span, std::move(key), std::move(slots));
}

std::optional<std::pair<Sym, Sym>> opaque_hidden_constructor(const Tcx& ctx, Sym written) {
  const auto* decls = ctx->data_env.constructors_by_name.find(written);
  if (!decls || decls->empty()) return std::nullopt;
  // One constructor of a visible type is enough to drop this explanation, since the name then has
  // a meaning the asker may see.
  for (const ConstructorInfo& c : *decls)
    if (!opaque_hidden(ctx, c.type_name)) return std::nullopt;
  // When several hidden types share the constructor name, the first one filed is reported.
  Sym owner = decls->front().type_name;
  const Sym* home = ctx->opaque_type_homes.find(owner);
  if (!home) return std::nullopt;
  return std::make_pair(owner, *home);
}

Diagnostics opaque_constructor_hidden_error(const Span& span, std::string_view name, Sym owner, Sym module) {
  return Diagnostics{Diagnostic::make("E0031", "opaque_constructor_hidden", Severity::Error, span,
                                      {{"name", std::string(name)}, {"type", owner.str()}, {"module", module.str()}})};
}

}  // namespace zorv::Typechecker
