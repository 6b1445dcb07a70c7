// Origin: why a type was expected. The entries of the expectation stack, the paths that
// locate a part of a function type, and the secondary note a mismatch gets from the
// innermost entry when that entry still explains the type that failed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/span.h"
#include "errors/diagnostic.h"
#include "inference_types/ity.h"

namespace zorv {

// The part of a comprehension a checked term belongs to.
enum class ClauseKind : uint8_t { Generator, Bind, Guard, Head };

namespace Claim_kind {
struct ClaimBool {};
struct ClaimGuard {};
struct ClaimSide { std::string conn; };
}  // namespace Claim_kind
using ClaimKind = std::variant<Claim_kind::ClaimBool, Claim_kind::ClaimGuard, Claim_kind::ClaimSide>;

// Why a type is expected: three constants, then eleven forms with fields.
namespace Reason {
struct Annotation {};
struct Scrutinee {};
struct IfCond {};
struct ArgHere { Sym callee; int n; };  // a Sym: one is made for every argument checked
struct SigReturn { std::string callee; };
struct SigParam { std::string callee; int n; };
struct PrevBranch { std::string construction; int n; };
struct ListElem { int n; };
struct ListElemDecl { Ity container; };
struct ConField { std::string con; int n; };
struct LamParam { std::string param; std::optional<std::string> callee; };
struct ClausePart { ClauseKind part; };
struct Binding { std::string var; std::optional<std::string> head; };
struct Claim { ClaimKind kind; };
}  // namespace Reason
using ExpectReason =
    std::variant<Reason::Annotation, Reason::Scrutinee, Reason::IfCond, Reason::ArgHere, Reason::SigReturn,
                 Reason::SigParam, Reason::PrevBranch, Reason::ListElem, Reason::ListElemDecl, Reason::ConField,
                 Reason::LamParam, Reason::ClausePart, Reason::Binding, Reason::Claim>;

// One entry of the expectation stack.
struct ExpectOrigin {
  Span span;
  ExpectReason reason;
  Ity expected;
};

// Where a pair sits inside a function type: the type of parameter n (from 1), or the type
// left after n parameters.
namespace Path_step {
struct Nth { int n; };
struct Drop { int n; };
}  // namespace Path_step
using PathStep = std::variant<Path_step::Nth, Path_step::Drop>;
using TypePath = std::vector<PathStep>;

namespace Origin {

// How the note compares types: one text per type.
using Render = std::function<std::string(const Ity&)>;

// The types a caller must render for the note of this reason (the container of ListElemDecl).
std::vector<Ity> reason_types(const ExpectReason& reason);
// The entry when it explains `type` (both render alike), none otherwise.
std::optional<ExpectOrigin> live(const Render& render, const std::optional<ExpectOrigin>& entry, const Ity& type);
// Zero or one label: the note of the live entry, "expected" its first slot.
std::vector<DiagnosticLabel> mismatch_secondary(const Render& render, const std::string& expected_text,
                                                const std::vector<std::string>& named,
                                                const std::optional<ExpectOrigin>& entry, const Ity& type);
// The slots of a note saying that two arguments of one call must have the same type.
Slots same_type_slots(const std::string& callee, int n, int other_n, const std::string& expected_text);

}  // namespace Origin
}  // namespace zorv
