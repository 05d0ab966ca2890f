// The live tile's plain decisions: overlay and badge texts, zoom arithmetic, aspect override,
// the player's option table and the sorting of libmpv's log messages.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>

#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <cmath>

#include "fakes.h"
#include "gui/live/mpv_player.h"
#include "gui/live/overlay.h"
#include "gui/live/zoom.h"
#include "support/sim_clock.h"

namespace korvessa::gui::live {
namespace {

using testing::FakePlayer;
using testing::FakeScreen;

TEST(LiveOverlay, FontSizeAnchorAndName) {
  const QDateTime at(QDate(2026, 12, 16), QTime(14, 5, 9));
  // The numbers fit height / 18 rounded down and held between 11 and 26: 216 gives 12, 467 gives
  // 25 and 468 reaches the cap. The offsets fit a half and a third of that size, so 25 gives 12
  // and 8.
  struct Case {
    int height, size, x, y;
  } cases[] = {{0, 11, 5, 3}, {197, 11, 5, 3}, {216, 12, 6, 4}, {467, 25, 12, 8}, {468, 26, 13, 8},
               {2000, 26, 13, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(overlay_event("CAM01", false, at, c.height),
              QStringLiteral("{\\an7\\pos(%1,%2)\\fs%3\\bord1.5\\shad0\\1c&HFFFFFF&\\3c&H000000&\\fnSans\\q2}CAM01")
                  .arg(c.x).arg(c.y).arg(c.size))
        << c.height;
  }
  // Braces and backslashes would start ASS tags, so those in a camera name are replaced by
  // parentheses and slashes before the name joins the event.
  EXPECT_TRUE(overlay_event("CAM02 - A{1}\\B", true, at, 360)
                  .endsWith("}CAM02 - A(1)/B    16/12/2026 14:05:09"));
  // A narrow tile (16 of them at 1280x720) keeps its caption on one line: the name is cut first,
  // the whole line only when even the time has no room.
  const QString long_name = "CAM12 - Cổng sau nhà kho phía đông";
  const QString whole = overlay_event(long_name, true, at, 150, 2000);
  EXPECT_TRUE(whole.endsWith("}" + long_name + "    16/12/2026 14:05:09")) << whole.toStdString();
  const QString cut = overlay_event(long_name, true, at, 150, 250);
  EXPECT_TRUE(cut.contains("\\q2}")) << cut.toStdString();
  EXPECT_TRUE(cut.endsWith("…    16/12/2026 14:05:09")) << cut.toStdString();
  EXPECT_TRUE(cut.contains("}CAM12")) << cut.toStdString();
  QFont font("Sans");
  // At a height of 150 the caption has the minimum size of 11, so measuring must use the same size
  // to be comparable.
  font.setPixelSize(11);
  // The first closing brace ends the tag block, since braces in the name itself have been
  // replaced; what follows is the visible text.
  const QString shown = cut.mid(cut.indexOf('}') + 1);
  EXPECT_LE(QFontMetrics(font).horizontalAdvance(shown), 250 - 11) << shown.toStdString();
  const QString tiny = overlay_event(long_name, true, at, 150, 120);
  EXPECT_TRUE(tiny.endsWith("…")) << tiny.toStdString();
  EXPECT_FALSE(tiny.contains("\n"));
  // A surface without a size is treated as 1 by 1, both for the layout and for the overlay's
  // resolution. The caption uses overlay id 1 and the zoom badge id 2, so neither replaces the
  // other.
  EXPECT_EQ(overlay_command("CAM01", false, at, QSize(0, 0)),
            QStringList({"osd-overlay", "1", "ass-events", overlay_event("CAM01", false, at, 1, 1), "1",
                         "1", "0", "no", "no"}));
}

class ZoomTest : public ::testing::Test {
 protected:
  // The zoom asks for its player and surface through callbacks, so a test can take the player away
  // midway by flipping `has_player`.
  ZoomTest() : zoom([this] { return has_player ? &player : nullptr; }, [this] { return &surface; }) {
    surface.resize(640, 360);
    zoom.on_change = [this](bool active) { changes.push_back(active); };
  }
  // A full wheel notch is 120 units. The helper also asserts that the event was consumed, which
  // holds for horizontal scrolling too.
  void wheel(int delta, QPointF at = {320, 180}, bool vertical = true) {
    QWheelEvent e(at, at, QPoint(), vertical ? QPoint(0, delta) : QPoint(delta, 0), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    EXPECT_TRUE(zoom.handle(&e));
  }
  // Returns whether the zoom consumed the event: a press is passed on even when it starts a drag,
  // while moves during the drag are consumed.
  bool mouse(QEvent::Type type, Qt::MouseButton button, QPointF at) {
    QMouseEvent e(type, at, at, button, button, Qt::NoModifier);
    return zoom.handle(&e);
  }

  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  FakePlayer player{screen};
  bool has_player = true;
  QWidget surface;
  DigitalZoom zoom;
  std::vector<bool> changes;
};

TEST_F(ZoomTest, WheelStepsBoundsAndBadge) {
  wheel(120);
  EXPECT_DOUBLE_EQ(zoom.zoom, 1.25);
  EXPECT_EQ(zoom.pan_x, 0.0);
  // mpv takes the zoom as a base-2 logarithm, and log2(1.25) is 0.321928.
  EXPECT_EQ(screen->property("options/video-zoom"), "0.321928");
  EXPECT_EQ(screen->last("osd-overlay"),
            QStringList({"osd-overlay", "2", "ass-events",
                         "{\\an3\\fs16\\bord1.5\\1c&H00D7FF&\\3c&H000000&}\U0001F50D 1.2x", "640", "360",
                         "0", "no", "no"}));
  EXPECT_EQ(changes, std::vector<bool>{true});

  // Ten notches in all: nine give 1.25^9, about 7.45, and the tenth would give 9.31 but stops at
  // the limit of 8.
  for (int i = 0; i < 9; ++i) wheel(120);
  EXPECT_DOUBLE_EQ(zoom.zoom, 8.0);
  EXPECT_TRUE(screen->last("osd-overlay")->value(3).endsWith(" 8.0x"));
  std::size_t sent = screen->commands.size() + screen->properties.size();
  wheel(120);  // beyond 8: nothing at all
  EXPECT_EQ(screen->commands.size() + screen->properties.size(), sent);
  // The callback reports only the change between zoomed and not zoomed, so further steps while
  // zoomed add no entry.
  EXPECT_EQ(changes.size(), 1u);

  zoom.reset();
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  wheel(120);
  wheel(-120);
  EXPECT_EQ(zoom.zoom, 1.0);
  // The format "none" removes the overlay with that id, which is how the badge disappears at
  // factor 1.
  EXPECT_EQ(screen->last("osd-overlay"), QStringList({"osd-overlay", "2", "none", ""}));
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));

  wheel(15);  // a touchpad's fraction of a notch
  // 15 of 120 units is an eighth of a notch, hence 1.25^0.125, about 1.028.
  EXPECT_NEAR(zoom.zoom, std::pow(1.25, 0.125), 1e-12);
  zoom.reset();
  wheel(60, {320, 180}, false);  // horizontal: used up, nothing changes
  EXPECT_EQ(zoom.zoom, 1.0);

  // A factor in (1, 1.001] is not zoomed: no pans, no badge, but the player gets the factor.
  changes.clear();
  // zoom_at() takes a number of notches, so a wanted factor is converted by dividing its logarithm
  // by that of 1.25.
  zoom.zoom_at(std::log(1.0005) / std::log(1.25), {0, 0});
  EXPECT_FALSE(zoom.active());
  EXPECT_EQ(zoom.pan_x, 0.0);
  EXPECT_EQ(screen->last("osd-overlay")->value(2), "none");
  EXPECT_TRUE(changes.empty());
}

TEST_F(ZoomTest, PointerStaysPutAndPansAreBounded) {
  wheel(120, {640, 180});  // right edge
  // The right edge lies 0.5 from the centre, and keeping that point still needs a pan of 0.5 ×
  // (1/1.25 − 1) = −0.1.
  EXPECT_NEAR(zoom.pan_x, -0.1, 1e-12);
  zoom.reset();
  zoom.zoom_at(std::log(2.0) / std::log(1.25), {320, 180});
  EXPECT_FALSE(mouse(QEvent::MouseButtonPress, Qt::LeftButton, {0, 100}));
  EXPECT_EQ(surface.cursor().shape(), Qt::ClosedHandCursor);
  EXPECT_TRUE(mouse(QEvent::MouseMove, Qt::LeftButton, {640, 100}));  // one full width
  // At factor 2 a drag across the full width would pan by 640 / 1280 = 0.5, but the bound is (1 −
  // 1/2) / 2 = 0.25, where the picture's edge meets the surface's edge.
  EXPECT_DOUBLE_EQ(zoom.pan_x, 0.25);
  EXPECT_TRUE(mouse(QEvent::MouseButtonRelease, Qt::RightButton, {640, 100}));  // any button ends it
  EXPECT_FALSE(zoom.dragging());
  EXPECT_EQ(surface.cursor().shape(), Qt::ArrowCursor);
  EXPECT_FALSE(mouse(QEvent::MouseButtonPress, Qt::RightButton, {0, 0}));
  EXPECT_FALSE(zoom.dragging());
  zoom.reset();
  EXPECT_FALSE(mouse(QEvent::MouseButtonPress, Qt::LeftButton, {0, 0}));  // not zoomed: no drag
  EXPECT_FALSE(zoom.dragging());
  EXPECT_FALSE(mouse(QEvent::MouseMove, Qt::NoButton, {5, 5}));
}

TEST_F(ZoomTest, WithoutAPlayerOnlyTheFieldsChange) {
  has_player = false;
  wheel(120);
  EXPECT_DOUBLE_EQ(zoom.zoom, 1.25);
  EXPECT_EQ(changes, std::vector<bool>{true});
  EXPECT_TRUE(screen->commands.empty());
  apply_aspect(nullptr, {640, 360}, false);  // no effect, no error
  // From here the fake throws PlayerError from both commands and property changes, and apply() has
  // to absorb it.
  screen->shut_down = true;  // a dead player: failures are ignored
  has_player = true;
  EXPECT_NO_THROW(zoom.apply());
}

TEST(ZoomBadge, FontSize) {
  // The sizes fit height / 22 rounded down, between 11 and 22: 263 stays at 11, 264 gives 12 and
  // 484 reaches 22.
  const std::pair<int, int> cases[] = {{0, 11}, {263, 11}, {264, 12}, {483, 21}, {484, 22}};
  for (const auto& [h, size] : cases)
    EXPECT_TRUE(zoom_badge(1.5625, h).startsWith(QStringLiteral("{\\an3\\fs%1\\").arg(size))) << h;
  EXPECT_TRUE(zoom_badge(1.5625, 300).endsWith(" 1.6x"));
}

TEST(AspectOverride, KeepOrStretch) {
  struct Case {
    QSize size;
    bool keep;
    const char* value;
  } cases[] = {{{640, 360}, true, "-1"}, {{640, 360}, false, "640:360"}, {{0, 0}, false, "1:1"}};
  for (const auto& c : cases) {
    auto s = std::make_shared<FakeScreen>();
    FakePlayer p(s);
    apply_aspect(&p, c.size, c.keep);
    EXPECT_EQ(s->property("keepaspect"), "yes");
    EXPECT_EQ(s->property("options/video-aspect-override"), c.value);
  }
}

TEST(PlayerOptions, TablesInOrderWithTheHardwareChoice) {
  hwdec::Choice choice;
  // The hardware choice spells this key with an underscore, while the option list is expected to
  // carry it with a hyphen.
  choice.mpv = {{"hwdec", "vaapi-copy"}, {"vaapi_device", "/dev/dri/renderD128"}};
  OptionList live = player_options(0x4a00007, PlayerMode::live, choice);
  ASSERT_GE(live.size(), 4u);
  EXPECT_EQ(live[0], std::make_pair(QString("audio-display"), QString("no")));
  // The window id is passed in decimal: 0x4a00007 is 77594631.
  EXPECT_EQ(live[1], std::make_pair(QString("wid"), QString("77594631")));
  auto value = [](const OptionList& o, const QString& name) {
    for (const auto& [k, v] : o)
      if (k == name) return v;
    // A marker instead of an empty string, so an absent option cannot be mistaken for one set to
    // nothing.
    return QString("<missing>");
  };
  auto index = [](const OptionList& o, const QString& name) {
    for (std::size_t i = 0; i < o.size(); ++i)
      if (o[i].first == name) return static_cast<int>(i);
    return -1;
  };
  const std::pair<const char*, const char*> expected[] = {
      {"vo", "gpu,x11"},          {"idle", "yes"},          {"aid", "no"},
      {"osd-level", "0"},         {"input-cursor", "no"},   {"screenshot-format", "jpg"},
      {"screenshot-jpeg-quality", "92"}, {"hwdec", "vaapi-copy"},
      {"vaapi-device", "/dev/dri/renderD128"}, {"profile", "low-latency,fast"},
      {"keep-open", "no"},        {"rtsp-transport", "tcp"}, {"network-timeout", "12"},
      {"demuxer-max-bytes", "8MiB"}, {"demuxer-max-back-bytes", "0"}};
  for (const auto& [k, v] : expected) EXPECT_EQ(value(live, k), v) << k;
  // Positions matter as well as values: applying an mpv profile sets several options at once and
  // can override ones set earlier.
  EXPECT_LT(index(live, "load-auto-profiles"), index(live, "hwdec"));
  EXPECT_LT(index(live, "vaapi-device"), index(live, "profile"));

  OptionList file = player_options(7, PlayerMode::file, choice);
  const std::pair<const char*, const char*> file_expected[] = {
      {"profile", "fast"}, {"keep-open", "yes"}, {"hr-seek", "yes"}, {"pause", "yes"},
      {"demuxer-max-bytes", "48MiB"}, {"demuxer-max-back-bytes", "16MiB"}};
  for (const auto& [k, v] : file_expected) EXPECT_EQ(value(file, k), v) << k;
  EXPECT_EQ(value(file, "rtsp-transport"), "<missing>");
  // A window id of 0 means no embedding, so the option is left out altogether.
  EXPECT_EQ(index(player_options(0, PlayerMode::live, choice), "wid"), -1);
  // With the last argument false, the GPU output is dropped and only x11 remains.
  EXPECT_EQ(value(player_options(7, PlayerMode::live, choice, false), "vo"), "x11");
}

// libav's messages reach whichever libmpv core installed its one process-wide log callback, so a
// line with an ffmpeg prefix may be another player's: it goes without a camera code. The lines of
// libmpv's own modules come through each player's own handle and keep it.
TEST(PlayerLog, OnlyLinesThePlayerWroteCarryItsCode) {
  korvessa::testing::SimClock clock;
  MpvLog log("CAM01", clock);
  // Moves past the opening phase, in which hardware decoding errors get a milder wording; the
  // picture decode case below therefore shows the counted form.
  clock.advance(10);
  struct Case {
    const char* prefix;
    const char* text;
    const char* line;
  } cases[] = {
      {"ffmpeg/demuxer", "rtsp://cam/x: method SETUP failed: 461 Unsupported transport",
       "mpv[ffmpeg/demuxer]: rtsp://cam/x: method SETUP failed: 461 Unsupported transport"},
      {"ffmpeg", "Invalid data found", "mpv[ffmpeg]: Invalid data found"},
      {"ffmpeg/video", "h264: error while decoding MB 7 15", "mpv[ffmpeg/video]: h264: error while decoding MB 7 15"},
      {"ffmpeg/video", "Failed to end picture decode", "mpv[ffmpeg/video]: Failed to end picture decode (đã 1 lần)"},
      {"mkv", "Corrupt file detected.", "CAM01 mpv[mkv]: Corrupt file detected."},
      {"ffmpegx", "not libav", "CAM01 mpv[ffmpegx]: not libav"},
      {"stream", "Failed to open rtsp://cam/x.", "CAM01 mpv[stream]: Failed to open rtsp://cam/x."},
  };
  for (const auto& c : cases) {
    auto line = log.decide("error", c.prefix, c.text);
    ASSERT_TRUE(line) << c.prefix;
    EXPECT_EQ(line->text, c.line) << c.prefix;
  }
  // Created at the clock's present time, this log has age zero and uses the opening wording, still
  // without its code because of the ffmpeg prefix.
  MpvLog young("CAM02", clock);
  EXPECT_EQ(young.decide("error", "ffmpeg/video", "vaapi: x")->text,
            "giải mã phần cứng lỗi vài khung lúc mở (mpv tự xử lý): vaapi: x");
}

TEST(PlayerLog, HardwareErrorsAreThinnedOut) {
  korvessa::testing::SimClock clock;
  const double born = clock.monotonic();
  MpvLog log("CAM01", clock);
  // An empty `out` means the line is suppressed. Suppressed errors still count: the one at 3
  // seconds makes the warning at 5 say three, and the one at 30 makes the warning at 65 say five.
  // That warning comes 60 seconds after the last, while 30 was only 25 seconds after it.
  struct Step {
    double at;  // seconds after creation
    const char* level;
    const char* text;
    std::optional<log::Level> out;
    const char* line;
  } steps[] = {
      {2, "error", "hardware accelerator failed\n", log::Level::info,
       "CAM01: giải mã phần cứng lỗi vài khung lúc mở (mpv tự xử lý): hardware accelerator failed"},
      {3, "error", "hardware accelerator failed", std::nullopt, ""},
      {5, "error", "hardware accelerator failed", log::Level::warning,
       "CAM01 mpv[vd]: hardware accelerator failed (đã 3 lần)"},
      {30, "fatal", "vaapi: whatever", std::nullopt, ""},  // lower-case vaapi counts
      {65, "error", "Failed to end picture decode", log::Level::warning,
       "CAM01 mpv[vd]: Failed to end picture decode (đã 5 lần)"},
      {66, "error", "VAAPI is not a hardware error", log::Level::error,
       "CAM01 mpv[vd]: VAAPI is not a hardware error"},
      {67, "warn", "odd level", log::Level::warning, "CAM01 mpv[vd]: odd level"},
      {68, "error", "  \n", log::Level::error, "CAM01 mpv[vd]: "},
  };
  for (const auto& s : steps) {
    // Steps are given relative to creation and the clock can only be moved by a difference, so
    // this subtracts the present time from the target.
    clock.advance(born + s.at - clock.monotonic());
    auto line = log.decide(s.level, "vd", s.text);
    // Stops the test on a mismatch, so the level is not read from an empty `out` below.
    ASSERT_EQ(line.has_value(), s.out.has_value()) << s.at;
    if (line) {
      EXPECT_EQ(line->level, *s.out) << s.at;
      EXPECT_EQ(line->text, s.line) << s.at;
    }
  }
}

}  // namespace
}  // namespace korvessa::gui::live
