// Whether the test program is built with the address sanitizer (NF_SANITIZE builds it with the undefined
// behaviour sanitizer beside it): some conditions a test makes for real are the sanitizers' too, such as
// memory or descriptors running out, where their own allocator aborts or their checks fail for want of a
// descriptor.
#pragma once

namespace TestSupport {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace TestSupport
