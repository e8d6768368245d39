// The pure rules: transfer names, request ids and error sentences.
#include <gtest/gtest.h>
#include <locale.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json_value.h"
#include "files/file_receiver.h"

namespace talvo {
namespace {

// The count is in copies of the piece, not bytes: repeat("é", 115) yields 230 bytes, because é
// takes two in UTF-8.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The name is a Json rather than a string so that rows can also hold a number, null or bytes that
// are not UTF-8.
struct NameCase {
  Json name;
  bool valid;
  const char* reason;
};

TEST(TransferName, Table) {
  // Two limits apply at once, and the long rows separate them. 181 ASCII letters are only 181
  // bytes, so they fail on the 180 code units; 116 é are only 116 units, so they fail on the 230
  // bytes. In the last row the literal is split after \xFF because a following b would be read as
  // another hex digit.
  const std::vector<NameCase> cases = {
      {"informe.pdf", true, "plain name with an extension"},
      {" informe.pdf", true, "leading space"},
      {".oculto", true, "leading dot: a hidden name"},
      {"archivo.tar.gz", true, "several inner dots"},
      {"foto 1 de 3 🙂.jpg", true, "inner spaces and emoji"},
      {"informe.pdf ", false, "trailing space"},
      {"informe.", false, "trailing dot"},
      {"", false, "empty"},
      {".", false, "current folder"},
      {"..", false, "parent folder"},
      {"...", false, "ends with a dot"},
      {"a<b", false, "less-than sign"},
      {"a>b", false, "greater-than sign"},
      {"a:b", false, "colon"},
      {"a\"b", false, "quotation mark"},
      {"a/b", false, "slash"},
      {"a\\b", false, "backslash"},
      {"a|b", false, "vertical line"},
      {"a?b", false, "question mark"},
      {"a*b", false, "asterisk"},
      {"a\tb", false, "tab (Cc)"},
      {"a\nb", false, "line feed (Cc)"},
      {"a\u0085b", false, "next line (Cc)"},
      {"a\u200Bb", false, "zero width space (Cf)"},
      {"a\u202Eb", false, "right-to-left override (Cf)"},
      {"\uFEFFa", false, "byte order mark (Cf)"},
      {42, false, "a number in place of a string"},
      {nullptr, false, "null"},
      {repeat("a", 180), true, "180 ASCII characters"},
      {repeat("a", 181), false, "181 ASCII characters"},
      {repeat("é", 115), true, "230 UTF-8 bytes"},
      {repeat("é", 116), false, "232 UTF-8 bytes, though only 116 code units"},
      {repeat("😀", 57) + "ab", true, "emoji count two code units: 116 units, 230 bytes"},
      {std::string("a\xFF" "b"), false, "not UTF-8"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(TALVOFileReceiver::validTransferName(c.name), c.valid) << c.reason;
  }
}

// An empty optional means the id was refused, which differs from an accepted empty string.
struct RequestIdCase {
  Json body;
  std::optional<std::string> requestId;
  const char* reason;
};

TEST(FileRequestId, Table) {
  // The emoji rows pin the unit of the 96 limit: 48 emoji are 192 bytes yet pass, and adding one
  // letter makes 49 characters yet fails, so neither bytes nor characters are counted.
  const std::vector<RequestIdCase> cases = {
      {{{"requestId", ""}}, "", "empty is allowed"},
      {{{"requestId", "r-1 ü"}}, "r-1 ü", "no alphabet is imposed"},
      {{{"requestId", repeat("a", 96)}}, repeat("a", 96), "96 code units"},
      {{{"requestId", repeat("a", 97)}}, std::nullopt, "97 code units"},
      {{{"requestId", repeat("😀", 48)}}, repeat("😀", 48), "48 emoji are 96 code units"},
      {{{"requestId", repeat("😀", 48) + "a"}}, std::nullopt, "97 code units with emoji"},
      {{{"requestId", 5}}, std::nullopt, "a number"},
      {{{"type", "filesPrepare"}}, std::nullopt, "missing"},
      {Json::array({"requestId"}), std::nullopt, "body is not an object"},
  };
  for (const RequestIdCase& c : cases) {
    EXPECT_EQ(TALVOFileReceiver::fileRequestId(c.body), c.requestId) << c.reason;
  }
}

// The home folder varies by row because it is text to be replaced in the sentence.
struct DetailCase {
  std::optional<FileError> error;
  std::string home;
  std::string sentence;
  const char* reason;
};

// Order matters in the row with path "such file" and home "such": replacing the path first removes
// the only "such", so the home finds nothing. The other order would leave "No tu carpeta de
// usuario file or directory". An empty home must change nothing, although an empty search string
// matches everywhere.
TEST(FileErrorDetail, Table) {
  const std::string permission =
      "Permite a TALVO acceder al Escritorio en Ajustes del Sistema → Privacidad y seguridad → "
      "Archivos y carpetas.";
  // Tests run in the C locale, so the system gives the English texts.
  const std::vector<DetailCase> cases = {
      {std::nullopt, "/home/ana", "Revisa el espacio libre y los permisos del Escritorio.",
       "no error"},
      {FileError{EACCES, {}}, "/home/ana", permission, "EACCES"},
      {FileError{EPERM, "/home/ana/x"}, "/home/ana", permission, "EPERM, path ignored"},
      {FileError{ENOSPC, {}}, "/home/ana", "No hay suficiente espacio libre en el Escritorio.",
       "ENOSPC"},
      {FileError{ENOENT, {}}, "/home/ana", "No such file or directory",
       "other errors give the platform's description"},
      {FileError{ENOENT, {}}, "file", "No such tu carpeta de usuario or directory",
       "every home occurrence is replaced"},
      {FileError{ENOENT, "such file"}, "such", "No la carpeta de recepción or directory",
       "the path is replaced before the home"},
      {FileError{ENOTDIR, "/elsewhere"}, "", "Not a directory", "absent path, empty home"},
  };
  for (const DetailCase& c : cases) {
    // The home is a constructor argument, so each row needs its own receiver; the callbacks do
    // nothing.
    TALVOFileReceiver receiver(
        "/nowhere", c.home, [](Json) {}, [](std::string) {}, platform::systemFileSystem());
    EXPECT_EQ(receiver.fileErrorDetail(c.error), c.sentence) << c.reason;
  }
}

// Tests run in the C locale, so the texts are English, on a thread that took
// a locale of its own and on one that runs in the process's.
TEST(SystemErrorText, ThreadLocaleOrProcessLocale) {
  // The last code has no errno name and covers the text for unknown errors.
  const struct {
    int code;
    const char* text;
  } rows[] = {{ENOENT, "No such file or directory"}, {ENOTDIR, "Not a directory"}, {99999, "Unknown error 99999"}};
  for (bool ownLocale : {false, true}) {
    // uselocale affects only the calling thread, so a new thread starts each pass in the process's
    // locale and leaves the test runner's alone. Joining at once keeps the captured rows alive
    // while they are read.
    std::thread([&rows, ownLocale] {
      const locale_t own =
          ownLocale ? ::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0)) : static_cast<locale_t>(0);
      if (own != static_cast<locale_t>(0)) ::uselocale(own);
      // Passing zero only queries the locale. If newlocale failed, this check reports it, since
      // the thread would still be in the global one.
      EXPECT_EQ(ownLocale, ::uselocale(static_cast<locale_t>(0)) != LC_GLOBAL_LOCALE);
      for (const auto& row : rows) EXPECT_EQ(files::systemErrorText(row.code), row.text) << ownLocale;
      ::uselocale(LC_GLOBAL_LOCALE);
      // A locale may be freed only once no thread uses it, hence the switch back to the global one
      // first.
      if (own != static_cast<locale_t>(0)) ::freelocale(own);
    }).join();
  }
}

}  // namespace
}  // namespace talvo
