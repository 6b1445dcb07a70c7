// Runtime code: lowered Core compiled into compact nodes for the evaluation machine. Every
// variable is resolved to a local index, a global slot or an unbound name; patterns become
// small positional matchers; holes become failing nodes. All of it lives in the collector's
// heap, so code stays alive exactly as long as a closure, a cell or the cache refers to it.
#pragma once

#include <cstdint>
#include <string>

#include "common/span.h"
#include "core/core_term.h"
#include "core/prim.h"
#include "eval/value.h"
#include "support/sym.h"

namespace zorv {

enum class Rt_op : uint8_t {
  Dict_hole, Fall_hole, Int, Double, Char, String, Local, Global, Unbound, Lambda, App, Let, Letrec, Top,
  Delay, Force, Con, Prim, Case, Cases, Handle, Foreign, Undefined, Do,
  Site,  // library code the optimiser inlined into a user's code, under that code's span
  // The body of `\sort -> \xs -> ..` that a host sort's name stands for (`name`): xs sorted by
  // the host when it and its elements are all computed, else `sort xs`.
  Host_sort,
};

enum class Rt_pk : uint8_t { Bind, Wild, Zero, Empty_string, As, Con, Int, Decimal, Succ, Cons, String, Char };

struct Rt_pat {
  Rt_pk k = Rt_pk::Wild;
  uint32_t n = 0;  // Con: number of sub-patterns
  Sym key;         // Con
  Value lit;       // Int, Decimal (a Double), String, Char
  const Rt_pat* sub = nullptr;   // As, Succ, Cons head
  const Rt_pat* sub2 = nullptr;  // Cons tail
  const Rt_pat* const* subs = nullptr;
};

// The function information of a lambda chain: shared by every Lambda of the chain; its
// identity tells functions apart when the depth limit names a culprit.
struct Fn_info {
  Sym name;
  Span span;
};

// One arm of a Case (one pattern) or row of a multi-case.
struct Rt_arm {
  const Rt_pat* const* pats = nullptr;
  uint32_t n = 0;
  // A flat row: each pattern is a wildcard, a name, or a constructor whose fields are names
  // and wildcards, alone or under `name@`. The machine matches it without the general
  // matcher, looking only at the columns from `lo` to `hi` (the others are wildcards).
  bool flat = false;
  uint8_t lo = 0, hi = 0;
  // The names the row binds (the cells a match of it fills).
  uint32_t names = 0;
  const Code* body = nullptr;
};

struct Rt_clause {
  Sym effect;
  Sym op;
  uint32_t arity = 0;
  const Code* body = nullptr;  // index 0: the resume binder; 1..arity: the arguments
  // Whether the clause is `op x.. -> \s -> resume a b` with leaf operands, decided by the
  // machine on its first use (0 not yet, 1 yes, 2 no; read and written atomically).
  mutable uint8_t state_form = 0;
};

enum class Rt_stmt_k : uint8_t { Let, Bind, Expr };
// A bound or discarded statement whose value the machine may compute in place, without
// frames, when its operands are at hand; decided once, when the block is compiled.
enum class Rt_quick : uint8_t {
  None,
  Leaf,       // a variable or an Int literal
  Int_op,     // Int arithmetic or a comparison on two operands
  Read_ref,   // readRef of a variable
  Write_ref,  // writeRef of a variable
  Mut_op,     // another reference or array operation of at most four operands
  Branch,     // a case on a variable or on small-Int arithmetic (an `if`): its chosen arm's block
              // is entered at once
  Plain_if,   // a Branch that is an `if` whose two arms are blocks of Read_ref, Int_op, Write_ref
              // and Leaf statements only (a last line a Leaf or Int_op): its chosen arm is run
              // with the statements around it, without the arm's frames
  Effect_op,  // an operation of an effect other than Mut on at most four operands that are
              // variables, literals or small-Int arithmetic (`put (s + 1)`), or a variable forced
              // (`get`): performed by the statement, without the frames that would make it a
              // computation and run it
};
struct Rt_stmt {
  Rt_stmt_k k = Rt_stmt_k::Expr;
  const Rt_pat* pat = nullptr;  // Bind
  const Code* code = nullptr;
  // The block the statement was written in, when a nested block was spliced into this one:
  // its span is the one the statement's errors and frames report (null: this block).
  const Code* block = nullptr;
  Rt_quick quick = Rt_quick::None;
  bool binds_cell = false;  // Bind of a single name: the value takes the block's next cell
};

struct Rt_item {
  bool lazy = false;
  uint32_t n = 0;  // bindings of the group
  const uint32_t* slots = nullptr;
  const Code* const* codes = nullptr;
};

struct Code {
  Code() : lit() {}  // (the union below holds a name only where the node has one)
  Rt_op op = Rt_op::Dict_hole;
  bool wrapper_body = false;  // a Prim node registered as a library wrapper's body
  // An App written in a user's file calling a Lambda that lies in a library file: the
  // machine remembers such calls, to report a library's run-time errors at the user's call.
  bool user_app = false;
  bool library_lambda = false;
  // A Lambda made in a handler's clause (its body may resume the clause's continuation).
  bool in_clause = false;
  // A Lambda whose body reads no variable bound outside it: its closure keeps only the
  // globals, not the locals around it (a function handed to a fold then does not keep its
  // maker's bindings, such as the list being folded, alive).
  bool closed = false;
  // The innermost Lambda of a chain whose body makes nothing that keeps its environment (no
  // function, delayed term, recursive binding, handler or block): a call's own cells (its
  // arguments' and those it sets aside) are read by nothing once it has returned or made its
  // tail call, so the machine gives them back to the allocator then.
  bool owns_cells = false;
  // Int arithmetic or comparison (intCmp too) on two arguments, or toInt on one: the operator's number
  // plus one, so the machine computes it inline on small operands (0 otherwise).
  uint8_t small_int_op = 0;
  // Small-Int arithmetic or a comparison of two operands, computed inline.
  bool small_int_binop() const { return op == Rt_op::Prim && small_int_op != 0 && count == 2; }
  // A reference or array operation (an operation of the effect Mut).
  bool mut_effect = false;
  // Do: a run of the block makes nothing that keeps its environment (no function, cell or
  // computation over it), so once it has ended its cells may be bound again (a loop's body).
  bool cells_reusable = false;
  // Do: its statements before the last make nothing that keeps its environment either, so
  // a call of its own function that the last statement makes in tail position, with
  // arguments at hand, may take the call's cells again.
  bool cells_free_at_end = false;
  // Case: an `if` — two rows that are constructors without fields (the second may be a
  // wildcard), binding nothing — whose row the machine picks from the scrutinee's words.
  bool if_rows = false;
  // App with its spine kept (`kids`): every argument is a variable, a literal or small-Int
  // arithmetic, so the machine may find them all at hand and bind them at once.
  bool args_at_hand = false;
  // How many, or which: read under the node's op.
  union {
    uint32_t index = 0;   // Local: the variable's de Bruijn index (0 = innermost)
    uint32_t slot;        // Global: the global slot
    uint32_t slot_count;  // Top: the number of global slots
    uint32_t count;       // Con, Prim, Letrec, Cases: the length of `kids`; Do: of `stmts`
  };
  union {
    uint32_t arm_count = 0;  // Case, Cases: the arms or rows
    uint32_t clause_count;   // Handle: the operation clauses
    uint32_t item_count;     // Top: the items
    uint32_t spine;          // App: the applications in its spine (0 when the spine is not kept)
    // Do: the cells one run takes: its single-name binders' and those of the blocks run as
    // its statements.
    uint32_t block_cells;
    // The innermost Lambda of a chain whose body is a case on its parameters: the cells a
    // call sets aside, after its arguments' cells, for the names that case and the cases of
    // its arms bind.
    uint32_t set_aside;
    // Local: 1 when this is the last read of a cell its call owns, which the read then empties.
    uint32_t last_read;
  };
  Span span;
  // A node is a literal or names something, never both: the two share their words.
  union {
    Value lit;  // literals
    Sym name;     // Local/Global/Unbound name, Con key, Foreign symbol, Undefined name
  };
  // The node's sub-codes, read under its op.
  union {
    const Code* inner = nullptr;  // Lambda, Delay, Force, Site: the code inside; Top: the program's
                                  // body; Handle: the handled code
    const Code* fun;              // App: the function
    const Code* rhs;              // Let: the bound code
    const Code* scrutinee;        // Case
    const Code* outer_block;      // Do: the block it is run as a statement (or a statement's arm) of
  };
  union {
    const Code* arg = nullptr;   // App: the argument
    const Code* let_body;        // Let: the body
    const Code* value_clause;    // Handle: the value clause's body (null: none)
    // Lambda, the innermost of a chain: its body compiled to register code by the machine on
    // its first call (null: not tried yet), or the machine's mark that it could not be.
    // Do, a `while` loop's condition: the loop's register code, made on its first turn.
    const void* regs;
  };
  const Code* const* kids = nullptr;  // Letrec rhss, Con/Prim arguments, multi-case scrutinees,
                                      // App: its spine's applications, innermost first
  // What one kind of node has beside the fields above (read only under that node's op): the
  // program's code is most of the machine's heap on a large program, and a node of 128
  // bytes takes the collector's quick path for small objects.
  union {
    const bool* demand = nullptr;  // Con: argument is forced before it is stored
    const Rt_arm* arms;            // Case, Cases
    const Rt_clause* clauses;      // Handle
    const Rt_stmt* stmts;          // Do
    const Rt_item* items;          // Top
    const Fn_info* fn;             // Lambda
    const CorePrim* prim;          // Prim
  };
};
// The named fields above share their words by kind (each union is one word or half a word),
// so a node stays at 112 bytes on a 64-bit host, within the collector's small objects.
static_assert(sizeof(Code) <= 112, "a runtime code node's named fields share their words");

namespace Rt {

// The runtime code of a whole program (the outer LetTop becomes a Top node). The single
// cache entry reuses the compiled items when the very same groups list comes again.
const Code* compile_program(const CoreTerm& term);
// The code of a LetTop with `top`'s groups around `body`: while `top` is the same node its
// groups are compiled once (the cache entry above) and only the body each time.
const Code* compile_with_body(const CoreTerm& top, const CoreTerm& body);
// Compiles a term in the empty scope.
const Code* compile_closed(const CoreTerm& term);
const Rt_pat* compile_pat(const CorePattern& p);
// Forgets the cached items and the program they came from (tests, and a run that lets its
// program go once compiled).
void reset_cache();
// How many times the cache served a program's items since start (tests).
size_t cache_hits();

}  // namespace Rt

// A deterministic text of runtime code, for golden tests.
namespace Rt_dump {
std::string code(const Code* c);
std::string pat(const Rt_pat* p);
}  // namespace Rt_dump

}  // namespace zorv
