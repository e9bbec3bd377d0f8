/* The configurator's HTML engine, htmlayout.dll: its C interface.
 *
 * One engine instance ("view") lives in every window that shows a page.  The
 * window procedure hands each message to HTMLayoutProcND first; the page is
 * loaded with HTMLayoutLoadHtml and reaches the program through the host
 * callback (HTMLayoutSetCallback) and through event handlers attached to the
 * window or to elements.
 *
 * Texts: page bytes given to HTMLayoutLoadHtml are Windows-1251 unless they
 * start with a UTF-8 (EF BB BF) or UTF-16LE (FF FE) mark; fragments, inner
 * texts and selectors are UTF-8; attribute values are UTF-16 (unsigned short
 * units).  Texts handed out by the engine go through writer callbacks and are
 * valid only during the call.
 *
 * Element handles (HELEMENT) stay valid while their use count is above zero:
 * the tree holds one use for every attached element, HTMLayout_UseElement and
 * HTMLayout_UnuseElement add and drop more.  An element that was deleted or
 * whose document was replaced stays a valid handle of a detached element: it
 * can still be read and changed, but it is shown nowhere, gets no events,
 * and the calls that need its window (events, methods, capture) answer
 * HLDOM_PASSIVE_HANDLE.  Handles given to event handlers are held by the
 * engine for the whole dispatch, so a handler may delete its own element,
 * reload the page or destroy the window.
 *
 * All structures have fixed layouts (checked below), the same in both build
 * trees (x86_64).  Portable: on other systems the window types are opaque
 * stand-ins so that the engine's core and its tests build natively. */
#ifndef VELKOR_HTMLAYOUT_H
#define VELKOR_HTMLAYOUT_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
typedef HWND HL_HWND;
typedef HDC HL_HDC;
typedef RECT HL_RECT;
typedef POINT HL_POINT;
typedef WPARAM HL_WPARAM;
typedef LPARAM HL_LPARAM;
typedef LRESULT HL_LRESULT;
#define HLCALL __stdcall
#else
typedef struct hl_window_t* HL_HWND;
typedef struct hl_dc_t* HL_HDC;
typedef struct {
  int32_t left, top, right, bottom;
} HL_RECT;
typedef struct {
  int32_t x, y;
} HL_POINT;
typedef uint64_t HL_WPARAM;
typedef int64_t HL_LPARAM;
typedef int64_t HL_LRESULT;
#define HLCALL
#endif

#ifdef __cplusplus
#define HL_EXTERN_C extern "C"
#define HL_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define HL_EXTERN_C extern
#define HL_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#if defined(_WIN32) && defined(HTMLAYOUT_EXPORTS)
#define HLAPI HL_EXTERN_C __declspec(dllexport)
#elif defined(_WIN32) && defined(HTMLAYOUT_IMPORTS)
#define HLAPI HL_EXTERN_C __declspec(dllimport)
#else
#define HLAPI HL_EXTERN_C
#endif

typedef int32_t HL_BOOL;
typedef unsigned short HL_WCHAR; /* one UTF-16 code unit */
typedef struct hl_element_t* HELEMENT;

/* ---- results of the DOM calls -------------------------------------------- */
enum HLDOM_RESULT {
  HLDOM_OK = 0,
  HLDOM_INVALID_HWND = 1,      /* no engine in that window */
  HLDOM_INVALID_HANDLE = 2,    /* null element */
  HLDOM_PASSIVE_HANDLE = 3,    /* element no longer in a loaded document */
  HLDOM_INVALID_PARAMETER = 4, /* bad argument (selector syntax, index...) */
  HLDOM_OPERATION_FAILED = 5,
  HLDOM_OK_NOT_HANDLED = -1    /* method call or event nobody handled */
};

/* ---- host notifications ---------------------------------------------------- */
enum HLN_CODE {
  HLN_CREATE_CONTROL = 0xB00,   /* an element asks for a native child window */
  HLN_LOAD_DATA = 0xB01,        /* the engine needs a resource or follows a link */
  HLN_DATA_LOADED = 0xB02,      /* a resource arrived (information only) */
  HLN_DOCUMENT_COMPLETE = 0xB03,/* a page was loaded (information only) */
  HLN_DESTROY_CONTROL = 0xB05,  /* a child window is about to be destroyed */
  HLN_ATTACH_BEHAVIOR = 0xB07   /* a style sheet names a behavior */
};

enum HL_LOAD_RESULT {
  LOAD_OK = 0,      /* the host gave the data, or the engine goes on by itself */
  LOAD_DISCARD = 1  /* do not load */
};

/* What a HLN_LOAD_DATA request is for. */
enum HL_RESOURCE_TYPE {
  HLRT_DATA_HTML = 0,  /* a hyperlink being followed */
  HLRT_DATA_IMAGE = 1, /* img src, or url() in a style */
  HLRT_DATA_STYLE = 2,
  HLRT_DATA_CURSOR = 3,
  HLRT_DATA_SCRIPT = 4
};

typedef struct HL_NMHDR {
  uint32_t code; /* HLN_CODE */
  uint32_t reserved;
  HL_HWND hwnd; /* the window whose engine asks */
  void* callbackParam;
} HL_NMHDR;

typedef struct HL_NM_CREATE_CONTROL {
  HL_NMHDR hdr;
  HELEMENT element;    /* the element that wants the window (e.g. type="logview") */
  HL_HWND parentHwnd;  /* the engine's window: parent for the child */
  HL_HWND outControlHwnd; /* the host's answer; 0 leaves the element empty */
} HL_NM_CREATE_CONTROL;

typedef struct HL_NM_LOAD_DATA {
  HL_NMHDR hdr;
  const HL_WCHAR* uri; /* zero-terminated UTF-16 */
  const void* outData; /* the host may answer with data here instead of */
  uint32_t outDataSize;/* calling HTMLayoutDataReady */
  uint32_t dataType;   /* HL_RESOURCE_TYPE */
  HELEMENT principal;  /* the element that needs the resource, or 0 */
} HL_NM_LOAD_DATA;

typedef struct HL_NM_DESTROY_CONTROL {
  HL_NMHDR hdr;
  HELEMENT element;
  HL_HWND controlHwnd;
} HL_NM_DESTROY_CONTROL;

/* Element event procedure: handled (non-zero) or not.  The event group is
 * one of HL_EVENT_GROUP, params points to the group's structure. */
typedef HL_BOOL(HLCALL* HL_ELEMENT_EVENT_PROC)(void* tag, HELEMENT he, uint32_t evtg, void* params);

typedef struct HL_NM_ATTACH_BEHAVIOR {
  HL_NMHDR hdr;
  HELEMENT element;
  const char* behaviorName;          /* ASCII, as written in the style sheet */
  HL_ELEMENT_EVENT_PROC elementProc; /* the host's answer: procedure, */
  void* elementTag;                  /* its tag */
  uint32_t elementEvents;            /* and the groups it subscribes to */
  uint32_t reserved;
} HL_NM_ATTACH_BEHAVIOR;

typedef uint32_t(HLCALL* HL_HOST_CALLBACK)(HL_NMHDR* notification, void* callbackParam);

/* ---- event groups (subscription masks) ------------------------------------- */
enum HL_EVENT_GROUP {
  HANDLE_INITIALIZATION = 0x0000, /* always delivered: attach and detach */
  HANDLE_MOUSE = 0x0001,
  HANDLE_KEY = 0x0002,
  HANDLE_FOCUS = 0x0004,
  HANDLE_SCROLL = 0x0008,
  HANDLE_TIMER = 0x0010,
  HANDLE_SIZE = 0x0020,
  HANDLE_DRAW = 0x0040,
  HANDLE_BEHAVIOR_EVENT = 0x0100,
  HANDLE_METHOD_CALL = 0x0200,
  HANDLE_ALL = 0xFFFF
};

/* Phase and state flags, OR-ed into every event code (mouse, key, focus,
 * scroll and behavior events).  Handlers that compare codes whole therefore
 * see neither the sinking pass nor events that someone already handled. */
#define SINKING 0x8000u  /* the pass from the root down to the target */
#define HANDLED 0x10000u /* an earlier receiver answered handled */

/* ---- initialization ---------------------------------------------------------- */
enum HL_INITIALIZATION_EVENTS { BEHAVIOR_DETACH = 0, BEHAVIOR_ATTACH = 1 };
typedef struct HL_INITIALIZATION_PARAMS {
  uint32_t cmd;
} HL_INITIALIZATION_PARAMS;

/* ---- mouse ------------------------------------------------------------------- */
enum HL_MOUSE_EVENTS {
  MOUSE_ENTER = 0,
  MOUSE_LEAVE = 1,
  MOUSE_MOVE = 2,
  MOUSE_UP = 3,
  MOUSE_DOWN = 4,
  MOUSE_DCLICK = 5,
  MOUSE_WHEEL = 6,
  DRAG_ENTER = 0x0A, /* the dragged element came over a drop target */
  DRAG_LEAVE = 0x0B  /* it left it, or the drag ended */
};
/* Flag of the mouse codes while an element is dragged: MOUSE_MOVE | DRAGGING,
 * and MOUSE_UP | DRAGGING for the drop. */
#define DRAGGING 0x100u

enum HL_MOUSE_BUTTONS { MAIN_MOUSE_BUTTON = 1, PROP_MOUSE_BUTTON = 2, MIDDLE_MOUSE_BUTTON = 4 };
enum HL_KEYBOARD_STATES { CONTROL_KEY_PRESSED = 1, SHIFT_KEY_PRESSED = 2, ALT_KEY_PRESSED = 4 };
enum HL_DRAGGING_TYPE { NO_DRAGGING = 0, DRAGGING_MOVE = 1, DRAGGING_COPY = 2 };

typedef struct HL_MOUSE_PARAMS {
  uint32_t cmd;           /* HL_MOUSE_EVENTS with the flags */
  uint32_t buttonState;   /* HL_MOUSE_BUTTONS of this event */
  HELEMENT target;        /* the element under the pointer */
  HL_POINT pos;           /* relative to the target's border box */
  HL_POINT posDocument;   /* relative to the document */
  uint32_t altState;      /* HL_KEYBOARD_STATES */
  uint32_t draggingMode;  /* HL_DRAGGING_TYPE */
  HELEMENT dragging;      /* the element that a drop will insert, or 0 */
  int32_t wheelDelta;     /* MOUSE_WHEEL: +1 away from the user, -1 towards */
  uint32_t reserved;
} HL_MOUSE_PARAMS;

/* ---- keys -------------------------------------------------------------------- */
enum HL_KEY_EVENTS { KEY_DOWN = 0, KEY_UP = 1, KEY_CHAR = 2 };
typedef struct HL_KEY_PARAMS {
  uint32_t cmd;
  uint32_t keyCode;  /* virtual key (KEY_DOWN, KEY_UP) or UTF-16 unit (KEY_CHAR) */
  HELEMENT target;   /* the element with the focus, else the root */
  uint32_t altState; /* HL_KEYBOARD_STATES */
  uint32_t reserved;
} HL_KEY_PARAMS;

/* ---- focus ------------------------------------------------------------------- */
enum HL_FOCUS_EVENTS { FOCUS_LOST = 0, FOCUS_GOT = 1 };
typedef struct HL_FOCUS_PARAMS {
  uint32_t cmd;
  HL_BOOL byMouseClick;
  HELEMENT target;
} HL_FOCUS_PARAMS;

/* ---- scrolling --------------------------------------------------------------- */
enum HL_SCROLL_EVENTS {
  SCROLL_HOME = 0,
  SCROLL_END = 1,
  SCROLL_STEP_PLUS = 2,
  SCROLL_STEP_MINUS = 3,
  SCROLL_PAGE_PLUS = 4,
  SCROLL_PAGE_MINUS = 5,
  SCROLL_POS = 6
};
typedef struct HL_SCROLL_PARAMS {
  uint32_t cmd;
  int32_t pos;     /* SCROLL_POS: the position asked for */
  HELEMENT target; /* the scroll bar (or scrolled element) that sends it */
  HL_BOOL vertical;
  uint32_t reserved;
} HL_SCROLL_PARAMS;

/* ---- timer and drawing ------------------------------------------------------- */
typedef struct HL_TIMER_PARAMS {
  uint64_t timerId;
} HL_TIMER_PARAMS;

enum HL_DRAW_EVENTS { DRAW_BACKGROUND = 0, DRAW_CONTENT = 1, DRAW_FOREGROUND = 2 };
typedef struct HL_DRAW_PARAMS {
  uint32_t cmd;  /* the layer */
  uint32_t reserved;
  HL_HDC hdc;
  HL_RECT area;  /* the layer's rectangle in the window */
} HL_DRAW_PARAMS;

/* ---- behavior events ---------------------------------------------------------- */
enum HL_BEHAVIOR_EVENTS {
  BUTTON_CLICK = 0x00,           /* heTarget the button (checkbox: state already toggled) */
  BUTTON_PRESS = 0x01,
  BUTTON_STATE_CHANGED = 0x02,   /* checkbox or radio changed its checked state */
  EDIT_VALUE_CHANGING = 0x03,
  EDIT_VALUE_CHANGED = 0x04,     /* after every change of an edit's text; reason HL_EDIT_REASON */
  SELECT_SELECTION_CHANGED = 0x05, /* heTarget the select or list, he the new option */
  SELECT_STATE_CHANGED = 0x06,
  POPUP_REQUEST = 0x07,
  POPUP_READY = 0x08,
  POPUP_DISMISSED = 0x09,        /* heTarget the popup's owner, he the popup */
  MENU_ITEM_ACTIVE = 0x0A,
  MENU_ITEM_CLICK = 0x0B,        /* heTarget the item, he the element that owns the menu */
  CONTEXT_MENU_REQUEST = 0x10,   /* heTarget the element, he the menu; handled: no menu */
  HYPERLINK_CLICK = 0x80,
  TABLE_HEADER_CLICK = 0x81,     /* heTarget the table, he the header cell, reason its column */
  TABLE_ROW_CLICK = 0x82,        /* posted; heTarget the table, he the row */
  TABLE_ROW_DBL_CLICK = 0x83,    /* posted; heTarget the table, he the row */
  ELEMENT_COLLAPSED = 0x90,      /* heTarget the item (tab strip item or list item) */
  ELEMENT_EXPANDED = 0x91,
  ACTIVATE_CHILD = 0x92,         /* to a tab strip: he the strip item to show */
  FORM_SUBMIT = 0x96,            /* x-form: heTarget the form, he the button */
  FORM_RESET = 0x97,
  FIRST_APPLICATION_EVENT_CODE = 0x100
};

enum HL_EDIT_REASON { EDIT_BY_TYPING = 0, EDIT_BY_DELETE = 1, EDIT_BY_PASTE = 2, EDIT_BY_CUT = 3, EDIT_BY_UNDO = 4 };

typedef struct HL_BEHAVIOR_EVENT_PARAMS {
  uint32_t cmd;      /* HL_BEHAVIOR_EVENTS with the flags */
  uint32_t reserved;
  HELEMENT heTarget; /* the element the event is sent from */
  HELEMENT he;       /* the second element the event names, or 0 */
  uint64_t reason;
} HL_BEHAVIOR_EVENT_PARAMS;

/* ---- behavior methods ---------------------------------------------------------- */
enum HL_BEHAVIOR_METHODS {
  DO_CLICK = 0,
  GET_TEXT_VALUE = 1,           /* HL_TEXT_VALUE_PARAMS */
  SET_TEXT_VALUE = 2,           /* HL_TEXT_VALUE_PARAMS */
  TEXT_EDIT_GET_SELECTION = 3,  /* HL_TEXT_SELECTION_PARAMS */
  TEXT_EDIT_SET_SELECTION = 4,  /* HL_TEXT_SELECTION_PARAMS (the "set-selection" of edits) */
  TEXT_EDIT_REPLACE_SELECTION = 5, /* HL_TEXT_VALUE_PARAMS */
  SCROLL_BAR_GET_VALUE = 6,     /* HL_SCROLLBAR_VALUE_PARAMS */
  SCROLL_BAR_SET_VALUE = 7,     /* HL_SCROLLBAR_VALUE_PARAMS */
  FIRST_APPLICATION_METHOD_ID = 0x100,
  GRID_SELECT_ROW = 0x101,      /* 257: HL_ELEMENT_METHOD_PARAMS, element = the row (made current, into view) */
  GRID_CURRENT_ROW = 0x103      /* 259: HL_ELEMENT_METHOD_PARAMS, element out (0: none) */
};

typedef struct HL_METHOD_PARAMS {
  uint32_t methodID;
} HL_METHOD_PARAMS;

typedef struct HL_TEXT_VALUE_PARAMS {
  uint32_t methodID;
  uint32_t length;      /* units, without the terminator */
  const HL_WCHAR* text; /* SET/REPLACE: input; GET: valid until the next call on the element */
} HL_TEXT_VALUE_PARAMS;

typedef struct HL_TEXT_SELECTION_PARAMS {
  uint32_t methodID;
  uint32_t selectionStart; /* character positions; start == end is the caret */
  uint32_t selectionEnd;
} HL_TEXT_SELECTION_PARAMS;

typedef struct HL_SCROLLBAR_VALUE_PARAMS {
  uint32_t methodID;
  int32_t value;
  int32_t minValue;
  int32_t maxValue;
  int32_t pageValue;
  int32_t stepValue;
} HL_SCROLLBAR_VALUE_PARAMS;

typedef struct HL_ELEMENT_METHOD_PARAMS {
  uint32_t methodID;
  uint32_t reserved;
  HELEMENT element;
} HL_ELEMENT_METHOD_PARAMS;

/* ---- element states ------------------------------------------------------------ */
enum HL_ELEMENT_STATE_BITS {
  STATE_HOVER = 0x00000001,
  STATE_ACTIVE = 0x00000002,
  STATE_FOCUS = 0x00000004,
  STATE_VISITED = 0x00000008,
  STATE_LINK = 0x00000010,
  STATE_CURRENT = 0x00000020,
  STATE_CHECKED = 0x00000040,
  STATE_DISABLED = 0x00000080, /* the whole subtree gets no input */
  STATE_READONLY = 0x00000100,
  STATE_EXPANDED = 0x00000200,
  STATE_COLLAPSED = 0x00000400,
  STATE_PRESSED = 0x00000800,
  STATE_POPUP = 0x00001000,      /* a popup or menu that is shown */
  STATE_OWNS_POPUP = 0x00002000, /* the owner of a shown popup */
  STATE_DRAG_SOURCE = 0x00004000,
  STATE_DROP_TARGET = 0x00008000,
  STATE_DRAG_OVER = 0x00010000,
  STATE_FOCUSABLE = 0x00020000,
  STATE_EMPTY = 0x00040000
};

/* ---- where HTMLayoutSetElementHtml puts the fragment ---------------------------- */
enum HL_SET_ELEMENT_HTML {
  SIH_REPLACE_CONTENT = 0,
  SIH_INSERT_AT_START = 1,
  SIH_APPEND_AFTER_LAST = 2,
  SOH_REPLACE = 3,
  SOH_INSERT_BEFORE = 4,
  SOH_INSERT_AFTER = 5
};

/* ---- element areas for HTMLayoutGetElementLocation ------------------------------- */
enum HL_ELEMENT_AREAS {
  ROOT_RELATIVE = 0x01,
  SELF_RELATIVE = 0x02,
  CONTAINER_RELATIVE = 0x03,
  VIEW_RELATIVE = 0x04,
  CONTENT_BOX = 0x00,
  PADDING_BOX = 0x10,
  BORDER_BOX = 0x20,
  MARGIN_BOX = 0x30
};

/* ---- options --------------------------------------------------------------------- */
enum HL_OPTIONS { HL_OPTION_SMOOTH_SCROLL = 1, HL_OPTION_CONNECTION_TIMEOUT = 2 };

/* Writers that receive texts: UTF-8 (length in bytes) or UTF-16 (units). */
typedef void(HLCALL* HL_WRITER_A)(const char* text, uint32_t length, void* param);
typedef void(HLCALL* HL_WRITER_W)(const HL_WCHAR* text, uint32_t length, void* param);

/* Selection callback: answer non-zero to stop the search. */
typedef HL_BOOL(HLCALL* HL_ELEMENT_CALLBACK)(HELEMENT he, void* param);

/* ---- the window ---------------------------------------------------------------------- */
HLAPI HL_LRESULT HLCALL HTMLayoutProcND(HL_HWND hwnd, uint32_t msg, HL_WPARAM wParam, HL_LPARAM lParam,
                                        HL_BOOL* handled);
HLAPI HL_BOOL HLCALL HTMLayoutLoadHtml(HL_HWND hwnd, const void* bytes, uint32_t size);
HLAPI HL_BOOL HLCALL HTMLayoutLoadHtmlEx(HL_HWND hwnd, const void* bytes, uint32_t size, const HL_WCHAR* baseUrl);
HLAPI void HLCALL HTMLayoutSetCallback(HL_HWND hwnd, HL_HOST_CALLBACK callback, void* callbackParam);
HLAPI HL_BOOL HLCALL HTMLayoutDataReady(HL_HWND hwnd, const HL_WCHAR* uri, const void* data, uint32_t size);
HLAPI HL_BOOL HLCALL HTMLayoutSetOption(HL_HWND hwnd, uint32_t option, uint32_t value);
HLAPI int32_t HLCALL HTMLayoutWindowAttachEventHandler(HL_HWND hwnd, HL_ELEMENT_EVENT_PROC proc, void* tag,
                                                       uint32_t subscription);
HLAPI int32_t HLCALL HTMLayoutWindowDetachEventHandler(HL_HWND hwnd, HL_ELEMENT_EVENT_PROC proc, void* tag);
HLAPI int32_t HLCALL HTMLayoutGetRootElement(HL_HWND hwnd, HELEMENT* root);
HLAPI int32_t HLCALL HTMLayoutGetFocusElement(HL_HWND hwnd, HELEMENT* focus);

/* ---- element handles ------------------------------------------------------------------ */
HLAPI int32_t HLCALL HTMLayout_UseElement(HELEMENT he);
HLAPI int32_t HLCALL HTMLayout_UnuseElement(HELEMENT he);

/* ---- tree --------------------------------------------------------------------------- */
HLAPI int32_t HLCALL HTMLayoutGetChildrenCount(HELEMENT he, uint32_t* count);
HLAPI int32_t HLCALL HTMLayoutGetNthChild(HELEMENT he, uint32_t n, HELEMENT* child);
HLAPI int32_t HLCALL HTMLayoutGetParentElement(HELEMENT he, HELEMENT* parent);
HLAPI int32_t HLCALL HTMLayoutGetElementIndex(HELEMENT he, uint32_t* index);
HLAPI int32_t HLCALL HTMLayoutGetElementType(HELEMENT he, HL_WRITER_A writer, void* param); /* tag */
HLAPI int32_t HLCALL HTMLayoutGetElementHwnd(HELEMENT he, HL_HWND* hwnd, HL_BOOL rootWindow);
HLAPI int32_t HLCALL HTMLayoutSelectElements(HELEMENT root, const char* selector, HL_ELEMENT_CALLBACK callback,
                                             void* param);
HLAPI int32_t HLCALL HTMLayoutSelectParent(HELEMENT he, const char* selector, uint32_t depth, HELEMENT* found);
HLAPI int32_t HLCALL HTMLayoutCreateElement(const char* tag, const char* text, HELEMENT* created);
HLAPI int32_t HLCALL HTMLayoutInsertElement(HELEMENT he, HELEMENT parent, uint32_t index);
HLAPI int32_t HLCALL HTMLayoutDeleteElement(HELEMENT he);
HLAPI int32_t HLCALL HTMLayoutSwapElements(HELEMENT a, HELEMENT b);

/* ---- attributes (names ASCII, matched without case; values UTF-16) --------------------- */
HLAPI int32_t HLCALL HTMLayoutGetAttributeCount(HELEMENT he, uint32_t* count);
HLAPI int32_t HLCALL HTMLayoutGetNthAttribute(HELEMENT he, uint32_t n, HL_WRITER_A name, HL_WRITER_W value,
                                              void* param);
HLAPI int32_t HLCALL HTMLayoutGetAttributeByName(HELEMENT he, const char* name, HL_WRITER_W value, void* param);
HLAPI int32_t HLCALL HTMLayoutSetAttributeByName(HELEMENT he, const char* name, const HL_WCHAR* value); /* 0 removes */
HLAPI int32_t HLCALL HTMLayoutClearAttributes(HELEMENT he);

/* ---- text and markup --------------------------------------------------------------- */
HLAPI int32_t HLCALL HTMLayoutGetElementText(HELEMENT he, HL_WRITER_A writer, void* param);
HLAPI int32_t HLCALL HTMLayoutSetElementText(HELEMENT he, const char* utf8, uint32_t length);
HLAPI int32_t HLCALL HTMLayoutGetElementHtml(HELEMENT he, HL_BOOL outer, HL_WRITER_A writer, void* param);
HLAPI int32_t HLCALL HTMLayoutSetElementHtml(HELEMENT he, const char* utf8, uint32_t length, uint32_t where);

/* ---- values of the built-in controls (edit texts; select: the current option) ------------ */
HLAPI int32_t HLCALL HTMLayoutControlGetValue(HELEMENT he, HL_WRITER_W writer, void* param);
HLAPI int32_t HLCALL HTMLayoutControlSetValue(HELEMENT he, const HL_WCHAR* value, uint32_t length);

/* ---- states ------------------------------------------------------------------------ */
HLAPI int32_t HLCALL HTMLayoutGetElementState(HELEMENT he, uint32_t* state);
HLAPI int32_t HLCALL HTMLayoutSetElementState(HELEMENT he, uint32_t bitsToSet, uint32_t bitsToClear,
                                              HL_BOOL update);

/* ---- events ------------------------------------------------------------------------ */
HLAPI int32_t HLCALL HTMLayoutAttachEventHandler(HELEMENT he, HL_ELEMENT_EVENT_PROC proc, void* tag,
                                                 uint32_t subscription);
HLAPI int32_t HLCALL HTMLayoutDetachEventHandler(HELEMENT he, HL_ELEMENT_EVENT_PROC proc, void* tag);
HLAPI int32_t HLCALL HTMLayoutPostEvent(HELEMENT he, uint32_t code, HELEMENT source, uint64_t reason);
HLAPI int32_t HLCALL HTMLayoutSendEvent(HELEMENT he, uint32_t code, HELEMENT source, uint64_t reason,
                                        HL_BOOL* handled);
HLAPI int32_t HLCALL HTMLayoutCallBehaviorMethod(HELEMENT he, HL_METHOD_PARAMS* params);
/* Timer `timerId` of the element: every `milliseconds` the element's handlers
 * that subscribe to HANDLE_TIMER get HL_TIMER_PARAMS (the element alone, no
 * phases).  The timer goes on while a handler answers handled and stops when
 * none does; setting the same element and id again restarts it, 0 ms stops
 * it.  Timers end with the element's document. */
HLAPI int32_t HLCALL HTMLayoutSetTimer(HELEMENT he, uint32_t milliseconds, uint64_t timerId);

/* ---- geometry and display ------------------------------------------------------------ */
HLAPI int32_t HLCALL HTMLayoutGetElementLocation(HELEMENT he, HL_RECT* location, uint32_t areas);
HLAPI int32_t HLCALL HTMLayoutSetCapture(HELEMENT he);
HLAPI int32_t HLCALL HTMLayoutReleaseCapture(HL_HWND hwnd);
HLAPI int32_t HLCALL HTMLayoutScrollToView(HELEMENT he, uint32_t flags);
HLAPI int32_t HLCALL HTMLayoutUpdateElement(HELEMENT he, HL_BOOL renderNow);

/* ---- test interface: drives a window's page as a user would ------------------------------ */
HLAPI int32_t HLCALL HTMLayoutTestFind(HL_HWND hwnd, const char* selector, HELEMENT* found);
HLAPI int32_t HLCALL HTMLayoutTestClick(HELEMENT he);
HLAPI int32_t HLCALL HTMLayoutTestDoubleClick(HELEMENT he);
HLAPI int32_t HLCALL HTMLayoutTestType(HELEMENT he, const char* utf8);
HLAPI int32_t HLCALL HTMLayoutTestPaste(HELEMENT he, const char* utf8);
HLAPI int32_t HLCALL HTMLayoutTestKey(HL_HWND hwnd, uint32_t virtualKey, uint32_t altState);
HLAPI int32_t HLCALL HTMLayoutTestChoose(HELEMENT select, const char* optionText);
HLAPI int32_t HLCALL HTMLayoutTestContextMenu(HELEMENT he);
HLAPI int32_t HLCALL HTMLayoutTestPickMenuItem(HL_HWND hwnd, const char* itemSelector);
/* HLDOM_OK when a drop target took the element (its handler or the engine's
 * move), HLDOM_OPERATION_FAILED when the drop was refused. */
HLAPI int32_t HLCALL HTMLayoutTestDragDrop(HELEMENT source, HELEMENT target);
HLAPI int32_t HLCALL HTMLayoutTestPump(HL_HWND hwnd); /* delivers posted events until none is left */
HLAPI int32_t HLCALL HTMLayoutTestDump(HL_HWND hwnd, HL_WRITER_A writer, void* param);
/* Modal loops: a dialog runs its own message loop inside the program's
 * call, so a test drives it from hooks.  The page hook runs after every page
 * any window loads (0 removes it); a step posted to a window runs from that
 * window's message loop, whichever loop dispatches it (a step posted before
 * the window's next page is dropped). */
typedef void(HLCALL* HL_WINDOW_HOOK)(HL_HWND hwnd, void* param);
HLAPI void HLCALL HTMLayoutTestOnPageLoaded(HL_WINDOW_HOOK hook, void* param);
HLAPI int32_t HLCALL HTMLayoutTestPostStep(HL_HWND hwnd, HL_WINDOW_HOOK step, void* param);
/* The text of the tooltip shown (a titleid popup's text or a title);
 * HLDOM_OK_NOT_HANDLED when none is shown. */
HLAPI int32_t HLCALL HTMLayoutTestTooltip(HL_HWND hwnd, HL_WRITER_A writer, void* param);

/* ---- fixed layouts ------------------------------------------------------------------------ */
HL_STATIC_ASSERT(sizeof(void*) == 8, "the engine's structures are laid out for 64-bit code");
HL_STATIC_ASSERT(sizeof(HL_RECT) == 16 && sizeof(HL_POINT) == 8, "window geometry");
HL_STATIC_ASSERT(sizeof(HL_NMHDR) == 24, "notification header");
HL_STATIC_ASSERT(sizeof(HL_NM_CREATE_CONTROL) == 48, "HLN_CREATE_CONTROL");
HL_STATIC_ASSERT(sizeof(HL_NM_LOAD_DATA) == 56, "HLN_LOAD_DATA");
HL_STATIC_ASSERT(sizeof(HL_NM_DESTROY_CONTROL) == 40, "HLN_DESTROY_CONTROL");
HL_STATIC_ASSERT(sizeof(HL_NM_ATTACH_BEHAVIOR) == 64, "HLN_ATTACH_BEHAVIOR");
HL_STATIC_ASSERT(sizeof(HL_MOUSE_PARAMS) == 56, "mouse parameters");
HL_STATIC_ASSERT(sizeof(HL_KEY_PARAMS) == 24, "key parameters");
HL_STATIC_ASSERT(sizeof(HL_FOCUS_PARAMS) == 16, "focus parameters");
HL_STATIC_ASSERT(sizeof(HL_SCROLL_PARAMS) == 24, "scroll parameters");
HL_STATIC_ASSERT(sizeof(HL_DRAW_PARAMS) == 32, "draw parameters");
HL_STATIC_ASSERT(sizeof(HL_BEHAVIOR_EVENT_PARAMS) == 32, "behavior event parameters");
HL_STATIC_ASSERT(sizeof(HL_TEXT_VALUE_PARAMS) == 16, "text value parameters");
HL_STATIC_ASSERT(sizeof(HL_TEXT_SELECTION_PARAMS) == 12, "selection parameters");
HL_STATIC_ASSERT(sizeof(HL_SCROLLBAR_VALUE_PARAMS) == 24, "scroll bar parameters");
HL_STATIC_ASSERT(sizeof(HL_ELEMENT_METHOD_PARAMS) == 16, "element method parameters");
HL_STATIC_ASSERT(offsetof(HL_BEHAVIOR_EVENT_PARAMS, heTarget) == 8, "behavior event layout");
HL_STATIC_ASSERT(offsetof(HL_MOUSE_PARAMS, dragging) == 40, "mouse layout");

/* ---- test interface: text that does not show ---------------------------------------------- */
/* How much of the element's text the window cuts off: the widest part, in
 * pixels, of any line of its text (its own, its descendants', an edit's
 * value) that lies outside the padding box of the box holding it (up to the
 * element's own box, or the block around an inline element), outside what
 * the scroll containers above let show, or outside the window.  White space
 * at the ends of a line does not count, nor does the part of a line that
 * text-overflow: ellipsis shortens (it ends in "..." inside its box), nor
 * the text of an element whose content a behavior drew at its last paint
 * (what shows there is the behavior's).  0 when all of it shows;
 * HLDOM_OPERATION_FAILED when the element is not laid out in a window. */
HLAPI int32_t HLCALL HTMLayoutTestTextClipped(HELEMENT he, int32_t* clippedPx);

#endif
