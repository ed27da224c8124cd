// The running program's own form stream, looked up by the window's class
// name. This test program carries none.
#include "package/own_form.h"

#include <gtest/gtest.h>

#include "errors/exception.h"
#include "storage/form_classes.h"

namespace qorn::package {
namespace {

TEST(OwnFormTest, ProgramWithoutPayloadReportsTheClassName) {
  for (const char* class_name : {"TForm1", "TOther"}) {
    SCOPED_TRACE(class_name);
    try {
      OwnFormStream(class_name);
      FAIL() << "no error";
    } catch (const errors::Exception& e) {
      EXPECT_STREQ(e.ClassName(), "EResNotFound");
      EXPECT_EQ(e.Message(), std::string("Resource ") + class_name + " not found");
    }
  }
  storage::TForm form(nullptr, "TForm1");
  try {
    ReadOwnFormStream(&form);
    FAIL() << "no error";
  } catch (const errors::Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EResNotFound");
    EXPECT_EQ(e.Message(), "Resource TForm1 not found");
  }
}

}  // namespace
}  // namespace qorn::package
