// The document tree of the HTML engine: elements and text nodes with use
// counts, attributes, states, the handlers attached to each element, and the
// parser and serializer of the pages' HTML dialect.
//
// Ownership: a parent holds one use of each child node; a view holds one use
// of its root; HELEMENT holders (the program, a dispatch in progress, posted
// events) hold more.  A node is freed when its last use goes.  A node taken
// out of the tree (or whose document was replaced) keeps working as a
// detached node: its view() is null, and the view's operations refuse it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "htmlayout.h"

namespace hl {

class View;
class Element;

// An event receiver: a built-in behavior, a host behavior attached through
// HLN_ATTACH_BEHAVIOR, or a procedure attached by the program.
struct Handler {
  virtual ~Handler() = default;
  // True when handled.  group is HL_EVENT_GROUP, params its structure.
  virtual bool handle(Element* he, uint32_t group, void* params) = 0;
  // Called once when the handler leaves its element (or window).
  virtual void detached(Element*) {}
  // Called once when the handler is attached to an element in a view.
  virtual void attached(Element*) {}
  // A child (or grandchild) of the element changed its state: lists and
  // selects keep one current item and their caption in step with it.
  virtual void childStateChanged(Element* /*owner*/, Element* /*child*/, uint32_t /*oldState*/) {}
  // Children (or grandchildren) of the element were inserted or removed;
  // called once after a whole change (a fragment, a deletion), before the
  // next event or call that reads the document.
  virtual void contentChanged(Element* /*owner*/) {}
  uint32_t mask = HANDLE_ALL;
  std::string name;        // behavior name ("" for a plain attached procedure)
  bool fromStyle = false;  // attached because the computed style named it
  bool alive = true;       // false once detached: a dispatch in progress skips it
};
using HandlerPtr = std::shared_ptr<Handler>;

// A host procedure with its tag.
struct ProcHandler : Handler {
  ProcHandler(HL_ELEMENT_EVENT_PROC p, void* t, uint32_t m) : proc(p), tag(t) { mask = m; }
  bool handle(Element* he, uint32_t group, void* params) override;
  // The procedure hears BEHAVIOR_DETACH when it leaves an element (its
  // detach, a style that no longer names it, the element's document going).
  void detached(Element* he) override;
  HL_ELEMENT_EVENT_PROC proc;
  void* tag;
};

// State kept by a built-in control (edit text, scroll bar values...).
struct ControlData {
  virtual ~ControlData() = default;
};

struct Attr {
  std::string name;  // as written; compared without ASCII case
  std::string value; // UTF-8
};

inline HELEMENT toH(const Element* e) { return reinterpret_cast<HELEMENT>(const_cast<Element*>(e)); }
inline Element* fromH(HELEMENT h) { return reinterpret_cast<Element*>(h); }

// An element's computed declarations (name to value).  Elements styled
// alike (the cells of a long list) share one copy: copying the
// declarations allocates nothing, and a change gives the element a copy of
// its own first.  Reads are those of a const std::map.
class StyleDecls {
 public:
  using Map = std::map<std::string, std::string>;
  using const_iterator = Map::const_iterator;

  const Map& map() const { return p_ ? *p_ : none(); }
  operator const Map&() const { return map(); }
  const_iterator begin() const { return map().begin(); }
  const_iterator end() const { return map().end(); }
  const_iterator find(const std::string& name) const { return map().find(name); }
  size_t count(const std::string& name) const { return map().count(name); }
  const std::string& at(const std::string& name) const { return map().at(name); }
  size_t size() const { return map().size(); }
  bool empty() const { return map().empty(); }
  bool operator==(const StyleDecls& o) const { return p_ == o.p_ || map() == o.map(); }
  bool operator!=(const StyleDecls& o) const { return !(*this == o); }

  // The element's own copy, made when it shares one.
  Map& own() {
    if (!p_) p_ = std::make_shared<Map>();
    else if (p_.use_count() > 1) p_ = std::make_shared<Map>(*p_);
    return *p_;
  }
  std::string& operator[](const std::string& name) { return own()[name]; }
  void clear() { p_.reset(); }
  void swap(StyleDecls& o) noexcept { p_.swap(o.p_); }
  // The copy these declarations are read from (null when there are none):
  // elements that share one have the same declarations.
  const void* identity() const { return p_.get(); }

 private:
  static const Map& none() {
    static const Map empty;
    return empty;
  }
  std::shared_ptr<Map> p_;
};

class Element {
 public:
  static Element* makeElement(std::string_view tag);  // tag is lower-cased
  static Element* makeText(std::string_view text);
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  void use() { ++uses_; }
  void unuse();
  int uses() const { return uses_; }

  bool isText() const { return isText_; }
  const std::string& tag() const { return tag_; }  // empty for text nodes
  // tag() == t, without a call: a long list's passes ask it of every row
  template <size_t N>
  bool is(const char (&t)[N]) const {
    if (tag_.size() != N - 1) return false;
    for (size_t i = 0; i + 1 < N; ++i)
      if (tag_[i] != t[i]) return false;
    return true;
  }
  const std::string& textValue() const { return text_; }
  void setTextValue(std::string_view t) { text_ = t; }

  Element* parent() const { return parent_; }
  View* view() const { return view_; }
  bool attached() const { return view_ != nullptr; }

  // All child nodes (elements and text).
  const std::vector<Element*>& nodes() const { return nodes_; }
  // Element children only.
  size_t childCount() const;
  Element* child(size_t n) const;
  // Index among the parent's element children; -1 without a parent.
  int index() const;
  size_t nodeIndex() const;  // position among the parent's nodes
  bool isAncestorOf(const Element* e) const;  // e is inside this (not equal)
  bool contains(const Element* e) const { return e == this || isAncestorOf(e); }
  Element* root();

  // Attributes.
  const std::vector<Attr>& attrs() const { return attrs_; }
  const std::string* attr(std::string_view name) const;
  bool hasAttr(std::string_view name) const { return attr(name) != nullptr; }
  std::string attrOr(std::string_view name, std::string_view fallback = {}) const;
  void setAttr(std::string_view name, std::string_view value);
  bool removeAttr(std::string_view name);
  void clearAttrs();
  bool hasClass(std::string_view cls) const;
  std::string id() const { return attrOr("id"); }

  // Plain tree changes (no view bookkeeping: the view's functions wrap
  // these).  insertNode takes a use of the node; takeNode drops it (the node
  // may be freed when nobody else uses it).
  void insertNode(size_t nodeIndex, Element* node);
  void appendNode(Element* node) { insertNode(nodes_.size(), node); }
  void takeNode(Element* node);
  // Many nodes at once, in one pass over the nodes (a long list's rows):
  // insertNodes puts nodes that have no parent at nodeIndex, in their order;
  // takeNodes takes those of gone that are this element's nodes.
  void insertNodes(size_t nodeIndex, const std::vector<Element*>& fresh);
  void takeNodes(const std::vector<Element*>& gone);
  // The nodes at positions slots (ascending) put in the order given: the
  // same nodes, so that a sort moves no node out of its parent.
  void placeNodes(const std::vector<size_t>& slots, const std::vector<Element*>& order);

  // Texts.
  std::string innerText() const;  // concatenated text of the subtree
  std::string html(bool outer) const;

  // The tree links, the box and the states first: what the layout touches
  // when it moves the boxes of a long list lies in one cache line.
 private:
  Element* parent_ = nullptr;
  View* view_ = nullptr;

 public:
  // Engine data.
  // Border box in the document, filled by layout.  Its size is always
  // right; the place of a long list's row out of sight (and of all in it)
  // may lag behind the list's scrolling until the layout is asked
  // (Layout::borderBox): the core reads only sizes here, or the box of an
  // event's target, which the window asked for first.
  HL_RECT box{};
  uint32_t state = 0;
  std::vector<HandlerPtr> handlers;
  StyleDecls style;  // computed declarations
  std::unique_ptr<ControlData> control;
  HL_HWND childWindow = nullptr;  // a native child created through HLN_CREATE_CONTROL
  bool synthetic = false;         // made by the engine (a select's caption)
  bool resourcesRequested = false;
  bool controlAsked = false;

 private:
  friend class View;
  Element() = default;
  ~Element();
  void setViewRecursive(View* v);
  int uses_ = 0;
  // The element's places in its view's index of ids and names (View::Key).
  uint32_t indexSlot_[2] = {0, 0};
  bool isText_ = false;
  std::string tag_;
  std::string text_;
  std::vector<Attr> attrs_;
  std::vector<Element*> nodes_;
  size_t texts_ = 0;  // how many of nodes_ are texts: none, and child(n) is nodes_[n]
};

// A counted reference (one use while it lives).
class ElementRef {
 public:
  ElementRef() = default;
  ElementRef(Element* e) : e_(e) {
    if (e_) e_->use();
  }
  ElementRef(const ElementRef& o) : ElementRef(o.e_) {}
  ElementRef(ElementRef&& o) noexcept : e_(o.e_) { o.e_ = nullptr; }
  ElementRef& operator=(ElementRef o) {
    std::swap(e_, o.e_);
    return *this;
  }
  ~ElementRef() {
    if (e_) e_->unuse();
  }
  Element* get() const { return e_; }
  Element* operator->() const { return e_; }
  explicit operator bool() const { return e_ != nullptr; }
  bool operator==(const ElementRef& o) const { return e_ == o.e_; }

 private:
  Element* e_ = nullptr;
};

// ---- parser -------------------------------------------------------------------
// The pages' dialect: class shorthand (<div .a .b>, combined into class),
// id shorthand (#x), unquoted and bare attributes, tags in any case,
// self-closed non-void elements, stray end tags ignored, end tags that close
// the open elements inside them, no implicit tbody, duplicate ids kept, raw
// text in style, script, plaintext and textarea.

// A whole document: the root is always an html element (created when the
// text has none) holding whatever the text holds.
ElementRef parseDocument(std::string_view utf8);
// A fragment (rooted at tr, td, li, option or anything else): the nodes have
// no parent; the references are their only uses.  into: the tag of the
// element they go into, where blank texts between them are left out as a
// document's parser leaves them out (the line feeds between a table's
// rows).
std::vector<ElementRef> parseFragment(std::string_view utf8, std::string_view into = {});
// The elements whose blank texts the parser leaves out.
bool blankTextDropped(std::string_view tag);

// Escapes & < > " for attribute values and texts.
std::string escapeHtml(std::string_view s, bool attribute);

bool isVoidElement(std::string_view tag);

}  // namespace hl
