#include "core/media/exporter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <QFile>
#include <charconv>
#include <cctype>
#include <cstdlib>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/numfmt.h"
#include "core/base/process.h"
#include "core/media/mkv_tracks.h"
#include "core/media/recording_input.h"

namespace korvessa::exporting {

namespace {

constexpr double PROBE_TIMEOUT_SECONDS = 30;
constexpr double GIB = 1073741824.0;
// A file's pictures may end this much before its stretch does (names and lengths rounded)
// without its being cut short.
constexpr double CUT_SHORT_SECONDS = 0.5;

const log::Logger& logger() {
  static const auto& l = log::get_logger("korvessa.export");
  return l;
}

// Standard output of an ffprobe query; its exit status is not looked at (an unreadable file
// simply answers nothing, and so does one whose answer passed the output cap).
std::string ffprobe(const std::vector<std::string>& args, const QString& path) {
  std::vector<std::string> argv{"ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto input = media::recording_input(path);
  argv.insert(argv.end(), input.begin(), input.end());
  process::RunResult r = process::run(argv, PROBE_TIMEOUT_SECONDS);
  if (r.status.kind == process::ExitKind::launch_failed) {
    throw process::SpawnError("ffprobe: " + std::string(r.not_found ? "không tìm thấy chương trình"
                                                                     : "không chạy được"),
                              r.launch_error, r.not_found);
  }
  if (r.timed_out()) {
    throw ExportError(QStringLiteral("ffprobe không trả lời sau 30 giây: %1").arg(path));
  }
  if (r.status.kind == process::ExitKind::too_much_output) return {};  // a cut answer is none
  return r.out;
}

// Removes a flat folder and everything in it, ignoring every error.
void remove_folder(const QString& dir) {
  const std::string bytes = fileio::path_bytes(dir);
  if (DIR* d = ::opendir(bytes.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      if (::unlinkat(::dirfd(d), e->d_name, 0) != 0 && errno == EISDIR) {
        ::unlinkat(::dirfd(d), e->d_name, AT_REMOVEDIR);
      }
    }
    ::closedir(d);
  }
  ::rmdir(bytes.c_str());
}

}  // namespace

// ---- Errors -----------------------------------------------------------------------------------

ExportError::ExportError(const QString& message) : std::runtime_error(message.toStdString()) {}
Cancelled::Cancelled() : ExportError(QString()) {}

// ---- Pure helpers -----------------------------------------------------------------------------

std::string join_list(const std::vector<JoinEntry>& entries) {
  std::string out;
  for (const JoinEntry& e : entries) {
    out += media::concat_entry(e.path);
    if (e.inpoint) out += "inpoint " + numfmt::fixed(*e.inpoint, 3) + "\n";
    if (e.outpoint) out += "outpoint " + numfmt::fixed(*e.outpoint, 3) + "\n";
  }
  return out;
}

std::optional<double> progress_seconds(std::string_view line) {
  constexpr std::string_view key = "out_time_us=";
  if (line.substr(0, key.size()) != key) return std::nullopt;
  std::string_view value = line.substr(key.size());
  if (const auto eq = value.find('='); eq != std::string_view::npos) value = value.substr(0, eq);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
  long long us = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), us);
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
  return static_cast<double>(us) / 1000000.0;
}

QString failure_message(const std::vector<std::string>& error_lines, int exit_status) {
  std::string tail;
  const std::size_t from = error_lines.size() > 5 ? error_lines.size() - 5 : 0;
  for (std::size_t i = from; i < error_lines.size(); ++i) tail += error_lines[i];
  const QString text = QString::fromUtf8(tail).trimmed();
  if (!text.isEmpty()) return text;
  return QStringLiteral("ffmpeg lỗi (mã %1)").arg(exit_status);
}

QString shown_failure(int exit_status) {
  return QStringLiteral("ffmpeg không ghi được file xuất (mã %1) – chi tiết trong nhật ký").arg(exit_status);
}

bool mp4_holds_audio(const QString& codec) {
  return codec == u"aac" || codec == u"mp3" || codec == u"opus" || codec == u"ac3" || codec == u"eac3";
}

const std::vector<std::string>& aac_audio_args() {
  static const std::vector<std::string> args{"-c:a", "aac", "-b:a", "64k", "-ar", "16000", "-ac", "1"};
  return args;
}

QString drawtext(std::int64_t epoch, int height) {
  const int size = std::max(16, height / 26);
  const QString time = QStringLiteral("%{pts\\:localtime\\:") + QString::number(epoch) +
                       QStringLiteral("\\:%d/%m/%Y %H\\\\\\:%M\\\\\\:%S}");
  return QStringLiteral("drawtext=fontfile=") + QString::fromUtf8(FONT) + QStringLiteral(":text='") +
         time + QStringLiteral("':x=") + QString::number(size / 2) + QStringLiteral(":y=") +
         QString::number(size / 2) + QStringLiteral(":fontsize=") + QString::number(size) +
         QStringLiteral(":fontcolor=white:box=1:boxcolor=black@0.55:boxborderw=6");
}

// ---- Probes -----------------------------------------------------------------------------------

VideoInfo probe_video(const QString& path) {
  // Recordings are Matroska files whose header names the codec and size; ffprobe is asked only
  // about other files and codecs this table does not know.
  if (const auto track = mkv::first_video_track(path)) {
    static const std::pair<std::string_view, const char*> names[] = {
        {"V_MPEG4/ISO/AVC", "h264"}, {"V_MPEGH/ISO/HEVC", "hevc"}, {"V_MJPEG", "mjpeg"}};
    for (const auto& [id, name] : names) {
      if (track->codec_id == id) return VideoInfo{QString::fromLatin1(name), track->width, track->height};
    }
  }
  // One query gives all three, so a file is asked once however the grouping uses it. ffprobe
  // prints the fields in its own order; the keys tell them apart.
  const std::string out = ffprobe({"-select_streams", "v:0", "-show_entries",
                                   "stream=codec_name,width,height", "-of", "default=nw=1"},
                                  path);
  VideoInfo info;
  for (const QString& line : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts)) {
    const QString key = line.section(u'=', 0, 0).trimmed();
    const QString value = line.section(u'=', 1).trimmed();
    if (key == u"codec_name") info.codec = value;
    else if (key == u"width") info.width = value.toInt();
    else if (key == u"height") info.height = value.toInt();
  }
  return info;
}

QString codec(const QString& path) {
  return QString::fromUtf8(ffprobe({"-select_streams", "v:0", "-show_entries", "stream=codec_name",
                                    "-of", "csv=p=0"},
                                   path))
      .trimmed();
}

std::pair<int, int> video_size(const QString& path) {
  const QStringList f = QString::fromUtf8(ffprobe({"-select_streams", "v:0", "-show_entries",
                                                   "stream=width,height", "-of", "csv=p=0"},
                                                  path))
                            .trimmed()
                            .split(u',');
  bool ok_w = false, ok_h = false;
  const int w = f.size() >= 2 ? f[0].trimmed().toInt(&ok_w) : 0;
  const int h = f.size() >= 2 ? f[1].trimmed().toInt(&ok_h) : 0;
  if (!ok_w || !ok_h) return {1920, 1080};
  return {w, h};
}

bool has_audio(const QString& path) {
  return ffprobe({"-select_streams", "a", "-show_entries", "stream=codec_type", "-of", "csv=p=0"},
                 path)
             .find("audio") != std::string::npos;
}

std::optional<double> first_keyframe(const QString& path) {
  if (const auto block = mkv::first_video_block(path); block && block->key) return block->seconds;
  // The first file of a connection starts on whatever picture came first; its first key frame
  // follows within the camera's key frame interval.
  const std::string out = ffprobe({"-select_streams", "v:0", "-read_intervals", "%+30", "-show_entries",
                                   "packet=pts_time,flags", "-of", "csv=p=0"},
                                  path);
  for (const QString& line : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts)) {
    const QString flags = line.section(u',', 1, 1).trimmed();
    if (!flags.startsWith(u'K')) continue;
    bool ok = false;
    const double t = line.section(u',', 0, 0).trimmed().toDouble(&ok);
    if (ok && std::isfinite(t)) return t;
    return std::nullopt;
  }
  return std::nullopt;
}

QString audio_codec(const QString& path) {
  if (const auto id = mkv::first_audio_codec(path)) {
    if (id->empty()) return {};
    static const std::pair<std::string_view, const char*> names[] = {
        {"A_AAC", "aac"}, {"A_MPEG/L3", "mp3"}, {"A_OPUS", "opus"}, {"A_AC3", "ac3"}, {"A_EAC3", "eac3"}};
    for (const auto& [name, codec] : names) {
      // "A_AAC" also stands before a profile ("A_AAC/MPEG4/LC").
      if (*id == name || (name == "A_AAC" && id->rfind("A_AAC/", 0) == 0)) return QString::fromLatin1(codec);
    }
    // G.711 is "A_MS/ACM" with its format inside the codec's private data: ffprobe tells.
  }
  const std::string out =
      ffprobe({"-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "default=nw=1"}, path);
  for (const QString& line : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts)) {
    if (line.section(u'=', 0, 0).trimmed() == u"codec_name") return line.section(u'=', 1).trimmed();
  }
  return {};
}

Readable readable(const QString& path, const std::function<bool()>& cancel) {
  Readable r;
  if (mkv::first_video_track(path)) {
    try {
      r.end = mkv::pictures_end(path, mkv::WalkBounds{cancel});
    } catch (const mkv::WalkCancelled&) {
      throw Cancelled();
    }
  } else if (probe_video(path).codec.isEmpty()) {
    return r;  // no Matroska recording, and nothing ffprobe reads a picture from
  }
  r.pictures = true;
  if (const auto block = mkv::first_video_block(path); block && block->seconds >= 0) r.first_picture = block->seconds;
  r.first_key = first_keyframe(path);
  return r;
}

std::vector<Piece> readable_pieces(const std::vector<Piece>& pieces, std::map<QString, Readable>& files,
                                   const std::function<bool()>& cancel) {
  std::vector<Piece> out;
  for (Piece p : pieces) {
    auto f = files.find(p.path);
    if (f == files.end()) {
      if (cancel && cancel()) throw Cancelled();
      f = files.emplace(p.path, readable(p.path, cancel)).first;
    }
    const Readable& r = f->second;
    if (!r.pictures) continue;
    // Whole milliseconds, the start rounded up and the end down: the join list's three decimals
    // must land neither before the first key frame nor past the last picture.
    const double placed = r.first_picture + p.offset;
    double from = placed, to = placed + p.duration;
    if (r.first_key) from = std::max(from, std::ceil(*r.first_key * 1000 - 1e-6) / 1000);
    if (r.end) to = std::min(to, std::floor(*r.end * 1000 + 1e-6) / 1000);
    if (from >= to) continue;
    const double share = p.duration > 0 ? (to - from) / p.duration : 1.0;
    p.start += std::chrono::duration_cast<LocalTime::duration>(std::chrono::duration<double>(from - placed));
    p.offset = from;
    p.duration = to - from;
    p.size = static_cast<std::int64_t>(static_cast<double>(p.size) * share);
    out.push_back(p);
  }
  return out;
}

std::vector<Piece> readable_pieces(const std::vector<Piece>& pieces) {
  std::map<QString, Readable> files;
  return readable_pieces(pieces, files);
}

Holes count_holes(const std::vector<Piece>& planned, const std::vector<Piece>& kept,
                  const std::set<QString>& damaged) {
  Holes h;
  if (planned.empty()) return h;
  using Span = std::pair<LocalTime, LocalTime>;
  std::vector<Span> have;
  for (const Piece& k : kept) {
    if (k.duration > 0) have.emplace_back(k.start, k.end());
  }
  std::sort(have.begin(), have.end());
  std::vector<Span> merged;
  for (const Span& s : have) {
    if (!merged.empty() && s.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, s.second);
    } else {
      merged.push_back(s);
    }
  }
  LocalTime from = planned.front().start, until = planned.front().end();
  std::vector<Span> bad;
  for (const Piece& p : planned) {
    from = std::min(from, p.start);
    until = std::max(until, p.end());
    if (damaged.count(p.path)) bad.emplace_back(p.start, p.end());
  }
  auto look = [&](LocalTime a, LocalTime b, bool between) {
    const double length = wall::seconds_between(a, b);
    if (length <= HOLE_SECONDS) return;
    double in_bad = 0;
    for (const Span& d : bad) {
      const LocalTime x = std::max(a, d.first), y = std::min(b, d.second);
      if (x < y) in_bad += wall::seconds_between(x, y);
    }
    in_bad = std::min(in_bad, length);
    if (in_bad > HOLE_SECONDS) ++h.damaged;
    if (between && length - in_bad > HOLE_SECONDS) ++h.breaks;
  };
  if (merged.empty()) {
    look(from, until, false);
    return h;
  }
  look(from, merged.front().first, false);
  for (std::size_t i = 1; i < merged.size(); ++i) look(merged[i - 1].second, merged[i].first, true);
  look(merged.back().second, until, false);
  return h;
}

bool input_failed(std::string_view line, const std::vector<std::string>& inputs) {
  // ffmpeg 5 names the input ("<input>: Invalid data found when processing input"); later
  // versions say it from the demuxer ("[in#0/matroska @ …] Error during demuxing: …").
  for (const std::string& in : inputs) {
    if (!in.empty() && line.size() > in.size() + 2 && line.compare(0, in.size(), in) == 0 &&
        line.compare(in.size(), 2, ": ") == 0) {
      return true;
    }
  }
  return line.find("Error during demuxing") != std::string_view::npos;
}

// ---- The exporter -----------------------------------------------------------------------------

Exporter::Exporter(std::vector<Piece> pieces, QString code, LocalTime start, LocalTime end,
                   QString dest, bool burn_time, DestinationFs fs, Progress progress)
    : pieces_(std::move(pieces)),
      code_(std::move(code)),
      start_(start),
      end_(end),
      dest_(std::move(dest)),
      burn_(burn_time),
      fs_(std::move(fs)),
      progress_(std::move(progress)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!progress_) progress_ = [](double, const QString&) {};
  const QString type = fs_.fs_type ? fs_.fs_type(dest_) : QString();
  limit_ = (type == u"vfat" || type == u"msdos") ? fs_.fat_limit : 0;
}

Exporter::~Exporter() = default;

void Exporter::cancel() {
  cancelled_.store(true);
  if (wake_.valid()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_.get(), &one, sizeof one);
  }
}

QString Exporter::final_name(const std::vector<Piece>& group, int i, int total) const {
  return dest_ + u'/' + output_name(code_, group.front().start, group.back().end(), i, total);
}

QStringList Exporter::run() {
  if (pieces_.empty()) {
    throw ExportError(NO_RECORDINGS);
  }
  // A file that cannot be read, and the part of one before its first key frame or past its last
  // picture, is a hole like a gap between recordings: the join's points come from what each file
  // really holds, never from its name alone.
  shown_ = readable_pieces(pieces_, files_, [this] { return cancelled(); });
  if (shown_.empty()) {
    const bool damaged = std::any_of(files_.begin(), files_.end(), [](const auto& f) { return !f.second.pictures; });
    throw ExportError(damaged ? NO_PICTURE : NO_RECORDINGS);
  }
  fileio::make_folders(dest_, "tạo thư mục xuất");

  double need = 0;
  for (const Piece& p : shown_) need += static_cast<double>(p.size);
  if (burn_) need *= 1.3;
  const std::int64_t free = fs_.free_bytes(dest_);
  if (need > static_cast<double>(free)) {
    throw ExportError(QStringLiteral("Không đủ chỗ: cần khoảng %1 GB, còn trống %2 GB")
                          .arg(numfmt::qfixed(need / GIB, 1),
                               numfmt::qfixed(static_cast<double>(free) / GIB, 1)));
  }

  // A file that holds no picture, or fewer of them than its stretch asks, could not be read
  // whole; so could one in which a run stops early (stopped_in).
  kept_ = shown_;
  for (const Piece& p : pieces_) {
    const Readable& r = files_.at(p.path);
    if (!r.pictures) {
      damaged_.insert(p.path);
    } else if (r.end && r.first_picture + p.offset + p.duration - *r.end > CUT_SHORT_SECONDS) {
      damaged_.insert(p.path);
      logger().warning("Xuất %s: %s chỉ đọc được đến %s s – phần sau là chỗ trống", code_, p.path,
                       numfmt::fixed(*r.end, 1));
    }
  }

  // mkdtemp makes the folder atomically under a new name, readable only by its owner.
  std::string pattern = fileio::path_bytes(dest_ + QStringLiteral("/.korvessa-xuat-XXXXXX"));
  if (::mkdtemp(pattern.data()) == nullptr) errors::throw_errno("tạo thư mục tạm " + pattern);
  const QString tmp = QFile::decodeName(QByteArray::fromStdString(pattern));

  struct Cleanup {
    QString dir;
    ~Cleanup() { remove_folder(dir); }
  } cleanup{tmp};
  for (const auto& [path, r] : files_) {
    if (!r.pictures) logger().warning("Xuất %s: %s không đọc được hình – bỏ qua như một chỗ trống", code_, path);
  }
  logger().info("Xuất %s: %d đoạn vào %s (%s)", code_, static_cast<int>(shown_.size()), dest_,
                burn_ ? "chèn giờ" : "chép nguyên");
  try {
    burn_ ? burn_in(tmp) : copy(tmp);
  } catch (...) {
    tell_holes();
    throw;
  }
  tell_holes();
  // Every file was found damaged only while it was being written.
  if (outputs_.isEmpty()) throw ExportError(NO_PICTURE);
  return outputs_;
}

void Exporter::tell_holes() {
  const Holes h = count_holes(pieces_, kept_, damaged_);
  holes_ = h.breaks + h.damaged;
  QStringList told;
  if (h.breaks != 0) {
    told << QStringLiteral("%1: có %2 chỗ không có hình (ngắt ghi / mất kết nối) – video được nối liền")
                .arg(code_)
                .arg(h.breaks);
  }
  if (h.damaged != 0) {
    told << QStringLiteral("%1: có %2 chỗ không có hình (tệp hỏng) – video được nối liền")
                .arg(code_)
                .arg(h.damaged);
  }
  notes_ = told + notes_;
}

void Exporter::stopped_in(std::size_t index, double seconds, const QString& detail) {
  Piece& k = kept_.at(index);
  k.duration = std::clamp(seconds, 0.0, k.duration);
  damaged_.insert(k.path);
  logger().warning("Xuất %s: %s dừng đọc sau %s s của đoạn – phần sau là chỗ trống: %s", code_, k.path,
                   numfmt::fixed(k.duration, 1), detail);
}

}  // namespace korvessa::exporting
