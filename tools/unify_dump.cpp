// unify-dump FILE: unification of inference types and effect rows on written cases, for
// the type checker's golden tests. Each case line is "EXPECTED ~ ACTUAL" in the notation of
// the inference-type dump (Int, Lazy T, F a b, Dict I [T, U], A -> B, forall a b. T,
// T with {L, M | ?r}, 'k); "?a" is a metavariable shared by the whole file ("?a@2" gives the
// level of its first use), "$sk3$a" a skolem, a row tail "?r", "?r:rest" or "?r:absorb".
// A case whose two sides are rows ("{...} ~ {...}") unifies the rows. Every case runs in one
// typing context, so links made by a case (even a failing one) stay for the next.
//
// For each case the tool prints the line number and the case, then "ok" with both sides
// as they are after the case, or the diagnostic ("CODE key LINE:COL", slots, labels).
//
// Directives (one a line, in effect for the cases after them; "#" starts a comment):
//   mode unify | meet | spine N     how the next cases unify (default unify)
//   trial [spine N] [lift]          the next case is a trial: the substitution and every
//                                   named metavariable before and after are printed
//   path nth N | path drop N ...    the case's sides are whole types; unify the part the
//                                   path names, with the whole pair for messages
//   origin none | annotation | if | scrutinee | arg CALLEE N | sig-return FN | elem N
//                                   the expectation behind the next cases (expected = the
//                                   case's expected type), placed at the directive's line
//   declare FN : TYPE               FN's written signature (parameters at their columns)
//   sig SKOLEM FN INDEX : TYPE      SKOLEM stands for a variable of FN's signature TYPE
//   param SKOLEM NAME               the signature variable is the type of parameter NAME
//   skolem-level SKOLEM N           the level that introduced SKOLEM
//   region SKOLEM OWNER             SKOLEM names a region opened by OWNER here
//   learn on | off                  record refinements of rigid names (pattern matching)
//   forward ?a                      ?a (fresh) stands for a forward reference
//   open ?x                         ?x is a fresh open binder (a provisional parameter)
//   assoc NAME                      NAME is an associated effect (its labels may be stuck)
//   scoped-effect NAME N...         the effect's arguments at positions N... are scopes
//   subject NAME                    failures name NAME as the subject (name_var_subject)
//   lambda FN                       a lazy-mode failure offers a lambda around FN, whose
//                                   type is the case's actual type
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "inference_types/ity_dump.h"
#include "multi_program.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "support/text.h"
#include "typechecker/engine/unify.h"

namespace unify_dump_tool {

namespace {

using namespace zorv;
using namespace zorv::Typechecker;

struct Dump_error {
  std::string message;
};

// Named metavariables of one file.
struct Unify_dump_names {
  std::map<std::string, Ity> vars;
  std::map<std::string, Irow> rows;
  std::vector<std::string> order;  // type variables in order of first use
  std::map<int, std::string> var_ids;
  std::map<int, std::string> row_ids;
};

class Type_reader {
 public:
  Type_reader(const Tcx& ctx, Unify_dump_names& names, std::string text)
      : ctx_(ctx), names_(names), s_(std::move(text)) {}

  Ity whole_type() {
    Ity t = top();
    skip();
    if (i_ != s_.size()) fail("unexpected text");
    return t;
  }
  Irow whole_row() {
    Irow r = row();
    skip();
    if (i_ != s_.size()) fail("unexpected text after the row");
    return r;
  }

 private:
  const Tcx& ctx_;
  Unify_dump_names& names_;
  std::string s_;
  size_t i_ = 0;

  [[noreturn]] void fail(const std::string& what) const {
    throw Dump_error{what + " at column " + std::to_string(i_ + 1) + " of \"" + s_ + "\""};
  }
  void skip() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }
  bool at(std::string_view word) {
    skip();
    return s_.compare(i_, word.size(), word) == 0;
  }
  bool eat(std::string_view word) {
    if (!at(word)) return false;
    i_ += word.size();
    return true;
  }
  void expect(std::string_view word) {
    if (!eat(word)) fail("expected \"" + std::string(word) + "\"");
  }
  static bool ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '\'';
  }
  std::string ident() {
    skip();
    size_t b = i_;
    while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
    if (b == i_) fail("expected a name");
    return s_.substr(b, i_ - b);
  }
  bool at_atom() {
    skip();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '(' || c == '?' || c == '\'') return true;
    if (!ident_char(c)) return false;
    return !at("with") || (i_ + 4 < s_.size() && ident_char(s_[i_ + 4]));
  }

  Ity top() {
    if (eat("forall ")) {
      std::vector<Sym> bound;
      while (!at(".")) bound.push_back(Sym(ident()));
      expect(".");
      return Itys::forall(std::move(bound), top());
    }
    Ity t = app();
    if (at("with") && !(i_ + 4 < s_.size() && ident_char(s_[i_ + 4]))) {
      i_ += 4;
      return Itys::comp(row(), t);
    }
    if (eat("->")) return Itys::arrow(t, top());
    return t;
  }
  Ity app() {
    skip();
    if (eat("Lazy ")) return Itys::lazy(atom());
    if (eat("Dict ")) {
      Sym iface(ident());
      expect("[");
      std::vector<Ity> args;
      if (!eat("]")) {
        do args.push_back(top());
        while (eat(","));
        expect("]");
      }
      return Itys::dict(iface, std::move(args));
    }
    Ity t = atom();
    while (at_atom()) t = Itys::app(t, atom());
    return t;
  }
  Ity atom() {
    skip();
    if (eat("(")) {
      Ity t = top();
      expect(")");
      return t;
    }
    if (eat("?")) return var(ident());
    if (eat("'")) return Itys::gen(std::stoi(ident()));
    std::string n = ident();
    if (n == "Int") return Itys::int_ty();
    if (n == "Double") return Itys::double_ty();
    if (n == "Char") return Itys::char_ty();
    if (n == "String") return Itys::string_ty();
    return Itys::con(Sym(n));
  }
  Ity var(const std::string& name) {
    int level = 0;
    if (eat("@")) level = std::stoi(ident());
    auto found = names_.vars.find(name);
    if (found != names_.vars.end()) return found->second;
    Ity v = fresh_var(ctx_, level);
    names_.vars.emplace(name, v);
    names_.order.push_back(name);
    names_.var_ids[std::get<Unbound>(std::get<It::IVar>(v->desc).cell->state).id] = name;
    return v;
  }
  Irow row() {
    expect("{");
    std::vector<Ity> labels;
    Irow tail = Itys::empty_row();
    if (!at("|") && !at("}")) {
      do labels.push_back(top());
      while (eat(","));
    }
    if (eat("|")) {
      if (eat("'e")) {
        tail = Itys::rgen(std::stoi(ident()));
      } else {
        expect("?");
        std::string name = ident();
        RowKind kind = RowKind::Ordinary;
        if (eat(":")) {
          std::string k = ident();
          if (k == "rest") kind = RowKind::Rest;
          else if (k == "absorb") kind = RowKind::Absorb;
          else if (k != "ordinary") fail("unknown row kind");
        }
        auto found = names_.rows.find(name);
        if (found != names_.rows.end()) {
          tail = found->second;
        } else {
          tail = kind == RowKind::Rest     ? fresh_row_rest(ctx_, 0)
                 : kind == RowKind::Absorb ? fresh_row_absorb(ctx_, 0)
                                           : fresh_row_var(ctx_, 0);
          names_.rows.emplace(name, tail);
          names_.row_ids[std::get<RUnbound>(std::get<Ir::RVar>(tail->desc).cell->state).id] = name;
        }
      }
    }
    expect("}");
    return build_row(labels, tail);
  }
};

// The case's declared origin, resolved against the case's expected type.
struct Origin_spec {
  std::vector<std::string> words;
  int line = 0;
};

class Unify_dump {
 public:
  Unify_dump() : ctx_(Tcx::create(Core::empty_data_env(), Core::empty_iface_env())) {}

  std::string run(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      size_t hash = line.find('#');
      if (hash != std::string::npos) line.erase(hash);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
      if (line.empty()) continue;
      try {
        if (line.find(" ~ ") != std::string::npos)
          run_case(number, line);
        else
          directive(number, line);
      } catch (const Dump_error& e) {
        out_ << number << ": error: " << e.message << "\n";
      } catch (const InternalError& e) {
        out_ << number << ": internal error: " << e.what() << "\n";
      } catch (const std::exception& e) {
        out_ << number << ": error: cannot read the line (" << e.what() << ")\n";
      }
    }
    return out_.str();
  }

 private:
  Tcx ctx_;
  Unify_dump_names names_;
  std::ostringstream out_;
  std::string mode_ = "unify";
  int spine_ = 0;
  std::optional<std::pair<int, bool>> trial_;  // (spine, lift) for the next case
  TypePath path_;
  std::optional<Origin_spec> origin_;
  std::optional<std::string> subject_;
  std::optional<std::string> lambda_;

  static Span at_line(int line, int col = 1) {
    Span s = Span::none;
    s.file = Sym("case");
    s.start.line = line;
    s.start.col = col;
    s.stop = s.start;
    return s;
  }
  // Cut at any white space (stream extraction), not at spaces only as Text::words cuts.
  static std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
  }
  Ity read_type(const std::string& s) { return Type_reader(ctx_, names_, s).whole_type(); }
  static std::string after_colon(const std::string& line) {
    size_t c = line.find(" : ");
    if (c == std::string::npos) throw Dump_error{"expected \" : TYPE\""};
    return line.substr(c + 3);
  }

  // The dump text with named metavariables shown by their names.
  std::string named(std::string text) const {
    std::string out;
    for (size_t i = 0; i < text.size();) {
      if (text[i] != '?') {
        out += text[i++];
        continue;
      }
      bool row = i + 1 < text.size() && text[i + 1] == 'e';
      size_t b = i + (row ? 2 : 1);
      size_t e = b;
      while (e < text.size() && std::isdigit(static_cast<unsigned char>(text[e]))) ++e;
      if (e == b) {
        out += text[i++];
        continue;
      }
      int id = std::stoi(text.substr(b, e - b));
      const auto& table = row ? names_.row_ids : names_.var_ids;
      auto f = table.find(id);
      out += f == table.end() ? text.substr(i, e - i) : "?" + f->second;
      i = e;
    }
    return out;
  }
  std::string show(const Ity& t) const { return named(Ity_dump::type(t)); }

  void directive(int line, const std::string& text) {
    std::vector<std::string> w = words(text);
    const std::string& d = w[0];
    auto need = [&](size_t n) {
      if (w.size() < n) throw Dump_error{"directive \"" + d + "\" needs " + std::to_string(n - 1) + " words"};
    };
    if (d == "mode") {
      need(2);
      mode_ = w[1];
      spine_ = 0;
      if (mode_ == "spine") {
        need(3);
        spine_ = std::stoi(w[2]);
      } else if (mode_ != "unify" && mode_ != "meet") {
        throw Dump_error{"unknown mode " + mode_};
      }
    } else if (d == "trial") {
      int spine = 0;
      bool lift = false;
      for (size_t i = 1; i < w.size(); ++i) {
        if (w[i] == "spine" && i + 1 < w.size()) spine = std::stoi(w[++i]);
        else if (w[i] == "lift") lift = true;
        else throw Dump_error{"unknown trial option " + w[i]};
      }
      trial_ = std::make_pair(spine, lift);
    } else if (d == "path") {
      path_.clear();
      for (size_t i = 1; i + 1 < w.size(); i += 2) {
        int n = std::stoi(w[i + 1]);
        if (w[i] == "nth") path_.push_back(Path_step::Nth{n});
        else if (w[i] == "drop") path_.push_back(Path_step::Drop{n});
        else throw Dump_error{"unknown path step " + w[i]};
      }
    } else if (d == "origin") {
      need(2);
      if (w[1] == "none") origin_.reset();
      else origin_ = Origin_spec{std::vector<std::string>(w.begin() + 1, w.end()), line};
    } else if (d == "declare") {
      need(2);
      std::string type_text = after_colon(text);
      DeclaredSig sig;
      sig.text = w[1] + " : " + type_text;
      size_t base = text.find(" : ") + 3;
      // Top-level parameters: the parts between arrows outside parentheses.
      int depth = 0;
      size_t start = 0;
      std::vector<std::pair<size_t, std::string>> parts;
      for (size_t i = 0; i <= type_text.size(); ++i) {
        if (i == type_text.size() || (depth == 0 && type_text.compare(i, 4, " -> ") == 0)) {
          parts.emplace_back(start, type_text.substr(start, i - start));
          start = i + 4;
          i += 3;
          continue;
        }
        if (type_text[i] == '(') ++depth;
        if (type_text[i] == ')') --depth;
      }
      for (size_t k = 0; k < parts.size(); ++k) {
        auto entry = std::make_pair(at_line(line, static_cast<int>(base + parts[k].first + 1)), parts[k].second);
        if (k + 1 < parts.size()) sig.params.push_back(entry);
        else sig.result = entry;
      }
      ctx_->declared_signatures.set(Sym(w[1]), sig);
    } else if (d == "sig") {
      need(4);
      Ity t = read_type(after_colon(text));
      std::optional<std::string> var = skolem_source_name(w[1]);
      if (!var) throw Dump_error{w[1] + " is not a named skolem"};
      ctx_->skolem_binders.set(Sym(w[1]), SkolemBinder{Sym(*var), Sym(w[2]), zonk(ctx_, t), std::stoi(w[3])});
    } else if (d == "param") {
      need(3);
      ctx_->skolem_origins.set(Sym(w[1]), Sym(w[2]));
    } else if (d == "skolem-level") {
      need(3);
      ctx_->skolem_levels.set(Sym(w[1]), std::stoi(w[2]));
    } else if (d == "region") {
      need(3);
      ctx_->region_skolems.set(Sym(w[1]), RegionBinder{Sym(w[2]), at_line(line), at_line(line), false});
    } else if (d == "learn") {
      need(2);
      ctx_->gadt_refining = w[1] == "on";
    } else if (d == "forward" || d == "open") {
      need(2);
      if (w[1].size() < 2 || w[1][0] != '?') throw Dump_error{"expected a metavariable ?name"};
      std::string name = w[1].substr(1);
      if (names_.vars.count(name)) throw Dump_error{w[1] + " is already in use"};
      Ity v;
      if (d == "forward") {
        v = fresh_binder_var(ctx_, 0, CoreBinder{Sym(name), Binder_origin{Binder_origin::Kind::Section_param, 0}});
      } else {
        auto [binder, under] = fresh_open_binder(ctx_, 0);
        v = binder;
        names_.var_ids[std::get<Unbound>(std::get<It::IVar>(under->desc).cell->state).id] = name + "'";
      }
      names_.vars.emplace(name, v);
      names_.order.push_back(name);
      if (const auto* u = std::get_if<Unbound>(&std::get<It::IVar>(v->desc).cell->state))
        names_.var_ids[u->id] = name;
    } else if (d == "assoc") {
      need(2);
      ctx_->associated_effects.set(Sym(w[1]), Sym("Effects"));
      ctx_->has_assoc_effects = true;
    } else if (d == "scoped-effect") {
      need(3);
      Positions positions;
      for (size_t i = 2; i < w.size(); ++i) positions.push_back(std::stoi(w[i]));
      ctx_->iface_env.effect_scope_params.set(Sym(w[1]), positions);
    } else if (d == "subject") {
      need(2);
      if (w[1] == "none") subject_.reset();
      else subject_ = w[1];
    } else if (d == "lambda") {
      need(2);
      if (w[1] == "none") lambda_.reset();
      else lambda_ = w[1];
    } else {
      throw Dump_error{"unknown directive " + d};
    }
  }

  std::optional<ExpectOrigin> origin_for(const Ity& expected) const {
    if (!origin_) return std::nullopt;
    const std::vector<std::string>& w = origin_->words;
    Span s = at_line(origin_->line);
    auto arg = [&](size_t i) {
      if (w.size() <= i) throw Dump_error{"origin " + w[0] + " needs more words"};
      return w[i];
    };
    ExpectReason r = Reason::Annotation{};
    if (w[0] == "annotation") r = Reason::Annotation{};
    else if (w[0] == "if") r = Reason::IfCond{};
    else if (w[0] == "scrutinee") r = Reason::Scrutinee{};
    else if (w[0] == "arg") r = Reason::ArgHere{arg(1), std::stoi(arg(2))};
    else if (w[0] == "sig-return") r = Reason::SigReturn{arg(1)};
    else if (w[0] == "elem") r = Reason::ListElem{std::stoi(arg(1))};
    else throw Dump_error{"unknown origin " + w[0]};
    return ExpectOrigin{s, r, expected};
  }

  void dump_vars(const char* title) {
    out_ << "  " << title << ":";
    for (const std::string& n : names_.order) out_ << " ?" << n << " = " << show(names_.vars.at(n)) << ";";
    out_ << "\n";
  }

  void run_case(int line, const std::string& text) {
    size_t tilde = text.find(" ~ ");
    std::string left = text.substr(0, tilde);
    std::string right = text.substr(tilde + 3);
    out_ << line << ": " << text << "\n";
    Span span = at_line(line);
    auto first_char = [](const std::string& s) {
      size_t k = s.find_first_not_of(' ');
      return k == std::string::npos ? ' ' : s[k];
    };
    if (first_char(left) == '{' && first_char(right) == '{') {
      Irow r1 = Type_reader(ctx_, names_, left).whole_row();
      Irow r2 = Type_reader(ctx_, names_, right).whole_row();
      TcResult<Unit> r = unify_row(std::nullopt, ctx_, span, r1, r2);
      if (r.ok()) out_ << "  ok " << named(Ity_dump::row(r1)) << " ~ " << named(Ity_dump::row(r2)) << "\n";
      else print_errors(r.error());
      return;
    }
    Ity expected = read_type(left);
    Ity actual = read_type(right);
    if (trial_) {
      auto [spine, lift] = *trial_;
      trial_.reset();
      dump_vars("before");
      std::optional<Trial_subst> s = unify_capture(ctx_, expected, actual, spine, lift);
      if (!s) {
        out_ << "  trial fails\n";
      } else {
        std::map<int, Ity> sorted(s->begin(), s->end());
        out_ << "  trial ok:";
        for (const auto& [id, t] : sorted) {
          auto f = names_.var_ids.find(id);
          out_ << " ?" << (f == names_.var_ids.end() ? std::to_string(id) : f->second) << " := " << show(t) << ";";
        }
        out_ << "\n";
      }
      dump_vars("after");
      return;
    }
    auto body = [&]() -> TcResult<Unit> {
      if (!path_.empty()) {
        std::optional<Ity> fe = project_path(path_, expected);
        std::optional<Ity> fa = project_path(path_, actual);
        if (!fe || !fa) throw Dump_error{"the path does not fit the case's types"};
        bool coerce = mode_ != "unify";
        return lazy_fresh(ctx_, coerce, spine_, [&] {
          return unify_go(ctx_, span, {*fe, *fa}, {expected, actual}, path_, {}, *fe, *fa);
        });
      }
      if (mode_ == "meet") return unify_meet(ctx_, span, expected, actual);
      if (mode_ == "spine") return unify_meet_spine(ctx_, span, spine_, expected, actual);
      return unify(ctx_, span, expected, actual);
    };
    auto with_origin = [&]() -> TcResult<Unit> {
      std::optional<ExpectOrigin> o = origin_for(expected);
      if (!o) return body();
      return with_expect_origin(ctx_, *o, body);
    };
    TcResult<Unit> r = with_origin();
    if (subject_) r = name_var_subject(ctx_, Sym(*subject_), expected, std::move(r));
    if (lambda_) r = lazy_mode_lambda(ctx_, *lambda_, actual, expected, std::move(r));
    if (r.ok()) out_ << "  ok " << show(expected) << " ~ " << show(actual) << "\n";
    else print_errors(r.error());
  }

  void print_errors(const Diagnostics& ds) {
    for (const Diagnostic& d : ds) {
      std::istringstream lines(named(Ity_dump::diagnostic(d)));
      std::string l;
      while (std::getline(lines, l)) out_ << "  " << l << "\n";
    }
  }
};

int main_body(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: unify-dump FILE\n";
    return 2;
  }
  const std::optional<std::string> read = Text::read_file(std::string(argv[1]));
  if (!read) {
    std::cerr << "unify-dump: cannot read " << argv[1] << "\n";
    return 2;
  }
  Typechecker::init();
  Unify_dump dump;
  std::cout << dump.run(*read);
  return 0;
}

}  // namespace

ZORV_TOOL_MAIN("unify-dump", argc, argv) {
  return Big_stack::run([&] { return main_body(argc, argv); });
}

}  // namespace unify_dump_tool
