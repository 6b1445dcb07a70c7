// The checker's argument and side-table records: their copies and destruction, compiled once.
#include "typechecker/checking/checker.h"

namespace zorv {

ZORV_SPECIAL_MEMBERS_DEFAULTED(TypingSideTables)
ZORV_SPECIAL_MEMBERS_DEFAULTED(TypecheckArgs)

struct Node_type_texts::Table {
  std::function<Entries()> print;  // empty once printed
  Entries texts;
};

Node_type_texts::Node_type_texts(Entries printed) : table_(std::make_shared<Table>(Table{{}, std::move(printed)})) {}

Node_type_texts::Node_type_texts(std::function<Entries()> print)
    : table_(std::make_shared<Table>(Table{std::move(print), {}})) {}

const Node_type_texts::Entries& Node_type_texts::texts() const {
  static const Entries none;
  if (!table_) return none;
  if (table_->print) {
    table_->texts = table_->print();
    table_->print = nullptr;  // lets go of what printing held (the checker's context)
  }
  return table_->texts;
}

}  // namespace zorv
