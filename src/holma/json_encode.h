// The JSON encoder of request bodies: strings escaped so that the body is
// safe to embed in HTML ("<", ">", "&", U+2028, U+2029 as \u escapes) and
// always valid UTF-8 (each invalid byte becomes \ufffd). Cannot fail.
#ifndef TARNHOOK_HOLMA_JSON_ENCODE_H_
#define TARNHOOK_HOLMA_JSON_ENCODE_H_

#include <string>
#include <string_view>
#include <vector>

namespace tarnhook::holma {

// Appends `text` as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view text);

// Appends a JSON array of strings, without whitespace.
void AppendJsonStringArray(std::string& out, const std::vector<std::string>& texts);

// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);

}  // namespace tarnhook::holma

#endif  // TARNHOOK_HOLMA_JSON_ENCODE_H_
