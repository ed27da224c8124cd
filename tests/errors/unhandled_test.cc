#include "errors/unhandled.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "errors/exception.h"
#include "errors/kv_errors.h"

namespace qorn::errors {
namespace {

std::exception_ptr seen;
void Remember(const std::exception_ptr& error) { seen = error; }

TEST(UnhandledTest, TheHookReceivesTheException) {
  SetUnhandledExceptionHook(Remember);
  const std::exception_ptr error = std::make_exception_ptr(Exception("to the hook"));
  ::testing::internal::CaptureStderr();
  ReportUnhandledException(error);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the hook alone sees it";
  EXPECT_EQ(seen, error);
  SetUnhandledExceptionHook(nullptr);
  seen = nullptr;
}

TEST(UnhandledTest, WithoutAHookOneLineGoesToStderr) {
  const struct {
    std::exception_ptr error;
    const char* line;
  } cases[] = {
      {std::make_exception_ptr(EkvInOutError("The disk is full")), "EkvInOutError: The disk is full\n"},
      {std::make_exception_ptr(std::runtime_error("plain")), "exception: plain\n"},
      {std::make_exception_ptr(7), "unknown exception\n"},
      {nullptr, "unknown exception\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    ReportUnhandledException(c.error);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }
}

}  // namespace
}  // namespace qorn::errors
