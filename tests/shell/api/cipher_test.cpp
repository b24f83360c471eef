#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/app_settings.h"
#include "shell/api/internal/base64.h"
#include "shell/api/util.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

// The build settings file as shipped: the cipher reads its key and vector from there.
AppSettings ShippedSettings() {
  return AppSettings::Load(SourceDir() / "content" / "settings.json");
}

class CipherTest : public ::testing::Test {
 protected:
  ScopedAppSettings settings{ShippedSettings()};
};

const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST_F(CipherTest, KnownVectorOfTheShippedKey) {
  // Made independently with `openssl enc -aes-256-cbc -nopad` over the zero-padded id, under the
  // shipped key and vector: ids stored by earlier builds must still read back.
  EXPECT_EQ(Util::Encrypt(kId), "G3ESY5dCFWd7mwM1xDqO7IwMPQ/55iW+/FoyQrS5Oqs/ADa5Ga2dMoDnUSTNvrsh");
  EXPECT_EQ(Util::Encrypt("0123456789abcdef"), "wm0FUIBXEqvD0fquTNTZ/A==");
}

// Every id reads back exactly as it was stored, whatever its length: the zero padding is gone
// and nothing is cut.
TEST_F(CipherTest, RoundTripsAndLengths) {
  struct Case {
    std::string id;
    size_t stored_length;
  };
  for (const Case& c : std::vector<Case>{
           {kId, 64},
           {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 64},
           {"0123456789abcdef", 24},
           {"short-id-17", 24},
           {kId + "WXYZ", 64},
           {"", 0},
       }) {
    std::string stored = Util::Encrypt(c.id);
    EXPECT_EQ(stored.size(), c.stored_length) << c.id;
    if (c.id.size() == 36) {
      EXPECT_EQ(stored.find('='), std::string::npos);
    }
    EXPECT_EQ(Util::Encrypt(c.id), stored) << "the same id always gives the same text";
    std::string back = Util::Decrypt(stored);
    EXPECT_EQ(back, c.id);
    EXPECT_EQ(back.find('\0'), std::string::npos) << c.id;
  }
  EXPECT_EQ(Util::Encrypt(""), "");
  EXPECT_EQ(Util::Decrypt(""), "");
}

TEST_F(CipherTest, UnreadableTextFailsWithACatchableError) {
  for (const std::string& bad : {
           std::string("not base64!"),
           std::string("abc"),                   // not a multiple of 4
           std::string("AAAA=AAA"),              // padding inside
           std::string("AAAAAAAAAAAAAAAAAAAA"),  // 15 bytes: not whole blocks
           std::string("AAE="),                  // 2 bytes
       }) {
    EXPECT_THROW(Util::Decrypt(bad), CipherError) << bad;
  }
}

TEST_F(CipherTest, OtherKeyGivesOtherTextAndNoError) {
  std::string stored = Util::Encrypt(kId);
  AppSettings other = ShippedSettings();
  other.Mutable()["cryptKey"] = "0000000000000000000000000000000X";
  ScopedAppSettings scoped(other);
  EXPECT_NE(Util::Encrypt(kId), stored);
  std::string garbled;
  EXPECT_NO_THROW(garbled = Util::Decrypt(stored));
  EXPECT_NE(garbled, kId);
  // Whatever comes out is valid UTF-8, so it can go into JSON and script text.
  EXPECT_NO_THROW((void)nlohmann::json(garbled).dump());
}

TEST_F(CipherTest, KeyAndVectorMustHaveTheirLengths) {
  for (const char* key : {"cryptKey", "cryptIV"}) {
    AppSettings broken = ShippedSettings();
    broken.Mutable()[key] = "short";
    ScopedAppSettings scoped(broken);
    EXPECT_THROW(Util::Encrypt(kId), CipherError) << key;
  }
}

TEST(Base64, MatchesRfc4648Vectors) {
  struct Case {
    std::string plain, encoded;
  };
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"f", "Zg=="},
                                         {"fo", "Zm8="},
                                         {"foo", "Zm9v"},
                                         {"foob", "Zm9vYg=="},
                                         {"fooba", "Zm9vYmE="},
                                         {"foobar", "Zm9vYmFy"},
                                         {"\xff\xfe\x00", "//4A"}}) {
    std::vector<unsigned char> bytes(c.plain.begin(), c.plain.end());
    if (c.encoded == "//4A") bytes = {0xff, 0xfe, 0x00};
    EXPECT_EQ(Base64Encode(bytes), c.encoded);
    EXPECT_EQ(Base64Decode(c.encoded), bytes);
  }
}

TEST(SafeCreateDirectory, CreatesOnceWithParents) {
  TempDir dir;
  auto target = dir / "a/b/c";
  auto created = Util::SafeCreateDirectory(target);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(*created, target);
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_FALSE(Util::SafeCreateDirectory(target).has_value());
  WriteFile(dir / "file", "x");
  EXPECT_THROW(Util::SafeCreateDirectory(dir / "file"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace tobble::testing
