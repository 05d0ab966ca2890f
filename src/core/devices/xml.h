#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one XML element tree of the program, on expat. Namespace-aware: an element's name is its
// namespace URI and local name; the prefix it was written with is kept only to serialise it again.
//
// Lookups take paths of names joined by '/': "tt:Name" (a direct child), "tt:Media/tt:XAddr"
// (children of children) and ".//tt:Uri" (the first segment at any depth below). A prefixed name
// is resolved through the `Namespaces` given; a bare name matches an element without namespace.
// Namespaces marked `by_local_name` match every name by its local part alone. All lookups go in
// document order.
//
// Devices write prefixes they never declare: such an element or attribute parses, keeps the
// prefix it was written with and has no namespace (an empty `ns`). Elements own their children; a tree is not thread-safe, but
// separate trees may be used on separate threads.
namespace korvessa::xml {

// prefix -> namespace URI, in the order given.
struct Namespaces : std::vector<std::pair<QString, QString>> {
  using vector::vector;
  // Names match by their local part, whatever namespace (or none) the element is in: for the
  // replies of peers that write their own prefixes, declared or not.
  bool by_local_name = false;
};

// Elements nested deeper than this are refused: far beyond any real device, and it keeps every
// walk of a parsed tree (lookups, copies, the serialiser) within a bounded stack.
inline constexpr int MAX_DEPTH = 100;

// A text that is not well-formed XML (an empty text included), or one nested deeper than
// MAX_DEPTH. A prefix used without a declaration is no fault here. what() is expat's description or says which limit was passed.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Attribute {
  QString ns;     // empty for an attribute without prefix
  QString name;   // local name
  QString prefix;
  QString value;
};

class Element {
 public:
  Element() = default;
  Element(QString ns, QString local, QString prefix = {});
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  // Takes the descendants apart level by level, so no depth of tree deepens the stack.
  ~Element();

  QString ns;
  QString local;
  QString prefix;                   // as written in the source; a hint for the serialiser
  std::vector<Attribute> attributes;  // in document order, namespace declarations excluded
  QString text;                     // character data before the first child
  QString tail;                     // character data after this element, before the next sibling
  std::vector<std::unique_ptr<Element>> children;

  const Element* find(std::string_view path, const Namespaces& ns = {}) const;
  Element* find(std::string_view path, const Namespaces& ns = {});
  std::vector<const Element*> find_all(std::string_view path, const Namespaces& ns = {}) const;
  // The text of the first match: nullopt when nothing matches, an empty text when it has none.
  std::optional<QString> find_text(std::string_view path, const Namespaces& ns = {}) const;
  // Descendants (not this element) whose local name is `local`, whatever their namespace, in
  // document order; for peers that use their own namespaces for well-known names.
  std::vector<const Element*> find_all_local(const QString& local) const;
  const Element* find_local(const QString& local) const;
  // The attribute without namespace called `name`.
  std::optional<QString> attribute(const QString& name) const;
  // Sets (in place) or appends an attribute without namespace.
  void set_attribute(const QString& name, const QString& value);
  // All character data of this element and its descendants, in document order.
  QString all_text() const;
  // Appends a child and returns it.
  Element& append(std::unique_ptr<Element> child);
  Element& append(const QString& local, const QString& text = {});
  std::unique_ptr<Element> clone() const;
};

// Parses UTF-8 (or whatever the declaration names) text. Throws ParseError (also beyond
// MAX_DEPTH).
std::unique_ptr<Element> parse(std::string_view text);

// Registers `prefix` as the preferred prefix of `uri` when serialising (process-wide; meant to be
// called while modules initialise).
void register_prefix(const QString& prefix, const QString& uri);

// The element as text, without an XML declaration. Namespaces are declared on the element itself:
// each with its registered prefix, else the prefix it was read with, else a made-up "nsN".
std::string serialize(const Element& el);

// Escapes text for character data (& < >) and for attribute values (also ").
QString escape(const QString& text);
QString escape_attribute(const QString& text);

}  // namespace korvessa::xml
