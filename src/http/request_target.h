#pragma once
// What a request's target says, as the routes read it: its path percent-decoded, and the fields
// of its query (or of a form-encoded body) decoded, in order. The target has passed the head's
// rules already (request_head.h): every "%" is followed by two hex digits and the path decodes
// to the segments it shows.

#include <map>
#include <string>
#include <string_view>

namespace tidewell {

// The path of an origin-form target, its "%XX" decoded ("+" stays "+"); "*" stays "*".
std::string TargetPath(std::string_view target);
// The query of a target, after its "?"; empty when it has none.
std::string_view TargetQuery(std::string_view target);

// Adds the fields of "a=1&b=x+y" to `fields`: each decoded ("+" is a space), a field without
// "=" has an empty value, one with an empty name and a field repeated whole are left out.
void AddFormFields(std::string_view text, std::multimap<std::string, std::string>& fields);

}  // namespace tidewell
