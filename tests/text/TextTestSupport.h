// Helpers shared by the text-conversion tests: a thread locale for the length of a scope or of a
// parameterized test (a POSIX locale by name; on Windows a locale by LCID, whose ANSI code page is then
// CP_THREAD_ACP), and a check of the exact kind and message of an argument error.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#endif

#include <optional>
#include <string>
#include <string_view>

#include "HostTypes.h"

namespace TextTest {

#ifndef _WIN32
inline constexpr const char* kCLocale = "C";
inline constexpr const char* kUtf8Locale = "C.UTF-8";
inline constexpr const char* kLatin1Locale = "de_DE.ISO-8859-1";
#endif

inline constexpr std::string_view kNullMessage = "NULLPTR is not supported for this conversion.";
inline constexpr std::string_view kFailedMessage =
    "Conversion from WideChar to MultiByte failed.  Please check the content of the string and/or locale "
    "settings.";
inline constexpr std::string_view kTooLargeMessage = "Size of string exceeds INT_MAX.";

#ifndef _WIN32
// Makes the named locale the calling thread's own for the guard's lifetime; restores the previous one after.
class ThreadLocale {
 public:
  explicit ThreadLocale(const char* name) : m_locale(newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0))) {
    if (m_locale != static_cast<locale_t>(0)) {
      m_previous = uselocale(m_locale);
    }
  }
  ~ThreadLocale() {
    if (m_locale != static_cast<locale_t>(0)) {
      uselocale(m_previous);
      freelocale(m_locale);
    }
  }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

  bool Available() const { return m_locale != static_cast<locale_t>(0); }

 private:
  locale_t m_locale;
  locale_t m_previous = static_cast<locale_t>(0);
};

// A parameterized test whose case names a locale in its `locale` field: that locale is the test thread's own
// while the test runs, and the test is skipped where the machine does not have it.
template <typename Case>
class InCaseLocale : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const char* name = this->GetParam().locale;
    locale_.emplace(name);
    if (!locale_->Available()) {
      GTEST_SKIP() << "locale " << name << " is not installed";
    }
  }
  void TearDown() override { locale_.reset(); }

 private:
  std::optional<ThreadLocale> locale_;
};
#else
// Makes the locale `lcid` the calling thread's for the guard's lifetime: its ANSI code page becomes the
// thread's (CP_THREAD_ACP). Restores the previous one after.
class ThreadLocale {
 public:
  explicit ThreadLocale(LCID lcid) : m_previous(GetThreadLocale()), m_set(SetThreadLocale(lcid) != 0) {}
  ~ThreadLocale() { SetThreadLocale(m_previous); }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

  bool Available() const { return m_set; }

 private:
  LCID m_previous;
  bool m_set;
};
#endif

enum class ErrorKind { None, Argument, ArgumentNull, ArgumentOutOfRange };

inline const char* Name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None:
      return "no error";
    case ErrorKind::Argument:
      return "ArgumentException";
    case ErrorKind::ArgumentNull:
      return "ArgumentNullException";
    case ErrorKind::ArgumentOutOfRange:
      return "ArgumentOutOfRangeException";
  }
  return "?";
}

inline ErrorKind KindOf(const Core::ArgumentException& error) {
  if (dynamic_cast<const Core::ArgumentNullException*>(&error) != nullptr) {
    return ErrorKind::ArgumentNull;
  }
  if (dynamic_cast<const Core::ArgumentOutOfRangeException*>(&error) != nullptr) {
    return ErrorKind::ArgumentOutOfRange;
  }
  return ErrorKind::Argument;
}

// Runs action and checks that it raises exactly the given kind of argument error with the given message.
template <typename Action>
void ExpectArgumentError(Action&& action, ErrorKind kind, std::string_view message) {
  try {
    action();
    ADD_FAILURE() << "expected " << Name(kind) << ", nothing was raised";
  } catch (const Core::ArgumentException& error) {
    EXPECT_STREQ(Name(KindOf(error)), Name(kind));
    EXPECT_EQ(std::string_view(error.what()), message);
  }
}

// Names a parameterized test after its case's name field.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

}  // namespace TextTest
