// The memo of written types that elaborate alike.
#include "elaborator/type_memo.h"

#include <vector>

namespace zorv::Elaborator {

using namespace Surface;

const CoreType* Type_memo::find(const SurfaceType& t) {
  if (!shape_of(t)) return nullptr;
  auto it = kept_.find(shape_);
  return it == kept_.end() ? nullptr : &it->second;
}

void Type_memo::keep(const CoreType& made) {
  if (!shape_.empty()) kept_.emplace(std::move(shape_), made);
  shape_.clear();
}

// The file, then the parts in pre-order, each name closed by a NUL (no name holds one).
// False, with no shape, for any other part, a part of another file, or more parts than a
// written type usually has.
bool Type_memo::shape_of(const SurfaceType& root) {
  shape_.clear();
  const Sym file = root->span.file;
  shape_.append(file.view());
  shape_.push_back('\0');
  std::vector<const Located<Surface::TypeDesc>*> todo{root.get()};
  for (int parts = 0; !todo.empty(); ++parts) {
    const Located<Surface::TypeDesc>* t = todo.back();
    todo.pop_back();
    if (parts == 64 || t->span.file != file) return shape_.clear(), false;
    if (const auto* c = std::get_if<TCon>(&t->desc)) {
      shape_.push_back('C');
      shape_.append(c->name).push_back('\0');
    } else if (const auto* v = std::get_if<TVar>(&t->desc)) {
      shape_.push_back('V');
      shape_.append(v->name).push_back('\0');
    } else if (const auto* a = std::get_if<TApp>(&t->desc)) {
      shape_.push_back('A');
      todo.push_back(a->arg.get());
      todo.push_back(a->head.get());
    } else if (const auto* f = std::get_if<TArrow>(&t->desc)) {
      shape_.push_back('F');
      todo.push_back(f->codomain.get());
      todo.push_back(f->domain.get());
    } else if (const auto* p = std::get_if<TParen>(&t->desc)) {
      shape_.push_back('P');
      todo.push_back(p->inner.get());
    } else {
      return shape_.clear(), false;
    }
  }
  return true;
}

}  // namespace zorv::Elaborator
