#pragma once

#include <QString>
#include <string>
#include <vector>

// How ffmpeg and ffprobe are told to read a recording file. Left to itself, libavformat guesses a
// file's format from its bytes, and some formats open other resources: an HLS playlist or a
// concat list saved under a recording's name would have the tool read another file, a FIFO or a
// network address. A recordings disk is outside input, so every run that reads a recording names
// the demuxer its file name stands for and allows the file protocol alone; a file that is not of
// that format is refused by the tool (and so is no picture).
namespace korvessa::media {

// The libavformat demuxer a recording is read with, by its extension: "matroska" for ".mkv"
// (what the recorder writes), "mp4" for ".mp4" (also accepted in the catalogue). Anything else,
// and a name without an extension, is read as Matroska.
std::string recording_format(const QString& path);

// The input arguments of a recording, to stand in place of "-i <path>" (input options such as
// "-ss" may come before them): "-f" <format> "-protocol_whitelist" "file" "-i" "file:<path>".
// The "file:" prefix keeps a name holding a colon from choosing a protocol.
std::vector<std::string> recording_input(const QString& path);

// One entry of an ffconcat list (the "ffconcat version 1.0" header is the caller's): the file
// line, quoted, with the same format pinned for it alone, so the concat demuxer never reads a
// listed recording as another playlist. The list itself is read with recording_list_input.
std::string concat_entry(const QString& path);

// The input arguments of a concat list the program wrote: "-f" "concat" "-safe" "0"
// "-protocol_whitelist" "file" "-i" "file:<list>". Its files inherit the protocol rule.
std::vector<std::string> recording_list_input(const QString& list);

}  // namespace korvessa::media
