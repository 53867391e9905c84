/*
 * Turns I420 pictures into H.264 access units with OpenH264. create() prepares the parameters but
 * leaves the encoder uninitialised, because the picture size is known only when encode() gets its
 * first picture. encode() then initialises or resizes the encoder, applies a pending key frame
 * request and copies the output. The kept parameters double as the record of the current size, and
 * release() undoes whatever stage was reached.
 */
#include "rtc/encoder.h"

#include <wels/codec_api.h>

#include <string>
#include <utility>

namespace orv::rtc {
namespace {

constexpr int kBitrate = 1'500'000;
constexpr std::uint32_t kLongSide = 3840;
constexpr std::uint32_t kShortSide = 2160;

core::Error failed(const char* what, int code) { return core::Error(std::string(what) + ": " + std::to_string(code)); }

}  // namespace

// Defined here so that the header needs no OpenH264 types. It outlives create() because a resize
// hands the complete parameter set to the encoder again.
struct H264Encoder::Parameters {
  SEncParamExt ext{};
};

core::Result<H264Encoder> H264Encoder::create(float max_fps) {
  ISVCEncoder* encoder = nullptr;
  if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == nullptr) return core::Error("OPENH264_CREATE_FAILED");
  auto parameters = std::make_unique<Parameters>();
  SEncParamExt& p = parameters->ext;
  if (encoder->GetDefaultParams(&p) != 0) {
    // No H264Encoder owns the raw pointer yet, so this path must destroy it itself.
    WelsDestroySVCEncoder(encoder);
    return core::Error("OPENH264_DEFAULTS_FAILED");
  }
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iTargetBitrate = kBitrate;
  p.iRCMode = RC_QUALITY_MODE;
  p.fMaxFrameRate = max_fps;
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.fFrameRate = max_fps;
  layer.iSpatialBitrate = kBitrate;
  layer.iMaxSpatialBitrate = kBitrate;
  layer.uiProfileIdc = PRO_BASELINE;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = 1;
  p.iComplexityMode = LOW_COMPLEXITY;
  // Zero means no periodic intra frames; a receiver that lost data depends on force_key_frame().
  p.uiIntraPeriod = 0;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  // Allowing skips is why encode() may succeed with an empty result.
  p.bEnableFrameSkip = true;
  p.bEnableDenoise = false;
  p.bEnableSceneChangeDetect = true;
  p.bEnableAdaptiveQuant = true;
  p.bEnableBackgroundDetection = true;
  p.bEnableLongTermReference = false;
  p.iLtrMarkPeriod = 30;
  p.iMultipleThreadIdc = 1;
  p.iLoopFilterDisableIdc = 0;
  p.iMinQp = 0;
  p.iMaxQp = 51;
  return H264Encoder(encoder, std::move(parameters));
}

H264Encoder::H264Encoder(ISVCEncoder* encoder, std::unique_ptr<Parameters> parameters)
    : encoder_(encoder), parameters_(std::move(parameters)) {}

H264Encoder::H264Encoder(H264Encoder&& other) noexcept
    : encoder_(std::exchange(other.encoder_, nullptr)),
      parameters_(std::move(other.parameters_)),
      initialised_(other.initialised_),
      key_requested_(other.key_requested_),
      last_key_(other.last_key_) {}

H264Encoder& H264Encoder::operator=(H264Encoder&& other) noexcept {
  if (this != &other) {
    release();
    encoder_ = std::exchange(other.encoder_, nullptr);
    parameters_ = std::move(other.parameters_);
    initialised_ = other.initialised_;
    key_requested_ = other.key_requested_;
    last_key_ = other.last_key_;
  }
  return *this;
}

H264Encoder::~H264Encoder() { release(); }

void H264Encoder::release() {
  if (encoder_ == nullptr) return;
  // Uninitialize pairs with a successful InitializeExt; an encoder that never saw a picture is
  // only destroyed.
  if (initialised_) encoder_->Uninitialize();
  WelsDestroySVCEncoder(encoder_);
  encoder_ = nullptr;
  initialised_ = false;
}

void H264Encoder::force_key_frame() { key_requested_ = true; }

core::Result<std::vector<std::uint8_t>> H264Encoder::encode(const I420View& picture) {
  const std::uint32_t w = picture.width;
  const std::uint32_t h = picture.height;
  // The area is computed in 64 bits, since the size limits have not been applied yet and a 32-bit
  // product could overflow.
  const std::uint64_t area = static_cast<std::uint64_t>(w) * h;
  // Either orientation fits: 2160 x 3840 passes, while 3000 x 3000 fails because one side must
  // stay within 2160.
  const bool fits = (w <= kLongSide && h <= kShortSide) || (w <= kShortSide && h <= kLongSide);
  // Even sides are needed for the halved chroma planes. A 1280 x 720 picture needs 921,600 +
  // 460,800 = 1,382,400 bytes.
  if (w == 0 || h == 0 || w % 2 != 0 || h % 2 != 0 || !fits || picture.bytes.size() < area + area / 2) {
    return core::Error("OPENH264_PICTURE_SIZE");
  }
  SEncParamExt& p = parameters_->ext;
  const bool resized = initialised_ && (p.iPicWidth != static_cast<int>(w) || p.iPicHeight != static_cast<int>(h));
  if (!initialised_ || resized) {
    p.iPicWidth = static_cast<int>(w);
    p.iPicHeight = static_cast<int>(h);
    p.sSpatialLayers[0].iVideoWidth = static_cast<int>(w);
    p.sSpatialLayers[0].iVideoHeight = static_cast<int>(h);
  }
  if (!initialised_) {
    if (const int rc = encoder_->InitializeExt(&p); rc != 0) return failed("OPENH264_INIT_FAILED", rc);
    initialised_ = true;
    int quiet = WELS_LOG_QUIET;
    encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    int format = videoFormatI420;
    encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  } else if (resized) {
    if (const int rc = encoder_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p); rc != 0) {
      return failed("OPENH264_RESIZE_FAILED", rc);
    }
    // Frames of the old size cannot serve as references, so the new size starts with a key frame.
    key_requested_ = true;
  }
  if (key_requested_) {
    encoder_->ForceIntraFrame(true);
    key_requested_ = false;
  }

  SSourcePicture source{};
  source.iColorFormat = videoFormatI420;
  source.iPicWidth = static_cast<int>(w);
  source.iPicHeight = static_cast<int>(h);
  source.iStride[0] = static_cast<int>(w);
  source.iStride[1] = source.iStride[2] = static_cast<int>(w / 2);
  // OpenH264 declares its source planes non-const, hence the cast. For 1280 x 720, U starts at
  // byte 921,600 and V at 1,152,000.
  auto* data = const_cast<unsigned char*>(picture.bytes.data());
  source.pData[0] = data;
  source.pData[1] = data + area;
  source.pData[2] = data + area + area / 4;
  SFrameBSInfo info{};
  if (const int rc = encoder_->EncodeFrame(&source, &info); rc != 0) return failed("OPENH264_ENCODE_FAILED", rc);

  std::vector<std::uint8_t> unit;
  last_key_ = info.eFrameType == videoFrameTypeIDR;
  // last_key_ is already updated here, so a skipped picture reports no key frame.
  if (info.eFrameType == videoFrameTypeSkip) return unit;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    std::size_t bytes = 0;
    // The NAL units of a layer lie back to back in its buffer, so the sum of their lengths is the
    // size to copy. The copy is needed because the encoder owns that buffer and reuses it.
    for (int n = 0; n < layer.iNalCount; ++n) bytes += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
    unit.insert(unit.end(), layer.pBsBuf, layer.pBsBuf + bytes);
  }
  return unit;
}

}  // namespace orv::rtc
