#pragma once

#include <QMap>
#include <QString>
#include <vector>

// How the graphics hardware decodes video in the application: the libmpv hardware-decoding mode
// of every player and the VA-API render node the export may use. Decided from the sysfs DRM
// entries alone (/sys/class/drm): no video library is asked and nothing is test-decoded, so no
// driver known to crash the player (nouveau's VA-API) is ever handed to it. Never fails towards
// the caller: a choice is always returned.
namespace korvessa::hwdec {

// One DRM render node.
struct Gpu {
  QString node;    // "/dev/dri/renderD128"
  QString vendor;  // "Intel", "AMD", "NVIDIA"; an unknown id as read ("0x1af4"); "?" if unreadable
  QString driver;  // kernel driver bound to the node's device; empty when none is found

  // Whether this driver's VA-API is used (i915, xe, amdgpu, radeon).
  bool vaapi_ok() const;

  bool operator==(const Gpu&) const = default;
};

struct Choice {
  // libmpv options every player adds to its own ("_" spelled for "-"): always "hwdec" ("vaapi",
  // "vaapi-copy", "nvdec-copy" or "no"), plus "vaapi_device" in the copy-back VA-API case.
  QMap<QString, QString> mpv;
  // VA-API render node for ffmpeg; empty when none is to be used.
  QString vaapi_device;
  // One Vietnamese line for the log: what was chosen and why.
  QString reason;

  bool operator==(const Choice&) const = default;
};

// The render nodes, in ascending order of their sysfs names. Reads sysfs at every call.
std::vector<Gpu> gpus();

// The choice for the resolved setting: KORVESSA_HWDEC when set and non-empty, else `setting`
// when non-empty, else current_setting() when non-empty, else "auto". "no" and "vaapi" force
// those modes; any other text (case matters) means the automatic decision. Each resolved
// setting is decided once per process and cached; thread-safe.
Choice choose(const QString& setting = {});

// One line describing every render node ("Intel i915 /dev/dri/renderD128, ..."), or
// "không thấy". Reads sysfs at every call.
QString summary();

// The setting in force when a caller gives none ("auto" until the application sets it from
// Settings.hwdec at start, before any player exists).
QString current_setting();
void set_current_setting(const QString& setting);

namespace detail {
// Tests only: the folder read in place of /sys/class/drm (empty restores it), and a way to
// forget every cached choice.
void set_sysfs_root(const QString& root);
void clear_cache();
}  // namespace detail

}  // namespace korvessa::hwdec
