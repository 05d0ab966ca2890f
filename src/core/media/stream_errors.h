#pragma once

#include <QString>

// What an ffmpeg or ffprobe error line says about the camera's answer. The stream test and the
// recording service decide on the same rules.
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

// Why a stream stopped when its ffmpeg ended without an error line: with exit status 0 its
// input ended, that is the camera closed the connection; any other status (a signal as its
// negative) is named.
QString quiet_exit_reason(int exit_code);

}  // namespace korvessa::streams
