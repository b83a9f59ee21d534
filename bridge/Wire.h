#pragma once

// The wire format between the web half and the native half: JSON text, one
// message per post.
//
// Web to native:
//   {"type":"call","id":"7","service":"App","method":"getInfo","options":{...}}
//   {"type":"listen","id":"8","service":"App","event":"pause"}
//   {"type":"unlisten","id":"9","service":"App","event":"pause"}
// Native to web:
//   {"type":"answer","id":"7","keep":false,"result":{...}}   (no "result": resolved without data)
//   {"type":"answer","id":"7","keep":false,"error":{"message":"...","code":"...","data":...,"cause":{...}}}
//   {"type":"event","service":"App","event":"pause","data":{...}}   (no "data": event without data)
// JavaScript dates travel web-to-native as {"$date": <milliseconds since 1970>}; native dates reach the web
// layer as ISO 8601 text.

#include "base/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace calvento::wire {

std::string answerMessage(std::string_view id, bool keep, const Value* result);
// With the result already written as JSON text.
std::string answerMessageWithJson(std::string_view id, bool keep, std::string_view resultJson);
std::string rejectionMessage(std::string_view id, std::string_view message, const std::optional<std::string>& code,
    const std::optional<Value>& cause, const std::optional<Value>& data);
std::string eventMessage(std::string_view service, std::string_view event, const Object* data);

} // namespace calvento::wire
