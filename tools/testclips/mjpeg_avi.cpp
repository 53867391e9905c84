/*
 * Lays out a fixed 224-byte AVI header, appends JPEG chunks behind it and fills in the sizes and
 * counts once they are known. The calls run open, write for the frames, then finish; State carries
 * the file, the running byte count and the index between them. The byte count drives the index
 * offsets and the final sizes, so appended bytes go through State::put, while State::patch
 * rewrites header fields in place. libjpeg reports errors by a long jump, which encode_jpeg turns
 * into a plain false.
 */
#include "mjpeg_avi.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <opencv2/imgproc.hpp>

#include <jpeglib.h>

namespace orv::testclips {
namespace {

// Where the headers' fields lie in the file (the layout open() writes).
constexpr long kRiffSize = 4;
// 12 bytes of RIFF header, 12 of the hdrl list's header and 8 of the avih chunk's header come
// first: 12 + 12 + 8 = 32. A field added to or removed from the header in open() shifts these
// constants.
constexpr long kAvihData = 32;   // then µs a frame, +4 bytes a second, +16 frames, +28 the largest frame
// The avih data ends at 32 + 56 = 88; the strl list's header (12) and the strh chunk's header (8)
// follow.
constexpr long kStrhData = 108;  // then +32 the length in frames, +36 the largest frame
// The strh data ends at 164, the strf chunk at 164 + 8 + 40 = 212, and the list's id takes 4 more
// bytes.
constexpr long kMoviSize = 216;
constexpr long kMoviType = 220;  // idx1 offsets count from here
// Set on every index entry, since a JPEG picture decodes without its neighbours. The equal value
// below belongs to another field, the flags of avih.
constexpr std::uint32_t kKeyFrame = 0x10;
constexpr std::uint32_t kHasIndex = 0x10;

// `bytes` must not point into `out`: the resize may move the buffer before the copy.
void put(std::vector<unsigned char>& out, const unsigned char* bytes, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + n);
  std::memcpy(out.data() + at, bytes, n);
}
// Little-endian, as RIFF stores its numbers.
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8 & 0xFF),
                                  static_cast<unsigned char>(v >> 16 & 0xFF), static_cast<unsigned char>(v >> 24)};
  put(out, bytes, 4);
}
void put16(std::vector<unsigned char>& out, std::uint16_t v) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8)};
  put(out, bytes, 2);
}
// Copies exactly four bytes without looking for a terminator, so a shorter id needs its blank, as
// in "AVI ".
void put_id(std::vector<unsigned char>& out, const char* id) { put(out, reinterpret_cast<const unsigned char*>(id), 4); }

// `manager` has to stay the first member: libjpeg hands the error handler a pointer to it, which
// the handler casts back to Errors to reach `failed`.
struct Errors {
  jpeg_error_mgr manager;
  std::jmp_buf failed;
};

}  // namespace

struct MjpegAviWriter::State {
  std::FILE* file = nullptr;
  std::string path;
  int width = 0, height = 0, quality = kClipQuality;
  double fps = 0.0;
  std::uint64_t written = 0;  // bytes of the file so far
  // The entries of idx1, 16 bytes a frame, held in memory until finish() because the index follows
  // the last frame: 60 frames take 960 bytes.
  std::vector<unsigned char> index;
  std::uint32_t frames = 0, largest = 0;
  // Kept between frames so that its memory is reused.
  std::vector<unsigned char> packet;

  // Reads errno, so call it before anything else can change that value.
  std::string failure(const char* what) const { return std::string(what) + " " + path + ": " + std::strerror(errno); }

  // Returns the error text, empty on success. `written` grows only after a full write, so it stays
  // the offset at which the next chunk starts.
  std::string put(const void* data, std::size_t size) {
    if (size > 0 && std::fwrite(data, 1, size, file) != size) return failure("cannot write");
    written += size;
    return {};
  }

  // Moves the file position and leaves `written` alone, so no put() may follow a patch().
  std::string patch(long at, std::uint32_t value) {
    std::vector<unsigned char> bytes;
    put32(bytes, value);
    if (std::fseek(file, at, SEEK_SET) != 0 || std::fwrite(bytes.data(), 1, 4, file) != 4) return failure("cannot write");
    return {};
  }

  // Can be called again at no cost, as the pointer is cleared. A failing fclose goes unnoticed
  // here; finish() closes by itself to report it.
  void close() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
  }
};

namespace {

// Kept off the stack frame that longjmp returns to: libjpeg sets them after the setjmp.
struct Compression {
  jpeg_compress_struct compressor{};
  Errors errors{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool done = false;
};

// Leaves its result in `job`; `done` turns true only after the last libjpeg call has succeeded.
void compress(Compression& job, const cv::Mat& pixels, J_COLOR_SPACE space, int quality) {
  jpeg_compress_struct& c = job.compressor;
  // An error inside libjpeg lands here a second time with a nonzero value. The jump runs no
  // destructors, so create no object that needs one between here and the end.
  if (setjmp(job.errors.failed) != 0) return;
  jpeg_mem_dest(&c, &job.buffer, &job.size);
  c.image_width = static_cast<JDIMENSION>(pixels.cols);
  c.image_height = static_cast<JDIMENSION>(pixels.rows);
  c.input_components = 3;
  c.in_color_space = space;
  // The defaults depend on the colour space and component count set above, and they reset the
  // quality tables, so jpeg_set_quality has to follow.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // Fetching the row through ptr() also suits a picture whose rows have gaps between them.
    // libjpeg only reads the row; its type merely lacks const.
    JSAMPROW row = const_cast<unsigned char*>(pixels.ptr<unsigned char>(static_cast<int>(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  job.done = true;
}

}  // namespace

bool encode_jpeg(const cv::Mat& bgr, int quality, std::vector<unsigned char>& out) {
  if (bgr.empty() || bgr.type() != CV_8UC3 || quality < 1 || quality > 100) return false;
  auto job = std::make_unique<Compression>();
  job->compressor.err = jpeg_std_error(&job->errors.manager);
  job->errors.manager.error_exit = [](j_common_ptr info) {
    std::longjmp(reinterpret_cast<Errors*>(info->err)->failed, 1);
  };
  jpeg_create_compress(&job->compressor);
#ifdef JCS_EXTENSIONS
  // libjpeg-turbo takes OpenCV's byte order directly; a libjpeg without that extension gets an RGB
  // copy.
  compress(*job, bgr, JCS_EXT_BGR, quality);
#else
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  compress(*job, rgb, JCS_RGB, quality);
#endif
  // On failure `out` keeps its earlier content.
  if (job->done) out.assign(job->buffer, job->buffer + job->size);
  jpeg_destroy_compress(&job->compressor);
  // The buffer comes from jpeg_mem_dest, which leaves freeing it to the caller;
  // jpeg_destroy_compress does not release it.
  std::free(job->buffer);
  return job->done;
}

MjpegAviWriter::MjpegAviWriter() : state_(std::make_unique<State>()) {}

MjpegAviWriter::~MjpegAviWriter() { abandon(); }

void MjpegAviWriter::abandon() { state_->close(); }

std::string MjpegAviWriter::open(const std::string& path, int width, int height, double fps, int quality) {
  // Closes a clip still open before the reset below would lose its file pointer.
  abandon();
  State& s = *state_;
  s = State{};
  s.path = path;
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
    return "frame size " + std::to_string(width) + "x" + std::to_string(height) + " cannot be a JPEG picture";
  }
  // Written as a negated range so that NaN is refused too.
  if (!(fps > 0.0 && fps < 1e6) || quality < 1 || quality > 100) return "frame rate or quality out of range for " + path;
  s.width = width;
  s.height = height;
  s.fps = fps;
  s.quality = quality;
  // A whole number of frames a second as it is, another rate in thousandths.
  const bool whole = std::abs(fps - std::round(fps)) < 1e-9;
  // The rate is `rate` / `scale`: 30 fps gives 30 / 1, 29.97 fps gives 29970 / 1000.
  const std::uint32_t scale = whole ? 1 : 1000;
  const auto rate = static_cast<std::uint32_t>(std::llround(whole ? fps : fps * 1000.0));
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);

  std::vector<unsigned char> head;
  put_id(head, "RIFF");
  put32(head, 0);  // the file's size, at the end
  put_id(head, "AVI ");
  put_id(head, "LIST");
  // The hdrl list holds its type, the avih chunk and the strl list, whose 116 is the sum written
  // for it below: 4 + 64 + 48.
  put32(head, 4 + (8 + 56) + (8 + 116));
  put_id(head, "hdrl");
  put_id(head, "avih");
  put32(head, 56);
  put32(head, static_cast<std::uint32_t>(std::llround(1e6 / fps)));
  put32(head, 0);  // bytes a second, at the end
  put32(head, 0);
  put32(head, kHasIndex);
  put32(head, 0);  // frames, at the end
  put32(head, 0);
  put32(head, 1);  // streams
  put32(head, 0);  // the largest frame, at the end
  put32(head, w);
  put32(head, h);
  for (int i = 0; i < 4; ++i) put32(head, 0);
  put_id(head, "LIST");
  put32(head, 4 + (8 + 56) + (8 + 40));
  put_id(head, "strl");
  put_id(head, "strh");
  put32(head, 56);
  put_id(head, "vids");
  put_id(head, "MJPG");
  put32(head, 0);  // flags
  put32(head, 0);  // priority and language
  put32(head, 0);  // initial frames
  put32(head, scale);
  put32(head, rate);
  put32(head, 0);  // start
  put32(head, 0);  // length in frames, at the end
  put32(head, 0);  // the largest frame, at the end
  put32(head, 0xFFFFFFFFu);  // quality: the default
  put32(head, 0);  // sample size: frames differ in size
  put16(head, 0);
  put16(head, 0);
  // The limit of 65535 checked above makes these 16-bit casts lossless.
  put16(head, static_cast<std::uint16_t>(width));
  put16(head, static_cast<std::uint16_t>(height));
  put_id(head, "strf");
  put32(head, 40);
  put32(head, 40);
  put32(head, w);
  put32(head, h);
  put16(head, 1);   // planes
  put16(head, 24);  // bits a pixel once decoded
  put_id(head, "MJPG");
  put32(head, w * h * 3);
  for (int i = 0; i < 4; ++i) put32(head, 0);
  put_id(head, "LIST");
  put32(head, 0);  // the frames' size, at the end
  put_id(head, "movi");
  s.file = std::fopen(path.c_str(), "wb");
  if (s.file == nullptr) return s.failure("cannot create");
  if (std::string error = s.put(head.data(), head.size()); !error.empty()) {
    abandon();
    return error;
  }
  return {};
}

std::string MjpegAviWriter::write(const cv::Mat& bgr) {
  State& s = *state_;
  if (s.file == nullptr) return "the clip " + s.path + " is not open";
  if (bgr.type() != CV_8UC3 || bgr.cols != s.width || bgr.rows != s.height) {
    return "a frame of " + std::to_string(bgr.cols) + "x" + std::to_string(bgr.rows) + " for the clip " + s.path +
           " of " + std::to_string(s.width) + "x" + std::to_string(s.height);
  }
  if (!encode_jpeg(bgr, s.quality, s.packet)) return "cannot encode a frame of " + s.path;
  const std::uint64_t size = s.packet.size();
  // The index entry and the end of the file are 32-bit figures of the file.
  const std::uint64_t after = s.written + 8 + size + (size & 1) + 8 + s.index.size() + 16;
  // `after` is the file's size if it were finished right after this frame: chunk header, picture,
  // padding, idx1 header, earlier entries and a new one of 16 bytes. Checking before anything is
  // written leaves the clip able to finish.
  if (after > std::numeric_limits<std::uint32_t>::max()) return "the clip " + s.path + " would pass the 4 GiB of an AVI file";
  put_id(s.index, "00dc");
  put32(s.index, kKeyFrame);
  // The first frame starts at byte 224 and gets the offset 4.
  put32(s.index, static_cast<std::uint32_t>(s.written - kMoviType));
  put32(s.index, static_cast<std::uint32_t>(size));
  std::vector<unsigned char> chunk;
  put_id(chunk, "00dc");
  put32(chunk, static_cast<std::uint32_t>(size));
  // The padding stays out of the recorded size: a picture of 1001 bytes is listed as 1001 and
  // takes 1002, so the next chunk starts at an even offset.
  if (size & 1) s.packet.push_back(0);
  std::string error = s.put(chunk.data(), chunk.size());
  if (error.empty()) error = s.put(s.packet.data(), s.packet.size());
  if (!error.empty()) return error;
  ++s.frames;
  s.largest = std::max(s.largest, static_cast<std::uint32_t>(size));
  return {};
}

std::string MjpegAviWriter::finish() {
  State& s = *state_;
  if (s.file == nullptr) return "the clip " + s.path + " is not open";
  if (s.frames == 0) return "the clip " + s.path + " has no frames";
  // Taken before the index is appended, because idx1 lies outside the movi list.
  const auto movi_size = static_cast<std::uint32_t>(s.written - kMoviType);
  std::vector<unsigned char> index;
  put_id(index, "idx1");
  put32(index, static_cast<std::uint32_t>(s.index.size()));
  std::string error = s.put(index.data(), index.size());
  if (error.empty()) error = s.put(s.index.data(), s.index.size());
  // An upper bound, as if every frame were the largest: 200000 bytes at 30 fps give 6000000. The
  // cap keeps the cast within 32 bits.
  const auto bytes_a_second = static_cast<std::uint32_t>(
      std::min<double>(std::ceil(s.largest * s.fps), std::numeric_limits<std::uint32_t>::max()));
  const struct {
    long at;
    std::uint32_t value;
  } fields[] = {{kRiffSize, static_cast<std::uint32_t>(s.written - 8)},
                {kAvihData + 4, bytes_a_second},
                {kAvihData + 16, s.frames},
                {kAvihData + 28, s.largest},
                {kStrhData + 32, s.frames},
                {kStrhData + 36, s.largest},
                {kMoviSize, movi_size}};
  for (const auto& field : fields) {
    if (error.empty()) error = s.patch(field.at, field.value);
  }
  // Buffered bytes may fail only now; the file is closed whether or not an error came earlier.
  if (error.empty() && std::fflush(s.file) != 0) error = s.failure("cannot write");
  const bool closed = std::fclose(s.file) == 0;
  s.file = nullptr;
  if (error.empty() && !closed) error = s.failure("cannot close");
  return error;
}

}  // namespace orv::testclips
