#pragma once

#include <QString>
#include <optional>

// The ONVIF client's process-wide memory of what worked, as its exchange (onvif_exchange.cpp)
// uses it beside the client's own accessors (onvif.cpp). Each call takes the memory's lock.
namespace korvessa::onvif {

// The device (its device-service address) asked for HTTP Digest and took it.
void note_digest(const QString& device_url);
// A read-only device-service request that needs the account has worked with `account`.
void remember_check(const QString& account, const QString& operation, const QString& body);
// The body of such a request for the check of a refused `operation`: another one where the
// memory holds one; none when it holds nothing for the account.
std::optional<QString> check_body(const QString& account, const QString& operation);

}  // namespace korvessa::onvif
