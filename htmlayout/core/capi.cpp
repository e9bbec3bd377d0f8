// The exported calls over the portable core.  The Win32 layer adds the
// window procedure's input, painting and layout; everything that only needs
// the document lives here, so that it runs and is tested in both trees.
#include <cstring>

#include "controls.h"
#include "htmlayout.h"
#include "tester.h"
#include "htmlayout/core/text.h"
#include "view.h"

using namespace hl;

namespace {

// Every call that takes a window handle gets its View here. Calls that set a window up (loading,
// callback, option, window handler) pass create as true, so they may come in any order and the
// first one makes the View. The rest pass false and report a missing View instead of making an
// empty one.
View* viewFor(HL_HWND hwnd, bool create) {
  if (!hwnd) return nullptr;
  View* v = View::find(hwnd);
  if (!v && create) v = View::create(hwnd);
  return v;
}

// The view of an attached element, or null.
View* live(HELEMENT he) {
  // Null comes back both for a null handle and for an element outside any view. Callers that must
  // tell the two apart therefore test the handle first and then return HLDOM_PASSIVE_HANDLE for a
  // null result.
  Element* e = fromH(he);
  return e ? e->view() : nullptr;
}

// For getters that write a default value on a null handle: they fill the output first, then let
// this choose the result code.
int32_t check(HELEMENT he) { return he ? HLDOM_OK : HLDOM_INVALID_HANDLE; }

// A null writer is allowed and skips the call. The pointer handed over belongs to the string, so
// the receiver has to copy the bytes before it returns.
void writeA(HL_WRITER_A w, void* param, const std::string& s) {
  if (w) w(s.c_str(), static_cast<uint32_t>(s.size()), param);
}

// The count excludes the terminator, which is pushed only after n is taken. For "é", two bytes in
// UTF-8, the writer gets n = 1 and a buffer of two units, the second being 0. The buffer is local,
// so it is gone once the writer returns.
void writeW(HL_WRITER_W w, void* param, const std::string& s) {
  if (!w) return;
  U16 units = utf8ToUtf16(s);
  const uint32_t n = static_cast<uint32_t>(units.size());
  units.push_back(0);
  w(units.data(), n, param);
}

// A length of UINT32_MAX means the input is null-terminated: "abc" with UINT32_MAX gives 3 bytes,
// with 2 it gives "ab". An explicit length is taken as it is, so the caller must own that many
// bytes. Null gives an empty string whatever the length.
std::string text(const char* utf8, uint32_t length) {
  if (!utf8) return {};
  return std::string(utf8, length == UINT32_MAX ? std::strlen(utf8) : length);
}

}  // namespace

// ---- the window ----------------------------------------------------------------------------

HLAPI HL_LRESULT HLCALL HTMLayoutProcND(HL_HWND hwnd, uint32_t msg, HL_WPARAM, HL_LPARAM, HL_BOOL* handled) {
  // Cleared before the lookup, so a window without a View reports its message as not handled.
  if (handled) *handled = 0;
  View* v = viewFor(hwnd, false);
  if (!v) return 0;
  // The message that drains the view's queue. It is the only one marked as handled here, so the
  // caller's procedure should not process it further.
  if (msg == kWmPostedEvents) {
    v->runPosted();
    if (handled) *handled = 1;
    return 0;
  }
  // Window teardown ends the View. The flag stays 0 so that the caller still gives the message its
  // usual handling, and v is not touched after this call.
  if (msg == 0x0082 /* WM_NCDESTROY */) v->destroy();
  return 0;
}

namespace {
// One hook for the whole process, not one per window; the window handle passed to it tells which
// page was loaded.
HL_WINDOW_HOOK g_pageHook = nullptr;
void* g_pageHookParam = nullptr;
}  // namespace

void hl::pageLoaded(HL_HWND hwnd) {
  if (g_pageHook) g_pageHook(hwnd, g_pageHookParam);
}

HLAPI HL_BOOL HLCALL HTMLayoutLoadHtml(HL_HWND hwnd, const void* bytes, uint32_t size) {
  View* v = viewFor(hwnd, true);
  // A failed load returns 0 before the hook runs, so the hook hears only of pages that loaded.
  if (!v || !v->loadHtml(bytes, size)) return 0;
  pageLoaded(hwnd);
  return 1;
}

// The last argument is unnamed and has no effect; the call behaves exactly as HTMLayoutLoadHtml.
HLAPI HL_BOOL HLCALL HTMLayoutLoadHtmlEx(HL_HWND hwnd, const void* bytes, uint32_t size, const HL_WCHAR*) {
  return HTMLayoutLoadHtml(hwnd, bytes, size);
}

HLAPI void HLCALL HTMLayoutSetCallback(HL_HWND hwnd, HL_HOST_CALLBACK callback, void* param) {
  if (View* v = viewFor(hwnd, true)) v->setCallback(callback, param);
}

HLAPI HL_BOOL HLCALL HTMLayoutDataReady(HL_HWND hwnd, const HL_WCHAR* uri, const void* data, uint32_t size) {
  View* v = viewFor(hwnd, false);
  // Data is accepted only for a View that already exists, since there would be no page to deliver
  // it to otherwise. The URI is converted to UTF-8, the form the core uses for its strings.
  if (!v || !uri) return 0;
  v->dataReady(utf16ToUtf8(uri), data, size);
  return 1;
}

HLAPI HL_BOOL HLCALL HTMLayoutSetOption(HL_HWND hwnd, uint32_t option, uint32_t value) {
  View* v = viewFor(hwnd, true);
  if (!v) return 0;
  v->setOption(option, value);
  return 1;
}

HLAPI int32_t HLCALL HTMLayoutWindowAttachEventHandler(HL_HWND hwnd, HL_ELEMENT_EVENT_PROC proc, void* tag,
                                                       uint32_t subscription) {
  View* v = viewFor(hwnd, true);
  if (!v) return HLDOM_INVALID_HWND;
  if (!proc) return HLDOM_INVALID_PARAMETER;
  // The handler object is shared, while proc and tag stay the caller's. The same pair of proc and
  // tag is what HTMLayoutWindowDetachEventHandler needs to find it again, so tag must be kept by
  // whoever attaches.
  v->attachWindowHandler(std::make_shared<ProcHandler>(proc, tag, subscription));
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutWindowDetachEventHandler(HL_HWND hwnd, HL_ELEMENT_EVENT_PROC proc, void* tag) {
  View* v = viewFor(hwnd, false);
  if (!v) return HLDOM_INVALID_HWND;
  return v->detachWindowHandler(proc, tag) ? HLDOM_OK : HLDOM_INVALID_PARAMETER;
}

HLAPI int32_t HLCALL HTMLayoutGetRootElement(HL_HWND hwnd, HELEMENT* root) {
  View* v = viewFor(hwnd, false);
  // The output pointer is tested before the window and cleared before the window error is
  // returned, so after a bad window the caller holds null and not an old handle. The other calls
  // with an output handle follow the same order.
  if (!root) return HLDOM_INVALID_PARAMETER;
  *root = nullptr;
  if (!v) return HLDOM_INVALID_HWND;
  *root = toH(v->root());
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutGetFocusElement(HL_HWND hwnd, HELEMENT* focus) {
  View* v = viewFor(hwnd, false);
  if (!focus) return HLDOM_INVALID_PARAMETER;
  *focus = nullptr;
  if (!v) return HLDOM_INVALID_HWND;
  *focus = toH(v->focus());
  return HLDOM_OK;
}

// ---- handles and the tree ---------------------------------------------------------------------

HLAPI int32_t HLCALL HTMLayout_UseElement(HELEMENT he) {
  if (!he) return HLDOM_INVALID_HANDLE;
  fromH(he)->use();
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayout_UnuseElement(HELEMENT he) {
  if (!he) return HLDOM_INVALID_HANDLE;
  // Gives back one reference, such as the one HTMLayoutCreateElement takes for its caller. The
  // handle should not be used afterwards unless something else still holds the element.
  fromH(he)->unuse();
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutGetChildrenCount(HELEMENT he, uint32_t* count) {
  if (!count) return HLDOM_INVALID_PARAMETER;
  *count = he ? static_cast<uint32_t>(fromH(he)->childCount()) : 0;
  return check(he);
}

HLAPI int32_t HLCALL HTMLayoutGetNthChild(HELEMENT he, uint32_t n, HELEMENT* child) {
  if (!child) return HLDOM_INVALID_PARAMETER;
  *child = nullptr;
  if (!he) return HLDOM_INVALID_HANDLE;
  Element* c = fromH(he)->child(n);
  // An index with no child behind it is a bad parameter, not a success with a null handle.
  if (!c) return HLDOM_INVALID_PARAMETER;
  *child = toH(c);
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutGetParentElement(HELEMENT he, HELEMENT* parent) {
  if (!parent) return HLDOM_INVALID_PARAMETER;
  *parent = he ? toH(fromH(he)->parent()) : nullptr;
  return check(he);
}

HLAPI int32_t HLCALL HTMLayoutGetElementIndex(HELEMENT he, uint32_t* index) {
  if (!index) return HLDOM_INVALID_PARAMETER;
  // The output is unsigned, so a negative index is written as 0; a null handle takes the same path
  // and is told apart by the result code.
  const int i = he ? fromH(he)->index() : -1;
  *index = i < 0 ? 0 : static_cast<uint32_t>(i);
  return check(he);
}

HLAPI int32_t HLCALL HTMLayoutGetElementType(HELEMENT he, HL_WRITER_A writer, void* param) {
  if (!he) return HLDOM_INVALID_HANDLE;
  writeA(writer, param, fromH(he)->tag());
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutGetElementHwnd(HELEMENT he, HL_HWND* hwnd, HL_BOOL rootWindow) {
  if (!hwnd) return HLDOM_INVALID_PARAMETER;
  *hwnd = nullptr;
  if (!he) return HLDOM_INVALID_HANDLE;
  View* v = live(he);
  // An element outside any view has no window to report, not even a root one.
  if (!v) return HLDOM_PASSIVE_HANDLE;
  *hwnd = (!rootWindow && fromH(he)->childWindow) ? fromH(he)->childWindow : v->hwnd();
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutSelectElements(HELEMENT root, const char* selector, HL_ELEMENT_CALLBACK callback,
                                             void* param) {
  if (!root) return HLDOM_INVALID_HANDLE;
  SelectorList sel;
  // The selector is parsed before anything is searched, so a malformed one fails without a single
  // callback.
  if (!selector || !callback || !sel.parse(selector)) return HLDOM_INVALID_PARAMETER;
  if (View* v = live(root)) v->ensureStyles();
  // The matches are collected into counted references before the first callback. The callback may
  // delete or move elements, which would break a walk over the live tree or leave plain pointers
  // dangling. A nonzero return stops the loop, and the call still succeeds.
  std::vector<ElementRef> found;
  for (Element* e : selectAll(fromH(root), sel)) found.emplace_back(e);
  for (const ElementRef& e : found)
    if (callback(toH(e.get()), param)) break;
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutSelectParent(HELEMENT he, const char* selector, uint32_t depth, HELEMENT* found) {
  if (!found) return HLDOM_INVALID_PARAMETER;
  *found = nullptr;
  if (!he) return HLDOM_INVALID_HANDLE;
  SelectorList sel;
  if (!selector || !sel.parse(selector)) return HLDOM_INVALID_PARAMETER;
  uint32_t level = 0;
  // The search starts at the element itself, not at its parent. Running out of ancestors leaves
  // the output null with HLDOM_OK, so the caller must test the handle as well as the result.
  for (Element* e = fromH(he); e; e = e->parent(), ++level) {
    // Depth counts the elements tested, with 0 for no limit. Depth 1 tests only the element: at
    // level 0 the check 0 >= 1 fails and it is matched, at level 1 the loop ends. Depth 2 adds its
    // parent.
    if (depth && level >= depth) break;
    if (sel.matches(e)) {
      *found = toH(e);
      break;
    }
  }
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutCreateElement(const char* tag, const char* utf8, HELEMENT* created) {
  if (!created || !tag || !*tag) return HLDOM_INVALID_PARAMETER;
  // The new element belongs to no view yet. Until it is inserted, calls that need a view answer
  // HLDOM_PASSIVE_HANDLE, while those on attributes and text work.
  Element* e = Element::makeElement(tag);
  e->use();  // the caller's
  if (utf8 && *utf8) e->appendNode(Element::makeText(utf8));
  *created = toH(e);
  return HLDOM_OK;
}

namespace {
// After a change of the tree: behaviors of new elements, the caption of a
// select whose options changed, and the styles are brought up to date.
void settle(Element* e) {
  // Null and detached elements are accepted and do nothing, which lets callers pass a parent
  // without testing it.
  if (View* v = e ? e->view() : nullptr) {
    ViewKeep keep(v);
    v->ensureStyles();
  }
}
}  // namespace

HLAPI int32_t HLCALL HTMLayoutInsertElement(HELEMENT he, HELEMENT parent, uint32_t index) {
  if (!he || !parent) return HLDOM_INVALID_HANDLE;
  // The parent is settled rather than the child, and only after a successful insertion; a refused
  // one changes nothing that would need it.
  if (!View::insertChild(fromH(parent), index, fromH(he))) return HLDOM_INVALID_PARAMETER;
  settle(fromH(parent));
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutDeleteElement(HELEMENT he) {
  if (!he) return HLDOM_INVALID_HANDLE;
  // The parent has to be read and held before the removal, because the removed element no longer
  // leads to it. An element without a parent gives an empty reference, which settle ignores.
  ElementRef parent(fromH(he)->parent());
  View::remove(fromH(he));
  settle(parent.get());
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutSwapElements(HELEMENT a, HELEMENT b) {
  if (!a || !b) return HLDOM_INVALID_HANDLE;
  if (!View::swap(fromH(a), fromH(b))) return HLDOM_INVALID_PARAMETER;
  settle(fromH(a));
  // The two elements may sit in different views. When they share one, the first settle has already
  // covered both and a second would only repeat the work.
  if (fromH(b)->view() != fromH(a)->view()) settle(fromH(b));
  return HLDOM_OK;
}

// ---- attributes ----------------------------------------------------------------------------------

HLAPI int32_t HLCALL HTMLayoutGetAttributeCount(HELEMENT he, uint32_t* count) {
  if (!count) return HLDOM_INVALID_PARAMETER;
  *count = he ? static_cast<uint32_t>(fromH(he)->attrs().size()) : 0;
  return check(he);
}

HLAPI int32_t HLCALL HTMLayoutGetNthAttribute(HELEMENT he, uint32_t n, HL_WRITER_A name, HL_WRITER_W value,
                                              void* param) {
  if (!he) return HLDOM_INVALID_HANDLE;
  const auto& attrs = fromH(he)->attrs();
  if (n >= attrs.size()) return HLDOM_INVALID_PARAMETER;
  // A copy, not a reference into the list: the name writer is foreign code and may change the
  // element's attributes before the value writer gets its turn.
  const Attr a = attrs[n];
  writeA(name, param, a.name);
  writeW(value, param, a.value);
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutGetAttributeByName(HELEMENT he, const char* name, HL_WRITER_W value, void* param) {
  if (!he) return HLDOM_INVALID_HANDLE;
  if (!name) return HLDOM_INVALID_PARAMETER;
  const std::string* v = fromH(he)->attr(name);
  if (!v) return HLDOM_OK_NOT_HANDLED;  // no such attribute: the writer is not called
  // Copied for the same reason as in HTMLayoutGetNthAttribute: the stored string could be replaced
  // or removed while the writer runs.
  const std::string copy = *v;
  writeW(value, param, copy);
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutSetAttributeByName(HELEMENT he, const char* name, const HL_WCHAR* value) {
  if (!he) return HLDOM_INVALID_HANDLE;
  if (!name || !*name) return HLDOM_INVALID_PARAMETER;
  // Null and empty differ: an empty value arrives as a pointer to an empty string, a null one as a
  // null pointer, meaning no value at all.
  if (value) {
    const std::string v = utf16ToUtf8(value);
    View::setAttr(fromH(he), name, &v);
  } else {
    View::setAttr(fromH(he), name, nullptr);
  }
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutClearAttributes(HELEMENT he) {
  if (!he) return HLDOM_INVALID_HANDLE;
  Element* e = fromH(he);
  e->clearAttrs();
  // clearAttrs works on the element alone, so its view has to be told separately. A detached
  // element has no view to tell.
  if (View* v = e->view()) v->attrsChanged(e);
  return HLDOM_OK;
}

// ---- text and markup -------------------------------------------------------------------------------

HLAPI int32_t HLCALL HTMLayoutGetElementText(HELEMENT he, HL_WRITER_A writer, void* param) {
  if (!he) return HLDOM_INVALID_HANDLE;
  writeA(writer, param, View::getText(fromH(he)));
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutSetElementText(HELEMENT he, const char* utf8, uint32_t length) {
  if (!he) return HLDOM_INVALID_HANDLE;
  // Null text becomes an empty string, so it sets empty text instead of being rejected.
  View::setText(fromH(he), text(utf8, length));
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutGetElementHtml(HELEMENT he, HL_BOOL outer, HL_WRITER_A writer, void* param) {
  if (!he) return HLDOM_INVALID_HANDLE;
  writeA(writer, param, fromH(he)->html(outer != 0));
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutSetElementHtml(HELEMENT he, const char* utf8, uint32_t length, uint32_t where) {
  if (!he) return HLDOM_INVALID_HANDLE;
  // SOH_INSERT_AFTER is the highest place accepted. The check keeps other values away from
  // View::setHtml, whose own refusal is reported by a different code.
  if (where > SOH_INSERT_AFTER) return HLDOM_INVALID_PARAMETER;
  return View::setHtml(fromH(he), text(utf8, length), where) ? HLDOM_OK : HLDOM_OPERATION_FAILED;
}

HLAPI int32_t HLCALL HTMLayoutControlGetValue(HELEMENT he, HL_WRITER_W writer, void* param) {
  if (!he) return HLDOM_INVALID_HANDLE;
  // Pending changes are settled first, since that pass also brings behaviors and select captions
  // up to date and the value may depend on them. A detached element skips it.
  if (View* v = live(he)) v->ensureStyles();
  writeW(writer, param, View::getValue(fromH(he)));
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutControlSetValue(HELEMENT he, const HL_WCHAR* value, uint32_t length) {
  if (!he) return HLDOM_INVALID_HANDLE;
  if (View* v = live(he)) v->ensureStyles();
  std::string s;
  // The length counts UTF-16 units, not bytes, and UINT32_MAX again means null-terminated. A null
  // value leaves s empty and so sets an empty value.
  if (value) s = length == UINT32_MAX ? utf16ToUtf8(value) : utf16ToUtf8(value, length);
  return View::setValue(fromH(he), s) ? HLDOM_OK : HLDOM_INVALID_PARAMETER;
}

// ---- states ------------------------------------------------------------------------------------------

HLAPI int32_t HLCALL HTMLayoutGetElementState(HELEMENT he, uint32_t* state) {
  if (!state) return HLDOM_INVALID_PARAMETER;
  *state = he ? fromH(he)->state : 0;
  return check(he);
}

HLAPI int32_t HLCALL HTMLayoutSetElementState(HELEMENT he, uint32_t set, uint32_t clear, HL_BOOL) {
  if (!he) return HLDOM_INVALID_HANDLE;
  if (View* v = live(he)) v->ensureStyles();
  View::setState(fromH(he), set, clear);
  return HLDOM_OK;
}

// ---- events --------------------------------------------------------------------------------------------

HLAPI int32_t HLCALL HTMLayoutAttachEventHandler(HELEMENT he, HL_ELEMENT_EVENT_PROC proc, void* tag,
                                                 uint32_t subscription) {
  if (!he) return HLDOM_INVALID_HANDLE;
  if (!proc) return HLDOM_INVALID_PARAMETER;
  // View::attachHandler is static, so an element can be given its handler before it is inserted in
  // a page.
  View::attachHandler(fromH(he), std::make_shared<ProcHandler>(proc, tag, subscription));
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutDetachEventHandler(HELEMENT he, HL_ELEMENT_EVENT_PROC proc, void* tag) {
  if (!he) return HLDOM_INVALID_HANDLE;
  return View::detachHandler(fromH(he), proc, tag) ? HLDOM_OK : HLDOM_INVALID_PARAMETER;
}

HLAPI int32_t HLCALL HTMLayoutPostEvent(HELEMENT he, uint32_t code, HELEMENT source, uint64_t reason) {
  if (!he) return HLDOM_INVALID_HANDLE;
  View* v = live(he);
  if (!v) return HLDOM_PASSIVE_HANDLE;
  // Only queues the event; HTMLayoutProcND runs the queue when kWmPostedEvents arrives. A null
  // source is passed on as null.
  v->postEvent(fromH(he), code, fromH(source), reason);
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutSendEvent(HELEMENT he, uint32_t code, HELEMENT source, uint64_t reason,
                                        HL_BOOL* handled) {
  if (handled) *handled = 0;
  if (!he) return HLDOM_INVALID_HANDLE;
  View* v = live(he);
  if (!v) return HLDOM_PASSIVE_HANDLE;
  // Held to the end of the function, because handlers run inside sendEvent and may do anything to
  // the page, including closing its window.
  ViewKeep keep(v);
  v->ensureStyles();
  const bool h = v->sendEvent(fromH(he), code, fromH(source), reason);
  if (handled) *handled = h ? 1 : 0;
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutCallBehaviorMethod(HELEMENT he, HL_METHOD_PARAMS* params) {
  if (!he) return HLDOM_INVALID_HANDLE;
  if (!params) return HLDOM_INVALID_PARAMETER;
  View* v = live(he);
  if (!v) return HLDOM_PASSIVE_HANDLE;
  // A method that nobody took is not an error: it gives HLDOM_OK_NOT_HANDLED, and the caller
  // should then not rely on results in params.
  return v->callMethod(fromH(he), params) ? HLDOM_OK : HLDOM_OK_NOT_HANDLED;
}

HLAPI int32_t HLCALL HTMLayoutSetTimer(HELEMENT he, uint32_t milliseconds, uint64_t timerId) {
  if (!he) return HLDOM_INVALID_HANDLE;
  View* v = live(he);
  if (!v) return HLDOM_PASSIVE_HANDLE;
  return v->setTimer(fromH(he), milliseconds, timerId) ? HLDOM_OK : HLDOM_OPERATION_FAILED;
}

// ---- geometry -------------------------------------------------------------------------------------------

HLAPI int32_t HLCALL HTMLayoutGetElementLocation(HELEMENT he, HL_RECT* location, uint32_t areas) {
  if (!location) return HLDOM_INVALID_PARAMETER;
  *location = HL_RECT{};
  if (!he) return HLDOM_INVALID_HANDLE;
  if (!live(he)) return HLDOM_PASSIVE_HANDLE;
  HL_RECT r = fromH(he)->box;
  // The low four bits of areas choose what the rectangle is relative to. For SELF_RELATIVE the box
  // moves to the origin and keeps its size: {10, 20, 110, 50} becomes {0, 0, 100, 30}. Other
  // values return the stored box unchanged.
  if ((areas & 0x0F) == SELF_RELATIVE) r = HL_RECT{0, 0, r.right - r.left, r.bottom - r.top};
  *location = r;
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutSetCapture(HELEMENT he) {
  if (!he) return HLDOM_INVALID_HANDLE;
  View* v = live(he);
  if (!v) return HLDOM_PASSIVE_HANDLE;
  v->setCapture(fromH(he));
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutReleaseCapture(HL_HWND hwnd) {
  View* v = viewFor(hwnd, false);
  if (!v) return HLDOM_INVALID_HWND;
  // Release goes by window, not by element, so the caller need not know which element holds the
  // capture.
  v->setCapture(nullptr);
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutScrollToView(HELEMENT he, uint32_t) {
  if (!he) return HLDOM_INVALID_HANDLE;
  if (View* v = live(he)) v->platform().invalidate(*v, fromH(he));
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutUpdateElement(HELEMENT he, HL_BOOL) {
  if (!he) return HLDOM_INVALID_HANDLE;
  if (View* v = live(he)) {
    // Styles come before the invalidation, so that the area marked for repainting follows from the
    // current ones. A detached element succeeds without doing anything.
    v->ensureStyles();
    v->invalidate(fromH(he));
  }
  return HLDOM_OK;
}

// ---- test interface ------------------------------------------------------------------------------------------

namespace {
// The driver calls below answer with a bool; a false, whatever its cause, becomes
// HLDOM_OPERATION_FAILED.
int32_t done(bool ok) { return ok ? HLDOM_OK : HLDOM_OPERATION_FAILED; }
}  // namespace

HLAPI int32_t HLCALL HTMLayoutTestFind(HL_HWND hwnd, const char* selector, HELEMENT* found) {
  if (!found) return HLDOM_INVALID_PARAMETER;
  *found = nullptr;
  View* v = viewFor(hwnd, false);
  if (!v) return HLDOM_INVALID_HWND;
  if (!selector) return HLDOM_INVALID_PARAMETER;
  v->ensureStyles();
  *found = toH(Driver(v).find(selector));
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutTestClick(HELEMENT he) { return done(Driver(live(he)).click(fromH(he))); }
HLAPI int32_t HLCALL HTMLayoutTestDoubleClick(HELEMENT he) { return done(Driver(live(he)).doubleClick(fromH(he))); }
HLAPI int32_t HLCALL HTMLayoutTestType(HELEMENT he, const char* utf8) {
  // The null test comes first and short-circuits, so missing text fails before a driver is built.
  // Paste, choose and menu picking guard their strings in the same way.
  return done(utf8 && Driver(live(he)).type(fromH(he), utf8));
}
HLAPI int32_t HLCALL HTMLayoutTestPaste(HELEMENT he, const char* utf8) {
  return done(utf8 && Driver(live(he)).paste(fromH(he), utf8));
}
HLAPI int32_t HLCALL HTMLayoutTestKey(HL_HWND hwnd, uint32_t vk, uint32_t alt) {
  View* v = viewFor(hwnd, false);
  return v ? done(Driver(v).key(vk, alt)) : HLDOM_INVALID_HWND;
}
HLAPI int32_t HLCALL HTMLayoutTestChoose(HELEMENT select, const char* text) {
  return done(text && Driver(live(select)).choose(fromH(select), text));
}
HLAPI int32_t HLCALL HTMLayoutTestContextMenu(HELEMENT he) { return done(Driver(live(he)).rightClick(fromH(he))); }
HLAPI int32_t HLCALL HTMLayoutTestPickMenuItem(HL_HWND hwnd, const char* selector) {
  View* v = viewFor(hwnd, false);
  if (!v) return HLDOM_INVALID_HWND;
  // Without the guard a null selector would reach the string_view constructor, which measures the
  // string and must not be given null.
  return done(selector && Driver(v).pickMenuItem(std::string_view(selector)));
}
HLAPI int32_t HLCALL HTMLayoutTestDragDrop(HELEMENT source, HELEMENT target) {
  // The driver comes from the source's view; the target is only passed along.
  return done(Driver(live(source)).dragDrop(fromH(source), fromH(target)));
}
HLAPI int32_t HLCALL HTMLayoutTestPump(HL_HWND hwnd) {
  View* v = viewFor(hwnd, false);
  if (!v) return HLDOM_INVALID_HWND;
  Driver(v).pump();
  return HLDOM_OK;
}
HLAPI void HLCALL HTMLayoutTestOnPageLoaded(HL_WINDOW_HOOK hook, void* param) {
  // Replaces any hook set before, since there is a single slot; a null hook turns the notification
  // off.
  g_pageHook = hook;
  g_pageHookParam = param;
}

HLAPI int32_t HLCALL HTMLayoutTestPostStep(HL_HWND hwnd, HL_WINDOW_HOOK step, void* param) {
  View* v = viewFor(hwnd, false);
  if (!v) return HLDOM_INVALID_HWND;
  if (!step) return HLDOM_INVALID_PARAMETER;
  // The step is posted on behalf of the root element, so a window without a document cannot take
  // one.
  if (!v->root()) return HLDOM_OPERATION_FAILED;
  // The lambda keeps copies of the handle, the function and the pointer. What param points to must
  // therefore stay valid until the step has run.
  v->postAction(v->root(), [hwnd, step, param] { step(hwnd, param); });
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutTestTooltip(HL_HWND hwnd, HL_WRITER_A writer, void* param) {
  View* v = viewFor(hwnd, false);
  if (!v) return HLDOM_INVALID_HWND;
  const View::Tooltip t = v->tooltip();
  // No source means no tooltip is showing. The writer is then not called, which differs from a
  // tooltip with empty text.
  if (!t.source) return HLDOM_OK_NOT_HANDLED;
  writeA(writer, param, t.text);
  return HLDOM_OK;
}

HLAPI int32_t HLCALL HTMLayoutTestDump(HL_HWND hwnd, HL_WRITER_A writer, void* param) {
  View* v = viewFor(hwnd, false);
  if (!v) return HLDOM_INVALID_HWND;
  writeA(writer, param, Driver(v).dump());
  return HLDOM_OK;
}

// Only a window lays the page out: the portable core knows no text's place.
HLAPI int32_t HLCALL HTMLayoutTestTextClipped(HELEMENT he, int32_t* clippedPx) {
  if (!clippedPx) return HLDOM_INVALID_PARAMETER;
  *clippedPx = 0;
  if (!he) return HLDOM_INVALID_HANDLE;
  // No path here returns HLDOM_OK, so the 0 written above must not be read as text that fits. An
  // attached element gives HLDOM_OPERATION_FAILED, a detached one HLDOM_PASSIVE_HANDLE.
  return live(he) ? HLDOM_OPERATION_FAILED : HLDOM_PASSIVE_HANDLE;
}
