// The export with the date and time drawn into the picture.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/numfmt.h"
#include "core/media/exporter.h"
#include "core/media/hwdec.h"
#include "core/media/recording_input.h"

namespace korvessa::exporting {

namespace {

struct EncodedPart {
  QString file;
  Piece piece;
  double seconds = 0;  // of picture it holds
};

std::int64_t size_on_disk(const QString& path) {
  struct stat st{};
  if (::stat(fileio::path_bytes(path).c_str(), &st) != 0) errors::throw_errno("stat " + fileio::path_bytes(path));
  return st.st_size;
}

}  // namespace

QStringList Exporter::burn_in(const QString& tmp) {
  if (cancelled()) throw Cancelled();
  // What the files can show (`run` has cut the pieces to it): a piece without a picture would
  // fail its encoding, and with it the camera's whole export.
  const std::vector<Piece>& pieces = shown_;
  const double T = covered_seconds(pieces);

  // Every part is scaled to the size of the main recording (or of the first piece when there is
  // none), so the parts join by stream copy whatever tier each came from.
  const Piece* probe = &pieces.front();
  for (const Piece& p : pieces) {
    if (p.tier == Tier::main) {
      probe = &p;
      break;
    }
  }
  auto [w, h] = video_size(probe->path);
  w -= w % 2;
  h -= h % 2;

  // One file without sound means no part has sound: the parts must share their streams to join.
  // The operator is told only where sound is lost, when another file of the stretch has it; a
  // camera that records no sound at all exports as it records.
  bool with_sound = false, without_sound = false;
  std::set<QString> asked;
  for (const Piece& p : pieces) {
    if (!asked.insert(p.path).second) continue;
    (has_audio(p.path) ? with_sound : without_sound) = true;
    if (with_sound && without_sound) break;
  }
  const bool audio = !without_sound;
  if (with_sound && without_sound) {
    notes_ << code_ + QStringLiteral(": có đoạn không có tiếng → file xuất không kèm âm thanh");
  }

  const QString vaapi_dev = hwdec::choose().vaapi_device;
  bool use_vaapi =
      !vaapi_dev.isEmpty() && ::access(fileio::path_bytes(vaapi_dev).c_str(), F_OK) == 0;

  std::vector<EncodedPart> parts;
  double S = 0;
  const int N = static_cast<int>(pieces.size());
  for (int i = 0; i < N; ++i) {
    const Piece& p = pieces[static_cast<std::size_t>(i)];
    char file_name[32];
    std::snprintf(file_name, sizeof file_name, "p%04d.mp4", i);
    const QString part = tmp + u'/' + QString::fromLatin1(file_name);
    const auto start_s = std::chrono::floor<std::chrono::seconds>(p.start);
    const auto tod = std::chrono::hh_mm_ss(start_s - std::chrono::floor<std::chrono::days>(start_s));
    char hms[16];
    std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", int(tod.hours().count()),
                  int(tod.minutes().count()), int(tod.seconds().count()));
    const QString label = QStringLiteral("%1: đang chèn giờ (%2/%3) – %4")
                              .arg(code_)
                              .arg(i + 1)
                              .arg(N)
                              .arg(QString::fromLatin1(hms));
    const double base = T > 0 ? 95 * S / T : 0;
    const double span = T > 0 ? 95 * p.duration / T : 0;
    const auto epoch = static_cast<std::int64_t>(std::floor(wall::to_epoch(p.start)));
    const QString text = drawtext(epoch, h);
    const std::string offset = numfmt::fixed(p.offset, 3);
    const std::string duration = numfmt::fixed(p.duration, 3);
    const std::vector<std::string> input = media::recording_input(p.path);

    std::vector<std::string> audio_args;
    if (audio) {
      audio_args = {"-map", "0:a:0"};
      audio_args.insert(audio_args.end(), aac_audio_args().begin(), aac_audio_args().end());
    } else {
      audio_args = {"-an"};
    }

    RunEnd done;
    for (const bool chip : {true, false}) {
      if (chip && !use_vaapi) continue;
      std::vector<std::string> cmd;
      if (chip) {
        const QString vf = QStringLiteral("scale_vaapi=w=%1:h=%2:format=nv12,hwdownload,format=nv12,")
                               .arg(w)
                               .arg(h) +
                           text + QStringLiteral(",format=nv12,hwupload");
        cmd = {"ffmpeg", "-y", "-hwaccel", "vaapi", "-hwaccel_device",
               fileio::path_bytes(vaapi_dev), "-hwaccel_output_format", "vaapi", "-ss", offset};
        cmd.insert(cmd.end(), input.begin(), input.end());
        cmd.insert(cmd.end(), {"-t", duration, "-map", "0:v:0", "-vf", vf.toStdString(), "-c:v",
                               "h264_vaapi", "-qp", "24", "-g", "50"});
      } else {
        const QString vf = QStringLiteral("scale=%1:%2,").arg(w).arg(h) + text +
                           QStringLiteral(",format=yuv420p");
        cmd = {"ffmpeg", "-y", "-ss", offset};
        cmd.insert(cmd.end(), input.begin(), input.end());
        cmd.insert(cmd.end(), {"-t", duration, "-map", "0:v:0", "-vf", vf.toStdString(), "-c:v", "libx264",
                               "-preset", "veryfast", "-crf", "23", "-g", "50"});
      }
      cmd.insert(cmd.end(), audio_args.begin(), audio_args.end());
      cmd.insert(cmd.end(), {"-video_track_timescale", "90000", fileio::path_bytes(part)});
      try {
        done = run_ffmpeg(std::move(cmd), p.duration, base, span, label);
        break;
      } catch (const Cancelled&) {
        throw;
      } catch (const ExportError&) {
        if (!chip) throw;
        use_vaapi = false;
        notes_ << QStringLiteral("Không dùng được chip đồ họa – mã hóa bằng CPU (chậm hơn)");
      }
    }
    S += p.duration;
    // A file that stops being read (a damaged packet) ends its part early: the part keeps what
    // was written, the rest is a hole, and the next piece is encoded as always.
    if (done.stopped) {
      const double written = std::max(0.0, done.written.value_or(0));
      stopped_in(static_cast<std::size_t>(i), written, done.detail);
      if (written <= 0) continue;
    }
    parts.push_back(EncodedPart{part, p, kept_[static_cast<std::size_t>(i)].duration});
  }

  const auto gs = groups<EncodedPart>(
      parts, [](const EncodedPart& x) { return size_on_disk(x.file); }, limit_);
  const int m = static_cast<int>(gs.size());
  for (int j = 0; j < m; ++j) {
    const auto& g = gs[static_cast<std::size_t>(j)];
    std::vector<Piece> group_pieces;
    std::vector<JoinEntry> entries;
    double seconds = 0;
    for (const EncodedPart& x : g) {
      group_pieces.push_back(x.piece);
      entries.push_back(JoinEntry{x.file, std::nullopt, std::nullopt});
      seconds += x.seconds;
    }
    const QString out = final_name(group_pieces, j, m);
    const QString label = code_ + QStringLiteral(": đang ghép ") + out.mid(out.lastIndexOf(u'/') + 1);
    concat(entries, out, tmp, 0, 95 + 5.0 * j / m, 5.0 / m, label, false);
    written_seconds_ += seconds;
  }
  return outputs_;
}

}  // namespace korvessa::exporting
