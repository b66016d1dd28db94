/*
 * Appends JSON pieces to a caller's string: escaped quoted strings, numbers in a round-trip
 * format, integers and number arrays. jsonNumberArraySize measures an array with the same
 * non-finite texts and format as appendJsonNumberArray, so its count matches what that would
 * write.
 */
#include "httpd/json_writer.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  // Reserves room for the text with no escapes plus the two quotes; escaped bytes grow the string
  // past that.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += hex[(c >> 4) & 0xf];
          out += hex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

namespace {

constexpr const char* kNumberFormat = "{:.17g}";

// NaN and the infinities have no JSON number: the string written for each,
// or null. Classified without ordered comparisons: quiet under armed traps.
const char* nonFiniteText(double value) {
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return std::signbit(value) ? "\"-Inf\"" : "\"Inf\"";
  return nullptr;
}

}  // namespace

void appendJsonNumber(std::string& out, double value) {
  if (const char* text = nonFiniteText(value))
    out += text;
  else
    fmt::format_to(std::back_inserter(out), kNumberFormat, value);
}

void appendJsonInteger(std::string& out, long long value) {
  fmt::format_to(std::back_inserter(out), "{:d}", value);
}

void appendJsonNumberArray(std::string& out, std::span<const double> values) {
  out.reserve(out.size() + values.size() * 24 + 2);
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    appendJsonNumber(out, values[i]);
  }
  out += ']';
}

std::size_t jsonNumberArraySize(std::span<const double> values, std::size_t limit) {
  // Counts the brackets plus a ", " between neighbours: three values start at 2 + 4 = 6 before
  // their numbers are counted.
  std::size_t size = 2 + (values.empty() ? 0 : 2 * (values.size() - 1));
  // The limit is checked before each number, so the result may pass it by up to one number's
  // length.
  for (std::size_t i = 0; i < values.size() && size <= limit; ++i) {
    const char* text = nonFiniteText(values[i]);
    size += text ? std::strlen(text) : fmt::formatted_size(kNumberFormat, values[i]);
  }
  return size;
}
