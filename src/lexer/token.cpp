// Printing tokens for debugging output, and equality of spec-word payloads.
#include "lexer/token.h"

#include <deque>
#include <mutex>
#include <ostream>
#include <sstream>

#include "support/overloaded.h"

namespace zorv {

namespace {

// Every spec-section descriptor a token has carried, one copy per distinct content; never
// shrinks (a syntax file declares a handful), so the addresses stay valid.
struct Spec_section_store {
  // Held for both the search and the insertion, so two threads bringing the same new content
  // cannot each add a copy.
  std::mutex lock;
  // A deque grows at the end without moving its elements; a vector would reallocate and leave the
  // `interned` pointers already handed out dangling.
  std::deque<SpecSection> sections;
};
Spec_section_store& spec_section_store() {
  // The language makes this initialisation thread-safe, so the lock is needed only for the list.
  // As the store is never destroyed, section words held by other statics stay usable during
  // program exit.
  static Spec_section_store* store = new Spec_section_store();  // built on first use, never freed
  return *store;
}

}  // namespace

// Replaces the descriptor by the address of its stored copy, found by a linear search or added at
// the end. Name, head and items must all match: two sections with one name but different items get
// two addresses, and so compare unequal.
SpecWord::Section::Section(const SpecSection& s) {
  Spec_section_store& store = spec_section_store();
  std::lock_guard<std::mutex> guard(store.lock);
  for (const SpecSection& known : store.sections)
    if (known.name == s.name && known.head == s.head && known.items == s.items) {
      interned = &known;
      return;
    }
  interned = &store.sections.emplace_back(s);
}

// The explicit return types matter: without them the lambdas would return copies, and the result
// would refer to a dead temporary. For a section the reference points into the store.
const std::string& SpecWord::text(const SpecWord& w) {
  return std::visit(overloaded{
                        [](const Section& s) -> const std::string& { return s.section().name; },
                        [](const Contextual& c) -> const std::string& { return c.word.str(); },
                    },
                    w.v);
}

bool operator==(const SpecWord& a, const SpecWord& b) {
  // Settles mixed pairs, so a section and a contextual word with the same text differ, and
  // `std::get` on `b` below cannot throw.
  if (a.v.index() != b.v.index()) return false;
  if (const auto* sa = std::get_if<SpecWord::Section>(&a.v)) {
    return sa->interned == std::get<SpecWord::Section>(b.v).interned;  // interned by content
  }
  return std::get<SpecWord::Contextual>(a.v).word == std::get<SpecWord::Contextual>(b.v).word;
}

void Token::pp_kind(std::ostream& os, const TokenKind& kind) {
  using K = TokenKind;
  // There is no catch-all case, so a kind added to the variant must get its own line here.
  std::visit(overloaded{
                 [&](const K::Newline&) { os << "Newline"; },
                 [&](const K::Eof&) { os << "Eof"; },
                 [&](const K::Kw& k) { os << "Kw(" << k.text << ")"; },
                 [&](const K::SpecKw& k) { os << "SpecKw(" << SpecWord::text(k.word) << ")"; },
                 [&](const K::Sym& k) { os << "Sym(" << k.text << ")"; },
                 [&](const K::Delim& k) { os << "Delim(" << k.text << ")"; },
                 [&](const K::Op& k) { os << "Op(" << k.text << ")"; },
                 [&](const K::Int& k) { os << "Int(" << k.text << ")"; },
                 [&](const K::Float& k) { os << "Float(" << k.text << ")"; },
                 [&](const K::Char& k) { os << "Char(" << k.code_point << ")"; },
                 [&](const K::String& k) { os << "String(" << k.text << ")"; },
                 [&](const K::StrInterpStart& k) { os << "StrInterpStart(" << k.text << ")"; },
                 [&](const K::StrInterpMid& k) { os << "StrInterpMid(" << k.text << ")"; },
                 [&](const K::StrInterpEnd& k) { os << "StrInterpEnd(" << k.text << ")"; },
                 [&](const K::Ident& k) { os << "Ident(" << k.text << ")"; },
                 [&](const K::Upper& k) { os << "Upper(" << k.text << ")"; },
             },
             kind.v);
}

// Gives the kind, then the position, as in `Ident(x)@` followed by the span.
void Token::pp(std::ostream& os, const Token& token) {
  pp_kind(os, token.kind);
  os << "@" << Span::pp(token.span);
}

// Goes through `pp_kind`, so the string and stream forms cannot drift apart.
std::string Token::show_kind(const TokenKind& kind) {
  std::ostringstream os;
  pp_kind(os, kind);
  return os.str();
}

std::string Token::show(const Token& token) {
  std::ostringstream os;
  pp(os, token);
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const TokenKind& kind) {
  Token::pp_kind(os, kind);
  return os;
}

std::ostream& operator<<(std::ostream& os, const Token& token) {
  Token::pp(os, token);
  return os;
}

}  // namespace zorv
