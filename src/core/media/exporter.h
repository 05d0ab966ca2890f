#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/fd.h"
#include "core/media/export_plan.h"

// Writing one camera's export: its pieces (export_plan) become MP4 files in a destination folder,
// by stream copy or re-encoded with the date and time drawn in, split into numbered parts on FAT
// drives. Every ffmpeg of an export goes through one runner that turns its progress output into
// reports and honours a cancel. Child processes go through core/base/process (argument vectors,
// found on PATH).
namespace korvessa::exporting {

// An export refused or failed. what() is a complete Vietnamese sentence (UTF-8), shown to the
// operator unchanged.
class ExportError : public std::runtime_error {
 public:
  explicit ExportError(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

// The refusal of an export with no piece to write.
inline const QString NO_RECORDINGS = QStringLiteral("Không có bản ghi trong khoảng thời gian này");

// The refusal of an export whose recordings hold no picture that can be read (damaged files).
inline const QString NO_PICTURE =
    QStringLiteral("Các bản ghi trong khoảng thời gian này hỏng, không đọc được hình");

// The operator cancelled the export. A kind of ExportError: test for it first.
class Cancelled : public ExportError {
 public:
  Cancelled();
};

// A progress report: percent of this camera's export (0..100) and the label of the current step.
// Called on the thread that runs the export.
using Progress = std::function<void(double percent, const QString& text)>;

// How an exporter sees the file system of its destination. The application takes the real one
// from core/storage (removable::destination_fs); tests hand in their own.
struct DestinationFs {
  // File-system type of the mount that holds a path, which need not exist yet ("vfat", "ext4").
  std::function<QString(const QString& path)> fs_type;
  // Bytes an unprivileged user may still write on the file system that holds an existing folder.
  // Throws std::system_error when the query fails.
  std::function<std::int64_t(const QString& path)> free_bytes;
  // Largest size of one output file on a "vfat" or "msdos" destination.
  std::int64_t fat_limit = FAT_LIMIT;
};

// ---- Pure helpers (exposed for tests) ---------------------------------------------------------

// Splits `items` into runs of consecutive items: a new run starts when `key` (if given) differs
// from the previous item's, or when `limit` > 0 and the run's total size would pass it. No item
// is split; one larger than the limit forms a run of its own.
template <class T>
std::vector<std::vector<T>> groups(const std::vector<T>& items,
                                   const std::function<std::int64_t(const T&)>& size_of,
                                   std::int64_t limit,
                                   const std::function<QString(const T&)>& key = {}) {
  std::vector<std::vector<T>> out;
  std::int64_t total = 0;
  for (const T& item : items) {
    const std::int64_t size = size_of(item);
    const bool fresh = out.empty() || (key && key(out.back().back()) != key(item)) ||
                       (limit != 0 && total + size > limit);
    if (fresh) {
      out.emplace_back();
      total = 0;
    }
    out.back().push_back(item);
    total += size;
  }
  return out;
}

// One entry of a join list: a file, or the stretch [inpoint, outpoint) of it in seconds.
struct JoinEntry {
  QString path;
  std::optional<double> inpoint;
  std::optional<double> outpoint;
};

// The concat demuxer's list for `entries`: each file as media::concat_entry writes it (its path
// as "file:<path>", its format pinned), then "inpoint"/"outpoint" with three decimals when given;
// one line feed after every line.
std::string join_list(const std::vector<JoinEntry>& entries);

// Seconds of output from one line of ffmpeg's -progress output ("out_time_us=5000000"); nullopt
// for every other line and for a value that does not read (N/A).
std::optional<double> progress_seconds(std::string_view line);

// The failure text of an ffmpeg run, for the log: the last five error lines, trimmed, else
// "ffmpeg lỗi (mã <status>)". A child ended by a signal has status minus the signal number.
QString failure_message(const std::vector<std::string>& error_lines, int exit_status);
// What the operator reads of a failed ffmpeg run (ffmpeg's own text goes to the log).
QString shown_failure(int exit_status);

// The drawtext filter that draws the local date and time `epoch` + frame time in the top-left
// corner, its size following the output height.
QString drawtext(std::int64_t epoch, int height);

// ---- Probes (ffprobe, 30 s each; a probe that cannot start or times out throws) ---------------

// The first video stream of a recording file: codec as ffprobe names it ("h264", "hevc") and
// size. Empty codec and 0 x 0 when ffprobe answers nothing readable.
struct VideoInfo {
  QString codec;
  int width = 0;
  int height = 0;
  bool operator==(const VideoInfo&) const = default;
};
VideoInfo probe_video(const QString& path);
// The codec of the first video stream; empty when ffprobe prints nothing.
QString codec(const QString& path);
// Width and height of the first video stream; 1920 x 1080 when the answer does not read.
std::pair<int, int> video_size(const QString& path);
// True when the file has an audio stream.
bool has_audio(const QString& path);
// The time in seconds of the first key frame of the first video stream, where a stream-copy
// stretch of the file can begin: the concat demuxer cannot start a file before it (its seek
// fails, and with it the whole join), and the pictures before it cannot be shown. Read from the
// Matroska header when the file begins on a key frame, as recordings do; otherwise ffprobe
// reads the first 30 seconds. nullopt when no key frame lies there or the answer does not read.
std::optional<double> first_keyframe(const QString& path);
// The codec of the first audio stream as ffprobe names it ("aac", "pcm_alaw"); empty when the
// file has none. Read from the Matroska header, else asked of ffprobe.
QString audio_codec(const QString& path);

// What of a recording file can be shown, on its own timeline. A file that cannot be read or
// holds no video (no Matroska file with a video track, and nothing ffprobe reads a video stream
// from) has no pictures. `first_picture`: the time of its first video block, the moment its name
// stands for (the recorder names a file by its first packet; the sound's encoder delay may put
// the first picture a little after 0); 0 when the header does not tell. `first_key`:
// first_keyframe. `end`: where its pictures end (mkv::pictures_end: the recorded length, or the
// last whole picture of a file cut short); nullopt when the file does not tell.
struct Readable {
  bool pictures = false;
  double first_picture = 0;
  std::optional<double> first_key;
  std::optional<double> end;
};
// `cancel` is asked during the walk over its clusters: true throws Cancelled.
Readable readable(const QString& path, const std::function<bool()>& cancel = {});

// The pieces as far as their files can be shown: a piece of a file without pictures is left out;
// each other is placed on its file's timeline from the file's first picture (its offset counted
// from there), begins no earlier than the first key frame and ends no later than the pictures
// do; one left with nothing is left out. Start, offset, duration and size follow.
// Each distinct file is asked once (into `files`, which may already hold answers). `cancel` is
// asked between files and inside each: true throws Cancelled.
std::vector<Piece> readable_pieces(const std::vector<Piece>& pieces, std::map<QString, Readable>& files,
                                   const std::function<bool()>& cancel = {});
std::vector<Piece> readable_pieces(const std::vector<Piece>& pieces);

// The stretches without pictures of an export, told by cause. `planned`: the pieces asked for,
// sorted by start; `kept`: what of them the output holds (a piece of duration 0 holds nothing);
// `damaged`: the files that could not be read whole. Every stretch of more than HOLE_SECONDS
// that the output lacks is looked at: where more than HOLE_SECONDS of it lay in damaged files it
// is a damaged hole, wherever it lies (the stretch's first and last file too); between two kept
// stretches, where more than HOLE_SECONDS of it is not in a damaged file (a gap between
// recordings, the pictures before a connection's first key frame), it is a recording break.
inline constexpr double HOLE_SECONDS = 2.0;
struct Holes {
  int breaks = 0;
  int damaged = 0;
  bool operator==(const Holes&) const = default;
};
Holes count_holes(const std::vector<Piece>& planned, const std::vector<Piece>& kept,
                  const std::set<QString>& damaged);

// Whether an error line of ffmpeg says that one of `inputs` (the arguments after "-i") ended on
// an error: ffmpeg then stops reading it, ends the run as if the input were over and exits 0.
bool input_failed(std::string_view line, const std::vector<std::string>& inputs);

// ---- Sound in an MP4 output ----------------------------------------------------------------------

// Whether MP4 holds sound of `codec` (ffprobe's name) as it is: AAC, MP3, Opus, AC-3. G.711
// (pcm_alaw, pcm_mulaw), the default of many cameras, and every codec not named here are not
// copied but re-encoded.
bool mp4_holds_audio(const QString& codec);
// The encoder options of the sound of every re-encoded export: AAC 64 kbit/s, 16 kHz, mono.
const std::vector<std::string>& aac_audio_args();

// ---- The exporter -----------------------------------------------------------------------------

// Exports one camera's pieces. Made for one export, run once, then dropped.
//
// Threads: `run` and everything it calls (progress included) run on the caller's thread, the
// export thread; `cancel` may come from any thread at any time. `outputs` and `notes` grow while
// `run` works; read them after it has returned or thrown.
class Exporter {
 public:
  // Stores and decides; creates nothing on disk. The file-size limit is `fs.fat_limit` when
  // `fs.fs_type(dest)` is "vfat" or "msdos", else 0 (none).
  Exporter(std::vector<Piece> pieces, QString code, LocalTime start, LocalTime end, QString dest,
           bool burn_time, DestinationFs fs, Progress progress = {});
  ~Exporter();
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  // Stops the export: no further ffmpeg starts, a running one is terminated, and `run` throws
  // Cancelled. Never undone. Thread-safe; harmless before or after `run`.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

  // Runs the whole export and returns `outputs`. What of the pieces cannot be shown (readable_pieces),
  // and the rest of a file in which a run stops early, is a hole like a gap between recordings:
  // the rest is written and `holes` counts it by cause. Throws
  // ExportError (no recordings, NO_PICTURE when none of them can be shown, not enough space, an
  // ffmpeg failure) or Cancelled; OS errors (std::system_error) and a tool that cannot
  // start (process::SpawnError) pass through. Intermediate files live in a private temporary
  // folder ".korvessa-xuat-XXXXXX" inside the destination, removed whatever happens; finished
  // outputs stay in the destination and in `outputs`.
  QStringList run();

  const std::vector<Piece>& pieces() const { return pieces_; }
  const QString& code() const { return code_; }
  LocalTime start() const { return start_; }
  LocalTime end() const { return end_; }
  const QString& dest() const { return dest_; }
  bool burn() const { return burn_; }
  // Largest size of one output file in bytes; 0 = no limit.
  std::int64_t limit() const { return limit_; }
  // Finished output files, in order.
  const QStringList& outputs() const { return outputs_; }
  // Remarks for the operator (holes, sub-only stretches, missing sound, encoder fall-back).
  const QStringList& notes() const { return notes_; }
  // Stretches without pictures (count_holes: gaps between recordings, files that cannot be read
  // whole); known once `run` has begun writing, and final once it has returned or thrown.
  int holes() const { return holes_; }
  // Seconds of picture in the finished outputs.
  double written_seconds() const { return written_seconds_; }

  // The full path of output file `i` of `total` for `group`: named by the group's first start
  // and last end.
  QString final_name(const std::vector<Piece>& group, int i, int total) const;

 private:
  // How an ffmpeg run that exited 0 ended: the seconds of output it wrote (its last progress
  // time, nullopt when it reported none), and whether it stopped before the end of what it was
  // given (an input that ended on an error, or clearly less written than the `total` asked).
  struct RunEnd {
    std::optional<double> written;
    bool stopped = false;
    QString detail;  // ffmpeg's last error lines, for the log
  };
  // The ffmpeg runner: adds the quiet and progress options after argv[0], reports progress from
  // base to base + span as `total` seconds of output get written, throws Cancelled or ExportError
  // (a failed exit status).
  RunEnd run_ffmpeg(std::vector<std::string> cmd, double total, double base, double span,
                    const QString& label);
  // Joins `files` by stream copy into `working`, a file in `tmp`; with `encode_audio` the sound
  // is re-encoded to AAC.
  RunEnd join(const std::vector<JoinEntry>& files, const QString& working, const QString& tmp,
              double total, double base, double span, const QString& label, bool copy_tag,
              bool encode_audio);
  // Renames a finished `working` file to `out` and appends `out` to the outputs.
  void place(const QString& working, const QString& out);
  // Joins `files` into `out` (working file in `tmp`, then placed).
  void concat(const std::vector<JoinEntry>& files, const QString& out, const QString& tmp,
              double total, double base, double span, const QString& label, bool copy_tag,
              bool encode_audio = false);
  // Notes that a run stopped early in shown piece `index` after `seconds` of it: the rest of it
  // is not in the output and its file was not read whole.
  void stopped_in(std::size_t index, double seconds, const QString& detail);
  // The two writing paths.
  QStringList copy(const QString& tmp);
  void copy_group(std::size_t first, std::size_t count, const QString& out, const QString& tmp,
                  double base, double span, const QString& label, bool copy_tag, bool encode_audio);
  QStringList burn_in(const QString& tmp);
  // Counts the holes of what is kept so far and notes them by cause.
  void tell_holes();

  std::vector<Piece> pieces_;
  // What `run` writes: the pieces as far as they can be shown, and what each file showed.
  std::vector<Piece> shown_;
  std::map<QString, Readable> files_;
  // What the outputs hold of each shown piece (the same order; cut where a run stopped early),
  // and the files that could not be read whole.
  std::vector<Piece> kept_;
  std::set<QString> damaged_;
  QString code_;
  LocalTime start_;
  LocalTime end_;
  QString dest_;
  bool burn_ = false;
  DestinationFs fs_;
  Progress progress_;
  std::int64_t limit_ = 0;
  QStringList outputs_;
  QStringList notes_;
  int holes_ = 0;
  double written_seconds_ = 0;

  std::atomic<bool> cancelled_{false};
  // Written by `cancel` to wake the runner out of its wait at once (an eventfd).
  UniqueFd wake_;
};

}  // namespace korvessa::exporting
