// The kit's base64: the standard vectors, every byte value back intact,
// and text that is not base64 refused rather than half decoded.
#include "Base64.h"

#include <gtest/gtest.h>

namespace {

using qora::test::Base64Decode;
using qora::test::Base64Encode;

TEST(KitBase64, StandardVectorsBothWays)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(Base64Encode(plain), coded);
        EXPECT_EQ(Base64Decode(coded), plain) << coded;
    }
    EXPECT_EQ(Base64Decode("Zg"), "f") << "padding may be left out";
}

TEST(KitBase64, EveryByteSurvivesAndGarbageIsRefused)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
    for (const char* bad : {"Zm9v!", "Zg=x", "Zm 9v", "Zg===", "Z\n"})
        EXPECT_FALSE(Base64Decode(bad)) << bad;
}

} // namespace
