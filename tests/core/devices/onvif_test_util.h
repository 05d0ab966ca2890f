#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "core/devices/encoder.h"
#include "core/devices/xml.h"
#include "support/fake_onvif.h"

// Helpers of the tests that talk to the fake ONVIF device.
namespace korvessa::testing {

// Compares two elements as XML readers do: by namespace and local name, attributes as a set,
// character data, and children in order. Prefixes and the placement of namespace declarations
// are the writer's and play no part.
inline ::testing::AssertionResult same_xml(const xml::Element& a, const xml::Element& b, const std::string& at = "") {
  const std::string here = at + "/{" + a.ns.toStdString() + "}" + a.local.toStdString();
  if (a.ns != b.ns || a.local != b.local)
    return ::testing::AssertionFailure() << here << " differs from {" << b.ns.toStdString() << "}"
                                         << b.local.toStdString();
  auto attrs = [](const xml::Element& e) {
    std::vector<std::tuple<QString, QString, QString>> out;
    for (const auto& x : e.attributes) out.emplace_back(x.ns, x.name, x.value);
    std::sort(out.begin(), out.end());
    return out;
  };
  if (attrs(a) != attrs(b)) return ::testing::AssertionFailure() << here << ": attributes differ";
  if (a.text.trimmed() != b.text.trimmed())
    return ::testing::AssertionFailure() << here << ": text \"" << a.text.toStdString() << "\" against \""
                                         << b.text.toStdString() << "\"";
  if (a.children.size() != b.children.size()) return ::testing::AssertionFailure() << here << ": children differ";
  for (std::size_t i = 0; i < a.children.size(); ++i)
    if (auto r = same_xml(*a.children[i], *b.children[i], here); !r) return r;
  return ::testing::AssertionSuccess();
}

// An element written with the ONVIF prefixes, which need no declaration here.
inline std::unique_ptr<xml::Element> onvif_element(const std::string& text) {
  std::string decls;
  for (const auto& [p, uri] : onvif::namespaces())
    decls += " xmlns:" + p.toStdString() + "=\"" + uri.toStdString() + "\"";
  auto wrapper = xml::parse("<w" + decls + ">" + text + "</w>");
  return std::move(wrapper->children.at(0));
}

// The account the device takes.
inline std::pair<QString, QString> account_of(FakeOnvif& dev) {
  std::lock_guard lock(dev.mutex);
  return {QString::fromStdString(dev.user), QString::fromStdString(dev.password)};
}

inline onvif::EncoderClient encoder_client(FakeOnvif& dev) {
  const auto [user, password] = account_of(dev);
  return onvif::EncoderClient("127.0.0.1", dev.port(), user, password);
}

// The operation names of the requests the device received, in order.
inline std::vector<std::string> operations_of(FakeOnvif& dev) {
  std::lock_guard lock(dev.mutex);
  std::vector<std::string> out;
  for (const auto& a : dev.actions) out.push_back(a.substr(a.rfind('/') + 1));
  return out;
}

// The body of the last request, as sent.
inline std::string last_body(FakeOnvif& dev) {
  std::lock_guard lock(dev.mutex);
  return dev.bodies.empty() ? std::string() : dev.bodies.back();
}

}  // namespace korvessa::testing
