// The board model file: SHA-256 and ChaCha20 against their published vectors, the reader's
// checks (short, truncated, other versions, damaged or wrongly keyed files), the network loaded
// from a plain and an enciphered file, the key wiped on every path, and the detector's switch
// from the colours to a model file that appears.
#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "calibration/board_model_file.h"
#include "calibration/board_network.h"
#include "calibration/calibration_report.h"
#include "engine/keypoint_network.h"
#include "engine/test_support.h"
#include "model_pack.h"

namespace {

namespace cal = orv::calibration;
using orv::testing::error_of;
using orv::testing::NetworkDetection;
using orv::testing::read_bytes;
using orv::testing::ScratchFolder;
using orv::testing::write_bytes;
using Bytes = std::vector<std::uint8_t>;

// Writes the high half of each byte first, so n bytes give 2 n digits and 0x0f becomes "0f".
std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The key buffer has a fixed length and gets no terminating zero, so the text must fit exactly. A
// failed ASSERT leaves only this helper; the calling test goes on with the key unset.
void set_key(cal::ModelKeyText& key, const std::string& text) {
  ASSERT_EQ(text.size(), key.size());
  std::memcpy(key.data(), text.data(), key.size());
}

// The two keys differ in the last character only, so the wrong-key cases also show that the end of
// the text counts.
const std::string kTestKey = "test-key-of-the-board-model-file-0001";
const std::string kOtherKey = "test-key-of-the-board-model-file-0002";
// A fixed nonce makes sealed files repeatable, which lets the tests change bytes at known places.
constexpr std::array<std::uint8_t, 12> kNonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

Bytes sealed(const Bytes& plain, const std::string& key_text) {
  cal::ModelKeyText key;
  set_key(key, key_text);
  return orv::model_pack::seal_board_model(plain, key, kNonce);
}

// Builds a new key for each call, so no case can depend on what an earlier read did to it.
std::string read_error(const Bytes& file, const std::string& key_text) {
  cal::ModelKeyText key;
  set_key(key, key_text);
  return error_of([&] { cal::read_board_model_file(file, key); });
}

TEST(ModelFileCrypto, Sha256AndChaCha20MatchTheirPublishedVectors) {
  EXPECT_EQ(hex(cal::sha256({}).data(), 32),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const Bytes abc = bytes_of("abc");
  EXPECT_EQ(hex(cal::sha256(abc).data(), 32),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // RFC 8439, 2.4.2: key 00..1f, nonce 00 00 00 00 00 00 00 4a 00 00 00 00, counter 1.
  cal::ModelKey key;
  for (int i = 0; i < 32; ++i) key.data()[i] = static_cast<unsigned char>(i);
  const std::array<std::uint8_t, 12> nonce = {0, 0, 0, 0, 0, 0, 0, 0x4a, 0, 0, 0, 0};
  Bytes text = bytes_of(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.");
  // The text has 114 bytes, more than one 64-byte block, so the step of the block counter from 1
  // to 2 is checked as well.
  cal::chacha20_xor(text.data(), text.size(), key, nonce);
  EXPECT_EQ(hex(text.data(), text.size()),
            "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dab"
            "cd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806"
            "818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d");
  // The same stream again gives the text back; a zero length touches nothing.
  cal::chacha20_xor(text.data(), text.size(), key, nonce);
  EXPECT_EQ(std::string(text.begin(), text.end()).substr(0, 7), "Ladies ");
  cal::chacha20_xor(nullptr, 0, key, nonce);
}

TEST(ModelFileReader, ChecksEveryPartOfTheFile) {
  const Bytes plain = bytes_of("an ONNX model stands here; the reader does not look into it");
  const Bytes good = sealed(plain, kTestKey);
  // The header takes 50 bytes: the tag with its version in 0 to 5, the nonce in 6 to 17 and the
  // digest in 18 to 49. The cipher keeps the length, so the payload adds exactly its own size.
  ASSERT_EQ(good.size(), 50 + plain.size());
  // Flips the lowest bit of one byte in a copy; the good file stays intact for the other cases.
  auto changed = [&](std::size_t at) {
    Bytes b = good;
    b[at] ^= 0x01;
    return b;
  };
  Bytes m2 = good;
  m2[5] = '2';
  // One byte short of a full header, with the tag still correct, so the length alone must cause
  // the refusal.
  Bytes short_file(good.begin(), good.begin() + 49);
  const Bytes tag_only = bytes_of("ORVN");
  // The digest check cannot tell a wrong key from altered bytes, so both give the same message.
  const std::string damaged = "Modell-Schluessel falsch oder Datei beschaedigt";
  struct Case {
    const char* what;
    Bytes file;
    std::string key;
    std::string error;
  };
  // The changed bytes are chosen by region: 3 is in the tag, 6 the first of the nonce, 49 the last
  // of the digest and 60 the eleventh of the payload. Header faults are reported as a foreign
  // file, later ones as damage.
  const std::vector<Case> cases = {
      {"good", good, kTestKey, "(no error)"},
      {"wrong key", good, kOtherKey, damaged},
      {"flipped payload byte", changed(60), kTestKey, damaged},
      {"flipped last byte", changed(good.size() - 1), kTestKey, damaged},
      {"flipped nonce byte", changed(6), kTestKey, damaged},
      {"flipped digest byte", changed(49), kTestKey, damaged},
      {"truncated payload", Bytes(good.begin(), good.end() - 1), kTestKey, damaged},
      {"49 bytes with the header", short_file, kTestKey, "kein ORV-Modell"},
      {"tag only", tag_only, kTestKey, "kein ORV-Modell"},
      {"empty", {}, kTestKey, "kein ORV-Modell"},
      {"version M2", m2, kTestKey, "kein ORV-Modell"},
      {"other tag", changed(3), kTestKey, "kein ORV-Modell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_error(c.file, c.key), c.error);
  }
  cal::ModelKeyText key;
  set_key(key, kTestKey);
  // Reading must leave the key as it is, since the same key opens the empty model below. It is
  // load_board_network that wipes it.
  EXPECT_EQ(cal::read_board_model_file(good, key), plain);

  // The smallest file: a header whose digest is that of nothing.
  const Bytes empty_model = sealed({}, kTestKey);
  ASSERT_EQ(empty_model.size(), 50u);
  EXPECT_TRUE(cal::read_board_model_file(empty_model, key).empty());
}

TEST(ModelFileKey, TheBuildKeyPacksAndReadsAndEveryKeyByteCounts) {
  cal::ModelKeyText key;
  // Fills the caller's buffer. The key must not be all zeros, because is_zero is how the tests
  // recognise a wiped one.
  cal::model_key_text(key);
  EXPECT_FALSE(key.is_zero());
  const Bytes plain = bytes_of("payload");
  const Bytes file = orv::model_pack::seal_board_model(plain, key, kNonce);
  EXPECT_EQ(cal::read_board_model_file(file, key), plain);

  cal::ModelKey a, b;
  set_key(key, kTestKey);
  cal::derive_model_key(key, a);
  // Index 36 is the last character of the text. A derivation that stopped short of the end would
  // give two equal keys here.
  key.data()[36] ^= 1;
  cal::derive_model_key(key, b);
  EXPECT_NE(std::memcmp(a.data(), b.data(), 32), 0);
  a.wipe();
  EXPECT_TRUE(a.is_zero());
}

// Keypoints of a small network: a few detections at known pixels.
const std::vector<NetworkDetection> kDetections = {
    {{300, 200}, 1, 0.9f}, {{500, 240}, 1, 0.8f}, {{640, 360}, 0, 0.95f}, {{700, 100}, 7, 0.6f}};

TEST(BoardNetworkFile, PlainAndEncipheredModelsGiveTheSameKeypoints) {
  const ScratchFolder dir("orv-model");
  const auto plain_path = dir.path / "plain.onnx";
  orv::testing::write_keypoint_network(plain_path, {1280, 720}, kDetections);
  const auto sealed_path = dir.path / "orv_board.orvm";
  write_bytes(sealed_path, sealed(read_bytes(plain_path), kTestKey));

  // The detections are stored in the model file, so the picture's content does not matter, only
  // its size.
  const cv::Mat picture(720, 1280, CV_8UC3, cv::Scalar(40, 40, 40));
  cal::ModelKeyText key;
  set_key(key, kTestKey);
  // Both models are built from one key object, so the constructor may not wipe it; otherwise the
  // second file could not be deciphered.
  cal::BoardModel plain(plain_path.string(), key);
  cal::BoardModel enciphered(sealed_path.string(), key);
  const cal::Keypoints a = plain.detect(picture), b = enciphered.detect(picture);
  ASSERT_EQ(a.size(), kDetections.size());
  // Exact equality is right here: after deciphering, both networks come from the same bytes.
  EXPECT_EQ(a.centres, b.centres);
  EXPECT_EQ(a.classes, b.classes);
  EXPECT_EQ(a.scores, b.scores);
  // Highest score first, centres back in picture pixels.
  EXPECT_EQ(a.classes, (std::vector<int>{0, 1, 1, 7}));
  // The scores sort as 0.95, 0.9, 0.8, 0.6, so index 1 is the detection at (300, 200) with score
  // 0.9.
  EXPECT_NEAR(a.centres[1].x, 300.0, 1e-3);
  EXPECT_NEAR(a.centres[1].y, 200.0, 1e-3);
}

TEST(BoardNetworkFile, LoadingErrorsAndTheKeyIsWipedOnEveryPath) {
  const ScratchFolder dir("orv-model");
  const auto plain_path = dir.path / "plain.onnx";
  orv::testing::write_keypoint_network(plain_path, {1280, 720}, kDetections);
  const Bytes good = sealed(read_bytes(plain_path), kTestKey);
  Bytes m2 = good;
  m2[5] = '2';
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x40;
  struct Case {
    const char* what;
    std::optional<Bytes> file;  // none: no file at all
    std::string key;
    std::string error;  // "" for success; "OpenCV" for any error of OpenCV's reader
  };
  // A file that begins with ORVN goes to the enciphered reader, even when its version is wrong or
  // it is too short. Anything else is handed to OpenCV as plain ONNX. The empty payload passes the
  // digest check and fails only in OpenCV.
  const std::vector<Case> cases = {
      {"enciphered", good, kTestKey, ""},
      {"plain ONNX", read_bytes(plain_path), kTestKey, ""},
      {"missing", std::nullopt, kTestKey, "Modell nicht gefunden: "},
      {"wrong key", good, kOtherKey, "Modell-Schluessel falsch oder Datei beschaedigt"},
      {"one flipped byte", flipped, kTestKey, "Modell-Schluessel falsch oder Datei beschaedigt"},
      {"49 bytes", Bytes(good.begin(), good.begin() + 49), kTestKey, "kein ORV-Modell"},
      {"version M2", m2, kTestKey, "kein ORV-Modell"},
      {"empty payload", sealed({}, kTestKey), kTestKey, "OpenCV"},
      {"not ONNX", bytes_of("certainly not a protobuf of a network"), kTestKey, "OpenCV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.path / "orv_board.orvm";
    // All cases share one path, so the file of the previous case must go first or "missing" would
    // find it.
    std::filesystem::remove(path);
    if (c.file) write_bytes(path, *c.file);
    cal::ModelKeyText key;
    set_key(key, c.key);
    std::shared_ptr<cal::KeypointSource> network;
    const std::string error = error_of([&] { network = cal::load_board_network(path.string(), key); });
    // Checked before looking at the outcome, so it covers success and every kind of failure. The
    // key was filled just above, so zeros can only come from wiping.
    EXPECT_TRUE(key.is_zero());
    if (c.error.empty()) {
      EXPECT_EQ(error, "(no error)");
      ASSERT_NE(network, nullptr);
      EXPECT_EQ(network->name(), "network");
    } else if (c.error == "OpenCV") {
      // Only the library's name is looked for, because the wording of its errors is not ours to
      // fix.
      EXPECT_NE(error.find("OpenCV"), std::string::npos) << error;
    } else if (c.what == std::string("missing")) {
      // The path lies in a scratch folder and is not known in the table, so it is appended here.
      // The std::string makes the comparison above go by characters, not by pointers.
      EXPECT_EQ(error, c.error + path.string());
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(BoardDetectorModel, ColoursUntilTheModelFileAppearsThenTheNetwork) {
  const ScratchFolder dir("orv-model");
  cal::BoardDetector detector;
  detector.model_path = (dir.path / "models" / "orv_board.orvm").string();
  const cv::Mat picture(720, 1280, CV_8UC3, cv::Scalar(40, 40, 40));
  // Two calls, because the first one must not settle on the colours for good: the file is looked
  // for again each time.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(cal::detect_board(detector, picture)["rejection"], "zu wenige Kreuzungen oder kein Bull");
    EXPECT_EQ(detector.source_name(), "colour");
  }
  // A damaged file is an error, not a reason to use the colours; the next call tries again.
  std::filesystem::create_directories(dir.path / "models");
  // Has the right tag but only 16 bytes, so it is taken for a model file and refused for its
  // length.
  write_bytes(detector.model_path, bytes_of("ORVNM1 too short"));
  EXPECT_EQ(error_of([&] { cal::detect_board(detector, picture); }), "kein ORV-Modell");
  // Nothing half loaded may stay behind, or the next call would not read the file again.
  EXPECT_EQ(detector.network, nullptr);

  // The model enciphered with the build's key, as model_pack --build-key writes it.
  const auto plain_path = dir.path / "plain.onnx";
  orv::testing::write_keypoint_network(plain_path, picture.size(), kDetections);
  cal::ModelKeyText key;
  cal::model_key_text(key);
  // detect_board takes no key and uses the build's own, so a file sealed with kTestKey would be
  // refused here.
  write_bytes(detector.model_path, orv::model_pack::seal_board_model(read_bytes(plain_path), key, kNonce));
  const nlohmann::json r = cal::detect_board(detector, picture);
  EXPECT_EQ(detector.source_name(), "network");
  // Two of the four stored detections have class 1, the crossings; those of class 0 and 7 are not
  // counted.
  EXPECT_EQ(r["camera_model"]["kreuzungen_erkannt"], 2);
  // Loaded once and kept: the file may go away.
  std::filesystem::remove(detector.model_path);
  EXPECT_EQ(cal::detect_board(detector, picture)["camera_model"]["kreuzungen_erkannt"], 2);
}

}  // namespace
