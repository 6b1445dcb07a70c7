// ZORV_ASAN is defined when the address sanitizer instruments this build (gcc or clang).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZORV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORV_ASAN 1
#endif
#endif
