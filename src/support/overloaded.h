// overloaded{...}: a visitor made of lambdas, for std::visit over closed sum types.
// Write the cases without a catch-all so that a new alternative breaks the build.
#pragma once

namespace zorv {

template <typename... Fs>
struct overloaded : Fs... {
  using Fs::operator()...;
};
// clang 14 does not deduce aggregate template arguments by itself.
template <typename... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

}  // namespace zorv
