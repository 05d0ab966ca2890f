// korvessa-test-camera: an RTSP camera for tests, on 127.0.0.1 only.
//
//   korvessa-test-camera [--port P] [--cameras N] [--audio [aac|pcma|pcmu]]
//                        [--codec h264|h265] [--bframes N [--pyramid]] [--picture moving|still]
//                        [--auth digest|basic --user U --password W] [--udp-only]
//
// Serves an H.264 test pattern (moving ball with a clock; with --picture still, a colour chart
// that never change) at /main (640x360, 15 fps) and /sub
// (320x180, 10 fps), key frame every second, plus audio with --audio: AAC (16 kHz) by default,
// or G.711 A-law / mu-law (8 kHz), the default of many shop cameras. --codec h265 sends H.265
// instead; --bframes N gives N B-frames between references (H.264 in the main profile), so
// packets arrive out of presentation order as from many shop cameras; --pyramid makes the middle
// B-frame of each run a reference for the others (B-pyramid, needs 2 or more). H.265 with
// B-frames comes in open picture groups: the B-frames sent just after a key frame show before it.
// With --cameras N the same two streams are also mounted at /camK/main and /camK/sub for K = 1..N; all paths of one
// tier share one live pipeline, so many cameras cost no more than one, and a client that joins
// takes the stream where it is without disturbing the others (no seek).
//
// Prints "READY <port>" on stdout once it accepts connections (port 0 picks a free port).
// SIGUSR1 freezes the media (no more RTP packets, the RTSP session stays open) and prints
// "FROZEN"; SIGUSR2 resumes and prints "RESUMED". SIGTERM and SIGINT end it with status 0.
// Bad options end it with status 2. With --auth, every request refused although it carried
// credentials prints "REFUSED" (a failed login, as a camera that locks its login counts them).
// --udp-only offers the media over UDP alone, as some cameras do: a SETUP that asks for TCP is
// refused.
#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Args {
  int port = 0;
  int cameras = 0;
  bool audio = false;
  std::string sound = "aac";   // with audio: "aac", "pcma" or "pcmu"
  std::string codec = "h264";  // "h264" or "h265"
  int bframes = 0;             // B-frames between references
  bool pyramid = false;        // with B-frames: the middle one a reference for the others
  bool still = false;  // a picture without any motion
  std::string auth;  // "", "digest" or "basic"
  std::string user = "admin";
  std::string password = "admin";
  bool udp_only = false;  // media over UDP only, no TCP interleaving
};

// ---- a media factory whose media is shared by every path it is mounted at ----

struct SharedFactory {
  GstRTSPMediaFactory parent;
  char* key;
};
struct SharedFactoryClass {
  GstRTSPMediaFactoryClass parent_class;
};

G_DEFINE_TYPE(SharedFactory, shared_factory, GST_TYPE_RTSP_MEDIA_FACTORY)

// The media cache of a factory is keyed by this; one key for all paths means one pipeline.
gchar* shared_gen_key(GstRTSPMediaFactory* f, const GstRTSPUrl*) {
  return g_strdup(reinterpret_cast<SharedFactory*>(f)->key);
}
void shared_finalize(GObject* o) {
  g_free(reinterpret_cast<SharedFactory*>(o)->key);
  G_OBJECT_CLASS(shared_factory_parent_class)->finalize(o);
}
void shared_factory_class_init(SharedFactoryClass* k) {
  GST_RTSP_MEDIA_FACTORY_CLASS(k)->gen_key = shared_gen_key;
  G_OBJECT_CLASS(k)->finalize = shared_finalize;
}
void shared_factory_init(SharedFactory* f) { f->key = nullptr; }

// ---- counting failed logins ----

struct CountingAuth {
  GstRTSPAuth parent;
};
struct CountingAuthClass {
  GstRTSPAuthClass parent_class;
};

G_DEFINE_TYPE(CountingAuth, counting_auth, GST_TYPE_RTSP_AUTH)

// A refusal of a request without credentials is the ordinary challenge, not a failed login.
gboolean counting_check(GstRTSPAuth* auth, GstRTSPContext* ctx, const gchar* check) {
  gboolean ok = GST_RTSP_AUTH_CLASS(counting_auth_parent_class)->check(auth, ctx, check);
  gchar* value = nullptr;
  if (!ok && ctx->request &&
      gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_AUTHORIZATION, &value, 0) ==
          GST_RTSP_OK) {
    std::printf("REFUSED\n");
    std::fflush(stdout);
  }
  return ok;
}
void counting_auth_class_init(CountingAuthClass* k) { GST_RTSP_AUTH_CLASS(k)->check = counting_check; }
void counting_auth_init(CountingAuth*) {}

// ---- freezing ----

std::mutex valves_mu;
std::vector<std::pair<GstRTSPMedia*, GstElement*>> valves;  // media -> one of its valves (ref held)
bool frozen = false;

void on_unprepared(GstRTSPMedia* media, gpointer) {
  std::lock_guard<std::mutex> g(valves_mu);
  for (auto it = valves.begin(); it != valves.end();) {
    if (it->first == media) {
      gst_object_unref(it->second);
      it = valves.erase(it);
    } else {
      ++it;
    }
  }
}

void on_media_configure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer) {
  GstElement* bin = gst_rtsp_media_get_element(media);
  std::lock_guard<std::mutex> g(valves_mu);
  for (const char* name : {"video_valve", "audio_valve"}) {
    GstElement* v = gst_bin_get_by_name(GST_BIN(bin), name);
    if (!v) continue;
    g_object_set(v, "drop", frozen ? TRUE : FALSE, nullptr);
    valves.emplace_back(media, v);
  }
  gst_object_unref(bin);
  g_signal_connect(media, "unprepared", G_CALLBACK(on_unprepared), nullptr);
}

void set_frozen(bool on) {
  std::lock_guard<std::mutex> g(valves_mu);
  frozen = on;
  for (auto& [media, valve] : valves) g_object_set(valve, "drop", on ? TRUE : FALSE, nullptr);
}

gboolean on_freeze(gpointer) {
  set_frozen(true);
  std::printf("FROZEN\n");
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}
gboolean on_resume(gpointer) {
  set_frozen(false);
  std::printf("RESUMED\n");
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}
gboolean on_quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// ---- clients that join a running stream ----

// A PLAY request with a Range header ("npt=0.000-", as ffmpeg sends) makes the server seek the
// media to that point: on a media shared by every client that is a flushing seek of the live
// pipeline under all the others, whose streams then break. The source is live and has no position
// to go to, so the header is dropped and every client joins the stream where it is.
GstRTSPStatusCode on_pre_play(GstRTSPClient*, GstRTSPContext* ctx, gpointer) {
  if (ctx->request) gst_rtsp_message_remove_header(ctx->request, GST_RTSP_HDR_RANGE, -1);
  return GST_RTSP_STS_OK;
}

void on_client_connected(GstRTSPServer*, GstRTSPClient* client, gpointer) {
  g_signal_connect(client, "pre-play-request", G_CALLBACK(on_pre_play), nullptr);
}

// ---- pipelines ----

std::string aac_encoder() {
  for (const char* name : {"voaacenc", "avenc_aac", "fdkaacenc", "faac"}) {
    if (GstElementFactory* f = gst_element_factory_find(name)) {
      gst_object_unref(f);
      return name;
    }
  }
  return {};
}

std::string video_encoder(const Args& a, int fps) {
  const std::string gop = " key-int-max=" + std::to_string(fps);
  // Zero-latency tuning forbids B-frames. A fixed number of them (no adaptive choice), so every
  // picture group has the same shape; with a pyramid the middle B-frame is a reference too. H.265
  // groups are open (x265's default): the B-frames sent just after a key frame show before it and
  // lean on the group before.
  const std::string bframes = std::to_string(a.bframes);
  if (a.codec == "h265") {
    if (a.bframes > 0) {
      return "x265enc speed-preset=ultrafast bitrate=400" + gop + " option-string=\"bframes=" + bframes +
             ":b-adapt=0:b-pyramid=" + (a.pyramid ? "1" : "0") +
             "\" ! video/x-h265 ! rtph265pay name=pay0 pt=96 config-interval=1";
    }
    return "x265enc tune=zerolatency speed-preset=ultrafast bitrate=400" + gop +
           " ! video/x-h265 ! rtph265pay name=pay0 pt=96 config-interval=1";
  }
  // B-frames need the main profile.
  if (a.bframes > 0) {
    return "x264enc speed-preset=ultrafast bitrate=400 bframes=" + bframes + " b-adapt=false b-pyramid=" +
           (a.pyramid ? "true" : "false") + gop +
           " ! video/x-h264,profile=main ! rtph264pay name=pay0 pt=96 config-interval=1";
  }
  return "x264enc tune=zerolatency speed-preset=ultrafast bitrate=400" + gop +
         " ! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=1";
}

std::string audio_branch(const Args& a) {
  const std::string src = " audiotestsrc is-live=true wave=sine volume=0.05 ! audio/x-raw,rate=";
  if (a.sound == "pcma")
    return src + "8000,channels=1 ! audioconvert ! valve name=audio_valve ! alawenc ! rtppcmapay name=pay1";
  if (a.sound == "pcmu")
    return src + "8000,channels=1 ! audioconvert ! valve name=audio_valve ! mulawenc ! rtppcmupay name=pay1";
  return src + "16000,channels=1 ! audioconvert ! valve name=audio_valve ! " + aac_encoder() +
         " ! rtpmp4gpay name=pay1 pt=97";
}

std::string launch_line(int width, int height, int fps, const Args& a) {
  const bool still = a.still;
  const int font = height / 18;
  const std::string picture =
      still ? "pattern=colors ! video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                  ",framerate=" + std::to_string(fps) + "/1 ! "
            : "pattern=ball ! video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                  ",framerate=" + std::to_string(fps) + "/1 ! clockoverlay font-desc=\"Sans " +
                  std::to_string(font) + "\" ! ";
  std::string s = "( videotestsrc is-live=true " + picture + "valve name=video_valve ! " + video_encoder(a, fps);
  if (a.audio) s += audio_branch(a);
  return s + " )";
}

GstRTSPMediaFactory* make_factory(const char* key, int width, int height, int fps,
                                  const Args& a) {
  auto* f = static_cast<SharedFactory*>(g_object_new(shared_factory_get_type(), nullptr));
  f->key = g_strdup(key);
  auto* factory = GST_RTSP_MEDIA_FACTORY(f);
  gst_rtsp_media_factory_set_launch(factory, launch_line(width, height, fps, a).c_str());
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  if (a.udp_only)
    gst_rtsp_media_factory_set_protocols(factory,
                                         static_cast<GstRTSPLowerTrans>(GST_RTSP_LOWER_TRANS_UDP |
                                                                        GST_RTSP_LOWER_TRANS_UDP_MCAST));
  if (!a.auth.empty()) {
    gst_rtsp_media_factory_add_role(factory, "user", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                    G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                    G_TYPE_BOOLEAN, TRUE, nullptr);
  }
  g_signal_connect(factory, "media-configure", G_CALLBACK(on_media_configure), nullptr);
  return factory;
}

void set_auth(GstRTSPServer* server, const Args& a) {
  auto* auth = GST_RTSP_AUTH(g_object_new(counting_auth_get_type(), nullptr));
  GstRTSPToken* token =
      gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "user", nullptr);
  if (a.auth == "basic") {
    gchar* basic = gst_rtsp_auth_make_basic(a.user.c_str(), a.password.c_str());
    gst_rtsp_auth_add_basic(auth, basic, token);
    g_free(basic);
    gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_BASIC);
  } else {
    gst_rtsp_auth_add_digest(auth, a.user.c_str(), a.password.c_str(), token);
    gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
  }
  gst_rtsp_token_unref(token);
  gst_rtsp_server_set_auth(server, auth);
  g_object_unref(auth);
}

bool parse(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (k == "--audio") {
      a.audio = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        a.sound = argv[++i];
        if (a.sound != "aac" && a.sound != "pcma" && a.sound != "pcmu") return false;
      }
    } else if (k == "--codec" && (v = value())) {
      a.codec = v;
      if (a.codec != "h264" && a.codec != "h265") return false;
    } else if (k == "--bframes" && (v = value())) {
      a.bframes = std::atoi(v);
      if (a.bframes < 0 || a.bframes > 16) return false;
    } else if (k == "--pyramid") {
      a.pyramid = true;
    } else if (k == "--picture" && (v = value())) {
      if (std::string(v) != "moving" && std::string(v) != "still") return false;
      a.still = std::string(v) == "still";
    } else if (k == "--port" && (v = value())) {
      a.port = std::atoi(v);
    } else if (k == "--cameras" && (v = value())) {
      a.cameras = std::atoi(v);
    } else if (k == "--auth" && (v = value())) {
      a.auth = v;
      if (a.auth != "digest" && a.auth != "basic") return false;
    } else if (k == "--user" && (v = value())) {
      a.user = v;
    } else if (k == "--password" && (v = value())) {
      a.password = v;
    } else if (k == "--udp-only") {
      a.udp_only = true;
    } else {
      return false;
    }
  }
  return a.port >= 0 && a.port < 65536 && a.cameras >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  Args a;
  if (!parse(argc, argv, a)) {
    std::fprintf(stderr,
                 "usage: %s [--port P] [--cameras N] [--audio [aac|pcma|pcmu]] [--codec h264|h265] "
                 "[--bframes N [--pyramid]] [--picture moving|still] "
                 "[--auth digest|basic --user U --password W] [--udp-only]\n",
                 argv[0]);
    return 2;
  }
  if (a.audio && a.sound == "aac" && aac_encoder().empty()) {
    std::fprintf(stderr, "no AAC encoder among the GStreamer plugins\n");
    return 2;
  }
  // A missing plugin would otherwise only show when a client asks for a stream, as an RTSP 503.
  std::string missing;
  std::vector<const char*> needed{"videotestsrc", "clockoverlay", "valve", "audiotestsrc", "audioconvert"};
  if (a.codec == "h265") needed.insert(needed.end(), {"x265enc", "rtph265pay"});
  else needed.insert(needed.end(), {"x264enc", "rtph264pay"});
  if (a.audio && a.sound == "pcma") needed.insert(needed.end(), {"alawenc", "rtppcmapay"});
  else if (a.audio && a.sound == "pcmu") needed.insert(needed.end(), {"mulawenc", "rtppcmupay"});
  else needed.push_back("rtpmp4gpay");
  for (const char* name : needed) {
    if (GstElementFactory* f = gst_element_factory_find(name)) {
      gst_object_unref(f);
    } else {
      missing += missing.empty() ? name : std::string(", ") + name;
    }
  }
  if (!missing.empty()) {
    std::fprintf(stderr, "missing GStreamer elements: %s\n", missing.c_str());
    return 2;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GstRTSPServer* server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, "127.0.0.1");
  gst_rtsp_server_set_service(server, std::to_string(a.port).c_str());
  if (!a.auth.empty()) set_auth(server, a);
  g_signal_connect(server, "client-connected", G_CALLBACK(on_client_connected), nullptr);

  GstRTSPMediaFactory* main_f = make_factory("main", 640, 360, 15, a);
  GstRTSPMediaFactory* sub_f = make_factory("sub", 320, 180, 10, a);
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
  auto mount = [&](const std::string& prefix) {
    gst_rtsp_mount_points_add_factory(mounts, (prefix + "/main").c_str(),
                                      GST_RTSP_MEDIA_FACTORY(g_object_ref(main_f)));
    gst_rtsp_mount_points_add_factory(mounts, (prefix + "/sub").c_str(),
                                      GST_RTSP_MEDIA_FACTORY(g_object_ref(sub_f)));
  };
  mount("");
  for (int k = 1; k <= a.cameras; ++k) mount("/cam" + std::to_string(k));
  g_object_unref(mounts);

  if (gst_rtsp_server_attach(server, nullptr) == 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", a.port);
    return 1;
  }
  g_unix_signal_add(SIGUSR1, on_freeze, nullptr);
  g_unix_signal_add(SIGUSR2, on_resume, nullptr);
  g_unix_signal_add(SIGTERM, on_quit, loop);
  g_unix_signal_add(SIGINT, on_quit, loop);

  std::printf("READY %d\n", gst_rtsp_server_get_bound_port(server));
  std::fflush(stdout);
  g_main_loop_run(loop);

  // The clients' streaming threads still run when the loop ends (a media is unprepared on them),
  // so nothing is torn down under them: neither the server nor this file's own state, which the
  // static destructors of a plain return would free while a thread still locks it.
  std::fflush(stdout);
  std::_Exit(0);
}
