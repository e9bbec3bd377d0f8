// The setup password tool: the administrator types the password, the page
// shows the verifier that goes into DHCP option 18.  The verifier is the
// one the terminal's setup checks the typed password against, made by the
// same function.
#include <windows.h>

#include "internalError.h"
#include "vkc/tools/tools.h"
#include "vkc/page/mainState.h"
#include "md5.h"
#include "vkc/page/pageHost.h"

using htmlayout::dom::element;

std::string buildSetupPasswordPage() {
  const std::string filter = escapeHtmlText(std::string("a~zA~z0~9.,-_~~~!@#$%^&*()_+|"));
  std::string html = "<div .utility_header>" + pageText("Пароль для входа в Velkor Setup") + "</div>";
  html += "<div .utility_contents>";
  html += "<div .div_h>" +
          pageText("Пароль для входа в настройку терминала, вызываемую по нажатию DEL в самом начале загрузки "
                   "Velkor:") +
          "<br><input type=\"text\" id=\"utility_pass\" maxlength=\"16\" filter=\"" + filter +
          "\" size=\"40\"></div>";
  html += "<div .div_h>" +
          pageText("Хэш-функция от пароля. Это значение нужно указать в параметре 018 DHCP (Extensions path) для "
                   "того, чтобы терминал принимал введенный выше пароль для перехода в настройку терминала:") +
          "<br><input type=\"text\" id=\"utility_hash\" maxlength=\"32\" size=\"40\" readonly></div>";
  html += "<div .div_h><button id=\"utilitypass_info\" class=\"command helpbutton\">" + pageText("Инструкция") +
          "</button></div>";
  return html + "</div>";
}

void showSetupPasswordVerifier(HELEMENT password) {
  element hash = mainElement("input#utility_hash");
  if (!hash) {
    reportInternalError(ERROR_NOT_FOUND);
    return;
  }
  std::string text = password ? htmlayout::utf8(element(password).get_value()) : std::string();
  if (text.size() > static_cast<size_t>(SETUP_PASSWORD_MAX)) text.resize(SETUP_PASSWORD_MAX);
  // The terminal's setup never takes an empty password: a verifier of the
  // empty text would lock the setup for good, so an empty field shows none.
  if (text.empty()) {
    hash.set_value(u"");
    return;
  }
  char verifier[33];
  setupPasswordVerifier(text.c_str(), verifier);
  secureWipe(text.data(), text.size());
  hash.set_value(htmlayout::utf16(verifier));
}
