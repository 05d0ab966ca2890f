#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <future>
#include <ostream>

#include "core/base/fd.h"
#include "core/base/jsonio.h"
#include "core/base/process.h"
#include "core/media/probe.h"
#include "core/media/stream_errors.h"
#include "support/loopback.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

// Readable QStrings in failure messages (internal linkage: no clash with other test files).
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using korvessa::probe::fps_of;
using korvessa::probe::probe;
using korvessa::probe::ProbeResult;
using korvessa::testing::CameraAuth;
using korvessa::testing::PathPrepend;
using korvessa::testing::TestCamera;
using korvessa::testing::write_script;

namespace {

const QString AUTH = QStringLiteral(
    "Sai tài khoản hoặc mật khẩu (401). Nhập sai nhiều lần camera sẽ tạm khóa khoảng 30 phút.");
const QString NOT_FOUND = QStringLiteral("Sai đường dẫn luồng (404) – thử chọn hãng khác hoặc ONVIF.");
const QString REFUSED =
    QStringLiteral("Camera từ chối kết nối – kiểm tra cổng RTSP và đã bật RTSP chưa.");
const QString NO_VIDEO = QStringLiteral("Kết nối được nhưng không có hình.");
const QString TIMED_OUT = QStringLiteral("Hết thời gian chờ – kiểm tra IP, cổng và mạng.");

// A TCP port on 127.0.0.1 that takes connections (the kernel completes them in the backlog) and
// never says a word: a camera that hangs after accepting.
class SilentServer {
 public:
  SilentServer() : fd_(korvessa::testing::listen_on_loopback(16, port_, "silent server")) {}
  int port() const { return port_; }

 private:
  int port_ = 0;
  korvessa::UniqueFd fd_;
};

// Whether something listens on 127.0.0.1:port.
bool port_in_use(int port) {
  korvessa::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// PATH is exactly one folder for the lifetime of the object.
class PathOnly {
 public:
  explicit PathOnly(const QString& dir) : old_(qgetenv("PATH")) { qputenv("PATH", dir.toLocal8Bit()); }
  ~PathOnly() { qputenv("PATH", old_); }

 private:
  QByteArray old_;
};

// A fake ffprobe first on PATH that records its arguments (one per line) and answers with the
// contents of the files "out" and "err" and the exit status in "code".
class FakeProbe : public ::testing::Test {
 protected:
  FakeProbe() : path_(dir_.path()) {
    write_script(dir_.path(), "ffprobe",
                 "#!/bin/sh\n"
                 "d=$(dirname \"$0\")\n"
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args\"\n"
                 "[ -f \"$d/out\" ] && cat \"$d/out\"\n"
                 "[ -f \"$d/err\" ] && cat \"$d/err\" >&2\n"
                 "[ -f \"$d/crash\" ] && kill -SEGV $$\n"
                 "exit $(cat \"$d/code\" 2>/dev/null || echo 0)\n");
  }
  void answer(const std::string& out, const std::string& err, int code) {
    put("out", out);
    put("err", err);
    put("code", std::to_string(code));
  }
  void put(const QString& name, const std::string& text) {
    QFile f(dir_.path() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  // The recorded arguments; empty when the fake did not run.
  QStringList args() {
    QFile f(dir_.path() + "/args");
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList l = QString::fromUtf8(f.readAll()).split('\n');
    l.removeLast();
    QFile::remove(f.fileName());
    return l;
  }

  QTemporaryDir dir_;
  PathPrepend path_;
};

}  // namespace

TEST_F(FakeProbe, ArgumentsPutTheAddressAfterDashI) {
  const QStringList fixed = {"-v", "error", "-print_format", "json", "-show_streams"};
  const QStringList rtsp12 = {"-rtsp_transport", "tcp", "-timeout", "10000000"};
  const QStringList rtsp10 = {"-rtsp_transport", "tcp", "-timeout", "8000000"};
  struct Case {
    QString url;
    int timeout;
    QStringList middle;
    QString given;  // the address ffprobe receives; empty: `url` as it is
  };
  const std::vector<Case> cases = {
      {"rtsp://u:p@10.0.0.5:554/main", 12, rtsp12, {}},
      {"rtsp://10.0.0.5/main", 10, rtsp10, {}},
      {"http://127.0.0.1:8090/video.mjpg?oid=1", 12, {}, {}},
      // A scheme in capitals reaches ffprobe in lower case (ffprobe knows no "RTSP" protocol),
      // with the RTSP options; the rest of the address as typed.
      {"RTSP://10.0.0.5/Main", 12, rtsp12, "rtsp://10.0.0.5/Main"},
      {"Http://10.0.0.5/X", 12, {}, "http://10.0.0.5/X"},
      {"rtsps://10.0.0.5/main", 12, {}, {}},
      {"https://10.0.0.5/x", 12, {}, {}},
  };
  answer(R"({"streams":[{"codec_type":"video"}]})", "", 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    EXPECT_TRUE(probe(c.url, c.timeout).ok);
    EXPECT_EQ(args(), fixed + c.middle + QStringList({"-i", c.given.isEmpty() ? c.url : c.given}));
  }
}

TEST_F(FakeProbe, RejectsOtherSchemesWithoutRunningAnything) {
  for (QString url : {"file:///etc/passwd", "-f", "--help", "concat:a|b", "rtmp://h/x",
                      "://h/x", "/dev/video0", "pipe:0"}) {
    SCOPED_TRACE(url.toStdString());
    auto r = probe(url);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("Địa chỉ luồng không hợp lệ."));
    EXPECT_TRUE(args().isEmpty());
  }
  auto empty = probe("");
  EXPECT_EQ(empty.message, QStringLiteral("Chưa đủ thông tin để tạo địa chỉ luồng."));
  EXPECT_TRUE(args().isEmpty());
  EXPECT_THROW(probe("rtsp://h/x", 2), std::invalid_argument);
}

TEST_F(FakeProbe, MissingSlowAndUnrunnableTool) {
  QTemporaryDir empty;
  {
    PathOnly only(empty.path());
    auto r = probe("rtsp://h/x");
    EXPECT_EQ(r.message, QStringLiteral("Chưa cài ffmpeg (sudo apt install ffmpeg)."));
    EXPECT_FALSE(r.ok);
  }
  {
    QFile plain(empty.path() + "/ffprobe");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    PathOnly only(empty.path());
    EXPECT_THROW(probe("rtsp://h/x"), korvessa::process::SpawnError);
  }
  write_script(dir_.path(), "ffprobe", "#!/bin/sh\nexec sleep 30\n");
  auto r = probe("rtsp://h/x", 3);
  EXPECT_EQ(r.message, QStringLiteral("Hết thời gian chờ – kiểm tra IP, cổng và mạng."));
  EXPECT_FALSE(r.auth_failed);
}

TEST_F(FakeProbe, ErrorLineTable) {
  struct Case {
    std::string err;
    QString message;
    bool auth_failed;
  };
  const std::vector<Case> cases = {
      {"[rtsp] method DESCRIBE failed: 401 Unauthorized\nrtsp://admin:***@h/x: Server returned 401 "
       "Unauthorized (authorization failed)\n",
       AUTH, true},
      {"Unauthorized only", AUTH, true},
      {"method DESCRIBE failed: 401", AUTH, true},
      {"rtsp://h/Streaming/Channels/401: Server returned 401 Unauthorized (authorization failed)", AUTH, true},
      // A 401 or 404 is a reply status only where ffmpeg reports one, never a number in a path,
      // a port or elsewhere on the line.
      {"code 401 only", "code 401 only", false},
      {"401 and 404 together", "401 and 404 together", false},
      {"rtsp://10.0.0.5:4010/x: Connection refused", REFUSED, false},
      {"rtsp://10.0.0.5:554/Streaming/Channels/401: Connection timed out", TIMED_OUT, false},
      {"rtsp://10.0.0.5/Streaming/Channels/401: Server returned 404 Not Found", NOT_FOUND, false},
      {"rtsp://10.0.0.5/Streaming/Channels/404: Invalid data found when processing input",
       "rtsp://10.0.0.5/Streaming/Channels/404: Invalid data found when processing input", false},
      {"Error number -401 occurred", "Error number -401 occurred", false},
      {"stream Not Found", NOT_FOUND, false},
      {"HTTP error 404", NOT_FOUND, false},
      {"method DESCRIBE failed: 404 Stream Missing", NOT_FOUND, false},
      {"Connection REFUSED", REFUSED, false},
      {"tcp: Connection Refused by peer", REFUSED, false},
      // Passwords are masked before the tests: a password holding 401 or 404 decides nothing.
      {"rtsp://admin:pa401ss@10.0.0.5/x: Invalid data found\n",
       "rtsp://admin:***@10.0.0.5/x: Invalid data found", false},
      {"rtsp://admin:404@10.0.0.5/x: boom", "rtsp://admin:***@10.0.0.5/x: boom", false},
      {"http://h/cgi?user=a&password=s401&x=1: I/O error", "http://h/cgi?user=a&password=***&x=1: I/O error",
       false},
      // Only the last line counts.
      {"401 Unauthorized\nsomething else entirely\n", "something else entirely", false},
      {"", "lỗi không rõ", false},
      {" \n\t \n", "lỗi không rõ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    answer("", c.err, 1);
    auto r = probe("rtsp://admin:pa401ss@10.0.0.5/x");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.auth_failed, c.auth_failed);
    EXPECT_EQ(r.summary(), c.message);
    EXPECT_TRUE(r.codec.isEmpty());
  }
  // A picture stream over HTTP that refuses the connection is told to check its HTTP port.
  answer("", "http://h/video.mjpg: Connection refused\n", 1);
  EXPECT_EQ(probe("http://h/video.mjpg").message, QString::fromUtf8("Camera từ chối kết nối – kiểm tra cổng HTTP của camera."));
  // A tool ended by a signal failed too.
  answer("", "decoder blew up\n", 0);
  put("crash", "");
  EXPECT_EQ(probe("rtsp://h/x").message, QStringLiteral("decoder blew up"));
}

TEST_F(FakeProbe, JsonOutputs) {
  struct Case {
    std::string out;
    bool ok;
    QString codec;
    int width, height;
    double fps;
    QString audio;
  };
  const std::vector<Case> cases = {
      {R"({"streams":[{"codec_type":"audio","codec_name":"aac"}]})", false, "", 0, 0, 0, ""},
      {R"({"streams":[]})", false, "", 0, 0, 0, ""},
      {R"({"format":{}})", false, "", 0, 0, 0, ""},
      {"", false, "", 0, 0, 0, ""},
      {R"({"streams":[{"codec_type":"video","codec_name":"h264","width":704,"height":576,
          "avg_frame_rate":"0/0","r_frame_rate":"25/1"}]})",
       true, "h264", 704, 576, 25, ""},
      {R"({"streams":[{"codec_type":"audio","codec_name":"pcm_alaw"},
          {"codec_type":"video","codec_name":"hevc","width":2560,"height":1440,"avg_frame_rate":"30000/1001"},
          {"codec_type":"video","codec_name":"h264","width":640,"height":360,"avg_frame_rate":"15/1"},
          {"codec_type":"audio","codec_name":"aac"}]})",
       true, "hevc", 2560, 1440, 30000.0 / 1001, "pcm_alaw"},
      {R"({"streams":[{"codec_type":"video"}]})", true, "", 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    answer(c.out, "ignored warning", 0);
    auto r = probe("http://h/x");
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.ok ? QStringLiteral("OK") : NO_VIDEO);
    EXPECT_EQ(r.codec, c.codec);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_DOUBLE_EQ(r.fps, c.fps);
    EXPECT_EQ(r.audio, c.audio);
    EXPECT_FALSE(r.auth_failed);
  }
  answer("not json", "", 0);
  EXPECT_THROW(probe("http://h/x"), korvessa::jsonio::JsonFileError);
}

TEST(Probe, SummaryAndFrameRates) {
  struct Case {
    QString codec;
    int width, height;
    double fps;
    QString audio, line;
  };
  const std::vector<Case> cases = {
      {"h264", 1920, 1080, 25.0, "aac", "H264 1920x1080 @ 25 fps, âm thanh AAC"},
      {"hevc", 2560, 1440, 30000.0 / 1001, "", "HEVC 2560x1440 @ 30 fps"},
      {"h264", 1280, 720, 0.0, "pcm_alaw", "H264 1280x720, âm thanh PCM_ALAW"},
      {"h264", 704, 576, 12.5, "", "H264 704x576 @ 12 fps"},
      {"h264", 704, 576, 13.5, "", "H264 704x576 @ 14 fps"},
      {"", 640, 360, 0.0, "", " 640x360"},
  };
  for (const auto& c : cases) {
    ProbeResult r{true, "OK", c.codec, c.width, c.height, c.fps, c.audio, false};
    EXPECT_EQ(r.summary(), c.line);
  }
  ProbeResult refused;
  refused.message = AUTH;
  EXPECT_EQ(refused.summary(), AUTH);

  const std::vector<std::pair<QString, double>> rates = {
      {"25/1", 25.0}, {"30000/1001", 30000.0 / 1001}, {"0/0", 0.0}, {"25", 0.0},
      {"1/2/3", 0.0}, {"x/1", 0.0},  {"25/x", 0.0},  {"", 0.0},     {"12.5/1", 12.5}};
  for (const auto& [text, fps] : rates) EXPECT_DOUBLE_EQ(fps_of(text), fps) << text.toStdString();
}

// Against the real tools: the test camera and the installed ffprobe.
TEST(ProbeCamera, RealCameraOutcomes) {
  korvessa::testing::TestCameraOptions o;
  o.audio = true;
  o.auth = CameraAuth::digest;
  o.password = "Pa55-word";
  TestCamera cam(o);

  auto good = probe(cam.url("/main"));
  EXPECT_TRUE(good.ok) << good.message.toStdString();
  EXPECT_EQ(good.summary(), QStringLiteral("H264 640x360 @ 15 fps, âm thanh AAC"));
  EXPECT_EQ(probe(cam.url("/sub"), 10).summary(), QStringLiteral("H264 320x180 @ 10 fps, âm thanh AAC"));

  QString wrong = cam.url("/main").replace("Pa55-word", "Wr0ng-pass");
  auto denied = probe(wrong);
  EXPECT_FALSE(denied.ok);
  EXPECT_TRUE(denied.auth_failed);
  EXPECT_EQ(denied.message, AUTH);
  EXPECT_FALSE(denied.message.contains("Wr0ng-pass"));

  EXPECT_EQ(probe(cam.url("/no/such/path")).message, NOT_FOUND);

  cam.stop();
  auto refused = probe(cam.url("/main"));
  EXPECT_EQ(refused.message, REFUSED);
  EXPECT_FALSE(refused.auth_failed);
}

// Addresses whose digits look like a status: the outcome follows the camera's reply, not the
// text of the address.
TEST(ProbeCamera, StatusLikeNumbersInAddressesDecideNothing) {
  TestCamera cam;
  EXPECT_EQ(probe(cam.url("/Streaming/Channels/401")).message, NOT_FOUND);
  if (!port_in_use(4010)) {
    auto refused = probe("rtsp://admin:pw@127.0.0.1:4010/Streaming/Channels/401");
    EXPECT_EQ(refused.message, REFUSED);
    EXPECT_FALSE(refused.auth_failed);
  }
}

// A camera that takes the connection and never answers: the Vietnamese time-out, not ffprobe's
// "Invalid data found", also for a channel-4 address and a scheme typed in capitals.
TEST(ProbeCamera, SilentCameraTimesOut) {
  SilentServer silent;
  const QString where = QStringLiteral("127.0.0.1:%1/Streaming/Channels/401").arg(silent.port());
  for (const QString& url : {"rtsp://admin:pw@" + where, "RTSP://" + where}) {
    SCOPED_TRACE(url.toStdString());
    const auto r = probe(url, 4);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, TIMED_OUT);
    EXPECT_FALSE(r.auth_failed);
  }
}

TEST(StreamErrors, OnlyAReplyStatusCounts) {
  struct Case {
    const char* line;
    bool refused, missing;
  };
  const Case cases[] = {
      {"[rtsp @ 0x1] method DESCRIBE failed: 401 Unauthorized", true, false},
      {"method DESCRIBE failed: 401 Authorization Required", true, false},
      {"Server returned 401 Unauthorised (authorization failed)", true, false},
      {"HTTP error 401", true, false},
      {"RTSP/1.0 401", true, false},
      {"401 Unauthorized", true, false},
      {"method DESCRIBE failed: 404 Not Found", false, true},
      {"http://h/x: Server returned 404 Not Found", false, true},
      {"HTTP/1.1 404", false, true},
      {"rtsp://10.0.0.9:554/Streaming/Channels/401: Connection timed out", false, false},
      {"rtsp://10.0.0.9:554/Streaming/Channels/404: Connection timed out", false, false},
      {"rtsp://admin:***@10.0.0.9/live: Connection refused", false, false},
      {"tcp://10.0.0.9:4010 failed: Connection refused", false, false},
      {"tcp://10.0.0.9:401 failed: Connection refused", false, false},
      {"Error number -401 occurred", false, false},
      {"returned 4010", false, false},
      {"unauthorized", false, false},  // the match is case-sensitive
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korvessa::streams::is_auth_failure(c.line), c.refused) << c.line;
    EXPECT_EQ(korvessa::streams::is_not_found(c.line), c.missing) << c.line;
  }
}

// ffmpeg's own lines (as it writes them for these failures) told by their cause.
TEST(StreamErrors, LinesAreToldByTheirCause) {
  using F = korvessa::streams::StreamFailure;
  const std::pair<const char*, F> cases[] = {
      {"rtsp://admin:***@10.0.0.9/live: Server returned 401 Unauthorized (authorization failed)", F::account_refused},
      {"[rtsp @ 0x55] method DESCRIBE failed: 404 Not Found", F::no_such_stream},
      {"[tcp @ 0x56] Connection to tcp://127.0.0.1:1?timeout=3000000 failed: Connection refused", F::refused},
      {"http://127.0.0.1:1/x: Connection refused", F::refused},
      {"http://127.0.0.1:8080/video.mjpg: Connection timed out", F::timed_out},
      {"[tcp @ 0x57] Connection to tcp://10.0.0.9:554?timeout=10000000 failed: No route to host", F::unreachable},
      {"[tcp @ 0x58] Failed to resolve hostname cam.local: Name or service not known", F::unresolved},
      {"[tcp @ 0x58] Failed to resolve hostname cam.lan: Temporary failure in name resolution", F::unresolved},
      {"[rtsp @ 0x59] method SETUP failed: 461 Unsupported transport", F::udp_only},
      {"rtsp://127.0.0.1:8554/main: Protocol not supported", F::udp_only},
      {"Error during demuxing: Input/output error", F::read_failed},
      {"Error writing trailer of /mnt/a/2026-01-01/CAM01/%Y.mkv: Input/output error", F::write_failed},
      {"av_interleaved_write_frame(): Input/output error", F::write_failed},
      {"Error writing trailer of /mnt/a/%Y.mkv: Read-only file system", F::read_only_disk},
      {"Could not write header for output file #0 (incorrect codec parameters ?): Read-only file system",
       F::read_only_disk},
      {"av_interleaved_write_frame(): No space left on device", F::disk_full},
      {"rtsp://10.0.0.9/live: Connection reset by peer", F::closed},
      {"rtsp://10.0.0.9/Streaming/Channels/401: Invalid data found when processing input", F::bad_answer},
      {"Error initializing output stream 0:0 --", F::other},
  };
  for (const auto& [line, cause] : cases) EXPECT_EQ(korvessa::streams::failure_of(line), cause) << line;
}

TEST(StreamErrors, EveryCauseHasAShortVietnameseText) {
  using F = korvessa::streams::StreamFailure;
  namespace st = korvessa::streams;
  for (F f : {F::other, F::account_refused, F::no_such_stream, F::refused, F::timed_out, F::unreachable,
              F::unresolved, F::bad_answer, F::udp_only, F::closed, F::read_failed, F::write_failed, F::read_only_disk,
              F::disk_full}) {
    const QString text = st::failure_text(f, "rtsp://h/x");
    SCOPED_TRACE(text.toStdString());
    EXPECT_LE(text.size(), 80);  // an alert shows 80 characters of it
    EXPECT_TRUE(st::is_failure_text(text));
  }
  // A refused connection names the port the address uses.
  EXPECT_EQ(st::failure_text(F::refused, "rtsp://h/x"), QString::fromUtf8("Camera từ chối kết nối – kiểm tra cổng RTSP và đã bật RTSP chưa."));
  for (const char* url : {"http://h/video.mjpg", "HTTPS://h/x"})
    EXPECT_EQ(st::failure_text(F::refused, url), QString::fromUtf8("Camera từ chối kết nối – kiểm tra cổng HTTP của camera.")) << url;
  EXPECT_TRUE(st::is_failure_text(st::quiet_exit_reason(-9)));
  EXPECT_FALSE(st::is_failure_text("rtsp://h/x: Protocol not supported"));
}

TEST(ProbeCamera, BasicAuthWithoutAudio) {
  korvessa::testing::TestCameraOptions o;
  o.auth = CameraAuth::basic;
  TestCamera cam(o);
  EXPECT_EQ(probe(cam.url("/main")).summary(), QStringLiteral("H264 640x360 @ 15 fps"));
}

// The test camera itself, as later tests rely on it: extra camera paths, a stall, a restart.
TEST(TestCameraPeer, PathsFreezeAndRestartOnTheSamePort) {
  korvessa::testing::TestCameraOptions o;
  o.cameras = 2;
  TestCamera cam(o);
  const int port = cam.port();
  EXPECT_GT(port, 0);
  EXPECT_EQ(cam.url("cam2/sub"), QStringLiteral("rtsp://127.0.0.1:%1/cam2/sub").arg(port));
  EXPECT_EQ(probe(cam.url("/cam2/sub")).summary(), QStringLiteral("H264 320x180 @ 10 fps"));

  cam.freeze();  // the session opens but no picture comes
  EXPECT_FALSE(probe(cam.url("/cam1/main"), 4).ok);
  cam.resume();
  EXPECT_TRUE(probe(cam.url("/cam1/main")).ok);

  cam.stop();
  EXPECT_FALSE(cam.running());
  EXPECT_EQ(probe(cam.url("/main")).message, REFUSED);
  cam.start();
  EXPECT_EQ(cam.port(), port);
  EXPECT_EQ(probe(cam.url("/main")).summary(), QStringLiteral("H264 640x360 @ 15 fps"));
}

// Clients that join a stream leave a client already reading it undisturbed (no timestamps going
// back, no broken input), so tests and benches with many streams measure the program, not the
// test camera. All sub paths share one pipeline.
TEST(TestCameraPeer, ClientsThatJoinLeaveTheOthersStreamsWhole) {
  if (korvessa::process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
  korvessa::testing::TestCameraOptions o;
  o.cameras = 8;
  TestCamera cam(o);
  const auto reader = [&](const QString& path, int frames) {
    return std::vector<std::string>{"ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i",
                                    cam.url(path).toStdString(), "-frames:v", std::to_string(frames),
                                    "-progress", "pipe:1", "-f", "null", "-"};
  };
  namespace process = korvessa::process;
  process::Child first = process::Child::spawn(reader("/cam1/sub", 80));
  std::string progress, errors;
  const auto drain = [&] {
    pollfd fds[2] = {{first.stdout_fd(), POLLIN, 0}, {first.stderr_fd(), POLLIN, 0}};
    ::poll(fds, 2, 100);
    first.read_available(process::Pipe::out, progress);
    first.read_available(process::Pipe::err, errors);
  };
  while (progress.find("frame=") == std::string::npos && !first.poll()) drain();
  ASSERT_NE(progress.find("frame="), std::string::npos) << errors;

  std::vector<std::future<process::RunResult>> joins;
  for (int k = 1; k <= 8; ++k)
    joins.push_back(std::async(std::launch::async, [&, k] {
      return process::run(reader(QStringLiteral("/cam%1/%2").arg(k).arg(k <= 6 ? "sub" : "main"), 10), 60);
    }));
  for (auto& j : joins) {
    const process::RunResult r = j.get();
    EXPECT_TRUE(r.status.success()) << process::describe(r.status) << ": " << r.err;
  }
  // Eight seconds of picture; a reader whose stream broke off would wait for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!first.poll() && std::chrono::steady_clock::now() < deadline) drain();
  if (first.running()) first.kill();
  drain();
  EXPECT_TRUE(first.status()->success()) << process::describe(*first.status());
  EXPECT_EQ(errors, "");
}
