// The memo of written types that elaborate alike.
#include "elaborator/type_memo.h"

#include <cstdint>
#include <vector>

namespace zorv::Elaborator {

using namespace Surface;

const CoreType* Type_memo::find(const SurfaceType& t) {
  if (!shape_of(t)) return nullptr;
  auto it = kept_.find(shape_);
  return it == kept_.end() ? nullptr : &it->second;
}

size_t Type_memo::Shape_hash::operator()(const Shape& s) const noexcept {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (const Part& p : s) {
    h ^= static_cast<uint64_t>(p.name.hash()) + static_cast<unsigned char>(p.tag);
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 29;
  }
  return static_cast<size_t>(h);
}

void Type_memo::keep(const CoreType& made) {
  if (!shape_.empty()) kept_.emplace(std::move(shape_), made);
  shape_.clear();
}

// The file, then the parts in pre-order. False, with no shape, for any other part, a part of
// another file, or more parts than a written type usually has.
bool Type_memo::shape_of(const SurfaceType& root) {
  shape_.clear();
  const Sym file = root->span.file;
  shape_.push_back(Part{'U', file});
  todo_.clear();
  todo_.push_back(root.get());
  for (int parts = 0; !todo_.empty(); ++parts) {
    const Located<Surface::TypeDesc>* t = todo_.back();
    todo_.pop_back();
    if (parts == 64 || t->span.file != file) return shape_.clear(), false;
    if (const auto* c = std::get_if<TCon>(&t->desc)) {
      shape_.push_back(Part{'C', c->name.sym()});
    } else if (const auto* v = std::get_if<TVar>(&t->desc)) {
      shape_.push_back(Part{'V', v->name.sym()});
    } else if (const auto* a = std::get_if<TApp>(&t->desc)) {
      shape_.push_back(Part{'A', none_});
      todo_.push_back(a->arg.get());
      todo_.push_back(a->head.get());
    } else if (const auto* f = std::get_if<TArrow>(&t->desc)) {
      shape_.push_back(Part{'F', none_});
      todo_.push_back(f->codomain.get());
      todo_.push_back(f->domain.get());
    } else if (const auto* p = std::get_if<TParen>(&t->desc)) {
      shape_.push_back(Part{'P', none_});
      todo_.push_back(p->inner.get());
    } else {
      return shape_.clear(), false;
    }
  }
  return true;
}

}  // namespace zorv::Elaborator
