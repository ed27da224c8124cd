#include "crash/exception_report.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "errors/kv_errors.h"

namespace qorn::crash {
namespace {

TEST(ExceptionReportTest, DescribesLibraryAndOtherExceptions) {
  const std::exception_ptr library = std::make_exception_ptr(errors::EkvInOutError("The disk is full"));
  const CrashInfo described = DescribeException(library);
  EXPECT_EQ(described.class_name, "EkvInOutError");
  EXPECT_EQ(described.message, "The disk is full");
  EXPECT_NE(described.address, 0u) << "the raise address";

  const CrashInfo other = DescribeException(std::make_exception_ptr(std::invalid_argument("bad")));
  EXPECT_EQ(other.class_name, "std::invalid_argument");
  EXPECT_EQ(other.message, "bad");
  EXPECT_EQ(other.address, 0u);

  for (const std::exception_ptr& unknown : {std::make_exception_ptr(7), std::exception_ptr()}) {
    const CrashInfo info = DescribeException(unknown);
    EXPECT_EQ(info.class_name, "unknown exception");
    EXPECT_EQ(info.message, "");
  }
}

}  // namespace
}  // namespace qorn::crash
