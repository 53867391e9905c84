#include "cloud/hardware_id.h"
#include "cloud/session_store.h"
#include "cloud_fixture.h"
#include "localization/localization.h"
#include "support/regex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orv::cloud {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_all;
using testing::write_all;

class CloudSessionStore : public ::testing::Test {
 protected:
  fs::path data() const { return tmp_.path() / "data"; }
  fs::path key() const { return tmp_.path() / "config" / "OrvaneNative" / "session.key"; }
  fs::path blob() const { return data() / "session.dpapi"; }
  TempDir tmp_;
};

TEST_F(CloudSessionStore, SealsTheTokenUnderAPrivateKey) {
  const std::string token = "tok-secret-0123456789";
  ASSERT_TRUE(session_store::save(data(), key(), token).ok());
  auto loaded = session_store::load(data(), key());
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, token);

  // The token is nowhere in the clear, neither in the data folder nor beside the key.
  EXPECT_FALSE(testing::any_file_contains(tmp_.path(), token));
  EXPECT_FALSE(fs::exists(data() / "session.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(key().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  ASSERT_EQ(::stat(blob().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second save replaces the first and keeps the key.
  const std::string key_bytes = read_all(key());
  ASSERT_TRUE(session_store::save(data(), key(), "tok-next").ok());
  EXPECT_EQ(**session_store::load(data(), key()), "tok-next");
  EXPECT_EQ(read_all(key()), key_bytes);
}

// A stored session that does not open under the key (the key lost or replaced, the file
// tampered with or cut short) is an error the user is shown, never "no stored session"; the file
// stays for a later try, and the error says nothing of the token.
TEST_F(CloudSessionStore, ABlobThatDoesNotOpenIsRefusedAndKept) {
  const std::string kText = "Der Sitzungsschlüssel im Konfigurationsordner konnte die Sitzung nicht entschlüsseln/speichern";
  ASSERT_TRUE(session_store::save(data(), key(), "tok-1").ok());
  const std::string sealed = read_all(blob());
  const auto refused = [&](const char* what) {
    auto loaded = session_store::load(data(), key());
    ASSERT_FALSE(loaded.ok()) << what;
    EXPECT_EQ(loaded.error().text(), kText) << what;
    EXPECT_EQ(loaded.error().full().find("tok-"), std::string::npos) << loaded.error().full();
    EXPECT_TRUE(fs::exists(blob())) << what;
  };

  // The key file is gone (a new user profile, a lost configuration folder); loading makes none.
  fs::remove(key());
  refused("no key");
  EXPECT_FALSE(fs::exists(key()));
  EXPECT_EQ(read_all(blob()), sealed);
  // Another key.
  ASSERT_TRUE(session_store::save(tmp_.path() / "other", key(), "tok-2").ok());  // makes a new key
  refused("another key");

  // A changed byte anywhere fails the authentication.
  ASSERT_TRUE(session_store::save(data(), key(), "tok-3").ok());
  std::string tampered = read_all(blob());
  for (std::size_t at : {std::size_t{0}, std::size_t{5}, tampered.size() / 2, tampered.size() - 1}) {
    std::string changed = tampered;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    write_all(blob(), changed);
    refused("a changed byte");
    EXPECT_EQ(read_all(blob()), changed);
  }
  write_all(blob(), "");
  refused("an empty file");
  EXPECT_NE(sealed, tampered) << "each save uses a fresh nonce";

  // Without a stored session there is nothing to open.
  auto none = session_store::load(tmp_.path() / "empty", key());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST_F(CloudSessionStore, EnforcesTheSizeLimits) {
  EXPECT_TRUE(session_store::save(data(), key(), std::string(65'535, 't')).ok());
  EXPECT_EQ(**session_store::load(data(), key()), std::string(65'535, 't'));
  for (const std::string& bad : {std::string(), std::string(65'536, 't')}) {
    auto refused = session_store::save(data(), key(), bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Ungültige Sitzung");
  }
  EXPECT_EQ(**session_store::load(data(), key()), std::string(65'535, 't')) << "a refused save keeps the old";

  write_all(blob(), std::string(1'048'576, 'x'));
  auto big = session_store::load(data(), key());
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().text(), "Sitzungsdatei zu groß");
  auto too_much = session_store::dpapi(std::string(1'048'576, 'x'), true, key());
  ASSERT_FALSE(too_much.ok());
  EXPECT_EQ(too_much.error().text(), "Sitzungsdatei zu groß");
}

TEST_F(CloudSessionStore, ATokenThatIsNotUtf8IsInvalidWhenLoaded) {
  ASSERT_TRUE(session_store::save(data(), key(), std::string("tok-\xff\xfe")).ok());
  auto loaded = session_store::load(data(), key());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().text(), "Ungültige Sitzung");
}

TEST_F(CloudSessionStore, NeverGoesThroughSymlinks) {
  // A key file that is a link is refused, and its target is not used.
  fs::create_directories(key().parent_path());
  const fs::path elsewhere = tmp_.path() / "elsewhere.key";
  write_all(elsewhere, std::string(32, 'k'));
  fs::create_symlink(elsewhere, key());
  auto refused = session_store::save(data(), key(), "tok-1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Der Sitzungsschlüssel im Konfigurationsordner konnte die Sitzung nicht entschlüsseln/speichern");
  EXPECT_FALSE(fs::exists(blob()));
  fs::remove(key());

  // A link at the temporary name is replaced, not written through.
  fs::create_directories(data());
  const fs::path victim = tmp_.path() / "victim";
  write_all(victim, "keep");
  fs::create_symlink(victim, data() / "session.tmp");
  ASSERT_TRUE(session_store::save(data(), key(), "tok-2").ok());
  EXPECT_EQ(read_all(victim), "keep");
  EXPECT_EQ(**session_store::load(data(), key()), "tok-2");

  // A link in place of the session file is an error, not a session.
  fs::remove(blob());
  fs::create_symlink(victim, blob());
  EXPECT_FALSE(session_store::load(data(), key()).ok());
  EXPECT_TRUE(session_store::remove(data()).ok());
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_TRUE(session_store::remove(data()).ok()) << "removing nothing is no error";
}

// Regression: a session file that could not be replaced or deleted said "cannot replace …" or
// "cannot delete …", English words in the German window's sign-in line.
TEST_F(CloudSessionStore, ASessionFileThatCannotBeReplacedOrDeletedSaysSoInBothLanguages) {
  ASSERT_TRUE(session_store::save(data(), key(), "tok-1").ok());
  // A folder in the session file's place can be neither renamed over nor unlinked.
  fs::remove(blob());
  fs::create_directories(blob() / "kept");

  auto saved = session_store::save(data(), key(), "tok-2");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text(), "Sitzung konnte nicht gespeichert werden");
  ASSERT_NE(saved.error().cause(), nullptr);
  EXPECT_NE(saved.error().full().find(blob().string()), std::string::npos) << saved.error().full();
  EXPECT_EQ(localization::translate_text(saved.error().text()), "The session could not be stored");

  auto removed = session_store::remove(data());
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().text(), "Gespeicherte Sitzung konnte nicht gelöscht werden");
  ASSERT_NE(removed.error().cause(), nullptr);
  EXPECT_EQ(removed.error().cause()->text().rfind(blob().string() + ": ", 0), 0u) << removed.error().full();
  EXPECT_EQ(localization::translate_text(removed.error().text()), "The stored session could not be deleted");
  EXPECT_TRUE(fs::exists(blob() / "kept"));
}

TEST(CloudSessionKeyLocation, LivesUnderTheConfigFolder) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string restore = saved != nullptr ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(session_store::default_key_file(), fs::path("/cfg/OrvaneNative/session.key"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(session_store::default_key_file().filename(), "session.key");
  EXPECT_NE(session_store::default_key_file().string().rfind("relative", 0), 0u);
  if (saved != nullptr) {
    ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(CloudHardwareId, IsCreatedOnceAndReadBack) {
  TempDir tmp;
  auto first = load_or_create_hardware_id(tmp.path());
  ASSERT_TRUE(first.ok()) << first.error().full();
  EXPECT_TRUE(std::regex_match(*first, std::regex("ORV-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *first;
  EXPECT_EQ(first->size(), 40u);
  EXPECT_EQ(read_all(tmp.path() / "hardware-id.txt"), *first);
  EXPECT_EQ(*load_or_create_hardware_id(tmp.path()), *first);

  write_all(tmp.path() / "hardware-id.txt", "board-7 ü");
  EXPECT_EQ(*load_or_create_hardware_id(tmp.path()), "board-7 ü") << "a hand-made id is used unchanged";
  write_all(tmp.path() / "hardware-id.txt", std::string(128, 'a'));
  EXPECT_EQ(load_or_create_hardware_id(tmp.path())->size(), 128u);
}

// Regression: a line end that an editor added (LF, CR LF or CR) refused every sign-in with
// "Ungültige Board-Kennung". It is the same id: read without it, and the file stays as it is.
TEST(CloudHardwareId, ATrailingLineEndIsTheSameId) {
  TempDir tmp;
  const fs::path file = tmp.path() / "hardware-id.txt";
  const std::string id = "ORV-0b1c2d3e-4f50-4a61-8b72-9c8d0e1f2a3b";
  for (const std::string& ending : {std::string("\n"), std::string("\r\n"), std::string("\r"), std::string("\r\n\r\n")}) {
    write_all(file, id + ending);
    auto read = load_or_create_hardware_id(tmp.path());
    ASSERT_TRUE(read.ok()) << read.error().full();
    EXPECT_EQ(*read, id);
    EXPECT_EQ(read_all(file), id + ending) << "the file is kept as it is";
  }
  write_all(file, std::string(128, 'a') + "\r\n");
  EXPECT_EQ(load_or_create_hardware_id(tmp.path())->size(), 128u);
}

// An empty or damaged id is refused with a text that says what to do, and the file is kept.
TEST(CloudHardwareId, RefusesMalformedFilesAndKeepsThem) {
  TempDir tmp;
  const fs::path file = tmp.path() / "hardware-id.txt";
  for (const std::string& bad : {std::string(), std::string("\n"), std::string("\r\n"), std::string("AB\nC"),
                                 std::string("ABC\n "), std::string(129, 'a'), std::string(129, 'a') + "\n",
                                 std::string("id\x01x"), std::string("id\xff"), std::string(5'000'000, 'a')}) {
    write_all(file, bad);
    auto id = load_or_create_hardware_id(tmp.path());
    ASSERT_FALSE(id.ok()) << bad.size();
    EXPECT_EQ(id.error().text(), kInvalidHardwareId);
    EXPECT_EQ(read_all(file), bad);
  }
  EXPECT_EQ(std::string(kInvalidHardwareId),
            "Ungültige Board-Kennung in hardware-id.txt: die Datei im Orvane-Datenordner löschen, dann legt die "
            "nächste Anmeldung eine neue Board-Kennung an");
  fs::remove(file);
  write_all(tmp.path() / "target", "linked");
  fs::create_symlink(tmp.path() / "target", file);
  EXPECT_FALSE(load_or_create_hardware_id(tmp.path()).ok());
  EXPECT_EQ(read_all(tmp.path() / "target"), "linked");
}

}  // namespace
}  // namespace orv::cloud
