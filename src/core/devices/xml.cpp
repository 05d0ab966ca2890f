/*
 * Builds an element tree from XML text, searches it by path and writes it out again. parse() gives
 * expat the whole text; its callbacks keep a stack of open elements and the namespace scopes in
 * step, and hang each new element under the innermost open one. A lookup compiles its path into
 * steps, and each step replaces the current elements by their matches below. Writing takes two
 * passes, one to choose a prefix for each namespace and one to print. The registered prefixes are
 * the only state shared between calls, guarded by a mutex.
 */
#include "core/devices/xml.h"

#include <expat.h>

#include <QHash>
#include <QStringList>
#include <functional>
#include <limits>
#include <mutex>

namespace korvessa::xml {

namespace {

const QString XML_NS = QStringLiteral("http://www.w3.org/XML/1998/namespace");

struct Name {
  QString ns, local, prefix;
};

// The namespace declarations in force: per prefix ("" for the default namespace) its URIs,
// innermost last, and per open element the prefixes it declared. Hashed, so that a text with many
// declarations still parses in time linear in its length.
struct Scopes {
  QHash<QString, std::vector<QString>> bound;
  std::vector<std::vector<QString>> added;

  // An empty URI is a result of its own, not the same as nullopt: xmlns="" pushes one, which takes
  // the elements inside out of an outer default namespace. The prefix xml is bound without any
  // declaration.
  std::optional<QString> lookup(const QString& prefix) const {
    if (prefix == QLatin1String("xml")) return XML_NS;
    const auto it = bound.constFind(prefix);
    if (it == bound.constEnd() || it->empty()) return std::nullopt;
    return it->back();
  }
  // Needs the open element's entry in `added`, which start_element() pushes before it reads the
  // attributes.
  void declare(const QString& prefix, const QString& uri) {
    bound[prefix].push_back(uri);
    added.back().push_back(prefix);
  }
  // Undoes what the innermost open element declared. Only the last URI of a prefix is popped, so
  // one that an outer element also bound gets its outer URI back.
  void close() {
    for (const QString& prefix : added.back()) {
      auto it = bound.find(prefix);
      it->pop_back();
      if (it->empty()) bound.erase(it);
    }
    added.pop_back();
  }
};

// "p:local" resolved in `scopes`; an element without prefix takes the default namespace, an
// attribute without prefix none. A prefix nobody declared leaves the name without namespace.
Name resolve(const QString& raw, const Scopes& scopes, bool element) {
  const qsizetype colon = raw.indexOf(QLatin1Char(':'));
  if (colon < 0) return {element ? scopes.lookup(QString()).value_or(QString()) : QString(), raw, {}};
  const QString prefix = raw.left(colon);
  return {scopes.lookup(prefix).value_or(QString()), raw.mid(colon + 1), prefix};
}

struct ParseState {
  XML_Parser parser = nullptr;
  std::unique_ptr<Element> root;
  // Open elements, outermost first. The pointers are borrowed: `root` owns the tree they point
  // into.
  std::vector<Element*> stack;
  Scopes scopes;
  std::string failure;  // why the handlers stopped the parser; empty when they did not
};

// Expat is C: nothing may unwind through it. A handler that fails stops the parser and leaves
// its reason for parse() to throw.
template <typename F>
void handle(ParseState* st, F&& body) {
  // Expat can still deliver an event after XML_StopParser, such as the end of an empty element
  // whose start failed. on_end() would then pop an element that was never pushed.
  if (!st->failure.empty()) return;
  try {
    body();
  } catch (const std::exception& e) {
    st->failure = e.what();
    XML_StopParser(st->parser, XML_FALSE);
  } catch (...) {
    st->failure = "unknown failure";
    XML_StopParser(st->parser, XML_FALSE);
  }
}

void start_element(ParseState* st, const XML_Char* name, const XML_Char** atts) {
  // Tested before anything is pushed, so `stack` and `scopes.added` keep the same length. With 100
  // elements open, the next one is refused.
  if (st->stack.size() >= size_t(MAX_DEPTH))
    throw ParseError("elements nested deeper than " + std::to_string(MAX_DEPTH));
  // The declarations first: they hold for the element's own name and attributes.
  st->scopes.added.emplace_back();
  // Ordinary attributes wait here until the whole tag is read, because the declaration of a prefix
  // may stand after an attribute that uses it.
  std::vector<std::pair<QString, QString>> plain;
  // Expat passes names and values alternately and ends the array with a null name.
  for (int i = 0; atts[i]; i += 2) {
    const QString att = QString::fromUtf8(atts[i]);
    QString value = QString::fromUtf8(atts[i + 1]);
    if (att == QLatin1String("xmlns")) st->scopes.declare(QString(), value);
    else if (att.startsWith(QLatin1String("xmlns:"))) st->scopes.declare(att.mid(6), value);
    else plain.emplace_back(att, std::move(value));
  }
  const Name n = resolve(QString::fromUtf8(name), st->scopes, true);
  auto el = std::make_unique<Element>(n.ns, n.local, n.prefix);
  for (auto& [att, value] : plain) {
    const Name a = resolve(att, st->scopes, false);
    el->attributes.push_back({a.ns, a.local, a.prefix, std::move(value)});
  }
  // Elements live on the heap and are held by pointer, so this address stays good when the
  // parent's `children` grows.
  Element* raw = el.get();
  if (st->stack.empty()) st->root = std::move(el);
  else st->stack.back()->children.push_back(std::move(el));
  st->stack.push_back(raw);
}

void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* st = static_cast<ParseState*>(data);
  handle(st, [&] { start_element(st, name, atts); });
}

void on_end(void* data, const XML_Char*) {
  auto* st = static_cast<ParseState*>(data);
  handle(st, [&] {
    st->stack.pop_back();
    st->scopes.close();
  });
}

void on_text(void* data, const XML_Char* s, int len) {
  auto* st = static_cast<ParseState*>(data);
  handle(st, [&] {
    if (st->stack.empty()) return;
    Element* top = st->stack.back();
    // With x, a child b and then y inside an element, x goes to the element's `text` and y to the
    // `tail` of b. Expat may split one run of text over several calls, so each piece is appended.
    QString& sink = top->children.empty() ? top->text : top->children.back()->tail;
    sink += QString::fromUtf8(s, len);
  });
}

struct Step {
  bool any_depth = false;
  bool any_ns = false;  // the local name alone decides
  std::optional<QString> ns;  // nullopt: the prefix is unknown, nothing matches
  QString local;
};

// ".//tt:Media/tt:Uri" gives two steps: Media at any depth, then Uri as a direct child of it. Only
// a leading ".//" has this meaning, so no later step has `any_depth` set.
std::vector<Step> compile(std::string_view path, const Namespaces& nss) {
  std::vector<Step> steps;
  bool deep = false;
  if (path.starts_with(".//")) {
    deep = true;
    path.remove_prefix(3);
  }
  const QStringList parts = QString::fromUtf8(path.data(), qsizetype(path.size())).split(QLatin1Char('/'));
  for (const QString& part : parts) {
    Step s;
    s.any_depth = deep && steps.empty();
    s.any_ns = nss.by_local_name;
    const qsizetype colon = part.indexOf(QLatin1Char(':'));
    if (colon < 0) {
      s.ns = QString();
      s.local = part;
    } else {
      s.local = part.mid(colon + 1);
      const QString prefix = part.left(colon);
      // The loop runs on after a match, so of a prefix listed twice the later URI counts.
      for (const auto& [p, uri] : nss)
        if (p == prefix) s.ns = uri;
    }
    steps.push_back(s);
  }
  return steps;
}

bool matches(const Element& el, const Step& s) {
  return el.local == s.local && (s.any_ns || (s.ns && el.ns == *s.ns));
}

// Document order without recursion: a stack of (element, next child).
template <typename Visit>
void walk_descendants(const Element& root, Visit&& visit) {
  // The root itself is not visited. An entry stays on the stack until its last child has been
  // walked, which puts a child's descendants before its next sibling.
  std::vector<std::pair<const Element*, size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto& [el, next] = stack.back();
    if (next == el->children.size()) {
      stack.pop_back();
      continue;
    }
    // The child is fetched and the index advanced before the push below, since growing the stack
    // may move it and leave `el` and `next` dangling.
    const Element* child = el->children[next++].get();
    if (!visit(*child)) return;
    stack.emplace_back(child, 0);
  }
}

// Only the first step can search at any depth, and it runs from one element, so no element is
// collected twice.
std::vector<const Element*> run(const Element& start, const std::vector<Step>& steps, bool first_only) {
  std::vector<const Element*> current{&start};
  for (const Step& s : steps) {
    std::vector<const Element*> next;
    for (const Element* el : current) {
      if (s.any_depth) {
        walk_descendants(*el, [&](const Element& d) {
          if (matches(d, s)) next.push_back(&d);
          return true;
        });
      } else {
        for (const auto& c : el->children)
          if (matches(*c, s)) next.push_back(c.get());
      }
    }
    current = std::move(next);
  }
  // Cut only after the last step: for "a/b" the first a may hold no b while the second does, so
  // the earlier steps need all their matches.
  if (first_only && current.size() > 1) current.resize(1);
  return current;
}

// This mutex guards registry(). Both are function statics, built on first use, so
// register_prefix() works even from another module's static initialisers.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
Namespaces& registry() {
  static Namespaces r;
  return r;
}

}  // namespace

Element::Element(QString ns_, QString local_, QString prefix_)
    : ns(std::move(ns_)), local(std::move(local_)), prefix(std::move(prefix_)) {}

Element::~Element() {
  std::vector<std::unique_ptr<Element>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<Element> el = std::move(pending.back());
    pending.pop_back();
    // Only the destructor accepts an empty slot. Lookups, all_text(), clone() and the serialiser
    // dereference each child, so a slot whose child was moved out must be erased before they run.
    if (!el) continue;  // a child moved out by its user
    for (auto& c : el->children) pending.push_back(std::move(c));
    el->children.clear();
  }  // each element dies here without children of its own
}

const Element* Element::find(std::string_view path, const Namespaces& nss) const {
  const auto found = run(*this, compile(path, nss), true);
  return found.empty() ? nullptr : found.front();
}

Element* Element::find(std::string_view path, const Namespaces& nss) {
  // The cast is sound because this overload runs on a non-const element, and the match lies in the
  // tree it owns.
  return const_cast<Element*>(static_cast<const Element*>(this)->find(path, nss));
}

std::vector<const Element*> Element::find_all(std::string_view path, const Namespaces& nss) const {
  return run(*this, compile(path, nss), false);
}

std::vector<const Element*> Element::find_all_local(const QString& name) const {
  std::vector<const Element*> out;
  walk_descendants(*this, [&](const Element& e) {
    if (e.local == name) out.push_back(&e);
    return true;
  });
  return out;
}

const Element* Element::find_local(const QString& name) const {
  const Element* found = nullptr;
  walk_descendants(*this, [&](const Element& e) {
    if (e.local == name) found = &e;
    // Returning false at the first match ends the whole walk.
    return !found;
  });
  return found;
}

std::optional<QString> Element::find_text(std::string_view path, const Namespaces& nss) const {
  const Element* el = find(path, nss);
  if (!el) return std::nullopt;
  // Only the characters before the first child: for x, a child and then y this is x, where
  // all_text() also takes in the child's text and y.
  return el->text;
}

std::optional<QString> Element::attribute(const QString& name) const {
  for (const auto& a : attributes)
    if (a.ns.isEmpty() && a.name == name) return a.value;
  return std::nullopt;
}

void Element::set_attribute(const QString& name, const QString& value) {
  for (auto& a : attributes)
    if (a.ns.isEmpty() && a.name == name) {
      a.value = value;
      return;
    }
  attributes.push_back({{}, name, {}, value});
}

QString Element::all_text() const {
  QString out = text;
  // A child's tail lies inside this element and counts; this element's own tail lies outside and
  // is left out.
  for (const auto& c : children) out += c->all_text() + c->tail;
  return out;
}

// Takes ownership. `child` must not be null, as the new entry is dereferenced at once.
Element& Element::append(std::unique_ptr<Element> child) {
  children.push_back(std::move(child));
  return *children.back();
}

Element& Element::append(const QString& local_name, const QString& child_text) {
  // The new child has no namespace, whatever namespace this element is in.
  auto child = std::make_unique<Element>(QString(), local_name);
  child->text = child_text;
  return append(std::move(child));
}

std::unique_ptr<Element> Element::clone() const {
  auto copy = std::make_unique<Element>(ns, local, prefix);
  copy->attributes = attributes;
  copy->text = text;
  // The tail goes along, so a copy placed elsewhere brings the text that followed the original.
  copy->tail = tail;
  for (const auto& c : children) copy->children.push_back(c->clone());
  return copy;
}

std::unique_ptr<Element> parse(std::string_view text) {
  // Namespaces are resolved here rather than by expat, which refuses a prefix nobody declared.
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
  if (!parser) throw std::bad_alloc();
  // Owns the unfinished tree, which is freed when one of the throws below leaves the function.
  ParseState st;
  st.parser = parser.get();
  XML_SetUserData(parser.get(), &st);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  // XML_Parse takes the length as an int, so a longer text must be refused before the cast.
  if (text.size() > size_t(std::numeric_limits<int>::max())) throw ParseError("text too long");
  // The final 1 marks this as the last piece, which makes expat report an element left open or an
  // empty text as an error.
  const auto status = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), 1);
  // Looked at before the status: a stopped parser also returns an error, but its code says only
  // that parsing was aborted.
  if (!st.failure.empty()) throw ParseError(st.failure);
  if (status == XML_STATUS_ERROR) {
    const auto line = XML_GetCurrentLineNumber(parser.get());
    const auto column = XML_GetCurrentColumnNumber(parser.get());
    throw ParseError(std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + ": line " +
                     std::to_string(line) + ", column " + std::to_string(column));
  }
  return std::move(st.root);
}

void register_prefix(const QString& prefix, const QString& uri) {
  std::lock_guard lock(registry_mutex());
  // A URI has one entry, and registering it again replaces the prefix. Two URIs may share a
  // prefix; note() settles that for each document.
  for (auto& [p, u] : registry())
    if (u == uri) {
      p = prefix;
      return;
    }
  registry().emplace_back(prefix, uri);
}

QString escape(const QString& text) {
  QString out;
  out.reserve(text.size());
  // Each source character is looked at once, so the ampersands of the inserted entities are not
  // escaped again.
  for (const QChar c : text) {
    if (c == QLatin1Char('&')) out += QStringLiteral("&amp;");
    else if (c == QLatin1Char('<')) out += QStringLiteral("&lt;");
    else if (c == QLatin1Char('>')) out += QStringLiteral("&gt;");
    else out += c;
  }
  return out;
}

QString escape_attribute(const QString& text) {
  // Quotes are replaced after escape(), which would otherwise turn the ampersand of the new entity
  // into another one.
  return escape(text).replace(QLatin1Char('"'), QStringLiteral("&quot;"));
}

namespace {

class Writer {
 public:
  Writer() {
    std::lock_guard lock(registry_mutex());
    // A copy, so that writing needs no lock and a prefix registered meanwhile cannot change names
    // halfway through a document.
    preferred_ = registry();
  }

  std::string write(const Element& root) {
    // The root's start tag comes out first and declares the namespaces of the whole tree, so they
    // must all be known by then.
    collect(root);
    QString out;
    write_element(root, out, true);
    return out.toStdString();
  }

 private:
  // Gives each URI one prefix, at its first appearance. If two URIs are both registered as tt, the
  // first keeps tt and the second becomes ns0.
  void note(const QString& uri, const QString& hint) {
    if (uri.isEmpty()) return;
    for (const auto& [p, u] : used_)
      if (u == uri) return;
    QString prefix;
    for (const auto& [p, u] : preferred_)
      if (u == uri) prefix = p;
    auto taken = [&](const QString& p) {
      for (const auto& [q, u] : used_)
        if (q == p) return true;
      return false;
    };
    if (prefix.isEmpty() && !hint.isEmpty() && !taken(hint)) prefix = hint;
    // Leaves a free prefix alone; otherwise it counts up from ns0 until one is neither empty nor
    // taken.
    for (int n = 0; prefix.isEmpty() || taken(prefix); ++n) prefix = QStringLiteral("ns%1").arg(n);
    used_.emplace_back(prefix, uri);
  }

  void collect(const Element& el) {
    note(el.ns, el.prefix);
    for (const auto& a : el.attributes) note(a.ns, a.prefix);
    for (const auto& c : el.children) collect(*c);
  }

  // collect() has noted each non-empty URI before this runs, so a name in a namespace gets a
  // prefix. No default namespace is ever declared, which is why a bare name stays without one.
  QString qualified(const QString& uri, const QString& local) const {
    if (uri.isEmpty()) return local;
    for (const auto& [p, u] : used_)
      if (u == uri) return p + QLatin1Char(':') + local;
    return local;
  }

  // An element's tail is written by its parent's loop, so the tail of the root is not written.
  void write_element(const Element& el, QString& out, bool root) {
    const QString tag = qualified(el.ns, el.local);
    out += QLatin1Char('<') + tag;
    if (root)
      for (const auto& [p, u] : used_) out += QStringLiteral(" xmlns:%1=\"%2\"").arg(p, escape_attribute(u));
    for (const auto& a : el.attributes)
      out += QLatin1Char(' ') + qualified(a.ns, a.name) + QStringLiteral("=\"") + escape_attribute(a.value) +
             QLatin1Char('"');
    if (el.text.isEmpty() && el.children.empty()) {
      out += QStringLiteral(" />");
      return;
    }
    out += QLatin1Char('>') + escape(el.text);
    for (const auto& c : el.children) {
      write_element(*c, out, false);
      out += escape(c->tail);
    }
    out += QStringLiteral("</") + tag + QLatin1Char('>');
  }

  Namespaces preferred_;
  Namespaces used_;
};

}  // namespace

// A new Writer for each call, since `used_` holds the prefixes of one document.
std::string serialize(const Element& el) { return Writer().write(el); }

}  // namespace korvessa::xml
