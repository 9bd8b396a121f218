/*
 * Tests DataProtector's sealing of a support token in two storage modes. The KeyFile cases unset
 * DBUS_SESSION_BUS_ADDRESS, and the protector then keeps a 32-byte key file in the storage folder.
 * They check the file's owner-only mode, round trips through fresh instances, refusal of changed
 * bytes and lost keys, refusal of planted links and wrong-size files, and the tightening of a
 * loose mode. The SecretService cases run only when a session bus is present; they check that the
 * key then stays off disk and that values sealed earlier with a file key still open.
 */
#include "platform/data_protection.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;

// A token-like string; the tests check that it never appears verbatim in the sealed output.
const std::string kToken = "Nq7b0V6rY2kq9dQp3x8sLhT1mZ4wE5uC6iA7oB8pD9f";

class KeyFile : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // Unsetting the bus address for the fixture's lifetime sends every protector here to the key
  // file instead of a Secret Service.
  testsupport::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  fs::path key() const { return dir / "support-token.key"; }
};

TEST_F(KeyFile, SealsWithAPrivateKeyFileThatALaterRunFinds) {
  // Each step uses a new DataProtector, so a round trip shows the key is read back from disk
  // rather than held in memory.
  std::string sealed = DataProtector(dir.path().string()).protect(kToken).value();
  EXPECT_EQ(sealed.find(kToken), std::string::npos);
  ASSERT_TRUE(fs::exists(key()));
  EXPECT_EQ(fs::file_size(key()), 32u);
  // Masking with perms::all drops the special bits, so only the permission bits are compared;
  // exactly 0600 is expected.
  EXPECT_EQ(fs::status(key()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(DataProtector(dir.path().string()).unprotect(sealed).value(), kToken);
  // Two seals of one token differ (fresh nonce).
  EXPECT_NE(DataProtector(dir.path().string()).protect(kToken).value(), sealed);
}

TEST_F(KeyFile, ChangedBytesOrALostKeyDoNotOpen) {
  std::string sealed = DataProtector(dir.path().string()).protect(kToken).value();
  // Flipping the low bit of byte 0, byte 5 and the last byte covers both ends of the sealed value;
  // each changed copy must fail to open.
  for (std::size_t i : {std::size_t{0}, std::size_t{5}, sealed.size() - 1}) {
    std::string changed = sealed;
    changed[i] = static_cast<char>(changed[i] ^ 1);
    EXPECT_FALSE(DataProtector(dir.path().string()).unprotect(changed).has_value()) << "byte " << i;
  }
  // A 20-byte prefix is not a whole sealed value and must be refused.
  EXPECT_FALSE(DataProtector(dir.path().string()).unprotect(sealed.substr(0, 20)).has_value());
  fs::remove(key());
  DataProtector after(dir.path().string());
  EXPECT_FALSE(after.unprotect(sealed).has_value());
  EXPECT_FALSE(fs::exists(key())) << "opening never makes a key";
  // A new seal makes a new key; the old value stays unreadable.
  EXPECT_TRUE(after.protect(kToken).has_value());
  EXPECT_FALSE(after.unprotect(sealed).has_value());
}

TEST_F(KeyFile, PlantedLinkOrForeignFileIsRefused) {
  fs::path elsewhere = dir / "elsewhere.key";
  std::ofstream(elsewhere) << std::string(32, 'k');
  // The key path becomes a link to a well-formed 32-byte file that the protector did not create,
  // and protect must refuse to use it.
  fs::create_symlink(elsewhere, key());
  auto sealed = DataProtector(dir.path().string()).protect(kToken);
  EXPECT_FALSE(sealed.has_value());
  fs::remove(key());
  // After the link is removed, a 5-byte regular file sits at the key path; a file of the wrong
  // size must also be refused.
  std::ofstream(key()) << "short";
  EXPECT_FALSE(DataProtector(dir.path().string()).protect(kToken).has_value());
}

TEST_F(KeyFile, LooseModeIsTightened) {
  std::string sealed = DataProtector(dir.path().string()).protect(kToken).value();
  // Loosens the mode to 0644; unprotect must still read the value and set the mode back to 0600.
  fs::permissions(key(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(DataProtector(dir.path().string()).unprotect(sealed).value(), kToken);
  EXPECT_EQ(fs::status(key()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// These run inside their own session bus with a keyring daemon (the ctest case
// data_protection_secret_service); elsewhere they are skipped.
class SecretService : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An empty address counts as no bus, just like an unset one.
    if (!bus || !*bus) GTEST_SKIP() << "needs a session bus with a Secret Service";
  }
};

TEST_F(SecretService, KeyIsKeptInTheServiceAndNotOnDisk) {
  std::string sealed = DataProtector(dir.path().string()).protect(kToken).value();
  EXPECT_FALSE(fs::exists(dir / "support-token.key"));
  EXPECT_EQ(sealed.find(kToken), std::string::npos);
  DataProtector later(dir.path().string());
  EXPECT_EQ(later.unprotect(sealed).value(), kToken);
  // Another storage folder has a key of its own.
  testsupport::TempDir other;
  // A fresh folder has its own key in the service, so a value sealed for the first folder must not
  // open there.
  EXPECT_FALSE(DataProtector(other.path().string()).unprotect(sealed).has_value());
}

TEST_F(SecretService, ValuesSealedWhileTheServiceWasAwayStillOpen) {
  std::string sealed_with_file;
  {
    // The bus is hidden only while sealing, so this value is sealed with a file key, and the bus
    // is back for the rest of the test.
    testsupport::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    sealed_with_file = DataProtector(dir.path().string()).protect(kToken).value();
  }
  ASSERT_TRUE(fs::exists(dir / "support-token.key"));
  DataProtector now(dir.path().string());
  EXPECT_EQ(now.unprotect(sealed_with_file).value(), kToken);
  std::string sealed_with_service = now.protect(kToken).value();
  // After the key file is deleted, the value sealed through the service still opens, and the value
  // sealed with the file key no longer does.
  fs::remove(dir / "support-token.key");
  EXPECT_EQ(DataProtector(dir.path().string()).unprotect(sealed_with_service).value(), kToken);
  EXPECT_FALSE(DataProtector(dir.path().string()).unprotect(sealed_with_file).has_value());
}

}  // namespace
}  // namespace launcher::platform
