#pragma once
// Checks that a call raises an exception of a given type, with a given error code or
// message, and reports a failure at the caller's line otherwise:
//   ExpectRaises<EInOutError>([&] { FindInFile(path, "</html>", false); }, 2);
//   ExpectRaises<Exception>([] { GetWindowsDir(); }, "The system reports no Windows directory");

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace kovrin::test {

namespace detail {

// Where the caller stands: __builtin_FILE and __builtin_LINE as default arguments
// (GCC and clang alike; clang 14 has no std::source_location).
struct Where {
  const char* file;
  int line;
};

template <class E, class Call, class Check>
void ExpectRaisesWith(Call&& call, Check&& check, Where where) {
  const auto failure = [&](const std::string& what) { ADD_FAILURE_AT(where.file, where.line) << what; };
  try {
    std::forward<Call>(call)();
  } catch (const E& raised) {
    check(raised, failure);
    return;
  } catch (const std::exception& other) {
    failure(std::string("raised another exception: ") + other.what());
    return;
  } catch (...) {
    failure("raised something that is no std::exception");
    return;
  }
  failure("raised nothing");
}

}  // namespace detail

// E carries an error code (EInOutError): the code it raises with.
template <class E, class Call>
void ExpectRaises(Call&& call, decltype(std::declval<const E&>().ErrorCode()) code, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
  detail::ExpectRaisesWith<E>(
      std::forward<Call>(call),
      [&](const E& raised, const auto& failure) {
        if (raised.ErrorCode() != code) {
          failure("raised with code " + std::to_string(raised.ErrorCode()) + " (" + raised.what() + "), expected " +
                  std::to_string(code));
        }
      },
      detail::Where{file, line});
}

// Any exception type: the message it raises with.
template <class E, class Call>
void ExpectRaises(Call&& call, std::string_view message, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
  detail::ExpectRaisesWith<E>(
      std::forward<Call>(call),
      [&](const E& raised, const auto& failure) {
        if (raised.what() != message) {
          failure(std::string("raised with \"") + raised.what() + "\", expected \"" + std::string(message) + "\"");
        }
      },
      detail::Where{file, line});
}

}  // namespace kovrin::test
