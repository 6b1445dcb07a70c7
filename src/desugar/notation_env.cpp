// Compiling notation declarations, looking notations up, and recognising infix forms.
#include "desugar/notation_env.h"

namespace zorv::Notation {

using namespace Surface;

namespace {

const std::string* word_of(const NotationPiece& p) {
  const auto* w = std::get_if<NWord>(&p);
  return w ? &w->text : nullptr;
}
const std::string* param_of(const NotationPiece& p) {
  const auto* s = std::get_if<NSlot>(&p);
  return s ? &s->name : nullptr;
}

// Keyword shape: parameters separated by any words; the separators are not recorded. A
// separator ends nothing: a parameter must follow it ("if" c "then" is refused).
std::optional<std::vector<std::string>> keyword_params(const std::vector<NotationPiece>& items) {
  std::vector<std::string> params;
  for (size_t i = 1; i < items.size(); i += 2) {
    const std::string* p = param_of(items[i]);
    if (!p) return std::nullopt;
    params.push_back(*p);
    if (i + 1 == items.size()) break;
    if (!word_of(items[i + 1]) || i + 2 == items.size()) return std::nullopt;
  }
  return params;
}

struct Bracket_params {
  std::vector<std::string> params;
  bool variadic = false;
};

// Parenthesised or bracketed shape: parameters separated by "," up to the closing word.
std::optional<Bracket_params> bracket_params(const std::vector<NotationPiece>& items,
                                             std::string_view close) {
  Bracket_params out;
  size_t i = 1;
  for (;;) {
    if (i == items.size()) return out;  // the closing word may be missing
    const std::string* w = word_of(items[i]);
    if (w && *w == close && i + 1 == items.size()) return out;
    const std::string* p = param_of(items[i]);
    if (!p || i + 1 == items.size()) return std::nullopt;
    const std::string* next = word_of(items[i + 1]);
    if (!next) return std::nullopt;
    if (*next == close && i + 2 == items.size()) {
      out.variadic = !out.params.empty();
      out.params.push_back(*p);
      return out;
    }
    if (*next != ",") return std::nullopt;
    out.params.push_back(*p);
    i += 2;
  }
}

bool accepts(const CompiledNotation& c, int n) {
  return c.variadic ? n >= c.arity + 1 : n == c.arity;
}

}  // namespace

std::optional<CompiledNotation> compile(const NotationDecl& decl) {
  const auto& items = decl.pieces;
  if (items.empty()) return std::nullopt;
  const std::string* first = word_of(items[0]);
  if (!first) return std::nullopt;
  if (*first == "(" || *first == "[") {
    auto r = bracket_params(items, *first == "(" ? ")" : "]");
    if (!r) return std::nullopt;
    const int n = static_cast<int>(r->params.size());
    // The head is set on the result rather than copied from a local sum: g++ 12 cannot see
    // that a copied Head_paren or Head_bracket holds no Head_keyword string.
    CompiledNotation out{Head_paren{}, r->variadic ? n - 1 : n, r->variadic, std::move(r->params), decl.rhs};
    if (*first == "[") out.head.emplace<Head_bracket>();
    return out;
  }
  auto params = keyword_params(items);
  if (!params) return std::nullopt;
  const int n = static_cast<int>(params->size());
  return CompiledNotation{Head_keyword{*first}, n, false, std::move(*params), decl.rhs};
}

NotationEnv add(const NotationDecl& decl, const NotationEnv& env) {
  auto c = compile(decl);
  return c ? env.push(std::move(*c)) : env;
}

const CompiledNotation* matching(const NotationEnv& env, const NotationHead& head, int n) {
  const CompiledNotation* variadic = nullptr;
  for (const CompiledNotation& c : env) {
    if (!(c.head == head) || !accepts(c, n)) continue;
    if (!c.variadic) return &c;
    if (!variadic) variadic = &c;
  }
  return variadic;
}

std::optional<CompiledNotation> find_matching(const NotationEnv& env, const NotationHead& head,
                                              int n) {
  if (const CompiledNotation* c = matching(env, head, n)) return *c;
  return std::nullopt;
}

InfixForm infix_form(const NotationDecl& decl) {
  const auto& items = decl.pieces;
  if (items.size() != 3) return NotInfix{};
  const std::string* x = param_of(items[0]);
  const std::string* op = word_of(items[1]);
  const std::string* y = param_of(items[2]);
  if (!x || !op || !y) return NotInfix{};
  const Located<ExprDesc>* body = decl.rhs.get();
  while (const auto* p = std::get_if<EParen>(&body->desc)) body = p->inner.get();
  if (const auto* app = std::get_if<EApp>(&body->desc); app && *x != *y) {
    const auto* a = std::get_if<EVar>(&app->fn->desc);
    const auto* b = std::get_if<EVar>(&app->arg->desc);
    if (a && b) {
      if (a->name == *x && b->name == *y) return InfixApplication{*op, false};
      if (a->name == *y && b->name == *x) return InfixApplication{*op, true};
    }
  }
  return InfixOther{*op};
}

}  // namespace zorv::Notation
