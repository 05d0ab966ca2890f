#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "core/devices/encoder.h"
#include "core/model/config.h"

// The camera's on-screen displays (OSD) over the media service the EncoderClient chose: reading
// them, deleting one, and creating one, from a saved element or as a default date-time line.
// Every call blocks for its requests; callers run them off the GUI thread.
namespace korvessa::onvif {

// One OSD element as the camera returned it (tag OSDs of either media namespace, or tt:OSD).
using OsdElement = std::shared_ptr<const xml::Element>;

// Every OSD of the device, in the camera's order; empty when it has none. Throws OnvifError.
std::vector<OsdElement> get_osds(const EncoderClient& client);
// The OSD shows the date, the time or both (tt:TextString/tt:Type, compared exactly).
bool is_datetime_osd(const xml::Element& el);
// Deletes the OSD with this token. Throws OnvifError.
void delete_osd(const EncoderClient& client, const QString& token);
// The video-source token a new OSD is drawn on: that of the first OSD that names one, else the
// camera's first video-source configuration; empty when neither gives one.
QString video_source_token(const EncoderClient& client, const std::vector<OsdElement>& osds = {});
// Creates a date-time line at the upper left (or, when the camera refuses that, at a custom
// position near it). Throws OnvifError "không đọc được nguồn video của camera" before sending
// anything when no video source is known; else the error of the last attempt.
void create_default_datetime_osd(const EncoderClient& client, const std::vector<OsdElement>& osds = {});
// Creates an OSD from a copy of `el` (a saved or built element), tag renamed to the media
// service's OSD; `el` is not changed. Throws OnvifError.
void create_osd(const EncoderClient& client, const xml::Element& el);

// The date-time line switched off and on again. Switching off saves every date-time OSD of
// `osds` into one backup file before deleting them; switching on re-creates each saved one, or
// a default line when this PC holds no backup for this device (it was switched off elsewhere, or
// the number now belongs to another camera) or when the camera refuses every saved line (a
// reset camera).

// base_dir()/osd_backup/<camera code>.xml.
QString osd_backup_path(const QString& camera_code);
// The device a backup belongs to, as the configuration knows it: its device id, else its MAC;
// empty when neither was learned (the camera number alone then keys the backup).
QString osd_device_key(const config::Camera& cam);
// Writes the backup of the date-time OSDs of `osds`, marked with `device` (none: the file is left
// as it is), then deletes them in order. A failed deletion leaves the earlier ones deleted and the
// backup whole. Throws OnvifError, std::system_error (the backup could not be written: nothing is
// deleted).
void datetime_osd_off(const EncoderClient& client, const std::vector<OsdElement>& osds, const QString& backup_path,
                      const QString& device = {});
// Re-creates every OSD of the backup at `backup_path`, in order. A default date-time line instead
// when there is no backup, when the backup names another device than `device` (both known), or
// when the camera refuses every saved line. Throws OnvifError (a refusal of some saved lines after
// others were made; the default's own failure), xml::ParseError (a damaged backup),
// std::system_error.
void datetime_osd_on(const EncoderClient& client, const std::vector<OsdElement>& osds, const QString& backup_path,
                     const QString& device = {});
// The OSD elements a backup holds: every child of its root, or the root itself for a backup of a
// single element. Throws xml::ParseError.
std::vector<OsdElement> read_osd_backup(std::string_view text);

}  // namespace korvessa::onvif
