// Special members compiled in one place. A struct of many containers (environments, side
// tables) gets its copy, move and destruction instantiated, inlined and optimised in every
// translation unit that copies or frees one, which is most of the cost of compiling a file
// that only passes them around. Declaring them in the struct and defaulting them in its
// .cpp compiles them once:
//
//   struct DataEnv { ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(DataEnv) ... };     // header
//   ZORV_SPECIAL_MEMBERS_DEFAULTED(DataEnv)                               // its .cpp
//
// The struct stops being an aggregate (no brace initialisation of its fields).
#pragma once

#define ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(T) \
  T();                                      \
  T(const T&);                              \
  T(T&&) noexcept;                          \
  T& operator=(const T&);                   \
  T& operator=(T&&) noexcept;               \
  ~T();

#define ZORV_SPECIAL_MEMBERS_DEFAULTED(T)       \
  T::T() = default;                             \
  T::T(const T&) = default;                     \
  T::T(T&&) noexcept = default;                 \
  T& T::operator=(const T&) = default;          \
  T& T::operator=(T&&) noexcept = default;      \
  T::~T() = default;
