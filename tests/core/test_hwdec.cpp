#include "core/media/hwdec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

namespace korvessa::hwdec {
namespace {

// A fake /sys/class/drm: PCI devices with a vendor file and a driver link, render nodes and cards
// whose `device` links point at them, and connectors with a status file.
class FakeDrm {
 public:
  FakeDrm() {
    root_ = tmp_.path() + "/class/drm";
    QDir().mkpath(root_);
    detail::set_sysfs_root(root_);
    detail::clear_cache();
    set_current_setting(QStringLiteral("auto"));
  }
  ~FakeDrm() {
    detail::set_sysfs_root({});
    detail::clear_cache();
    set_current_setting(QStringLiteral("auto"));
  }
  FakeDrm(const FakeDrm&) = delete;
  FakeDrm& operator=(const FakeDrm&) = delete;

  QString root() const { return root_; }

  // A device; an empty vendor id writes no vendor file, an empty driver makes no driver link.
  void device(const QString& dev, const QString& vendor_id, const QString& driver) {
    QString d = tmp_.path() + "/devices/" + dev;
    QDir().mkpath(d);
    if (!vendor_id.isEmpty()) write(d + "/vendor", vendor_id + "\n");
    if (!driver.isEmpty()) {
      QDir().mkpath(tmp_.path() + "/drivers/" + driver);
      link("../../drivers/" + driver, d + "/driver");
    }
  }
  // A render node or card entry whose `device` is `dev`.
  void entry(const QString& name, const QString& dev) {
    QDir().mkpath(root_ + "/" + name);
    link("../../../devices/" + dev, root_ + "/" + name + "/device");
  }
  void connector(const QString& name, const QString& status) {
    QDir().mkpath(root_ + "/" + name);
    if (!status.isNull()) write(root_ + "/" + name + "/status", status);
  }
  void gpu(int n, const QString& dev, const QString& vendor, const QString& driver) {
    device(dev, vendor, driver);
    entry(QStringLiteral("renderD%1").arg(n), dev);
    entry(QStringLiteral("card%1").arg(n - 128), dev);
  }
  void remove_all() { QDir(root_).removeRecursively(); }

 private:
  static void write(const QString& path, const QString& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
  }
  static void link(const QString& target, const QString& at) {
    ASSERT_EQ(::symlink(target.toUtf8().constData(), at.toUtf8().constData()), 0) << at.toStdString();
  }

  QTemporaryDir tmp_;
  QString root_;
};

class EnvVar {
 public:
  EnvVar(const char* name, const QByteArray& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value);
  }
  ~EnvVar() { had_ ? qputenv(name_, old_) : qunsetenv(name_); }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

const QString INTEL = "0x8086", AMD = "0x1002", NV = "0x10de";
const QString R128 = "/dev/dri/renderD128", R129 = "/dev/dri/renderD129";
const QString CPU_NONE = QStringLiteral("giải mã bằng CPU – không thấy chip đồ họa hỗ trợ");

struct RuleCase {
  const char* what;
  std::function<void(FakeDrm&)> setup;
  QString hwdec, device, mpv_device, reason;
};

TEST(Hwdec, AutomaticRulesFollowTheTable) {
  const std::vector<RuleCase> cases = {
      {"no drm folder", [](FakeDrm& d) { d.remove_all(); }, "no", "", "", CPU_NONE},
      {"lone Intel driving the monitor",
       [](FakeDrm& d) {
         d.gpu(128, "intel", INTEL, "i915");
         d.connector("card0-HDMI-A-1", "connected\n");
       },
       "vaapi", R128, "", "VAAPI trên Intel i915 (/dev/dri/renderD128)"},
      {"Intel beside NVIDIA that drives the monitor",
       [](FakeDrm& d) {
         d.gpu(128, "intel", INTEL, "i915");
         d.gpu(129, "nv", NV, "nvidia");
         d.connector("card0-HDMI-A-1", "disconnected");
         d.connector("card1-DP-1", "connected");
       },
       "vaapi-copy", R128, R128,
       "VAAPI-copy trên Intel (/dev/dri/renderD128), màn hình chạy trên nvidia"},
      {"Intel beside NVIDIA, monitor on Intel",
       [](FakeDrm& d) {
         d.gpu(128, "intel", INTEL, "i915");
         d.gpu(129, "nv", NV, "nvidia");
         d.connector("card0-HDMI-A-1", "connected");
         d.connector("card1-DP-1", "connected");  // sorts after card0: card0 decides
       },
       "vaapi", R128, "", "VAAPI trên Intel i915 (/dev/dri/renderD128)"},
      {"Intel beside AMD that drives the monitor",
       [](FakeDrm& d) {
         d.gpu(128, "intel", INTEL, "i915");
         d.gpu(129, "amd", AMD, "amdgpu");
         d.connector("card1-HDMI-A-1", "connected");
       },
       "vaapi-copy", R128, R128,
       "VAAPI-copy trên Intel (/dev/dri/renderD128), màn hình chạy trên amdgpu"},
      {"two i915 cards, monitor on the second",
       [](FakeDrm& d) {
         d.gpu(128, "a", INTEL, "i915");
         d.gpu(129, "b", INTEL, "i915");
         d.connector("card1-DP-2", "connected");
       },
       "vaapi", R128, "", "VAAPI trên Intel i915 (/dev/dri/renderD128)"},
      {"capable node wins over an NVIDIA node sorted first",
       [](FakeDrm& d) {
         d.gpu(128, "nv", NV, "nvidia");
         d.gpu(129, "amd", AMD, "amdgpu");
       },
       "vaapi", R129, "", "VAAPI trên AMD amdgpu (/dev/dri/renderD129)"},
      {"no connector connected or readable",
       [](FakeDrm& d) {
         d.gpu(128, "intel", INTEL, "xe");
         d.connector("card0-HDMI-A-1", "disconnected");
         d.connector("card0-DP-1", QString());  // no status file
       },
       "vaapi", R128, "", "VAAPI trên Intel xe (/dev/dri/renderD128)"},
      {"only NVIDIA proprietary",
       [](FakeDrm& d) {
         d.gpu(128, "nv", NV, "nvidia");
         d.connector("card0-HDMI-A-1", "connected");
       },
       "nvdec-copy", "", "", "NVDEC (driver NVIDIA chính hãng)"},
      {"only nouveau",
       [](FakeDrm& d) { d.gpu(128, "nv", NV, "nouveau"); }, "no", "", "",
       "giải mã bằng CPU – card NVIDIA chạy driver nouveau (VAAPI của nouveau làm phần mềm bị "
       "văng)"},
      {"driver link missing, driver name in another case",
       [](FakeDrm& d) {
         d.gpu(128, "virt", "0x1af4", "");
         d.gpu(129, "odd", INTEL, "I915");
       },
       "no", "", "", CPU_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDrm drm;
    c.setup(drm);
    Choice got = choose();
    EXPECT_EQ(got.mpv.value("hwdec"), c.hwdec);
    EXPECT_EQ(got.vaapi_device, c.device);
    EXPECT_EQ(got.mpv.contains("vaapi_device"), !c.mpv_device.isEmpty());
    EXPECT_EQ(got.mpv.value("vaapi_device"), c.mpv_device);
    EXPECT_EQ(got.mpv.size(), c.mpv_device.isEmpty() ? 1 : 2);
    EXPECT_EQ(got.reason, c.reason);
  }
}

TEST(Hwdec, ListsNodesInNameOrderWithVendorFallbacks) {
  FakeDrm drm;
  // Created out of order; an unknown vendor id stays as read, a missing vendor file gives "?".
  drm.gpu(130, "virt", "0x1af4", "virtio_gpu");
  drm.gpu(129, "nv", NV, "nvidia");
  drm.gpu(128, "intel", INTEL, "i915");
  drm.device("novendor", "", "amdgpu");
  drm.entry("renderD131", "novendor");

  std::vector<Gpu> got = gpus();
  std::vector<Gpu> want = {{R128, "Intel", "i915"},
                           {R129, "NVIDIA", "nvidia"},
                           {"/dev/dri/renderD130", "0x1af4", "virtio_gpu"},
                           {"/dev/dri/renderD131", "?", "amdgpu"}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(got[0].vaapi_ok());
  EXPECT_FALSE(got[1].vaapi_ok());
  EXPECT_EQ(summary(),
            "Intel i915 /dev/dri/renderD128, NVIDIA nvidia /dev/dri/renderD129, "
            "0x1af4 virtio_gpu /dev/dri/renderD130, ? amdgpu /dev/dri/renderD131");

  drm.remove_all();
  EXPECT_TRUE(gpus().empty());
  EXPECT_EQ(summary(), "không thấy");
}

TEST(Hwdec, SettingPrecedenceAndForcedModes) {
  FakeDrm drm;
  drm.gpu(128, "nv", NV, "nouveau");  // auto would say "no" with the nouveau reason

  EXPECT_EQ(choose("vaapi").mpv.value("hwdec"), "vaapi");
  EXPECT_EQ(choose("vaapi").vaapi_device, R128);  // forced, whatever the hardware
  EXPECT_EQ(choose("vaapi").reason, "VAAPI (cài đặt)");

  set_current_setting("vaapi");
  EXPECT_EQ(choose().reason, "VAAPI (cài đặt)");
  EXPECT_EQ(choose("no").reason, "tắt giải mã bằng chip đồ họa (cài đặt)");  // argument first
  {
    EnvVar env("KORVESSA_HWDEC", "no");  // the variable beats argument and setting
    EXPECT_EQ(choose("vaapi").reason, "tắt giải mã bằng chip đồ họa (cài đặt)");
    EXPECT_TRUE(choose().vaapi_device.isEmpty());
  }
  {
    EnvVar env("KORVESSA_HWDEC", "");  // set but empty: ignored
    EXPECT_EQ(choose().reason, "VAAPI (cài đặt)");
  }
  // Letter case matters: "NO" is not "no" and selects the automatic decision.
  EXPECT_EQ(choose("NO").mpv.value("hwdec"), "no");
  EXPECT_TRUE(choose("NO").reason.contains("nouveau"));
  set_current_setting("");
  EXPECT_TRUE(choose().reason.contains("nouveau"));  // empty setting means "auto"
}

TEST(Hwdec, EachResolvedSettingIsDecidedOnce) {
  FakeDrm drm;
  drm.gpu(128, "intel", INTEL, "i915");
  Choice first = choose();
  EXPECT_EQ(first.mpv.value("hwdec"), "vaapi");

  drm.remove_all();  // the hardware "changes": cached settings do not see it
  EXPECT_EQ(choose(), first);
  EXPECT_EQ(choose("auto"), first);
  // Another text resolves to another entry, decided afresh.
  EXPECT_EQ(choose("Auto").reason, CPU_NONE);
  EXPECT_EQ(choose("Auto").reason, CPU_NONE);
  EXPECT_EQ(summary(), "không thấy");  // summary always reads afresh
}

}  // namespace
}  // namespace korvessa::hwdec
