// The ffmpeg command line of a recording job: stream copy into clock-aligned Matroska segment
// files in the catalogue's tree, with the length the segment plan gives.
#include "recorder/ffmpeg_args.h"

#include <cstdint>

#include "core/media/recordings.h"
#include "core/media/streams.h"
#include "recorder/pacing.h"

namespace korvessa::recorder {

QStringList recorder_argv(const RecorderArgs& a) {
  const QString pattern = recordings::segment_pattern(a.root, a.camera, a.tier);
  QStringList argv{QStringLiteral("ffmpeg"),   QStringLiteral("-nostdin"),
                   QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                   QStringLiteral("error"),    QStringLiteral("-progress"),
                   QStringLiteral("pipe:1"),   QStringLiteral("-stats_period"),
                   QStringLiteral("5")};
  const QString timeout_us = QString::number(std::int64_t{INPUT_TIMEOUT} * 1000000);
  if (a.url.startsWith(QStringLiteral("rtsp://"))) {
    // Media over TCP; a socket time-out (microseconds) so a dead camera ends the process.
    argv << QStringLiteral("-rtsp_transport") << QStringLiteral("tcp") << QStringLiteral("-timeout")
         << timeout_us;
    // The session's times as the camera stamps them, from its first packet on. Otherwise ffmpeg
    // moves them to start at the first picture that has a time, which with B-frames is not the
    // key frame that opens the session (that one comes without, see below), while the decoding
    // times it makes up for the session's first packets count from the key frame: the two
    // disagree by a few pictures, and ffmpeg then "mends" the first B-frames into pictures that
    // share one time. Every file's times are set back to begin at zero all the same.
    argv << QStringLiteral("-copyts");
  } else if (a.url.startsWith(QStringLiteral("http://")) || a.url.startsWith(QStringLiteral("https://"))) {
    // An I/O time-out, so a camera that keeps the connection open but sends nothing ends the
    // process, which then finishes its file; without it the read waits for ever and even SIGINT
    // is not noticed until the read returns.
    argv << QStringLiteral("-rw_timeout") << timeout_us;
  }
  if (streams::stamped_on_arrival(a.url)) {
    // Pictures without timestamps: stamped by the clock, so a file holds the time it covers.
    argv << QStringLiteral("-use_wallclock_as_timestamps") << QStringLiteral("1");
  }
  argv << QStringLiteral("-fflags") << QStringLiteral("+genpts") << QStringLiteral("-i") << a.url
       << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-map")
       << QStringLiteral("0:a:0?") << QStringLiteral("-c") << QStringLiteral("copy")
       // The first picture of every RTSP session (its key frame) comes without a timestamp:
       // ffmpeg's parser cannot give it one, +genpts or not. Without B-frames the muxer takes its
       // decoding time for it; with B-frames it cannot, and the Matroska muxer ends the whole
       // process on it ("Can't write packet with unknown timestamp"). Such a packet is given its
       // decoding time as its presentation time (valid whatever the stream, and what the muxer
       // does itself without B-frames; with the camera's own times kept, that decoding time
       // lies before every picture the key frame opens, so it keeps its place in display
       // order), so every file of a new connection begins on that key frame; every other packet
       // passes untouched. The commas are escaped, as a bare one would separate two filters.
       << QStringLiteral("-bsf:v") << QStringLiteral(R"(setts=pts=if(eq(PTS\,NOPTS)\,DTS\,PTS))")
       << QStringLiteral("-f") << QStringLiteral("segment");
  argv << QStringLiteral("-segment_time") << QString::number(a.segment_seconds)
       << QStringLiteral("-segment_atclocktime") << QStringLiteral("1");
  argv << QStringLiteral("-reset_timestamps") << QStringLiteral("1") << QStringLiteral("-strftime")
       << QStringLiteral("1") << QStringLiteral("-segment_format") << QStringLiteral("matroska")
       // flush_packets: without it the Matroska muxer inside the segment muxer keeps the whole
       // file in memory until the file ends: an ffmpeg killed, crashed or cut off by a power loss
       // would leave an empty file in place of up to a whole segment. Flushed, its packets are on
       // disk and the repair at the next start can make the file whole.
       // avoid_negative_ts: a file begun at a cut starts at its key frame, set to zero; in an open
       // picture group (as H.265 cameras with B-frames send) the pictures sent next show before
       // it, below zero, where Matroska can hold no time (they are read back without any, which
       // a cut of the file cannot write and stops on). Named here, the file is moved by
       // its first decoding time instead of its first presentation time, which puts every
       // picture at zero or after, in order. Without B-frames the two are the same and nothing
       // moves; with B-frames in closed groups the first picture lands a picture or two after
       // zero, the camera's own reordering delay.
       << QStringLiteral("-segment_format_options")
       << QStringLiteral("flush_packets=1:avoid_negative_ts=make_non_negative")
       << pattern;
  return argv;
}

}  // namespace korvessa::recorder
