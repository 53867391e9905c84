/*
 * Pins down the exact results of the capture format helpers: which codes count as supported, how
 * codes, errors and exposure settings become text, how an image is resized, how a header becomes a
 * VideoFormat and how sample bytes become a BGR image. Many tests are tables of input and expected
 * output run in one loop, with the failing row named in the message. The ConvertSample tests build
 * their input with pad_rows and describe it with format_of, so the stride given to both has to
 * agree, and they compare pictures with same. Error paths run through error_of, which turns a
 * thrown std::runtime_error into text, so that success and failure share one table column.
 */
#include "capture/formats.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using orv::ds_capture::VideoFormat;

// The text of the std::runtime_error the call throws, empty when it returns.
std::string error_of(const std::function<void()>& call) {
  // An exception of an unrelated type is not caught here and fails the test through the framework.
  // A runtime_error with an empty message would look the same as a normal return.
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}

TEST(Formats, SupportedCodes) {
  for (const char* code : {"MJPG", "YUY2", "UYVY", "NV12", "RGB3", "RGB4"}) {
    EXPECT_TRUE(orv::capture::is_supported_fourcc(code)) << code;
  }
  // Matching is exact: "mjpg" differs only in case, "MJPG " by a trailing blank, and "NV1" is a
  // mere prefix of a supported code.
  for (const char* code : {"AUTO", "UNKNOWN", "", "mjpg", "YUYV", "BGR3", "MJPG ", "NV1"}) {
    EXPECT_FALSE(orv::capture::is_supported_fourcc(code)) << code;
  }
}

TEST(Formats, FourccText) {
  struct Case {
    double code;
    const char* text;
  };
  // Zero bytes are left out of the text, but one other byte outside 32 to 126 turns the whole
  // result into the hex form of the low 32 bits. Adding 4294967296 (2^32) leaves those low bits as
  // they were, so that row still reads MJPG. NaN and infinity have no integer value, so they need
  // an answer of their own before any cast.
  const std::vector<Case> cases = {
      {0, "UNKNOWN"},
      {0x47504A4D, "MJPG"},           // bytes 4D 4A 50 47, lowest first
      {0x47504A4D + 0.99, "MJPG"},    // truncated, not rounded
      {0x32595559, "YUY2"},
      {0x474A004D, "MJG"},            // a zero byte is skipped
      {0x0000004D, "M"},
      {0x47204A4D, "MJ G"},           // 32 is printable
      {0x7E4A504D, "MPJ~"},           // so is 126
      {0x7F4A504D, "0x7F4A504D"},     // 127 is not
      {0x0147504A, "0x0147504A"},     // a byte of 1
      {-1, "0xFFFFFFFF"},
      {4294967295.0, "0xFFFFFFFF"},   // above the int32 range: keeps its low 32 bits
      {4294967296.0 + 0x47504A4D, "MJPG"},
      {static_cast<double>(0x80504A4Du), "0x80504A4D"},
      {std::numeric_limits<double>::quiet_NaN(), "UNKNOWN"},
      {std::numeric_limits<double>::infinity(), "UNKNOWN"},
  };
  for (const Case& c : cases) {
    // Hexfloat prints the exact double, which keeps rows apart that differ only in the fraction.
    EXPECT_EQ(orv::capture::fourcc_text(c.code), c.text) << std::hexfloat << c.code;
  }
}

// A false return goes with an image left as it was: an empty one, one that already has the size,
// or a target that is not a size.
TEST(Formats, RepairLeavesMatchingOrEmptyImagesAlone) {
  cv::Mat empty;
  EXPECT_FALSE(orv::capture::repair_frame_size(empty, 640, 480));
  EXPECT_TRUE(empty.empty());

  cv::Mat exact(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  // If this pointer is still the same afterwards, the pixels were neither copied nor reallocated.
  const std::uint8_t* before = exact.data;
  EXPECT_FALSE(orv::capture::repair_frame_size(exact, 640, 480));
  EXPECT_EQ(exact.data, before);

  // A target side of zero or less is answered with false and never reaches a resize, whichever of
  // the two sides it is.
  cv::Mat any(10, 10, CV_8UC3, cv::Scalar(9));
  EXPECT_FALSE(orv::capture::repair_frame_size(any, 0, 480));
  EXPECT_FALSE(orv::capture::repair_frame_size(any, 640, -1));
  EXPECT_EQ(any.size(), cv::Size(10, 10));
}

TEST(Formats, RepairAveragesWhenNarrowingAndInterpolatesOtherwise) {
  // Columns 0,0,90 repeated: averaging three into one gives 30, bilinear sampling at the centre
  // of each group of three hits a 0.
  cv::Mat wide(2, 6, CV_8UC1);
  for (int x = 0; x < 6; ++x) wide.col(x).setTo(x % 3 == 2 ? 90 : 0);
  ASSERT_TRUE(orv::capture::repair_frame_size(wide, 2, 2));
  EXPECT_EQ(wide.size(), cv::Size(2, 2));
  EXPECT_EQ(cv::countNonZero(wide != 30), 0) << wide;

  // Same width, fewer rows: not wider, so bilinear.
  cv::Mat tall(6, 2, CV_8UC1);
  // Going from 6 rows to 2 is a scale of 3, so output row 0 samples at 0.5 * 3 - 0.5 = 1 and
  // output row 1 at 1.5 * 3 - 0.5 = 4. Both source rows hold 0, where averaging would have given
  // 30.
  for (int y = 0; y < 6; ++y) tall.row(y).setTo(y % 3 == 2 ? 90 : 0);
  ASSERT_TRUE(orv::capture::repair_frame_size(tall, 2, 2));
  EXPECT_EQ(tall.size(), cv::Size(2, 2));
  EXPECT_EQ(cv::countNonZero(tall), 0) << tall;

  // Widening interpolates between neighbours.
  cv::Mat narrow = (cv::Mat_<std::uint8_t>(1, 2) << 0, 100);
  // ASSERT and not EXPECT, because comparing matrices of different sizes further down would throw.
  ASSERT_TRUE(orv::capture::repair_frame_size(narrow, 4, 1));
  // Output pixel x samples the input at (x + 0.5) / 2 - 0.5, that is at -0.25, 0.25, 0.75 and
  // 1.25. The outer two are clamped to the edge pixels 0 and 100, the inner two mix them to 25 and
  // 75.
  const cv::Mat expected = (cv::Mat_<std::uint8_t>(1, 4) << 0, 25, 75, 100);
  EXPECT_EQ(cv::countNonZero(narrow != expected), 0) << narrow;
}

TEST(Formats, ErrorCodeFormatters) {
  struct Case {
    long code;
    const char* stage;
    const char* ds_text;  // empty: no error
    const char* mf_text;
  };
  // Zero and positive codes return, negative ones throw, with the code shown as 32-bit two's
  // complement: -16 becomes 0xFFFFFFF0. The stage is pasted in behind the prefix unchanged, so
  // "DS_ENUM" yields DS_DS_ENUM and an empty stage leaves the bare prefix.
  const std::vector<Case> cases = {
      {0, "OPEN", "", ""},
      {1, "OPEN", "", ""},
      {INT_MAX, "OPEN", "", ""},
      {-1, "OPEN", "DS_OPEN 0xFFFFFFFF", "MF_OPEN 0xFFFFFFFF"},
      {-16, "STREAMON", "DS_STREAMON 0xFFFFFFF0", "MF_STREAMON 0xFFFFFFF0"},
      {-2147024891L, "DS_ENUM", "DS_DS_ENUM 0x80070005", "MF_DS_ENUM 0x80070005"},
      {INT_MIN, "X", "DS_X 0x80000000", "MF_X 0x80000000"},
      {-0x0ABCDEF, "", "DS_ 0xFF543211", "MF_ 0xFF543211"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // An empty ds_text stands for "did not throw", since error_of gives an empty string then.
    EXPECT_EQ(error_of([&] { orv::capture::ds_error_code(c.code, c.stage); }), c.ds_text);
    EXPECT_EQ(error_of([&] { orv::capture::mf_error_code(c.code, c.stage); }), c.mf_text);
  }
}

TEST(Formats, ErrnoErrorText) {
  struct Case {
    const char* prefix;
    const char* stage;
    int err;
    const char* text;
  };
  // The name in brackets appears only for some codes: ENOMEM and an unknown number end after the
  // digits. The digits are the errno values of Linux, so these texts hold for that platform.
  const std::vector<Case> cases = {
      {"MF_", "OPEN", EBUSY, "MF_OPEN errno 16 (EBUSY)"},
      {"MF_", "OPEN", ENODEV, "MF_OPEN errno 19 (ENODEV)"},
      {"MF_", "OPEN", ENOENT, "MF_OPEN errno 2 (ENOENT)"},
      {"DS_", "QUERYCAP", EACCES, "DS_QUERYCAP errno 13 (EACCES)"},
      {"MF_", "S_FMT", EINVAL, "MF_S_FMT errno 22 (EINVAL)"},
      {"MF_", "DQBUF", EIO, "MF_DQBUF errno 5 (EIO)"},
      {"MF_", "MMAP", ENOMEM, "MF_MMAP errno 12"},
      {"MF_", "MMAP", 1234567, "MF_MMAP errno 1234567"},
  };
  for (const Case& c : cases) EXPECT_EQ(orv::capture::errno_error_text(c.prefix, c.stage, c.err), c.text);
}

TEST(Formats, ExposureDescription) {
  struct Case {
    int auto_mode;
    bool query_ok;
    int value;
    const char* text;
  };
  // The rows fix the order of the checks. An auto_mode of -1 wins even over a failed query, a
  // failed query wins over the mode, and modes 1 and 3 both read as auto. The value is printed
  // only for mode 0, over the full int range.
  const std::vector<Case> cases = {
      {-1, true, 5, "exposure=driver_default"},
      {-1, false, 5, "exposure=driver_default"},
      {0, false, 5, "exposure=query_failed"},
      {1, false, 5, "exposure=query_failed"},
      {1, true, 5, "exposure=auto"},
      {3, true, 5, "exposure=auto"},
      {0, true, -6, "exposure=manual(-6)"},
      {0, true, 0, "exposure=manual(0)"},
      {0, true, 1250, "exposure=manual(1250)"},
      {0, true, INT_MIN, "exposure=manual(-2147483648)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orv::capture::describe_exposure(c.auto_mode, c.query_ok, c.value), c.text)
        << c.auto_mode << " " << c.query_ok << " " << c.value;
  }
}

TEST(Formats, VideoFormatFromHeader) {
  struct Case {
    const char* name;
    const char* fourcc;
    int width, bi_height;
    std::int64_t size_image;
    int height, stride;
    bool bottom_up;
  };
  // RGB rows are rounded up to 4 bytes: 641 * 3 = 1923 becomes 1924. For YUV the size divided by
  // the rows gives the stride if it divides evenly and is no shorter than a row: 1900800 / 720 =
  // 2640 is taken, while 1280 * 720 / 720 = 1280 is below 2560 and is dropped. NV12 counts 1080 *
  // 3 / 2 = 1620 rows, so 1920 * 1080 would mean 1280 bytes a row and 1920 is kept. The sign of
  // the height sets the row order for the RGB codes; a positive height is not bottom-up for the
  // others.
  const std::vector<Case> cases = {
      {"RGB3 positive height", "RGB3", 640, 480, 0, 480, 1920, true},
      {"RGB3 negative height", "RGB3", 640, -480, 0, 480, 1920, false},
      {"RGB4 positive height", "RGB4", 640, 480, 0, 480, 2560, true},
      {"RGB3 odd width rounds up", "RGB3", 641, 480, 0, 480, 1924, true},
      {"YUY2 exact size", "YUY2", 1280, 720, 1843200, 720, 2560, false},
      {"YUY2 padded rows", "YUY2", 1280, 720, 1900800, 720, 2640, false},
      {"YUY2 size not a multiple", "YUY2", 1280, 720, 1843201, 720, 2560, false},
      {"YUY2 rows too short", "YUY2", 1280, 720, 1280 * 720, 720, 2560, false},
      {"YUY2 negative size", "YUY2", 1280, 720, -1843200, 720, 2560, false},
      {"UYVY positive height is top-down", "UYVY", 320, 240, 0, 240, 640, false},
      {"NV12 1080p", "NV12", 1920, 1080, 3110400, 1080, 1920, false},
      {"NV12 padded rows", "NV12", 1920, 1080, 2048 * 1620, 1080, 2048, false},
      {"NV12 size counted on luma rows only", "NV12", 1920, 1080, 1920 * 1080, 1080, 1920, false},
      {"MJPG ignores the size", "MJPG", 1280, 720, 2640 * 720, 720, 1280, false},
      {"MJPG odd width", "MJPG", 1279, 720, 0, 720, 1280, false},
      {"limits are inclusive", "YUY2", 4096, 3072, 0, 3072, 8192, false},
      {"row bytes beyond int range", "RGB3", 640, 1, 3000000000LL, 1, 1920, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument is the frame time in units of 100 ns, about 30 frames a second here; it
    // has no part in the checked fields.
    const VideoFormat f = orv::ds_capture::make_video_format(c.fourcc, c.width, c.bi_height,
                                                             c.size_image, 333333);
    EXPECT_EQ(f.fourcc, c.fourcc);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_EQ(f.stride, c.stride);
    EXPECT_EQ(f.bottom_up, c.bottom_up);
  }
}

TEST(Formats, UnusableHeadersGiveTheAllZeroFormat) {
  struct Case {
    int width, bi_height;
  };
  // The first rows lie one past the inclusive limits of 4096 and 3072. INT_MIN needs care because
  // its negation does not fit in an int, so a plain absolute value would overflow.
  const std::vector<Case> cases = {{4097, 480}, {640, 3073}, {640, -3073}, {0, 480}, {-640, 480},
                                   {640, 0},    {INT_MIN, 480}, {640, INT_MIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.bi_height);
    const VideoFormat f = orv::ds_capture::make_video_format("YUY2", c.width, c.bi_height, 0, 333333);
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.height, 0);
    EXPECT_EQ(f.stride, 0);
    EXPECT_FALSE(f.bottom_up);
    // The code and the rate are cleared too, although both arguments were usable by themselves.
    EXPECT_EQ(f.fourcc, "");
    EXPECT_EQ(f.fps, 0);
  }
}

TEST(Formats, FramesPerSecondFromTheFrameTime) {
  // The rate is 10,000,000 divided by the frame time: 400000 gives 25.
  const auto fps = [](std::int64_t avg) {
    return orv::ds_capture::make_video_format("MJPG", 640, 480, 0, avg).fps;
  };
  EXPECT_NEAR(fps(333333), 30.00003, 1e-5);
  EXPECT_DOUBLE_EQ(fps(400000), 25.0);
  EXPECT_DOUBLE_EQ(fps(10000000), 1.0);
  // Zero would divide by zero and a negative time has no meaning as a rate, so both give 0.
  EXPECT_EQ(fps(0), 0);
  EXPECT_EQ(fps(-333333), 0);
}

// Frame bytes: the tightly packed image, rows padded to the stride with noise.
std::vector<std::uint8_t> pad_rows(const cv::Mat& packed, int stride) {
  // The stride must be at least this many bytes, otherwise copying the last row would run past the
  // end of the vector.
  const int row_bytes = packed.cols * static_cast<int>(packed.elemSize());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * packed.rows);
  // This matrix is only a header over the vector's memory, so randu writes straight into `bytes`.
  // It has to run before the rows are copied in, or it would overwrite the picture. Noise in the
  // padding makes a converter that reads beyond the row give a visibly different result.
  cv::Mat noise(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data());
  cv::randu(noise, 0, 256);
  for (int y = 0; y < packed.rows; ++y) {
    std::copy(packed.ptr(y), packed.ptr(y) + row_bytes, bytes.data() + static_cast<std::size_t>(y) * stride);
  }
  return bytes;
}

// Fills the fields without any check, so that tests can describe frames make_video_format would
// reject, such as a width of 0 or a negative height. The rate keeps its default.
VideoFormat format_of(const char* fourcc, int width, int height, int stride, bool bottom_up = false) {
  VideoFormat f;
  f.fourcc = fourcc;
  f.width = width;
  f.height = height;
  f.stride = stride;
  f.bottom_up = bottom_up;
  return f;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are compared first because cv::norm throws when they differ. A maximum norm of 0
  // means that no channel of any pixel differs.
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(ConvertSample, Rgb3CopiesRowsAndFlipsBottomUpFrames) {
  cv::Mat bgr(5, 7, CV_8UC3);
  cv::randu(bgr, 0, 256);
  // A row has 7 * 3 = 21 bytes, so a stride of 24 leaves three bytes of noise after each.
  std::vector<std::uint8_t> bytes = pad_rows(bgr, 24);

  const cv::Mat top_down = orv::ds_capture::convert_sample(bytes.data(), bytes.size(), format_of("RGB3", 7, 5, 24));
  EXPECT_TRUE(same(top_down, bgr));

  const cv::Mat bottom_up =
      orv::ds_capture::convert_sample(bytes.data(), bytes.size(), format_of("RGB3", 7, 5, 24, true));
  cv::Mat flipped;
  cv::flip(bgr, flipped, 0);
  EXPECT_TRUE(same(bottom_up, flipped));
  // Checks one row without cv::flip: the first output row is the last stored one.
  EXPECT_TRUE(same(bottom_up.row(0), bgr.row(4)));

  // The results own their pixels.
  std::fill(bytes.begin(), bytes.end(), 0);
  // The input is all zero by now, so a result that only pointed into it would have turned black.
  EXPECT_TRUE(same(top_down, bgr));
  EXPECT_TRUE(same(bottom_up, flipped));
}

TEST(ConvertSample, Rgb4DropsTheFourthByte) {
  cv::Mat bgra(4, 6, CV_8UC4);
  cv::randu(bgra, 0, 256);
  // 6 * 4 + 8 is the stride of 32 that format_of is given next.
  const std::vector<std::uint8_t> bytes = pad_rows(bgra, 6 * 4 + 8);
  const cv::Mat out =
      orv::ds_capture::convert_sample(bytes.data(), bytes.size(), format_of("RGB4", 6, 4, 32));
  // Type and size are asserted because the typed pixel access in the loop relies on both.
  ASSERT_EQ(out.type(), CV_8UC3);
  ASSERT_EQ(out.size(), cv::Size(6, 4));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      // The fourth byte is noise, so mixing it into the colours instead of dropping it would show
      // here.
      const cv::Vec4b in = bgra.at<cv::Vec4b>(y, x);
      EXPECT_EQ(out.at<cv::Vec3b>(y, x), cv::Vec3b(in[0], in[1], in[2])) << x << "," << y;
    }
  }
}

TEST(ConvertSample, YuvLayoutsMatchOpenCvOnPackedCopies) {
  struct Case {
    const char* fourcc;
    int channels;    // bytes a pixel of the packed reference
    int rows_num;    // reference rows = height * rows_num / 2
    int conversion;
  };
  const std::vector<Case> cases = {
      {"YUY2", 2, 2, cv::COLOR_YUV2BGR_YUY2},
      {"UYVY", 2, 2, cv::COLOR_YUV2BGR_UYVY},
      {"NV12", 1, 3, cv::COLOR_YUV2BGR_NV12},
  };
  // Both sides are even because the layouts share chroma between two neighbouring pixels, and NV12
  // between two rows as well. For NV12 the reference has 18 * 3 / 2 = 27 rows of one byte a pixel.
  const int width = 32, height = 18;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourcc);
    // Every byte sequence is a valid YUV frame; noise exercises every lookup.
    cv::Mat packed(height * c.rows_num / 2, width, CV_8UC(c.channels));
    cv::randu(packed, 0, 256);
    cv::Mat expected;
    cv::cvtColor(packed, expected, c.conversion);

    // Gives 84 bytes for the two-byte layouts and 52 for NV12, in both cases with 20 bytes of
    // noise at the end of each row.
    const int stride = width * c.channels + 20;
    const std::vector<std::uint8_t> bytes = pad_rows(packed, stride);
    const cv::Mat out = orv::ds_capture::convert_sample(bytes.data(), bytes.size(),
                                                        format_of(c.fourcc, width, height, stride));
    EXPECT_TRUE(same(out, expected));
    // The output must not start inside the input buffer, or it would dangle once the sample is
    // gone.
    EXPECT_FALSE(out.data >= bytes.data() && out.data < bytes.data() + bytes.size());
  }
}

TEST(ConvertSample, GrayYuvFramesComeOutGrayInEachLayout) {
  // Luma 200, both chroma 128: any byte-order mix-up gives a coloured or wrong-level image.
  const int width = 8, height = 4;
  // Works out to about 214.2. Chroma of 128 is neutral and adds nothing, so blue, green and red
  // all have to come out at this level.
  const double gray = (200 - 16) * 255.0 / 219.0;  // limited-range luma
  struct Case {
    const char* fourcc;
    std::vector<std::uint8_t> bytes;
    int stride;
  };
  std::vector<std::uint8_t> yuy2, uyvy, nv12;
  // Four bytes describe two pixels, so 16 rounds give the 64 bytes of an 8 by 4 frame.
  for (int i = 0; i < width * height / 2; ++i) yuy2.insert(yuy2.end(), {200, 128, 200, 128});
  for (int i = 0; i < width * height / 2; ++i) uyvy.insert(uyvy.end(), {128, 200, 128, 200});
  nv12.assign(width * height, 200);
  // resize fills only the added elements, so the 32 luma bytes stay 200 and 16 chroma bytes of 128
  // follow them.
  nv12.resize(width * height * 3 / 2, 128);
  const std::vector<Case> cases = {{"YUY2", yuy2, 16}, {"UYVY", uyvy, 16}, {"NV12", nv12, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourcc);
    const cv::Mat out = orv::ds_capture::convert_sample(c.bytes.data(), c.bytes.size(),
                                                        format_of(c.fourcc, width, height, c.stride));
    ASSERT_EQ(out.size(), cv::Size(width, height));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const cv::Vec3b p = out.at<cv::Vec3b>(y, x);
        // The tolerance of 2 leaves room for the converter's integer rounding.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], gray, 2.0);
      }
    }
  }
}

TEST(ConvertSample, Errors) {
  std::vector<std::uint8_t> big(4096 * 8, 0);
  struct Case {
    const char* name;
    VideoFormat format;
    std::size_t len;
    const char* error;
  };
  // The last but one row shows that the length is checked before the geometry: 100 bytes are too
  // few for 1284 * 4 = 5136, so the odd width is not reported. NV12 at 16 by 4 needs 16 * 6 = 96
  // bytes, and the 64 bytes of luma alone are not enough. A stride one byte short of a row counts
  // as truncated even when the buffer is large.
  const std::vector<Case> cases = {
      {"zero width", format_of("YUY2", 0, 4, 0), big.size(), "DS_UNSUPPORTED_MEDIA_TYPE"},
      {"negative height", format_of("YUY2", 8, -4, 16), big.size(), "DS_UNSUPPORTED_MEDIA_TYPE"},
      {"request code", format_of("AUTO", 8, 4, 16), big.size(), "DS_UNSUPPORTED_MEDIA_TYPE"},
      {"unknown code", format_of("UNKNOWN", 8, 4, 16), big.size(), "DS_UNSUPPORTED_MEDIA_TYPE"},
      {"empty code", format_of("", 8, 4, 16), big.size(), "DS_UNSUPPORTED_MEDIA_TYPE"},
      {"one byte short", format_of("YUY2", 640, 4, 1280), 1280 * 4 - 1, "DS_TRUNCATED_FRAME"},
      {"exact length", format_of("YUY2", 640, 4, 1280), 1280 * 4, ""},
      {"stride below a row", format_of("YUY2", 640, 4, 1279), big.size(), "DS_TRUNCATED_FRAME"},
      {"RGB4 stride below a row", format_of("RGB4", 10, 4, 39), big.size(), "DS_TRUNCATED_FRAME"},
      {"NV12 without chroma", format_of("NV12", 16, 4, 16), 16 * 4, "DS_TRUNCATED_FRAME"},
      {"NV12 with chroma", format_of("NV12", 16, 4, 16), 16 * 6, ""},
      {"odd YUY2 width", format_of("YUY2", 641, 4, 1284), big.size(), "DS_INVALID_YUV_GEOMETRY"},
      {"odd UYVY width", format_of("UYVY", 641, 4, 1284), big.size(), "DS_INVALID_YUV_GEOMETRY"},
      {"odd NV12 width", format_of("NV12", 15, 4, 16), big.size(), "DS_INVALID_YUV_GEOMETRY"},
      {"odd NV12 height", format_of("NV12", 16, 5, 16), big.size(), "DS_INVALID_YUV_GEOMETRY"},
      {"NV12 height 1", format_of("NV12", 16, 1, 16), big.size(), "DS_INVALID_YUV_GEOMETRY"},
      {"odd width, too short: length first", format_of("YUY2", 641, 4, 1284), 100, "DS_TRUNCATED_FRAME"},
      {"odd RGB3 width is fine", format_of("RGB3", 641, 4, 1924), big.size(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the table itself: a longer length would let the converter read past the vector.
    ASSERT_LE(c.len, big.size());
    EXPECT_EQ(error_of([&] { orv::ds_capture::convert_sample(big.data(), c.len, c.format); }), c.error);
  }
  // A null pointer is refused whatever length comes with it; this format needs only 12 * 4 = 48
  // bytes.
  EXPECT_EQ(error_of([] { orv::ds_capture::convert_sample(nullptr, 1 << 20, format_of("RGB3", 4, 4, 12)); }),
            "DS_TRUNCATED_FRAME");
}

TEST(ConvertSample, JpegIsDecodedAndNeverFlipped) {
  cv::Mat source(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));
  // Bright above and dark below, so a flipped result would swap the two means checked in the loop.
  source.rowRange(0, 24).setTo(cv::Scalar(250, 250, 250));
  std::vector<std::uint8_t> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", source, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));

  // The header's size and stride do not matter for a compressed frame.
  for (const bool bottom_up : {false, true}) {
    // The header claims 640 by 480 with a stride of 0 while the picture is 64 by 48, so the output
    // size can only come from the JPEG data.
    const cv::Mat out =
        orv::ds_capture::convert_sample(jpeg.data(), jpeg.size(), format_of("MJPG", 640, 480, 0, bottom_up));
    ASSERT_EQ(out.type(), CV_8UC3);
    ASSERT_EQ(out.size(), source.size());
    // The four rows on either side of the edge at row 24 are left out, since lossy coding may
    // smear the step there.
    EXPECT_GT(cv::mean(out.rowRange(0, 20))[0], 240);
    EXPECT_LT(cv::mean(out.rowRange(28, 48))[0], 10);
  }
}

TEST(ConvertSample, UndecodableJpegGivesAnEmptyImage) {
  std::vector<std::uint8_t> junk(500);
  cv::Mat noise(1, 500, CV_8UC1, junk.data());
  cv::randu(noise, 0, 256);
  // A JPEG starts with the bytes FF D8, and random data could happen to do so. This must follow
  // randu, which would otherwise overwrite it.
  junk[0] = 0x12;  // not a JPEG start
  const VideoFormat f = format_of("MJPG", 64, 48, 64);
  // Compressed data that cannot be decoded is no error but an empty image. The same goes for a
  // length of 0, with or without a pointer, unlike the raw layouts, which throw for too little
  // data.
  EXPECT_TRUE(orv::ds_capture::convert_sample(junk.data(), junk.size(), f).empty());
  EXPECT_TRUE(orv::ds_capture::convert_sample(junk.data(), 0, f).empty());
  EXPECT_TRUE(orv::ds_capture::convert_sample(nullptr, 0, f).empty());
}

}  // namespace
