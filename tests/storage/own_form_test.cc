// The program's own payload: the overlay layout that carries it on POSIX
// systems, and the lookup by the window's class name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/exception.h"
#include "platform/own_resource.h"
#include "storage/form_classes.h"
#include "storage/form_stream.h"

namespace qorn::storage {
namespace {

// Each append adds the payload and then a 32-byte trailer, so a search can work back from the end
// of the file.
TEST(OverlayTest, AppendsAndFindsNamedPayloadsInPlace) {
  std::vector<uint8_t> image = {0x7F, 'E', 'L', 'F', 1, 2, 3};
  const std::vector<uint8_t> form = {'T', 'P', 'F', '0', 9, 9};
  const std::vector<uint8_t> other = {1, 2, 3};
  ASSERT_EQ(platform::AppendOverlayResource(&image, "tform1", form.data(), form.size()), 0u);
  ASSERT_EQ(platform::AppendOverlayResource(&image, "OTHER", other.data(), other.size()), 0u);
  // The 7-byte image, the 6-byte form and its trailer, then the 3-byte payload and its trailer: 80
  // bytes in total.
  EXPECT_EQ(image.size(), 7 + 6 + 32 + 3 + 32u);
  EXPECT_EQ(std::string(image.end() - 8, image.end()), "QORNOVL1");

  platform::ResourceView view;
  ASSERT_EQ(platform::FindOverlayResource(image.data(), image.size(), "TForm1", &view), 0u);
  // The view points into the image instead of holding a copy, so it is valid only until the image
  // is changed or grows.
  EXPECT_EQ(view.data, image.data() + 7);
  EXPECT_EQ(std::vector<uint8_t>(view.data, view.data + view.size), form);
  ASSERT_EQ(platform::FindOverlayResource(image.data(), image.size(), "other", &view), 0u);
  EXPECT_EQ(view.size, 3u);
  EXPECT_EQ(platform::FindOverlayResource(image.data(), image.size(), "TFORM2", &view),
            platform::kErrorResourceNameNotFound);
  // The start lies before the first payload, so both trailers were followed back to the original 7
  // bytes.
  EXPECT_EQ(platform::OverlayStart(image.data(), image.size()), 7u);
  EXPECT_EQ(platform::FindOverlayResource(image.data(), 7, "TFORM1", &view), platform::kErrorResourceNameNotFound);

  // A trailer whose size runs past the start of the file is refused.
  std::vector<uint8_t> bad = image;
  // The last trailer begins 32 bytes from the end with its payload size. These bytes make that at
  // least 65535, far more than the 80-byte file. Looking for TFORM1 has to pass this trailer
  // first.
  bad[bad.size() - 32] = 0xFF;
  bad[bad.size() - 31] = 0xFF;
  EXPECT_EQ(platform::FindOverlayResource(bad.data(), bad.size(), "TFORM1", &view), 13u);
  EXPECT_EQ(platform::AppendOverlayResource(&image, "A_NAME_LONGER_THAN_16", other.data(), 3), 87u);
}

TEST(OverlayTest, ProgramWithoutPayloadReportsTheClassName) {
  platform::ResourceView view;
  // The test program carries no payload, which the next step depends on.
  EXPECT_NE(platform::FindOwnResource("TFORM1", &view), 0u);
  TForm form(nullptr, "TForm1");
  try {
    // The lookup fails before anything is read, and the error gives the class name in the form's
    // own spelling.
    ReadOwnFormStream(&form);
    FAIL() << "no error";
  } catch (const errors::Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EResNotFound");
    EXPECT_EQ(e.Message(), "Resource TForm1 not found");
  }
}

}  // namespace
}  // namespace qorn::storage
