// A message-only window for tests and console hosts: it stands in for the
// configurator's main window as the target of the worker threads' messages
// and hands each message to a function of the test.  Windows only.
#pragma once

#include <windows.h>

#include <functional>

class messageWindow {
 public:
  // Every message the window gets goes to onMessage; its result is the
  // message's answer.  Messages it does not want it leaves to the default.
  using handler = std::function<LRESULT(UINT message, WPARAM, LPARAM, bool& handled)>;

  explicit messageWindow(handler onMessage) : m_onMessage(std::move(onMessage)) {
    static const wchar_t* kClass = L"VelkorTestMessageWindow";
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &messageWindow::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassW(&wc);  // a second registration of the class fails harmlessly
    m_window = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
  }
  ~messageWindow() {
    if (m_window) DestroyWindow(m_window);
  }
  messageWindow(const messageWindow&) = delete;
  messageWindow& operator=(const messageWindow&) = delete;

  HWND handle() const { return m_window; }

  // Runs the thread's message loop until done() holds or ms have passed;
  // true when done() held.
  bool pumpUntil(const std::function<bool()>& done, DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (done && done()) return true;
      const ULONGLONG now = GetTickCount64();
      if (now >= end) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now < 20 ? end - now : 20), QS_ALLINPUT);
    }
  }
  void pumpFor(DWORD ms) { pumpUntil(nullptr, ms); }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<messageWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && self->m_onMessage && message >= WM_USER) {
      bool handled = true;
      LRESULT result = self->m_onMessage(message, wParam, lParam, handled);
      if (handled) return result;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  handler m_onMessage;
  HWND m_window = nullptr;
};
