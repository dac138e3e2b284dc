#pragma once
// ZENTO_ADDRESS_SANITIZER is 1 in a build with AddressSanitizer, whichever
// compiler made it: GCC says so with __SANITIZE_ADDRESS__, clang (before 16)
// only through __has_feature. Tests that judge memory or address-space
// limits, which the sanitizer's own allocator and shadow memory change, look
// at it.
#if defined(__SANITIZE_ADDRESS__)
#define ZENTO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZENTO_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZENTO_ADDRESS_SANITIZER
#define ZENTO_ADDRESS_SANITIZER 0
#endif
