#pragma once

#include <QString>

// What an ffmpeg or ffprobe error line says about the camera's answer, and the Vietnamese text
// the operator reads for it. The stream test, the recording service and the application decide
// on the same rules; the tool's own words go to the log only.
//
// A status counts only as the status of an HTTP or RTSP reply, the way ffmpeg reports one
// ("method DESCRIBE failed: 401 Unauthorized", "Server returned 404 Not Found", "HTTP error 401",
// "RTSP/1.0 404"), never as a number that is part of a path ("/Streaming/Channels/401"), a port
// (":4010") or anything else on the line. Pass lines through the password mask first, so that a
// password cannot decide either.
namespace korvessa::streams {

// True when the masked line reports a reply with this status code.
bool has_reply_status(const QString& masked_line, int code);
// The camera refused the account: "Unauthorized", or a 401 reply.
bool is_auth_failure(const QString& masked_line);
// The camera has no such stream: "Not Found", or a 404 reply.
bool is_not_found(const QString& masked_line);

// Why a stream failed, as far as one error line tells.
enum class StreamFailure {
  other,            // a line that names none of the causes below
  account_refused,  // a 401 reply: wrong user name or password
  no_such_stream,   // a 404 reply: wrong stream path
  refused,          // the camera refused the connection (nothing listens on that port)
  timed_out,        // no answer within the time-out
  unreachable,      // no route to the camera
  unresolved,       // the camera's name does not resolve (no such name, or no answer from DNS)
  bad_answer,       // the camera answered with something that is no stream
  udp_only,         // the camera sends its RTSP media over UDP only and refuses TCP
  closed,           // the camera closed the connection
  read_failed,      // an I/O error on the way from the camera
  write_failed,     // an I/O error writing the recording
  read_only_disk,   // the recording's disk takes no writes (mounted read-only)
  disk_full,        // no room left on the recording's disk
};

// The cause one masked ffmpeg/ffprobe error line names.
StreamFailure failure_of(const QString& masked_line);

// The Vietnamese text for a failure of the stream at `url`, short enough for an alert (at most 80
// characters). A refused connection names the port of the address's scheme (RTSP, or HTTP for
// picture streams over HTTP).
QString failure_text(StreamFailure failure, const QString& url);

// Why a stream stopped when its ffmpeg ended without an error line: with exit status 0 its
// input ended, that is the camera closed the connection; any other status (a signal as its
// negative) is named.
QString quiet_exit_reason(int exit_code);

// Whether `reason` is one of the texts above (a reason the recording service wrote), as opposed
// to a tool's own line.
bool is_failure_text(const QString& reason);

}  // namespace korvessa::streams
