// Signatures as the user wrote them, for type errors: rendered text, parameter and result
// spans, type variables; top-level ones by name, local ones by span.
#include <algorithm>

#include "surface/walk_depth.h"
#include "pipeline/pipeline.h"

namespace zorv::Pipeline {

using namespace Surface;

namespace {

// The renderers append to the text being written: a signature is written once, without a
// string per node.
void sig_render_into(std::string& out, const SurfaceType& t0, SigInfo* spine = nullptr);
// The three renderers form levels: sig_render_into writes any type without outer parentheses,
// sig_render_app an application, and sig_render_atom adds parentheses to whatever is not a single
// unit. Calling the right level is what keeps the output unambiguous.
void sig_render_app(std::string& out, const SurfaceType& t0);
void sig_render_atom(std::string& out, const SurfaceType& t0);

// One constraint is written bare, as `Eq a`; any other number gets parentheses, as `(Eq a, Show
// b)`.
void sig_render_constraints(std::string& out, const std::vector<Constraint>& cs) {
  auto one = [&](const Constraint& c) {
    out += c.class_name.text;
    for (const auto& a : c.args) {
      out += ' ';
      out += con_arg_text(a);
    }
  };
  if (cs.size() == 1) return one(cs[0]);
  out += '(';
  for (size_t i = 0; i < cs.size(); ++i) {
    if (i) out += ", ";
    one(cs[i]);
  }
  out += ')';
}

// What a written type is under the parentheses around it. Its place stays the outer node's:
// a parameter's span takes in its parentheses.
const Surface::TypeDesc& bare_desc(const SurfaceType& t) {
  // Walks by raw pointer without taking references, so the result is valid only as long as `t`
  // keeps its nodes.
  const Located<Surface::TypeDesc>* n = t.get();
  while (const auto* g = std::get_if<TParen>(&n->desc)) n = g->inner.get();
  return n->desc;
}

// Writes a type as a signature shows it. Given `spine` (whose text is `out`), it also takes
// each parameter's and the result's own text from the piece just written instead of
// rendering them again; a parameter written in parentheses (a function, a qualified,
// quantified or effectful type) is read without them.
void sig_render_into(std::string& out, const SurfaceType& t0, SigInfo* spine) {
  check_walk_depth(t0->span);
  const Surface::TypeDesc& t = bare_desc(t0);
  if (auto* a = std::get_if<TArrow>(&t)) {
    const size_t at = out.size();
    // The domain goes through the application level, so a function there gets parentheses, `(a ->
    // b) -> c`. The codomain below goes through sig_render_into and gets none, as arrows group to
    // the right.
    sig_render_app(out, a->domain);
    if (spine != nullptr) {
      const Surface::TypeDesc& p = bare_desc(a->domain);
      // These are the kinds sig_render_atom puts in parentheses. A kind added there must be added
      // here, or the parameter's text keeps its parentheses.
      const bool wrapped = std::holds_alternative<TArrow>(p) || std::holds_alternative<TQual>(p) ||
                           std::holds_alternative<TForall>(p) || std::holds_alternative<TWith>(p);
      // Has to run before the arrow is appended, while the domain is still the end of `out`. For
      // `(a -> b)`, 8 characters from `at`, the slice starts at at + 1 and takes 6, giving `a ->
      // b`.
      spine->params.emplace_back(a->domain->span, wrapped ? out.substr(at + 1, out.size() - at - 2) : out.substr(at));
    }
    out += " -> ";
    // Passing `spine` on collects the later parameters. As bare_desc ignores parentheses, `a -> (b
    // -> c)` yields the parameters a and b and the result c.
    return sig_render_into(out, a->codomain, spine);
  }
  if (auto* q = std::get_if<TQual>(&t)) {
    sig_render_constraints(out, q->constraints);
    out += " => ";
    // `spine` passes through constraints and `forall` alike, so `forall a. Eq a => a -> Bool`
    // still reports the parameter a and the result Bool.
    return sig_render_into(out, q->body, spine);
  }
  if (auto* f = std::get_if<TForall>(&t)) {
    out += "forall ";
    for (size_t i = 0; i < f->vars.size(); ++i) {
      if (i) out += ' ';
      out += f->vars[i];
    }
    out += ". ";
    return sig_render_into(out, f->body, spine);
  }
  // Whatever is left after arrows, constraints and quantifiers is the result. This stands before
  // the TWith branch so that the result's text keeps its effects, and the inner call has no
  // `spine`, which makes it write the type and not come back here.
  if (spine != nullptr) {
    const size_t at = out.size();
    sig_render_into(out, t0);
    spine->result = {t0->span, out.substr(at)};
    return;
  }
  if (auto* w = std::get_if<TWith>(&t)) {
    sig_render_into(out, w->ty);
    out += " with ";
    for (size_t i = 0; i < w->effects.size(); ++i) {
      if (i) out += ", ";
      sig_render_into(out, w->effects[i]);
    }
    return;
  }
  sig_render_app(out, t0);
}

// The head recurses at this same level, so `f a b` needs no parentheses, while an argument that is
// itself applied gets them: `f (g a)`.
void sig_render_app(std::string& out, const SurfaceType& t0) {
  if (auto* a = std::get_if<TApp>(&bare_desc(t0))) {
    sig_render_app(out, a->head);
    out += ' ';
    return sig_render_atom(out, a->arg);
  }
  sig_render_atom(out, t0);
}

void sig_render_atom(std::string& out, const SurfaceType& t0) {
  const Surface::TypeDesc& t = bare_desc(t0);
  if (auto* c = std::get_if<TCon>(&t)) {
    const std::string_view name = c->name;
    // The unit type is shown in its written form, `()`, wherever its constructor stands.
    out += name == "Unit" ? std::string_view("()") : name;
    return;
  }
  if (auto* v = std::get_if<TVar>(&t)) {
    out += v->name;
    return;
  }
  if (std::holds_alternative<TWild>(t)) {
    out += '_';
    return;
  }
  if (auto* tu = std::get_if<TTuple>(&t)) {
    out += '(';
    for (size_t i = 0; i < tu->elems.size(); ++i) {
      if (i) out += ", ";
      sig_render_into(out, tu->elems[i]);
    }
    out += ')';
    return;
  }
  if (auto* k = std::get_if<TKinded>(&t)) return sig_render_atom(out, k->kind);
  // Applications, functions, qualified, quantified and effectful types end up here. Parentheses
  // the user wrote are dropped by bare_desc in the inner call, so exactly one pair appears.
  out += '(';
  sig_render_into(out, t0);
  out += ')';
}

std::string sig_render(const SurfaceType& t) {
  std::string out;
  sig_render_into(out, t);
  return out;
}

// Appends each variable once, in order of first appearance: `b -> a -> b` gives b, a. Constraints
// and `forall` lists are read before the body, so their variables come first, even those the body
// never uses.
void sig_tyvars(const SurfaceType& t, std::vector<std::string>& acc) {
  check_walk_depth(t->span);
  auto add = [&](const std::string& n) {
    if (std::find(acc.begin(), acc.end(), n) == acc.end()) acc.push_back(n);
  };
  std::visit(overloaded{
                 [&](const TWild&) {},
                 [&](const TCon&) {},
                 [&](const TVar& v) { add(v.name); },
                 [&](const TApp& a) { sig_tyvars(a.head, acc), sig_tyvars(a.arg, acc); },
                 [&](const TArrow& a) { sig_tyvars(a.domain, acc), sig_tyvars(a.codomain, acc); },
                 [&](const TTuple& a) {
                   for (const auto& e : a.elems) sig_tyvars(e, acc);
                 },
                 [&](const TParen& a) { sig_tyvars(a.inner, acc); },
                 [&](const TKinded& a) { sig_tyvars(a.kind, acc); },
                 [&](const TQual& a) {
                   for (const auto& c : a.constraints)
                     for (const auto& arg : c.args)
                       for (const auto& n : con_arg_vars(arg)) add(n);
                   sig_tyvars(a.body, acc);
                 },
                 [&](const TForall& a) {
                   for (const auto& n : a.vars) add(n);
                   sig_tyvars(a.body, acc);
                 },
                 [&](const TWith& a) {
                   sig_tyvars(a.ty, acc);
                   for (const auto& e : a.effects) sig_tyvars(e, acc);
                 },
             },
             static_cast<const Surface::TypeDesc::Base&>(t->desc));
}

SigInfo sig_info(const SurfaceType& ty) {
  SigInfo info;
  sig_render_into(info.text, ty, &info);
  sig_tyvars(ty, info.tyvars);
  return info;
}

void sig_local(const std::vector<SurfaceDecl>& decls, std::vector<std::pair<Span, SigInfo>>& out);

// Entry point for a top-level declaration. Its own signature is skipped here, because
// sig_spans_of_decls records that one by name; only signatures nested in a `where`, an interface
// or an implementation are gathered.
void sig_local_of_decl(const SurfaceDecl& d0, std::vector<std::pair<Span, SigInfo>>& out) {
  const SurfaceDecl d = unwrap_pub(d0);
  if (auto* e = std::get_if<DEquation>(&d->desc)) {
    if (auto* w = std::get_if<EWhere>(&e->body->desc)) sig_local(w->decls, out);
  } else if (auto* i = std::get_if<DInterface>(&d->desc)) {
    sig_local(i->decl.body, out);
  } else if (auto* im = std::get_if<DImpl>(&d->desc)) {
    sig_local(im->decl.body, out);
  }
}

// Records every signature of one scope under its span and goes down into nested scopes. The list
// is both what is walked and where a signature's equation is looked up, so names of another scope
// cannot match.
void sig_local(const std::vector<SurfaceDecl>& decls, std::vector<std::pair<Span, SigInfo>>& out) {
  for (const auto& d : decls) {
    if (auto* s = std::get_if<DSig>(&d->desc)) {
      SigInfo info = sig_info(s->ty);
      out.emplace_back(d->span, info);
      // The same information is stored a second time under the body of the first equation with
      // this name that has parameters, so it can be found from the body as well. Equations without
      // parameters are passed over.
      for (const auto& other : decls)
        if (auto* e = std::get_if<DEquation>(&other->desc); e && e->name.text == s->name.text && !e->params.empty()) {
          out.emplace_back(e->body->span, info);
          break;
        }
    } else if (auto* e = std::get_if<DEquation>(&d->desc)) {
      if (auto* w = std::get_if<EWhere>(&e->body->desc)) sig_local(w->decls, out);
    } else if (std::holds_alternative<DInterface>(d->desc) || std::holds_alternative<DImpl>(d->desc)) {
      sig_local_of_decl(d, out);
    }
  }
}

}  // namespace

std::string render_type(const SurfaceType& t) { return sig_render(t); }

// The first list keeps source order and does not merge duplicate names; the second is keyed by
// span, since local names may repeat between scopes.
std::pair<std::vector<std::pair<std::string, SigInfo>>, std::vector<std::pair<Span, SigInfo>>> sig_spans_of_decls(
    const std::vector<SurfaceDecl>& decls) {
  std::vector<std::pair<std::string, SigInfo>> top;
  std::vector<std::pair<Span, SigInfo>> local;
  // Borrowed pointers into nodes that `decls` owns, used only within this call. Collecting them
  // first gives the exact size to reserve.
  std::vector<const DSig*> sigs;
  for (const auto& d : decls)
    if (auto* s = std::get_if<DSig>(&unwrap_pub(d)->desc)) sigs.push_back(s);
  top.reserve(sigs.size());
  for (const DSig* s : sigs) top.emplace_back(s->name.text, sig_info(s->ty));
  for (const auto& d : decls) sig_local_of_decl(d, local);
  return {std::move(top), std::move(local)};
}

}  // namespace zorv::Pipeline
