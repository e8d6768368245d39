#include "files/file_error.h"

#include <locale.h>
#include <string.h>

#include <cerrno>
#include <string_view>

#include "base/unicode_text.h"

namespace talvo::files {

namespace {

constexpr const char* kNoErrorHint = "Revisa el espacio libre y los permisos del Escritorio.";
constexpr const char* kPermission =
    "Permite a TALVO acceder al Escritorio en Ajustes del Sistema → Privacidad y seguridad → "
    "Archivos y carpetas.";
constexpr const char* kNoSpace = "No hay suficiente espacio libre en el Escritorio.";

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// strerror_l's text for code in locale, copied at once: the text may live in
// a buffer of the thread's that the next call reuses.
std::string errorTextIn(int code, locale_t locale) {
  const char* text = ::strerror_l(code, locale);
  return text ? std::string(text) : std::string();
}

// Owns a locale object made here.
class OwnedLocale {
 public:
  explicit OwnedLocale(locale_t locale) : locale_(locale) {}
  ~OwnedLocale() {
    if (locale_ != static_cast<locale_t>(0)) ::freelocale(locale_);
  }
  OwnedLocale(const OwnedLocale&) = delete;
  OwnedLocale& operator=(const OwnedLocale&) = delete;
  locale_t get() const { return locale_; }

 private:
  locale_t locale_;
};

}  // namespace

std::string systemErrorText(int code) {
  // strerror_l cannot take LC_GLOBAL_LOCALE, which is what a thread that never
  // chose a locale of its own runs in: a copy of the process's stands in.
  const locale_t current = ::uselocale(static_cast<locale_t>(0));
  std::string text;
  if (current == LC_GLOBAL_LOCALE) {
    const OwnedLocale global(::duplocale(LC_GLOBAL_LOCALE));
    if (global.get() != static_cast<locale_t>(0)) text = errorTextIn(code, global.get());
  } else {
    text = errorTextIn(code, current);
  }
  if (!text.empty() && validUtf8(text)) return text;
  // A locale whose character set is not UTF-8, or no copy of it: the C
  // locale's text is plain ASCII.
  const OwnedLocale plain(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0)));
  if (plain.get() != static_cast<locale_t>(0)) text = errorTextIn(code, plain.get());
  if (!text.empty() && validUtf8(text)) return text;
  return "Error " + std::to_string(code);
}

std::string fileErrorSentence(const std::optional<FileError>& error, const std::string& homeFolder) {
  if (!error) return kNoErrorHint;
  switch (error->code) {
    case EACCES:
    case EPERM:
      return kPermission;
    case ENOSPC:
      return kNoSpace;
    default:
      break;
  }
  std::string text = systemErrorText(error->code);
  if (!error->path.empty()) replaceAll(text, error->path, "la carpeta de recepción");
  if (!homeFolder.empty()) replaceAll(text, homeFolder, "tu carpeta de usuario");
  return text;
}

}  // namespace talvo::files
