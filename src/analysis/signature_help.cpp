// Signature help: the call being written around a cursor, read from the tokens and the
// tolerant parse. Every application whose head is a name is a candidate covering its head,
// its arguments and the blanks up to the next token; the narrowest one around the cursor
// wins, the first found on equal width.
#include <algorithm>

#include "analysis/analysis.h"
#include "analysis/decl_wrappers.h"
#include "common/qname.h"
#include "support/big_stack.h"
#include "support/overloaded.h"
#include "surface/surface_children.h"

namespace zorv::Analysis {

namespace {

// The name to report for a call, with the span where it is written.
struct Named_head {
  std::string name;
  Span span;
};

// Gives the name at the head of a call, or nothing when the head is some other expression, such as
// a lambda. Parentheses are looked through and the span is that of the name inside, so for (f) x
// the call starts at f and not at the parenthesis.
std::optional<Named_head> call_name_node(const SurfaceExpr& e) {
  if (const auto* v = std::get_if<Surface::EVar>(&e->desc)) return Named_head{v->name, e->span};
  if (const auto* c = std::get_if<Surface::ECon>(&e->desc)) return Named_head{c->name, e->span};
  if (const auto* q = std::get_if<Surface::EQualVar>(&e->desc)) {
    // Copies the path so that the final name can be appended before joining.
    std::vector<std::string> segs = q->path;
    segs.push_back(q->name);
    return Named_head{Qname::path(segs), e->span};
  }
  if (const auto* p = std::get_if<Surface::EParen>(&e->desc)) return call_name_node(p->inner);
  return std::nullopt;
}

// Walks the program once and keeps the best candidate for one cursor position. The cursor, token
// starts and text length are all byte offsets.
class Call_search {
 public:
  Call_search(const std::vector<Token>& tokens, int64_t text_len, int64_t p) : p_(p), text_len_(text_len) {
    for (const Token& t : tokens) starts_.push_back(t.span.start.offset);
    // next_tok_start uses a binary search, which needs sorted starts.
    std::sort(starts_.begin(), starts_.end());
  }

  // Start is the offset of the head's name, width the distance from there to the candidate's
  // limit, and active the zero-based index of the argument being written.
  struct Best {
    std::string name;
    int64_t start, width, active;
  };
  std::optional<Best> best;

  void decl(const SurfaceDecl& d) { children(d); }

  // The flag is set for a direct argument of an application. A bare name there is no candidate,
  // since it would be narrower than the call around it and hide it. An application used as an
  // argument is still considered, as that case ignores the flag.
  void go(bool in_argument, const SurfaceExpr& e) {
    if (!Big_stack::has_room(128 * 1024)) throw Walk_too_deep{e->span};
    using namespace Surface;
    std::visit(overloaded{
                   [&](const EApp&) {
                     std::vector<SurfaceExpr> args;
                     SurfaceExpr head = e;
                     // Applications are nested one argument at a time: f a b is (f a) b. Peeling
                     // from the outside collects b, then a, so the list is reversed before use.
                     while (const auto* a = std::get_if<EApp>(&head->desc)) {
                       args.push_back(a->arg);
                       head = a->fn;
                     }
                     std::reverse(args.begin(), args.end());
                     if (auto n = call_name_node(head)) consider(n->name, n->span, args);
                     // A plain name as head is considered again without arguments. That narrower
                     // candidate wins while the cursor is on the head, with the same name and
                     // active 0.
                     go(false, head);
                     for (const SurfaceExpr& a : args) go(true, a);
                   },
                   [&](const EVar&) { bare(in_argument, e); },
                   [&](const ECon&) { bare(in_argument, e); },
                   [&](const EQualVar&) { bare(in_argument, e); },
                   [&](const auto&) { children(e); },
               },
               static_cast<const Surface::ExprDesc::Base&>(e->desc));
  }

  // Every other node: the calls in its sub-expressions and declarations, none of them an
  // argument.
  template <typename Node>
  void children(const Node& n) {
    Surface::each_child(n, overloaded{
                               [&](const SurfaceExpr& x) { go(false, x); },
                               [&](const SurfaceDecl& x) { decl(x); },
                               [](const auto&) {},
                           });
  }

 private:
  int64_t p_;
  int64_t text_len_;
  std::vector<int64_t> starts_;

  // Finds the first token starting at or after the offset. With starts 0, 4 and 6, offset 3 gives
  // 4, offset 4 gives 4, and offset 7 gives the text length.
  int64_t next_tok_start(int64_t o) const {
    auto it = std::lower_bound(starts_.begin(), starts_.end(), o);
    return it == starts_.end() ? text_len_ : *it;
  }

  void bare(bool in_argument, const SurfaceExpr& e) {
    if (in_argument) return;
    if (auto n = call_name_node(e)) consider(n->name, n->span, {});
  }

  void consider(const std::string& name, const Span& span, const std::vector<SurfaceExpr>& args) {
    const int64_t start = span.start.offset;
    int64_t last_end = span.stop.offset;
    for (const SurfaceExpr& a : args) last_end = std::max<int64_t>(last_end, a->span.stop.offset);
    // For foo a b with spans 0 to 3, 4 to 5 and 6 to 7, no later token and a text length of 9, the
    // limit is 9. The outer max keeps the limit from falling before the last argument's end.
    const int64_t limit = std::max(last_end, next_tok_start(last_end));
    if (!(start <= p_ && p_ <= limit)) return;
    const int64_t width = limit - start;
    int64_t active = 0;
    // Counts the arguments that end strictly before the cursor. In foo a b, cursor 5 touches the
    // end of a and gives 0, while cursor 6 gives 1. Past the last argument the index equals their
    // number, meaning the next one to be written.
    for (const SurfaceExpr& a : args)
      if (a->span.stop.offset < p_) ++active;
    if (!best || width < best->width) best = Best{name, start, width, active};
  }
};

}  // namespace

// Returns nothing if the parse fails, the walk goes too deep, or no call surrounds the cursor.
// Positions come in and go out in UTF-16 units, with bytes used in between.
std::optional<Call_at> signature_help_at(const Syntax_def& syntax, std::string_view text, int64_t cursor) {
  auto parsed = parse_for_rename(syntax, text);
  if (!parsed) return std::nullopt;
  const int64_t p = byte_of_utf16(text, cursor);
  Call_search search(parsed->tokens, static_cast<int64_t>(text.size()), p);
  try {
    for (const SurfaceDecl& d : parsed->program.decls) search.decl(d);
    if (parsed->program.entry) search.go(false, parsed->program.entry);
  } catch (const Walk_too_deep&) {
    return std::nullopt;
  }
  if (!search.best) return std::nullopt;
  return Call_at{search.best->name, search.best->active, utf16_of_byte(text, search.best->start)};
}

}  // namespace zorv::Analysis
