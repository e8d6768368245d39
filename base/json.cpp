#include "base/json.h"

#include <simdjson.h>

#include "base/json_text.h"
#include "base/json_value.h"

namespace talvo {

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

namespace {

bool convert(simdjson::dom::element element, Json& out) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT: {
      out = Json::object();
      for (auto field : simdjson::dom::object(element)) {
        std::string_view key = field.key;
        if (holdsLoneSurrogate(key)) return false;
        Json value;
        if (!convert(field.value, value)) return false;
        out[std::string(key)] = std::move(value);
      }
      return true;
    }
    case element_type::ARRAY: {
      out = Json::array();
      for (auto item : simdjson::dom::array(element)) {
        Json value;
        if (!convert(item, value)) return false;
        out.push_back(std::move(value));
      }
      return true;
    }
    case element_type::STRING: {
      std::string_view s = element.get_string().value_unsafe();
      if (holdsLoneSurrogate(s)) return false;
      out = std::string(s);
      return true;
    }
    case element_type::INT64:
      out = element.get_int64().value_unsafe();
      return true;
    case element_type::UINT64:
      out = element.get_uint64().value_unsafe();
      return true;
    case element_type::DOUBLE:
      out = element.get_double().value_unsafe();
      return true;
    case element_type::BOOL:
      out = element.get_bool().value_unsafe();
      return true;
    case element_type::NULL_VALUE:
      out = nullptr;
      return true;
  }
  return false;
}

// One parser per thread: simdjson reuses its buffers between documents.
simdjson::dom::parser& threadParser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

static_assert(kJsonReadPadding >= simdjson::SIMDJSON_PADDING);
// The parser refuses a value at depth 1025 (a value inside 1024 containers),
// as parseWideNumbers does for the texts it reads.
static_assert(kMaxJsonDepth == simdjson::DEFAULT_MAX_DEPTH);

// nlohmann has no depth limit of its own: its callback sees each value with
// the number of containers around it, and the first one too deep refuses the
// whole text. The parse runs on to the end, keeping nothing below that value.
std::optional<Json> parseWideNumbers(std::string_view text) {
  bool tooDeep = false;
  Json::parser_callback_t bound = [&tooDeep](int containers, Json::parse_event_t event, Json&) {
    const bool value = event == Json::parse_event_t::value || event == Json::parse_event_t::object_start ||
                       event == Json::parse_event_t::array_start;
    if (value && static_cast<std::size_t>(containers) >= kMaxJsonDepth) tooDeep = true;
    return !tooDeep;
  };
  Json value = Json::parse(text, bound, false);
  if (tooDeep || value.is_discarded()) return std::nullopt;
  return value;
}

// inPlace: the text is followed by at least kJsonReadPadding readable bytes.
std::optional<Json> parseWithFallback(std::string_view text, bool inPlace, simdjson::dom::element* root) {
  auto& parser = threadParser();
  auto result = parser.parse(text.data(), text.size(), !inPlace);
  if (result.error() == simdjson::NUMBER_ERROR || result.error() == simdjson::NUMBER_OUT_OF_RANGE) {
    // simdjson refuses integers beyond 64 bits (JSON.stringify writes 1e20 in
    // full); nlohmann reads them as doubles, as the page's own number was.
    return parseWideNumbers(text);
  }
  if (result.error()) return std::nullopt;
  *root = result.value_unsafe();
  return Json();
}

std::optional<Json> parse(std::string_view text, bool inPlace) {
  simdjson::dom::element root;
  auto fallback = parseWithFallback(text, inPlace, &root);
  if (!fallback) return std::nullopt;
  if (!fallback->is_null()) return fallback;
  Json value;
  if (!convert(root, value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Json> parseJson(std::string_view text) { return parse(text, false); }

std::optional<Json> parseJson(const std::string& text) {
  return parse(text, text.capacity() - text.size() >= kJsonReadPadding);
}

std::optional<Json> parseJson(const char* text) { return parseJson(std::string_view(text)); }

std::optional<std::string> compactJson(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::type_error&) {
    return std::nullopt;  // a string that is not valid UTF-8
  }
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* stringMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool readBool(const Json* value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0.0;
  if (value->is_string()) {
    // The usual reading of a text as a flag: skip white space (ASCII space,
    // tab, line feed, form feed, carriage return; not vertical tab), one sign
    // and leading zeros; then Y, y, T, t or a digit 1-9 mean true.
    const std::string& text = value->get_ref<const std::string&>();
    std::size_t i = 0;
    while (i < text.size() && std::string_view(" \t\n\f\r").find(text[i]) != std::string_view::npos) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i == text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  return false;
}

}  // namespace talvo
