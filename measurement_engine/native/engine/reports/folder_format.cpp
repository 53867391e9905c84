/*
 * Writes each round-report event into numbered run folders under one root and deletes older
 * folders to stay within a disk budget. write_item drives the work: it prunes, opens and describes
 * a folder when needed, saves the camera images, draws the derived pictures, saves the motion
 * frames and writes the event's JSON last. Pruning rests on recognition by name, file list and
 * manifest schema, so the names produced while writing and those accepted by is_report_file_name
 * must change together. The writer carries the current folder, its byte and event counts, the last
 * calibrations and the previous and baseline images from one item to the next.
 */
#include "reports/folder_format.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "common/image_file.h"
#include "common/private_folders.h"
#include "common/json_out.h"
#include "reports/event_images.h"

namespace orv::reports {
namespace {

using nlohmann::json;

// Upper bound of 16 MiB, checked against the file's size before a buffer is allocated for it.
constexpr std::size_t kManifestReadLimit = 16u << 20;

// An owned file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The error number is a parameter so that a caller can save errno before cleanup calls such as
// close overwrite it.
[[noreturn]] void throw_system(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// Like the two helpers below, it moves the view forward only on success and leaves it untouched on
// failure, so calls can be chained with && to parse a name from left to right.
bool take_digits(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return false;
  s.remove_prefix(n);
  return true;
}

bool take(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

bool take_one_of(std::string_view& s, char low, char high) {
  if (s.empty() || s[0] < low || s[0] > high) return false;
  s.remove_prefix(1);
  return true;
}

// Accepts exactly three digit groups, as in "orv-12-7-3". open_segment adds the last group itself,
// so a run id has to supply the first two ("12-7") for its folders to be found by pruning.
bool is_run_folder_name(std::string_view s) {
  return take(s, "orv-") && take_digits(s) && take(s, "-") && take_digits(s) && take(s, "-") &&
         take_digits(s) && s.empty();
}

// Trailing slashes are dropped first, so "/data/orv-1-2-3/" gives "orv-1-2-3" and not an empty
// name. A lone "/" does give an empty name.
std::string leaf_name(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const std::size_t slash = p.find_last_of('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::vector<std::string> list_names(int dir_fd) {
  // closedir closes the descriptor it was given, so a duplicate is handed over and the caller's
  // stays open. The two share one read position, which is why the stream is rewound: a second
  // listing of the same folder would otherwise start where the first ended.
  const int copy = ::dup(dir_fd);
  if (copy < 0) throw_system("dup", errno);
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    throw_system("fdopendir", error);
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// What a scan of an opened candidate folder found.
struct FolderScan {
  bool owned = false;
  std::uint64_t bytes = 0;
  std::vector<std::string> files;
};

bool manifest_has_schema(int folder_fd) {
  // O_NOFOLLOW refuses a link in place of the manifest, and O_NONBLOCK keeps the open from hanging
  // if the name belongs to a pipe. The regular-file check that follows then rejects such entries.
  Fd fd(::openat(folder_fd, "manifest.json", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) > kManifestReadLimit) return false;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    // End of file or a read error ends the loop early; the text is cut to what arrived, and if
    // that does not parse the folder counts as not owned.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  try {
    const json manifest = orv::json::parse_untrusted(text);
    return manifest.is_object() && manifest.contains("schema") && manifest["schema"].is_string() &&
           manifest["schema"] == kManifestSchema;
  } catch (...) {
    return false;
  }
}

// Checks ownership on a folder opened without following links.
FolderScan scan_folder(int folder_fd) {
  FolderScan scan;
  bool manifest = false;
  for (const std::string& name : list_names(folder_fd)) {
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (!S_ISREG(st.st_mode) || !is_report_file_name(name)) return {};
    if (name == "manifest.json") manifest = true;
    scan.bytes += static_cast<std::uint64_t>(st.st_size);
    scan.files.push_back(name);
  }
  if (!manifest || !manifest_has_schema(folder_fd)) return {};
  scan.owned = true;
  return scan;
}

int open_folder_at(int dir_fd, const std::string& name) {
  return ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The device and inode numbers identify the folder that was scanned, so that deletion can tell it
// from another one that has since taken the same name.
struct Candidate {
  std::string name;
  std::uint64_t bytes = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Deletes an owned folder through its opened descriptor. False when it is gone, was replaced
// since the scan or is no longer owned.
bool delete_owned_folder(int root_fd, const Candidate& candidate) {
  Fd folder(open_folder_at(root_fd, candidate.name));
  if (!folder.valid()) return false;
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0 || st.st_dev != candidate.dev || st.st_ino != candidate.ino) {
    return false;
  }
  // The folder is scanned again because its contents may have changed since the candidates were
  // collected; the fresh file list is the one deleted.
  const FolderScan scan = scan_folder(folder.get());
  if (!scan.owned) return false;
  for (const std::string& file : scan.files) {
    // A file that has already vanished counts as deleted; other failures throw and end the
    // pruning.
    if (::unlinkat(folder.get(), file.c_str(), 0) != 0 && errno != ENOENT) {
      throw_system("unlink " + candidate.name + "/" + file, errno);
    }
  }
  // The files were removed through the open descriptor, but the folder itself can only be removed
  // by name, so the name is checked once more to still lead to the same folder.
  struct stat again {};
  if (::fstatat(root_fd, candidate.name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
      again.st_dev != candidate.dev || again.st_ino != candidate.ino) {
    return true;  // the name now points elsewhere: our files are gone, leave the rest alone
  }
  // AT_REMOVEDIR succeeds only on an empty folder, so a file added after the scan makes this throw
  // and is not lost.
  if (::unlinkat(root_fd, candidate.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    throw_system("rmdir " + candidate.name, errno);
  }
  return true;
}

std::uint64_t file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw_system("stat " + path, errno);
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t unix_ms_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// A non-object, a missing key and a value that is not a string all give the empty string, so
// callers can compare the result directly.
std::string text_or_empty(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// write may accept only part of the data, so the loop advances by what was taken and repeats. An
// interrupted call is retried; other errors, or no progress, return false with part of the data
// possibly written.
bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Decides whether a folder may be deleted, so a new kind of output file must be added here too;
// otherwise a folder holding it stops counting as owned and is neither pruned nor included in the
// total.
bool is_report_file_name(const std::string& path) {
  const std::string name = leaf_name(path);
  std::string_view s = name;
  // An image the writer was writing when the process ended: its temporary name is the file's
  // name between a leading "." and a trailing "." with six characters.
  if (s.size() > 8 && s.front() == '.' && s[s.size() - 7] == '.') {
    // ".event-3.json.Ab12Cd" has 20 characters: the dot at index 13 matches, and the 12 characters
    // from index 1 give "event-3.json". An inner name starting with a dot is refused, so the
    // recursion goes one level deep.
    s = s.substr(1, s.size() - 8);
    if (s.empty() || s.front() == '.' || s.back() == '.' || s.find('/') != std::string_view::npos) return false;
    return is_report_file_name(std::string(s));
  }
  if (s == "manifest.json") return true;
  if (take(s, "reference-")) return take_one_of(s, '1', '3') && s == ".png";
  if (!take(s, "event-") || !take_digits(s)) return false;
  for (std::string_view suffix :
       {".json", "-3d.jpg", "-view.jpg", "-image.jpg", "-dart.jpg", "-diff.jpg", "-motion.jpg"}) {
    if (s == suffix) return true;
  }
  // The motion part is optional, so both "event-4-cam-1.png" and "event-4-motion-2-cam-1.png"
  // pass. The motion number is one digit from 0 to 5.
  if (take(s, "-motion-") && !take_one_of(s, '0', '5')) return false;
  return take(s, "-cam-") && take_one_of(s, '1', '3') && s == ".png";
}

// The folder itself must not be a link, though links in its parent path are followed. Failures of
// any kind answer false and do not throw.
bool is_owned_run_folder(const std::string& path) {
  const std::string name = leaf_name(path);
  if (!is_run_folder_name(name)) return false;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // A bare folder name has an empty parent path, which stands for the current directory. The
  // slashes are trimmed beforehand because the parent of "a/b/" would come out as "a/b".
  const std::string parent = std::filesystem::path(trimmed).parent_path().string();
  Fd parent_fd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd.valid()) return false;
  Fd folder(open_folder_at(parent_fd.get(), name));
  if (!folder.valid()) return false;
  try {
    return scan_folder(folder.get()).owned;
  } catch (...) {
    return false;
  }
}

// Orders names by the value of their digit groups, so "orv-5-9-1" comes before "orv-5-10-1", which
// plain text order would reverse. Pruning relies on this to delete lower-numbered folders first.
bool compare_run_folder_names(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
      const std::size_t dash = s.find('-', start);
      parts.push_back(s.substr(start, dash - start));
      if (dash == std::string::npos) break;
      start = dash + 1;
    }
    return parts;
  };
  auto strip = [](const std::string& part) {
    // Without leading zeros the longer digit string is the larger number, and equal lengths
    // compare as text. This needs no integer conversion, so long groups cannot overflow.
    const std::size_t first = part.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : part.substr(first);
  };
  const std::vector<std::string> pa = split(a), pb = split(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (pa[i] == pb[i]) continue;
    const std::string x = strip(pa[i]), y = strip(pb[i]);
    if (x.size() != y.size()) return x.size() < y.size();
    if (x != y) return x < y;
  }
  // Reached when the shared parts have equal values, as with "007" and "7"; the text comparison
  // still gives differing names a fixed order.
  return a < b;
}

// The layout is the four bytes "V3D1", width and height as 32-bit integers in the machine's byte
// order, then the RGB rows without padding. A picture of 640 by 360 takes 12 + 691200 = 691212
// bytes.
bool write_latest_3d_rgb(const std::string& folder, const cv::Mat& bgr) {
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  // The data goes to a temporary name in the same folder and is renamed once complete, so a reader
  // of the target does not meet a half-written picture.
  const std::string tmp = (std::filesystem::path(folder) / "latest-3d.tmp").string();
  const std::string target = (std::filesystem::path(folder) / "latest-3d.rgb").string();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool good = true;
  const std::int32_t size[2] = {rgb.cols, rgb.rows};
  good = write_all(fd, "V3D1", 4) && write_all(fd, size, sizeof size);
  for (int y = 0; good && y < rgb.rows; ++y) {
    // Written row by row because a cv::Mat may have padding between its rows.
    good = write_all(fd, rgb.ptr(y), static_cast<std::size_t>(rgb.cols) * 3);
  }
  good = good && ::fsync(fd) == 0;
  // close stands first so that it runs even when an earlier step failed.
  good = ::close(fd) == 0 && good;
  if (!good) return false;
  std::error_code ignored;
  std::filesystem::rename(tmp, target, ignored);
  return true;
}

RoundReportWriter::RoundReportWriter(std::shared_ptr<const ReportRun> run) : run_(std::move(run)) {}

std::string RoundReportWriter::file_path(const std::string& name) const {
  return segment_path_ + "/" + name;
}

void RoundReportWriter::write_report_png(const std::string& path, const cv::Mat& image) {
  // PNG is lossless, so the low compression level costs file size and not picture quality.
  if (!orv::runtime::write_image_file(path, image, {cv::IMWRITE_PNG_COMPRESSION, 1})) {
    throw std::runtime_error("REPORT_IMAGE_WRITE_FAILED");
  }
  // The compressed size is known only once the file exists, so it is read back from disk.
  segment_bytes_ += file_size(path);
}

void RoundReportWriter::write_report_json(const std::string& path, const json& document) {
  const std::string text = orv::json::write_indented(document);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("REPORT_WRITE_FAILED");
  const bool written = write_all(fd, text.data(), text.size());
  // close is evaluated first, so the descriptor is released even after a failed write.
  if (!(::close(fd) == 0 && written)) throw std::runtime_error("REPORT_WRITE_FAILED");
  segment_bytes_ += text.size();
}

// Deletes owned folders in name order until the total fits the budget. With a budget of 100 and
// folders of 60, 30 and 40, the total is 130; deleting the first leaves 70 and the rest stay.
// Throws when the total is still too large with nothing left to delete.
void RoundReportWriter::enforce_storage_limit() {
  Fd root(::open(run_->root_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) throw_system("open " + run_->root_folder, errno);
  std::vector<Candidate> owned;
  std::uint64_t total = 0;
  for (const std::string& name : list_names(root.get())) {
    if (!is_run_folder_name(name)) continue;
    Fd folder(open_folder_at(root.get(), name));
    if (!folder.valid()) continue;  // a link, not a folder, or gone
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) continue;
    const FolderScan scan = scan_folder(folder.get());
    if (!scan.owned) continue;
    owned.push_back({name, scan.bytes, st.st_dev, st.st_ino});
    total += scan.bytes;
  }
  std::sort(owned.begin(), owned.end(), [](const Candidate& a, const Candidate& b) {
    return compare_run_folder_names(a.name, b.name);
  });
  const std::uint64_t budget = run_->disk_limit_bytes - run_->storage_reserve_bytes;
  // The folder being written is never deleted, but its bytes still count. Before the first folder
  // is opened the name is empty and matches no candidate.
  const std::string current = segment_path_.empty() ? std::string() : leaf_name(segment_path_);
  for (const Candidate& candidate : owned) {
    if (total <= budget) break;
    if (candidate.name == current) continue;
    delete_owned_folder(root.get(), candidate);
    // Deleted, or no longer ours: either way it no longer counts.
    total -= candidate.bytes;
  }
  if (total > budget) throw std::runtime_error("REPORT_STORAGE_LIMIT");
}

void RoundReportWriter::open_segment() {
  // The number rises before mkdir is tried, so a number that failed is not tried again by this
  // writer.
  segment_number_ += 1;
  segment_path_ = (std::filesystem::path(run_->root_folder) /
                   ("orv-" + run_->run_id + "-" + std::to_string(segment_number_)))
                      .string();
  segment_bytes_ = 0;
  segment_events_ = 0;
  if (::mkdir(segment_path_.c_str(), 0700) != 0) {
    const int error = errno;
    // Never write into a folder this run did not create: the next item opens the next segment.
    const std::string path = segment_path_;
    // An empty path is what makes write_item open another folder for the next item.
    segment_path_.clear();
    if (error == EEXIST) throw std::runtime_error("REPORT_DIRECTORY_COLLISION");
    throw_system("mkdir " + path, error);
  }
  segment_described_ = false;
}

void RoundReportWriter::describe_segment() {
  // The fixed entries are set after the copy, so they replace entries of the same name in the
  // start metadata.
  json manifest = run_->start_metadata.is_object() ? run_->start_metadata : json::object();
  manifest["schema"] = kManifestSchema;
  manifest["run"] = run_->run_id;
  manifest["segment"] = static_cast<std::uint64_t>(segment_number_);
  manifest["image_space"] = "RECTIFIED_CAPTURE";
  manifest["references"] =
      "Original arm references; later EMPTY_RESET events document baseline refreshes. Keep "
      "segments of a run together.";
  manifest["local_only"] = true;
  write_report_json(file_path("manifest.json"), manifest);  // first: it makes the folder prunable
  for (std::size_t i = 0; i < run_->references.size(); ++i) {
    // Numbered from 1; is_report_file_name accepts references 1 to 3 only.
    write_report_png(file_path("reference-" + std::to_string(i + 1) + ".png"), run_->references[i]);
  }
  segment_described_ = true;
}

// Replaces the memory that the next event's pictures are compared with. Grey images hold one byte
// per pixel instead of three, and the shrunken colour panel is kept beside them because it cannot
// be made from the grey.
void RoundReportWriter::remember_images(const std::vector<cv::Mat>& images, bool baseline) {
  previous_images_.clear();
  previous_panels_.clear();
  for (const cv::Mat& image : images) {
    // Only BGR pictures are reduced; any other is kept as it is, for the pictures to read it as
    // they always did.
    const bool colour = image.type() == CV_8UC3 && !image.empty();
    previous_images_.push_back(colour ? to_grey_picture(image) : image);
    previous_panels_.push_back(colour ? area_resize(image, kDumpPanelSize) : cv::Mat());
  }
  // Copying a cv::Mat shares its pixels, so the baseline costs no second set of images. It stays
  // in place until the next baseline event.
  if (baseline) baseline_images_ = previous_images_;
}

// Failures of the folder, a PNG or the JSON throw and abandon the item, while a derived picture
// that cannot be written is merely left out of the event. The root must exist before the storage
// limit is checked, because that check opens it.
void RoundReportWriter::write_item(RoundReportItem& item) {
  json& event = item.event;
  orv::runtime::create_private_folders(run_->root_folder);
  enforce_storage_limit();
  if (segment_path_.empty() || segment_events_ >= kEventsPerSegment ||
      segment_bytes_ >= run_->segment_limit_bytes) {
    open_segment();
  }
  // A folder whose manifest could not be written (a full disk) is kept and described again by
  // the next item, rather than a new folder opened for every item.
  if (!segment_described_) describe_segment();
  // Counted before anything is written, so an item that fails partway uses up its number and the
  // next one does not overwrite its files.
  segment_events_ += 1;
  const std::string base = "event-" + std::to_string(segment_events_);

  event["images"] = json::array();
  for (std::size_t c = 0; c < item.images.size(); ++c) {
    const std::string name = base + "-cam-" + std::to_string(c + 1) + ".png";
    write_report_png(file_path(name), item.images[c]);
    event["images"].push_back(name);
  }

  // ADMIN_MOTION items get no derived pictures and leave the remembered images and calibrations
  // unchanged.
  if (text_or_empty(event, "status") != "ADMIN_MOTION") {
    const json result = event.contains("result") ? event["result"] : json::object();
    const std::string status = text_or_empty(result, "status");
    const std::string reason = text_or_empty(result, "reason");
    const bool three = item.images.size() == 3;

    // The order of the tests matters: result is const, and reading a missing key of a const json
    // with [] is undefined, so contains has to come before each lookup.
    if (three && result.is_object() && result.contains("dart_3d") &&
        result["dart_3d"].is_object() && result["dart_3d"].contains("overlay") &&
        (status == "DART_CANDIDATE" || reason == "DART_3D_TIP_ABOVE_BOARD" ||
         reason == "SINGLE_VIEW_TIP_INSIDE_CHANGE")) {
      const cv::Mat overlay = draw_dart_3d_overlay(item.images, result);
      const std::string name = base + "-3d.jpg";
      if (orv::runtime::write_image_file(file_path(name), overlay,
                                         {cv::IMWRITE_JPEG_QUALITY, 85})) {
        segment_bytes_ += file_size(file_path(name));
        event["image_3d"] = name;
        write_latest_3d_rgb(run_->root_folder, overlay);
      }
    }

    if (result.is_object() && result.contains("calibrations") &&
        result["calibrations"].is_array() && result["calibrations"].size() == 3) {
      // Stored before the pictures are drawn, so this event already uses its own calibrations, and
      // kept for later events that bring none.
      last_calibrations_ = result["calibrations"];
    }

    if (three && run_->disk_limit_bytes >= 67108864) {
      // Calibrations come from the latest event that had three, and before that from the start
      // metadata. The previous and baseline images are still those of earlier events here.
      PictureInputs inputs{previous_images_, baseline_images_, run_->references,
                           last_calibrations_.is_array() && last_calibrations_.size() == 3
                               ? last_calibrations_
                               : run_->start_metadata.value("calibrations", json()),
                           ring_radii_from(run_->start_metadata), previous_panels_};
      try {
        const std::string name = base + "-view.jpg";
        if (orv::runtime::write_image_file(file_path(name),
                                           draw_event_view(inputs, item.images, result),
                                           {cv::IMWRITE_JPEG_QUALITY, 82})) {
          segment_bytes_ += file_size(file_path(name));
          event["image_view"] = name;
        }
      } catch (...) {
        // the view is optional
      }
      if (status == "DART_CANDIDATE" ||
          (result.is_object() && result.contains("unresolved_entry"))) {
        json dump = json::object();
        try {
          // Each picture is written as soon as it is drawn.
          draw_dump_images(inputs, item.images, result,
                           [&](const std::string& suffix, const cv::Mat& picture) {
                             const std::string name = base + "-" + suffix + ".jpg";
                             if (orv::runtime::write_image_file(file_path(name), picture,
                                                                {cv::IMWRITE_JPEG_QUALITY, 85})) {
                               segment_bytes_ += file_size(file_path(name));
                               dump[suffix] = name;
                             }
                           });
          // Reached only when the drawing did not throw, so the event lists the dump pictures only
          // after the whole set was attempted. Those that could not be saved are missing from the
          // list.
          if (!dump.empty()) event["dump_images"] = dump;
        } catch (...) {
          // the dump images are optional
        }
      }
    }

    // Must follow the drawing: done earlier, the event would be compared with itself and show no
    // change. The three statuses listed also make these images the new baseline.
    remember_images(item.images,
                    status == "EMPTY_RESET" || status == "BACKGROUND_REFRESH" || status == "RECOVERY_RESUMED");
  }
  // Everything drawn: the event's pictures go before its motion frames are written.
  item.images.clear();

  event["motion_frames"] = json::array();
  // The sample index becomes part of the file name, and is_report_file_name accepts 0 to 5, so an
  // item may hold at most six samples for its folder to stay recognisable.
  for (std::size_t m = 0; m < item.motion.size(); ++m) {
    const MotionSample& sample = item.motion[m];
    json names = json::array();
    for (int c = 0; c < 3; ++c) {
      const std::string name =
          base + "-motion-" + std::to_string(m) + "-cam-" + std::to_string(c + 1) + ".png";
      write_report_png(file_path(name), sample.images[static_cast<std::size_t>(c)]);
      names.push_back(name);
    }
    event["motion_frames"].push_back({{"capture_times", sample.capture_times},
                                      {"hand_confirmed", sample.hand_confirmed},
                                      {"hand_seen", sample.hand_seen},
                                      {"image_space", "RECTIFIED_REDUCED_CAPTURE"},
                                      {"images", names},
                                      {"sequences", sample.sequences}});
  }

  event["utc_unix_ms_written"] = unix_ms_now();
  // These may come from an earlier event when this one brought no calibrations of its own.
  event["calibrations"] = last_calibrations_;
  // Written last, when the names of the saved pictures are known. If a required write threw before
  // this point, the event has no JSON file.
  write_report_json(file_path(base + ".json"), event);
}

}  // namespace orv::reports
